/*
 * Checks for, downloads and installs a signed update of the running program. A check fetches a
 * JSON manifest through http_get, which follows redirects itself so every address passes
 * check_address, then compares its semantic version with the current one and validates this
 * platform's package entry. A download streams that package into a private temporary file under a
 * size limit and verifies its minisign Ed25519 signature. An install copies the package next to
 * the target, verifies the copy again and renames it over the target. The calls go check,
 * download, install, and the manifest kept in UpdateInfo::raw carries the package entry from one
 * step to the next.
 */
#include "platform/update.hpp"

#include <curl/curl.h>
#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "context/context.hpp"
#include "util/base64.hpp"
#include "util/fs.hpp"
#include "util/text.hpp"

namespace corvane::platform {

namespace {

// A redirect is followed only while the hop count is below this, so at most ten are followed and
// the eleventh is refused.
constexpr int kMaxRedirects = 10;
// The manifest's whole body is collected in memory, so its size is capped at 1 MiB.
constexpr std::size_t kMaxManifestBytes = 1u << 20;
// Far beyond any build of the program; a package without a stated size is
// cut off here.
constexpr std::size_t kMaxPackageBytes = std::size_t{1} << 30;
// Given to libcurl in milliseconds: 30 s becomes 30000.
constexpr auto kConnectTimeout = std::chrono::seconds(30);
// A download that moves less than a byte a second for this long has stalled.
constexpr long kStallSeconds = 60;

// ---- semantic versions

struct Version {
  // Views into the string that was parsed, so a Version is only valid while that string lives.
  std::string_view major, minor, patch;
  std::vector<std::string_view> pre;
};

// Leading zeros pass here ("007"); compare_numbers ignores them when ordering.
bool all_digits(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s)
    if (c < '0' || c > '9') return false;
  return true;
}

// An empty identifier fails, so forms such as "1.0.0-" or "1.0.0-a..b" are refused.
bool is_identifier(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s) {
    bool ok = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
    if (!ok) return false;
  }
  return true;
}

// Always yields at least one piece: "" gives {""}, and "a.b." gives {"a", "b", ""}, so an empty
// part reaches the callers' checks.
std::vector<std::string_view> split(std::string_view s, char sep) {
  std::vector<std::string_view> out;
  for (;;) {
    auto at = s.find(sep);
    out.push_back(s.substr(0, at));
    if (at == std::string_view::npos) return out;
    s.remove_prefix(at + 1);
  }
}

// Build metadata after '+' must be well formed but is dropped and plays no part in ordering; the
// pre-release is split off at the first '-' that remains. Example: "v1.2.3-rc.1+build.5" gives 1,
// 2, 3 and the pre-release {"rc", "1"}; "1.2" fails because the core needs exactly three numbers.
std::optional<Version> parse_version(std::string_view s) {
  if (!s.empty() && (s[0] == 'v' || s[0] == 'V')) s.remove_prefix(1);
  if (auto plus = s.find('+'); plus != std::string_view::npos) {
    for (auto id : split(s.substr(plus + 1), '.'))
      if (!is_identifier(id)) return std::nullopt;
    s = s.substr(0, plus);
  }
  Version v;
  if (auto dash = s.find('-'); dash != std::string_view::npos) {
    v.pre = split(s.substr(dash + 1), '.');
    for (auto id : v.pre)
      if (!is_identifier(id)) return std::nullopt;
    s = s.substr(0, dash);
  }
  auto core = split(s, '.');
  if (core.size() != 3) return std::nullopt;
  for (auto part : core)
    if (!all_digits(part)) return std::nullopt;
  v.major = core[0];
  v.minor = core[1];
  v.patch = core[2];
  return v;
}

// Decimal digit strings of any length, compared by value.
int compare_numbers(std::string_view a, std::string_view b) {
  while (a.size() > 1 && a[0] == '0') a.remove_prefix(1);
  while (b.size() > 1 && b[0] == '0') b.remove_prefix(1);
  // The stripping keeps at least one digit ("000" becomes "0"), so a longer digit string is the
  // larger number: "10" against "9" gives 1.
  if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
  // At equal length, character order is numeric order.
  return a.compare(b) < 0 ? -1 : (a == b ? 0 : 1);
}

