#include "hosts/window_state.hpp"

#include <gtest/gtest.h>

#include "support.hpp"
#include "util/json.hpp"

namespace corvane::platform {
namespace {

using test::TempDir;

TEST(WindowState, RoundTripKeepsGeometryButNeverVisibilityOrSplash) {
  TempDir t;
  const fs::path file = window_state_file(Env::of({{"XDG_CONFIG_HOME", t.path().string()}}), "example.id");
  EXPECT_EQ(file, t / "example.id/.window-state.json");

  WindowStates states;
  states["main"] = WindowGeometry{1300, 820, 40, -12, true, false, false};
  states["splash"] = WindowGeometry{460, 300, 10, 10, false, false, false};
  ASSERT_TRUE(save_window_states(file, states).ok());

  auto doc = parse_json(test::read_text(file));
  ASSERT_TRUE(doc.ok());
  EXPECT_FALSE(doc->contains("splash"));
  ASSERT_TRUE(doc->contains("main"));
  EXPECT_FALSE((*doc)["main"].contains("visible"));

  auto loaded = load_window_states(file);
  ASSERT_EQ(loaded.size(), 1u);
  EXPECT_EQ(loaded["main"], states["main"]);
}

TEST(WindowState, SavedFilesAreReadDefensively) {
  TempDir t;
  const fs::path file = t / ".window-state.json";
  EXPECT_TRUE(load_window_states(file).empty()) << "missing file";

  test::write_text(file, R"({
    "main": {"width": 1200, "height": 700, "x": 1, "y": 2, "maximized": false, "decorations": false,
             "fullscreen": true, "visible": true},
    "splash": {"width": 460, "height": 300, "x": 0, "y": 0, "maximized": false, "decorations": false, "fullscreen": false},
    "half": {"width": 10},
    "typed": {"width": "10", "height": 5, "x": 0, "y": 0, "maximized": false, "decorations": false, "fullscreen": false}
  })");
  auto loaded = load_window_states(file);
  ASSERT_EQ(loaded.size(), 1u);
  EXPECT_EQ(loaded["main"], (WindowGeometry{1200, 700, 1, 2, false, false, true}));

  test::write_text(file, "not json");
  EXPECT_TRUE(load_window_states(file).empty());
}

TEST(WindowState, SavingKeepsOtherWindowsAndNeverReplacesAnUnreadableFile) {
  TempDir t;
  const fs::path file = t / "cfg/.window-state.json";
  ASSERT_TRUE(save_window_states(file, {{"other", WindowGeometry{300, 200, 5, 5, false, true, false}}}).ok());
  ASSERT_TRUE(save_window_states(file, {{"main", WindowGeometry{1280, 800, 0, 0, false, false, false}}}).ok());
  auto loaded = load_window_states(file);
  EXPECT_EQ(loaded.size(), 2u);
  EXPECT_EQ(loaded["other"].width, 300);

  test::write_text(file, "{broken");
  EXPECT_FALSE(save_window_states(file, {{"main", WindowGeometry{1, 1, 0, 0, false, false, false}}}).ok());
  EXPECT_EQ(test::read_text(file), "{broken");
}

}  // namespace
}  // namespace corvane::platform
