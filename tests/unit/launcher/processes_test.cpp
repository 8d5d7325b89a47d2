// Real child processes found through the system's process list.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>

#include "launcher/launcher.hpp"
#include "os/process.hpp"
#include "support.hpp"

using namespace corvane;
using corvane::test::read_text;
using corvane::test::TempDir;
using corvane::test::wait_until;
using corvane::test::write_text;

namespace {

// canonical resolves /bin/sleep through any links, so the copies and links below run the real
// binary.
fs::path sleep_binary() { return fs::canonical("/bin/sleep"); }

// A started child; its whole process group is killed at the end. The
// start's own waiter thread reaps it.
class Child {
 public:
  // When the start fails, pid_ stays 0 and the failure is recorded; kill() then does nothing.
  Child(const fs::path& program, const std::vector<std::string>& args) {
    auto r = os::start_detached(program, args);
    EXPECT_TRUE(r.ok()) << (r.ok() ? "" : r.error());
    if (r.ok()) pid_ = *r;
  }
  ~Child() { kill(); }
  void kill() {
    // The negative pid sends SIGKILL to the process group whose id is the child's pid, not only to
    // the child.
    if (pid_ > 0) ::kill(-pid_, SIGKILL);
  }
  int pid() const { return pid_; }
  // The child's entry once it runs its program: posix_spawn may return while
  // the kernel is still setting the new program up, and until then its
  // arguments read empty.
  std::optional<os::ProcessInfo> info() const {
    // Each try rescans the list and resets found, so an entry from an earlier scan never survives.
    // If wait_until gives up, the result of the last scan is returned, which may be nullopt or an
    // entry with no arguments.
    std::optional<os::ProcessInfo> found;
    wait_until([&] {
      found.reset();
      for (auto& p : os::list_processes())
        if (p.pid == pid_) found = p;
      return found && !found->args.empty();
    });
    return found;
  }

 private:
  int pid_ = 0;
};

// A reaped process has no /proc entry, but a zombie still has one. That is how these tests tell
// reaping apart from merely killing.
bool proc_gone(int pid) { return !fs::exists("/proc/" + std::to_string(pid)); }

}  // namespace

TEST(ProcessList, FakeLauncherCopyIsFoundByNameAndExecutable) {
  TempDir tmp;
  // A copy rather than a link, so exe reports the copy's own path; owner_all makes the copy
  // runnable.
  fs::copy_file(sleep_binary(), tmp / "minecraftlauncher.exe");
  fs::permissions(tmp / "minecraftlauncher.exe", fs::perms::owner_all);
  Child child(tmp / "minecraftlauncher.exe", {"300"});
  ASSERT_GT(child.pid(), 0);

  auto p = child.info();
  ASSERT_TRUE(p);
  EXPECT_EQ(p->name, "minecraftlaunch");  // the kernel keeps 15 bytes
  EXPECT_EQ(p->exe, tmp / "minecraftlauncher.exe");
  // The arguments start with argv[0], the path the child was spawned with.
  EXPECT_EQ(p->args, (std::vector<std::string>{(tmp / "minecraftlauncher.exe").native(), "300"}));
  // The entry must match both on its own and in a full scan of the live system.
  EXPECT_TRUE(scan_process_list({*p}, Env::of({})).launcher_running);
  EXPECT_TRUE(scan_processes(Env::of({})).launcher_running);

  child.kill();
  // The kill alone is not enough: the entry disappears only once the start's waiter thread has
  // reaped the child.
  EXPECT_TRUE(wait_until([&] { return proc_gone(child.pid()); })) << "left as a zombie";
}

TEST(ProcessList, NameCutTo15BytesCountsAnd14DoesNot) {
  TempDir tmp;
  // Links give the kernel's command name from the link's name, while exe resolves to sleep. The
  // first name is cut to 15 bytes, and the second is 14 bytes long to begin with.
  fs::create_symlink(sleep_binary(), tmp / "MinecraftLauncher.exe");
  fs::create_symlink(sleep_binary(), tmp / "MinecraftLaunc");
  Child fifteen(tmp / "MinecraftLauncher.exe", {"300"});
  Child fourteen(tmp / "MinecraftLaunc", {"300"});

  auto a = fifteen.info();
  auto b = fourteen.info();
  ASSERT_TRUE(a && b);
  // The executable is the real sleep; only the name can match.
  EXPECT_EQ(a->exe.filename(), "sleep");
  EXPECT_EQ(a->name, "MinecraftLaunch");
  EXPECT_TRUE(scan_process_list({*a}, Env::of({})).launcher_running);
  EXPECT_EQ(b->name, "MinecraftLaunc");
  EXPECT_FALSE(scan_process_list({*b}, Env::of({})).launcher_running);
}

