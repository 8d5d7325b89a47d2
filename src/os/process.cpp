#include "os/process.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <linux/close_range.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <thread>

extern char** environ;

namespace corvane::os {
namespace {

// Reads a small /proc file whole; empty when it cannot be read.
std::string read_proc_file(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return {};
  std::string out;
  char buf[4096];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    out.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return out;
}

// The program and its arguments as the argv array posix_spawn takes.
class SpawnArgs {
 public:
  SpawnArgs(const fs::path& program, const std::vector<std::string>& args) : text_{program.native()} {
    text_.insert(text_.end(), args.begin(), args.end());
    for (auto& a : text_) ptrs_.push_back(a.data());
    ptrs_.push_back(nullptr);
  }
  char* const* data() { return ptrs_.data(); }

 private:
  std::vector<std::string> text_;
  std::vector<char*> ptrs_;
};

// A child in a session of its own, with no signal blocked or ignored that
// this process blocks or ignores.
void init_session_attr(posix_spawnattr_t& attr) {
  posix_spawnattr_init(&attr);
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &all);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
}

bool all_digits(const char* s) {
  if (!*s) return false;
  for (; *s; ++s)
    if (*s < '0' || *s > '9') return false;
  return true;
}

}  // namespace

fs::path program_file_from_link(const fs::path& link, bool names_the_image) {
  static constexpr std::string_view kDeleted = " (deleted)";
  const std::string& text = link.native();
  if (names_the_image || text.size() <= kDeleted.size() || !text.ends_with(kDeleted)) return link;
  return fs::path(text.substr(0, text.size() - kDeleted.size()));
}

std::vector<ProcessInfo> list_processes() {
  std::vector<ProcessInfo> out;
  DIR* dir = ::opendir("/proc");
  if (!dir) return out;
  const uid_t me = ::geteuid();
  while (dirent* ent = ::readdir(dir)) {
    if (!all_digits(ent->d_name)) continue;
    std::string base = std::string("/proc/") + ent->d_name;
    struct stat st {};
    if (::stat(base.c_str(), &st) != 0 || st.st_uid != me) continue;

    // "pid (comm) state ...": comm may itself hold ')' or spaces, so the
    // state follows the last ')'.
    std::string stat = read_proc_file(base + "/stat");
    auto open = stat.find('(');
    auto close = stat.rfind(')');
    if (open == std::string::npos || close == std::string::npos || close < open) continue;

    ProcessInfo p;
    p.pid = std::atoi(ent->d_name);
    p.name = stat.substr(open + 1, close - open - 1);
    if (close + 2 < stat.size()) p.state = stat[close + 2];

    char link[4096];
    ssize_t n = ::readlink((base + "/exe").c_str(), link, sizeof link);
    if (n > 0 && static_cast<std::size_t>(n) < sizeof link) {
      std::string exe(link, static_cast<std::size_t>(n));
      struct stat est {};
      p.exe = program_file_from_link(exe, ::stat(exe.c_str(), &est) == 0);
    }

    std::string cmdline = read_proc_file(base + "/cmdline");
    std::size_t start = 0;
    while (start < cmdline.size()) {
      auto end = cmdline.find('\0', start);
      if (end == std::string::npos) end = cmdline.size();
      p.args.push_back(cmdline.substr(start, end - start));
      start = end + 1;
    }
    out.push_back(std::move(p));
  }
  ::closedir(dir);
  return out;
}

Result<int> start_detached(const fs::path& program, const std::vector<std::string>& args) {
  SpawnArgs argv(program, args);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  // Nothing else of ours (sockets, the instance guard) reaches the child.
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);

  posix_spawnattr_t attr;
  init_session_attr(attr);

  pid_t pid = 0;
  int rc = ::posix_spawn(&pid, program.c_str(), &actions, &attr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  if (rc != 0) return err(errno_text(rc));

  try {
    std::thread([pid] {
      int status = 0;
      while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
      }
    }).detach();
  } catch (const std::system_error&) {
    // No thread to spare: the child still runs, it is only left unreaped.
  }
  return static_cast<int>(pid);
}

