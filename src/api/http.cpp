/*
 * Sends HTTP requests through libcurl's easy interface and takes addresses apart with curl's own
 * URL parser. HttpClient::send checks the address, method and headers, resets its one reused easy
 * handle, and installs four callbacks that share a stack-local Transfer. on_header picks out the
 * final answer's status and headers and vets redirect targets, on_body bounds and delivers the
 * body, on_progress caps the bodies of followed redirects, and on_prereq gives the address policy
 * a last word before each request leaves. After curl_easy_perform returns, send builds the
 * HttpResult from curl's code and the notes the callbacks left in the Transfer.
 */
#include "api/http.hpp"

#include <arpa/inet.h>
#include <curl/curl.h>

#include <cstring>
#include <memory>
#include <mutex>
#include <stdexcept>

#include "store/store.hpp"
#include "util/fs.hpp"
#include "util/text.hpp"

namespace corvane {

namespace api {
// Clients and parse_url both call this. call_once runs curl_global_init at most once per process,
// even when threads race here, and a failed init ends the program.
void global_init() {
  static std::once_flag once;
  std::call_once(once, [] {
    if (curl_global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) fatal("http client");
  });
}
}  // namespace api

namespace {

// Passed as CURLOPT_MAXREDIRS, so curl fails a request whose eleventh redirect would be followed.
constexpr long kMaxRedirects = 10;
// Far beyond any real answer's headers; a server streaming endless headers
// is cut off here.
constexpr std::size_t kMaxHeaderBytes = 256u << 10;
// The body of a redirect that is being followed is read and dropped; one that
// goes on beyond this is cut off.
constexpr curl_off_t kMaxIgnoredBodyBytes = 1 << 20;

bool is_tchar(unsigned char c) {
  if (c >= '0' && c <= '9') return true;
  // Setting bit 0x20 folds upper-case ASCII to lower case, so one range test covers both: 'Q'
  // (0x51) becomes 'q' (0x71).
  if ((c | 0x20) >= 'a' && (c | 0x20) <= 'z') return true;
  // strchr also finds the string's terminating NUL, so without the c != 0 test a zero byte would
  // count as a token character.
  return std::strchr("!#$%&'*+-.^_`|~", c) != nullptr && c != 0;
}

// Tab is allowed, but every other control byte, CR and LF included, is refused, so a value cannot
// end its header line and start another. Bytes 0x80 and above pass.
bool is_header_value(std::string_view v) {
  for (unsigned char c : v) {
    if (c == '\t') continue;
    if (c < 0x20 || c == 0x7f) return false;
  }
  return true;
}

// Only these codes count as redirects in on_header. Any other 3xx, such as 300 or 304, is taken as
// the final answer.
bool is_redirect_status(long s) { return s == 301 || s == 302 || s == 303 || s == 307 || s == 308; }

// What one transfer collects through curl's callbacks.
struct Transfer {
  CURL* handle = nullptr;
  const HttpRequest* request = nullptr;
  HttpResult* result = nullptr;

