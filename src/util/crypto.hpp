// The program's few cryptographic helpers, on OpenSSL: hex text, SHA-2 digests,
// random bytes whose failure is an error, and Ed25519 verification that refuses
// a key that is not a point of the curve.
#pragma once

#include <openssl/types.h>

#include <cstddef>
#include <string>
#include <string_view>

#include "util/result.hpp"

namespace corvane {

enum class HexCase { Lower, Upper };

// Two hex digits per byte, in the bytes' order.
std::string hex_encode(std::string_view bytes, HexCase letters = HexCase::Lower);

// SHA-256 for "sha256", SHA-512 for anything else, over bytes that come
// piece by piece.
class Digest {
 public:
  explicit Digest(std::string_view algo);
  ~Digest();
  Digest(const Digest&) = delete;
  Digest& operator=(const Digest&) = delete;
  void update(std::string_view piece);
  // Lower-case hex, once; empty when the digest failed.
  std::string hex();

 private:
  EVP_MD_CTX* ctx_;
  bool ok_ = false;
};

// The same over bytes in hand.
std::string hex_digest(std::string_view algo, std::string_view bytes);

// `n` bytes from OpenSSL's generator. Failing to get them is an error ("no
// random bytes"), never a weaker fallback.
Result<std::string> random_bytes(std::size_t n);

// Whether 32 bytes encode a point of Edwards25519 (RFC 8032 decoding: y below
// p, and an x that exists for it).
bool is_ed25519_public_key(std::string_view key);

enum class Ed25519Verdict { Valid, BadKey, BadSignature };

// Checks a 64-byte signature of `message` by a 32-byte public key. A key of
// another length or off the curve is BadKey; a signature of another length or
// one that does not match is BadSignature.
Ed25519Verdict ed25519_verify(std::string_view public_key, std::string_view signature, std::string_view message);

}  // namespace corvane