namespace {

// What the check's helper reports when the program it ran has ended.
struct CheckReport {
  int start_error = 0;  // errno of a start that failed, else 0
  int status = 0;       // as waitpid gives it
  int timed_out = 0;
};

long monotonic_ms() {
  timespec t{};
  ::clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<long>(t.tv_sec) * 1000 + t.tv_nsec / 1000000;
}

void pause_ms(long ms) {
  timespec t{ms / 1000, (ms % 1000) * 1000000};
  while (::nanosleep(&t, &t) != 0 && errno == EINTR) {
  }
}

// The rest of this block runs in the forked helper of a threaded program:
// system calls only, no allocation.

// Kills every process the helper is the parent of, again and again, as
// each one's own children are moved to the helper when it ends, until none
// is left (or, for one that no signal of ours can end, a few seconds passed).
void end_descendants() {
  char path[64] = "/proc/self/task/";
  char* p = path + 16;
  char digits[16];
  int n = 0;
  for (long v = ::getpid(); v > 0; v /= 10) digits[n++] = static_cast<char>('0' + v % 10);
  while (n > 0) *p++ = digits[--n];
  const char tail[] = "/children";
  for (const char* t = tail; *t; ++t) *p++ = *t;
  *p = '\0';

  static char list[16384];
  const long give_up = monotonic_ms() + 5000;
  for (;;) {
    int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd >= 0) {
      ssize_t got = 0;
      for (;;) {
        ssize_t r = ::read(fd, list + got, sizeof list - 1 - static_cast<std::size_t>(got));
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) break;
        got += r;
        if (static_cast<std::size_t>(got) >= sizeof list - 1) break;
      }
      ::close(fd);
      long pid = 0;
      for (ssize_t i = 0; i <= got; ++i) {
        char c = i < got ? list[i] : ' ';
        if (c >= '0' && c <= '9') {
          pid = pid * 10 + (c - '0');
        } else if (pid > 0) {
          ::kill(static_cast<pid_t>(pid), SIGKILL);
          pid = 0;
        }
      }
    }
    int status = 0;
    pid_t done = ::waitpid(-1, &status, WNOHANG);
    if (done < 0 && errno == ECHILD) return;
    if (done > 0) continue;
    if (monotonic_ms() > give_up) return;
    pause_ms(10);
  }
}

// The helper: a subreaper, so that whatever the program starts stays below
// it, even in a session of its own; it runs the program to its end or the
// limit, reports, then ends all that is left.
[[noreturn]] void check_helper(const char* program, char* const* argv, int out_w, int report_w, long limit_ms) {
  // Nothing else of the program's stays open here (its sockets above all).
  const int low = std::min(out_w, report_w), high = std::max(out_w, report_w);
  if (low > 3) ::syscall(SYS_close_range, 3u, static_cast<unsigned>(low - 1), 0u);
  if (high > low + 1) ::syscall(SYS_close_range, static_cast<unsigned>(low + 1), static_cast<unsigned>(high - 1), 0u);
  ::syscall(SYS_close_range, static_cast<unsigned>(high + 1), ~0u, 0u);
  sigset_t none;
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
  for (int sig = 1; sig < NSIG; ++sig) {
    struct sigaction dfl {};
    dfl.sa_handler = SIG_DFL;
    (void)::sigaction(sig, &dfl, nullptr);
  }
  ::prctl(PR_SET_CHILD_SUBREAPER, 1);
  CheckReport report;
  int started[2];
  if (::pipe2(started, O_CLOEXEC) != 0) {
    report.start_error = errno;
  } else {
    pid_t child = ::fork();
    if (child == 0) {
      int in = ::open("/dev/null", O_RDONLY);
      int null_out = ::open("/dev/null", O_WRONLY);
      ::dup2(in, 0);
      ::dup2(out_w, 1);
      ::dup2(null_out, 2);
      ::syscall(SYS_close_range, 3u, ~0u, CLOSE_RANGE_CLOEXEC);
      ::setsid();
      // A file written a moment ago is busy while a child that another
      // thread started still holds its writing handle, until that child's
      // own start.
      for (int tries = 0; tries < 20; ++tries) {
        ::execve(program, argv, environ);
        if (errno != ETXTBSY) break;
        pause_ms(25);
      }
      int e = errno;
      (void)!::write(started[1], &e, sizeof e);
      ::_exit(127);
    }
    ::close(started[1]);
    if (child < 0) {
      report.start_error = errno;
    } else {
      int e = 0;
      ssize_t r;
      while ((r = ::read(started[0], &e, sizeof e)) < 0 && errno == EINTR) {
      }
      if (r == static_cast<ssize_t>(sizeof e)) report.start_error = e;
      const int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, child, 0));
      const long deadline = monotonic_ms() + limit_ms;
      for (;;) {
        if (::waitpid(child, &report.status, WNOHANG) == child) break;
        long left = deadline - monotonic_ms();
        if (left <= 0) {
          ::kill(-child, SIGKILL);
          ::kill(child, SIGKILL);
          while (::waitpid(child, &report.status, 0) < 0 && errno == EINTR) {
          }
          report.timed_out = 1;
          break;
        }
        // Without a process descriptor (an old kernel) the end is looked for now and then.
        if (pidfd >= 0) {
          pollfd end{pidfd, POLLIN, 0};
          (void)::poll(&end, 1, static_cast<int>(left));
        } else {
          pause_ms(std::min(left, 20L));
        }
      }
    }
    ::close(started[0]);
  }
  ::close(out_w);
  end_descendants();
  (void)!::write(report_w, &report, sizeof report);
  ::_exit(0);
}

}  // namespace

