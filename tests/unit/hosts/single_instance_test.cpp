#include "hosts/single_instance.hpp"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstring>
#include <fstream>
#include <functional>

#include "os/private_dir.hpp"
#include "support.hpp"
#include "util/json.hpp"

namespace corvane::platform {
namespace {

using test::TempDir;
using test::wait_until;

Json paths(const std::vector<fs::path>& dirs) {
  Json out = Json::array();
  for (const auto& d : dirs) out.push_back(d.string());
  return out;
}

// Every guard runs as a copy of its own: a listening guard keeps a thread for
// the life of its process, and the copy starts fresh (no fork of this test
// program, whose threads a fork would leave half there).
// A first instance that appends each second start, as one JSON line, to `log`.
pid_t start_first(const std::vector<fs::path>& dirs, const fs::path& log) {
  pid_t pid = test::spawn_copy("guard-first", Json{{"dirs", paths(dirs)}, {"log", log.string()}});
  EXPECT_GT(pid, 0);
  EXPECT_TRUE(wait_until([&] { return fs::exists(log.string() + ".ready") || ::waitpid(pid, nullptr, WNOHANG) != 0; }));
  EXPECT_TRUE(fs::exists(log.string() + ".ready")) << "the first instance did not take the guard";
  fs::remove(log.string() + ".ready");
  return pid;
}
pid_t start_first(const fs::path& dir, const fs::path& log) { return start_first(std::vector<fs::path>{dir}, log); }

int hand_over(const std::vector<fs::path>& dirs, std::vector<std::string> args, std::string cwd) {
  return test::wait_exit(test::spawn_copy("guard-second", Json{{"dirs", paths(dirs)}, {"args", args}, {"cwd", cwd}}));
}
int hand_over(const fs::path& dir, std::vector<std::string> args, std::string cwd) {
  return hand_over(std::vector<fs::path>{dir}, std::move(args), std::move(cwd));
}

void stop(pid_t pid) {
  ::kill(pid, SIGKILL);
  test::wait_exit(pid);
}

TEST(SingleInstance, SecondStartHandsItsArgumentsToTheFirst) {
  TempDir t;
  const fs::path dir = t / "guard";
  pid_t first = start_first(dir, t / "log");

  ASSERT_EQ(hand_over(dir, {"/usr/bin/corvane-servers", "--autostart", "two words", "ünï"}, "/some/where"), 0);
  ASSERT_TRUE(wait_until([&] { return fs::exists(t / "log"); }));
  auto line = parse_json(test::read_text(t / "log"));
  ASSERT_TRUE(line.ok()) << line.error();
  EXPECT_EQ((*line)["args"], Json::array({"/usr/bin/corvane-servers", "--autostart", "two words", "ünï"}));
  EXPECT_EQ((*line)["cwd"], "/some/where");

  struct stat st {};
  ASSERT_EQ(::stat(dir.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  stop(first);
}

TEST(SingleInstance, StaleSocketOfACrashedInstanceIsReplaced) {
  TempDir t;
  const fs::path dir = t / "guard";
  pid_t crashed = start_first(dir, t / "log");
  stop(crashed);  // killed: its socket file stays behind
  ASSERT_TRUE(fs::exists(dir / "socket"));

  pid_t first = start_first(dir, t / "log");
  EXPECT_EQ(hand_over(dir, {"again"}, "/"), 0);
  EXPECT_TRUE(wait_until([&] { return fs::exists(t / "log"); }));
  EXPECT_NE(test::read_text(t / "log").find("\"again\""), std::string::npos);
  stop(first);
}

TEST(SingleInstance, FolderMustBeThisUsersOwn) {
  using os::ensure_private_dir;
  TempDir t;
  // A group- or world-accessible folder of ours is made private.
  fs::create_directory(t / "open");
  ::chmod((t / "open").c_str(), 0777);
  ASSERT_TRUE(ensure_private_dir(t / "open").ok());
  struct stat st {};
  ::stat((t / "open").c_str(), &st);
  EXPECT_EQ(st.st_mode & 0777, 0700u);

  // A link planted where the folder should be is refused, not followed.
  fs::create_directory(t / "elsewhere");
  fs::create_directory_symlink(t / "elsewhere", t / "link");
  EXPECT_FALSE(ensure_private_dir(t / "link").ok());

  test::write_text(t / "file", "x");
  EXPECT_FALSE(ensure_private_dir(t / "file").ok());

  // In a folder that others may write in, anyone could take the name first
  // or swap the folder later: refused, unless the sticky bit keeps each
  // entry its owner's.
  fs::create_directory(t / "shared");
  ::chmod((t / "shared").c_str(), 0777);
  auto open_parent = ensure_private_dir(t / "shared" / "guard");
  ASSERT_FALSE(open_parent.ok());
  EXPECT_NE(open_parent.error().find("can be changed by other users"), std::string::npos) << open_parent.error();
  ::chmod((t / "shared").c_str(), 01777);
  EXPECT_TRUE(ensure_private_dir(t / "shared" / "guard").ok());

  if (::geteuid() == 0) {
    fs::create_directory(t / "theirs");
    ASSERT_EQ(::chown((t / "theirs").c_str(), 65534, 65534), 0);
    auto st2 = ensure_private_dir(t / "theirs");
    ASSERT_FALSE(st2.ok());
    EXPECT_NE(st2.error().find("another user"), std::string::npos);
  }
}

TEST(SingleInstance, PeerOfAnotherUserIsNotHeard) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
  TempDir t;
  const fs::path dir = t / "guard";
  pid_t first = start_first(dir, t / "log");
  // Open the way in, so only the peer check stands between the other user
  // and the running instance.
  ::chmod(t.path().c_str(), 0755);
  ::chmod(dir.c_str(), 0777);
  ::chmod((dir / "socket").c_str(), 0777);

  int intruder = test::wait_exit(test::spawn_copy("guard-intruder", Json{{"socket", (dir / "socket").string()}}));
  EXPECT_EQ(intruder, 0);

  EXPECT_EQ(hand_over(dir, {"legit"}, "/"), 0);
  ASSERT_TRUE(wait_until([&] { return fs::exists(t / "log"); }));
  std::string log = test::read_text(t / "log");
  EXPECT_NE(log.find("legit"), std::string::npos);
  EXPECT_EQ(log.find("intruder"), std::string::npos);
  stop(first);
}

TEST(SingleInstance, FolderUnderTheRuntimeDirElseTheUsersCacheAndConfig) {
  using P = std::vector<fs::path>;
  EXPECT_EQ(single_instance_dirs(Env::of({{"XDG_RUNTIME_DIR", "/run/user/1000"}, {"HOME", "/home/u"}}), "a.b.c"),
            (P{"/run/user/1000/a.b.c", "/home/u/.cache/a.b.c-instance", "/home/u/.config/a.b.c/instance"}));
  EXPECT_EQ(single_instance_dirs(Env::of({{"XDG_CACHE_HOME", "/c"}, {"XDG_CONFIG_HOME", "/f"}, {"HOME", "/home/u"}}),
                                 "a.b.c"),
            (P{"/c/a.b.c-instance", "/home/u/.cache/a.b.c-instance", "/f/a.b.c/instance"}));
  EXPECT_EQ(single_instance_dirs(
                Env::of({{"XDG_RUNTIME_DIR", "relative"}, {"XDG_CACHE_HOME", "rel"}, {"HOME", "/home/u"}}), "a.b.c"),
            (P{"/home/u/.cache/a.b.c-instance", "/home/u/.config/a.b.c/instance"}));
  EXPECT_EQ(single_instance_dirs(Env::of({}), "a.b.c"), P{"/tmp/a.b.c-" + std::to_string(::geteuid())});
}

// Without a runtime folder the guard lives in the cache folder, whatever the
// length of its path: the socket is reached through the folder's descriptor.
TEST(SingleInstance, ALongHomeWithoutARuntimeFolderStillHandsOver) {
  TempDir t;
  const fs::path home = t / ("home-" + std::string(120, 'h'));
  const auto dirs = single_instance_dirs(Env::of({{"HOME", home.string()}}), "corvane-test-guard");
  ASSERT_GT((dirs.front() / "socket").native().size(), sizeof(sockaddr_un{}.sun_path));

  pid_t first = start_first(dirs, t / "log");
  EXPECT_TRUE(fs::exists(dirs.front() / "socket"));
  EXPECT_EQ(hand_over(dirs, {"second", "--autostart"}, "/"), 0);
  ASSERT_TRUE(wait_until([&] { return fs::exists(t / "log"); }));
  EXPECT_NE(test::read_text(t / "log").find(R"(["second","--autostart"])"), std::string::npos);
  stop(first);
}

// A name in the cache folder that is not this user's folder (another user's
// folder or link there, a link of any kind, a cache folder that others may
// write in) moves the guard on to the next place, for every start alike.
TEST(SingleInstance, ANameTakenInTheCacheFolderMovesTheGuardOn) {
  const std::string id = "corvane-test-guard";
  struct Case {
    const char* name;
    bool needs_root;
    std::function<void(const fs::path& cache, const fs::path& taken)> take;
  } cases[] = {
      {"another user's folder", true,
       [](const fs::path&, const fs::path& taken) {
         fs::create_directory(taken);
         ASSERT_EQ(::chown(taken.c_str(), 65534, 65534), 0);
       }},
      {"another user's link", true,
       [](const fs::path& cache, const fs::path& taken) {
         fs::create_directory(cache / "theirs");
         fs::create_directory_symlink(cache / "theirs", taken);
         ASSERT_EQ(::lchown(taken.c_str(), 65534, 65534), 0);
         ASSERT_EQ(::chown((cache / "theirs").c_str(), 65534, 65534), 0);
       }},
      {"a link to a folder of ours", false,
       [](const fs::path& cache, const fs::path& taken) {
         fs::create_directory(cache / "elsewhere");
         fs::create_directory_symlink(cache / "elsewhere", taken);
       }},
      {"a cache folder others may write in", false,
       [](const fs::path& cache, const fs::path&) { ::chmod(cache.c_str(), 0777); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.needs_root && ::geteuid() != 0) continue;
    TempDir t;
    const fs::path cache = t / "shared-cache", taken = cache / (id + "-instance");
    fs::create_directories(cache);
    ::chmod(cache.c_str(), 01777);
    c.take(cache, taken);
    const auto dirs =
        single_instance_dirs(Env::of({{"HOME", (t / "home").string()}, {"XDG_CACHE_HOME", cache.string()}}), id);

    pid_t first = start_first(dirs, t / "log");
    EXPECT_EQ(hand_over(dirs, {"second"}, "/"), 0);
    EXPECT_TRUE(wait_until([&] { return fs::exists(t / "log"); }));
    EXPECT_NE(test::read_text(t / "log").find("\"second\""), std::string::npos);
    // The home folder's own cache took the guard; the taken name is left as it was.
    EXPECT_TRUE(fs::exists(t / "home" / ".cache" / (id + "-instance") / "socket"));
    EXPECT_FALSE(fs::exists(taken / "socket"));
    stop(first);
  }
}

// Without a runtime folder, the name in /tmp that another user can take
// first is never used: a second start still reaches the first.
TEST(SingleInstance, NoRuntimeFolderStillGuardsWhenTmpIsTaken) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
  TempDir t;
  const std::string identifier = "corvane-test-guard-" + std::to_string(::getpid());
  const fs::path taken = "/tmp/" + identifier + "-" + std::to_string(::geteuid());
  fs::create_directory(taken);
  ASSERT_EQ(::chown(taken.c_str(), 65534, 65534), 0);
  const auto dirs = single_instance_dirs(Env::of({{"HOME", (t / "home").native()}}), identifier);

  pid_t first = start_first(dirs, t / "log");
  EXPECT_EQ(hand_over(dirs, {"second"}, "/"), 0);
  EXPECT_TRUE(wait_until([&] { return fs::exists(t / "log"); }));
  EXPECT_NE(test::read_text(t / "log").find("\"second\""), std::string::npos);
  stop(first);
  fs::remove_all(taken);
}

}  // namespace
}  // namespace corvane::platform
