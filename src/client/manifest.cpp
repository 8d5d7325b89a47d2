/*
 * Fetches the client manifest and its detached signature over HTTP, checks the signature with
 * Ed25519 against the raw bytes, and caches the verified pair. When either download fails, it
 * falls back to the cached pair and verifies it again. The cache is one JSON file written in one
 * atomic step; the two older files are read only while that file is absent. client_info turns the
 * result into the command's answer.
 */
#include "client/manifest.hpp"

#include <optional>

#include "api/http.hpp"
#include "store/write_atomic.hpp"
#include "util/base64.hpp"
#include "util/crypto.hpp"
#include "util/text.hpp"

namespace corvane {
namespace {

// The cached manifest and its signature, in one file so that one rename
// replaces both: a stop anywhere leaves the old pair or the new one.
constexpr const char* kPairFile = "client_manifest_pair.json";
// The two files older versions wrote one after the other; still read while
// no pair file exists, and removed once one does.
constexpr const char* kManifestFile = "client_manifest.json";
constexpr const char* kSignatureFile = "client_manifest.sig";

struct CachedPair {
  std::string manifest;
  std::string signature;
};

// {"manifest": the bytes in base64 (kept exactly), "signature": the text}.
std::string pair_file_text(std::string_view manifest, std::string_view signature) {
  Json doc = Json::object();
  doc["manifest"] = encode_base64(manifest);
  doc["signature"] = std::string(signature);
  return dump_pretty(doc);
}

// Any read, JSON, type or base64 problem yields no pair rather than an error, so the caller sees
// an empty cache.
std::optional<CachedPair> read_pair_file(const fs::path& path) {
  auto text = read_file(path);
  if (!text) return std::nullopt;
  auto doc = parse_json(*text);
  if (!doc || !doc->is_object()) return std::nullopt;
  auto m = doc->find("manifest");
  auto s = doc->find("signature");
  if (m == doc->end() || s == doc->end() || !m->is_string() || !s->is_string()) return std::nullopt;
  auto manifest = decode_base64(m->get<std::string>());
  if (!manifest) return std::nullopt;
  return CachedPair{std::move(*manifest), s->get<std::string>()};
}

std::optional<CachedPair> read_cached_pair(const fs::path& cache_dir) {
  std::error_code ec;
  // Once the pair file exists it alone decides: a corrupt pair file yields no cache even when the
  // older two files remain, and a failed existence check counts as absent.
  if (fs::exists(cache_dir / kPairFile, ec)) return read_pair_file(cache_dir / kPairFile);
  auto manifest = read_file(cache_dir / kManifestFile);
  auto signature = read_file(cache_dir / kSignatureFile);
  if (!manifest || !signature) return std::nullopt;
  return CachedPair{std::move(*manifest), utf8_lossy(*signature)};
}

// The HTTP client's text for a failed GET, or none when the body arrived.
std::optional<std::string> get_failure(const HttpResult& answer) {
  // No answer gives offline, and a status outside 2xx gives, for example, HTTP 503; only a 2xx
  // answer reports the client's own error text.
  if (!answer.answered) return std::string("offline");
  if (answer.status < 200 || answer.status > 299) return "HTTP " + std::to_string(answer.status);
  if (!answer.error.empty()) return answer.error;
  return std::nullopt;
}

Result<Json> parse_manifest(std::string_view bytes) {
  auto doc = parse_json(bytes);
  if (!doc) return err("manifest: " + doc.error());
  return std::move(*doc);
}

}  // namespace

std::string client_manifest_url(const Env& env) {
  if (auto v = env.get("CORVANE_CLIENT_MANIFEST"); v && is_valid_utf8(*v)) return *v;
  return client_build::default_manifest_url();
}

Status verify_manifest_signature(std::string_view manifest, std::string_view signature, std::string_view public_key) {
  // The key must decode to exactly 32 bytes and the signature to 64 before the verifier runs; a
  // key the verifier rejects reports the same text as a wrongly sized one.
  auto key = decode_base64(public_key);
  if (!key || key->size() != 32) return err("bad public key");
  auto sig = decode_base64(signature);
  if (!sig || sig->size() != 64) return err("bad signature");
  switch (ed25519_verify(*key, *sig, manifest)) {
    case Ed25519Verdict::Valid: return {};
    case Ed25519Verdict::BadKey: return err("bad public key");
    case Ed25519Verdict::BadSignature: break;
  }
  return err("manifest signature is not valid");
}

Result<FetchedManifest> fetch_client_manifest(const fs::path& cache_dir, const Env& env, std::string_view public_key) {
  const std::string url = client_manifest_url(env);
  HttpClient client = http_client();
  HttpRequest request;
  request.url = url;
  request.read_error_bodies = false;

  std::optional<std::string> failure;
  std::string manifest_bytes;
  std::string signature_text;
  HttpResult manifest = client.send(request);
  failure = get_failure(manifest);
  if (!failure) {
    manifest_bytes = std::move(manifest.body);
    // The signature is fetched only after the manifest arrived, from the same URL with .sig
    // appended; a failure of either sends control to the cached pair.
    request.url = url + ".sig";
    HttpResult signature = client.send(request);
    failure = get_failure(signature);
    if (!failure) signature_text = utf8_lossy(signature.body);
  }

  if (!failure) {
    // A freshly fetched manifest that fails verification is an error, with no fallback to the
    // cache.
    if (auto v = verify_manifest_signature(manifest_bytes, signature_text, public_key); !v) return err(v.error());
    std::error_code ec;
    fs::create_directories(cache_dir, ec);
    // Errors creating the folder or writing the pair are ignored, because the cache only serves
    // later offline runs; the older files are removed only once the pair is in place.
    if (write_atomic(cache_dir / kPairFile, pair_file_text(manifest_bytes, signature_text))) {
      fs::remove(cache_dir / kManifestFile, ec);
      fs::remove(cache_dir / kSignatureFile, ec);
    }
    auto doc = parse_manifest(manifest_bytes);
    if (!doc) return err(doc.error());
    return FetchedManifest{std::move(*doc), false};
  }

  // Without a cache, the error is the network failure, such as offline or HTTP 404; a cached pair
  // is re-verified with the current key, so one signed for another key is refused.
  std::optional<CachedPair> cached = read_cached_pair(cache_dir);
  if (!cached) return err(*failure);
  if (auto v = verify_manifest_signature(cached->manifest, cached->signature, public_key); !v) return err(v.error());
  auto doc = parse_manifest(cached->manifest);
  if (!doc) return err(doc.error());
  return FetchedManifest{std::move(*doc), true};
}

Json client_info_json(const FetchedManifest& fetched) {
  Json supported = Json::array();
  // Collects each build's mc string in manifest order, skipping non-object builds and those
  // without a string mc; a non-object manifest yields an empty list.
  if (fetched.manifest.is_object()) {
    auto builds = fetched.manifest.find("builds");
    if (builds != fetched.manifest.end() && builds->is_array())
      for (const auto& b : *builds) {
        if (!b.is_object()) continue;
        auto mc = b.find("mc");
        if (mc != b.end() && mc->is_string()) supported.push_back(*mc);
      }
  }
  Json out = Json::object();
  out["manifest"] = fetched.manifest;
  out["supported"] = std::move(supported);
  out["offline"] = fetched.offline;
  return out;
}

Result<Json> client_info(Store& store) {
  auto fetched = fetch_client_manifest(store.data_dir / "cache", store.env);
  if (!fetched) return err(fetched.error());
  return client_info_json(*fetched);
}

}  // namespace corvane
