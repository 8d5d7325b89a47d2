// The game's tag format (uncompressed, big-endian) to and from a tree of Tag
// values. Everything the reader produces from canonical input is written back
// byte for byte, so a file rewritten after a small change keeps every tag the
// program does not know about.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "util/result.hpp"

namespace corvane {

// Tag type numbers as the format writes them.
enum class TagType : std::uint8_t {
  End = 0,
  Byte = 1,
  Short = 2,
  Int = 3,
  Long = 4,
  Float = 5,
  Double = 6,
  ByteArray = 7,
  String = 8,
  List = 9,
  Compound = 10,
  IntArray = 11,
  LongArray = 12,
};

inline constexpr int kNbtMaxDepth = 512;

struct Tag;
struct NbtMember;

struct NbtEnd {
  bool operator==(const NbtEnd&) const = default;
};
// Floating values are kept as their bits so NaN payloads survive a rewrite.
struct NbtFloat {
  std::uint32_t bits = 0;
  bool operator==(const NbtFloat&) const = default;
};
struct NbtDouble {
  std::uint64_t bits = 0;
  bool operator==(const NbtDouble&) const = default;
};
struct NbtList {
  // Kept as read, also for an empty list (any byte, known type or not).
  std::uint8_t element_type = 0;
  std::vector<Tag> items;
  bool operator==(const NbtList&) const;
};
// Members in file order; a name may occur twice and lookups take the first.
struct NbtCompound {
  std::vector<NbtMember> members;
  bool operator==(const NbtCompound&) const;
};

struct Tag {
  // The alternative's index is the tag's type number.
  using Value = std::variant<NbtEnd, std::int8_t, std::int16_t, std::int32_t, std::int64_t, NbtFloat, NbtDouble,
                             std::vector<std::uint8_t>, std::string, NbtList, NbtCompound, std::vector<std::int32_t>,
                             std::vector<std::int64_t>>;
  Value value;

  Tag() = default;
  Tag(Value v);  // NOLINT

  std::uint8_t type_id() const { return static_cast<std::uint8_t>(value.index()); }
  TagType type() const { return static_cast<TagType>(value.index()); }
  bool is(TagType t) const { return type() == t; }

  // Defined below, where every alternative is complete.
  static Tag byte(std::int8_t v);
  static Tag short_(std::int16_t v);
  static Tag int_(std::int32_t v);
  static Tag long_(std::int64_t v);
  static Tag float_bits(std::uint32_t bits);
  static Tag double_bits(std::uint64_t bits);
  static Tag byte_array(std::vector<std::uint8_t> v);
  static Tag string(std::string v);
  static Tag list(std::uint8_t element_type);
  static Tag list(std::uint8_t element_type, std::vector<Tag> items);
  static Tag compound();
  static Tag compound(std::vector<NbtMember> members);
  static Tag int_array(std::vector<std::int32_t> v);
  static Tag long_array(std::vector<std::int64_t> v);

  // The held value when the tag is of that kind, else null.
  const std::string* as_string() const { return std::get_if<std::string>(&value); }
  NbtList* as_list() { return std::get_if<NbtList>(&value); }
  const NbtList* as_list() const { return std::get_if<NbtList>(&value); }
  NbtCompound* as_compound() { return std::get_if<NbtCompound>(&value); }
  const NbtCompound* as_compound() const { return std::get_if<NbtCompound>(&value); }

