#include "client/manifest.hpp"

#include <optional>

#include "api/http.hpp"
#include "store/write_atomic.hpp"
#include "util/base64.hpp"
#include "util/crypto.hpp"
#include "util/text.hpp"

namespace corvane {
namespace {

constexpr const char* kManifestFile = "client_manifest.json";
constexpr const char* kSignatureFile = "client_manifest.sig";

// The HTTP client's text for a failed GET, or none when the body arrived.
std::optional<std::string> get_failure(const HttpResult& answer) {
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
    request.url = url + ".sig";
    HttpResult signature = client.send(request);
    failure = get_failure(signature);
    if (!failure) signature_text = utf8_lossy(signature.body);
  }

  if (!failure) {
    if (auto v = verify_manifest_signature(manifest_bytes, signature_text, public_key); !v) return err(v.error());
    std::error_code ec;
    fs::create_directories(cache_dir, ec);
    // The pair is written and read together, so it always belongs together.
    FolderLock lock(cache_dir);
    (void)write_atomic(cache_dir / kManifestFile, manifest_bytes);
    (void)write_atomic(cache_dir / kSignatureFile, signature_text);
    auto doc = parse_manifest(manifest_bytes);
    if (!doc) return err(doc.error());
    return FetchedManifest{std::move(*doc), false};
  }

  Result<std::string> cached = err(""), cached_sig = err("");
  {
    FolderLock lock(cache_dir);
    cached = read_file(cache_dir / kManifestFile);
    cached_sig = read_file(cache_dir / kSignatureFile);
  }
  if (!cached || !cached_sig) return err(*failure);
  if (auto v = verify_manifest_signature(*cached, utf8_lossy(*cached_sig), public_key); !v) return err(v.error());
  auto doc = parse_manifest(*cached);
  if (!doc) return err(doc.error());
  return FetchedManifest{std::move(*doc), true};
}

Json client_info_json(const FetchedManifest& fetched) {
  Json supported = Json::array();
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
