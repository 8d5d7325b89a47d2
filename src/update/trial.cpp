#include "update/trial.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "store/write_atomic.hpp"
#include "update/updater.hpp"
#include "util/fs.hpp"

namespace corvane {

namespace {

// How often the watcher looks at the record while the new program starts.
constexpr auto kLook = std::chrono::milliseconds(100);

std::string seconds_text(std::chrono::milliseconds d) {
  return std::to_string(std::chrono::duration_cast<std::chrono::seconds>(d).count());
}

// Whether the process behind `pidfd` has ended, waiting at most `wait`.
bool ended_within(int pidfd, std::chrono::milliseconds wait) {
  pollfd p{pidfd, POLLIN, 0};
  int rc;
  while ((rc = ::poll(&p, 1, static_cast<int>(wait.count()))) < 0 && errno == EINTR) {
  }
  return rc > 0;
}

// What the record says of the first start of `key`: nothing yet, confirmed
// (the new program's own start settled it as its version) or refused.
std::optional<TrialEnd> settled(const fs::path& record, const PackageKey& key) {
  UpdateRecord r = read_update_record(record);
  if (r.installed && *r.installed == key) return std::nullopt;
  for (const auto& [k, reason] : r.not_taken)
    if (k == key) return TrialEnd::Refused;
  return TrialEnd::Started;
}

}  // namespace

TrialOutcome watch_update_trial(int pidfd, const UpdateTrial& trial) {
  const std::optional<PackageKey> installed = read_update_record(trial.record).installed;
  if (!installed) {
    // Nothing is being tried: the copy is not taken, and the process is left be.
    drop_staged_update(trial.staged);
    return {TrialEnd::Refused, {}};
  }
  const PackageKey key = *installed;
  const auto deadline = std::chrono::steady_clock::now() + trial.limit;
  std::string why;
  for (;;) {
    if (auto end = settled(trial.record, key)) {
      if (*end == TrialEnd::Started) {
        if (Status took = take_staged_update(trial.staged, trial.target); !took)
          std::fprintf(stderr, "update: %s\n", took.error().c_str());
      } else {
        drop_staged_update(trial.staged);
      }
      return {*end, {}};
    }
    if (ended_within(pidfd, kLook)) {
      // It may have settled the record just before it ended.
      if (settled(trial.record, key)) continue;
      why = "it ended before its start-up was done";
      break;
    }
    if (std::chrono::steady_clock::now() >= deadline) {
      ::syscall(SYS_pidfd_send_signal, pidfd, SIGKILL, nullptr, 0);
      (void)ended_within(pidfd, std::chrono::seconds(10));
      // It got there at the last moment: taken, though it has been ended.
      if (settled(trial.record, key) == TrialEnd::Started) {
        (void)take_staged_update(trial.staged, trial.target);
        return {TrialEnd::Failed, {}};
      }
      why = "its start-up did not get to its first update check within " + seconds_text(trial.limit) + " seconds";
      break;
    }
  }
  TrialOutcome out{TrialEnd::Failed, "the update to " + key.version + " was installed, but it did not start: " + why};
  Status noted = change_update_record(trial.record, [&](UpdateRecord& r) {
    if (!r.installed || *r.installed != key) return false;
    r.installed_failed = out.reason;
    return true;
  });
  if (!noted) std::fprintf(stderr, "update: %s\n", noted.error().c_str());
  drop_staged_update(trial.staged);
  return out;
}

Result<int> start_update_watch(const UpdateTrial& trial, const std::vector<std::string>& args) {
  const int lock = staged_update_lock(trial.staged);
  // This process's own: it stays this process through the start of the new program.
  const int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, ::getpid(), 0));
  if (pidfd < 0) return err("cannot watch the new program's start: " + errno_text(errno));
  std::vector<std::string> text{args.empty() ? std::string("corvane-servers") : args.front(),
                                kUpdateWatchArg,
                                std::to_string(pidfd),
                                std::to_string(lock),
                                trial.staged.string(),
                                trial.target.string(),
                                trial.record.string(),
                                trial.hidden_marker.string(),
                                std::to_string(trial.limit.count()),
                                "--"};
  text.insert(text.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& a : text) argv.push_back(a.data());
  argv.push_back(nullptr);

  // The watcher is a grandchild, so that no one but the system has to reap
  // it; `ready` closes when it has started (or failed to), so that nothing
  // of this process it held for a moment (a listening socket) is in the way
  // of the new program.
  int pid_pipe[2], ready[2];
  if (::pipe2(pid_pipe, O_CLOEXEC) != 0) {
    ::close(pidfd);
    return err("cannot watch the new program's start: " + errno_text(errno));
  }
  if (::pipe2(ready, O_CLOEXEC) != 0) {
    int e = errno;
    ::close(pidfd);
    ::close(pid_pipe[0]);
    ::close(pid_pipe[1]);
    return err("cannot watch the new program's start: " + errno_text(e));
  }
  pid_t middle = ::fork();
  if (middle == 0) {
    pid_t watcher = ::fork();
    if (watcher == 0) {
      ::fcntl(pidfd, F_SETFD, 0);
      if (lock >= 0) ::fcntl(lock, F_SETFD, 0);
      ::execv("/proc/self/exe", argv.data());
      ::_exit(127);
    }
    (void)!::write(pid_pipe[1], &watcher, sizeof watcher);
    ::_exit(0);
  }
  const int fork_error = errno;
  ::close(pid_pipe[1]);
  ::close(ready[1]);
  ::close(pidfd);
  pid_t watcher = -1;
  if (middle > 0) {
    while (::waitpid(middle, nullptr, 0) < 0 && errno == EINTR) {
    }
    if (::read(pid_pipe[0], &watcher, sizeof watcher) != static_cast<ssize_t>(sizeof watcher)) watcher = -1;
    char c;
    while (::read(ready[0], &c, 1) < 0 && errno == EINTR) {
    }
  }
  ::close(pid_pipe[0]);
  ::close(ready[0]);
  if (middle < 0) return err("cannot watch the new program's start: " + errno_text(fork_error));
  if (watcher <= 0) return err("cannot watch the new program's start");
  return static_cast<int>(watcher);
}

