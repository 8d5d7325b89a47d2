/*
 * Covers the mod files managed in a profile: which names count as safe, how .corvane-managed.json
 * is read, and the removal of only listed files.
 */
#include <gtest/gtest.h>

#include "client/client.hpp"
#include "support.hpp"

using namespace corvane;
using corvane::test::TempDir;

// A safe name ends in lowercase .jar and has a stem that is not empty and does not start with a
// dot. It holds no spaces, separators or non-ASCII characters, and is at most 199 characters long
// (195 plus 4 passes, 196 plus 4 fails).
TEST(ManagedFiles, SafeNames) {
  const std::pair<std::string, bool> cases[] = {
      {"a.jar", true},
      {"sodium-fabric-0.6.0+mc1.21.4.jar", true},
      {".jar", false},
      {".hidden.jar", false},
      {"a.JAR", false},
      {"a b.jar", false},
      {"../x.jar", false},
      {"dir/x.jar", false},
      {"naïve.jar", false},
      {std::string(195, 'a') + ".jar", true},
      {std::string(196, 'a') + ".jar", false},
  };
  for (const auto& [name, ok] : cases) EXPECT_EQ(is_safe_mod_file_name(name), ok) << name;
}

TEST(ManagedFiles, ReadTakesTheTextElements) {
  TempDir dir;
  EXPECT_TRUE(read_managed_list(dir.path()).empty());
  // Only the string entries of files are kept. Any other document shape, or text that does not
  // parse, gives an empty list.
  test::write_text(dir / ".corvane-managed.json", R"({"note": "x", "files": [1, "a.jar", null, "b.jar"]})");
  EXPECT_EQ(read_managed_list(dir.path()), (std::vector<std::string>{"a.jar", "b.jar"}));
  for (const char* bad : {"[]", R"({"files": "a.jar"})", "not json", ""}) {
    test::write_text(dir / ".corvane-managed.json", bad);
    EXPECT_TRUE(read_managed_list(dir.path()).empty()) << bad;
  }
}

TEST(ManagedFiles, RemoveDeletesOnlyManagedSafeNames) {
  TempDir dir;
  fs::path mods = dir / "mods";
  for (const char* f : {"a.jar", "mine.jar", "b.jar"}) test::write_text(mods / f, "x");
  test::write_text(dir / "outside.jar", "x");
  test::write_text(mods / ".corvane-managed.json", R"({"files": ["a.jar", "../outside.jar", "missing.jar", "b.jar"]})");
  // Unsafe and missing entries are skipped, and only the names actually deleted are returned. The
  // list file itself is removed too.
  EXPECT_EQ(remove_managed_files(dir.path()), (std::vector<std::string>{"a.jar", "b.jar"}));
  EXPECT_TRUE(fs::exists(mods / "mine.jar"));
  EXPECT_TRUE(fs::exists(dir / "outside.jar"));
  EXPECT_FALSE(fs::exists(mods / ".corvane-managed.json"));
}