  // Headers of the response block being received.
  HttpHeaders block;
  // The first Location of the block now being received; each status line resets it.
  std::optional<std::string> block_location;
  // Set when the final answer's header block ends. After that, on_header ignores further lines and
  // on_body starts keeping data.
  bool final_seen = false;
  // Counts every block of the transfer, redirects and interim answers included.
  std::size_t header_bytes = 0;
  std::size_t body_bytes = 0;
  // Set when our own callback stopped the transfer on purpose.
  bool stopped_for_status = false;
  // The reason a callback leaves when it stops curl; send prefers it to curl's own message.
  std::string own_error;
};

std::string_view trim_crlf(std::string_view s) {
  while (!s.empty() && (s.back() == '\r' || s.back() == '\n')) s.remove_suffix(1);
  return s;
}

using UrlPtr = std::unique_ptr<CURLU, decltype(&curl_url_cleanup)>;

// curl allocates the part, so it is copied and then released with curl_free. Any failure gives
// nullopt.
std::optional<std::string> url_part(CURLU* u, CURLUPart part) {
  char* v = nullptr;
  if (curl_url_get(u, part, &v, 0) != CURLUE_OK || !v) return std::nullopt;
  std::string s(v);
  curl_free(v);
  return s;
}

// The redirect's target as curl resolves it: the location against the
// address just fetched.
std::optional<std::string> redirect_target(CURL* h, const std::string& location) {
  // The effective URL belongs to the handle and is not freed here.
  char* base = nullptr;
  curl_easy_getinfo(h, CURLINFO_EFFECTIVE_URL, &base);
  UrlPtr u(curl_url(), curl_url_cleanup);
  if (!u || !base || curl_url_set(u.get(), CURLUPART_URL, base, CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK)
    return std::nullopt;
  if (curl_url_set(u.get(), CURLUPART_URL, location.c_str(),
                   CURLU_NON_SUPPORT_SCHEME | CURLU_URLENCODE | CURLU_ALLOW_SPACE) != CURLUE_OK)
    return std::nullopt;
  return url_part(u.get(), CURLUPART_URL);
}

// On refusal the reason goes into own_error, and send reports it as the request's error.
bool allowed_redirect(Transfer* t, const std::string& location) {
  auto target = redirect_target(t->handle, location);
  if (!target) {
    t->own_error = "a redirect to an address that does not parse";
    return false;
  }
  Status ok = t->request->address_policy(*target);
  if (!ok) t->own_error = ok.error();
  return ok.ok();
}

// curl calls this once for each header line of every response block, interim and redirect blocks
// included. Any return other than len makes curl abort the transfer.
size_t on_header(char* data, size_t size, size_t n, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const size_t len = size * n;
  // Counted before anything else, so trailers and skipped blocks also count against the limit.
  t->header_bytes += len;
  if (t->header_bytes > kMaxHeaderBytes) {
    t->own_error = "the answer's headers are too large";
    return 0;
  }
  if (t->final_seen) return len;  // trailers of a chunked body: not needed
  std::string_view line = trim_crlf(std::string_view(data, len));
  // A status line starts a new block, so headers from an earlier 1xx or redirect never mix into
  // the next block.
  if (starts_with(line, "HTTP/")) {
    t->block.clear();
    t->block_location.reset();
    return len;
  }
  // A blank line ends a block; the code curl reports at that point belongs to that block.
  if (line.empty()) {
    long code = 0;
    curl_easy_getinfo(t->handle, CURLINFO_RESPONSE_CODE, &code);
    // Interim answers (1xx) and redirects that curl follows are not the answer.
    if (code < 200) return len;
    // A 3xx without a Location header is handled as the final answer.
    if (is_redirect_status(code) && t->block_location) {
      // Refused here, before curl connects to the target.
      if (t->request->address_policy && !allowed_redirect(t, *t->block_location)) return 0;
      return len;
    }
    t->final_seen = true;
    t->result->answered = true;
    t->result->status = code;
    t->result->headers = std::move(t->block);
    // Example: a 404 with read_error_bodies false records the status and headers, sets
    // stopped_for_status and returns 0. send then returns the result with no error text.
    if (!t->request->read_error_bodies && (code < 200 || code > 299)) {
      t->stopped_for_status = true;
      return 0;
    }
    return len;
  }
  auto colon = line.find(':');
  // Lines with no colon are skipped.
  if (colon == std::string_view::npos) return len;
  // Names are lower-cased so HttpResult::header can match them; values are trimmed.
  std::string name = ascii_lower(line.substr(0, colon));
  std::string value(trim(line.substr(colon + 1)));
  // Only the first Location in a block is used for the redirect check.
  if (name == "location" && !t->block_location) t->block_location = value;
  t->block.emplace_back(std::move(name), std::move(value));
  return len;
}

size_t on_body(char* data, size_t size, size_t n, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const size_t len = size * n;
  if (!t->final_seen) return len;  // body of a redirect that is being followed
  curl_off_t announced = -1;
  // curl reports -1 when no length was announced, and then total stays empty.
  curl_easy_getinfo(t->handle, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &announced);
  std::optional<std::size_t> total;
  if (announced >= 0) total = static_cast<std::size_t>(announced);
  t->body_bytes += len;
  // An announced length refuses at the first piece. With max_body at 32 MiB, a Content-Length of
  // 40 MiB fails at once; without one, the running count fails the piece that crosses the limit.
  if ((total && *total > t->request->max_body) || t->body_bytes > t->request->max_body) {
    t->own_error = "the answer is larger than " + std::to_string(t->request->max_body) + " bytes";
    return 0;
  }
  if (!t->request->on_body) {
    // The max_body check above also bounds what accumulates in memory here.
    t->result->body.append(data, len);
    return len;
  }
  // The sink is the caller's code: nothing may unwind through curl.
  bool go_on = false;
  try {
    // A false return and a thrown exception both abort. A std::exception's text becomes own_error;
    // any other exception gets the default text below.
    go_on = t->request->on_body(std::string_view(data, len), total);
  } catch (const std::exception& e) {
    t->own_error = e.what();
  } catch (...) {
  }
  if (go_on) return len;
  if (t->own_error.empty()) t->own_error = "the download was stopped";
  return 0;
}

// Active because send sets CURLOPT_NOPROGRESS to 0, and a nonzero return aborts the transfer.
// Until the final answer is seen, more than 1 MiB downloaded stops it. After that, on_body's
// max_body bound applies instead.
int on_progress(void* user, curl_off_t, curl_off_t dlnow, curl_off_t, curl_off_t) {
  auto* t = static_cast<Transfer*>(user);
  if (t->final_seen || dlnow <= kMaxIgnoredBodyBytes) return 0;
  t->own_error = "a redirect with an endless answer";
  return 1;
}

// The last word before a request goes out, on the address curl is about to
// send it to.
int on_prereq(void* user, char*, char*, int, int) {
  // Installed only when the request has an address policy, so the policy is callable here.
  auto* t = static_cast<Transfer*>(user);
  char* url = nullptr;
  curl_easy_getinfo(t->handle, CURLINFO_EFFECTIVE_URL, &url);
  Status ok = url ? t->request->address_policy(url) : Status(err("no address"));
  if (ok) return CURL_PREREQFUNC_OK;
  t->own_error = ok.error();
  return CURL_PREREQFUNC_ABORT;
}

// Checks the address and gives it back in curl's normal form.
Result<std::string> checked_url(const std::string& url) {
  // The unique_ptr releases the parsed handle on every return path.
  UrlPtr u(curl_url(), curl_url_cleanup);
  if (!u) return err("out of memory");
  // Checked before parsing so an empty address gets its own message.
  if (url.empty()) return err("invalid address: empty");
  CURLUcode rc = curl_url_set(u.get(), CURLUPART_URL, url.c_str(), 0);
  if (rc != CURLUE_OK) return err(std::string("invalid address: ") + curl_url_strerror(rc));
  auto scheme = url_part(u.get(), CURLUPART_SCHEME);
  if (!scheme) return err("invalid address: no scheme");
  std::string s = ascii_lower(*scheme);
  // curl may accept other schemes, so only http and https are let through.
  if (s != "http" && s != "https") return err("invalid address: unsupported scheme " + s);
  // The returned text is curl's rebuilt form of the address, not the caller's input.
  auto full = url_part(u.get(), CURLUPART_URL);
  if (!full) return err("invalid address");
  return *full;
}

struct SlistDeleter {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};

}  // namespace

// A linear search that returns the first header with the name. Lower-casing the query matches
// on_header's stored names, so "Content-Type" finds "content-type".
std::optional<std::string> HttpResult::header(std::string_view name) const {
  std::string want = ascii_lower(name);
  for (const auto& [k, v] : headers)
    if (k == want) return v;
  return std::nullopt;
}

bool is_http_token(std::string_view s) {
  if (s.empty()) return false;
  for (unsigned char c : s)
    if (!is_tchar(c)) return false;
  return true;
}

// global_init runs before curl_easy_init, and a failed easy init is fatal.
HttpClient::HttpClient(HttpTimeouts timeouts) : timeouts_(timeouts) {
  api::global_init();
  handle_ = curl_easy_init();
  if (!handle_) fatal("http client");
}

HttpClient::~HttpClient() {
  if (handle_) curl_easy_cleanup(handle_);
}

// The moved-from client keeps a null handle. Its destructor then skips cleanup, and its send
// answers "http client".
HttpClient::HttpClient(HttpClient&& other) noexcept : handle_(other.handle_), timeouts_(other.timeouts_) {
  other.handle_ = nullptr;
}

HttpClient& HttpClient::operator=(HttpClient&& other) noexcept {
  if (this != &other) {
    if (handle_) curl_easy_cleanup(handle_);
    handle_ = other.handle_;
    timeouts_ = other.timeouts_;
    other.handle_ = nullptr;
  }
  return *this;
}

HttpClient http_client(HttpTimeouts timeouts) { return HttpClient(timeouts); }

HttpResult HttpClient::send(const HttpRequest& request) {
  HttpResult result;
  if (!handle_) {
    result.error = "http client";
    return result;
  }
  // The policy sees the address as the caller gave it, before checked_url rewrites it. A refusal
  // sends nothing.
  if (request.address_policy) {
    if (Status ok = request.address_policy(request.url); !ok) {
      result.error = ok.error();
      return result;
    }
  }
  auto url = checked_url(request.url);
  if (!url) {
    result.error = url.error();
    return result;
  }
  // Only ASCII a-z is upper-cased: "patch" becomes "PATCH".
  std::string method = request.method;
  for (auto& c : method)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  if (!is_http_token(method)) {
    result.error = "invalid request method";
    return result;
  }

  std::unique_ptr<curl_slist, SlistDeleter> list;
  // curl_slist_append returns the list head, which equals the current pointer when the list is not
  // empty. Releasing first keeps reset from freeing the list it then holds. On failure the old
  // list stays owned and is freed on return.
  auto add = [&](const std::string& line) {
    curl_slist* next = curl_slist_append(list.get(), line.c_str());
    if (!next) return false;
    (void)list.release();
    list.reset(next);
    return true;
  };
  bool has_content_type = false;
  for (const auto& [name, value] : request.headers) {
    if (!is_http_token(name) || !is_header_value(value)) {
      result.error = "invalid request header";  // the value may be secret: never repeated
      return result;
    }
    if (ascii_lower(name) == "content-type") has_content_type = true;
    // "Name;" is curl's spelling of a header with an empty value.
    if (!add(value.empty() ? name + ";" : name + ": " + value)) {
      result.error = "out of memory";
      return result;
    }
  }
  // No "Expect: 100-continue" round trip, and no form content type made up by curl.
  add("Expect:");
  // An empty Content-Type line removes the form content type curl would otherwise add to a body.
  if ((request.body || method == "POST") && !has_content_type) add("Content-Type:");

  CURL* h = handle_;
  // The reset clears every option an earlier send set, so each option this request needs is set
  // again below.
  curl_easy_reset(h);
  char errbuf[CURL_ERROR_SIZE];
  errbuf[0] = 0;
  Transfer t;
  t.handle = h;
  t.request = &request;
  t.result = &result;

  // A per-request total replaces the client's. To curl, zero means no overall limit.
  const auto total = request.total_timeout.value_or(timeouts_.total);
  curl_easy_setopt(h, CURLOPT_URL, url->c_str());
  // With this set, curl uses no signals for its time-outs, which matters when requests run on
  // several threads.
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_VERBOSE, 0L);
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, errbuf);
  curl_easy_setopt(h, CURLOPT_USERAGENT, kUserAgent);
  curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(timeouts_.connect.count()));
  curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(total.count()));
  if (request.stall_time) {
    // Less than 1 byte a second for stall_time seconds ends the transfer as a time-out, which sets
    // timed_out below.
    curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME, static_cast<long>(request.stall_time->count()));
  }
  // Both the first request and every redirect are limited to http and https.
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(h, CURLOPT_MAXREDIRS, kMaxRedirects);
  // Credentials stay with the host they were meant for; curl drops the
  // Authorization header on a redirect elsewhere only while this is off.
  curl_easy_setopt(h, CURLOPT_UNRESTRICTED_AUTH, 0L);
  // Certificate chain and host name are both verified.
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, list.get());
  curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, on_header);
  curl_easy_setopt(h, CURLOPT_HEADERDATA, &t);
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &t);
  curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, on_progress);
  curl_easy_setopt(h, CURLOPT_XFERINFODATA, &t);
  curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
  if (request.address_policy) {
    curl_easy_setopt(h, CURLOPT_PREREQFUNCTION, on_prereq);
    curl_easy_setopt(h, CURLOPT_PREREQDATA, &t);
  }

  // Any method other than these three goes out through CURLOPT_CUSTOMREQUEST. method's buffer
  // stays alive until perform returns.
  if (method == "GET") {
    curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
  } else if (method == "HEAD") {
    curl_easy_setopt(h, CURLOPT_NOBODY, 1L);
  } else if (method == "POST") {
    curl_easy_setopt(h, CURLOPT_POST, 1L);
  } else {
    curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, method.c_str());
  }
  if (request.body) {
    curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body->size()));
    // curl does not copy POSTFIELDS, so the request's body must outlive perform; the caller's
    // reference keeps it alive for this call.
    curl_easy_setopt(h, CURLOPT_POSTFIELDS, request.body->data());
  } else if (method == "POST") {
    curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(0));
    curl_easy_setopt(h, CURLOPT_POSTFIELDS, "");
  }

  CURLcode rc = curl_easy_perform(h);
  // Keep no pointers into this frame in the handle.
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, nullptr);
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, nullptr);

  if (rc == CURLE_OK) {
    // When no block reached the final path in on_header, the status comes from curl and the
    // headers from the last block collected.
    if (!result.answered) {
      result.answered = true;
      curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &result.status);
      result.headers = std::move(t.block);
    }
    return result;
  }
  if (t.stopped_for_status) return result;  // the body was not wanted
  // Both the total time-out and the stall limit end with CURLE_OPERATION_TIMEDOUT.
  result.timed_out = rc == CURLE_OPERATION_TIMEDOUT;
  // After a callback abort, curl's own message only says the callback failed, so the callback's
  // reason comes first.
  std::string why = !t.own_error.empty() ? t.own_error : (errbuf[0] ? std::string(errbuf) : curl_easy_strerror(rc));
  result.error = utf8_lossy(why);
  return result;
}

