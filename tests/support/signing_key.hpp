// An Ed25519 key pair for tests that sign what the program verifies: a fresh
// one, or the one in a PEM file. Header-only.
#pragma once

#include <openssl/evp.h>
#include <openssl/pem.h>

#include <cstdio>
#include <memory>
#include <stdexcept>
#include <string>

#include "support.hpp"
#include "util/base64.hpp"

namespace corvane::test {

inline std::string base64(const std::string& bytes) { return encode_base64(bytes); }

// An Ed25519 key pair: a fresh one, or the one in a PEM file.
class SigningKey {
 public:
  SigningKey() {
    EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_id(EVP_PKEY_ED25519, nullptr);
    EVP_PKEY* k = nullptr;
    if (!ctx || EVP_PKEY_keygen_init(ctx) != 1 || EVP_PKEY_keygen(ctx, &k) != 1) throw std::runtime_error("keygen");
    EVP_PKEY_CTX_free(ctx);
    key_.reset(k);
  }
  explicit SigningKey(const fs::path& pem) {
    FILE* f = std::fopen(pem.c_str(), "r");
    if (!f) throw std::runtime_error("no key file");
    key_.reset(PEM_read_PrivateKey(f, nullptr, nullptr, nullptr));
    std::fclose(f);
    if (!key_) throw std::runtime_error("bad key file");
  }

  std::string public_raw() const {
    std::string raw(32, '\0');
    std::size_t len = raw.size();
    EVP_PKEY_get_raw_public_key(key_.get(), reinterpret_cast<unsigned char*>(raw.data()), &len);
    return raw;
  }
  std::string public_base64() const { return base64(public_raw()); }
  std::string sign(const std::string& bytes) const {
    std::string sig(64, '\0');
    std::size_t len = sig.size();
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    EVP_DigestSignInit(ctx, nullptr, nullptr, nullptr, key_.get());
    EVP_DigestSign(ctx, reinterpret_cast<unsigned char*>(sig.data()), &len,
                   reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
    EVP_MD_CTX_free(ctx);
    return sig;
  }
  std::string sign_base64(const std::string& bytes) const { return base64(sign(bytes)); }

 private:
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key_{nullptr, EVP_PKEY_free};
};

}  // namespace corvane::test
