/*
 * Checks bytes the way the game reads a server list. read_utf follows readUTF's checks and
 * messages, the small readers consume big-endian fields, and read_payload walks tag payloads
 * recursively. Each of these throws a Failure naming the Java exception when input runs short or
 * is malformed. The public functions catch it and return the text instead. utf16 turns UTF-8 into
 * the UTF-16 units that read_utf yields, so tests can compare the two.
 */
#include "game_reader.hpp"

#include <cstdint>

namespace corvane::test {
namespace {

// Thrown only inside this file and caught by the public functions before it leaves.
struct Failure {
  std::string text;
};

// DataInputStream.readUTF, step by step as Java 17 has it: the same order of
// checks and the same messages, counting positions within the string.
std::u16string read_utf(std::string_view data, std::size_t& pos) {
  // Compares the bytes remaining after `pos`, so the sum pos + 2 is never formed.
  if (data.size() - pos < 2) throw Failure{"EOFException"};
  // Big-endian count; the bytes 0x01 0x02 give 258.
  const std::size_t utflen = (static_cast<unsigned char>(data[pos]) << 8) | static_cast<unsigned char>(data[pos + 1]);
  if (data.size() - pos - 2 < utflen) throw Failure{"EOFException"};
  std::string_view bytearr = data.substr(pos + 2, utflen);
  auto byte = [&](std::size_t i) { return static_cast<int>(static_cast<signed char>(bytearr[i])); };
  std::u16string chararr;
  std::size_t count = 0;
  // Plain ASCII is copied first. The first byte above 127 hands over to the general loop, which
  // resumes at the same `count`.
  while (count < utflen) {
    int c = byte(count) & 0xff;
    if (c > 127) break;
    count++;
    chararr.push_back(static_cast<char16_t>(c));
  }
  while (count < utflen) {
    int c = byte(count) & 0xff;
    // The high nibble picks the sequence length. Leads 8 to 11 (continuation bytes) and 15 reach
    // the default case.
    switch (c >> 4) {
      case 0:
      case 1:
      case 2:
      case 3:
      case 4:
      case 5:
      case 6:
      case 7:
        count++;
        chararr.push_back(static_cast<char16_t>(c));
        break;
      case 12:
      case 13: {
        // `count` moves before the check, so the reported position is past the lead. A two-byte
        // lead at index 3 with a bad second byte reports byte 5.
        count += 2;
        if (count > utflen) throw Failure{"malformed input: partial character at end"};
        // byte() sign-extends, but the 0xC0 mask still isolates the top two bits.
        int char2 = byte(count - 1);
        if ((char2 & 0xC0) != 0x80) throw Failure{"malformed input around byte " + std::to_string(count)};
        chararr.push_back(static_cast<char16_t>(((c & 0x1F) << 6) | (char2 & 0x3F)));
        break;
      }
      case 14: {
        count += 3;
        if (count > utflen) throw Failure{"malformed input: partial character at end"};
        int char2 = byte(count - 2);
        int char3 = byte(count - 1);
        if (((char2 & 0xC0) != 0x80) || ((char3 & 0xC0) != 0x80))
          throw Failure{"malformed input around byte " + std::to_string(count - 1)};
        // Only 16 bits are built. Four-byte leads (0xF0 and up) are refused by the default case.
        chararr.push_back(static_cast<char16_t>(((c & 0x0F) << 12) | ((char2 & 0x3F) << 6) | ((char3 & 0x3F) << 0)));
        break;
      }
      default: throw Failure{"malformed input around byte " + std::to_string(count)};
    }
  }
  // `pos` moves only here, so a failed read leaves it where it was.
  pos += 2 + utflen;
  return chararr;
}

void take(std::string_view data, std::size_t& pos, std::size_t n) {
  if (data.size() - pos < n) throw Failure{"EOFException"};
  pos += n;
}

std::int64_t read_int(std::string_view data, std::size_t& pos) {
  std::size_t at = pos;
  take(data, pos, 4);
  std::uint32_t v = 0;
  // A big-endian read whose signed cast makes FF FF FF FF come out as -1.
  for (int i = 0; i < 4; ++i) v = (v << 8) | static_cast<unsigned char>(data[at + i]);
  return static_cast<std::int32_t>(v);
}

int read_byte(std::string_view data, std::size_t& pos) {
  std::size_t at = pos;
  take(data, pos, 1);
  return static_cast<unsigned char>(data[at]);
}

std::size_t read_count(std::string_view data, std::size_t& pos) {
  std::int64_t n = read_int(data, pos);
  // A negative length fails the way Java's array allocation does.
  if (n < 0) throw Failure{"NegativeArraySizeException"};
  return static_cast<std::size_t>(n);
}

void read_payload(std::string_view data, std::size_t& pos, int type, int depth) {
  // Lists and compounds add one level per nested payload.
  if (depth > 512) throw Failure{"Tried to read NBT tag with too high complexity, depth > 512"};
  // Payload sizes by tag id: 1, 2, 4 and 8 bytes; 7 is a counted byte array, 8 a string, 9 a list,
  // 10 a compound, 11 and 12 counted 4- and 8-byte arrays.
  switch (type) {
    case 0: return;
    case 1: take(data, pos, 1); return;
    case 2: take(data, pos, 2); return;
    case 3:
    case 5: take(data, pos, 4); return;
    case 4:
    case 6: take(data, pos, 8); return;
    case 7: take(data, pos, read_count(data, pos)); return;
    case 8: read_utf(data, pos); return;
    case 9: {
      int element = read_byte(data, pos);
      std::size_t n = read_count(data, pos);
      // Element type 0 is accepted only for an empty list.
      if (element == 0 && n > 0) throw Failure{"Missing type on ListTag"};
      for (std::size_t i = 0; i < n; ++i) read_payload(data, pos, element, depth + 1);
      return;
    }
    case 10:
      // Entries run until a 0 type byte; each one has a name and then a payload.
      for (;;) {
        int t = read_byte(data, pos);
        if (t == 0) return;
        read_utf(data, pos);
        read_payload(data, pos, t, depth + 1);
      }
    case 11: {
      std::size_t n = read_count(data, pos);
      // Each element is checked in turn, so a short file fails at the first missing one.
      for (std::size_t i = 0; i < n; ++i) take(data, pos, 4);
      return;
    }
    case 12: {
      std::size_t n = read_count(data, pos);
      for (std::size_t i = 0; i < n; ++i) take(data, pos, 8);
      return;
    }
    default: throw Failure{"Invalid tag id: " + std::to_string(type)};
  }
}

}  // namespace

// On failure, `text` is empty and `pos` is unchanged.
JavaUtf java_read_utf(std::string_view data, std::size_t& pos) {
  try {
    return JavaUtf{read_utf(data, pos), ""};
  } catch (const Failure& f) {
    return JavaUtf{{}, f.text};
  }
}

// A leading 0 byte is accepted as an empty file. Bytes after the root tag are not examined.
std::string game_read_error(std::string_view file) {
  try {
    std::size_t pos = 0;
    int type = read_byte(file, pos);
    if (type == 0) return "";
    read_utf(file, pos);
    read_payload(file, pos, type, 0);
    return "";
  } catch (const Failure& f) {
    return f.text;
  }
}

std::u16string utf16(std::string_view s) {
  std::u16string out;
  for (std::size_t i = 0; i < s.size();) {
    auto b = [&](std::size_t k) { return static_cast<char32_t>(static_cast<unsigned char>(s[k])); };
    char32_t c = b(i), cp;
    // The lead byte alone sets the length. Continuation bytes are not validated.
    std::size_t n = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
    // A sequence cut off at the end stops the loop, so the rest is dropped.
    if (i + n > s.size()) break;
    if (n == 1) cp = c;
    else if (n == 2) cp = ((c & 0x1F) << 6) | (b(i + 1) & 0x3F);
    else if (n == 3) cp = ((c & 0x0F) << 12) | ((b(i + 1) & 0x3F) << 6) | (b(i + 2) & 0x3F);
    else cp = ((c & 0x07) << 18) | ((b(i + 1) & 0x3F) << 12) | ((b(i + 2) & 0x3F) << 6) | (b(i + 3) & 0x3F);
    i += n;
    // Surrogate pair: U+1F600 gives 0xF600, which yields 0xD83D and 0xDE00.
    if (cp >= 0x10000) {
      out.push_back(static_cast<char16_t>(0xD800 + ((cp - 0x10000) >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 + ((cp - 0x10000) & 0x3FF)));
    } else {
      out.push_back(static_cast<char16_t>(cp));
    }
  }
  return out;
}

}  // namespace corvane::test