Result<HttpRequest> with_bearer(HttpRequest request, std::string_view token) {
  // The token is checked before it goes into a header, and the error text does not include it.
  if (!is_usable_token(token)) return err("the sign-in token can't be sent in a request header");
  request.headers.emplace_back("Authorization", "Bearer " + std::string(token));
  return request;
}

HttpRequest with_json_body(HttpRequest request, const Json& body) {
  // The Content-Type header is added here, so send does not add its empty Content-Type line.
  request.body = dump_compact(body);
  request.headers.emplace_back("Content-Type", "application/json");
  return request;
}

BodySink file_sink(int fd, std::string path_text) {
  // The announced total is not used. A failed write throws, and on_body turns the throw into the
  // request's error.
  return [fd, path = std::move(path_text)](std::string_view piece, std::optional<std::size_t>) {
    if (Status wrote = write_all(fd, piece); !wrote)
      throw std::runtime_error("cannot write " + path + ": " + wrote.error());
    return true;
  };
}

BodySink with_progress(BodySink next, std::function<void(std::size_t, std::optional<std::size_t>)> report) {
  return
      [next = std::move(next), report = std::move(report)](std::string_view piece, std::optional<std::size_t> total) {
        // report runs only after next accepted the piece; a refusal from next stops the transfer
        // without a report.
        if (!next(piece, total)) return false;
        if (report) report(piece.size(), total);
        return true;
      };
}

