/*
 * Checks an update package against a minisign signature using the key from the settings.
 * parse_update_pubkey decodes the configured base64 text of a public-key file into an 8-byte key
 * id and a 32-byte Ed25519 key. verify_minisign parses the four-line signature file and checks its
 * algorithm and key id. It verifies the signature over the file's bytes ("Ed") or their
 * BLAKE2b-512 digest ("ED"), then the global signature over the signature and trusted comment. It
 * succeeds only when both signatures are valid.
 */
#include "update/minisign.hpp"

#include <fcntl.h>
#include <openssl/evp.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "util/base64.hpp"
#include "util/crypto.hpp"
#include "util/fs.hpp"
#include "util/text.hpp"

namespace corvane {

namespace {

// One trailing '\r' is stripped from each line so CRLF files parse, and trailing whitespace-only
// lines are dropped; blank lines in between stay, which matters for verify_minisign's exact count
// of four.
std::vector<std::string_view> text_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  for (auto line : split(text, '\n')) {
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
  }
  while (!lines.empty() && trim(lines.back()).empty()) lines.pop_back();
  return lines;
}

std::string_view chars(const unsigned char* p, std::size_t n) { return {reinterpret_cast<const char*>(p), n}; }

// The key id as minisign prints it (and names it in minisign.pub): the eight
// bytes read as a little-endian number, so the last byte comes first.
std::string key_id_text(std::string_view id) { return hex_encode(std::string(id.rbegin(), id.rend()), HexCase::Upper); }

// Feeds the file to OpenSSL piece by piece, so a large package is never held in memory whole; the
// callback returns false once a digest update fails.
Result<std::string> blake2b512_of(const fs::path& file) {
  int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return err("cannot read " + path_text(file) + ": " + errno_text(errno));
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  bool ok = ctx && EVP_DigestInit_ex(ctx.get(), EVP_blake2b512(), nullptr) == 1;
  Status read;
  if (ok)
    read = read_pieces(fd, [&](std::string_view piece) {
      ok = EVP_DigestUpdate(ctx.get(), piece.data(), piece.size()) == 1;
      return ok;
    });
  ::close(fd);
  if (!read) return err("cannot read " + path_text(file) + ": " + read.error());
  std::string out(64, '\0');
  unsigned len = 0;
  // 64 bytes is the BLAKE2b-512 digest length; any other length reported by OpenSSL counts as
  // failure.
  if (!ok || EVP_DigestFinal_ex(ctx.get(), reinterpret_cast<unsigned char*>(out.data()), &len) != 1 || len != 64)
    return err("cannot hash the package");
  return out;
}

}  // namespace

Result<MinisignKey> parse_update_pubkey(std::string_view setting) {
  // A blank setting is reported as no key at all rather than as bad base64.
  if (trim(setting).empty()) return err("the updater has no public key");
  auto text = decode_base64(setting);
  if (!text) return err("the updater's public key is not base64");
  auto lines = text_lines(*text);
  std::size_t i = 0;
  // The untrusted comment line is optional; the line after it, or the first line, must be the key.
  if (i < lines.size() && starts_with(lines[i], "untrusted comment:")) ++i;
  if (i >= lines.size()) return err("the updater's public key has no key line");
  auto raw = decode_base64(lines[i]);
  // A minisign Ed25519 public key decodes to 42 bytes: 2 algorithm bytes, an 8-byte key id at
  // offset 2 and the 32-byte key at offset 10, which the copies below take apart.
  if (!raw || raw->size() != 42 || raw->compare(0, 2, "Ed") != 0)
    return err("the updater's public key is not a minisign Ed25519 key");
  MinisignKey k;
  std::memcpy(k.id.data(), raw->data() + 2, 8);
  std::memcpy(k.key.data(), raw->data() + 10, 32);
  return k;
}

Status verify_minisign(const fs::path& file, std::string_view signature_file, const MinisignKey& key) {
  auto lines = text_lines(signature_file);
  // Exactly four lines are accepted (untrusted comment, signature, trusted comment, global
  // signature), so extra or missing lines are refused.
  if (lines.size() != 4 || !starts_with(lines[0], "untrusted comment:") || !starts_with(lines[2], "trusted comment: "))
    return err("the signature is not a minisign signature");
  auto sig = decode_base64(lines[1]);
  // 74 bytes are 2 algorithm bytes, an 8-byte key id and a 64-byte signature, split at offsets 2
  // and 10 below.
  if (!sig || sig->size() != 74) return err("the signature is not a minisign signature");
  const std::string_view alg = std::string_view(*sig).substr(0, 2);
  if (alg != "Ed" && alg != "ED") return err("the signature's algorithm is not supported");
  const std::string_view sig_id = std::string_view(*sig).substr(2, 8);
  const std::string_view key_id = chars(key.id.data(), key.id.size());
  // The key id is compared before the file is read, so a signature by another key fails without
  // hashing the package; both ids are shown as minisign prints them.
  if (sig_id != key_id)
    return err("the signature is by another key (key id " + key_id_text(sig_id) + ", expected " + key_id_text(key_id) +
               ")");
  const std::string_view signature = std::string_view(*sig).substr(10, 64);
  const std::string_view public_key = chars(key.key.data(), key.key.size());

  std::string message;
  // For "ED" the signed message is the 64-byte digest; for "Ed" the whole file is read into
  // memory.
  if (alg == "ED") {
    auto digest = blake2b512_of(file);
    if (!digest) return err(digest.error());
    message = std::move(*digest);
  } else {
    auto bytes = read_file(file);
    if (!bytes) return err(bytes.error());
    message = std::move(*bytes);
  }
  switch (ed25519_verify(public_key, signature, message)) {
    case Ed25519Verdict::Valid: break;
    case Ed25519Verdict::BadKey: return err("the updater's public key is not a valid Ed25519 key");
    case Ed25519Verdict::BadSignature: return err("the signature does not match the file");
  }

  auto global = decode_base64(lines[3]);
  if (!global || global->size() != 64) return err("the signature's trusted comment is not signed");
  // The global signature covers the 64 signature bytes followed by the trusted comment without its
  // prefix, so the comment can't be changed without the secret key.
  std::string signed_comment(signature);
  signed_comment += lines[2].substr(std::string_view("trusted comment: ").size());
  if (ed25519_verify(public_key, *global, signed_comment) != Ed25519Verdict::Valid)
    return err("the signature's trusted comment does not match");
  return {};
}

}  // namespace corvane