int compare_pre(const std::vector<std::string_view>& a, const std::vector<std::string_view>& b) {
  // A release ranks above any of its pre-releases.
  if (a.empty() || b.empty()) return a.empty() == b.empty() ? 0 : (a.empty() ? 1 : -1);
  // Identifiers are compared pairwise until one differs: "1" against "alpha" gives -1, since
  // numbers rank lower.
  for (std::size_t i = 0; i < a.size() && i < b.size(); ++i) {
    bool an = all_digits(a[i]), bn = all_digits(b[i]);
    int c = 0;
    if (an && bn) c = compare_numbers(a[i], b[i]);
    else if (an != bn) c = an ? -1 : 1;  // numeric identifiers rank lower
    else c = a[i].compare(b[i]) < 0 ? -1 : (a[i] == b[i] ? 0 : 1);
    if (c != 0) return c;
  }
  // When all shared identifiers match, the shorter list ranks lower: "alpha" against "alpha.1"
  // gives -1.
  if (a.size() == b.size()) return 0;
  return a.size() < b.size() ? -1 : 1;
}

// ---- base64 and keys

std::vector<std::string_view> text_lines(std::string_view text) {
  // CR is stripped from each line so CRLF text parses like LF text, and trailing blank lines are
  // dropped so a final newline does not add a line.
  std::vector<std::string_view> lines;
  for (auto line : split(text, '\n')) {
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
  }
  while (!lines.empty() && trim(lines.back()).empty()) lines.pop_back();
  return lines;
}

// Uppercase hex of raw bytes, used only to show key ids in error messages.
std::string hex(const unsigned char* p, std::size_t n) {
  static const char* d = "0123456789ABCDEF";
  std::string out;
  for (std::size_t i = 0; i < n; ++i) {
    out += d[p[i] >> 4];
    out += d[p[i] & 15];
  }
  return out;
}

// Always reads exactly 64 signature bytes from `sig`. Ed25519 goes through OpenSSL's one-shot
// DigestVerify with no digest; any failure to set up the key or the context counts as a mismatch.
bool ed25519_verify(const MinisignKey& key, const unsigned char* sig, const unsigned char* msg, std::size_t len) {
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> pkey(
      EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, key.key.data(), key.key.size()), EVP_PKEY_free);
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  if (!pkey || !ctx || EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, pkey.get()) != 1) return false;
  return EVP_DigestVerify(ctx.get(), sig, 64, msg, len) == 1;
}

// Streams the file in 64 KiB reads, retrying on EINTR, and returns the 64 raw digest bytes rather
// than hex, since those bytes are the message of an "ED" signature.
Result<std::string> blake2b512_of(const fs::path& file) {
  int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return err("cannot read " + path_text(file) + ": " + errno_text(errno));
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  bool ok = ctx && EVP_DigestInit_ex(ctx.get(), EVP_blake2b512(), nullptr) == 1;
  std::vector<char> buf(1 << 16);
  while (ok) {
    ssize_t n = ::read(fd, buf.data(), buf.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      int e = errno;
      ::close(fd);
      return err("cannot read " + path_text(file) + ": " + errno_text(e));
    }
    if (n == 0) break;
    ok = EVP_DigestUpdate(ctx.get(), buf.data(), static_cast<std::size_t>(n)) == 1;
  }
  ::close(fd);
  std::string out(64, '\0');
  unsigned len = 0;
  if (!ok || EVP_DigestFinal_ex(ctx.get(), reinterpret_cast<unsigned char*>(out.data()), &len) != 1 || len != 64)
    return err("cannot hash the package");
  return out;
}

// ---- addresses and transfers