  bool operator==(const Tag&) const;
};

struct NbtMember {
  std::string name;
  Tag value;
  bool operator==(const NbtMember&) const = default;
};

inline Tag::Tag(Value v) : value(std::move(v)) {}
inline bool Tag::operator==(const Tag&) const = default;
inline bool NbtList::operator==(const NbtList&) const = default;
inline bool NbtCompound::operator==(const NbtCompound&) const = default;
inline Tag Tag::byte(std::int8_t v) { return Value(std::in_place_index<1>, v); }
inline Tag Tag::short_(std::int16_t v) { return Value(std::in_place_index<2>, v); }
inline Tag Tag::int_(std::int32_t v) { return Value(std::in_place_index<3>, v); }
inline Tag Tag::long_(std::int64_t v) { return Value(std::in_place_index<4>, v); }
inline Tag Tag::float_bits(std::uint32_t bits) { return Value(NbtFloat{bits}); }
inline Tag Tag::double_bits(std::uint64_t bits) { return Value(NbtDouble{bits}); }
inline Tag Tag::byte_array(std::vector<std::uint8_t> v) { return Value(std::move(v)); }
inline Tag Tag::string(std::string v) { return Value(std::move(v)); }
inline Tag Tag::list(std::uint8_t element_type, std::vector<Tag> items) {
  return Value(NbtList{element_type, std::move(items)});
}
inline Tag Tag::list(std::uint8_t element_type) { return Value(NbtList{element_type, {}}); }
inline Tag Tag::compound() { return Value(NbtCompound{}); }
inline Tag Tag::compound(std::vector<NbtMember> members) { return Value(NbtCompound{std::move(members)}); }
inline Tag Tag::int_array(std::vector<std::int32_t> v) { return Value(std::move(v)); }
inline Tag Tag::long_array(std::vector<std::int64_t> v) { return Value(std::move(v)); }

// The whole input and a read position that only moves forward. After a failed
// read the cursor is not used again.
class NbtCursor {
 public:
  explicit NbtCursor(std::string_view data) : data_(data) {}
  std::size_t position() const { return pos_; }
  std::size_t remaining() const { return data_.size() - pos_; }

 private:
  friend Result<std::string_view> nbt_take(NbtCursor& c, std::size_t n);
  std::string_view data_;
  std::size_t pos_ = 0;
};

// The next n bytes; "truncated NBT" when fewer remain (tested before any
// allocation the count would cause).
Result<std::string_view> nbt_take(NbtCursor& c, std::size_t n);
Result<std::uint8_t> read_nbt_u8(NbtCursor& c);
Result<std::int16_t> read_nbt_i16(NbtCursor& c);
Result<std::int32_t> read_nbt_i32(NbtCursor& c);
Result<std::int64_t> read_nbt_i64(NbtCursor& c);
// A length or count; "negative length" below 0.
Result<std::int32_t> read_nbt_len(NbtCursor& c);
// A length-prefixed string of the game's modified UTF-8, as UTF-8 text.
Result<std::string> read_nbt_string(NbtCursor& c);
// The payload of a tag of `type`; the root's payload is read at depth 0.
Result<Tag> read_nbt_payload(NbtCursor& c, std::uint8_t type, int depth);

// Decodes modified UTF-8 bytes (without the length prefix) to UTF-8 text. A
// lone surrogate stays in its three-byte form (ED A0 80 for U+D800), which is
// not valid UTF-8 but lets the writer give the game its bytes back.
std::string decode_modified_utf8(std::string_view bytes);
// Encodes UTF-8 text as modified UTF-8 (invalid input bytes become U+FFFD; a
// lone surrogate in its three-byte form is that unit).
std::string encode_modified_utf8(std::string_view text);

// Writing appends to `out` and cannot fail. A string longer than 65,535
// encoded bytes is cut at the last whole character that fits (a surrogate
// pair stays whole), so the game's reader never meets half a character.
void write_nbt_string(std::string& out, std::string_view text);
// The text a string tag holds once written and read back: the text itself, or
// its start that fits.
std::string nbt_string_as_stored(std::string_view text);
void write_nbt_payload(std::string& out, const Tag& tag);

// A whole file's single named tag: type byte, name, payload.
struct NamedTag {
  std::string name;
  Tag tag;
};
Result<NamedTag> read_nbt_named(NbtCursor& c);
void write_nbt_named(std::string& out, const NamedTag& root);

// The first member with exactly that name; null when there is none or `tag`
// is not a compound.
const Tag* compound_get(const Tag& tag, std::string_view name);
Tag* compound_get(Tag& tag, std::string_view name);
// Replaces the first member with that name in place, or appends it. A tag
// that is not a compound is left unchanged.
void compound_set(Tag& tag, std::string_view name, Tag value);
// Inserts an element at `pos` (0 to the length; larger values append). A tag
// that is not a list is left unchanged.
void insert_tag_at(Tag& list, std::size_t pos, Tag element);

}  // namespace corvane
