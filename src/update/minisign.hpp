// The update package's signature: a minisign signature file (algorithm "Ed"
// over the file, or "ED" over its BLAKE2b-512), whose key id must be that of
// the configured key and whose trusted comment carries a global signature.
#pragma once

#include <array>
#include <filesystem>
#include <string_view>

#include "util/result.hpp"

namespace corvane {

struct MinisignKey {
  std::array<unsigned char, 8> id{};
  std::array<unsigned char, 32> key{};
};

// The configured key: base64 of the text of a minisign public-key file.
Result<MinisignKey> parse_update_pubkey(std::string_view setting);

// Checks `file` against the text of a minisign signature file.
Status verify_minisign(const std::filesystem::path& file, std::string_view signature_file, const MinisignKey& key);

}  // namespace corvane
