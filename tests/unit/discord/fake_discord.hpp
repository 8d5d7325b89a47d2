// A stand-in for the Discord desktop client: a Unix socket server speaking
// the IPC frame format, with replies the test scripts.
#pragma once

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstring>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "util/json.hpp"

namespace corvane::test {

// Accepts one Unix socket connection at a time on its own thread and speaks frames made of an
// 8-byte header (opcode, then body length, both little-endian 32-bit words) followed by a JSON
// body. It records handshakes, commands and PONG bodies, answers a handshake with the READY
// payload and a command with the next scripted reply. The recorded state, the script and conn_ are
// guarded by m_, so the accessors can be called from the test thread while the server runs.
class FakeDiscord {
 public:
  // PingThenOk: a PING first, then the reply.
  enum class Reply { Ok, Error, ErrorNoMessage, BadOpcode, Close, NotJson, PingThenOk };

  explicit FakeDiscord(std::string path) : path_(std::move(path)) {
    listen_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    std::memcpy(a.sun_path, path_.data(), path_.size());
    ::unlink(path_.c_str());
    // Failing here throws before the thread starts, so there is no running thread left to join.
    if (::bind(listen_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(listen_, 8) != 0)
      throw std::runtime_error("fake discord: cannot listen on " + path_);
    // The thread starts only once the socket is listening, so a client that connects right after
    // construction is queued.
    thread_ = std::thread([this] { serve(); });
  }
  ~FakeDiscord() {
    // stop_ is set before the shutdowns so that serve's loop ends; shutting down the listening
    // socket fails the pending accept, and shutting down the live connection makes its recv return
    // so talk ends. Both must happen before join, or join would wait on a blocked thread.
    stop_ = true;
    ::shutdown(listen_, SHUT_RDWR);
    {
      std::lock_guard<std::mutex> g(m_);
      if (conn_ >= 0) ::shutdown(conn_, SHUT_RDWR);
    }
    thread_.join();
    ::close(listen_);
    ::unlink(path_.c_str());
  }

  // The READY payload sent after each handshake.
  void set_ready(Json ready) {
    std::lock_guard<std::mutex> g(m_);
    ready_ = std::move(ready);
  }
  // Replies for the next commands, in order; Ok once they run out.
  void script(std::vector<Reply> replies) {
    std::lock_guard<std::mutex> g(m_);
    for (auto r : replies) replies_.push_back(r);
  }

  // A frame to the connected worker now, between its commands, as Discord
  // sends a PING or a CLOSE on its own; the connection stays open. False
  // when no worker is connected.
  bool send_now(std::uint32_t op, const std::string& body) {
    std::lock_guard<std::mutex> g(m_);
    // The frame is written while m_ is held, and serve clears and closes the connection only under
    // m_, so the descriptor stays open for this write.
    if (conn_ < 0) return false;
    send_raw(conn_, op, body);
    return true;
  }

  int connections() {
    std::lock_guard<std::mutex> g(m_);
    return connections_;
  }
  // The payloads of the PONG frames received, as they came.
  std::vector<std::string> pongs() {
    std::lock_guard<std::mutex> g(m_);
    return pongs_;
  }
  int closed() {
    std::lock_guard<std::mutex> g(m_);
    return closed_;
  }
  std::vector<Json> handshakes() {
    std::lock_guard<std::mutex> g(m_);
    return handshakes_;
  }
  std::vector<Json> commands() {
    std::lock_guard<std::mutex> g(m_);
    return commands_;
  }

  // The payload of the PING that PingThenOk sends, spaced as Discord would not.
  static constexpr const char* kPingBody = R"({"nonce": "ping-1", "n": [1, 2]})";

  static Json ready_for(Json user) {
    // A READY dispatch with the user nested under data and a null nonce.
    return Json{
        {"cmd", "DISPATCH"}, {"data", {{"v", 1}, {"user", std::move(user)}}}, {"evt", "READY"}, {"nonce", nullptr}};
  }

 private:
  static bool read_all(int fd, char* p, std::size_t n) {
    // Loops over partial reads until n bytes arrive; end of stream (0) or an error returns false,
    // which ends the conversation.
    while (n > 0) {
      ssize_t r = ::recv(fd, p, n, 0);
      if (r <= 0) return false;
      p += r;
      n -= static_cast<std::size_t>(r);
    }
    return true;
  }
  static std::uint32_t le32(const unsigned char* p) {
    // p[3] is widened first because the other bytes promote to int, and shifting a byte with its
    // top bit set left by 24 could overflow an int.
    return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
  }
  static void send_raw(int fd, std::uint32_t op, const std::string& body) {
    std::string out;
    for (std::uint32_t v : {op, static_cast<std::uint32_t>(body.size())})
      for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
    out += body;
    (void)::send(fd, out.data(), out.size(), MSG_NOSIGNAL);
  }

  void serve() {
    while (!stop_) {
      int c = ::accept4(listen_, nullptr, nullptr, SOCK_CLOEXEC);
      // accept fails once the destructor shuts down the listening socket, which ends the thread.
      if (c < 0) return;
      {
        std::lock_guard<std::mutex> g(m_);
        // conn_ is published under m_ so that send_now and the destructor can reach the live
        // socket.
        conn_ = c;
        ++connections_;
      }
      talk(c);
      std::lock_guard<std::mutex> g(m_);
      // The connection is cleared and closed under the lock, so send_now cannot write to a closed
      // descriptor.
      conn_ = -1;
      ::close(c);
      ++closed_;
    }
  }

  void talk(int c) {
    for (;;) {
      unsigned char h[8];
      if (!read_all(c, reinterpret_cast<char*>(h), 8)) return;
      std::uint32_t op = le32(h), len = le32(h + 4);
      std::string body(len, '\0');
      if (len && !read_all(c, body.data(), len)) return;
      // Parsing with exceptions off turns a bad body into a discarded value instead of throwing on
      // the server thread.
      Json j = Json::parse(body, nullptr, false);
      std::unique_lock<std::mutex> g(m_);
      // Opcode 4 bodies are kept as PONGs and get no answer.
      if (op == 4) {
        pongs_.push_back(body);
        continue;
      }
      // Opcode 0 is a handshake: it is recorded and answered with READY on opcode 1, the payload
      // being copied under the lock and sent after unlocking.
      if (op == 0) {
        handshakes_.push_back(j);
        std::string ready = ready_.dump();
        g.unlock();
        send_raw(c, 1, ready);
        continue;
      }
      // Any other opcode counts as a command and takes the next scripted reply, or Ok once the
      // script is empty.
      commands_.push_back(j);
      Reply r = Reply::Ok;
      if (!replies_.empty()) {
        r = replies_.front();
        replies_.pop_front();
      }
      g.unlock();
      // The command's nonce, or null if it has none, is echoed in every reply built below.
      Json nonce = j.value("nonce", Json(nullptr));
      if (r == Reply::PingThenOk) {
        // The PING goes out on opcode 3 ahead of the normal Ok reply.
        send_raw(c, 3, kPingBody);
        r = Reply::Ok;
      }
      switch (r) {
        case Reply::PingThenOk:
        case Reply::Ok:
          // Ok echoes the activity the command sent back as data.
          send_raw(c, 1,
                   Json{{"cmd", "SET_ACTIVITY"}, {"data", j["args"]["activity"]}, {"evt", nullptr}, {"nonce", nonce}}
                       .dump());
          break;
        case Reply::Error:
          send_raw(c, 1,
                   Json{{"cmd", "SET_ACTIVITY"},
                        {"data", {{"code", 4000}, {"message", "child \"activity\" fails"}}},
                        {"evt", "ERROR"},
                        {"nonce", nonce}}
                       .dump());
          break;
        case Reply::ErrorNoMessage:
          send_raw(
              c, 1,
              Json{{"cmd", "SET_ACTIVITY"}, {"data", {{"code", 4000}}}, {"evt", "ERROR"}, {"nonce", nonce}}.dump());
          break;
        case Reply::BadOpcode: send_raw(c, 2, "{}"); break;
        case Reply::NotJson: send_raw(c, 1, "not json"); break;
        // Returning hands the connection back to serve, which closes it and counts it in closed_.
        case Reply::Close: return;
      }
    }
  }

  std::string path_;
  int listen_ = -1;
  std::atomic<bool> stop_{false};
  std::thread thread_;
  std::mutex m_;
  int conn_ = -1;
  // The READY user sent until set_ready replaces it.
  Json ready_ = ready_for(Json{{"id", "1"}, {"username", "someone"}, {"global_name", "Some One"}});
  std::deque<Reply> replies_;
  int connections_ = 0, closed_ = 0;
  std::vector<Json> handshakes_, commands_;
  std::vector<std::string> pongs_;
};

}  // namespace corvane::test
