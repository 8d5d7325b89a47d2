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

// Answers larger than this are refused unless the request sets its own bound.
inline constexpr std::size_t kMaxBodyBytes = 32u << 20;

struct HttpTimeouts {
  std::chrono::milliseconds connect{std::chrono::seconds(8)};
  // From the start of the request until the body has been read.
  std::chrono::milliseconds total{std::chrono::seconds(25)};
};

using HttpHeaders = std::vector<std::pair<std::string, std::string>>;

// Takes a streamed body piece by piece, with the size the answer announced
// when it did. Answering false stops the transfer; so does an exception,
// whose text becomes the request's error.
using BodySink = std::function<bool(std::string_view piece, std::optional<std::size_t> total)>;

// Whether the request may go to an address: called with the request's own
// address and with every redirect's target before it is followed. An error
// ends the request with that text; nothing is sent to a refused address.
using AddressPolicy = std::function<Status(const std::string& url)>;

struct HttpRequest {
  std::string method = "GET";
  std::string url;
  HttpHeaders headers;
  // Sent when set (also when empty); no body otherwise.
  std::optional<std::string> body;
  // Another total time-out for this request alone (large downloads, a check
  // with a time limit of its own). Zero: none; then set `stall_time`.
  std::optional<std::chrono::milliseconds> total_timeout;
  // When set, a transfer that receives less than a byte a second for this
  // long has stalled and ends.
  std::optional<std::chrono::seconds> stall_time;
  // When false, an answer outside 200-299 ends the transfer after its headers.
  bool read_error_bodies = true;
  // In memory or streamed; an answer announcing more is refused at once.
  std::size_t max_body = kMaxBodyBytes;
  // When set, the body goes here instead of into the result.
  BodySink on_body;
  AddressPolicy address_policy;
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
  // The request's total time-out or stall limit ended it.
  bool timed_out = false;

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

// The request with "Authorization: Bearer {token}". A token that
// is_usable_token refuses (empty, too long, or anything but visible ASCII,
// which would corrupt the header) is never sent, and the error text never
// repeats it.
Result<HttpRequest> with_bearer(HttpRequest request, std::string_view token);

// The request with the value as its body and the JSON content type.
HttpRequest with_json_body(HttpRequest request, const Json& body);

// An HTTP method token (RFC 9110 tchar).
bool is_http_token(std::string_view s);

// Sinks for HttpRequest::on_body, to compose: each piece appended to an open
// file (a failed write stops the transfer with "cannot write {path}: {why}"),
// and a report of each piece's size and the announced total in front of
// another sink.
BodySink file_sink(int fd, std::string path_text);
BodySink with_progress(BodySink next, std::function<void(std::size_t piece, std::optional<std::size_t> total)> report);

// An address taken apart by the parser the client itself uses.
struct UrlParts {
  std::string scheme;  // lower case
  std::string host;
  // The one given, else the scheme's own ("443" for https); empty when unknown.
  std::string port;
  bool has_credentials = false;
};
// None for text that is not an absolute address; any scheme is taken here.
std::optional<UrlParts> parse_url(std::string_view url);
// Whether two addresses have one origin: scheme, host and port alike (a
// port left out counts as the scheme's own).
bool same_origin(std::string_view a, std::string_view b);
// An address policy for requests that carry the sign-in: only `origin`'s own
// addresses, so no redirect takes the request (and its answer's authority)
// elsewhere. A refusal's text is also put in `*refused`.
AddressPolicy same_origin_only(std::string origin, std::string* refused);
// "localhost", "[::1]" or an IPv4 address in 127.0.0.0/8.
bool is_loopback_host(std::string_view host);
// https to anywhere, or http to this machine (the local test services).
bool is_https_or_loopback(const UrlParts& url);

}  // namespace corvane
