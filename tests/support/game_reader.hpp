// The game's own way of reading a server list, written apart from the
// program's codec: every string goes through a faithful copy of Java's
// DataInputStream.readUTF, which the game calls for each NBT string and which
// refuses what the program's lenient reader would quietly repair.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace corvane::test {

// What readUTF gives for the string at `pos` (the two-byte count, then the
// bytes): the UTF-16 units, or the exception's text ("EOFException",
// "malformed input: partial character at end", "malformed input around byte
// N"). `pos` moves past the string on success.
struct JavaUtf {
  std::u16string text;
  std::string error;  // empty when read
};
JavaUtf java_read_utf(std::string_view data, std::size_t& pos);

// Reads a whole file as the game does (a named root tag, big-endian, every
// string through readUTF); answers the first failure's text, or "" when the
// game reads it all.
std::string game_read_error(std::string_view file);

// Units as UTF-16, for comparing what the game sees.
std::u16string utf16(std::string_view utf8);

}  // namespace corvane::test
