#include "hosts/single_instance.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <thread>

#include "corvane/build_settings.hpp"
#include "hosts/hosts.hpp"
#include "os/private_dir.hpp"
#include "util/json.hpp"

namespace corvane::platform {

namespace {

// A hand-over message is a short argument list; anything larger is not ours.
constexpr std::size_t kMaxMessage = 1 << 20;
constexpr int kIoTimeoutSeconds = 5;

class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(Fd&& other) noexcept : fd_(other.release()) {}
  Fd& operator=(Fd&& other) noexcept {
    if (this != &other) {
      if (fd_ >= 0) ::close(fd_);
      fd_ = other.release();
    }
    return *this;
  }
  int get() const { return fd_; }
  int release() { return std::exchange(fd_, -1); }

 private:
  int fd_;
};

Err sys_err(const std::string& what) { return err(what + ": " + errno_text(errno)); }

void set_io_timeouts(int fd) {
  timeval tv{kIoTimeoutSeconds, 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
}

bool peer_is_same_user(int fd) {
  ucred cred{};
  socklen_t len = sizeof cred;
  if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0) return false;
  return cred.uid == geteuid();
}

bool write_all(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// Everything up to the peer's end of stream; none on error, time-out or excess.
std::optional<std::string> read_all(int fd, std::size_t limit) {
  std::string out;
  char buf[4096];
  for (;;) {
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::nullopt;
    if (n == 0) return out;
    if (out.size() + static_cast<std::size_t>(n) > limit) return std::nullopt;
    out.append(buf, static_cast<std::size_t>(n));
  }
}

// The socket's address. Through the folder's descriptor when /proc shows it
// ("/proc/self/fd/N/socket"): short whatever the folder's path, and always the
// folder that was checked. Otherwise the path itself, when it fits.
Result<sockaddr_un> socket_address(const fs::path& dir, int dir_fd) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::string p = "/proc/self/fd/" + std::to_string(dir_fd);
  struct stat via {};
  struct stat real {};
  const bool through_fd = ::stat(p.c_str(), &via) == 0 && ::fstat(dir_fd, &real) == 0 && via.st_dev == real.st_dev &&
                          via.st_ino == real.st_ino;
  p = through_fd ? p + "/socket" : (dir / "socket").native();
  if (p.size() >= sizeof addr.sun_path)
    return err("the single-instance socket path is too long: " + path_text(dir / "socket"));
  std::memcpy(addr.sun_path, p.c_str(), p.size() + 1);
  return addr;
}

void serve_one(int conn, const SecondStart& on_second) {
  Fd fd(conn);
  // The folder is private already; the peer check also stops a process of
  // another user that was handed a descriptor some other way.
  if (!peer_is_same_user(fd.get())) return;
  set_io_timeouts(fd.get());
  auto text = read_all(fd.get(), kMaxMessage);
  if (!text) return;
  auto msg = parse_json(*text);
  if (!msg || !msg->is_object()) return;
  std::vector<std::string> args;
  if (auto it = msg->find("args"); it != msg->end() && it->is_array()) {
    for (const auto& a : *it)
      if (a.is_string()) args.push_back(a.get<std::string>());
  }
  std::string cwd;
  if (auto it = msg->find("cwd"); it != msg->end() && it->is_string()) cwd = it->get<std::string>();
  try {
    if (on_second) on_second(std::move(args), std::move(cwd));
  } catch (const std::exception& e) {
    std::fprintf(stderr, "second start: %s\n", e.what());
  }
  write_all(fd.get(), "ok\n");
}

void listen_loop(int listener, SecondStart on_second) {
  for (;;) {
    int conn = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    if (conn < 0) {
      if (errno == EINTR || errno == ECONNABORTED) continue;
      if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        continue;
      }
      std::fprintf(stderr, "single-instance guard stopped: %s\n", errno_text(errno).c_str());
      return;
    }
    serve_one(conn, on_second);
  }
}

// A guard folder, open and checked, with its lock held: the place where one
// start at a time decides whether it is the first.
struct Place {
  Fd dir, lock;
  sockaddr_un addr{};
};

