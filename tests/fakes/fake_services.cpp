#include "fake_services.hpp"

#include <atomic>

#include <httplib.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <ctime>
#include <random>
#include <stdexcept>

#include <corvane/build_settings.hpp>

#include "util/base64.hpp"
#include "util/crypto.hpp"

namespace corvane::fakes {

// Generated from the fixtures.
extern const char* const kFixtureServers;
extern const char* const kFixtureManifest;
extern const char* const kFixtureAccount;
extern const char* const kFixtureClientPackage;
extern const char* const kFixtureClientKey;

namespace {

// This prefix is replaced by base_url() in every string of the version manifest before it is
// served.
const std::string kMojangMeta = "https://piston-meta.mojang.com";

// Lowers ASCII letters only; request header names are stored through it, so FakeRequest::header
// matches a name in any case.
std::string lower(std::string s) {
  for (auto& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return s;
}

// Fixture text that does not parse throws instead of serving null, so a broken fixture fails where
// it is loaded.
Json parse_fixture(const char* text) {
  auto v = parse_json(text);
  if (!v) throw std::runtime_error("fake services fixture: " + v.error());
  return std::move(*v);
}

// Each thread has its own generator, so concurrent handler threads never share its state. The
// alphabet must not be empty, because the distribution's upper bound is its size minus one.
std::string random_text(std::size_t n, const char* alphabet) {
  static thread_local std::mt19937_64 rng(std::random_device{}());
  std::string chars(alphabet);
  std::uniform_int_distribution<std::size_t> pick(0, chars.size() - 1);
  std::string out;
  for (std::size_t i = 0; i < n; ++i) out.push_back(chars[pick(rng)]);
  return out;
}

// A non-array value, such as a list that was never created and reads as null, counts as containing
// nothing.
bool contains(const Json& array, const std::string& id) {
  if (!array.is_array()) return false;
  return std::find(array.begin(), array.end(), Json(id)) != array.end();
}

// Removes every copy of the id, not only the first; a non-array value is left untouched.
void remove_id(Json& array, const std::string& id) {
  if (!array.is_array()) return;
  for (auto it = array.begin(); it != array.end();) {
    if (*it == Json(id)) it = array.erase(it);
    else ++it;
  }
}

// Replaces every occurrence of `from` in all strings of the value.
void rewrite_strings(Json& v, const std::string& from, const std::string& to) {
  if (v.is_string()) {
    auto s = v.get<std::string>();
    // The search resumes after the inserted text, so a `to` that contains `from` is not rewritten
    // again.
    for (std::size_t p = 0; (p = s.find(from, p)) != std::string::npos; p += to.size()) s.replace(p, from.size(), to);
    v = s;
  } else if (v.is_structured()) {
    for (auto& child : v) rewrite_strings(child, from, to);
  }
}

// GET /activate fills both {code} places with the filtered user code; the form posts the code and
// the chosen button's action back to POST /activate.
const char* kActivatePage = R"(<!doctype html>
<html><head><meta charset="utf-8"><title>Sign in to Corvane</title></head>
<body style="font-family:sans-serif;max-width:28em;margin:4em auto">
<h1>Sign in the launcher</h1>
<p>Code: <b>{code}</b></p>
<form method="post" action="/activate"><input type="hidden" name="code" value="{code}">
<button name="action" value="approve">Approve</button> <button name="action" value="deny">Deny</button></form>
</body></html>
)";

}  // namespace

// ---- FakeRequest ----

std::optional<std::string> FakeRequest::header(const std::string& name) const {
  // Header names are stored lower-cased by the constructor's request handler, so the wanted name
  // is lowered too; when a header repeats, the first stored copy wins.
  std::string want = lower(name);
  for (const auto& [k, v] : headers)
    if (k == want) return v;
  return std::nullopt;
}

// Parses `query` again on each call with httplib's own parser; returns none when the name is
// absent.
std::optional<std::string> FakeRequest::param(const std::string& name) const {
  httplib::Params params;
  httplib::detail::parse_query_text(query, params);
  auto it = params.find(name);
  if (it == params.end()) return std::nullopt;
  return it->second;
}

// A body that is not JSON reads as null, so handlers test is_object() instead of catching an
// error.
Json FakeRequest::json() const {
  auto v = parse_json(body);
  return v ? std::move(*v) : Json(nullptr);
}

// Only the exact, case-sensitive "Bearer " scheme counts; the token is everything after those
// seven characters.
std::optional<std::string> FakeRequest::bearer() const {
  auto h = header("authorization");
  if (!h || h->rfind("Bearer ", 0) != 0) return std::nullopt;
  return h->substr(7);
}

// ---- FakeAnswer ----

FakeAnswer FakeAnswer::json(int status, const Json& value) {
  FakeAnswer a;
  a.status = status;
  a.body = dump_compact(value);
  return a;
}

FakeAnswer FakeAnswer::text(int status, std::string body, std::string content_type) {
  FakeAnswer a;
  a.status = status;
  a.body = std::move(body);
  a.content_type = std::move(content_type);
  return a;
}

// Errors carry a JSON body of the form {"error": message}; for example, error(404, "Not found")
// sends {"error":"Not found"}.
FakeAnswer FakeAnswer::error(int status, const std::string& message) { return json(status, Json{{"error", message}}); }

// The body and content type are left empty, so the request handler sets the body as is, and the
// Location header carries the target.
FakeAnswer FakeAnswer::redirect(int status, const std::string& location) {
  FakeAnswer a = text(status, "", "");
  a.headers.emplace_back("Location", location);
  return a;
}

// ---- data ----

Json default_servers() { return parse_fixture(kFixtureServers)["ravizav"]; }
Json default_version_manifest() { return parse_fixture(kFixtureManifest); }
Json default_account() { return parse_fixture(kFixtureAccount); }

// ---- FakeServices ----

FakeServices::FakeServices() : FakeServices(Options{}) {}

// Routes are installed before the port is bound, and the port is bound before the listening thread
// starts. This way port_ and base_url() are valid, and every built-in route exists, once the
// constructor returns.
FakeServices::FakeServices(Options options)
    : options_(std::move(options)), server_(std::make_unique<httplib::Server>()), servers_(default_servers()),
      manifest_(default_version_manifest()), account_(default_account()) {
  install_builtin_routes();
  // Each request on its own connection (the program never reuses one), so
  // stopping never waits for an idle keep-alive connection.
  server_->set_keep_alive_max_count(1);
  // Gives the server 24 worker threads, so up to that many requests, including delayed or stalled
  // ones, can be handled at once.
  server_->new_task_queue = [] { return new httplib::ThreadPool(24); };
  // One handler serves every method. It rebuilds the request as a FakeRequest, gets an answer from
  // dispatch, and then sends it in the first way that applies: stalled part-way, endless, chunked,
  // raw body without a content type, or plain content.
  auto handle = [this](const httplib::Request& req, httplib::Response& res) {
    FakeRequest r;
    r.method = req.method;
    r.path = req.path;
    r.target = req.target;
    // The query is cut from the raw target, so it keeps its original encoding; httplib's path
    // already excludes it.
    if (auto q = req.target.find('?'); q != std::string::npos) r.query = req.target.substr(q + 1);
    for (const auto& [k, v] : req.headers) {
      // httplib adds these for its own bookkeeping; they were not sent.
      if (k == "REMOTE_ADDR" || k == "REMOTE_PORT" || k == "LOCAL_ADDR" || k == "LOCAL_PORT") continue;
      r.headers.emplace_back(lower(k), v);
    }
    r.body = req.body;
    FakeAnswer a = dispatch(r);

    // A delay runs before anything is sent; if stop() interrupts it, the client gets a bare 503
    // instead of the answer.
    if (a.delay.count() > 0 && !pause(a.delay)) {
      res.status = 503;
      return;
    }
    res.status = a.status;
    for (const auto& [k, v] : a.headers) res.set_header(k, v);
    // The full length is announced, but only the first `at` bytes go out at once; the rest follows
    // after one pause of `stall`. For example, a 10-byte body with stall_after_bytes 4 sends bytes
    // 0..3, waits, then sends bytes 4..9.
    if (a.stall_after_bytes) {
      auto body = std::make_shared<std::string>(std::move(a.body));
      auto stalled = std::make_shared<bool>(false);
      std::size_t at = std::min(*a.stall_after_bytes, body->size());
      auto stall = a.stall;
      res.set_content_provider(
          body->size(), a.content_type,
          [this, body, stalled, at, stall](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
            if (offset < at) return sink.write(body->data() + offset, std::min(length, at - offset));
            if (!*stalled) {
              *stalled = true;
              // If stop() cuts the stall short, returning false ends the response instead of
              // sending the rest.
              if (!pause(stall)) return false;
            }
            return sink.write(body->data() + offset, length);
          });
    } else if (a.endless) {
      // Writes the same block every time it is called (4096 'x' bytes when no body was given)
      // until the client leaves or stop() runs; pause(0) returns false only once stopping_ is set.
      auto body = std::make_shared<std::string>(a.body.empty() ? std::string(4096, 'x') : std::move(a.body));
      res.set_chunked_content_provider(a.content_type.empty() ? "application/octet-stream" : a.content_type,
                                       [this, body](std::size_t, httplib::DataSink& sink) {
                                         return pause(std::chrono::milliseconds(0)) &&
                                                sink.write(body->data(), body->size());
                                       });
    } else if (a.chunked) {
      auto body = std::make_shared<std::string>(std::move(a.body));
      res.set_chunked_content_provider(a.content_type.empty() ? "application/octet-stream" : a.content_type,
                                       [body](std::size_t offset, httplib::DataSink& sink) {
                                         constexpr std::size_t kPiece = 4096;
                                         if (offset < body->size()) {
                                           std::size_t n = std::min(kPiece, body->size() - offset);
                                           return sink.write(body->data() + offset, n);
                                         }
                                         sink.done();
                                         return true;
                                       });
    } else if (a.content_type.empty()) {
      res.body = std::move(a.body);
    } else {
      res.set_content(a.body, a.content_type);
    }
  };
  server_->Get(".*", handle);
  server_->Post(".*", handle);
  server_->Put(".*", handle);
  server_->Patch(".*", handle);
  server_->Delete(".*", handle);
  server_->Options(".*", handle);

  // Port 0 asks httplib for any free port and keeps the one it got; a fixed port either binds or
  // leaves -1. Either failure throws below.
  port_ = options_.port == 0 ? server_->bind_to_any_port(options_.host)
                             : (server_->bind_to_port(options_.host, options_.port) ? options_.port : -1);
  if (port_ <= 0) throw std::runtime_error("fake services: can't listen on " + options_.host);
  thread_ = std::thread([this] { server_->listen_after_bind(); });
  // httplib's stop() does nothing until the accept loop runs.
  while (!server_->is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

// Stops the server and joins its thread before the members are destroyed.
FakeServices::~FakeServices() { stop(); }

// stopping_ is set under the lock and waiters are woken first, so any pause() in progress returns
// false and its handler finishes before the server is stopped. The join runs only while the thread
// is joinable, so the destructor's call after an explicit stop() does not join twice.
void FakeServices::stop() {
  {
    std::lock_guard<std::mutex> g(m_);
    stopping_ = true;
  }
  cv_.notify_all();
  if (server_) server_->stop();
  if (thread_.joinable()) thread_.join();
}

std::string FakeServices::base_url() const { return "http://" + options_.host + ":" + std::to_string(port_); }

std::string FakeServices::manifest_url() const { return base_url() + "/mc/game/version_manifest_v2.json"; }
std::string FakeServices::client_manifest_url() const { return base_url() + "/corvane-client/manifest.json"; }
std::string FakeServices::client_files_origin() const { return base_url() + "/client-files"; }

// Builds the loader profile served by the profile route. Its id ends in "-<loader>-<mc>" and
// inheritsFrom names `mc`; for example, mc "A" with loader "B" gives an id ending "-B-A".
Json fabric_profile(const std::string& mc, const std::string& loader) {
  return Json{{"id", "fabric-loader-" + loader + "-" + mc},
              {"inheritsFrom", mc},
              {"releaseTime", "2024-12-03T10:12:57+0000"},
              {"type", "release"},
              {"mainClass", "net.fabricmc.loader.impl.launch.knot.KnotClient"},
              {"arguments", {{"game", Json::array()}, {"jvm", {"-DFabricMcEmu= net.minecraft.client.main.Main "}}}},
              {"libraries",
               {{{"name", "org.ow2.asm:asm:9.7.1"}, {"url", "https://maven.fabricmc.net/"}},
                {{"name", "net.fabricmc:fabric-loader:" + loader}, {"url", "https://maven.fabricmc.net/"}}}}};
}

namespace {
// EVP_Digest reports how many of the EVP_MAX_MD_SIZE bytes it filled, so the hex text is twice
// that length: 64 characters for SHA-256 and 128 for SHA-512.
std::string digest_hex(const EVP_MD* md, const std::string& bytes) {
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_Digest(bytes.data(), bytes.size(), out, &len, md, nullptr);
  return hex_encode(std::string_view(reinterpret_cast<const char*>(out), len));
}
}  // namespace

std::string sha256_hex(const std::string& bytes) { return digest_hex(EVP_sha256(), bytes); }
std::string sha512_hex(const std::string& bytes) { return digest_hex(EVP_sha512(), bytes); }

// Signs `bytes` in one shot with the fixtures' PEM private key, passing no digest to
// EVP_DigestSignInit, and returns the signature as base64. Any failure to load the key or sign
// throws.
std::string dev_client_signature(const std::string& bytes) {
  std::unique_ptr<BIO, decltype(&BIO_free)> pem(BIO_new_mem_buf(kFixtureClientKey, -1), BIO_free);
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(
      pem ? PEM_read_bio_PrivateKey(pem.get(), nullptr, nullptr, nullptr) : nullptr, EVP_PKEY_free);
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  std::string sig(64, '\0');
  std::size_t len = sig.size();
  if (!key || !ctx || EVP_DigestSignInit(ctx.get(), nullptr, nullptr, nullptr, key.get()) != 1 ||
      EVP_DigestSign(ctx.get(), reinterpret_cast<unsigned char*>(sig.data()), &len,
                     reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size()) != 1)
    throw std::runtime_error("fake services: can't sign with the development key");
  return encode_base64(sig);
}

std::string FakeServices::update_manifest_url() const { return base_url() + "/ravizav-launcher/latest.json"; }
std::string FakeServices::update_package_url() const { return base_url() + "/ravizav-launcher/corvane-servers"; }

// Takes effect at the next request for latest.json, which reads the text under the same lock.
void FakeServices::set_update_manifest(std::string bytes) {
  std::lock_guard<std::mutex> g(m_);
  update_manifest_ = std::move(bytes);
}

// With `chunked` set, the package route streams the bytes in pieces instead of as one sized body.
void FakeServices::set_update_package(std::string bytes, bool chunked) {
  std::lock_guard<std::mutex> g(m_);
  update_package_ = std::move(bytes);
  update_package_chunked_ = chunked;
}

// Sleeps up to `d`, but wakes as soon as stop() sets stopping_. True means the whole time passed
// without a stop; false means the server is stopping, and pause(0) is just a check of stopping_.
bool FakeServices::pause(std::chrono::milliseconds d) {
  std::unique_lock<std::mutex> lk(m_);
  return !cv_.wait_for(lk, d, [this] { return stopping_; });
}

// Replaces any earlier script for the same method and exact path. A positive `times` removes the
// script after that many uses, while zero or less keeps it until clear_scripts().
void FakeServices::script(const std::string& method, const std::string& path, FakeAnswer answer, int times) {
  std::lock_guard<std::mutex> g(m_);
  scripts_[{method, path}] = Script{std::move(answer), nullptr, times};
}

// The stored answer is empty; dispatch calls this handler after releasing the lock, so the handler
// may take m_ itself.
void FakeServices::script(const std::string& method, const std::string& path, FakeHandler handler, int times) {
  std::lock_guard<std::mutex> g(m_);
  scripts_[{method, path}] = Script{FakeAnswer{}, std::move(handler), times};
}

void FakeServices::clear_scripts() {
  std::lock_guard<std::mutex> g(m_);
  scripts_.clear();
}

// Later routes take precedence, because dispatch walks routes_ from the back; a test can override
// a built-in route by adding its own. The pattern must match the whole path.
void FakeServices::route(const std::string& method, const std::string& pattern, FakeHandler handler) {
  std::lock_guard<std::mutex> g(m_);
  routes_.push_back(Route{method, std::regex(pattern), std::move(handler)});
}

// Returns a copy, so callers can inspect it while requests keep arriving.
std::vector<FakeRequest> FakeServices::requests() const {
  std::lock_guard<std::mutex> g(m_);
  return log_;
}

std::vector<FakeRequest> FakeServices::requests_to(const std::string& path) const {
  std::lock_guard<std::mutex> g(m_);
  std::vector<FakeRequest> out;
  for (const auto& r : log_)
    if (r.path == path) out.push_back(r);
  return out;
}

void FakeServices::clear_requests() {
  std::lock_guard<std::mutex> g(m_);
  log_.clear();
}

// Rechecked each time dispatch logs a request and notifies. Returns true once the log holds at
// least n requests to that exact path (requests removed by clear_requests do not count), and false
// on timeout.
bool FakeServices::wait_for_requests(const std::string& path, std::size_t n, std::chrono::milliseconds timeout) const {
  std::unique_lock<std::mutex> lk(m_);
  return cv_.wait_for(lk, timeout, [&] {
    return static_cast<std::size_t>(
               std::count_if(log_.begin(), log_.end(), [&](const FakeRequest& r) { return r.path == path; })) >= n;
  });
}

// Every request is logged before it is matched, so unmatched and scripted requests appear too, and
// waiters are woken at once. A plain scripted answer is returned while still locked. A handler,
// scripted or routed, is copied out and run after the lock is released, because handlers take m_
// themselves.
FakeAnswer FakeServices::dispatch(FakeRequest& request) {
  FakeHandler handler;
  {
    std::lock_guard<std::mutex> g(m_);
    log_.push_back(request);
    cv_.notify_all();
    auto it = scripts_.find({request.method, request.path});
    if (it != scripts_.end()) {
      Script& s = it->second;
      // The answer and handler are copied before the script may be erased, which would destroy the
      // originals.
      FakeAnswer a = s.answer;
      handler = s.handler;
      if (s.times > 0 && --s.times == 0) scripts_.erase(it);
      if (!handler) return a;
    } else {
      for (auto r = routes_.rbegin(); r != routes_.rend() && !handler; ++r) {
        std::smatch m;
        // A GET route also answers HEAD, but a HEAD route never answers GET.
        if (r->method != request.method && !(r->method == "GET" && request.method == "HEAD")) continue;
        if (!std::regex_match(request.path, m, r->pattern)) continue;
        // Capture groups go into request.captures in order; for example, /client-files/x.jar gives
        // captures[0] == "x.jar".
        for (std::size_t i = 1; i < m.size(); ++i) request.captures.push_back(m[i].str());
        handler = r->handler;
      }
    }
  }
  // With no script and no matching route, the answer is a JSON 404 with the error "Not found".
  if (!handler) return FakeAnswer::error(404, "Not found");
  return handler(request);
}

// ---- data setters ----

void FakeServices::set_servers(Json servers) {
  std::lock_guard<std::mutex> g(m_);
  servers_ = std::move(servers);
}

Json FakeServices::servers() const {
  std::lock_guard<std::mutex> g(m_);
  return servers_;
}

Json FakeServices::version_manifest() const {
  std::lock_guard<std::mutex> g(m_);
  return manifest_;
}

void FakeServices::set_account(Json account) {
  std::lock_guard<std::mutex> g(m_);
  account_ = std::move(account);
}

Json FakeServices::account() const {
  std::lock_guard<std::mutex> g(m_);
  return account_;
}

std::string FakeServices::now_text() {
  // Strictly increasing, so "after" a message's time never hides a message
  // written in the same millisecond.
  static std::atomic<long long> last{0};
  long long t =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
          .count();
  long long prev = last.load();
  // Stores max(t, prev+1): two calls in the same millisecond t give t and t+1, and a clock that
  // steps back still yields prev+1. A failed exchange reloads prev, and the next line recomputes
  // from the prev that succeeded.
  while (!last.compare_exchange_weak(prev, std::max(t, prev + 1))) {
  }
  t = std::max(t, prev + 1);
  // Splits the time into seconds for gmtime_r and milliseconds for the fraction: t = 1700000000123
  // gives secs 1700000000 and ms 123. The result is UTC text with a trailing Z.
  auto secs = static_cast<std::time_t>(t / 1000);
  auto ms = t % 1000;
  std::tm tm{};
  gmtime_r(&secs, &tm);
  char buf[96];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                tm.tm_hour, tm.tm_min, tm.tm_sec, static_cast<int>(ms));
  return buf;
}

// Appends a message from the friend (mine false) to that friend's list, creating the list when
// needed, and raises the friend's unread count by one, treating a missing or non-number count as
// 0. The id is "m-" followed by 1000 plus the next counter value.
void FakeServices::receive_message(const std::string& friend_id, const std::string& body) {
  std::lock_guard<std::mutex> g(m_);
  Json msg{{"id", "m-" + std::to_string(1000 + ++counter_)}, {"body", body}, {"at", now_text()}, {"mine", false}};
  account_["messages"][friend_id].push_back(std::move(msg));
  auto& unread = account_["unread"][friend_id];
  unread = (unread.is_number() ? unread.get<int>() : 0) + 1;
}

// person() takes the lock itself, so it runs before this function locks m_. The new notification
// goes to the front, keeping the list newest first.
void FakeServices::add_notification(const std::string& type, const std::string& actor_id) {
  Json actor = person(actor_id);
  std::lock_guard<std::mutex> g(m_);
  Json n{{"id", "n-" + std::to_string(1000 + ++counter_)},
         {"type", type},
         {"read", false},
         {"actor", Json{{"id", actor_id}, {"displayName", actor.value("displayName", "")}}},
         {"at", now_text()}};
  account_["notifications"].insert(account_["notifications"].begin(), std::move(n));
}

// A token is the build's token prefix plus 32 random lowercase letters and digits. authorised()
// accepts it until logout removes it or revoke_tokens() clears every token.
std::string FakeServices::issue_token() {
  std::lock_guard<std::mutex> g(m_);
  std::string t = std::string(build::token_prefix) + random_text(32, "abcdefghijklmnopqrstuvwxyz0123456789");
  tokens_.push_back(t);
  return t;
}

void FakeServices::revoke_tokens() {
  std::lock_guard<std::mutex> g(m_);
  tokens_.clear();
}

// Matches either the device code or the user code; callers hold m_. The pointer goes into
// devices_, so it is valid only until devices_ next grows.
FakeServices::Device* FakeServices::find_device(const std::string& code) {
  for (auto& d : devices_)
    if (d.device_code == code || d.user_code == code) return &d;
  return nullptr;
}

// Only a pending device can be approved or denied, whereas expire_device forces any state, used
// included.
bool FakeServices::approve_device(const std::string& code) {
  std::lock_guard<std::mutex> g(m_);
  Device* d = find_device(code);
  if (!d || d->state != "pending") return false;
  d->state = "approved";
  return true;
}

bool FakeServices::deny_device(const std::string& code) {
  std::lock_guard<std::mutex> g(m_);
  Device* d = find_device(code);
  if (!d || d->state != "pending") return false;
  d->state = "denied";
  return true;
}

bool FakeServices::expire_device(const std::string& code) {
  std::lock_guard<std::mutex> g(m_);
  Device* d = find_device(code);
  if (!d) return false;
  d->state = "expired";
  return true;
}

// Reads the bearer token before locking; a token is valid only while it is in tokens_.
bool FakeServices::authorised(const FakeRequest& request) const {
  auto t = request.bearer();
  if (!t) return false;
  std::lock_guard<std::mutex> g(m_);
  return std::find(tokens_.begin(), tokens_.end(), *t) != tokens_.end();
}

// Takes m_, so callers must not already hold it. An unknown id still yields an offline placeholder
// whose username and display name are the id itself.
Json FakeServices::person(const std::string& id) const {
  std::lock_guard<std::mutex> g(m_);
  const Json people = account_.value("people", Json::array());
  for (const auto& p : people)
    if (p.value("id", "") == id) return p;
  return Json{{"id", id}, {"username", id}, {"displayName", id}, {"online", false}};
}

// One conversation per friend with messages, newest first.
Json FakeServices::conversations() const {
  // account() copies under the lock and person() locks again for each friend, so this must run
  // without m_ held.
  Json account = this->account();
  Json out = Json::array();
  const Json messages = account.value("messages", Json::object());
  for (const auto& [fid, msgs] : messages.items()) {
    if (!msgs.is_array() || msgs.empty()) continue;
    const Json& last = msgs.back();
    Json p = person(fid);
    // Keeps whatever JSON is stored as the unread count, or 0 when there is none.
    Json unread = account["unread"].is_object() ? account["unread"].value(fid, Json(0)) : Json(0);
    out.push_back(Json{{"id", "c-" + fid},
                       {"user", Json{{"id", fid}, {"displayName", p.value("displayName", "")}}},
                       {"last", last.value("body", "")},
                       {"lastAt", last.value("at", "")},
                       {"lastMine", last.value("mine", false)},
                       {"unread", unread}});
  }
  // Comparing the timestamp text orders conversations by time, because now_text writes fixed-width
  // UTC timestamps.
  std::sort(out.begin(), out.end(), [](const Json& a, const Json& b) {
    return a["lastAt"].get<std::string>() > b["lastAt"].get<std::string>();
  });
  return out;
}

// ---- the built-in services ----

std::string FakeServices::client_manifest() {
  // Built once and cached in client_manifest_, holding m_ throughout, so nothing inside may lock
  // again. Without the client_package option the manifest has no builds.
  std::lock_guard<std::mutex> g(m_);
  if (!client_manifest_.empty()) return client_manifest_;
  if (!options_.client_package) return client_manifest_ = R"({"version": "test", "builds": []})";
  // Every entry with a file name gets a small file of its own, its address
  // here, its size and its hash.
  Json package = parse_fixture(kFixtureClientPackage);
  // Each named file's body is "demo mod <name>\n", so a.jar gets 15 bytes. The entry receives its
  // url here, that size, and a hex digest stored under the algorithm's own key, and the bytes are
  // kept for the file route.
  auto serve = [&](Json& entry, const char* hash) {
    const std::string name = entry.value("filename", "");
    std::string bytes = "demo mod " + name + "\n";
    entry["url"] = client_files_origin() + "/" + name;
    entry["size"] = bytes.size();
    entry[hash] = std::string(hash) == "sha256" ? sha256_hex(bytes) : sha512_hex(bytes);
    client_files_[name] = std::move(bytes);
  };
  // Each build's own mod gets a sha256 digest, and each mod of its pack gets a sha512 digest.
  for (auto& build : package["builds"]) {
    serve(build["mod"], "sha256");
    for (auto& mod : build["pack"]["mods"]) serve(mod, "sha512");
  }
  return client_manifest_ = dump_pretty(package);
}

// Runs from the constructor before the port is bound, so every route a test adds later takes
// precedence over these.
void FakeServices::install_builtin_routes() {
  // Wraps a handler so that a request without a token in tokens_ gets 401 "Unauthorized" and never
  // reaches it.
  auto signed_in = [this](FakeHandler h) -> FakeHandler {
    return [this, h](const FakeRequest& r) {
      if (!authorised(r)) return FakeAnswer::error(401, "Unauthorized");
      return h(r);
    };
  };

  // The client package: no builds unless a test sets its own manifest, or the
  // demo's package. Its manifest names this server's address, known only once
  // it listens, so it is made at the first request.
  route("GET", "/corvane-client/manifest\\.json",
        [this](const FakeRequest&) { return FakeAnswer::text(200, client_manifest(), "application/json"); });
  // The signature covers exactly the manifest text served by the route above and is sent as base64
  // with a trailing newline.
  route("GET", "/corvane-client/manifest\\.json\\.sig",
        [this](const FakeRequest&) { return FakeAnswer::text(200, dev_client_signature(client_manifest()) + "\n"); });
  if (options_.client_package) {
    // Calls client_manifest() first so the files exist even when one is fetched before the
    // manifest; the lookup then takes the lock on its own.
    route("GET", "/client-files/([^/]+)", [this](const FakeRequest& r) {
      client_manifest();
      std::lock_guard<std::mutex> g(m_);
      auto it = client_files_.find(r.captures[0]);
      if (it == client_files_.end()) return FakeAnswer::error(404, "Not found");
      return FakeAnswer::text(200, it->second, "application/java-archive");
    });
    // Answers any game and loader version pair with the loader profile built above.
    route("GET", "/fabric/v2/versions/loader/([^/]+)/([^/]+)/profile/json",
          [](const FakeRequest& r) { return FakeAnswer::json(200, fabric_profile(r.captures[0], r.captures[1])); });
  }

  // The self-updater's manifest and package: no update unless a test sets one.
  update_manifest_ = R"({"version": "0.0.0", "notes": "", "pub_date": "2025-01-01T00:00:00Z", "platforms": {}})";
  // The default manifest text is set just above during construction, before any request can read
  // it; set_update_manifest replaces it.
  route("GET", "/ravizav-launcher/latest\\.json", [this](const FakeRequest&) {
    std::lock_guard<std::mutex> g(m_);
    return FakeAnswer::text(200, update_manifest_, "application/json");
  });
  // Serves whatever set_update_package stored last, chunked when its flag says so.
  route("GET", "/ravizav-launcher/corvane-servers", [this](const FakeRequest&) {
    std::lock_guard<std::mutex> g(m_);
    FakeAnswer a = FakeAnswer::text(200, update_package_, "application/octet-stream");
    a.chunked = update_package_chunked_;
    return a;
  });

  // The maker's public server list and details.
  route("GET", "/api/public/ravizav", [this](const FakeRequest&) {
    return FakeAnswer::json(200, Json{{"ravizav", servers()}});
  });
  // Returns the first server whose slug equals the captured text; no match gives a 404.
  route("GET", "/api/public/ravizav/([^/]*)", [this](const FakeRequest& r) {
    for (const auto& s : servers())
      if (s.value("slug", "") == r.captures[0]) return FakeAnswer::json(200, Json{{"server", s}});
    return FakeAnswer::error(404, "Server not found");
  });

  // The game's version manifest, its package addresses pointing here.
  route("GET", "/mc/game/version_manifest_v2.json", [this](const FakeRequest&) {
    // Works on a copy and rewrites the upstream origin in every string, so follow-up package
    // fetches come to this server.
    Json m = version_manifest();
    rewrite_strings(m, kMojangMeta, base_url());
    return FakeAnswer::json(200, m);
  });

  // Device-code sign-in.
  route("POST", "/api/launcher/auth/device", [this](const FakeRequest& r) {
    // Requires a JSON body with a string name. The device code is 40 random letters and digits,
    // and the user code is two groups of four from a consonant alphabet, such as BCDF-GHJK. With
    // auto_approve the device starts approved, so the first poll succeeds.
    Json body = r.json();
    if (!body.is_object() || !body["name"].is_string()) return FakeAnswer::error(400, "name required");
    Device d;
    d.device_code = random_text(40, "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789");
    d.user_code = random_text(4, "BCDFGHJKLMNPQRSTVWXZ") + "-" + random_text(4, "BCDFGHJKLMNPQRSTVWXZ");
    if (options_.auto_approve) d.state = "approved";
    {
      std::lock_guard<std::mutex> g(m_);
      devices_.push_back(d);
    }
    // expires_in and interval are only advertised: nothing here expires a device except
    // expire_device(), and polls are not rate-limited.
    return FakeAnswer::json(200, Json{{"device_code", d.device_code},
                                      {"user_code", d.user_code},
                                      {"verification_uri", base_url() + "/activate"},
                                      {"verification_uri_complete", base_url() + "/activate?code=" + d.user_code},
                                      {"expires_in", 600},
                                      {"interval", 2}});
  });
  // Looks the device up by device code only. An approved device becomes used on its first
  // successful poll, so polling again with the same code gets invalid_grant. The other states map
  // to authorization_pending, access_denied and expired_token, and any other state, or an unknown
  // code, gives invalid_grant.
  route("POST", "/api/launcher/auth/token", [this](const FakeRequest& r) {
    Json body = r.json();
    std::string code =
        body.is_object() && body["device_code"].is_string() ? body["device_code"].get<std::string>() : "";
    std::string state;
    {
      std::lock_guard<std::mutex> g(m_);
      Device* d = nullptr;
      for (auto& x : devices_)
        if (x.device_code == code) d = &x;
      state = d ? d->state : "unknown";
      if (d && state == "approved") d->state = "used";
    }
    if (state == "pending") return FakeAnswer::error(400, "authorization_pending");
    if (state == "denied") return FakeAnswer::error(400, "access_denied");
    if (state == "expired") return FakeAnswer::error(400, "expired_token");
    if (state != "approved") return FakeAnswer::error(400, "invalid_grant");
    std::string token = issue_token();
    return FakeAnswer::json(200, Json{{"access_token", token}, {"token_type", "Bearer"}, {"user", account()["user"]}});
  });
  // Removes only the presented token; with no token or an unknown one it still answers 204.
  route("POST", "/api/launcher/auth/logout", [this](const FakeRequest& r) {
    if (auto t = r.bearer()) {
      std::lock_guard<std::mutex> g(m_);
      tokens_.erase(std::remove(tokens_.begin(), tokens_.end(), *t), tokens_.end());
    }
    return FakeAnswer::text(204, "", "");
  });
  route("GET", "/activate", [](const FakeRequest& r) {
    std::string page = kActivatePage;
    std::string code = r.param("code").value_or("");
    // Only the code's own alphabet reaches the page.
    code.erase(std::remove_if(code.begin(), code.end(),
                              [](char c) { return !std::isalnum(static_cast<unsigned char>(c)) && c != '-'; }),
               code.end());
    // The search restarts from the top after each replacement, and it still ends because the
    // filtered code cannot contain "{code}".
    for (std::size_t p; (p = page.find("{code}")) != std::string::npos;) page.replace(p, 6, code);
    return FakeAnswer::text(200, page, "text/html; charset=utf-8");
  });
  // The fields come from the url-encoded body. A missing code or action, an unknown device, or a
  // device no longer pending gives 400, and any action other than approve denies.
  route("POST", "/activate", [this](const FakeRequest& r) {
    httplib::Params form;
    httplib::detail::parse_query_text(r.body, form);
    auto code = form.find("code");
    auto action = form.find("action");
    bool done = code != form.end() && action != form.end() &&
                (action->second == "approve" ? approve_device(code->second) : deny_device(code->second));
    return FakeAnswer::text(done ? 200 : 400,
                            done ? "<!doctype html><p>Done. You can return to the launcher.</p>"
                                 : "<!doctype html><p>This code is not waiting for approval.</p>",
                            "text/html; charset=utf-8");
  });

  // The signed-in user.
  route("GET", "/api/launcher/me", signed_in([this](const FakeRequest&) {
          return FakeAnswer::json(200, Json{{"user", account()["user"]}});
        }));

  // Notifications.
  route("GET", "/api/launcher/notifications", signed_in([this](const FakeRequest&) {
          return FakeAnswer::json(200, Json{{"notifications", account().value("notifications", Json::array())}});
        }));
  // Marks every notification read; the request body is ignored.
  route("POST", "/api/launcher/notifications", signed_in([this](const FakeRequest&) {
          std::lock_guard<std::mutex> g(m_);
          for (auto& n : account_["notifications"]) n["read"] = true;
          return FakeAnswer::json(200, Json{{"ok", true}});
        }));

  // Chat.
  route("GET", "/api/launcher/chat", signed_in([this](const FakeRequest&) {
          Json convs = conversations();
          int unread = 0;
          for (const auto& c : convs) unread += c["unread"].is_number() ? c["unread"].get<int>() : 0;
          return FakeAnswer::json(200, Json{{"unread", unread}, {"conversations", convs}});
        }));
  // Only a friend's thread can be read. `after` is compared as text with each message's timestamp,
  // which orders correctly for now_text's fixed-width form. Reading clears that friend's unread
  // count even when nothing new is returned.
  route("GET", "/api/launcher/chat/([^/]+)", signed_in([this](const FakeRequest& r) {
          const std::string& fid = r.captures[0];
          std::lock_guard<std::mutex> g(m_);
          if (!contains(account_["friends"], fid)) return FakeAnswer::error(404, "Not a friend");
          Json all = account_["messages"].is_object() ? account_["messages"].value(fid, Json::array()) : Json::array();
          Json out = Json::array();
          auto after = r.param("after");
          for (const auto& m : all)
            if (!after || m.value("at", "") > *after) out.push_back(m);
          account_["unread"][fid] = 0;
          return FakeAnswer::json(200, Json{{"messages", out}});
        }));
  route(
      "POST", "/api/launcher/chat/([^/]+)", signed_in([this](const FakeRequest& r) {
        const std::string& fid = r.captures[0];
        Json body = r.json();
        std::string text = body.is_object() && body["body"].is_string() ? body["body"].get<std::string>() : "";
        if (text.find_first_not_of(" \t\r\n") == std::string::npos) return FakeAnswer::error(400, "Message is empty");
        if (text.size() > 4000) return FakeAnswer::error(400, "Message is too long");
        std::lock_guard<std::mutex> g(m_);
        if (!contains(account_["friends"], fid)) return FakeAnswer::error(404, "Not a friend");
        Json msg{{"id", "m-" + std::to_string(1000 + ++counter_)}, {"body", text}, {"at", now_text()}, {"mine", true}};
        account_["messages"][fid].push_back(msg);
        return FakeAnswer::json(200, Json{{"message", msg}});
      }));

  // Friends.
  route("GET", "/api/launcher/friends", signed_in([this](const FakeRequest&) {
          // Each list holds ids, and each id is expanded through person(), so an id without a
          // people entry still appears as a placeholder; non-string ids are skipped.
          Json a = account();
          auto people = [&](const char* key) {
            Json out = Json::array();
            const Json ids = a.value(key, Json::array());
            for (const auto& id : ids)
              if (id.is_string()) out.push_back(person(id.get<std::string>()));
            return out;
          };
          return FakeAnswer::json(
              200,
              Json{{"friends", people("friends")}, {"incoming", people("incoming")}, {"outgoing", people("outgoing")}});
        }));
  // add finds the user by case-insensitive username, refuses yourself and existing friends, and
  // then either accepts a pending incoming request or records an outgoing one. accept and decline
  // need the userId in incoming, and cancel needs it in outgoing.
  route("POST", "/api/launcher/friends", signed_in([this](const FakeRequest& r) {
          Json body = r.json();
          if (!body.is_object()) return FakeAnswer::error(400, "Bad request");
          std::string action = body.value("action", "");
          std::string user_id = body["userId"].is_string() ? body["userId"].get<std::string>() : "";
          // For add, a username match overwrites any userId in the body, and without a match the
          // given userId is kept.
          if (action == "add") {
            std::string name = body["username"].is_string() ? lower(body["username"].get<std::string>()) : "";
            Json a = account();
            const Json people = a.value("people", Json::array());
            for (const auto& p : people)
              if (lower(p.value("username", "")) == name) user_id = p.value("id", "");
            if (user_id.empty()) return FakeAnswer::error(404, "No player with that username");
            if (user_id == a["user"].value("id", "")) return FakeAnswer::error(400, "That's you");
            if (contains(a["friends"], user_id)) return FakeAnswer::error(409, "Already friends");
            // The checks above read a snapshot taken by account(); the lists are changed here
            // under the lock.
            std::lock_guard<std::mutex> g(m_);
            if (contains(account_["incoming"], user_id)) {
              remove_id(account_["incoming"], user_id);
              account_["friends"].push_back(user_id);
            } else if (!contains(account_["outgoing"], user_id)) {
              account_["outgoing"].push_back(user_id);
            }
            return FakeAnswer::json(200, Json{{"ok", true}});
          }
          std::lock_guard<std::mutex> g(m_);
          // An unknown action is refused before any list is touched.
          const char* list = action == "cancel" ? "outgoing" : "incoming";
          if (action != "accept" && action != "decline" && action != "cancel")
            return FakeAnswer::error(400, "Unknown action");
          if (!contains(account_[list], user_id)) return FakeAnswer::error(404, "No such request");
          remove_id(account_[list], user_id);
          if (action == "accept") account_["friends"].push_back(user_id);
          return FakeAnswer::json(200, Json{{"ok", true}});
        }));
}

}  // namespace corvane::fakes
