/*
 * Tests the autostart entry. autostart_file picks a .desktop path under the user's configuration
 * folder, and Autostart writes, detects and removes that file. Exec quotes and escapes the program
 * path, while TryExec holds it with only string escaping. enable refuses paths that are relative,
 * empty or contain a newline. possible() says why no entry can be made, enable returns that same
 * error, and disable still succeeds.
 */
#include "hosts/autostart.hpp"

#include <unistd.h>

#include <gtest/gtest.h>

#include <map>
#include <vector>

#include "support.hpp"

namespace corvane::platform {
namespace {

using test::TempDir;

TEST(Autostart, EntryIsCreatedFoundAndRemoved) {
  TempDir t;
  // An absolute XDG_CONFIG_HOME puts the entry at that folder's autostart/<id>.desktop.
  const fs::path file =
      autostart_file(Env::of({{"XDG_CONFIG_HOME", t.path().string()}}), "example.corvane.ravizav").value();
  EXPECT_EQ(file, t / "autostart/example.corvane.ravizav.desktop");
  Autostart a(file, "/opt/Corvane Ravizav/corvane-servers", "Corvane Ravizav");

  EXPECT_FALSE(a.exists());
  EXPECT_TRUE(a.disable().ok()) << "removing a missing entry is not an error";
  ASSERT_TRUE(a.enable().ok());
  EXPECT_TRUE(a.exists());
  std::string text = test::read_text(file);
  // rfind from position 0 checks that the text begins with the group header.
  EXPECT_EQ(text.rfind("[Desktop Entry]\n", 0), 0u);
  EXPECT_NE(text.find("\nType=Application\n"), std::string::npos);
  EXPECT_NE(text.find("\nName=Corvane Ravizav\n"), std::string::npos);
  EXPECT_NE(text.find("\nExec=\"/opt/Corvane Ravizav/corvane-servers\" --autostart\n"), std::string::npos);
  // Desktops skip the entry once the program it starts is gone.
  EXPECT_NE(text.find("\nTryExec=/opt/Corvane Ravizav/corvane-servers\n"), std::string::npos);

  // A second enable writes the same text byte for byte, so enabling can be repeated.
  ASSERT_TRUE(a.enable().ok()) << "registering again rewrites the entry";
  EXPECT_EQ(test::read_text(file), text);
  ASSERT_TRUE(a.disable().ok());
  EXPECT_FALSE(a.exists());
  EXPECT_FALSE(fs::exists(file));
}

TEST(Autostart, ProgramPathIsQuotedForTheExecKey) {
  struct Case {
    const char* path;
    const char* exec;
    const char* try_exec;  // a plain string value: no quoting, no field codes
  };
  // In Exec, % becomes %%. $, backquote and double quote each gain two backslashes, and a single
  // backslash becomes four. In TryExec only the backslash is doubled.
  const Case cases[] = {
      {"/usr/bin/corvane-servers", R"(Exec="/usr/bin/corvane-servers" --autostart)",
       "TryExec=/usr/bin/corvane-servers"},
      {"/home/a b/100%/x", R"(Exec="/home/a b/100%%/x" --autostart)", "TryExec=/home/a b/100%/x"},
      {"/p/$HOME/`id`/\"q\"", R"(Exec="/p/\\$HOME/\\`id\\`/\\"q\\"" --autostart)", "TryExec=/p/$HOME/`id`/\"q\""},
      {"/p/back\\slash", R"(Exec="/p/back\\\\slash" --autostart)", R"(TryExec=/p/back\\slash)"},
  };
  for (const auto& c : cases) {
    // entry_text builds the text without touching any file, so the entry path here is never used.
    auto text = Autostart("/unused", c.path, "N").entry_text();
    ASSERT_TRUE(text.ok()) << c.path;
    EXPECT_NE(text->find(std::string("\n") + c.exec + "\n"), std::string::npos) << *text;
    EXPECT_NE(text->find(std::string("\n") + c.try_exec + "\n"), std::string::npos) << *text;
  }
}

TEST(Autostart, RefusesPathsThatWouldBreakTheEntry) {
  TempDir t;
  // A path with a newline, a relative path and an empty one are each refused, and no file is left
  // behind.
  for (const char* bad : {"/usr/bin/x\nExec=/bin/evil", "relative/path", ""}) {
    Autostart a(t / "autostart/x.desktop", bad, "N");
    EXPECT_FALSE(a.enable().ok()) << bad;
    EXPECT_FALSE(a.exists());
  }
}

TEST(Autostart, ConfigHomeFallsBackToDotConfig) {
  // With no XDG_CONFIG_HOME, or a relative one, the folder is $HOME/.config.
  EXPECT_EQ(autostart_file(Env::of({{"HOME", "/home/u"}}), "id"), fs::path("/home/u/.config/autostart/id.desktop"));
  EXPECT_EQ(autostart_file(Env::of({{"HOME", "/home/u"}, {"XDG_CONFIG_HOME", "rel"}}), "id"),
            fs::path("/home/u/.config/autostart/id.desktop"));
}

// Without a configuration folder of the user's own there is no entry, and
// registering says why: never an entry relative to the start folder, never
// one written through a link another user put in the way.
TEST(Autostart, NoEntryWithoutAFolderOfTheUsersOwn) {
  // No HOME, a relative HOME, or an empty HOME with a relative XDG_CONFIG_HOME all leave no folder
  // for the entry.
  for (const auto& vars : std::vector<std::map<std::string, std::string>>{
           {}, {{"HOME", "home"}}, {{"HOME", ""}, {"XDG_CONFIG_HOME", "config"}}}) {
    const auto file = autostart_file(Env::of(vars), "id");
    EXPECT_FALSE(file) << *file;
    Autostart a(file, "/usr/bin/corvane-servers", "N");
    ASSERT_FALSE(a.possible());
    EXPECT_NE(a.possible().error().find("no folder for the autostart entry"), std::string::npos);
    EXPECT_FALSE(a.exists());
    Status on = a.enable();
    ASSERT_FALSE(on);
    EXPECT_EQ(on.error(), a.possible().error());
    EXPECT_TRUE(a.disable()) << "there is no entry to remove";
  }

  // The rest hands a link to another user id, which needs root.
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to give a link to another user";
  TempDir t;
  fs::create_directories(t / "victim");
  test::write_text(t / "victim/id.desktop", "the user's own");
  fs::create_directories(t / "config");
  // config/autostart becomes a link to a folder that already holds id.desktop. Once the link
  // belongs to another user, possible() must fail and that file must stay untouched, even through
  // disable.
  fs::create_directory_symlink(t / "victim", t / "config/autostart");
  ASSERT_EQ(::lchown((t / "config/autostart").c_str(), 4242, 4242), 0);
  Autostart a(autostart_file(Env::of({{"XDG_CONFIG_HOME", (t / "config").string()}}), "id"), "/usr/bin/corvane-servers",
              "N");
  ASSERT_FALSE(a.possible());
  EXPECT_NE(a.possible().error().find("belongs to another user"), std::string::npos) << a.possible().error();
  EXPECT_FALSE(a.exists());
  EXPECT_FALSE(a.enable());
  EXPECT_TRUE(a.disable());
  EXPECT_EQ(test::read_text(t / "victim/id.desktop"), "the user's own");
}

}  // namespace
}  // namespace corvane::platform
