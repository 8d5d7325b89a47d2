#include "client/manifest.hpp"

#include <openssl/bn.h>
#include <openssl/evp.h>

#include <memory>
#include <optional>

#include "api/http.hpp"
#include "store/write_atomic.hpp"
#include "util/base64.hpp"
#include "util/text.hpp"

namespace corvane {
namespace {

constexpr const char* kManifestFile = "client_manifest.json";
constexpr const char* kSignatureFile = "client_manifest.sig";

using BnPtr = std::unique_ptr<BIGNUM, decltype(&BN_free)>;
BnPtr bn() { return BnPtr(BN_new(), BN_free); }

// RFC 8032 point decoding, as far as it decides validity: y below p, and
// (y^2 - 1) / (d y^2 + 1) a square whose root may carry the sign bit.
bool is_edwards25519_point(const std::string& key) {
  unsigned char le[32];
  for (int i = 0; i < 32; ++i) le[i] = static_cast<unsigned char>(key[static_cast<std::size_t>(i)]);
  const bool x_sign = (le[31] & 0x80) != 0;
  le[31] &= 0x7f;

  std::unique_ptr<BN_CTX, decltype(&BN_CTX_free)> ctx(BN_CTX_new(), BN_CTX_free);
  BnPtr p = bn(), y = bn(), d = bn(), t = bn(), u = bn(), v = bn(), e = bn(), r = bn();
  if (!ctx || !p || !y || !d || !t || !u || !v || !e || !r) return false;
  // p = 2^255 - 19
  if (!BN_set_bit(p.get(), 255) || !BN_sub_word(p.get(), 19)) return false;
  if (!BN_lebin2bn(le, 32, y.get())) return false;
  if (BN_cmp(y.get(), p.get()) >= 0) return false;
  // d = -121665 / 121666 mod p
  if (!BN_set_word(t.get(), 121666) || !BN_mod_inverse(t.get(), t.get(), p.get(), ctx.get())) return false;
  if (!BN_copy(d.get(), p.get()) || !BN_sub_word(d.get(), 121665)) return false;
  if (!BN_mod_mul(d.get(), d.get(), t.get(), p.get(), ctx.get())) return false;
  // u = y^2 - 1, v = d y^2 + 1
  if (!BN_mod_sqr(t.get(), y.get(), p.get(), ctx.get())) return false;
  if (!BN_one(r.get()) || !BN_mod_sub(u.get(), t.get(), r.get(), p.get(), ctx.get())) return false;
  if (!BN_mod_mul(v.get(), d.get(), t.get(), p.get(), ctx.get())) return false;
  if (!BN_mod_add(v.get(), v.get(), r.get(), p.get(), ctx.get())) return false;
  if (BN_is_zero(u.get())) return !x_sign;  // x = 0 has no negative root
  // Euler's criterion on u / v.
  if (!BN_mod_inverse(t.get(), v.get(), p.get(), ctx.get())) return false;
  if (!BN_mod_mul(t.get(), u.get(), t.get(), p.get(), ctx.get())) return false;
  if (!BN_copy(e.get(), p.get()) || !BN_sub_word(e.get(), 1) || !BN_rshift1(e.get(), e.get())) return false;
  if (!BN_mod_exp(r.get(), t.get(), e.get(), p.get(), ctx.get())) return false;
  return BN_is_one(r.get());
}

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
  if (!is_edwards25519_point(*key)) return err("bad public key");

  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> pkey(
      EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, reinterpret_cast<const unsigned char*>(key->data()), 32),
      EVP_PKEY_free);
  if (!pkey) return err("bad public key");
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  if (!ctx || EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, pkey.get()) != 1)
    return err("manifest signature is not valid");
  int ok = EVP_DigestVerify(ctx.get(), reinterpret_cast<const unsigned char*>(sig->data()), sig->size(),
                            reinterpret_cast<const unsigned char*>(manifest.data()), manifest.size());
  if (ok != 1) return err("manifest signature is not valid");
  return {};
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
