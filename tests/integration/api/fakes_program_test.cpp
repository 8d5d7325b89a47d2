// The corvane-fakes program serves the same services a person runs the
// application against.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>

#include "api/servers.hpp"
#include "api/versions.hpp"
#include "store/settings.hpp"
#include "support.hpp"

using namespace corvane;
using namespace corvane::test;

namespace {

// Starts the program and reads the line with its address.
class FakesProgram {
 public:
  // Forks the fakes program with its stdout on a pipe, then reads until a newline arrives, the
  // pipe closes or 20 seconds pass.
  FakesProgram() {
    int out[2];
    // If pipe fails, pid_ stays -1 and line_ stays empty, so the test's prefix check fails instead
    // of hanging.
    if (pipe(out) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      dup2(out[1], 1);
      close(out[0]);
      close(out[1]);
      // Port 0 lets the program pick a free port. _exit(127) ends a child whose exec failed
      // without running the parent's test code.
      execl(CORVANE_FAKES_PROGRAM, CORVANE_FAKES_PROGRAM, "--port", "0", static_cast<char*>(nullptr));
      _exit(127);
    }
    // The parent closes its write end so that read returns 0 once the child exits.
    close(out[1]);
    fd_ = out[0];
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (line_.find('\n') == std::string::npos && std::chrono::steady_clock::now() < end) {
      pollfd p{fd_, POLLIN, 0};
      // Waits of 100 ms let the loop check the deadline between reads.
      if (poll(&p, 1, 100) <= 0) continue;
      char buf[256];
      ssize_t n = read(fd_, buf, sizeof buf);
      if (n <= 0) break;
      line_.append(buf, static_cast<std::size_t>(n));
    }
  }
  // Only a child still running is signalled; stop sets pid_ to -1 so it is not killed or waited
  // for twice.
  ~FakesProgram() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      int status = 0;
      waitpid(pid_, &status, 0);
    }
    if (fd_ >= 0) close(fd_);
  }
  const std::string& line() const { return line_; }
  int stop() {
    kill(pid_, SIGTERM);
    int status = 0;
    waitpid(pid_, &status, 0);
    pid_ = -1;
    return status;
  }

 private:
  pid_t pid_ = -1;
  int fd_ = -1;
  std::string line_;
};

TEST(FakesProgram, PrintsItsAddressAndServesTheApiUntilStopped) {
  FakesProgram program;
  const std::string& line = program.line();
  ASSERT_EQ(line.rfind("fakes http://127.0.0.1:", 0), 0u) << line;
  const std::string base = line.substr(6, line.find('\n') - 6);

  TempDir dir;
  Store store(dir.path(), default_settings(), std::nullopt, dir / "secrets");
  fs::create_directories(dir / "cache");
  store.env = Env::of({{"CORVANE_API", base}, {"CORVANE_MANIFEST_URL", base + "/mc/game/version_manifest_v2.json"}});
  auto list = ravizav_list(store);
  ASSERT_TRUE(list.ok()) << list.error();
  EXPECT_FALSE((*list)["data"]["ravizav"].empty());
  auto details = server_get(store, "survival");
  ASSERT_TRUE(details.ok()) << details.error();
  EXPECT_EQ((*details)["data"]["server"]["mcVersion"], "1.21.4");
  auto v = versions(store);
  ASSERT_TRUE(v.ok()) << v.error();
  EXPECT_EQ((*v)["latest"]["release"], "1.21.4");

  int status = program.stop();
  // The program waits for SIGTERM with sigwait and returns 0, so a clean stop is a normal exit
  // with status 0.
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  // Stopped: the cached copies answer.
  auto offline = ravizav_list(store);
  ASSERT_TRUE(offline.ok()) << offline.error();
  EXPECT_EQ((*offline)["offline"], true);
}

}  // namespace
