#include "os/process.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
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

Result<RunOutput> run_for_output(const fs::path& program, const std::vector<std::string>& args,
                                 std::chrono::milliseconds limit, std::size_t max_output) {
  SpawnArgs argv(program, args);

  int out[2];
  if (::pipe2(out, O_CLOEXEC) != 0) return err(errno_text(errno));
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  posix_spawnattr_t attr;
  // A session of its own: at the time limit the whole of it goes, whatever it started.
  init_session_attr(attr);
  pid_t pid = 0;
  int rc = ::posix_spawn(&pid, program.c_str(), &actions, &attr, argv.data(), environ);
  // A file written a moment ago is busy while a child that another thread
  // started still holds its writing handle, until that child's own start.
  for (int tries = 0; rc == ETXTBSY && tries < 20; ++tries) {
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
    rc = ::posix_spawn(&pid, program.c_str(), &actions, &attr, argv.data(), environ);
  }
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  ::close(out[1]);
  if (rc != 0) {
    ::close(out[0]);
    return err(errno_text(rc));
  }

  RunOutput result;
  const int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
  const auto deadline = std::chrono::steady_clock::now() + limit;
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
  int status = 0;
  bool ended = false;
  while (!ended) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      ::kill(-pid, SIGKILL);
      while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
      }
      result.timed_out = true;
      break;
    }
    pollfd fds[2];
    nfds_t n = 0;
    if (reader >= 0) fds[n++] = pollfd{reader, POLLIN, 0};
    if (pidfd >= 0) fds[n++] = pollfd{pidfd, POLLIN, 0};
    // Without a process descriptor (an old kernel) the end is looked for now and then.
    int wait_ms = static_cast<int>(std::min<long long>(left.count(), pidfd >= 0 ? left.count() : 20));
    if (::poll(fds, n, wait_ms) < 0 && errno != EINTR) break;
    if (reader >= 0 && fds[0].revents != 0) take(false);
    pid_t done = ::waitpid(pid, &status, WNOHANG);
    if (done == pid || (done < 0 && errno != EINTR)) ended = true;
  }
  if (pidfd >= 0) ::close(pidfd);
  if (reader >= 0) take(true);
  if (!result.timed_out && WIFEXITED(status)) result.exit_code = WEXITSTATUS(status);
  return result;
}

Status start_shell_target(std::string_view target) {
  (void)target;
  return err("shell targets can only be opened on Windows");
}

}  // namespace corvane::os
