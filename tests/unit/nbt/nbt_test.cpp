/*
 * Tests the NBT codec at three levels: strings in modified UTF-8 behind a two-byte big-endian
 * count, the byte reader with its primitives, error messages and depth limit, and the Tag tree
 * helpers for compounds and lists, ending with a fixture that holds every kind. The helpers at the
 * top build raw input byte by byte. Most reader cases go through round_trip, which reads a buffer
 * as one named tag through an NbtCursor and writes it straight back. A passing case therefore
 * proves the bytes survive unchanged, and a failing one is compared by its exact error text.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "game_reader.hpp"
#include "nbt/nbt.hpp"
#include "support.hpp"

using namespace corvane;

namespace {

// Each int is narrowed to char, so values from 0x80 to 0xFF land as that raw byte. Cases can then
// list high bytes as plain numbers instead of escapes.
std::string bytes(std::initializer_list<int> b) {
  std::string s;
  for (int x : b) s.push_back(static_cast<char>(x));
  return s;
}

// Gives upper-case hex pairs joined by single spaces, so {0x00, 0xC8} gives "00 C8". Comparing
// these strings makes a failing EXPECT_EQ show which byte differs instead of printing unreadable
// text.
std::string hex(std::string_view s) {
  static const char* digits = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : s) {
    if (!out.empty()) out += ' ';
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out;
}

// The cast to unsigned makes the shifts well defined for negative values, so be32(-1) gives FF FF
// FF FF. be32(-5) feeds the negative-length cases.
std::string be32(std::int32_t v) {
  auto u = static_cast<std::uint32_t>(v);
  return bytes({static_cast<int>(u >> 24), static_cast<int>((u >> 16) & 255), static_cast<int>((u >> 8) & 255),
                static_cast<int>(u & 255)});
}

std::string nbt_str(std::string_view ascii) {
  // Plain framing: a two-byte big-endian length, then the bytes unchanged, so "ip" gives 00 02 'i'
  // 'p'. No modified UTF-8 step is applied, so callers pass only ASCII names.
  return bytes({static_cast<int>(ascii.size() >> 8), static_cast<int>(ascii.size() & 255)}) + std::string(ascii);
}

// A whole file: read as one named tag, then written back.
Result<std::string> round_trip(std::string_view file) {
  NbtCursor c(file);
  auto root = read_nbt_named(c);
  // The read error is handed on as it is, so ByteVectors can compare its message text.
  if (!root) return std::move(root).take_error();
  std::string out;
  write_nbt_named(out, *root);
  return out;
}

// A compound payload written and read back.
Result<Tag> payload_round_trip(const Tag& c) {
  std::string out;
  write_nbt_payload(out, c);
  NbtCursor cur(out);
  // Type 10 is the compound type used for roots in the vectors, and 0 is the starting depth, the
  // same base DepthLimit counts from.
  return read_nbt_payload(cur, 10, 0);
}

std::string written_string(std::string_view text) {
  std::string out;
  write_nbt_string(out, text);
  return out;
}

Result<std::string> read_string(std::string_view payload) {
  NbtCursor c(payload);
  return read_nbt_string(c);
}

}  // namespace

// Each text must encode to exactly the listed bytes and decode back to itself. A zero byte takes
// the two-byte form C0 80 rather than a bare 00. The four-byte input becomes two three-byte units,
// 6 bytes in all. One-, two- and three-byte forms pass through unchanged.
TEST(nbt_string, EncodesModifiedUtf8) {
  struct Case {
    std::string text;
    std::string encoded;
  } cases[] = {
      {"", bytes({0x00, 0x00})},
      {std::string(1, '\0'), bytes({0x00, 0x02, 0xC0, 0x80})},
      {"\xC3\xA9", bytes({0x00, 0x02, 0xC3, 0xA9})},
      {"\xF0\x9F\x98\x80", bytes({0x00, 0x06, 0xED, 0xA0, 0xBD, 0xED, 0xB8, 0x80})},
      {"ab\x7F", bytes({0x00, 0x03, 'a', 'b', 0x7F})},
      {"\xDF\xBF\xE0\xA0\x80\xEF\xBF\xBF", bytes({0x00, 0x08, 0xDF, 0xBF, 0xE0, 0xA0, 0x80, 0xEF, 0xBF, 0xBF})},
  };
  for (const auto& c : cases) {
    // The input text's hex is streamed on failure, so it is clear which case broke.
    EXPECT_EQ(hex(written_string(c.text)), hex(c.encoded)) << hex(c.text);
    auto back = read_string(c.encoded);
    ASSERT_TRUE(back.ok());
    EXPECT_EQ(*back, c.text);
  }
}

// Reading follows the game's rules rather than strict UTF-8. Each byte of a four-byte form becomes
// its own replacement. A lead byte with too few bytes after it becomes a replacement, and
// over-long forms and unchecked continuation bits still decode. Lone surrogate units keep their
// bytes.
TEST(nbt_string, DecodesByTheGamesRules) {
  // fffd holds the bytes the decoder is expected to emit in place of each byte it cannot take.
  const std::string fffd = "\xEF\xBF\xBD";
  struct Case {
    std::string payload;  // the string's bytes, without the count
    std::string text;
  } cases[] = {
      {bytes({0xF0, 0x9F, 0x98, 0x80}), fffd + fffd + fffd + fffd},      // the standard 4-byte form
      {bytes({'a', 0xC3}), "a" + fffd},                                  // lead byte at the end
      {bytes({0xE2, 0x82}), fffd + fffd},                                // three-byte lead, one byte left
      {bytes({0xED, 0xA0, 0x80}), bytes({0xED, 0xA0, 0x80})},            // unpaired high surrogate: kept
      {bytes({0xED, 0xB8, 0x80, 'x'}), bytes({0xED, 0xB8, 0x80, 'x'})},  // unpaired low surrogate: kept
      {bytes({0x00}), std::string(1, '\0')},                             // a zero byte
      {bytes({0xC1, 0x81}), "A"},                                        // over-long form
      {bytes({0xC3, 0x29}), "\xC3\xA9"},                                 // continuation bits not tested
      {bytes({0x80, 0xBF, 0xF8}), fffd + fffd + fffd},
  };
  for (const auto& c : cases) {
    // The count's high byte is fixed at 0, which holds because every payload here is shorter than
    // 256 bytes.
    std::string framed = bytes({0, static_cast<int>(c.payload.size())}) + c.payload;
    auto r = read_string(framed);
    ASSERT_TRUE(r.ok()) << hex(c.payload);
    EXPECT_EQ(hex(*r), hex(c.text)) << hex(c.payload);
  }
  // Non-canonical input comes back canonical.
  EXPECT_EQ(hex(written_string(*read_string(bytes({0, 3, 0x00, 0xC1, 0x81})))), hex(bytes({0, 3, 0xC0, 0x80, 'A'})));
}

// A lone surrogate the game wrote (a name cut inside an emoji) comes back as
// the same bytes, which the game reads as that unit; so does a pair written
// as two separate units.
TEST(nbt_string, LoneSurrogatesKeepTheirBytes) {
  const std::string cases[] = {
      bytes({0x00, 0x03, 0xED, 0xA0, 0x80}), bytes({0x00, 0x05, 'a', 'b', 0xED, 0xBF, 0xBF}),
      bytes({0x00, 0x09, 0xED, 0xB8, 0x80, 0xED, 0xA0, 0xBD, 0xED, 0xA0, 0xBD}),  // low, then two highs
      bytes({0x00, 0x06, 0xED, 0xA0, 0xBD, 0xED, 0xB8, 0x80}),                    // a pair
  };
  // Each framed string must write back byte for byte after reading. nbt_string_as_stored must also
  // return the decoded text unchanged, since it already matches what gets stored.
  for (const std::string& c : cases) {
    auto text = read_string(c);
    ASSERT_TRUE(text.ok()) << hex(c);
    EXPECT_EQ(hex(written_string(*text)), hex(c));
    EXPECT_EQ(nbt_string_as_stored(*text), *text) << hex(c);
  }
  std::size_t pos = 0;
  // java_read_utf from the test support reads the three-byte surrogate form as the single UTF-16
  // unit D800. The written bytes must keep that unit.
  EXPECT_EQ(test::java_read_utf(bytes({0x00, 0x03, 0xED, 0xA0, 0x80}), pos).text, std::u16string(1, u'\xD800'));
}

// A text too long for the format is cut at the last whole character that
// fits, so the game's reader (a faithful copy of Java's readUTF) takes it, and
// the text the program expects to find is the text stored.
TEST(nbt_string, LongTextIsCutOnACharacterBoundary) {
  auto repeat = [](const std::string& s, int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += s;
    return out;
  };
  // Worked cuts: 32767 two-byte units make 65534 bytes, since one more would reach 65536. 1 +
  // 21844 × 3 = 65533. 10922 pairs × 6 = 65532, and the next pair's first unit would end at 65535,
  // so the whole pair is dropped rather than split.
  const std::string emoji = "\xF0\x9F\x98\x80";  // six bytes: two three-byte units
  struct Case {
    std::string text;
    std::size_t count;  // bytes written
    std::string stored;
  } cases[] = {
      {repeat("\xC3\xA9", 40000), 65534, repeat("\xC3\xA9", 32767)},
      {repeat("A", 70000), 65535, repeat("A", 65535)},
      {"A" + repeat("\xE2\x82\xAC", 30000), 65533, "A" + repeat("\xE2\x82\xAC", 21844)},
      // The pair's first unit would end exactly at 65,535 bytes: the pair goes whole.
      {repeat(emoji, 11000), 65532, repeat(emoji, 10922)},
      {repeat("A", 65535), 65535, repeat("A", 65535)},
  };
  for (const auto& c : cases) {
    std::string out = written_string(c.text);
    // The output is the two-byte count plus count bytes, so no count may pass 65535.
    ASSERT_EQ(out.size(), 2 + c.count) << c.count;
    std::size_t pos = 0;
    // java_read_utf stands in for the game's reader. It must take the cut bytes without error and
    // yield the stored text as UTF-16.
    test::JavaUtf game = test::java_read_utf(out, pos);
    EXPECT_EQ(game.error, "") << c.count;
    EXPECT_EQ(game.text, test::utf16(c.stored)) << c.count;
    auto back = read_string(out);
    ASSERT_TRUE(back.ok());
    EXPECT_EQ(*back, c.stored);
    // nbt_string_as_stored predicts the cut without writing, and must agree with what the writer
    // stored.
    EXPECT_EQ(nbt_string_as_stored(c.text), c.stored);
  }
}

// Every byte vector of interest: read as a file, then either written back
// byte for byte or failing with its message.
TEST(nbt_reader, ByteVectors) {
  // Root prefixes: a compound (0x0A) or list (0x09) type byte, followed by an empty two-byte name.
  const std::string root = bytes({0x0A, 0x00, 0x00});
  const std::string list_root = bytes({0x09, 0x00, 0x00});
  struct Case {
    const char* what;
    std::string file;
    const char* error;  // "" when it reads and writes back unchanged
  } cases[] = {
      {"empty compound root", bytes({0x0A, 0x00, 0x00, 0x00}), ""},
      {"empty server list", root + bytes({0x09}) + nbt_str("ravizav") + bytes({0x0A}) + be32(0) + bytes({0x00}), ""},
      {"empty list of strings", list_root + bytes({0x08}) + be32(0), ""},
      {"empty list of End", list_root + bytes({0x00}) + be32(0), ""},
      {"empty list of type 200", list_root + bytes({200}) + be32(0), ""},
      {"empty list of type 13", list_root + bytes({13}) + be32(0), ""},
      {"list of type 13", list_root + bytes({13}) + be32(1), "unknown NBT tag 13"},
      {"member of type 13", root + bytes({13, 0, 0, 0}), "unknown NBT tag 13"},
      {"member of type 255", root + bytes({255, 0, 0}), "unknown NBT tag 255"},
      {"root of type 13", bytes({13, 0, 0}), "unknown NBT tag 13"},
      {"negative list count", list_root + bytes({0x03, 0xFF, 0xFF, 0xFF, 0xFF}), "negative length"},
      {"negative byte array", bytes({0x07, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF}), "negative length"},
      {"negative int array", bytes({0x0B, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF}), "negative length"},
      {"negative long array", bytes({0x0C, 0, 0, 0x80, 0, 0, 0}), "negative length"},
      {"huge int list, few bytes", list_root + bytes({0x03}) + be32(100000) + be32(1) + be32(2), "truncated NBT"},
      {"huge byte array", bytes({0x07, 0, 0}) + be32(0x7FFFFFFF) + "abc", "truncated NBT"},
      {"huge long array", bytes({0x0C, 0, 0}) + be32(0x7FFFFFFF) + be32(0), "truncated NBT"},
      {"list of End tags", list_root + bytes({0x00}) + be32(0x7FFFFFFF), "non-empty list of End tags"},
      {"string past the end", bytes({0x08, 0, 0, 0, 5, 'a', 'b'}), "truncated NBT"},
      {"compound without end", root + bytes({0x01, 0, 1, 'b', 0x05}), "truncated NBT"},
      {"short cut off", bytes({0x02, 0, 0, 0x01}), "truncated NBT"},
      {"empty input", "", "truncated NBT"},
      {"scalars",
       root + bytes({0x01, 0, 1, 'b', 0x80, 0x02, 0, 1, 's', 0xFF, 0xFE, 0x04, 0, 1, 'l'}) + be32(-1) + be32(-7) +
           bytes({0x00}),
       ""},
      {"list of lists",
       list_root + bytes({0x09}) + be32(2) + bytes({0x01}) + be32(1) + bytes({0x7F}) + bytes({0x08}) + be32(0), ""},
      {"duplicate members",
       root + bytes({0x08}) + nbt_str("ip") + nbt_str("a") + bytes({0x08}) + nbt_str("ip") + nbt_str("b") +
           bytes({0x00}),
       ""},
  };
  // Cases with an error must fail with exactly that message, and every other case must write back
  // identical bytes. So empty lists keep any element type, even 13 or 200, and duplicate members
  // survive in order. Counts far larger than the bytes left end as truncated NBT.
  for (const auto& c : cases) {
    auto r = round_trip(c.file);
    if (*c.error) {
      EXPECT_FALSE(r.ok()) << c.what;
      if (!r.ok()) {
        EXPECT_EQ(r.error(), c.error) << c.what;
      }
    } else {
      // The error is streamed so that a good vector that fails to read shows why.
      ASSERT_TRUE(r.ok()) << c.what << ": " << r.error();
      EXPECT_EQ(hex(*r), hex(c.file)) << c.what;
    }
  }
}

// 0x80 reads as the unsigned byte 128, FF FE as the short -2, and the next eight bytes as the long
// -2. That leaves one byte, too few for a four-byte int, which reports truncated NBT.
TEST(nbt_reader, PrimitivesAndCursor) {
  std::string data = bytes({0x80, 0xFF, 0xFE, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFE, 0x00});
  NbtCursor c(data);
  EXPECT_EQ(*read_nbt_u8(c), 0x80);
  EXPECT_EQ(*read_nbt_i16(c), -2);
  EXPECT_EQ(*read_nbt_i64(c), -2);
  EXPECT_EQ(c.remaining(), 1u);
  EXPECT_EQ(read_nbt_i32(c).error(), "truncated NBT");

  std::string len = be32(-5) + be32(7);
  NbtCursor l(len);
  // The count -5 is refused with negative length. Starting four bytes in, the count 7 reads
  // normally.
  EXPECT_EQ(read_nbt_len(l).error(), "negative length");
  NbtCursor l2(std::string_view(len).substr(4));
  EXPECT_EQ(*read_nbt_len(l2), 7);
  NbtCursor t(std::string_view("abc"));
  // The failed take of 4 leaves the cursor where it was, since the following take of 3 still
  // returns all of "abc".
  EXPECT_EQ(nbt_take(t, 4).error(), "truncated NBT");
  EXPECT_EQ(*nbt_take(t, 3), "abc");
}

TEST(nbt_reader, DepthLimit) {
  // Lists nested so that the innermost one sits `levels` below the root.
  auto chain = [](int levels) {
    std::string s = bytes({0x09, 0, 0});
    for (int i = 0; i < levels; ++i) s += bytes({0x09}) + be32(1);
    return s + bytes({0x00}) + be32(0);
  };
  auto ok = round_trip(chain(512));
  ASSERT_TRUE(ok.ok()) << ok.error();
  EXPECT_EQ(*ok, chain(512));
  EXPECT_EQ(round_trip(chain(513)).error(), "NBT too deep");

  // A scalar 513 levels below a root of nested compounds.
  std::string deep = bytes({0x0A, 0, 0});
  // 513 compounds, root included, so the byte member is 513 levels down.
  for (int i = 0; i < 512; ++i) deep += bytes({0x0A, 0, 0});
  deep += bytes({0x01, 0, 0, 0x01});
  EXPECT_EQ(round_trip(deep).error(), "NBT too deep");

  // The depth test comes before the type test.
  NbtCursor c(std::string_view(""));
  // With an empty cursor, no bytes are ever read. At 513 the depth is refused before type 200 is
  // looked at, while at 512 the unknown type is what gets reported.
  EXPECT_EQ(read_nbt_payload(c, 200, 513).error(), "NBT too deep");
  EXPECT_EQ(read_nbt_payload(c, 200, 512).error(), "unknown NBT tag 200");
}

TEST(nbt_tree, CompoundGetSetAndDuplicates) {
  // compound_get matches names exactly, case included, and returns the first match. compound_set
  // replaces only that first match and appends when the name is absent. The later duplicate "ip"
  // therefore keeps "b", and "icon" becomes the fourth member.
  Tag c = Tag::compound({{"ip", Tag::string("a")}, {"name", Tag::int_(1)}, {"ip", Tag::string("b")}});
  ASSERT_NE(compound_get(c, "ip"), nullptr);
  EXPECT_EQ(*compound_get(c, "ip")->as_string(), "a");
  EXPECT_EQ(compound_get(c, "IP"), nullptr);
  compound_set(c, "ip", Tag::string("x"));
  compound_set(c, "icon", Tag::string("i"));
  const auto& m = c.as_compound()->members;
  ASSERT_EQ(m.size(), 4u);
  EXPECT_EQ(m[0].name, "ip");
  EXPECT_EQ(*m[0].value.as_string(), "x");
  EXPECT_EQ(*m[2].value.as_string(), "b");
  EXPECT_EQ(m[3].name, "icon");

  // Duplicates and member order must survive a payload write and read.
  auto back = payload_round_trip(c);
  ASSERT_TRUE(back.ok());
  EXPECT_EQ(*back, c);

  // Not a compound: nothing found, nothing changed.
  Tag s = Tag::string("q");
  // On a tag that is not a compound, both helpers do nothing: get returns nullptr and set leaves
  // the tag equal to before.
  EXPECT_EQ(compound_get(s, "ip"), nullptr);
  compound_set(s, "ip", Tag::int_(3));
  EXPECT_EQ(s, Tag::string("q"));
}

TEST(nbt_tree, InsertAndListType) {
  // insert_tag_at inserts before the given index, and an index equal to the size appends.
  // Inserting 2 at 0, 1 at 0, 4 at 2, then 3 at 2 gives 1, 2, 3, 4.
  Tag l = Tag::list(8);
  insert_tag_at(l, 0, Tag::int_(2));
  insert_tag_at(l, 0, Tag::int_(1));
  insert_tag_at(l, 2, Tag::int_(4));
  insert_tag_at(l, 2, Tag::int_(3));
  ASSERT_EQ(l.as_list()->items.size(), 4u);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(l.as_list()->items[i], Tag::int_(i + 1));
  // The first element's type wins over the stored one.
  std::string out;
  write_nbt_payload(out, l);
  // The payload starts with the element type byte, then the big-endian count. Here that is 03 from
  // the int items, although the list was made with 8, then 00 00 00 04.
  EXPECT_EQ(hex(out.substr(0, 5)), "03 00 00 00 04");
  // An empty list keeps its stored type.
  out.clear();
  write_nbt_payload(out, Tag::list(200));
  // C8 is 200, the stored type, written with a count of zero.
  EXPECT_EQ(hex(out), "C8 00 00 00 00");
}

TEST(nbt_tree, FloatBitsSurvive) {
  // Float and double items are built from raw bit patterns, and the tree must compare equal after
  // the round trip. The first float must also keep its exact bits, which are checked separately
  // from tree equality.
  const std::uint32_t floats[] = {0x7FC00001, 0xFF800001, 0x7F800000, 0x80000000, 0x00000001};
  const std::uint64_t doubles[] = {0x7FF0000000000001, 0xFFF8DEADBEEF0001, 0x8000000000000000};
  NbtList list{5, {}};
  for (auto f : floats) list.items.push_back(Tag::float_bits(f));
  NbtList dlist{6, {}};
  for (auto d : doubles) dlist.items.push_back(Tag::double_bits(d));
  Tag c = Tag::compound({{"f", Tag(list)}, {"d", Tag(dlist)}});
  auto back = payload_round_trip(c);
  ASSERT_TRUE(back.ok());
  EXPECT_EQ(*back, c);
  const auto& items = compound_get(*back, "f")->as_list()->items;
  EXPECT_EQ(std::get<NbtFloat>(items[0].value).bits, 0x7FC00001u);
}

TEST(nbt_fixture, EveryKindRoundTripsAndEveryPrefixIsTruncated) {
  std::string file = test::read_text(test::fixture("nbt/all_kinds.dat"));
  ASSERT_GT(file.size(), 100u);
  NbtCursor c(file);
  // The whole fixture must read as one named tag with no bytes left over. It must then write back
  // identical to the file.
  auto root = read_nbt_named(c);
  ASSERT_TRUE(root.ok()) << root.error();
  EXPECT_EQ(c.remaining(), 0u);

  std::string out;
  write_nbt_named(out, *root);
  EXPECT_EQ(out, file);

  // Spot checks against what the file holds.
  const Tag& r = root->tag;
  const Tag* servers = compound_get(r, "servers");
  ASSERT_NE(servers, nullptr);
  ASSERT_EQ(servers->as_list()->items.size(), 3u);
  EXPECT_EQ(*compound_get(servers->as_list()->items[1], "name")->as_string(),
            "My server \xC3\xA9t\xC3\xA9 \xF0\x9F\x98\x80");
  EXPECT_EQ(*compound_get(servers->as_list()->items[2], "name")->as_string(), std::string("nul\0inside", 10));
  EXPECT_EQ(std::get<NbtFloat>(compound_get(r, "float nan")->value).bits, 0x7FC00001u);
  EXPECT_EQ(std::get<NbtDouble>(compound_get(r, "double nan")->value).bits, 0xFFF8DEADBEEF0001u);
  EXPECT_EQ(std::get<std::int8_t>(compound_get(r, "byte")->value), -128);
  EXPECT_EQ(compound_get(r, "empty end list")->as_list()->element_type, 0);
  EXPECT_EQ(*compound_get(*compound_get(r, "dup"), "ip")->as_string(), "first");
  // For each type id from 1 to 12, a depth-first walk through list items and compound members must
  // find a tag of that id. The walk stops as soon as one is found.
  for (int t = 0; t <= 12; ++t) {
    bool seen = false;
    std::vector<const Tag*> stack{&r};
    while (!stack.empty() && !seen) {
      const Tag* x = stack.back();
      stack.pop_back();
      if (x->type_id() == t) seen = true;
      if (auto* l = x->as_list())
        for (const Tag& i : l->items) stack.push_back(&i);
      if (auto* m = x->as_compound())
        for (const NbtMember& i : m->members) stack.push_back(&i.value);
    }
    // End appears only as the element type of an empty list.
    if (t != 0) {
      EXPECT_TRUE(seen) << "kind " << t;
    }
  }

  // Every strict prefix, the empty one included, must fail with truncated NBT and no other
  // message, wherever the cut falls.
  for (std::size_t n = 0; n < file.size(); ++n) {
    NbtCursor p(std::string_view(file).substr(0, n));
    auto cut = read_nbt_named(p);
    ASSERT_FALSE(cut.ok()) << "prefix of " << n << " bytes";
    EXPECT_EQ(cut.error(), "truncated NBT") << "prefix of " << n << " bytes";
  }
}
