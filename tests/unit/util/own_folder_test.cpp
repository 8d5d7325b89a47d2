// Folders for the program's own files: made private where missing, and
// refused, with nothing made or changed through them, where another user
// could have put something in the way.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <functional>

#include "support.hpp"
#include "util/env.hpp"

namespace corvane {
namespace {

using test::TempDir;

// A user id other than the test's own; under root, chown to it gives a path an owner other than
// the caller.
constexpr uid_t kOtherUser = 4242;

// Uses lstat, so a link's own mode is read and not its target's, keeps the permission and special
// bits, and gives 0 for a missing path.
mode_t mode_of(const fs::path& p) {
  struct stat st {};
  return ::lstat(p.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

TEST(OwnFolder, MakesWhatIsMissingPrivateAndFollowsTheUsersOwnLinks) {
  TempDir t;
  const fs::path folder = t / "cache/id/updates";
  ASSERT_TRUE(check_own_folder(folder).ok()) << "nothing of anyone's is there yet";
  EXPECT_FALSE(fs::exists(t / "cache")) << "a check makes nothing";
  ASSERT_TRUE(make_own_folder(folder).ok());
  // Every level that was made is 0700, not only the last.
  for (const fs::path& p : {t / "cache", t / "cache/id", folder}) EXPECT_EQ(mode_of(p), 0700u) << p;
  EXPECT_TRUE(make_own_folder(folder).ok()) << "an existing folder of the user's own";

  // A cache the user moved elsewhere and linked back.
  fs::create_directory_symlink(t / "cache", t / "moved");
  // Resolved from the folder holding the link: cache/relative points at cache/id.
  fs::create_directory_symlink("../cache/id", t / "cache/relative");
  for (const fs::path& p : {t / "moved/id/updates", t / "moved/relative/updates", t / "moved/../cache/id"})
    EXPECT_TRUE(make_own_folder(p).ok()) << p;
  // A sticky folder that anyone may add to, as /tmp: what is the user's in it counts.
  fs::create_directory(t / "shared");
  // World-writable with the sticky bit, so the check must accept a folder of the user's own inside
  // it.
  fs::permissions(t / "shared", static_cast<fs::perms>(01777));
  EXPECT_TRUE(make_own_folder(t / "shared/mine/updates").ok());

  // A relative path and an empty one are both refused.
  EXPECT_FALSE(make_own_folder("cache/id"));
  EXPECT_FALSE(check_own_folder(""));
}

TEST(OwnFolder, RefusesWhatAnotherUserCouldHavePutInTheWay) {
  // Handing a file to another user needs root, so without it the test is skipped.
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to give files to another user";
  TempDir t;
  const fs::path victim = t / "victim";
  fs::create_directory(victim);
  // The mode is set here and checked after every case to show nothing was changed through a
  // planted link.
  fs::permissions(victim, static_cast<fs::perms>(0755));
  struct Case {
    const char* what;
    std::function<void(const fs::path&)> plant;  // puts it at `at`
    const char* why;
  };
  const Case cases[] = {
      {"another user's link to the user's folder",
       [&](const fs::path& at) {
         fs::create_directory_symlink(victim, at);
         // lchown gives the link itself, not its target, to the other user.
         ASSERT_EQ(::lchown(at.c_str(), kOtherUser, kOtherUser), 0);
       },
       "belongs to another user"},
      {"another user's folder",
       [](const fs::path& at) {
         fs::create_directory(at);
         ASSERT_EQ(::chown(at.c_str(), kOtherUser, kOtherUser), 0);
       },
       "belongs to another user"},
      {"another user's folder in a sticky one",
       [](const fs::path& at) {
         fs::create_directory(at);
         fs::permissions(at, static_cast<fs::perms>(01777));
         fs::create_directory(at / "id");
         // The sticky parent is acceptable; the id folder inside it, owned by someone else, is
         // what must be refused.
         ASSERT_EQ(::chown((at / "id").c_str(), kOtherUser, kOtherUser), 0);
       },
       "belongs to another user"},
      {"a folder anyone may change",
       [](const fs::path& at) {
         fs::create_directory(at);
         fs::permissions(at, static_cast<fs::perms>(0777));
       },
       "can be changed by other users"},
      {"a file", [](const fs::path& at) { test::write_text(at, "x"); }, "is not a folder"},
  };
  int n = 0;
  for (const Case& c : cases) {
    // Each case plants at its own numbered path so the cases do not collide.
    const fs::path at = t / std::to_string(++n);
    c.plant(at);
    const fs::path folder = at / "id" / "updates";
    // Both the check and the make must refuse, each naming the reason.
    for (const Status& s : {check_own_folder(folder), make_own_folder(folder)}) {
      ASSERT_FALSE(s) << c.what;
      EXPECT_NE(s.error().find(c.why), std::string::npos) << c.what << ": " << s.error();
    }
    // The folder that the planted link points to stays empty.
    EXPECT_TRUE(fs::is_empty(victim)) << c.what;
    EXPECT_EQ(mode_of(victim), 0755u) << c.what;
  }
}

}  // namespace
}  // namespace corvane
