/*
 * Wraps OpenSSL for hex text, SHA-2 digests, random bytes and Ed25519 verification. Digest holds
 * one context from construction to destruction and records any failure in ok_, which also closes
 * the digest after its one hex call. ed25519_verify first decodes the public key with big-number
 * arithmetic and only then lets OpenSSL check the signature.
 */
#include "util/crypto.hpp"

#include <openssl/bn.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <climits>
#include <memory>

namespace corvane {

namespace {

using BnPtr = std::unique_ptr<BIGNUM, decltype(&BN_free)>;
BnPtr bn() { return BnPtr(BN_new(), BN_free); }

const unsigned char* bytes_of(std::string_view s) { return reinterpret_cast<const unsigned char*>(s.data()); }

}  // namespace

std::string hex_encode(std::string_view bytes, HexCase letters) {
  const char* digits = letters == HexCase::Upper ? "0123456789ABCDEF" : "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (unsigned char b : bytes) {
    // The high nibble comes first.
    out.push_back(digits[b >> 4]);
    out.push_back(digits[b & 15]);
  }
  return out;
}

Digest::Digest(std::string_view algo) : ctx_(EVP_MD_CTX_new()) {
  // Any algo other than "sha256" selects SHA-512. A null context or failed init leaves ok_ false,
  // so later updates do nothing and hex returns empty.
  ok_ = ctx_ && EVP_DigestInit_ex(ctx_, algo == "sha256" ? EVP_sha256() : EVP_sha512(), nullptr) == 1;
}

Digest::~Digest() { EVP_MD_CTX_free(ctx_); }

void Digest::update(std::string_view piece) {
  if (ok_) ok_ = EVP_DigestUpdate(ctx_, piece.data(), piece.size()) == 1;
}

std::string Digest::hex() {
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  if (!ok_ || EVP_DigestFinal_ex(ctx_, out, &len) != 1) return {};
  // Finalizing ends the digest, so a second hex call returns empty instead of finalizing again.
  ok_ = false;
  return hex_encode(std::string_view(reinterpret_cast<const char*>(out), len));
}

std::string hex_digest(std::string_view algo, std::string_view bytes) {
  Digest digest(algo);
  digest.update(bytes);
  return digest.hex();
}

Result<std::string> random_bytes(std::size_t n) {
  // RAND_bytes takes an int count, so larger requests are refused rather than truncated. Zero
  // bytes skip the call and give an empty string.
  if (n > static_cast<std::size_t>(INT_MAX)) return err("no random bytes");
  std::string out(n, '\0');
  if (n > 0 && RAND_bytes(reinterpret_cast<unsigned char*>(out.data()), static_cast<int>(n)) != 1)
    return err("no random bytes");
  return out;
}

// OpenSSL takes any 32 bytes as a raw Ed25519 key; the decoding rule is
// applied here so a key that names no point is refused as a key.
bool is_ed25519_public_key(std::string_view key) {
  if (key.size() != 32) return false;
  unsigned char le[32];
  for (std::size_t i = 0; i < 32; ++i) le[i] = static_cast<unsigned char>(key[i]);
  // The encoding is y in little-endian order, with bit 255 holding the sign of x, so that bit is
  // saved and cleared before y is read.
  const bool x_sign = (le[31] & 0x80) != 0;
  le[31] &= 0x7f;

  std::unique_ptr<BN_CTX, decltype(&BN_CTX_free)> ctx(BN_CTX_new(), BN_CTX_free);
  BnPtr p = bn(), y = bn(), d = bn(), t = bn(), u = bn(), v = bn(), e = bn(), r = bn();
  if (!ctx || !p || !y || !d || !t || !u || !v || !e || !r) return false;
  // p = 2^255 - 19
  if (!BN_set_bit(p.get(), 255) || !BN_sub_word(p.get(), 19)) return false;
  if (!BN_lebin2bn(le, 32, y.get())) return false;
  // Only a y below p is taken, so no point has a second encoding.
  if (BN_cmp(y.get(), p.get()) >= 0) return false;
  // d = -121665 / 121666 mod p
  if (!BN_set_word(t.get(), 121666) || !BN_mod_inverse(t.get(), t.get(), p.get(), ctx.get())) return false;
  if (!BN_copy(d.get(), p.get()) || !BN_sub_word(d.get(), 121665)) return false;
  if (!BN_mod_mul(d.get(), d.get(), t.get(), p.get(), ctx.get())) return false;
  // u = y^2 - 1, v = d y^2 + 1
  if (!BN_mod_sqr(t.get(), y.get(), p.get(), ctx.get())) return false;
  // r holds 1 here and serves as the constant in both u and v.
  if (!BN_one(r.get()) || !BN_mod_sub(u.get(), t.get(), r.get(), p.get(), ctx.get())) return false;
  if (!BN_mod_mul(v.get(), d.get(), t.get(), p.get(), ctx.get())) return false;
  if (!BN_mod_add(v.get(), v.get(), r.get(), p.get(), ctx.get())) return false;
  if (BN_is_zero(u.get())) return !x_sign;  // x = 0 has no negative root
  // Euler's criterion on u / v.
  if (!BN_mod_inverse(t.get(), v.get(), p.get(), ctx.get())) return false;
  if (!BN_mod_mul(t.get(), u.get(), t.get(), p.get(), ctx.get())) return false;
  // e = (p - 1) / 2; u / v raised to it gives 1 exactly when u / v is a nonzero square, that is,
  // when an x exists for this y.
  if (!BN_copy(e.get(), p.get()) || !BN_sub_word(e.get(), 1) || !BN_rshift1(e.get(), e.get())) return false;
  if (!BN_mod_exp(r.get(), t.get(), e.get(), p.get(), ctx.get())) return false;
  return BN_is_one(r.get());
}

// The key is checked before the signature length, so an off-curve key reports BadKey whatever the
// signature is.
Ed25519Verdict ed25519_verify(std::string_view public_key, std::string_view signature, std::string_view message) {
  if (!is_ed25519_public_key(public_key)) return Ed25519Verdict::BadKey;
  if (signature.size() != 64) return Ed25519Verdict::BadSignature;
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> pkey(
      EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, bytes_of(public_key), public_key.size()), EVP_PKEY_free);
  if (!pkey) return Ed25519Verdict::BadKey;
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  // Ed25519 takes no separate digest, hence the null digest here and the one-shot verify over the
  // whole message.
  if (!ctx || EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, pkey.get()) != 1)
    return Ed25519Verdict::BadSignature;
  if (EVP_DigestVerify(ctx.get(), bytes_of(signature), signature.size(), bytes_of(message), message.size()) != 1)
    return Ed25519Verdict::BadSignature;
  return Ed25519Verdict::Valid;
}

}  // namespace corvane
