#include <unistd.h>

#include <chrono>

#include "corvane/build_settings.hpp"
#include "discord/discord.hpp"
#include "discord/pipe.hpp"

namespace corvane {

using namespace discord;

namespace {

using Clock = std::chrono::steady_clock;

// What the worker last had accepted: nothing yet, a clear, or an activity.
struct LastSent {
  bool set = false;
  std::optional<Json> value;
};

class Worker {
 public:
  Worker(DiscordShared shared, bool enabled, DiscordOptions options)
      : shared_(std::move(shared)), enabled_(enabled), opt_(std::move(options)) {}

  void apply(DiscordMsg m) {
    if (m.kind == DiscordMsg::Kind::Enabled) enabled_ = m.enabled;
    else pending_ = std::move(m.activity);
  }

  void cycle() {
    std::optional<Json> desired = enabled_ ? pending_ : std::nullopt;
    // A Discord that quit or restarted while the activity stayed the same.
    if (pipe_ && !link_alive()) lost();
    if (!pipe_) {
      if (!desired) {
        shared_->with([](DiscordState& d) { d.connected = false; });
        last_ = {};
        return;
      }
      if (last_attempt_ && Clock::now() - *last_attempt_ < opt_.retry_spacing) return;
      last_attempt_ = Clock::now();
      if (!connect()) return;
    }
    if (last_.set && last_.value == desired) return;
    send(desired);
  }

  void end() { close_pipe(pipe_); }

 private:
  bool connect() {
    for (const auto& path : ipc_candidates(opt_.env)) {
      auto pipe = open_pipe(path, opt_.io_timeout);
      if (!pipe) continue;
      Json hello = Json::object();
      hello["v"] = 1;
      hello["client_id"] = opt_.client_id;
      if (!write_frame(**pipe, kOpHandshake, hello)) continue;
      auto reply = read_reply(**pipe);
      if (!reply || reply->opcode != kOpFrame) continue;
      const Json& p = reply->payload;
      if (!p.is_object() || !p.contains("evt") || p["evt"] != "READY") continue;
      std::optional<std::string> name;
      const Json* user = nullptr;
      if (auto d = p.find("data"); d != p.end() && d->is_object())
        if (auto u = d->find("user"); u != d->end() && u->is_object()) user = &*u;
      if (user) {
        if (auto g = user->find("global_name"); g != user->end() && g->is_string()) name = g->get<std::string>();
        else if (auto n = user->find("username"); n != user->end() && n->is_string()) name = n->get<std::string>();
      }
      pipe_ = std::move(*pipe);
      last_ = {};
      shared_->with([&](DiscordState& d) {
        d.connected = true;
        d.user = name;
      });
      return true;
    }
    return false;
  }

  void send(const std::optional<Json>& desired) {
    for (int attempt = 0; attempt < 2; ++attempt) {
      Json activity = desired ? *desired : Json(nullptr);
      if (strip_name_ && activity.is_object()) activity.erase("name");
      bool had_name = activity.is_object() && activity.contains("name");
      Json args = Json::object();
      args["pid"] = static_cast<std::uint64_t>(::getpid());
      args["activity"] = activity;
      Json cmd = Json::object();
      cmd["cmd"] = "SET_ACTIVITY";
      cmd["args"] = std::move(args);
      cmd["nonce"] = std::to_string(++frames_);
      if (!write_frame(*pipe_, kOpFrame, cmd)) return lost();
      auto reply = read_reply(*pipe_);
      if (!reply || reply->opcode != kOpFrame) return lost();
      const Json& p = reply->payload;
      if (p.is_object() && p.contains("evt") && p["evt"] == "ERROR") {
        std::optional<std::string> message;
        if (auto d = p.find("data"); d != p.end() && d->is_object())
          if (auto m = d->find("message"); m != d->end() && m->is_string()) message = m->get<std::string>();
        shared_->with([&](DiscordState& d) { d.error = message; });
        // Older clients refuse the "name" key: drop it for good and try again.
        if (had_name && !strip_name_) {
          strip_name_ = true;
          continue;
        }
        return settle(desired, false);
      }
      return settle(desired, true);
    }
  }

  // The reply came: the activity counts as sent either way, so a refused one
  // is not sent again until it changes, but only an accepted one is shown.
  void settle(const std::optional<Json>& desired, bool accepted) {
    last_ = {true, desired};
    bool disconnect = !desired && !enabled_;
    if (disconnect) close_pipe(pipe_);
    shared_->with([&](DiscordState& d) {
      d.activity = accepted ? desired : std::nullopt;
      if (disconnect) d.connected = false;
    });
  }

  static Status pong(Pipe& pipe, const Frame& ping) { return pipe.write_all(encode_frame_bytes(kOpPong, ping.bytes)); }

  // Reads a frame, answering any PING on the way: a PING is no reply.
  static Result<Frame> read_reply(Pipe& pipe) {
    for (;;) {
      auto frame = read_frame(pipe);
      if (!frame || frame->opcode != kOpPing) return frame;
      if (auto s = pong(pipe, *frame); !s) return std::move(s).take_error();
    }
  }

  // Handles what Discord sent between updates: a closed socket, a CLOSE
  // frame or a frame out of the protocol ends the link; a PING is answered;
  // events are dropped, so they are never taken for the next reply.
  bool link_alive() {
    // A bound, so a peer that never stops sending cannot hold the worker.
    for (int i = 0; i < 64 && pipe_->has_input(); ++i) {
      auto frame = read_frame(*pipe_);
      if (!frame) return false;
      if (frame->opcode == kOpPing) {
        if (!pong(*pipe_, *frame)) return false;
      } else if (frame->opcode != kOpFrame && frame->opcode != kOpPong) {
        return false;
      }
    }
    return true;
  }

  void lost() {
    close_pipe(pipe_);
    last_ = {};
    shared_->with([](DiscordState& d) {
      d.connected = false;
      d.activity = std::nullopt;
    });
    last_attempt_.reset();
  }

  DiscordShared shared_;
  bool enabled_;
  DiscordOptions opt_;
  std::optional<Json> pending_;
  PipePtr pipe_;
  LastSent last_;
  std::optional<Clock::time_point> last_attempt_;
  bool strip_name_ = false;
  std::uint64_t frames_ = 0;
};

}  // namespace

DiscordOptions discord_options(Env env) {
  DiscordOptions o;
  o.env = std::move(env);
  o.client_id = build::discord_client_id;
  return o;
}

void discord_rpc_loop(std::shared_ptr<DiscordChannel> rx, DiscordShared shared, bool enabled, DiscordOptions options) {
  const auto wait = options.wait;
  Worker w(std::move(shared), enabled, std::move(options));
  for (;;) {
    // Only the worker's own reference left: no sender can appear again.
    bool alone = rx.use_count() == 1;
    auto m = alone ? rx->try_recv() : rx->recv_for(wait);
    if (!m && (alone || rx.use_count() == 1)) break;
    if (m) w.apply(std::move(*m));
    while (auto more = rx->try_recv()) w.apply(std::move(*more));
    w.cycle();
  }
  w.end();
  rx->close();
}

Json discord_status_of(const DiscordState& state) {
  Json j = Json::object();
  j["enabled"] = state.enabled;
  j["connected"] = state.connected;
  j["user"] = state.user ? Json(*state.user) : Json(nullptr);
  j["activity"] = state.activity ? *state.activity : Json(nullptr);
  j["error"] = state.error ? Json(*state.error) : Json(nullptr);
  return j;
}

}  // namespace corvane
