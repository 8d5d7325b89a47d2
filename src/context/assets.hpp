#pragma once
// The embedded front-end: every file of the web build, Brotli-compressed, in a
// perfect hash table of constant data, and the page serving on top of it.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "context/siphash.hpp"

namespace corvane {

// Written into the nonce attribute of the pages' inline <style> (and <script>)
// elements at build time; each HTML response replaces it with a fresh nonce.
inline constexpr std::string_view kStyleNoncePlaceholder = "__CORVANE_STYLE_NONCE__";
inline constexpr std::string_view kScriptNoncePlaceholder = "__CORVANE_SCRIPT_NONCE__";

// The policy every HTML page is served with, before its hashes and nonces;
// {origin} is the command channel's HTTP origin.
inline constexpr std::string_view kCspTemplate =
    "default-src 'self'; img-src 'self' https: data: blob:; style-src 'self' 'unsafe-inline'; "
    "font-src 'self' data:; script-src 'self'; connect-src ipc: {origin}";

// Four 64-bit words: key text, key length, compressed data, compressed length.
struct AssetEntry {
  const char* key;
  std::uint64_t key_len;
  const unsigned char* data;
  std::uint64_t data_len;
};

enum class ScriptHashKind { Script };

struct ScriptHash {
  ScriptHashKind kind = ScriptHashKind::Script;
  std::string_view source;  // "'sha256-BASE64'"
};

struct PageHashes {
  const char* key;
  std::uint64_t key_len;
  const ScriptHash* hashes;
  std::uint64_t count;
};

template <typename Entry>
struct PerfectMap {
  std::uint64_t hash_key = 0;
  const Displacement* disps = nullptr;
  std::size_t n_disps = 0;
  const Entry* entries = nullptr;
  std::size_t n_entries = 0;
};

struct AssetTable {
  PerfectMap<AssetEntry> assets;
  const ScriptHash* global_hashes = nullptr;
  std::size_t n_global_hashes = 0;
  PerfectMap<PageHashes> pages;
};

// The table compiled into the program (generated from the web build).
const AssetTable& embedded_assets();

// The program's icon as a 128 x 128 PNG (window and launcher-profile icon).
std::string_view icon_png_128();

// The decompressed contents of the file with that key, or nullopt when the key
// is not in the table or its stream is corrupt or cut short.
std::optional<std::string> asset_get(const AssetTable& table, std::string_view key);

struct AssetRef {
  std::string_view key;
  std::span<const unsigned char> compressed;
};

// Every entry in table order.
std::vector<AssetRef> asset_iter(const AssetTable& table);

// The global script hashes followed by those of the page (none for a page that
// is not in the page map).
std::vector<ScriptHash> page_script_hashes(const AssetTable& table, std::string_view page_key);

struct AssetResponse {
  std::string bytes;
  std::string mime;
  std::optional<std::string> csp;  // Content-Security-Policy value, for HTML pages
  std::string key;                 // the table key that was served
};

// The response for a request path of the program's own origin: the file, or the
// fallbacks key.html, key/index.html and /index.html. HTML pages come with their
// policy and fresh nonces. nullopt only when not even /index.html can be served.
std::optional<AssetResponse> resolve_asset_path(const AssetTable& table, std::string_view request_path,
                                                std::string_view channel_origin);

// The content type for a key, from its extension.
std::string_view mime_for_key(std::string_view key);

}  // namespace corvane
