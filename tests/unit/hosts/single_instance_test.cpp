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

#include "support.hpp"
#include "util/json.hpp"

namespace corvane::platform {
namespace {

using test::TempDir;
using test::wait_until;

// Every guard runs in a child process: a listening guard keeps a thread for
// the life of its process, which the test process must not collect.
template <class F>
pid_t in_child(F body) {
  pid_t pid = ::fork();
  if (pid == 0) {
    int code = 99;
    try {
      code = body();
    } catch (...) {
    }
    std::_Exit(code);
  }
  return pid;
}

int wait_exit(pid_t pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// A first instance that appends each second start, as one JSON line, to `log`.
pid_t start_first(const fs::path& dir, const fs::path& log) {
  pid_t pid = in_child([&] {
    auto r = acquire_single_instance(dir, {"first"}, "/", [log](std::vector<std::string> args, std::string cwd) {
      std::ofstream(log, std::ios::app) << dump_compact(Json{{"args", args}, {"cwd", cwd}}) << "\n";
    });
    if (!r || *r != GuardOutcome::First) return 3;
    std::ofstream(log.string() + ".ready") << "";
    for (;;) ::pause();
  });
  EXPECT_TRUE(wait_until([&] { return fs::exists(log.string() + ".ready"); }));
  fs::remove(log.string() + ".ready");
  return pid;
}

int hand_over(const fs::path& dir, std::vector<std::string> args, std::string cwd) {
  return wait_exit(in_child([&] {
    auto r = acquire_single_instance(dir, args, cwd, nullptr);
    if (!r) return 2;
    return *r == GuardOutcome::HandedOver ? 0 : 1;
  }));
}

void stop(pid_t pid) {
  ::kill(pid, SIGKILL);
  wait_exit(pid);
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

  int intruder = wait_exit(in_child([&] {
    if (::setgid(65534) != 0 || ::setuid(65534) != 0) return 5;
    int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strcpy(addr.sun_path, (dir / "socket").c_str());
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) return 6;
    std::string msg = R"({"args":["intruder"],"cwd":"/"})";
    (void)::send(fd, msg.data(), msg.size(), MSG_NOSIGNAL);
    ::shutdown(fd, SHUT_WR);
    char buf[16];
    return ::read(fd, buf, sizeof buf) > 0 ? 7 : 0;  // no acknowledgement either
  }));
  EXPECT_EQ(intruder, 0);

  EXPECT_EQ(hand_over(dir, {"legit"}, "/"), 0);
  ASSERT_TRUE(wait_until([&] { return fs::exists(t / "log"); }));
  std::string log = test::read_text(t / "log");
  EXPECT_NE(log.find("legit"), std::string::npos);
  EXPECT_EQ(log.find("intruder"), std::string::npos);
  stop(first);
}

TEST(SingleInstance, FolderUnderTheRuntimeDirElseTheUsersCache) {
  EXPECT_EQ(single_instance_dir(Env::of({{"XDG_RUNTIME_DIR", "/run/user/1000"}, {"HOME", "/home/u"}}), "a.b.c"),
            fs::path("/run/user/1000/a.b.c"));
  EXPECT_EQ(single_instance_dir(Env::of({{"XDG_CACHE_HOME", "/c"}, {"HOME", "/home/u"}}), "a.b.c"),
            fs::path("/c/a.b.c-instance"));
  EXPECT_EQ(single_instance_dir(
                Env::of({{"XDG_RUNTIME_DIR", "relative"}, {"XDG_CACHE_HOME", "rel"}, {"HOME", "/home/u"}}), "a.b.c"),
            fs::path("/home/u/.cache/a.b.c-instance"));
  auto fallback = "/tmp/a.b.c-" + std::to_string(::geteuid());
  EXPECT_EQ(single_instance_dir(Env::of({}), "a.b.c"), fs::path(fallback));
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
  const Env env = Env::of({{"HOME", (t / "home").native()}});
  const fs::path dir = single_instance_dir(env, identifier);

  pid_t first = start_first(dir, t / "log");
  EXPECT_EQ(hand_over(dir, {"second"}, "/"), 0);
  EXPECT_TRUE(wait_until([&] { return fs::exists(t / "log"); }));
  EXPECT_NE(test::read_text(t / "log").find("\"second\""), std::string::npos);
  stop(first);
  fs::remove_all(taken);
}

}  // namespace
}  // namespace corvane::platform