TEST(ProcessList, FakeGameGivesItsDirectoryAndVersion) {
  TempDir tmp;
  // The fixture script is started with a game's usual command line, and the scan reads the folder
  // and version from those arguments.
  fs::copy_file(corvane::test::fixture("launcher/fake-game.sh"), tmp / "fake-game.sh");
  const std::string game_dir = (tmp / "profiles" / "server-lobby").native();
  Child game(tmp / "fake-game.sh", {"--username", "Steve", "--version", "fabric-loader-0.16.9-1.21.1", "--gameDir",
                                    game_dir, "--assetsDir", "/assets"});
  ASSERT_GT(game.pid(), 0);

  ProcessScan scan;
  // Polled, because the script's arguments show up only after the kernel has set the new program
  // up.
  ASSERT_TRUE(wait_until([&] {
    scan = scan_processes(Env::of({}));
    return std::find(scan.game_dirs.begin(), scan.game_dirs.end(), game_dir) != scan.game_dirs.end();
  }));
  auto it = std::find_if(scan.games.begin(), scan.games.end(), [&](auto& g) { return g.first == game_dir; });
  ASSERT_NE(it, scan.games.end());
  // fabric-loader-0.16.9-1.21.1 loses its loader prefix and loader version, leaving 1.21.1.
  EXPECT_EQ(it->second, "1.21.1");

  game.kill();
  // After the kill, later scans must drop the folder.
  EXPECT_TRUE(wait_until([&] {
    auto s = scan_processes(Env::of({}));
    return std::find(s.game_dirs.begin(), s.game_dirs.end(), game_dir) == s.game_dirs.end();
  }));
}

TEST(StartLauncher, DetachedWithNullHandlesAndReaped) {
  TempDir tmp;
  const fs::path script = tmp / "launcher.sh";
  fs::copy_file(corvane::test::fixture("launcher/fake-launcher.sh"), script);
  ASSERT_TRUE(start_official_launcher(LauncherLocation{"custom", script.native()}).ok());
  // The fixture writes what it sees into a file next to itself. Waiting for that file also waits
  // for the detached child to run.
  ASSERT_TRUE(wait_until([&] { return fs::exists(tmp / "launcher.sh.txt"); }));
  std::string text = read_text(tmp / "launcher.sh.txt");
  std::vector<std::string> lines;
  // Splits the text at each newline; any text after the last newline is dropped.
  for (std::size_t s = 0, e; (e = text.find('\n', s)) != std::string::npos; s = e + 1)
    lines.push_back(text.substr(s, e - s));
  ASSERT_EQ(lines.size(), 6u) << text;
  // The first three lines show that standard input, output and error all lead to /dev/null.
  EXPECT_EQ(lines[0], "/dev/null");
  EXPECT_EQ(lines[1], "/dev/null");
  EXPECT_EQ(lines[2], "/dev/null");
  EXPECT_EQ(lines[3], lines[4]) << "not a session leader";
  EXPECT_EQ(lines[5], "0") << "the launcher gets no arguments";
  // The fifth line holds the pid whose reaping is awaited below.
  int pid = std::stoi(lines[4]);
  EXPECT_TRUE(wait_until([&] { return proc_gone(pid); })) << "left as a zombie";
}

TEST(StartLauncher, FailuresCarryTheSystemText) {
  auto missing = start_official_launcher(LauncherLocation{"custom", "/no/such/launcher"});
  ASSERT_FALSE(missing.ok());
  // The message joins a fixed prefix with the system's text and the errno number, here 2 for a
  // missing file.
  EXPECT_EQ(missing.error(), "Couldn't start the Minecraft Launcher: No such file or directory (os error 2)");

  TempDir tmp;
  write_text(tmp / "not-executable", "");
  auto denied = start_official_launcher(LauncherLocation{"legacy", (tmp / "not-executable").native()});
  ASSERT_FALSE(denied.ok());
  // The file exists but lacks execute permission, which gives errno 13.
  EXPECT_EQ(denied.error(), "Couldn't start the Minecraft Launcher: Permission denied (os error 13)");

  // The Store app is opened by the Windows shell only.
  auto store = start_official_launcher(LauncherLocation{"store", kStoreShellTarget});
  ASSERT_FALSE(store.ok());
  // rfind at position 0 checks only that the text starts with the prefix, since the rest is the
  // platform's own text.
  EXPECT_EQ(store.error().rfind("Couldn't start the Minecraft Launcher: ", 0), 0u);
}
