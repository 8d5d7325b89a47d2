/*
 * Converts between the game's binary tag format and a tree of Tag values. Reading goes through a
 * forward-only NbtCursor: nbt_take hands out byte slices and refuses any count beyond what
 * remains, the fixed-size readers build on it, and read_nbt_payload recurses through lists and
 * compounds with a depth count, each level passing the first error up unchanged. Strings cross
 * between the file's modified UTF-8 and UTF-8 text, and lone surrogates are kept so that a rewrite
 * gives back the bytes that were read. Writing appends to a string and cuts each string to 65,535
 * bytes at a whole character. The last functions find, replace or insert members of a compound or
 * list in place.
 */
#include "nbt/nbt.hpp"

#include "util/text.hpp"

#include <algorithm>

namespace corvane {
namespace {

// Room reserved ahead of reading, whatever a count says; beyond it a list grows
// as its elements are actually read, so the input's length bounds memory.
constexpr std::size_t kMaxReserve = 4096;

// Put in place of each input byte that starts no sequence the decoders accept.
constexpr std::uint32_t kReplacement = 0xFFFD;

// Folds bytes most significant first; "\x01\x02" gives 0x0102. Callers pass 2, 4 or 8 bytes, all
// of which fit the 64-bit result.
std::uint64_t be(std::string_view b) {
  std::uint64_t v = 0;
  for (char ch : b) v = (v << 8) | static_cast<unsigned char>(ch);
  return v;
}

// Appends the low `bytes` bytes of v, most significant first; put_be(out, 0x0102, 2) appends 01
// 02, and higher bits are dropped.
void put_be(std::string& out, std::uint64_t v, int bytes) {
  for (int i = bytes - 1; i >= 0; --i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

// Surrogate values are not rejected, so U+D800 comes out as ED A0 80, the form the decoder keeps
// for a lone surrogate.
void put_utf8(std::string& out, std::uint32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

// Encodes one UTF-16 unit in one to three bytes. A zero unit becomes C0 80 rather than a zero
// byte.
void put_unit(std::string& out, std::uint32_t u) {
  if (u >= 0x01 && u <= 0x7F) {
    out.push_back(static_cast<char>(u));
  } else if (u < 0x800) {  // U+0000 included: never a zero byte
    out.push_back(static_cast<char>(0xC0 | (u >> 6)));
    out.push_back(static_cast<char>(0x80 | (u & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xE0 | (u >> 12)));
    out.push_back(static_cast<char>(0x80 | ((u >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (u & 0x3F)));
  }
}

// The code point of the well-formed UTF-8 sequence at s[i] and its length, or
// U+FFFD and 1 for anything else. A lone surrogate that the reader kept in its
// three-byte form (ED A0 80 to ED BF BF) is that unit again.
std::uint32_t next_code_point(std::string_view s, std::size_t i, std::size_t& len) {
  auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  // Tested before utf8_sequence so that the reader's three-byte surrogate form counts as that
  // unit; ED A0 80 gives 0xD000 | (0x20 << 6) | 0 = 0xD800.
  if (b(i) == 0xED && i + 2 < s.size() && b(i + 1) >= 0xA0 && b(i + 1) <= 0xBF && (b(i + 2) & 0xC0) == 0x80) {
    len = 3;
    return 0xD000u | ((b(i + 1) & 0x3Fu) << 6) | (b(i + 2) & 0x3Fu);
  }
  char32_t cp = 0;
  len = utf8_sequence(s, i, &cp);
  // A zero length means no well-formed sequence starts at i; consuming one byte keeps the caller's
  // loop advancing.
  if (len == 0) {
    len = 1;
    return kReplacement;
  }
  return static_cast<std::uint32_t>(cp);
}

bool is_high_surrogate_at(std::string_view enc, std::size_t i) {
  return i + 2 < enc.size() && static_cast<unsigned char>(enc[i]) == 0xED &&
         (static_cast<unsigned char>(enc[i + 1]) & 0xF0) == 0xA0;
}
bool is_low_surrogate_at(std::string_view enc, std::size_t i) {
  return i + 2 < enc.size() && static_cast<unsigned char>(enc[i]) == 0xED &&
         (static_cast<unsigned char>(enc[i + 1]) & 0xF0) == 0xB0;
}

// The longest start of the encoded form that is at most 65,535 bytes and ends
// on a whole character: never inside a unit, never between the two units of a
// surrogate pair, so the game's reader takes every string the writer makes.
std::size_t fitting_length(std::string_view enc) {
  if (enc.size() <= 0xFFFF) return enc.size();
  // Index 0xFFFF is the first byte past the limit. Stepping back over continuation bytes makes n
  // the start of a character, so exactly n bytes are kept.
  std::size_t n = 0xFFFF;
  while (n > 0 && (static_cast<unsigned char>(enc[n]) & 0xC0) == 0x80) --n;
  // A low surrogate at n with a high one three bytes before it forms a pair, and both units are
  // dropped; e.g. n = 0xFFFC becomes 0xFFF9.
  if (n >= 3 && is_low_surrogate_at(enc, n) && is_high_surrogate_at(enc, n - 3)) n -= 3;
  return n;
}

// Bytes 0x01 to 0x7F mean the same in both encodings (most names and addresses).
bool plain_ascii(std::string_view s) {
  // An empty string counts as plain, so both converters return it unchanged.
  for (char ch : s) {
    auto c = static_cast<unsigned char>(ch);
    if (c == 0 || c >= 0x80) return false;
  }
  return true;
}

template <class T>
Result<std::vector<T>> read_int_array(NbtCursor& c) {
  // The count is already known to be non-negative. Each element goes through nbt_take, so a count
  // larger than the input ends in "truncated NBT" once the input is used up.
  auto count = read_nbt_len(c);
  if (!count) return std::move(count).take_error();
  std::vector<T> values;
  values.reserve(std::min<std::size_t>(static_cast<std::size_t>(*count), kMaxReserve));
  for (std::int32_t i = 0; i < *count; ++i) {
    auto b = nbt_take(c, sizeof(T));
    if (!b) return std::move(b).take_error();
    values.push_back(static_cast<T>(be(*b)));
  }
  return values;
}

}  // namespace

// ---- reading ----

Result<std::string_view> nbt_take(NbtCursor& c, std::size_t n) {
  // Written as remaining() < n so that a huge n cannot overflow pos_ + n. The slice views the
  // cursor's input and is valid only while that input lives.
  if (c.remaining() < n) return err("truncated NBT");
  std::string_view out = c.data_.substr(c.pos_, n);
  c.pos_ += n;
  return out;
}

Result<std::uint8_t> read_nbt_u8(NbtCursor& c) {
  auto b = nbt_take(c, 1);
  if (!b) return std::move(b).take_error();
  return static_cast<std::uint8_t>((*b)[0]);
}

Result<std::int16_t> read_nbt_i16(NbtCursor& c) {
  auto b = nbt_take(c, 2);
  if (!b) return std::move(b).take_error();
  // The unsigned value is cast to signed as two's complement: FF FE becomes 0xFFFE, then -2.
  return static_cast<std::int16_t>(static_cast<std::uint16_t>(be(*b)));
}

Result<std::int32_t> read_nbt_i32(NbtCursor& c) {
  auto b = nbt_take(c, 4);
  if (!b) return std::move(b).take_error();
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(be(*b)));
}

Result<std::int64_t> read_nbt_i64(NbtCursor& c) {
  auto b = nbt_take(c, 8);
  if (!b) return std::move(b).take_error();
  return static_cast<std::int64_t>(be(*b));
}

Result<std::int32_t> read_nbt_len(NbtCursor& c) {
  auto n = read_nbt_i32(c);
  // Only a successful negative read becomes an error; a read error is passed through as it is.
  if (n && *n < 0) return err("negative length");
  return n;
}

std::string decode_modified_utf8(std::string_view s) {
  if (plain_ascii(s)) return std::string(s);
  // Works in two passes: bytes become 16-bit units first, then adjacent surrogate units are joined
  // into code points.
  std::vector<std::uint32_t> units;
  units.reserve(s.size());
  auto b = [&](std::size_t k) { return static_cast<std::uint32_t>(static_cast<unsigned char>(s[k])); };
  for (std::size_t i = 0; i < s.size();) {
    std::uint32_t c = b(i);
    std::size_t left = s.size() - i - 1;
    // Continuation bytes are taken as they are; their top bits are not tested.
    if (c < 0x80) {
      units.push_back(c);
      i += 1;
    } else if ((c & 0xE0) == 0xC0 && left >= 1) {
      units.push_back(((c & 0x1F) << 6) | (b(i + 1) & 0x3F));
      i += 2;
    } else if ((c & 0xF0) == 0xE0 && left >= 2) {
      units.push_back(((c & 0x0F) << 12) | ((b(i + 1) & 0x3F) << 6) | (b(i + 2) & 0x3F));
      i += 3;
    } else {
      units.push_back(kReplacement);
      i += 1;
    }
  }
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < units.size(); ++i) {
    std::uint32_t u = units[i];
    // A high unit followed by a low one is one code point: D83D DE00 gives 0x10000 + (0x3D << 10)
    // + 0x200 = 0x1F600.
    if (u >= 0xD800 && u <= 0xDBFF && i + 1 < units.size() && units[i + 1] >= 0xDC00 && units[i + 1] <= 0xDFFF) {
      put_utf8(out, 0x10000 + ((u - 0xD800) << 10) + (units[i + 1] - 0xDC00));
      ++i;
    } else {
      // A lone surrogate (a name the game cut inside a pair) keeps its
      // three-byte form, so the writer gives the game its bytes back.
      put_utf8(out, u);
    }
  }
  return out;
}

std::string encode_modified_utf8(std::string_view text) {
  if (plain_ascii(text)) return std::string(text);
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    std::size_t len;
    std::uint32_t cp = next_code_point(text, i, len);
    i += len;
    // Code points above U+FFFF become a surrogate pair: U+1F600 minus 0x10000 is 0xF600, giving
    // 0xD800 + 0x3D = 0xD83D and 0xDC00 + 0x200 = 0xDE00, each written in three bytes.
    if (cp >= 0x10000) {
      cp -= 0x10000;
      put_unit(out, 0xD800 + (cp >> 10));
      put_unit(out, 0xDC00 + (cp & 0x3FF));
    } else {
      put_unit(out, cp);
    }
  }
  return out;
}

Result<std::string> read_nbt_string(NbtCursor& c) {
  // The prefix is an unsigned 16-bit byte count, so it ranges from 0 to 65,535.
  auto len = nbt_take(c, 2);
  if (!len) return std::move(len).take_error();
  auto bytes = nbt_take(c, static_cast<std::size_t>(be(*len)));
  if (!bytes) return std::move(bytes).take_error();
  return decode_modified_utf8(*bytes);
}

Result<Tag> read_nbt_payload(NbtCursor& c, std::uint8_t type, int depth) {
  // The root is read at depth 0 and each list or compound level adds one, so levels up to
  // kNbtMaxDepth are accepted.
  if (depth > kNbtMaxDepth) return err("NBT too deep");
  // Rejected before the cast, so the switch only ever sees one of the thirteen listed values.
  if (type > 12) return err("unknown NBT tag " + std::to_string(type));
  switch (static_cast<TagType>(type)) {
    // An End payload has no bytes, so nothing is consumed.
    case TagType::End: return Tag{};
    case TagType::Byte: {
      auto v = read_nbt_u8(c);
      if (!v) return std::move(v).take_error();
      return Tag::byte(static_cast<std::int8_t>(*v));
    }
    case TagType::Short: {
      auto v = read_nbt_i16(c);
      if (!v) return std::move(v).take_error();
      return Tag::short_(*v);
    }
    case TagType::Int: {
      auto v = read_nbt_i32(c);
      if (!v) return std::move(v).take_error();
      return Tag::int_(*v);
    }
    case TagType::Long: {
      auto v = read_nbt_i64(c);
      if (!v) return std::move(v).take_error();
      return Tag::long_(*v);
    }
    case TagType::Float: {
      // Read as raw bits and kept as bits, so the value is never converted through a float.
      auto v = read_nbt_i32(c);
      if (!v) return std::move(v).take_error();
      return Tag::float_bits(static_cast<std::uint32_t>(*v));
    }
    case TagType::Double: {
      auto v = read_nbt_i64(c);
      if (!v) return std::move(v).take_error();
      return Tag::double_bits(static_cast<std::uint64_t>(*v));
    }
    case TagType::ByteArray: {
      auto n = read_nbt_len(c);
      if (!n) return std::move(n).take_error();
      // nbt_take checks the length against the input before the vector is built.
      auto b = nbt_take(c, static_cast<std::size_t>(*n));
      if (!b) return std::move(b).take_error();
      return Tag::byte_array(std::vector<std::uint8_t>(b->begin(), b->end()));
    }
    case TagType::String: {
      auto s = read_nbt_string(c);
      if (!s) return std::move(s).take_error();
      return Tag::string(std::move(*s));
    }
    case TagType::List: {
      auto elem = read_nbt_u8(c);
      if (!elem) return std::move(elem).take_error();
      auto count = read_nbt_len(c);
      if (!count) return std::move(count).take_error();
      // End elements consume no input, so a large count would cost memory for
      // nothing; the game never writes such a list.
      if (*elem == 0 && *count > 0) return err("non-empty list of End tags");
      NbtList list;
      // The element type byte is kept even when the list is empty. An unknown type fails at the
      // first element read.
      list.element_type = *elem;
      // The reservation is capped; a count above the input's worth of elements fails with
      // "truncated NBT" partway through.
      list.items.reserve(std::min<std::size_t>(static_cast<std::size_t>(*count), kMaxReserve));
      for (std::int32_t i = 0; i < *count; ++i) {
        auto item = read_nbt_payload(c, *elem, depth + 1);
        if (!item) return std::move(item).take_error();
        list.items.push_back(std::move(*item));
      }
      return Tag(std::move(list));
    }
    case TagType::Compound: {
      NbtCompound compound;
      // Members are read until a zero type byte; duplicate names are kept in file order. Input
      // that ends before the zero byte gives "truncated NBT".
      for (;;) {
        auto t = read_nbt_u8(c);
        if (!t) return std::move(t).take_error();
        if (*t == 0) break;
        auto name = read_nbt_string(c);
        if (!name) return std::move(name).take_error();
        auto value = read_nbt_payload(c, *t, depth + 1);
        if (!value) return std::move(value).take_error();
        compound.members.push_back(NbtMember{std::move(*name), std::move(*value)});
      }
      return Tag(std::move(compound));
    }
    case TagType::IntArray: {
      auto v = read_int_array<std::int32_t>(c);
      if (!v) return std::move(v).take_error();
      return Tag::int_array(std::move(*v));
    }
    case TagType::LongArray: {
      auto v = read_int_array<std::int64_t>(c);
      if (!v) return std::move(v).take_error();
      return Tag::long_array(std::move(*v));
    }
  }
  return err("unknown NBT tag " + std::to_string(type));
}

// The name is read even when the type byte is 0, and the payload then consumes nothing.
Result<NamedTag> read_nbt_named(NbtCursor& c) {
  auto type = read_nbt_u8(c);
  if (!type) return std::move(type).take_error();
  auto name = read_nbt_string(c);
  if (!name) return std::move(name).take_error();
  auto tag = read_nbt_payload(c, *type, 0);
  if (!tag) return std::move(tag).take_error();
  return NamedTag{std::move(*name), std::move(*tag)};
}

// ---- writing ----

void write_nbt_string(std::string& out, std::string_view text) {
  std::string enc = encode_modified_utf8(text);
  // fitting_length never exceeds 0xFFFF, so n always fits the two-byte prefix.
  std::size_t n = fitting_length(enc);
  put_be(out, n, 2);
  out.append(enc, 0, n);
}

std::string nbt_string_as_stored(std::string_view text) {
  const std::string enc = encode_modified_utf8(text);
  // Runs the same encoding and cut as write_nbt_string, then decodes the kept bytes, which is what
  // reading the written tag would return.
  return decode_modified_utf8(std::string_view(enc).substr(0, fitting_length(enc)));
}

void write_nbt_payload(std::string& out, const Tag& tag) {
  std::visit(
      [&](const auto& v) {
        using T = std::decay_t<decltype(v)>;
        // The branches follow the variant's alternatives in order; the final static_assert makes a
        // new alternative without a branch fail to compile.
        if constexpr (std::is_same_v<T, NbtEnd>) {
        } else if constexpr (std::is_same_v<T, std::int8_t>) {
          out.push_back(static_cast<char>(v));
        } else if constexpr (std::is_same_v<T, std::int16_t>) {
          put_be(out, static_cast<std::uint16_t>(v), 2);
        } else if constexpr (std::is_same_v<T, std::int32_t>) {
          put_be(out, static_cast<std::uint32_t>(v), 4);
        } else if constexpr (std::is_same_v<T, std::int64_t>) {
          put_be(out, static_cast<std::uint64_t>(v), 8);
        } else if constexpr (std::is_same_v<T, NbtFloat>) {
          put_be(out, v.bits, 4);
        } else if constexpr (std::is_same_v<T, NbtDouble>) {
          put_be(out, v.bits, 8);
        } else if constexpr (std::is_same_v<T, std::vector<std::uint8_t>>) {
          put_be(out, static_cast<std::uint32_t>(v.size()), 4);
          out.append(reinterpret_cast<const char*>(v.data()), v.size());
        } else if constexpr (std::is_same_v<T, std::string>) {
          write_nbt_string(out, v);
        } else if constexpr (std::is_same_v<T, NbtList>) {
          // A non-empty list takes its type byte from its first item, not from element_type. An
          // empty list writes element_type as it was read.
          out.push_back(static_cast<char>(v.items.empty() ? v.element_type : v.items.front().type_id()));
          put_be(out, static_cast<std::uint32_t>(v.items.size()), 4);
          for (const Tag& item : v.items) write_nbt_payload(out, item);
        } else if constexpr (std::is_same_v<T, NbtCompound>) {
          for (const NbtMember& m : v.members) {
            // Each member is written as type byte, name, then payload; the zero byte after the
            // loop closes the compound.
            out.push_back(static_cast<char>(m.value.type_id()));
            write_nbt_string(out, m.name);
            write_nbt_payload(out, m.value);
          }
          out.push_back('\0');
        } else if constexpr (std::is_same_v<T, std::vector<std::int32_t>>) {
          put_be(out, static_cast<std::uint32_t>(v.size()), 4);
          for (std::int32_t x : v) put_be(out, static_cast<std::uint32_t>(x), 4);
        } else {
          static_assert(std::is_same_v<T, std::vector<std::int64_t>>);
          put_be(out, static_cast<std::uint32_t>(v.size()), 4);
          for (std::int64_t x : v) put_be(out, static_cast<std::uint64_t>(x), 8);
        }
      },
      tag.value);
}

void write_nbt_named(std::string& out, const NamedTag& root) {
  // The root's type byte comes from the tag itself, not from anything that was read.
  out.push_back(static_cast<char>(root.tag.type_id()));
  write_nbt_string(out, root.name);
  write_nbt_payload(out, root.tag);
}

// ---- tree operations ----

const Tag* compound_get(const Tag& tag, std::string_view name) {
  const NbtCompound* c = tag.as_compound();
  if (!c) return nullptr;
  // Linear scan in member order, so the first of any duplicate names is returned.
  for (const NbtMember& m : c->members)
    if (m.name == name) return &m.value;
  return nullptr;
}

Tag* compound_get(Tag& tag, std::string_view name) {
  // Reuses the const lookup; removing const on the result matches the caller's non-const tag.
  return const_cast<Tag*>(compound_get(static_cast<const Tag&>(tag), name));
}

void compound_set(Tag& tag, std::string_view name, Tag value) {
  NbtCompound* c = tag.as_compound();
  if (!c) return;
  // Only the first member with the name is replaced, and later duplicates are left as they are.
  // When there is no match, the new member goes at the end.
  for (NbtMember& m : c->members) {
    if (m.name == name) {
      m.value = std::move(value);
      return;
    }
  }
  c->members.push_back(NbtMember{std::string(name), std::move(value)});
}

void insert_tag_at(Tag& list, std::size_t pos, Tag element) {
  NbtList* l = list.as_list();
  if (!l) return;
  // pos is clamped to the list's size, so any larger value appends.
  pos = std::min(pos, l->items.size());
  l->items.insert(l->items.begin() + static_cast<std::ptrdiff_t>(pos), std::move(element));
}

}  // namespace corvane
