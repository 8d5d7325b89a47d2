/*
 * Talks to the Discord client over a Unix domain socket. ipc_candidates lists the paths to try.
 * open_pipe checks the socket file's owner, connects without blocking and then checks the peer's
 * uid. The resulting Pipe reads and writes through wait_ready, so each read_exact or write_all is
 * bounded by one deadline set when it starts.
 */
#include "discord/pipe.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "util/text.hpp"

namespace corvane::discord {

namespace {

std::string sys_error(const char* what) { return std::string(what) + ": " + std::strerror(errno); }

// Waits until the socket is ready for `events` or the deadline passes.
Status wait_ready(int fd, short events, std::chrono::steady_clock::time_point deadline) {
  for (;;) {
    // The time left is recomputed on every pass, so a poll interrupted by a signal retries without
    // extending the deadline.
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return err("timed out");
    pollfd p{fd, events, 0};
    int r = ::poll(&p, 1, static_cast<int>(left.count()));
    // A hang-up or error also counts as ready; the recv or send that follows then reports it.
    if (r > 0) return {};
    if (r == 0) return err("timed out");
    if (errno != EINTR) return err(sys_error("poll"));
  }
}

}  // namespace

Pipe::~Pipe() {
  if (fd_ >= 0) ::close(fd_);
}

Status Pipe::read_exact(char* out, std::size_t n) {
  // One deadline covers all n bytes, not each recv, so a peer trickling one byte at a time still
  // times out.
  auto deadline = std::chrono::steady_clock::now() + timeout_;
  std::size_t got = 0;
  while (got < n) {
    if (auto s = wait_ready(fd_, POLLIN, deadline); !s) return s;
    ssize_t r = ::recv(fd_, out + got, n - got, 0);
    if (r == 0) return err("connection closed");
    if (r < 0) {
      if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK) continue;
      return err(sys_error("read"));
    }
    got += static_cast<std::size_t>(r);
  }
  return {};
}

bool Pipe::has_input() const {
  pollfd p{fd_, POLLIN, 0};
  int r;
  do r = ::poll(&p, 1, 0);
  while (r < 0 && errno == EINTR);
  return r != 0;
}

Status Pipe::write_all(const std::string& bytes) {
  auto deadline = std::chrono::steady_clock::now() + timeout_;
  std::size_t sent = 0;
  while (sent < bytes.size()) {
    if (auto s = wait_ready(fd_, POLLOUT, deadline); !s) return s;
    // MSG_NOSIGNAL makes a write to a closed peer fail with an error instead of raising SIGPIPE.
    ssize_t r = ::send(fd_, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
    if (r < 0) {
      if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK) continue;
      return err(sys_error("write"));
    }
    sent += static_cast<std::size_t>(r);
  }
  return {};
}

std::vector<std::string> ipc_candidates(const Env& env) {
  // An override that is not valid UTF-8 is ignored, and the normal search applies.
  if (auto v = env.get("CORVANE_DISCORD_IPC"); v && is_valid_utf8(*v)) return {*v};
  std::string base = "/tmp";
  for (const char* name : {"XDG_RUNTIME_DIR", "TMPDIR", "TMP", "TEMP"}) {
    if (auto v = env.get(name); v && !v->empty()) {
      base = *v;
      break;
    }
  }
  auto without_slash = [](std::string dir) {
    while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
    return dir;
  };
  std::vector<std::string> dirs = {without_slash(base)};
  if (auto run = env.get("XDG_RUNTIME_DIR"); run && !run->empty())
    for (const char* sub : {"/app/com.discordapp.Discord", "/app/com.discordapp.DiscordCanary",
                            "/app/com.discordapp.DiscordPTB", "/snap.discord"})
      dirs.push_back(without_slash(*run) + sub);
  std::vector<std::string> out;
  for (const auto& dir : dirs)
    for (int n = 0; n < 10; ++n) out.push_back(dir + "/discord-ipc-" + std::to_string(n));
  return out;
}

Result<PipePtr> open_pipe(const std::string& path, std::chrono::milliseconds io_timeout) {
  const uid_t me = ::geteuid();
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return err(sys_error("stat"));
  if (!S_ISSOCK(st.st_mode)) return err("not a socket");
  if (st.st_uid != me) return err("socket belongs to another user");

  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  // Leaves room for the terminating zero; addr was zero-filled, so the copied path is already
  // terminated.
  if (path.empty() || path.size() >= sizeof addr.sun_path) return err("socket path too long");
  std::memcpy(addr.sun_path, path.data(), path.size());

  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return err(sys_error("socket"));
  // Owning the descriptor before connecting means every early return below closes it.
  auto pipe = std::make_unique<Pipe>(fd, io_timeout);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    // The socket is non-blocking, so a pending connect is awaited with POLLOUT and its outcome
    // read from SO_ERROR.
    if (errno != EINPROGRESS && errno != EAGAIN) return err(sys_error("connect"));
    if (auto s = wait_ready(fd, POLLOUT, std::chrono::steady_clock::now() + io_timeout); !s)
      return std::move(s).take_error();
    int so_error = 0;
    socklen_t len = sizeof so_error;
    if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &so_error, &len) != 0 || so_error != 0) return err("connect failed");
  }
  ucred cred{};
  socklen_t len = sizeof cred;
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0) return err(sys_error("peer credentials"));
  // SO_PEERCRED gives the connected process's uid, which is checked separately from the file's
  // owner.
  if (cred.uid != me) return err("peer belongs to another user");
  return pipe;
}

Status write_frame(Pipe& pipe, std::uint32_t opcode, const Json& payload) {
  return pipe.write_all(encode_frame(opcode, payload));
}

void close_pipe(PipePtr& pipe) { pipe.reset(); }

}  // namespace corvane::discord
