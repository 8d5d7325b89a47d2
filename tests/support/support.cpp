/*
 * Helpers for tests. A unique temporary directory is removed on destruction, and a polling
 * wait_until checks conditions. There are whole-file read and write helpers. ReadOnlyDir and
 * FileSizeLimit are guards that change filesystem or process state and put it back in their
 * destructors. Stalls parks threads until released, and spawn_copy with wait_exit starts the copy
 * program and collects its exit code.
 */
#include "support.hpp"

#include <fcntl.h>
#include <linux/fs.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>

#include <fstream>
#include <random>
#include <sstream>
#include <thread>

namespace corvane::test {

TempDir::TempDir() {
  std::random_device rd;
  // create_directory returns false when the name exists, so a new random suffix is tried until one
  // is free.
  for (;;) {
    path_ = fs::temp_directory_path() / ("corvane-test-" + std::to_string(::getpid()) + "-" + std::to_string(rd()));
    std::error_code ec;
    if (fs::create_directory(path_, ec)) break;
  }
}

TempDir::~TempDir() {
  std::error_code ec;
  // The error_code overload keeps the destructor from throwing.
  fs::remove_all(path_, ec);
}

// The condition is checked before the deadline, so it runs at least once and a success at the
// deadline still counts. Polling is every 10 ms.
bool wait_until(const std::function<bool()>& cond, std::chrono::milliseconds timeout) {
  auto end = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    if (cond()) return true;
    if (std::chrono::steady_clock::now() >= end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

std::vector<std::string> names_in(const fs::path& dir) {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename().string());
  // Sorted so results don't depend on directory order.
  std::sort(out.begin(), out.end());
  return out;
}

std::string read_text(const fs::path& p) {
  // Binary mode avoids newline translation; a missing file yields an empty string.
  std::ifstream in(p, std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

void write_text(const fs::path& p, const std::string& text) {
  if (p.has_parent_path()) fs::create_directories(p.parent_path());
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out << text;
}

fs::path fixture(const std::string& name) { return fs::path(CORVANE_FIXTURES_DIR) / name; }

ReadOnlyDir::ReadOnlyDir(const fs::path& dir) : dir_(dir) {
  ::chmod(dir.c_str(), 0555);
  // chmod may not stop every writer, so a probe checks, and the immutable flag is tried only if
  // writes still succeed.
  if (writable()) set_immutable(true);
}

ReadOnlyDir::~ReadOnlyDir() {
  // Only clears the flag if this object set it.
  if (immutable_) set_immutable(false);
  ::chmod(dir_.c_str(), 0755);
}

bool ReadOnlyDir::writable() const {
  fs::path probe = dir_ / ".probe";
  int fd = ::open(probe.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
  if (fd < 0) return false;
  ::close(fd);
  ::unlink(probe.c_str());
  return true;
}

void ReadOnlyDir::set_immutable(bool on) {
  int fd = ::open(dir_.c_str(), O_RDONLY | O_DIRECTORY);
  if (fd < 0) return;
  int flags = 0;
  // Read-modify-write keeps the directory's other attribute flags.
  if (::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0) {
    flags = on ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
    if (::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0) immutable_ = on;
  }
  ::close(fd);
}

FileSizeLimit::FileSizeLimit(unsigned long long bytes) {
  rlimit lim{};
  ::getrlimit(RLIMIT_FSIZE, &lim);
  old_cur_ = lim.rlim_cur;
  // With SIGXFSZ ignored, a write over the limit fails instead of ending the process. Only the
  // soft limit changes.
  old_signal_ = ::signal(SIGXFSZ, SIG_IGN);
  lim.rlim_cur = bytes;
  ::setrlimit(RLIMIT_FSIZE, &lim);
}

FileSizeLimit::~FileSizeLimit() {
  rlimit lim{};
  ::getrlimit(RLIMIT_FSIZE, &lim);
  lim.rlim_cur = old_cur_;
  ::setrlimit(RLIMIT_FSIZE, &lim);
  ::signal(SIGXFSZ, old_signal_);
}

unsigned file_bits(const fs::path& p) {
  struct stat st {};
  // ~0u can't be confused with real permission bits, which are at most 0777.
  if (::stat(p.c_str(), &st) != 0) return ~0u;
  return st.st_mode & 0777;
}

Stalls::~Stalls() {
  release();
  // Waits until every thread that entered hold() has left it, so none touches the members after
  // destruction.
  wait_until([&] { return finished == started; });
}

void Stalls::hold() {
  // Counted before blocking, so the destructor knows to wait for this thread.
  ++started;
  {
    std::unique_lock lk(m_);
    cv_.wait(lk, [&] { return released_; });
  }
  ++finished;  // the last use of this object
}

void Stalls::release() {
  {
    std::lock_guard lk(m_);
    released_ = true;
  }
  cv_.notify_all();
}

std::vector<std::string> keys_of(const Json& obj) {
  std::vector<std::string> keys;
  for (auto& [k, v] : obj.items()) keys.push_back(k);
  return keys;
}

int spawn_copy(const std::string& role, const Json& args, int stdin_fd) {
  std::string program = CORVANE_TEST_COPY_PROGRAM, text = dump_compact(args);
  std::string role_arg = role;
  // The arguments go as one compact JSON argument after the role.
  char* argv[] = {program.data(), role_arg.data(), text.data(), nullptr};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (stdin_fd >= 0) posix_spawn_file_actions_adddup2(&actions, stdin_fd, 0);
  pid_t pid = -1;
  // The child gets this process's environment, and stdin is replaced only when a descriptor was
  // given.
  const int rc = ::posix_spawn(&pid, program.c_str(), &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  return rc == 0 ? pid : -1;
}

int wait_exit(int pid) {
  int status = 0;
  // Retries on EINTR. A signal death or a waitpid error gives -1.
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace corvane::test
