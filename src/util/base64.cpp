/*
 * Encodes bytes to padded base64 through OpenSSL, and decodes only the one canonical form. The
 * text is checked before it reaches OpenSSL's block decoder.
 */
#include "util/base64.hpp"

#include <openssl/evp.h>

#include "util/text.hpp"

namespace corvane {

namespace {

int base64_value(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

}  // namespace

std::string encode_base64(std::string_view bytes) {
  std::string out(4 * ((bytes.size() + 2) / 3), '\0');
  int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                          reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
  out.resize(n < 0 ? 0 : static_cast<std::size_t>(n));
  return out;
}

std::optional<std::string> decode_base64(std::string_view text) {
  std::string_view s = trim(text);
  if (s.empty() || s.size() % 4 != 0) return std::nullopt;
  std::size_t pad = 0;
  // The length is at least four here, so looking back two places is in range; a '=' earlier in the
  // text fails the alphabet check below.
  if (s.back() == '=') pad = s[s.size() - 2] == '=' ? 2 : 1;
  for (std::size_t i = 0; i < s.size() - pad; ++i)
    if (base64_value(s[i]) < 0) return std::nullopt;
  // One '=' leaves two unused bits in the last data character and two '=' leave four, and those
  // bits must be zero: "QQ==" passes, "QR==" does not.
  if (pad == 1 && (base64_value(s[s.size() - 2]) & 0x03) != 0) return std::nullopt;
  if (pad == 2 && (base64_value(s[s.size() - 3]) & 0x0f) != 0) return std::nullopt;

  std::string out(s.size() / 4 * 3, '\0');
  int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                          reinterpret_cast<const unsigned char*>(s.data()), static_cast<int>(s.size()));
  // The block decoder yields three bytes per group, padding included, so the count must be exact
  // and the padded bytes are cut afterwards: "QQ==" decodes to three bytes and keeps one.
  if (n < 0 || static_cast<std::size_t>(n) != out.size()) return std::nullopt;
  out.resize(out.size() - pad);
  return out;
}

}  // namespace corvane
