/*
 * Checks the saved window geometry file: where window_state_file places it, what
 * save_window_states writes, and what load_window_states accepts back. It also covers how both
 * calls treat partial, mistyped, broken or foreign files. Each test works in its own TempDir and
 * writes JSON through the save call or by hand, then reads it back through the load call or
 * parse_json. Saving merges with the entries already in the file, so tests save in steps and check
 * that earlier windows are still there.
 */
#include "hosts/window_state.hpp"

#include <unistd.h>

#include <gtest/gtest.h>

#include <map>
#include <vector>

#include "support.hpp"
#include "util/json.hpp"

namespace corvane::platform {
namespace {

using test::TempDir;

TEST(WindowState, RoundTripKeepsGeometryButNeverVisibilityOrSplash) {
  TempDir t;
  // XDG_CONFIG_HOME points at the temporary folder, so the file goes into a subfolder named after
  // the id under it.
  const fs::path file = window_state_file(Env::of({{"XDG_CONFIG_HOME", t.path().string()}}), "example.id").value();
  EXPECT_EQ(file, t / "example.id/.window-state.json");

  WindowStates states;
  // The fields are width, height, x, y, maximized, decorations and fullscreen, in that order. The
  // next test checks this order: its main entry, with width 1200, height 700, x 1, y 2 and
  // fullscreen true, loads as {1200, 700, 1, 2, false, false, true}.
  states["main"] = WindowGeometry{1300, 820, 40, -12, true, false, false};
  // The splash window goes into the same map as any other window, yet the save must leave it out
  // of the file.
  states["splash"] = WindowGeometry{460, 300, 10, 10, false, false, false};
  ASSERT_TRUE(save_window_states(file, states).ok());

  auto doc = parse_json(test::read_text(file));
  ASSERT_TRUE(doc.ok());
  // The save drops the splash entry by its name, and it writes no visibility key for any window.
  EXPECT_FALSE(doc->contains("splash"));
  ASSERT_TRUE(doc->contains("main"));
  EXPECT_FALSE((*doc)["main"].contains("visible"));

  auto loaded = load_window_states(file);
  // Only main comes back, and it equals the saved value field by field.
  ASSERT_EQ(loaded.size(), 1u);
  EXPECT_EQ(loaded["main"], states["main"]);
}

TEST(WindowState, SavedFilesAreReadDefensively) {
  TempDir t;
  const fs::path file = t / ".window-state.json";
  // A missing file reads as no windows, not as an error.
  EXPECT_TRUE(load_window_states(file).empty()) << "missing file";

  test::write_text(file, R"({
    "main": {"width": 1200, "height": 700, "x": 1, "y": 2, "maximized": false, "decorations": false,
             "fullscreen": true, "visible": true},
    "splash": {"width": 460, "height": 300, "x": 0, "y": 0, "maximized": false, "decorations": false, "fullscreen": false},
    "half": {"width": 10},
    "typed": {"width": "10", "height": 5, "x": 0, "y": 0, "maximized": false, "decorations": false, "fullscreen": false}
  })");
  // Only main survives of the four entries: splash is skipped by name, half lacks fields, and
  // typed has a string for its width. The extra visible key in main is ignored and does not reject
  // the entry.
  auto loaded = load_window_states(file);
  ASSERT_EQ(loaded.size(), 1u);
  EXPECT_EQ(loaded["main"], (WindowGeometry{1200, 700, 1, 2, false, false, true}));

  // Text that is not JSON also gives an empty map.
  test::write_text(file, "not json");
  EXPECT_TRUE(load_window_states(file).empty());
}

TEST(WindowState, SavingKeepsOtherWindowsAndNeverReplacesAnUnreadableFile) {
  TempDir t;
  const fs::path file = t / "cfg/.window-state.json";
  // The cfg folder does not exist yet, so this save has to create it.
  ASSERT_TRUE(save_window_states(file, {{"other", WindowGeometry{300, 200, 5, 5, false, true, false}}}).ok());
  // A second save under another window name adds main next to other instead of replacing the file.
  ASSERT_TRUE(save_window_states(file, {{"main", WindowGeometry{1280, 800, 0, 0, false, false, false}}}).ok());
  auto loaded = load_window_states(file);
  EXPECT_EQ(loaded.size(), 2u);
  EXPECT_EQ(loaded["other"].width, 300);

  test::write_text(file, "{broken");
  // The file no longer parses, so the save fails instead of overwriting it with the one new
  // window.
  EXPECT_FALSE(save_window_states(file, {{"main", WindowGeometry{1, 1, 0, 0, false, false, false}}}).ok());
  // The broken text is still there byte for byte.
  EXPECT_EQ(test::read_text(file), "{broken");
}

// Without a configuration folder of the user's own the windows' state is not
// kept: never in a folder relative to the start folder, never through a link
// another user put in the way.
TEST(WindowState, NotKeptWithoutAFolderOfTheUsersOwn) {
  // With only an absolute HOME set, the config folder defaults to HOME/.config.
  EXPECT_EQ(window_state_file(Env::of({{"HOME", "/home/u"}}), "id"), fs::path("/home/u/.config/id/.window-state.json"));
  // None of these has an absolute HOME: it is missing, relative, or relative with a relative
  // XDG_CONFIG_HOME. In each case no file is given.
  for (const auto& vars : std::vector<std::map<std::string, std::string>>{
           {}, {{"HOME", "home"}}, {{"HOME", "home"}, {"XDG_CONFIG_HOME", "config"}}})
    EXPECT_FALSE(window_state_file(Env::of(vars), "id")) << (vars.empty() ? "no HOME" : vars.at("HOME"));

  // Only root can lchown the link to another user id, so the rest is skipped otherwise.
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to give a link to another user";
  TempDir t;
  fs::create_directories(t / "victim");
  fs::create_directories(t / "config");
  fs::create_directory_symlink(t / "victim", t / "config/id");
  // config/id is now a link owned by uid 4242 that points at the victim folder. The load must not
  // read through it and the save must not write through it.
  ASSERT_EQ(::lchown((t / "config/id").c_str(), 4242, 4242), 0);
  test::write_text(t / "victim/.window-state.json", R"({"main": {"width": 1, "height": 1, "x": 0, "y": 0,
    "maximized": false, "decorations": false, "fullscreen": false}})");
  const fs::path file = t / "config/id/.window-state.json";
  // The victim's file holds a valid main entry, so an empty result shows the link was not followed
  // for reading.
  EXPECT_TRUE(load_window_states(file).empty());
  Status saved = save_window_states(file, {{"main", WindowGeometry{1300, 820, 40, -12, false, false, false}}});
  ASSERT_FALSE(saved);
  EXPECT_NE(saved.error().find("belongs to another user"), std::string::npos) << saved.error();
  // The width is still 1, so nothing was written through the link.
  EXPECT_NE(test::read_text(t / "victim/.window-state.json").find(R"("width": 1,)"), std::string::npos);
}

}  // namespace
}  // namespace corvane::platform
