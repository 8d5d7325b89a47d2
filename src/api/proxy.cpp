#include "api/proxy.hpp"

#include "util/text.hpp"

namespace corvane {

namespace {

constexpr std::string_view kPrefix = "/api/launcher/";

ApiResponse refusal(long status, const char* text) { return ApiResponse{status, Json{{"error", text}}, false}; }

// Upper-case forms that are plain ASCII, for the non-ASCII letters that have
// one; every other non-ASCII character stays and so fails the token test.
const char* ascii_upper_form(char32_t cp) {
  switch (cp) {
    case 0x00DF: return "SS";  // sharp s
    case 0x0131: return "I";   // dotless i
    case 0x017F: return "S";   // long s
    case 0xFB00: return "FF";
    case 0xFB01: return "FI";
    case 0xFB02: return "FL";
    case 0xFB03: return "FFI";
    case 0xFB04: return "FFL";
    case 0xFB05: return "ST";
    case 0xFB06: return "ST";
    default: return nullptr;
  }
}

}  // namespace

Json ApiResponse::to_json() const {
  Json out = Json::object();
  out["status"] = status;
  out["data"] = data;
  out["offline"] = offline;
  return out;
}

bool is_launcher_api_path(std::string_view path) {
  if (path.size() < kPrefix.size() || !starts_with(path, kPrefix)) return false;
  if (path.find("..") != std::string_view::npos) return false;
  // Nothing that lets a server read the path as another one: an empty segment
  // or an authority ("//"), a Windows separator, dots hidden by encoding.
  if (path.find("//") != std::string_view::npos || path.find('\\') != std::string_view::npos) return false;
  const std::string lower = ascii_lower(path);
  if (lower.find("%2e") != std::string::npos) return false;
  for (unsigned char c : path)
    if (c < 0x20 || c == 0x7f) return false;
  return true;
}

std::string proxy_method(std::string_view method) {
  std::string out;
  for (std::size_t i = 0; i < method.size();) {
    char32_t cp = 0;
    std::size_t n = utf8_sequence(method, i, &cp);
    if (n == 0) return "GET";
    if (n == 1) {
      char c = method[i];
      out.push_back(c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c);
    } else if (const char* ascii = ascii_upper_form(cp)) {
      out += ascii;
    } else {
      return "GET";  // its upper-case form is not ASCII, so not a token
    }
    i += n;
  }
  return is_http_token(out) ? out : "GET";
}

Result<Json> api_proxy(Store& store, const std::string& method, const std::string& path,
                       const std::optional<Json>& body, const HttpTimeouts& timeouts) {
  if (!is_launcher_api_path(path)) return refusal(400, "launcher API paths only").to_json();
  auto token = get_token(store);
  if (!token) return refusal(401, "signed out").to_json();

  HttpRequest request;
  request.method = proxy_method(method);
  request.url = api_base(store.env) + path;
  const bool has_body = body && !body->is_null();
  // Sent anyway, a body turns the read into a write (the client posts it).
  if (has_body && (request.method == "GET" || request.method == "HEAD"))
    return refusal(400, request.method == "GET" ? "a GET request carries no body" : "a HEAD request carries no body")
        .to_json();
  // Only the path can make a good base unusable (a space, say): nothing is sent.
  if (parse_url(api_base(store.env)) && !parse_url(request.url))
    return refusal(400, "the path is not a valid address").to_json();
  if (has_body) request = with_json_body(std::move(request), *body);
  const ApiResponse no_answer{0, Json{{"error", "offline"}}, true};
  // A token that can't be put in a header is never sent.
  auto with_auth = with_bearer(std::move(request), *token);
  if (!with_auth) return no_answer.to_json();

  // Another host's answer (its 401 above all) must never count as the service's.
  std::string refused;
  with_auth->address_policy = same_origin_only(api_base(store.env), &refused);
  HttpResult answer = http_client(timeouts).send(*with_auth);
  if (!refused.empty()) return ApiResponse{0, Json{{"error", refused}}, false}.to_json();
  if (!answer.answered) return no_answer.to_json();
  if (answer.status == 401) reject_token(store);

  ApiResponse out{answer.status, nullptr, false};
  if (answer.error.empty())
    if (auto value = parse_api_json(answer.body)) out.data = std::move(*value);
  return out.to_json();
}

}  // namespace corvane
