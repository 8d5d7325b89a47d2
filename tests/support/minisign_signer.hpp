// Signs update packages in minisign's format with an Ed25519 key: the
// development key of tests/fixtures/update (dev-update-key.pem with the key id
// in dev-update-key.id, 16 hex digits in signature byte order) or a fresh one.
// Header-only.
#pragma once

#include <openssl/evp.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

#include "signing_key.hpp"
#include "support.hpp"
#include "util/crypto.hpp"

namespace corvane::test {

class MinisignSigner {
 public:
  using KeyId = std::array<unsigned char, 8>;

  struct Options {
    // "ED": over the BLAKE2b-512 of the file (minisign's default); "Ed": over
    // the file itself.
    std::string algorithm = "ED";
    std::string trusted_comment = "timestamp:1735689600\tfile:corvane-servers";
    // Written into the signature in place of the signer's own id.
    std::optional<KeyId> key_id;
    // The trusted comment shown differs from the one that was signed.
    bool tamper_trusted_comment = false;
  };

  MinisignSigner() {
    auto id = random_bytes(id_.size());
    if (!id) throw std::runtime_error(id.error());
    std::copy(id->begin(), id->end(), id_.begin());
  }
  MinisignSigner(const fs::path& pem, const fs::path& id_file) : key_(pem) {
    std::string hex = read_text(id_file);
    for (std::size_t i = 0; i < id_.size(); ++i)
      id_[i] = static_cast<unsigned char>(std::stoi(hex.substr(2 * i, 2), nullptr, 16));
  }
  static MinisignSigner development() {
    return MinisignSigner(fixture("update/dev-update-key.pem"), fixture("update/dev-update-key.id"));
  }

  const KeyId& key_id() const { return id_; }

  // The text of the minisign public-key file.
  std::string public_key_file() const {
    std::string raw = "Ed" + bytes(id_) + key_.public_raw();
    // minisign shows the id as a little-endian number.
    const std::string shown = hex_encode(std::string(id_.rbegin(), id_.rend()), HexCase::Upper);
    return "untrusted comment: minisign public key " + shown + "\n" + b64(raw) + "\n";
  }
  // The updater's "pubkey" setting: base64 of the public-key file.
  std::string pubkey_setting() const { return b64(public_key_file()); }

  // The text of a minisign signature file for `file_bytes`.
  std::string sign(const std::string& file_bytes) const { return sign(file_bytes, Options()); }
  std::string sign(const std::string& file_bytes, const Options& o) const {
    std::string message = o.algorithm == "ED" ? blake2b512(file_bytes) : file_bytes;
    std::string sig = raw_sign(message);
    std::string global = raw_sign(sig + o.trusted_comment);
    std::string comment = o.tamper_trusted_comment ? o.trusted_comment + " (edited)" : o.trusted_comment;
    return "untrusted comment: signature from minisign secret key\n" +
           b64(o.algorithm + bytes(o.key_id.value_or(id_)) + sig) + "\ntrusted comment: " + comment + "\n" +
           b64(global) + "\n";
  }
  // The manifest's "signature": base64 of the signature file.
  std::string sign_for_manifest(const std::string& file_bytes) const {
    return sign_for_manifest(file_bytes, Options());
  }
  std::string sign_for_manifest(const std::string& file_bytes, const Options& o) const {
    return b64(sign(file_bytes, o));
  }

  static std::string b64(const std::string& in) { return encode_base64(in); }

 private:
  static std::string bytes(const KeyId& id) { return std::string(reinterpret_cast<const char*>(id.data()), id.size()); }

  static std::string blake2b512(const std::string& in) {
    unsigned char out[EVP_MAX_MD_SIZE];
    unsigned len = 0;
    EVP_Digest(in.data(), in.size(), out, &len, EVP_blake2b512(), nullptr);
    return std::string(reinterpret_cast<const char*>(out), len);
  }

  std::string raw_sign(const std::string& msg) const { return key_.sign(msg); }

  SigningKey key_;
  KeyId id_{};
};

}  // namespace corvane::test