std::optional<UrlParts> parse_url(std::string_view url) {
  // Initialised here because this can run before any client exists.
  api::global_init();
  UrlPtr u(curl_url(), curl_url_cleanup);
  if (!u || curl_url_set(u.get(), CURLUPART_URL, std::string(url).c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK)
    return std::nullopt;
  UrlParts parts;
  parts.scheme = ascii_lower(url_part(u.get(), CURLUPART_SCHEME).value_or(""));
  parts.host = url_part(u.get(), CURLUPART_HOST).value_or("");
  char* port = nullptr;
  if (curl_url_get(u.get(), CURLUPART_PORT, &port, CURLU_DEFAULT_PORT) == CURLUE_OK && port) {
    parts.port = port;
    curl_free(port);
  }
  parts.has_credentials = url_part(u.get(), CURLUPART_USER) || url_part(u.get(), CURLUPART_PASSWORD);
  return parts;
}

bool same_origin(std::string_view a, std::string_view b) {
  auto x = parse_url(a), y = parse_url(b);
  return x && y && !x->host.empty() && x->scheme == y->scheme && ascii_lower(x->host) == ascii_lower(y->host) &&
         x->port == y->port;
}

AddressPolicy same_origin_only(std::string origin, std::string* refused) {
  // The closure keeps the raw pointer, so *refused must outlive every call to the policy.
  return [origin = std::move(origin), refused](const std::string& url) -> Status {
    // An origin that does not parse sends nothing anyway: the client says why.
    if (same_origin(url, origin) || !parse_url(origin)) return {};
    Status no = err("the service redirected to another address");
    if (refused) *refused = no.error();
    return no;
  };
}

bool is_loopback_host(std::string_view host) {
  std::string h = ascii_lower(host);
  if (h == "localhost" || h == "[::1]") return true;
  in_addr v4{};
  return inet_pton(AF_INET, h.c_str(), &v4) == 1 && (ntohl(v4.s_addr) >> 24) == 127;
}

bool is_https_or_loopback(const UrlParts& url) {
  // An address without a host never passes, whatever its scheme.
  if (url.host.empty()) return false;
  return url.scheme == "https" || (url.scheme == "http" && is_loopback_host(url.host));
}

}  // namespace corvane
