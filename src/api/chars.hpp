// Character-wise name mapping shared by the cache file names and slugs.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace corvane::api_detail {

// Walks the first `limit` characters of `text` (UTF-8 scalar values; a byte
// that starts no valid sequence counts as one character), keeping ASCII
// letters, digits and the bytes of `also_keep`, and giving "_" for any other.
std::string map_name_chars(std::string_view text, std::size_t limit, std::string_view also_keep);

}  // namespace corvane::api_detail
