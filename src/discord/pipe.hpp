// The local IPC pipe to the Discord client. On Linux it is a Unix domain
// socket; both the socket file and the process at the other end must belong
// to the current user before anything is sent.
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "discord/frame.hpp"
#include "util/env.hpp"

namespace corvane::discord {

class Pipe : public ByteSource {
 public:
  Pipe(int fd, std::chrono::milliseconds io_timeout) : fd_(fd), timeout_(io_timeout) {}
  ~Pipe() override;
  Pipe(const Pipe&) = delete;
  Pipe& operator=(const Pipe&) = delete;

  // Each waits at most the I/O time-out; giving up is a failure.
  Status read_exact(char* out, std::size_t n) override;
  Status write_all(const std::string& bytes);
  // Whether a read would not wait: bytes have arrived, or the other end has
  // closed (the read then fails). Never waits.
  bool has_input() const;

 private:
  int fd_;
  std::chrono::milliseconds timeout_;
};

using PipePtr = std::unique_ptr<Pipe>;

// The paths to try, in order: the override alone when it is set, else
// discord-ipc-0..9 in the first of XDG_RUNTIME_DIR, TMPDIR, TMP, TEMP, /tmp,
// then, with XDG_RUNTIME_DIR set, the same names in the folders the Discord
// Flatpaks (stable, Canary, PTB) and the Snap create inside it.
std::vector<std::string> ipc_candidates(const Env& env);

// Connects to the socket at `path` after checking its owner and the peer's.
Result<PipePtr> open_pipe(const std::string& path, std::chrono::milliseconds io_timeout);

Status write_frame(Pipe& pipe, std::uint32_t opcode, const Json& payload);
void close_pipe(PipePtr& pipe);

}  // namespace corvane::discord
