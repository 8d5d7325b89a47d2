// Standard base64 (with padding), through OpenSSL.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace corvane {

std::string encode_base64(std::string_view bytes);
// Strict: white space only around the text, padding as required, and the bits
// below the last full byte zero (one encoding per value). None otherwise.
std::optional<std::string> decode_base64(std::string_view text);

}  // namespace corvane
