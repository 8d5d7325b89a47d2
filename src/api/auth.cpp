#include "api/auth.hpp"

#include <system_error>

#include "corvane/build_settings.hpp"
#include "os/system.hpp"
#include "util/text.hpp"

namespace corvane {

namespace {

constexpr const char* kProductName = "Corvane Ravizav";
constexpr const char* kSeparator = " \xC2\xB7 ";  // space, U+00B7, space

std::string endpoint(const Store& store, std::string_view path) { return api_base(store.env) + std::string(path); }

// The sign-in answers are read whatever their status. The parser's own message
// is left out of the error: it quotes the text it stopped at, which may hold a
// token or a device code.
Result<Json> answer_json(const HttpResult& answer) {
  if (!answer.error.empty()) return err("error reading the answer: " + answer.error);
  auto value = parse_api_json(answer.body);
  if (!value) return err("the answer is not JSON");
  return std::move(*value);
}

}  // namespace

Json AuthPollResult::to_json() const {
  Json out = Json::object();
  out["status"] = status;
  if (status == "ok") out["user"] = user;
  if (status == "ok" && save_error) out["saveError"] = *save_error;
  if (status == "error" && error) out["error"] = *error;
  return out;
}

Json offline_marker() { return Json{{"offline", true}}; }

Json rejected_marker() { return Json{{"rejected", true}}; }

std::string device_name(const Env& env) {
  std::string name = std::string(kProductName) + kSeparator + os::kPlatformName;
  std::optional<std::string> computer;
  if (auto h = env.get("HOSTNAME"); h && is_valid_utf8(*h)) computer = *h;
  else if (auto c = env.get("COMPUTERNAME"); c && is_valid_utf8(*c)) computer = *c;
  if (computer) name += kSeparator + *computer;
  return name;
}

bool sign_in_page_openable(std::string_view url) {
  auto parts = parse_url(url);
  return parts && is_https_or_loopback(*parts);
}

Result<Json> auth_start(Store& store, const UrlOpener& open_url, const HttpTimeouts& timeouts) {
  HttpRequest request;
  request.method = "POST";
  request.url = endpoint(store, "/api/launcher/auth/device");
  request = with_json_body(std::move(request), Json{{"name", device_name(store.env)}});
  HttpResult answer = http_client(timeouts).send(request);
  if (!answer.answered) return err("offline");
  auto value = answer_json(answer);
  if (!value) return value;

  if (value->is_object() && !store.env.has("CORVANE_NO_BROWSER")) {
    auto it = value->find("verification_uri_complete");
    if (it != value->end() && it->is_string()) {
      const std::string page = it->get<std::string>();
      // The address comes from the network: only a web page is handed on.
      if (sign_in_page_openable(page) && open_url) (void)open_url(page);
    }
  }
  return value;
}

Result<Json> auth_poll(Store& store, const std::string& device_code, const HttpTimeouts& timeouts) {
  HttpRequest request;
  request.method = "POST";
  request.url = endpoint(store, "/api/launcher/auth/token");
  request = with_json_body(std::move(request), Json{{"device_code", device_code}});
  HttpResult answer = http_client(timeouts).send(request);
  if (!answer.answered) return err(answer.error.empty() ? std::string("no answer") : answer.error);
  auto value = answer_json(answer);
  if (!value) return value;

  AuthPollResult result;
  if (value->is_object()) {
    if (auto tok = value->find("access_token"); tok != value->end() && tok->is_string()) {
      // A token that could never be sent would leave the user signed in but
      // offline for good, and one that the next start would not read back
      // would sign them out unseen: the sign-in ends here instead.
      if (!is_keepable_token(tok->get_ref<const std::string&>())) {
        result.status = "error";
        result.error = "The sign-in service handed out a token that can't be used (it must start with \"" +
                       std::string(build::token_prefix) + "\" and be at most " + std::to_string(kMaxTokenBytes) +
                       " visible ASCII characters).";
        return result.to_json();
      }
      if (Status saved = set_token(store, tok->get<std::string>()); !saved) result.save_error = saved.error();
      result.status = "ok";
      if (auto user = value->find("user"); user != value->end()) result.user = *user;
      return result.to_json();
    }
  }
  result.status = "error";
  if (value->is_object()) {
    if (auto e = value->find("error"); e != value->end() && e->is_string()) {
      const std::string& code = e->get_ref<const std::string&>();
      if (code == "authorization_pending") result.status = "pending";
      else if (code == "access_denied") result.status = "denied";
      else if (code == "expired_token") result.status = "expired";
    }
  }
  return result.to_json();
}

Result<Json> auth_me(Store& store, const HttpTimeouts& timeouts) {
  auto token = get_token(store);
  if (!token) return store.sign_in_rejected.exchange(false) ? rejected_marker() : Json(nullptr);

  HttpRequest request;
  request.url = endpoint(store, "/api/launcher/me");
  // A token that can't be put in a header is never sent: that counts as no answer.
  auto with_auth = with_bearer(std::move(request), *token);
  HttpResult answer;
  if (with_auth) {
    // A redirect elsewhere is not followed: counts as no answer.
    with_auth->address_policy = same_origin_only(api_base(store.env), nullptr);
    answer = http_client(timeouts).send(*with_auth);
  }

  if (answer.answered && answer.status == 401) {
    (void)set_token(store, std::nullopt);
    store.sign_in_rejected = false;  // told with this answer
    return rejected_marker();
  }
  if (answer.answered && answer.status >= 200 && answer.status <= 299) {
    Json value = nullptr;
    if (answer.error.empty())
      if (auto parsed = parse_api_json(answer.body)) value = std::move(*parsed);
    // The account's names and the like: for the user's eyes only. A failed write only loses the offline copy.
    (void)write_cache(store, "me", value, /*private_to_user=*/true);
    return value;
  }
  if (auto cached = read_cache(store, "me")) return std::move(*cached);
  return offline_marker();
}

Result<Json> auth_logout(Store& store, const HttpTimeouts& timeouts) {
  if (auto token = get_token(store)) {
    HttpRequest request;
    request.method = "POST";
    request.url = endpoint(store, "/api/launcher/auth/logout");
    request.read_error_bodies = false;
    if (auto with_auth = with_bearer(std::move(request), *token)) (void)http_client(timeouts).send(*with_auth);
  }
  Status cleared = set_token(store, std::nullopt);
  store.sign_in_rejected = false;
  std::error_code ec;
  fs::remove(cache_path(store, "me"), ec);  // already gone or not removable: nothing to do
  // Signed out for now, but the next start would read the token again.
  if (!cleared) return std::move(cleared).take_error();
  return Json(nullptr);
}

}  // namespace corvane
