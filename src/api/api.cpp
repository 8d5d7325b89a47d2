/*
 * Builds cache file names from keys, picks the API origin, and runs JSON GETs that fall back to
 * the last good answer on disk. get_through_cache sends the request first and reads the cache only
 * when the answer can't be used, so a success never touches the old copy. cached_get and
 * cached_get_checked differ only in whether a DocumentCheck is passed, which decides whether a
 * malformed 2xx answer falls back to the cache.
 */
#include "api/api.hpp"

#include <corvane/build_settings.hpp>

#include "api/chars.hpp"
#include "store/write_atomic.hpp"
#include "util/text.hpp"

namespace corvane {

namespace api_detail {

namespace {
// Length of the valid UTF-8 sequence at the start of `s`, or 0.
std::size_t utf8_sequence(std::string_view s) {
  auto b = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
  // Bounds-checked so a sequence cut off by the end of `s` gives 0 instead of reading past it.
  auto cont = [&](std::size_t i) { return i < s.size() && (b(i) & 0xC0) == 0x80; };
  // Needs a non-empty `s`; map_name_chars only calls it inside its non-empty loop.
  unsigned char c = b(0);
  if (c < 0x80) return 1;
  if (c >= 0xC2 && c <= 0xDF) return cont(1) ? 2 : 0;
  if (c >= 0xE0 && c <= 0xEF) {
    if (!cont(1) || !cont(2)) return 0;
    if (c == 0xE0 && b(1) < 0xA0) return 0;   // overlong
    if (c == 0xED && b(1) >= 0xA0) return 0;  // surrogate
    return 3;
  }
  if (c >= 0xF0 && c <= 0xF4) {
    if (!cont(1) || !cont(2) || !cont(3)) return 0;
    // An F0 lead with a second byte below 0x90 is an overlong form, and an F4 lead with 0x90 or
    // more goes past U+10FFFF.
    if (c == 0xF0 && b(1) < 0x90) return 0;
    if (c == 0xF4 && b(1) >= 0x90) return 0;
    return 4;
  }
  return 0;
}
}  // namespace

std::string map_name_chars(std::string_view text, std::size_t limit, std::string_view also_keep) {
  std::string out;
  std::size_t count = 0;
  // `limit` counts characters, not bytes: two-byte "é" takes one step and yields one "_".
  while (!text.empty() && count < limit) {
    std::size_t n = utf8_sequence(text);
    // An invalid byte is consumed alone, so each one becomes its own "_" and counts toward the
    // limit.
    if (n == 0) n = 1;
    unsigned char c = static_cast<unsigned char>(text[0]);
    // Only single-byte characters can survive; the c != 0 test keeps NUL out even if `also_keep`
    // holds it.
    bool keep = n == 1 && ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                           (c != 0 && also_keep.find(static_cast<char>(c)) != std::string_view::npos));
    out.push_back(keep ? static_cast<char>(c) : '_');
    text.remove_prefix(n);
    ++count;
  }
  return out;
}

}  // namespace api_detail

std::string api_base(const Env& env) {
  std::string base = build::api_origin;
  // An empty but valid value is taken as is, giving an empty base.
  if (auto v = env.get("CORVANE_API"); v && is_valid_utf8(*v)) base = *v;
  while (!base.empty() && base.back() == '/') base.pop_back();
  return base;
}

Result<Json> parse_api_json(std::string_view text) {
  return parse_json(text, {.max_depth = kJsonMaxDepth, .keep_duplicates = false, .replace_lone_surrogates = true});
}

fs::path cache_path(const Store& store, std::string_view key) {
  // Distinct keys can map to one file: "a/b" and "a.b" both give "a_b.json".
  return store.data_dir / "cache" / (api_detail::map_name_chars(key, 150, "") + ".json");
}

std::optional<Json> read_cache(const Store& store, std::string_view key) {
  auto text = read_file(cache_path(store, key));
  if (!text) return std::nullopt;
  auto value = parse_json(*text);
  if (!value) return std::nullopt;
  return std::move(*value);
}

Status write_cache(const Store& store, std::string_view key, const Json& value, bool private_to_user) {
  // Replaced whole (temporary sibling and rename): a reader or a crash in the
  // middle never meets half a file that might still parse.
  const fs::path path = cache_path(store, key);
  const std::string text = dump_compact(value);
  return private_to_user ? write_atomic(path, text, 0600) : write_atomic(path, text);
}

Json CachedResult::to_json() const {
  Json out = Json::object();
  out["data"] = data;
  out["offline"] = offline;
  return out;
}

namespace {

Result<CachedResult> get_through_cache(Store& store, const std::string& url, std::string_view key,
                                       const HttpTimeouts& timeouts, const DocumentCheck* check) {
  HttpRequest request;
  request.url = url;
  // The body of a failed answer is never looked at.
  request.read_error_bodies = false;
  HttpResult answer = http_client(timeouts).send(request);

  auto cached = [&]() -> std::optional<Json> {
    auto value = read_cache(store, key);
    // The check returns a reason when the document is unusable, so a cached copy that fails it is
    // treated as absent.
    if (value && check && (*check)(*value)) return std::nullopt;
    return value;
  };
  // Without an answer the status is not looked at, and the request counts as failed.
  const bool success_status = answer.answered && answer.status >= 200 && answer.status <= 299;
  if (!success_status) {
    // Any usable cached copy wins over the error and is marked offline.
    if (auto value = cached()) return CachedResult{std::move(*value), true};
    if (!answer.answered) return err("offline");
    return err("HTTP " + std::to_string(answer.status));
  }
  std::string failure;
  Json value;
  if (!answer.error.empty()) {
    failure = "error reading the answer: " + answer.error;
  } else if (auto parsed = parse_api_json(answer.body); !parsed) {
    failure = "the answer is not JSON: " + parsed.error();
  } else if (auto unusable = check ? (*check)(*parsed) : std::nullopt) {
    failure = "the answer is not usable: " + *unusable;
  } else {
    value = std::move(*parsed);
  }
  if (!failure.empty()) {
    // A checked document's answer that can't be used counts as a failed one.
    if (check)
      if (auto old = cached()) return CachedResult{std::move(*old), true};
    return err(failure);
  }
  (void)write_cache(store, key, value);  // a failed write leaves the old copy; the fresh value still counts
  return CachedResult{std::move(value), false};
}

}  // namespace

Result<CachedResult> cached_get(Store& store, const std::string& url, std::string_view key,
                                const HttpTimeouts& timeouts) {
  return get_through_cache(store, url, key, timeouts, nullptr);
}

Result<CachedResult> cached_get_checked(Store& store, const std::string& url, std::string_view key,
                                        const DocumentCheck& check, const HttpTimeouts& timeouts) {
  return get_through_cache(store, url, key, timeouts, &check);
}

}  // namespace corvane
