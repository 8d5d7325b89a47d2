#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace corvane {

// Trims Unicode white space at both ends (ASCII white space and the
// White_Space characters of U+0085, U+00A0, U+1680, U+2000..U+200A,
// U+2028, U+2029, U+202F, U+205F, U+3000).
std::string_view trim(std::string_view s);

bool is_valid_utf8(std::string_view s);

// Length of the well-formed UTF-8 sequence at s[i] (its code point in `cp`),
// or 0 when none starts there.
std::size_t utf8_sequence(std::string_view s, std::size_t i, char32_t* cp = nullptr);

// The text with every invalid UTF-8 sequence replaced by U+FFFD.
std::string utf8_lossy(std::string_view s);

bool starts_with(std::string_view s, std::string_view prefix);
bool ends_with(std::string_view s, std::string_view suffix);

std::string ascii_lower(std::string_view s);

// The pieces between the separators, empty ones included ("a..b" gives three).
std::vector<std::string_view> split(std::string_view s, char sep);

// A whole unsigned 64-bit decimal number: ASCII digits after at most one "+",
// at least one digit, no overflow; none for anything else.
std::optional<std::uint64_t> parse_u64_decimal(std::string_view s);

// Replaces each "{}" in order with the next argument.
std::string format(std::string_view pattern, std::initializer_list<std::string_view> args);

}  // namespace corvane