void update_watch_main(int argc, char** argv) {
  if (argc < 10 || std::strcmp(argv[9], "--") != 0) {
    std::fprintf(stderr, "%s: malformed arguments\n", kUpdateWatchArg);
    std::_Exit(2);
  }
  const int pidfd = std::atoi(argv[2]);
  const int lock = std::atoi(argv[3]);
  UpdateTrial trial;
  trial.staged = argv[4];
  trial.target = argv[5];
  trial.record = argv[6];
  trial.hidden_marker = argv[7];
  trial.limit = std::chrono::milliseconds(std::atoll(argv[8]));
  std::vector<char*> args(argv + 10, argv + argc);
  args.push_back(nullptr);

  TrialOutcome out = watch_update_trial(pidfd, trial);
  if (lock >= 0) ::close(lock);
  ::close(pidfd);
  if (out.end != TrialEnd::Failed) std::_Exit(0);
  // The program's file, which works (the new one never took its place, or
  // took it just now): started again as the new program was.
  if (!trial.hidden_marker.empty()) (void)write_atomic(trial.hidden_marker, "1");
  std::fflush(nullptr);
  if (args.size() > 1) ::execv(trial.target.c_str(), args.data());
  char* fallback[] = {const_cast<char*>(trial.target.c_str()), nullptr};
  ::execv(trial.target.c_str(), fallback);
  std::fprintf(stderr, "update: cannot start %s again: %s\n", trial.target.c_str(), std::strerror(errno));
  std::_Exit(1);
}

}  // namespace corvane