Result<RunOutput> run_for_output(const fs::path& program, const std::vector<std::string>& args,
                                 std::chrono::milliseconds limit, std::size_t max_output) {
  SpawnArgs argv(program, args);
  int out[2];
  if (::pipe2(out, O_CLOEXEC) != 0) return err(errno_text(errno));
  int report_pipe[2];
  if (::pipe2(report_pipe, O_CLOEXEC) != 0) {
    int e = errno;
    ::close(out[0]);
    ::close(out[1]);
    return err(errno_text(e));
  }
  const long limit_ms = std::max<long long>(0, limit.count());
  pid_t helper = ::fork();
  if (helper == 0) {
    ::close(out[0]);
    ::close(report_pipe[0]);
    check_helper(program.c_str(), argv.data(), out[1], report_pipe[1], limit_ms);
  }
  int fork_error = errno;
  ::close(out[1]);
  ::close(report_pipe[1]);
  if (helper < 0) {
    ::close(out[0]);
    ::close(report_pipe[0]);
    return err(errno_text(fork_error));
  }

  RunOutput result;
  int reader = out[0];
  auto take = [&](bool drain) {
    if (drain) ::fcntl(reader, F_SETFL, O_NONBLOCK);
    char buf[4096];
    for (;;) {
      ssize_t n = ::read(reader, buf, sizeof buf);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        // The end of the output, or (draining) nothing more for now.
        ::close(reader);
        reader = -1;
        return;
      }
      std::size_t room = max_output - std::min(max_output, result.out.size());
      result.out.append(buf, std::min(room, static_cast<std::size_t>(n)));
      if (!drain) return;
    }
  };
  // The helper keeps to the limit and then ends what is left; it is given
  // some more time for that before it is ended itself.
  const auto give_up = std::chrono::steady_clock::now() + limit + std::chrono::seconds(30);
  const int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, helper, 0));
  int status = 0;
  for (;;) {
    if (::waitpid(helper, &status, WNOHANG) == helper) break;
    auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(give_up - std::chrono::steady_clock::now()).count();
    if (left <= 0) {
      ::kill(helper, SIGKILL);
      while (::waitpid(helper, &status, 0) < 0 && errno == EINTR) {
      }
      break;
    }
    pollfd fds[2];
    nfds_t n = 0;
    if (reader >= 0) fds[n++] = pollfd{reader, POLLIN, 0};
    if (pidfd >= 0) fds[n++] = pollfd{pidfd, POLLIN, 0};
    int wait_ms = static_cast<int>(std::min<long long>(left, pidfd >= 0 ? left : 20));
    if (::poll(fds, n, wait_ms) < 0 && errno != EINTR) pause_ms(20);
    if (reader >= 0 && fds[0].revents != 0) take(false);
  }
  if (pidfd >= 0) ::close(pidfd);
  if (reader >= 0) take(true);
  CheckReport report;
  report.start_error = EIO;
  ssize_t got;
  while ((got = ::read(report_pipe[0], &report, sizeof report)) < 0 && errno == EINTR) {
  }
  ::close(report_pipe[0]);
  if (got != static_cast<ssize_t>(sizeof report)) return err("the program's run was cut short");
  if (report.start_error != 0) return err(errno_text(report.start_error));
  result.timed_out = report.timed_out != 0;
  if (!result.timed_out && WIFEXITED(report.status)) result.exit_code = WEXITSTATUS(report.status);
  return result;
}

Status start_shell_target(std::string_view target) {
  (void)target;
  return err("shell targets can only be opened on Windows");
}

}  // namespace corvane::os