Result<Place> open_place(const fs::path& dir) {
  auto dir_fd = os::open_private_dir(dir);
  if (!dir_fd) return std::move(dir_fd).take_error();
  Place place;
  place.dir = Fd(*dir_fd);
  auto addr = socket_address(dir, place.dir.get());
  if (!addr) return std::move(addr).take_error();
  place.addr = *addr;
  // Two starts at the same moment: the lock makes one of them the first and
  // the other its second start, never two listeners or two stale removals.
  place.lock = Fd(::openat(place.dir.get(), "lock", O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (place.lock.get() < 0) return sys_err("open the single-instance lock in " + path_text(dir));
  while (::flock(place.lock.get(), LOCK_EX) != 0) {
    if (errno != EINTR) return sys_err("take the single-instance lock in " + path_text(dir));
  }
  return place;
}

// Tries the running instance. Answers true when it took the message, false
// when nobody listens (the socket file is then gone or removed as stale).
Result<bool> try_hand_over(const Place& place, const std::string& message) {
  Fd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (fd.get() < 0) return sys_err("socket");
  if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&place.addr), sizeof place.addr) != 0) {
    if (errno == ENOENT) return false;
    if (errno == ECONNREFUSED) {
      // Left behind by an instance that ended without cleaning up.
      if (::unlinkat(place.dir.get(), "socket", 0) != 0 && errno != ENOENT) return sys_err("remove stale socket");
      return false;
    }
    return sys_err("connect to the running instance");
  }
  if (!peer_is_same_user(fd.get())) return err("the running instance belongs to another user");
  set_io_timeouts(fd.get());
  if (!write_all(fd.get(), message)) return sys_err("hand over to the running instance");
  ::shutdown(fd.get(), SHUT_WR);
  // Wait for the acknowledgement so the second start ends only once the
  // first has its arguments; a silent peer still counts as running.
  (void)read_all(fd.get(), 64);
  return true;
}

Result<int> bind_listener(const Place& place) {
  Fd listener(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (listener.get() < 0) return sys_err("socket");
  if (::bind(listener.get(), reinterpret_cast<const sockaddr*>(&place.addr), sizeof place.addr) != 0)
    return sys_err("bind the single-instance socket");
  ::fchmodat(place.dir.get(), "socket", 0600, 0);
  if (::listen(listener.get(), 8) != 0) return sys_err("listen on the single-instance socket");
  return listener.release();
}

}  // namespace

std::vector<fs::path> single_instance_dirs(const Env& env, std::string_view identifier) {
  return os::private_dir_candidates(env, identifier);
}

Result<GuardOutcome> acquire_single_instance(const std::vector<fs::path>& dirs, const std::vector<std::string>& args,
                                             const std::string& cwd, SecondStart on_second) {
  Json msg = Json::object();
  msg["args"] = args;
  msg["cwd"] = cwd;
  const std::string message = dump_compact(msg);
  // Every start walks the folders in the same order and stops at the same
  // one: the first that is this user's alone and can hold the socket.
  std::string refused;
  for (const fs::path& dir : dirs) {
    auto place = open_place(dir);
    if (!place) {
      refused += (refused.empty() ? "" : "; ") + place.error();
      continue;
    }
    auto handed = try_hand_over(*place, message);
    if (!handed) return std::move(handed).take_error();
    if (*handed) return GuardOutcome::HandedOver;
    auto listener = bind_listener(*place);
    if (!listener) {
      // A folder that can't hold a socket fails every start alike: the next one is theirs too.
      refused += (refused.empty() ? "" : "; ") + listener.error() + " in " + path_text(dir);
      continue;
    }
    std::thread(listen_loop, *listener, std::move(on_second)).detach();
    return GuardOutcome::First;
  }
  return err("no folder of this user's own for the single-instance guard (" +
             (refused.empty() ? std::string("none known") : refused) + ")");
}

bool hand_over_to_running_instance(const std::vector<std::string>& args,
                                   std::function<void(std::vector<std::string>, std::string)> on_second) {
  std::string cwd;
  if (char buf[PATH_MAX]; ::getcwd(buf, sizeof buf)) cwd = buf;
  auto outcome =
      acquire_single_instance(single_instance_dirs(Env::process(), build::identifier), args, cwd, std::move(on_second));
  if (!outcome) {
    // Without the guard the program still runs; a second start then opens a
    // second instance, which is better than not starting at all.
    std::fprintf(stderr, "single-instance guard: %s\n", outcome.error().c_str());
    return false;
  }
  return *outcome == GuardOutcome::HandedOver;
}

}  // namespace corvane::platform