void curl_init_once() {
  // curl_global_init must run once before any transfer, and call_once keeps that true when several
  // threads start transfers together.
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

using UrlPtr = std::unique_ptr<CURLU, decltype(&curl_url_cleanup)>;

// An absent part comes back empty; a present one is copied and libcurl's buffer is freed.
std::optional<std::string> url_part(CURLU* u, CURLUPart part) {
  char* v = nullptr;
  if (curl_url_get(u, part, &v, 0) != CURLUE_OK || !v) return std::nullopt;
  std::string s(v);
  curl_free(v);
  return s;
}

bool is_loopback_host(std::string host) {
  host = ascii_lower(host);
  if (host == "localhost" || host == "[::1]") return true;
  auto parts = split(host, '.');
  if (parts.size() != 4 || parts[0] != "127") return false;
  for (auto p : parts)
    if (!all_digits(p) || p.size() > 3 || std::stoi(std::string(p)) > 255) return false;
  return true;
}

// https anywhere; http only to this machine; never credentials in the address.
Status check_address(const std::string& url) {
  UrlPtr u(curl_url(), curl_url_cleanup);
  if (!u || curl_url_set(u.get(), CURLUPART_URL, url.c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK)
    return err("not a valid address: \"" + utf8_lossy(url) + "\"");
  auto scheme = url_part(u.get(), CURLUPART_SCHEME).value_or("");
  auto host = url_part(u.get(), CURLUPART_HOST).value_or("");
  if (url_part(u.get(), CURLUPART_USER) || url_part(u.get(), CURLUPART_PASSWORD))
    return err("refusing an address with credentials in it");
  scheme = ascii_lower(scheme);
  if (scheme == "https") return {};
  if (scheme == "http" && is_loopback_host(host)) return {};
  return err("refusing \"" + utf8_lossy(url) + "\": updates are fetched over https only");
}

// `limit` bounds the bytes of the successful answer only.
struct Body {
  // Called with each piece of a successful answer and its total when known;
  // answers false to stop the transfer.
  std::function<bool(std::string_view, std::optional<std::size_t>)> piece;
  std::size_t limit = 0;
};

// The state of one hop, shared with on_write through CURLOPT_WRITEDATA; own_error keeps the reason
// on_write stopped the transfer, which libcurl's own error would only report as a write failure.
struct Transfer {
  CURL* handle = nullptr;
  const Body* body = nullptr;
  std::size_t received = 0;
  std::size_t discarded = 0;
  std::string own_error;
};

// Bodies of redirects and refusals are read and dropped, up to this much.
constexpr std::size_t kMaxDiscardedBytes = 1u << 20;

// The status codes of a redirect that http_get follows itself.
bool is_redirect(long s) { return s == 301 || s == 302 || s == 303 || s == 307 || s == 308; }

// Returning anything other than `len` makes libcurl abort the transfer; each early return of 0
// sets own_error first. The status is read for every piece, so the bodies of redirects and error
// answers are counted and dropped rather than passed on.
size_t on_write(char* data, size_t size, size_t n, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const size_t len = size * n;
  long status = 0;
  curl_easy_getinfo(t->handle, CURLINFO_RESPONSE_CODE, &status);
  if (status < 200 || status > 299) {
    // A redirect's or an error's body: not wanted.
    t->discarded += len;
    if (t->discarded <= kMaxDiscardedBytes) return len;
    t->own_error = "HTTP " + std::to_string(status) + " with an endless answer";
    return 0;
  }
  curl_off_t cl = -1;
  curl_easy_getinfo(t->handle, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &cl);
  std::optional<std::size_t> total;
  if (cl >= 0) total = static_cast<std::size_t>(cl);
  // A stated length over the limit fails at the first piece, before any data is handed on; without
  // one, the running total stops the transfer once it would pass the limit. Example: a 1 MiB limit
  // with a Content-Length of 2 MiB fails at once.
  if ((total && *total > t->body->limit) || t->received + len > t->body->limit) {
    t->own_error = "the answer is larger than " + std::to_string(t->body->limit) + " bytes";
    return 0;
  }
  t->received += len;
  // The piece handler runs the caller's progress report; nothing may unwind
  // through the transfer library.
  bool go_on = false;
  // An exception must not unwind through libcurl's C frames, so it is caught here and kept as the
  // reason.
  try {
    go_on = t->body->piece(std::string_view(data, len), total);
  } catch (const std::exception& e) {
    t->own_error = e.what();
  } catch (...) {
    t->own_error = "the transfer was stopped";
  }
  // The handler can return false without any reason of its own, in which case a general one is set
  // so http_get still reports a failure.
  if (!go_on) {
    if (t->own_error.empty()) t->own_error = "the transfer was stopped";
    return 0;
  }
  return len;
}

// A GET that follows at most ten redirects itself, so that every address on
// the way passes check_address. `deadline` bounds the whole exchange.
Status http_get(std::string url, const Body& body, std::optional<std::chrono::steady_clock::time_point> deadline,
                const std::string& what) {
  // Each hop uses a fresh handle and checks its own address. libcurl's own following is off, the
  // user's netrc is ignored so no credentials are added, and signals are off for use on worker
  // threads.
  curl_init_once();
  for (int hop = 0;; ++hop) {
    if (auto ok = check_address(url); !ok) return ok;
    std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> h(curl_easy_init(), curl_easy_cleanup);
    if (!h) return err("cannot start the transfer");
    Transfer t;
    t.handle = h.get();
    t.body = &body;
    char errbuf[CURL_ERROR_SIZE] = {0};
    curl_easy_setopt(h.get(), CURLOPT_URL, url.c_str());
    curl_easy_setopt(h.get(), CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(h.get(), CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(h.get(), CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(h.get(), CURLOPT_SSL_VERIFYHOST, 2L);
    curl_easy_setopt(h.get(), CURLOPT_NETRC, static_cast<long>(CURL_NETRC_IGNORED));
    curl_easy_setopt(h.get(), CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h.get(), CURLOPT_USERAGENT, ("corvane-servers/" + std::string(kVersion)).c_str());
    curl_easy_setopt(h.get(), CURLOPT_ERRORBUFFER, errbuf);
    curl_easy_setopt(h.get(), CURLOPT_WRITEFUNCTION, on_write);
    curl_easy_setopt(h.get(), CURLOPT_WRITEDATA, &t);
    curl_easy_setopt(h.get(), CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(kConnectTimeout.count() * 1000));
    // The time left is taken again on every hop, so the deadline bounds all hops together: a 5000
    // ms timeout with a first hop of 3200 ms leaves 1800 ms for the next. Without a deadline, a
    // transfer moving under one byte a second for kStallSeconds is aborted instead.
    if (deadline) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(*deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return err(what + " timed out");
      curl_easy_setopt(h.get(), CURLOPT_TIMEOUT_MS, static_cast<long>(left.count()));
    } else {
      curl_easy_setopt(h.get(), CURLOPT_LOW_SPEED_LIMIT, 1L);
      curl_easy_setopt(h.get(), CURLOPT_LOW_SPEED_TIME, kStallSeconds);
    }
    CURLcode rc = curl_easy_perform(h.get());
    // on_write's own reason comes first, because libcurl's code would then only name a failed
    // write.
    if (!t.own_error.empty()) return err(what + " failed: " + t.own_error);
    if (rc == CURLE_OPERATION_TIMEDOUT && deadline) return err(what + " timed out");
    if (rc != CURLE_OK) return err(what + " failed: " + std::string(errbuf[0] ? errbuf : curl_easy_strerror(rc)));
    long status = 0;
    curl_easy_getinfo(h.get(), CURLINFO_RESPONSE_CODE, &status);
    // libcurl still reports the absolute next address of a redirect it does not follow; that
    // address is checked on the next hop.
    if (is_redirect(status)) {
      char* next = nullptr;
      curl_easy_getinfo(h.get(), CURLINFO_REDIRECT_URL, &next);
      if (!next) return err(what + " failed: a redirect without a location");
      if (hop >= kMaxRedirects) return err(what + " failed: too many redirects");
      url = next;
      continue;
    }
    if (status < 200 || status > 299) return err(what + " failed: HTTP " + std::to_string(status));
    return {};
  }
}

// The validated entry of this platform in a manifest offering a newer version.
struct PackageEntry {
  std::string url;
  std::string signature;  // the signature file's text
  std::optional<std::size_t> size;
};

// Callers make sure "platforms" is an object first. An absent entry for this platform means no
// package, not an error; an entry that is present but malformed is an error, and a null "size"
// counts as unstated.
Result<std::optional<PackageEntry>> package_entry(const Json& manifest) {
  const Json& platforms = manifest.at("platforms");
  auto it = platforms.find(std::string(update_platform()));
  if (it == platforms.end()) return std::optional<PackageEntry>();
  const Json& e = *it;
  if (!e.is_object()) return err("malformed update manifest: the platform entry is not an object");
  PackageEntry p;
  if (!e.contains("url") || !e["url"].is_string()) return err("malformed update manifest: no package \"url\"");
  p.url = e["url"].get<std::string>();
  if (auto ok = check_address(p.url); !ok) return err("malformed update manifest: " + ok.error());
  if (!e.contains("signature") || !e["signature"].is_string())
    return err("malformed update manifest: no package \"signature\"");
  auto sig = decode_base64(e["signature"].get<std::string>());
  if (!sig) return err("malformed update manifest: the \"signature\" is not base64");
  p.signature = std::move(*sig);
  if (e.contains("size") && !e["size"].is_null()) {
    if (!e["size"].is_number_unsigned()) return err("malformed update manifest: \"size\" is not a byte count");
    p.size = e["size"].get<std::size_t>();
  }
  return std::optional<PackageEntry>(std::move(p));
}

// XDG_CACHE_HOME is used only when set, non-empty and absolute; otherwise $HOME/.cache, with /tmp
// standing in for an unset HOME.
fs::path cache_home(const Env& env) {
  if (auto v = env.get("XDG_CACHE_HOME"); v && !v->empty() && fs::path(*v).is_absolute()) return *v;
  return fs::path(env.get_or("HOME", "/tmp")) / ".cache";
}

// Syncing the directory records a rename within it on disk.
Status fsync_dir(const fs::path& dir) {
  int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return err(errno_text(errno));
  int rc = ::fsync(fd);
  int e = errno;
  ::close(fd);
  if (rc != 0) return err(errno_text(e));
  return {};
}

// Keeps writing after partial writes; a write of 0 bytes counts as a failure, so the loop cannot
// spin, and otherwise errno tells the caller why.
bool write_all(int fd, const char* p, std::size_t n) {
  while (n > 0) {
    ssize_t w = ::write(fd, p, n);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return false;
    p += w;
    n -= static_cast<std::size_t>(w);
  }
  return true;
}

}  // namespace

// The key looked up in the manifest's "platforms", fixed when the program is built.
std::string_view update_platform() {
#if defined(__x86_64__)
  return "linux-x86_64";
#elif defined(__aarch64__)
  return "linux-aarch64";
#elif defined(__i386__)
  return "linux-i686";
#else
  return "linux-unknown";
#endif
}

// Gives -1, 0 or 1, or nothing when either side does not parse. Example: "1.10.0" against "1.9.0"
// gives 1 at the minor number; "1.0.0-rc.1" against "1.0.0" gives -1 at the pre-release.
std::optional<int> compare_versions(std::string_view a, std::string_view b) {
  auto va = parse_version(a), vb = parse_version(b);
  if (!va || !vb) return std::nullopt;
  for (auto [x, y] : {std::pair{va->major, vb->major}, {va->minor, vb->minor}, {va->patch, vb->patch}})
    if (int c = compare_numbers(x, y); c != 0) return c;
  return compare_pre(va->pre, vb->pre);
}

// The setting is the base64 of a whole minisign public-key file: an optional comment line, then a
// key line whose 42 decoded bytes are the algorithm "Ed", an 8-byte key id and the 32-byte key.
Result<MinisignKey> parse_update_pubkey(std::string_view setting) {
  if (trim(setting).empty()) return err("the updater has no public key");
  auto text = decode_base64(setting);
  if (!text) return err("the updater's public key is not base64");
  auto lines = text_lines(*text);
  std::size_t i = 0;
  if (i < lines.size() && starts_with(lines[i], "untrusted comment:")) ++i;
  if (i >= lines.size()) return err("the updater's public key has no key line");
  auto raw = decode_base64(lines[i]);
  if (!raw || raw->size() != 42 || raw->compare(0, 2, "Ed") != 0)
    return err("the updater's public key is not a minisign Ed25519 key");
  MinisignKey k;
  std::memcpy(k.id.data(), raw->data() + 2, 8);
  std::memcpy(k.key.data(), raw->data() + 10, 32);
  return k;
}

// The signature file has exactly four lines, and its second line decodes to 74 bytes: the
// algorithm, the 8-byte key id and the 64-byte signature. With "ED" the BLAKE2b-512 digest of the
// file is what was signed; with "Ed" the file itself, read whole into memory. The last line signs
// the signature together with the trusted comment, so that comment cannot be altered either.
Status verify_minisign(const fs::path& file, std::string_view signature_file, const MinisignKey& key) {
  auto lines = text_lines(signature_file);
  if (lines.size() != 4 || !starts_with(lines[0], "untrusted comment:") ||
      !starts_with(lines[2], "trusted comment: "))
    return err("the signature is not a minisign signature");
  auto sig = decode_base64(lines[1]);
  if (!sig || sig->size() != 74) return err("the signature is not a minisign signature");
  const std::string alg = sig->substr(0, 2);
  if (alg != "Ed" && alg != "ED") return err("the signature's algorithm is not supported");
  if (std::memcmp(sig->data() + 2, key.id.data(), 8) != 0)
    return err("the signature is by another key (key id " + hex(reinterpret_cast<const unsigned char*>(sig->data()) + 2, 8) +
               ", expected " + hex(key.id.data(), 8) + ")");
  const auto* s = reinterpret_cast<const unsigned char*>(sig->data()) + 10;

  std::string message;
  if (alg == "ED") {
    auto digest = blake2b512_of(file);
    if (!digest) return err(digest.error());
    message = std::move(*digest);
  } else {
    auto bytes = read_file(file);
    if (!bytes) return err(bytes.error());
    message = std::move(*bytes);
  }
  if (!ed25519_verify(key, s, reinterpret_cast<const unsigned char*>(message.data()), message.size()))
    return err("the signature does not match the file");

  auto global = decode_base64(lines[3]);
  if (!global || global->size() != 64) return err("the signature's trusted comment is not signed");
  std::string signed_comment(reinterpret_cast<const char*>(s), 64);
  signed_comment += lines[2].substr(std::string_view("trusted comment: ").size());
  if (!ed25519_verify(key, reinterpret_cast<const unsigned char*>(global->data()),
                      reinterpret_cast<const unsigned char*>(signed_comment.data()), signed_comment.size()))
    return err("the signature's trusted comment does not match");
  return {};
}

// An explicit endpoint overrides the settings, and from "endpoints" only the first entry is used,
// and only when it is text.
Result<Updater> make_updater(const Json& settings, std::string current_version, const std::optional<std::string>& endpoint,
                             fs::path download_dir) {
  if (!settings.is_object()) return err("the updater is not configured");
  auto pub = settings.find("pubkey");
  if (pub == settings.end() || !pub->is_string()) return err("the updater has no public key");
  auto key = parse_update_pubkey(pub->get<std::string>());
  if (!key) return err(key.error());
  Updater u;
  u.key = *key;
  u.current_version = std::move(current_version);
  u.download_dir = std::move(download_dir);
  // The address is checked when it is fetched.
  if (endpoint) {
    u.endpoint = *endpoint;
  } else if (auto eps = settings.find("endpoints");
             eps != settings.end() && eps->is_array() && !eps->empty() && (*eps)[0].is_string()) {
    u.endpoint = (*eps)[0].get<std::string>();
  }
  return u;
}

// Downloads go to <cache home>/<identifier>/updates.
Result<Updater> make_updater(const AppContext& ctx, const Env& env, const std::optional<std::string>& endpoint) {
  Json settings = ctx.plugins.is_object() && ctx.plugins.contains("updater") ? ctx.plugins["updater"] : Json();
  return make_updater(settings, ctx.version, endpoint, cache_home(env) / ctx.identifier / "updates");
}

// The manifest is collected whole, up to 1 MiB, and must arrive within `timeout`. Its version,
// "platforms", "notes" and "pub_date" are checked before deciding, so a malformed manifest is an
// error even when it offers nothing newer. There is no update when the version is not newer (a
// manifest of "1.2.0" against a current "1.2.0") or when it has no entry for this platform.
Result<std::optional<UpdateInfo>> check_for_update(const Updater& updater, std::chrono::milliseconds timeout) {
  std::string text;
  Body body{[&](std::string_view piece, std::optional<std::size_t>) {
              text.append(piece);
              return true;
            },
            kMaxManifestBytes};
  auto got = http_get(updater.endpoint, body, std::chrono::steady_clock::now() + timeout, "the update check");
  if (!got) return err(got.error());

  auto doc = parse_json(text);
  if (!doc) return err("malformed update manifest: " + doc.error());
  const Json& m = *doc;
  if (!m.is_object()) return err("malformed update manifest: not an object");
  if (!m.contains("version") || !m["version"].is_string()) return err("malformed update manifest: no \"version\"");
  const std::string version = m["version"].get<std::string>();
  auto order = compare_versions(version, updater.current_version);
  if (!order) return err("malformed update manifest: \"" + utf8_lossy(version) + "\" is not a version");
  if (!m.contains("platforms") || !m["platforms"].is_object())
    return err("malformed update manifest: no \"platforms\" object");
  for (const char* k : {"notes", "pub_date"})
    if (m.contains(k) && !m[k].is_string() && !m[k].is_null())
      return err(std::string("malformed update manifest: \"") + k + "\" is not text");
  if (*order <= 0) return std::optional<UpdateInfo>();
  auto entry = package_entry(m);
  if (!entry) return err(entry.error());
  if (!*entry) return std::optional<UpdateInfo>();

  UpdateInfo info;
  info.version = version;
  if (m.contains("notes") && m["notes"].is_string()) info.body = m["notes"].get<std::string>();
  // The whole manifest is kept, since download and install read the package entry from it again.
  info.raw = m;
  return std::optional<UpdateInfo>(std::move(info));
}

// The package entry is read again from the manifest kept in the update. The package is written to
// a uniquely named file in a directory narrowed to its owner, limited to the stated size or,
// without one, to kMaxPackageBytes, and has no overall deadline; stall detection bounds it
// instead. On any failure the partial file is removed.
Result<std::string> download_update(const Updater& updater, const UpdateInfo& update, const DownloadProgress& progress) {
  if (!update.raw.is_object() || !update.raw.contains("platforms") || !update.raw["platforms"].is_object())
    return err("the update has no package");
  auto entry = package_entry(update.raw);
  if (!entry) return err(entry.error());
  if (!*entry) return err("the update has no package for " + std::string(update_platform()));
  const PackageEntry& p = **entry;

  std::error_code ec;
  fs::create_directories(updater.download_dir, ec);
  if (ec) return err("cannot create " + path_text(updater.download_dir) + ": " + ec.message());
  ::chmod(updater.download_dir.c_str(), 0700);
  std::string name = (updater.download_dir / "package-XXXXXX").string();
  int fd = ::mkostemp(name.data(), O_CLOEXEC);
  if (fd < 0) return err("cannot create a file in " + path_text(updater.download_dir) + ": " + errno_text(errno));
  const fs::path file = name;
  auto discard = [&](std::string message) -> Result<std::string> {
    if (fd >= 0) ::close(fd);
    fs::remove(file, ec);
    return err(std::move(message));
  };

  std::string write_error;
  std::size_t received = 0;
  Body body{[&](std::string_view piece, std::optional<std::size_t> total) {
              received += piece.size();
              if (!write_all(fd, piece.data(), piece.size())) {
                write_error = "cannot write " + path_text(file) + ": " + errno_text(errno);
                return false;
              }
              if (progress) progress(piece.size(), total);
              return true;
            },
            p.size.value_or(kMaxPackageBytes)};
  auto got = http_get(p.url, body, std::nullopt, "the update download");
  // A failed write stops the transfer, which then reports only a general stop, so the write's own
  // reason is checked first.
  if (!write_error.empty()) return discard("the update download failed: " + write_error);
  if (!got) return discard(got.error());
  // A stated size must be met exactly: a server that closes after 900 of 1000 bytes is refused
  // here.
  if (p.size && received != *p.size)
    return discard("the update download failed: got " + std::to_string(received) + " bytes of " +
                   std::to_string(*p.size));
  // The close is checked because a write error can first show up at close; fd is cleared either
  // way so discard does not close it again.
  if (::close(fd) != 0) {
    fd = -1;
    return discard("cannot write " + path_text(file) + ": " + errno_text(errno));
  }
  fd = -1;
  // The signature is checked on the complete, closed file; only a verified package's path is
  // returned.
  if (auto ok = verify_minisign(file, p.signature, updater.key); !ok)
    return discard("the update package was refused: " + ok.error());
  return file.string();
}

namespace {

// The copy is made in the target's own directory under a hidden temporary name, so the final
// rename stays within one file system. A manifest without "platforms" is given an empty one, which
// yields the no-package error.
Status replace_target(const Updater& updater, const UpdateInfo& update, const std::string& package,
                      const fs::path& target) {
  const std::string where = path_text(target);
  auto entry = package_entry(update.raw.is_object() && update.raw.contains("platforms") ? update.raw
                                                                                         : Json{{"platforms", Json::object()}});
  if (!entry) return err(entry.error());
  if (!*entry) return err("cannot replace " + where + ": the update has no package");

  int in = ::open(package.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) return err("cannot read the update package " + path_text(package) + ": " + errno_text(errno));
  std::string name = (target.parent_path() / ("." + target.filename().string() + ".update-XXXXXX")).string();
  int out = ::mkostemp(name.data(), O_CLOEXEC);
  if (out < 0) {
    int e = errno;
    ::close(in);
    return err("cannot replace " + where + ": " + errno_text(e));
  }
  const fs::path temp = name;
  auto fail = [&](std::string why) -> Status {
    if (in >= 0) ::close(in);
    if (out >= 0) ::close(out);
    std::error_code ec;
    fs::remove(temp, ec);
    return err("cannot replace " + where + ": " + why);
  };

  std::vector<char> buf(1 << 16);
  for (;;) {
    ssize_t n = ::read(in, buf.data(), buf.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail("cannot read the update package: " + errno_text(errno));
    if (n == 0) break;
    if (!write_all(out, buf.data(), static_cast<std::size_t>(n))) return fail(errno_text(errno));
  }
  ::close(in);
  in = -1;
  // The copy gets mode 0755 and is flushed to disk before it can take the target's place.
  if (::fchmod(out, 0755) != 0 || ::fsync(out) != 0) return fail(errno_text(errno));
  int rc = ::close(out);
  out = -1;
  if (rc != 0) return fail(errno_text(errno));
  // What is renamed into place is exactly what was checked.
  if (auto ok = verify_minisign(temp, (*entry)->signature, updater.key); !ok)
    return fail("the update package was refused: " + ok.error());
  // rename swaps the file in one step, so the target path always names either the old file or the
  // complete new one.
  if (::rename(temp.c_str(), target.c_str()) != 0) return fail(errno_text(errno));
  (void)fsync_dir(target.parent_path());
  return {};
}

}  // namespace

// The download is removed whether or not the install succeeds.
Status install_update(const Updater& updater, const UpdateInfo& update, const std::string& package,
                      const fs::path& target) {
  Status s = replace_target(updater, update, package, target);
  // The download is never used again (every run downloads afresh), so it goes
  // whatever the outcome.
  std::error_code ec;
  fs::remove(package, ec);
  return s;
}

// Resolved on the first call and kept, so later calls return the same path after the file there
// has been replaced; if the link cannot be read, the link's own path is used.
fs::path running_executable() {
  static const fs::path path = [] {
    std::error_code ec;
    fs::path p = fs::read_symlink("/proc/self/exe", ec);
    return ec ? fs::path("/proc/self/exe") : p;
  }();
  return path;
}

// Each host entry point builds a fresh Updater from the context and environment; download and
// install take no endpoint because the package's address comes from the manifest.
Result<std::optional<UpdateInfo>> host_update_check(const AppContext& ctx, const Env& env,
                                                    std::chrono::milliseconds timeout,
                                                    const std::optional<std::string>& endpoint) {
  auto updater = make_updater(ctx, env, endpoint);
  if (!updater) return err(updater.error());
  return check_for_update(*updater, timeout);
}

Result<std::string> host_update_download(const AppContext& ctx, const Env& env, const UpdateInfo& update,
                                         const DownloadProgress& progress) {
  auto updater = make_updater(ctx, env, std::nullopt);
  if (!updater) return err(updater.error());
  return download_update(*updater, update, progress);
}

Status host_update_install(const AppContext& ctx, const Env& env, const UpdateInfo& update, const std::string& package) {
  auto updater = make_updater(ctx, env, std::nullopt);
  if (!updater) return err(updater.error());
  return install_update(*updater, update, package, running_executable());
}

}  // namespace corvane::platform
