// The HTTP client every web request of the program goes through: libcurl's
// easy interface, one fresh handle (and so one fresh connection) per request.
#pragma once

#include "corvane/build_settings.hpp"

#include <chrono>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "util/json.hpp"
#include "util/result.hpp"

typedef void CURL;

namespace corvane {

namespace api {
// Initialises libcurl for the process. The program's start calls it before
// any thread exists; every client also calls it (once per process) so a
// forgotten call cannot go unnoticed.
void global_init();
}  // namespace api

inline constexpr const char* kUserAgent = build::user_agent;

// In-memory answers larger than this are refused (streamed downloads choose
// their own bound).
inline constexpr std::size_t kMaxBodyBytes = 32u << 20;

struct HttpTimeouts {
  std::chrono::milliseconds connect{std::chrono::seconds(8)};
  // From the start of the request until the body has been read.
  std::chrono::milliseconds total{std::chrono::seconds(25)};
};

using HttpHeaders = std::vector<std::pair<std::string, std::string>>;

struct HttpRequest {
  std::string method = "GET";
  std::string url;
  HttpHeaders headers;
  // Sent when set (also when empty); no body otherwise.
  std::optional<std::string> body;
  // A longer total time-out for this request alone (large downloads).
  std::optional<std::chrono::milliseconds> total_timeout;
  // When false, an answer outside 200-299 ends the transfer after its headers.
  bool read_error_bodies = true;
  std::size_t max_body = kMaxBodyBytes;
  // When set, the body goes here piece by piece instead of into the result;
  // answering false stops the transfer.
  std::function<bool(std::string_view)> on_body;
};

struct HttpResult {
  // The final answer's status line and headers arrived. False: nothing usable
  // came back (bad address, connection, name resolution, TLS, time-out).
  bool answered = false;
  long status = 0;
  // Names in lower case, in the order received.
  HttpHeaders headers;
  std::string body;
  // Empty when everything went through. With `answered` false it tells why no
  // answer came; with `answered` true the body could not be read in full.
  std::string error;

  bool ok() const { return answered && error.empty(); }
  bool success() const { return ok() && status >= 200 && status <= 299; }
  std::optional<std::string> header(std::string_view name) const;
};

class HttpClient {
 public:
  explicit HttpClient(HttpTimeouts timeouts = {});
  ~HttpClient();
  HttpClient(HttpClient&& other) noexcept;
  HttpClient& operator=(HttpClient&& other) noexcept;
  HttpClient(const HttpClient&) = delete;
  HttpClient& operator=(const HttpClient&) = delete;

  HttpResult send(const HttpRequest& request);

 private:
  CURL* handle_ = nullptr;
  HttpTimeouts timeouts_;
};

// A new client with the program's fixed settings.
HttpClient http_client(HttpTimeouts timeouts = {});

// The request with "Authorization: Bearer {token}". A token holding anything
// but visible ASCII is refused (it would corrupt the header), and the error
// text never repeats it.
Result<HttpRequest> with_bearer(HttpRequest request, std::string_view token);

// The request with the value as its body and the JSON content type.
HttpRequest with_json_body(HttpRequest request, const Json& body);

// An HTTP method token (RFC 9110 tchar).
bool is_http_token(std::string_view s);

}  // namespace corvane
