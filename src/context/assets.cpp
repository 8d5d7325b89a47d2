/*
 * Serves the embedded front-end out of a constant asset table. Lookups go through a perfect hash
 * on the key and then compare the stored key, and the hit's bytes are Brotli-decompressed.
 * resolve_asset_path turns a request path into a table key and tries up to four candidates, taking
 * the first that decodes. For HTML it also builds the Content-Security-Policy. The policy holds
 * the page's script hashes and fresh per-response nonces, which replace the build-time
 * placeholders in the page body.
 */
#include "context/assets.hpp"

#include <brotli/decode.h>

#include <cstring>
#include <memory>
#include <stdexcept>

#include "util/crypto.hpp"

namespace corvane {

static_assert(sizeof(AssetEntry) == 32, "asset entries are four 64-bit words");

namespace {

// Size of both the compressed input slice fed per decoder call and the output buffer drained per
// call.
constexpr std::size_t kChunk = 4096;

template <typename Entry>
const Entry* map_find(const PerfectMap<Entry>& map, std::string_view key) {
  // A perfect hash sends every string, known or not, to some slot, so the stored key must be
  // compared afterwards.
  const auto index = phf_index(key, map.hash_key, map.disps, map.n_disps, map.n_entries);
  if (!index) return nullptr;
  const Entry& e = map.entries[*index];
  // Rejects a lookup that landed on another key's slot. This check is the only way an unknown key
  // yields nullptr.
  if (e.key_len != key.size() || std::memcmp(e.key, key.data(), key.size()) != 0) return nullptr;
  return &e;
}

// Streams the input in slices of at most kChunk bytes. After each slice it drains output until the
// decoder stops asking for room. It returns nullopt when the decoder cannot be created, reports an
// error, or still wants input once all of len is consumed.
std::optional<std::string> brotli_decode(const unsigned char* data, std::size_t len) {
  std::unique_ptr<BrotliDecoderState, decltype(&BrotliDecoderDestroyInstance)> dec(
      BrotliDecoderCreateInstance(nullptr, nullptr, nullptr), &BrotliDecoderDestroyInstance);
  if (!dec) return std::nullopt;
  std::string out;
  // The compressed length is only a starting capacity; output normally grows past it.
  out.reserve(len);
  unsigned char buf[kChunk];
  std::size_t pos = 0;
  for (;;) {
    // For len 10000, slices start at 0, 4096 and 8192; the last one is 1808 bytes.
    const std::size_t chunk = std::min(kChunk, len - pos);
    std::size_t avail_in = chunk;
    const uint8_t* next_in = data + pos;
    BrotliDecoderResult r;
    do {
      std::size_t avail_out = sizeof buf;
      uint8_t* next_out = buf;
      r = BrotliDecoderDecompressStream(dec.get(), &avail_in, &next_in, &avail_out, &next_out, nullptr);
      out.append(reinterpret_cast<const char*>(buf), sizeof buf - avail_out);
    } while (r == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT);
    // Advances by what the decoder actually consumed, which may be less than the slice.
    pos += chunk - avail_in;
    if (r == BROTLI_DECODER_RESULT_SUCCESS) return out;
    if (r == BROTLI_DECODER_RESULT_ERROR) return std::nullopt;
    // Needs more input: the stream is cut short when there is none left.
    if (pos >= len) return std::nullopt;
  }
}

// Value of one hex digit of either case, or -1 so the caller can leave a malformed escape as
// literal text.
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string percent_decode(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    // Decodes a "%" only when two characters follow it and both are hex digits. "%41b" gives "Ab",
    // while "%4" and "%zz" are copied unchanged.
    if (s[i] == '%' && i + 2 < s.size()) {
      const int hi = hex_value(s[i + 1]);
      const int lo = hex_value(s[i + 2]);
      if (hi >= 0 && lo >= 0) {
        out.push_back(static_cast<char>(hi * 16 + lo));
        i += 2;
        continue;
      }
    }
    out.push_back(s[i]);
  }
  return out;
}

// "/" followed by the path's components; empty and "." components drop out.
std::string key_from_path(std::string_view path) {
  // The bound start <= size lets the text after the last slash count as a component. "a//./b/"
  // gives "/a/b", and "" or "./" gives "/".
  std::string key;
  std::size_t start = 0;
  while (start <= path.size()) {
    std::size_t end = path.find('/', start);
    if (end == std::string_view::npos) end = path.size();
    const std::string_view part = path.substr(start, end - start);
    if (!part.empty() && part != ".") {
      key += '/';
      key += part;
    }
    start = end + 1;
  }
  return key.empty() ? std::string("/") : key;
}

// Throws rather than serving a page with a predictable nonce when no random bytes are available.
std::string random_nonce() {
  auto raw = random_bytes(16);
  if (!raw) throw std::runtime_error("no random bytes for the page nonce");
  return hex_encode(*raw);
}

// Replaces every occurrence; true when there was one.
bool replace_all(std::string& text, std::string_view from, std::string_view to) {
  bool any = false;
  // The next search starts after the inserted text, so a replacement is never scanned again.
  for (std::size_t pos = text.find(from); pos != std::string::npos; pos = text.find(from, pos + to.size())) {
    text.replace(pos, from.size(), to);
    any = true;
  }
  return any;
}

// Appends sources to one directive of a policy text ("name src src; ...").
void add_sources(std::string& csp, std::string_view directive, const std::string& sources) {
  // Every caller's sources begin with a space, so they can be appended straight after the last
  // token.
  if (sources.empty()) return;
  std::size_t pos = 0;
  for (;;) {
    const std::size_t begin = csp.find_first_not_of(' ', pos);
    if (begin == std::string::npos) break;
    std::size_t end = csp.find(';', begin);
    if (end == std::string::npos) end = csp.size();
    const std::string_view entry(csp.data() + begin, end - begin);
    // The name must be followed by a space or end the entry, so "script-src" does not match
    // "script-src-elem".
    if (entry.substr(0, directive.size()) == directive &&
        (entry.size() == directive.size() || entry[directive.size()] == ' ')) {
      std::size_t insert_at = end;
      while (insert_at > begin && csp[insert_at - 1] == ' ') --insert_at;
      csp.insert(insert_at, sources);
      return;
    }
    pos = end + 1;
  }
  // When no entry has that name, a new directive "; name sources" is added at the end.
  csp += "; ";
  csp += directive;
  csp += sources;
}

bool ends_with(std::string_view s, std::string_view suffix) {
  return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

}  // namespace

std::optional<std::string> asset_get(const AssetTable& table, std::string_view key) {
  const AssetEntry* e = map_find(table.assets, key);
  if (!e) return std::nullopt;
  return brotli_decode(e->data, e->data_len);
}

// Yields the compressed bytes as stored, with no decoding.
std::vector<AssetRef> asset_iter(const AssetTable& table) {
  std::vector<AssetRef> out;
  out.reserve(table.assets.n_entries);
  for (std::size_t i = 0; i < table.assets.n_entries; ++i) {
    const AssetEntry& e = table.assets.entries[i];
    out.push_back({std::string_view(e.key, e.key_len), std::span<const unsigned char>(e.data, e.data_len)});
  }
  return out;
}

std::vector<ScriptHash> page_script_hashes(const AssetTable& table, std::string_view page_key) {
  // Global hashes come first and page hashes follow. A page key missing from the page map adds
  // none.
  std::vector<ScriptHash> out(table.global_hashes, table.global_hashes + table.n_global_hashes);
  if (const PageHashes* p = map_find(table.pages, page_key)) out.insert(out.end(), p->hashes, p->hashes + p->count);
  return out;
}

std::string_view mime_for_key(std::string_view key) {
  const std::size_t slash = key.rfind('/');
  const std::size_t dot = key.rfind('.');
  // A dot that comes before the last slash is part of a directory name, so "/a.b/c" has no
  // extension.
  if (dot == std::string_view::npos || (slash != std::string_view::npos && dot < slash)) {
    return "application/octet-stream";
  }
  std::string ext(key.substr(dot + 1));
  for (char& c : ext) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  static constexpr std::pair<std::string_view, std::string_view> types[] = {
      {"html", "text/html"},   {"htm", "text/html"},         {"js", "text/javascript"},    {"mjs", "text/javascript"},
      {"css", "text/css"},     {"json", "application/json"}, {"svg", "image/svg+xml"},     {"png", "image/png"},
      {"jpg", "image/jpeg"},   {"jpeg", "image/jpeg"},       {"gif", "image/gif"},         {"webp", "image/webp"},
      {"ico", "image/x-icon"}, {"woff2", "font/woff2"},      {"woff", "font/woff"},        {"ttf", "font/ttf"},
      {"otf", "font/otf"},     {"txt", "text/plain"},        {"wasm", "application/wasm"}, {"map", "application/json"},
  };
  for (const auto& [e, type] : types) {
    if (ext == e) return type;
  }
  return "application/octet-stream";
}

std::optional<AssetResponse> resolve_asset_path(const AssetTable& table, std::string_view request_path,
                                                std::string_view channel_origin) {
  std::string_view path = request_path;
  // Drops the query and fragment first, so a "?" or "#" never becomes part of the key.
  if (const std::size_t cut = path.find_first_of("?#"); cut != std::string_view::npos) path = path.substr(0, cut);
  if (!path.empty() && path.back() == '/') path.remove_suffix(1);
  std::string decoded = percent_decode(path);
  const std::size_t lead = decoded.find_first_not_of('/');
  // Strips every leading slash; an empty or all-slash path then falls back to index.html.
  decoded.erase(0, lead == std::string::npos ? decoded.size() : lead);
  if (decoded.empty()) decoded = "index.html";

  const std::string key = key_from_path(decoded);
  // "/docs/?x=1" becomes key "/docs", tried as "/docs", "/docs.html", "/docs/index.html", then
  // "/index.html". The first that is present and decodes is served.
  const std::string candidates[] = {key, key + ".html", key + "/index.html", "/index.html"};
  for (const std::string& candidate : candidates) {
    std::optional<std::string> bytes = asset_get(table, candidate);
    if (!bytes) continue;
    AssetResponse res;
    res.bytes = std::move(*bytes);
    res.mime = std::string(mime_for_key(candidate));
    res.key = candidate;
    if (ends_with(candidate, ".html")) {
      // Keeps the template up to "{origin}" and appends the channel origin in its place.
      std::string csp(kCspTemplate.substr(0, kCspTemplate.find("{origin}")));
      csp += channel_origin;
      std::string script_sources;
      for (const ScriptHash& h : page_script_hashes(table, candidate)) {
        script_sources += ' ';
        script_sources += h.source;
      }
      // Style and script get separate nonces, new for every response. Each goes into the policy
      // only when its placeholder occurred in the page.
      const std::string style_nonce = random_nonce();
      if (replace_all(res.bytes, kStyleNoncePlaceholder, style_nonce)) {
        add_sources(csp, "style-src", " 'nonce-" + style_nonce + "'");
      }
      const std::string script_nonce = random_nonce();
      if (replace_all(res.bytes, kScriptNoncePlaceholder, script_nonce)) {
        script_sources += " 'nonce-" + script_nonce + "'";
      }
      // Always runs, so the page hashes reach the policy even when no script nonce was used.
      add_sources(csp, "script-src", script_sources);
      res.csp = std::move(csp);
    }
    return res;
  }
  return std::nullopt;
}

}  // namespace corvane
