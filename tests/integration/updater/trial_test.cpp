// The watch over an installed update's first start, against real processes
// that stand for the new program: one that confirms as the new program's
// start does (it settles the update record), ones that end or hang first,
// and one that is not the announced version.
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "support.hpp"
#include "update/record.hpp"
#include "update/trial.hpp"
#include "update/updater.hpp"

extern char** environ;

namespace corvane {
namespace {

using namespace std::chrono_literals;

struct Child {
  pid_t pid = -1;
  int pidfd = -1;
  bool ended() {
    pollfd p{pidfd, POLLIN, 0};
    return ::poll(&p, 1, 0) > 0;
  }
  ~Child() {
    if (pid > 0) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, nullptr, 0);
    }
    if (pidfd >= 0) ::close(pidfd);
  }
};

void start_script(Child& c, const std::string& script) {
  const char* argv[] = {"/bin/sh", "-c", script.c_str(), nullptr};
  ASSERT_EQ(::posix_spawn(&c.pid, "/bin/sh", nullptr, nullptr, const_cast<char**>(argv), environ), 0);
  c.pidfd = static_cast<int>(::syscall(SYS_pidfd_open, c.pid, 0));
  ASSERT_GE(c.pidfd, 0);
}

TEST(UpdateTrial, TheNewProgramTakesThePlaceOnlyOnceItsStartGotFarEnough) {
  const PackageKey key{"9.9.9", "http://127.0.0.1/p", "c2ln"};
  const std::string did_not_start = "the update to 9.9.9 was installed, but it did not start: ";
  struct Case {
    const char* name;
    std::string script;  // RECORD stands for the record's path
    TrialEnd end;
    std::string reason;
  } cases[] = {
      {"confirms", "printf '{\"notTaken\": []}' > RECORD.new && mv RECORD.new RECORD; exec sleep 600",
       TrialEnd::Started, ""},
      {"exits 1", "exit 1", TrialEnd::Failed, did_not_start + "it ended before its start-up was done"},
      {"crashes", "kill -SEGV $$", TrialEnd::Failed, did_not_start + "it ended before its start-up was done"},
      {"hangs", "exec sleep 600", TrialEnd::Failed,
       did_not_start + "its start-up did not get to its first update check within 1 seconds"},
      {"is another version",
       "printf '{\"notTaken\": [{\"version\": \"9.9.9\", \"url\": \"http://127.0.0.1/p\", \"signature\": \"c2ln\", "
       "\"reason\": \"no\"}]}' > RECORD.new && mv RECORD.new RECORD; exec sleep 600",
       TrialEnd::Refused, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::TempDir dir;
    fs::create_directories(dir / "bin");
    UpdateTrial trial;
    trial.target = dir / "bin" / "corvane-servers";
    trial.staged = dir / "bin" / ".corvane-servers.update-Ab12Cd";
    trial.record = dir / "update-record.json";
    trial.limit = 1s;
    test::write_text(trial.target, "old program");
    test::write_text(trial.staged, "new program");
    ASSERT_TRUE(change_update_record(trial.record, [&](UpdateRecord& r) {
      r.installed = key;
      return true;
    }));
    std::string script = c.script;
    for (std::size_t at; (at = script.find("RECORD")) != std::string::npos;)
      script.replace(at, 6, trial.record.string());
    Child child;
    start_script(child, script);

    TrialOutcome out = watch_update_trial(child.pidfd, trial);
    EXPECT_EQ(out.end, c.end);
    EXPECT_EQ(out.reason, c.reason);
    EXPECT_EQ(test::read_text(trial.target), c.end == TrialEnd::Started ? "new program" : "old program");
    EXPECT_FALSE(fs::exists(trial.staged));
    // A failed start is ended; one that started is left running.
    EXPECT_EQ(child.ended(), c.end == TrialEnd::Failed);
    if (c.end != TrialEnd::Failed) continue;
    // The program started again in its place settles the record at its
    // start: the package is not taken, for that reason.
    UpdateRecord r = read_update_record(trial.record);
    std::optional<std::pair<PackageKey, std::string>> refusal;
    ASSERT_TRUE(r.settle("1.1.0-beta.2", &refusal));
    ASSERT_TRUE(refusal);
    EXPECT_EQ(refusal->second, c.reason);
    EXPECT_EQ(r.refused(key, "1.1.0-beta.2"), std::optional<std::string>(c.reason));
  }
}

}  // namespace
}  // namespace corvane
