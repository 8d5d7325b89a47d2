// Turns on one folder between program copies: each runs in a process of its
// own here, as two copies of the program do.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>

#include <chrono>
#include <vector>

#include "store/write_atomic.hpp"
#include "support.hpp"

using namespace corvane;
using corvane::test::TempDir;

namespace {

int wait_exit(pid_t pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// A copy that holds the folder's turn until told to end; answers once it holds it.
struct Holder {
  pid_t pid = -1;
  int held[2] = {-1, -1}, release[2] = {-1, -1};

  Holder(const fs::path& locks, const fs::path& folder) : Holder(std::vector<fs::path>{locks}, folder) {}
  Holder(const std::vector<fs::path>& places, const fs::path& folder) {
    if (::pipe(held) != 0 || ::pipe(release) != 0) return;
    pid = ::fork();
    if (pid == 0) {
      set_folder_lock_dirs(places);
      auto lock = FolderLock::take(folder);
      char c = 0;
      if (!lock || ::write(held[1], "H", 1) != 1) std::_Exit(2);
      (void)!::read(release[0], &c, 1);
      std::_Exit(0);
    }
    ::close(held[1]);  // a holder that fails ends the read
    held[1] = -1;
    char c = 0;
    if (::read(held[0], &c, 1) != 1) kill_it();
  }
  int end() {
    (void)!::write(release[1], "x", 1);
    int code = wait_exit(pid);
    pid = -1;
    return code;
  }
  void kill_it() {
    if (pid <= 0) return;
    ::kill(pid, SIGKILL);
    wait_exit(pid);
    pid = -1;
  }
  ~Holder() {
    kill_it();
    for (int fd : {held[0], held[1], release[0], release[1]})
      if (fd >= 0) ::close(fd);
  }
};

}  // namespace

TEST(FolderLock, OtherCopiesTakeTurnsAndOneKeptWaitingSaysSo) {
  TempDir t;
  const fs::path locks = t / "data" / "locks";
  const fs::path game = t / "game";
  fs::create_directories(game);
  Holder first(locks, game);
  ASSERT_GT(first.pid, 0);

  // The lock file is the program's: nothing new in the folder it guards.
  EXPECT_TRUE(fs::is_empty(game));
  set_folder_lock_dir(locks);
  EXPECT_EQ(folder_lock_file(game).parent_path(), locks);
  EXPECT_EQ(folder_lock_file(game), folder_lock_file(t / "game" / "." / ""));
  EXPECT_NE(folder_lock_file(game), folder_lock_file(t / "other"));
  EXPECT_TRUE(fs::exists(folder_lock_file(game)));

  // Kept waiting past its time limit: refused, with a sentence for the user.
  auto refused = FolderLock::take(game, std::chrono::milliseconds(50));
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error(), "Another copy of Corvane Ravizav is still working in " + game.string() +
                                 " \xE2\x80\x93 try again once it is done");
  // Another folder is free meanwhile.
  EXPECT_TRUE(FolderLock::take(t / "other", std::chrono::milliseconds(50)).ok());

  // Within its time: the turn comes once the other copy is done.
  pid_t waiter = ::fork();
  if (waiter == 0) std::_Exit(FolderLock::take(game).ok() ? 0 : 3);
  EXPECT_EQ(first.end(), 0);
  EXPECT_EQ(wait_exit(waiter), 0);
}

// Another copy's turn ends with its process, a kill included.
TEST(FolderLock, AKilledHolderLeavesNoTurnBehind) {
  TempDir t;
  const fs::path locks = t / "locks";
  Holder first(locks, t.path());
  ASSERT_GT(first.pid, 0);
  first.kill_it();
  set_folder_lock_dir(locks);
  EXPECT_TRUE(FolderLock::take(t.path(), std::chrono::milliseconds(0)).ok());
}

// A data folder that can't hold lock files (read-only) leaves the turns to
// the next place, where every copy meets the others just the same.
TEST(FolderLock, WhereTheDataFolderCantHoldTurnsTheNextPlaceDoes) {
  TempDir t;
  fs::create_directories(t / "data");
  fs::create_directories(t / "game");
  test::ReadOnlyDir ro(t / "data");
  if (ro.writable()) GTEST_SKIP() << "cannot make a folder read-only here";
  const std::vector<fs::path> places = {t / "data" / "locks", t / "private" / "locks"};
  Holder first(places, t / "game");
  ASSERT_GT(first.pid, 0);

  set_folder_lock_dirs(places);
  auto refused = FolderLock::take(t / "game", std::chrono::milliseconds(50));
  ASSERT_FALSE(refused.ok());
  EXPECT_NE(refused.error().find("Another copy of Corvane Ravizav is still working in"), std::string::npos);
  EXPECT_EQ(first.end(), 0);
  EXPECT_TRUE(FolderLock::take(t / "game", std::chrono::milliseconds(0)).ok());
  EXPECT_FALSE(fs::exists(t / "data" / "locks"));
  set_folder_lock_dirs({});
}

// No place at all can hold a lock file: a write whose folder could be written
// is refused, as it could undo another copy's, and says why; one that would
// fail anyway gets its turn within the process, so the write tells its own
// failure.
TEST(FolderLock, WithNoPlaceForTurnsOnlyAWriteThatFailsAnywayGoesAhead) {
  TempDir t;
  test::write_text(t / "file", "not a folder");
  fs::create_directories(t / "game");
  set_folder_lock_dirs({t / "file" / "locks"});

  auto refused = FolderLock::take(t / "game");
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().rfind("Can't make sure no other copy of Corvane Ravizav is writing in " +
                                      (t / "game").string() + ": Can't create " + (t / "file" / "locks").string() + "/",
                                  0),
            0u)
      << refused.error();

  EXPECT_TRUE(FolderLock::take(t / "file" / "sub").ok());  // a folder through a file: never writable
  fs::create_directories(t / "ro");
  test::ReadOnlyDir ro(t / "ro");
  if (!ro.writable()) {
    EXPECT_TRUE(FolderLock::take(t / "ro").ok());
  }
  set_folder_lock_dirs({});
}
