/*
 * Exercises parse_json and the text helpers beside it. The tests cover the nesting cap of 128,
 * duplicate member names with and without keep_duplicates, what may surround the single value,
 * member order in large objects, lone surrogates under replace_lone_surrogates, and where errors
 * are reported. parse_json returns a result that has ok() and error() and dereferences to Json.
 * Further tests check that dump_compact replaces bad UTF-8, cover trim, the UTF-8 checks and
 * format, and show that read_json_object_file yields nothing for any file that is not a readable
 * JSON object.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "support.hpp"
#include "util/json.hpp"
#include "util/text.hpp"

using namespace corvane;
using corvane::test::TempDir;
using corvane::test::write_text;

TEST(Json, DepthLimitRefusesDeepNesting) {
  std::string ok(128, '[');
  ok += std::string(128, ']');
  EXPECT_TRUE(parse_json(ok).ok());
  std::string deep(129, '[');
  deep += std::string(129, ']');
  auto r = parse_json(deep);
  ASSERT_FALSE(r.ok());
  // The error text has to name the limit, not just fail.
  EXPECT_NE(r.error().find("128"), std::string::npos);
  // Far deeper than any stack could recurse: still a clean error.
  std::string huge(1'000'000, '[');
  // A million unclosed brackets; the test only asks for a returned error rather than a crash.
  EXPECT_FALSE(parse_json(huge).ok());
}

TEST(Json, KeepsDuplicatesOnlyWhenAsked) {
  auto plain = parse_json(R"({"a":1,"a":2})");
  ASSERT_TRUE(plain.ok());
  // Without keep_duplicates the later value replaces the earlier one, leaving one member.
  EXPECT_EQ(plain->size(), 1u);
  EXPECT_EQ((*plain)["a"], 2);
  auto dup = parse_json(R"({"a":1,"a":2})", {.keep_duplicates = true});
  ASSERT_TRUE(dup.ok());
  // object_t keeps both members here, so it is a sequence of pairs that can hold a name twice.
  EXPECT_EQ(dup->get_ref<const Json::object_t&>().size(), 2u);
}

TEST(Json, WhiteSpaceOnlyAroundTheValue) {
  EXPECT_TRUE(parse_json(" \t{}\r\n").ok());
  EXPECT_FALSE(parse_json("{} x").ok());
  EXPECT_FALSE(parse_json("").ok());
  EXPECT_FALSE(parse_json("   ").ok());
  // Comments are not JSON.
  EXPECT_FALSE(parse_json("{} /* x */").ok());
  EXPECT_FALSE(parse_json("{\"a\": 1 // x\n}").ok());
}

TEST(Json, NothingButWhiteSpaceAfterTheValueNulIncluded) {
  using namespace std::string_literals;
  struct Case {
    std::string text;
    bool ok;
  };
  // The s suffix keeps each embedded NUL in the string; a plain literal would end at the NUL and
  // turn most of these into valid JSON.
  const Case cases[] = {
      {"{\"ramGb\": 9}\0x"s, false},
      {"{}\0"s, false},
      {"{} \n\0"s, false},
      {"[1]\0]"s, false},
      {"\0{}"s, false},
      {"[1,\0 2]"s, false},
      {"\"a\0b\""s, false},
      {"7\0"s, false},
      {"{\"a\": \"\\u0000\"}\n"s, true},  // an escaped NUL is text like any other
      {"{}\r\n\t "s, true},
  };
  for (const auto& c : cases) {
    auto r = parse_json(c.text);
    EXPECT_EQ(r.ok(), c.ok) << testing::PrintToString(c.text);
    // The same through every reading mode.
    EXPECT_EQ(parse_json(c.text, {.keep_duplicates = true}).ok(), c.ok) << testing::PrintToString(c.text);
  }
  auto r = parse_json("{\"ramGb\": 9}\n \0x"s);
  ASSERT_FALSE(r.ok());
  EXPECT_NE(r.error().find("line 2, column 2"), std::string::npos) << r.error();
  // The escape decodes to a real NUL byte inside the string.
  EXPECT_EQ((*parse_json("[\"\\u0000\"]"))[0].get<std::string>(), "\0"s);
}

TEST(Json, LargeObjectsKeepOrderAndRepeatedNames) {
  // Past the scan threshold names are found through the index: a repeated
  // name keeps its first place and takes the last value, in order.
  std::string text = "{";
  // Builds k0 to k199 with values 0 to 199, then repeats k3 and k150 and ends with z, an object
  // whose own name k0 appears twice.
  for (int i = 0; i < 200; ++i) text += "\"k" + std::to_string(i) + "\": " + std::to_string(i) + ",";
  text += "\"k3\": \"again\", \"k150\": null, \"z\": {\"k0\": 1, \"k0\": 2}}";
  auto r = parse_json(text);
  ASSERT_TRUE(r.ok()) << r.error();
  const auto& m = r->get_ref<const Json::object_t&>();
  // 200 distinct names plus z make 201; the repeats add no members.
  ASSERT_EQ(m.size(), 201u);
  // The check is by position, so k3 stays at index 3 although its value was replaced last.
  for (int i = 0; i < 200; ++i) EXPECT_EQ(m.begin()[i].first, "k" + std::to_string(i));
  EXPECT_EQ((*r)["k3"], "again");
  EXPECT_TRUE((*r)["k150"].is_null());
  EXPECT_EQ((*r)["k199"], 199);
  EXPECT_EQ(m.back().first, "z");
  // The nested object collapses its duplicate the same way, keeping the last value.
  EXPECT_EQ((*r)["z"], Json::parse(R"({"k0": 2})"));

  auto all = parse_json(text, {.keep_duplicates = true});
  ASSERT_TRUE(all.ok());
  // With keep_duplicates: the 200 names, the two repeats and z make 203.
  EXPECT_EQ(all->get_ref<const Json::object_t&>().size(), 203u);
  EXPECT_EQ((*all)["z"].get_ref<const Json::object_t&>().size(), 2u);
}

TEST(Json, DumpReplacesInvalidUtf8) {
  Json j = std::string(
      "a\xff"
      "b");
  // The literals are split because a hex escape takes every following hex digit, and "b" is one.
  EXPECT_EQ(dump_compact(j),
            "\"a\xEF\xBF\xBD"
            "b\"");
}

// A lone half of a surrogate pair, as a JavaScript back end writes when it
// cuts a text between the halves: U+FFFD when asked for, refused otherwise.
// Pairs, text that only looks like an escape, and malformed escapes read as
// they always did.
TEST(Json, LoneSurrogatesReadAsReplacementWhenAsked) {
  const std::string fffd = "\xEF\xBF\xBD", grin = "\xF0\x9F\x98\x80";
  struct Case {
    const char* what;
    std::string text;
    std::optional<Json> want;  // none: refused in either mode
    bool strict_ok;
  };
  // A missing want means both modes refuse the text; strict_ok gives the outcome without the
  // option, false for every lone half.
  const Case cases[] = {
      {"a high half at the end", R"(["Ravizav \ud83d"])", Json::array({"Ravizav " + fffd}), false},
      {"a low half, capitals", R"(["\uDE00x"])", Json::array({fffd + "x"}), false},
      {"a high half before a pair", R"(["\ud83d\ud83d\ude00"])", Json::array({fffd + grin}), false},
      {"a high half before another escape", R"(["\ud800\u0041"])", Json::array({fffd + "A"}), false},
      {"two low halves", R"(["\ude00\ude00"])", Json::array({fffd + fffd}), false},
      {"in a member name", R"({"\ud800": 1})", Json{{fffd, 1}}, false},
      {"after escaped quote and backslash", R"(["\"\\\ud800"])", Json::array({"\"\\" + fffd}), false},
      {"after a string ending in a backslash", R"(["a\\", "\ud800"])", Json::array({"a\\", fffd}), false},
      {"a pair", R"(["\ud83d\ude00"])", Json::array({grin}), true},
      {"an escaped backslash, then text", R"(["\\ud800"])", Json::array({"\\ud800"}), true},
      {"a malformed escape", R"(["\ud80"])", std::nullopt, false},
      {"a lone half outside a string", R"([\ud800])", std::nullopt, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto asked = parse_json(c.text, {.replace_lone_surrogates = true});
    if (c.want) {
      ASSERT_TRUE(asked.ok()) << asked.error();
      EXPECT_EQ(*asked, *c.want);
    } else {
      EXPECT_FALSE(asked.ok());
    }
    // Strict parsing of the same text must match strict_ok.
    EXPECT_EQ(parse_json(c.text).ok(), c.strict_ok);
  }
  // The mended text keeps its length: an error still points where it is.
  auto bad = parse_json(R"(["\ud800" x])", {.replace_lone_surrogates = true});
  ASSERT_FALSE(bad.ok());
  const std::string same_length = parse_json(R"(["\u0041" x])").error();
  EXPECT_EQ(bad.error().substr(0, bad.error().find(':')), same_length.substr(0, same_length.find(':')));
}

TEST(Text, TrimAndUtf8) {
  EXPECT_EQ(trim("  a b \n"), "a b");
  // Non-ASCII white space at either end is removed as well.
  EXPECT_EQ(trim("\xC2\xA0x\xE3\x80\x80"), "x");
  EXPECT_EQ(trim(""), "");
  EXPECT_TRUE(is_valid_utf8("Načítání…"));
  EXPECT_FALSE(is_valid_utf8("\xC0\x80"));
  EXPECT_FALSE(is_valid_utf8("\xED\xA0\x80"));
  EXPECT_EQ(utf8_lossy("a\x80"), "a\xEF\xBF\xBD");
  // Each {} takes the next argument in order.
  EXPECT_EQ(format("x {} y {}", {"1", "2"}), "x 1 y 2");
}

TEST(ReadJsonObjectFile, OnlyReadableObjects) {
  TempDir tmp;
  write_text(tmp / "ok.json", R"({"preset": "quality", "savedAt": 3000})");
  write_text(tmp / "array.json", "[1, 2]");
  write_text(tmp / "bad.json", "{\"preset\": ");
  write_text(tmp / "empty.json", "");
  // 200 levels, past the 128 cap, so this file fails to parse.
  write_text(tmp / "deep.json", std::string(200, '[') + std::string(200, ']'));
  fs::create_directory(tmp / "dir.json");

  auto ok = read_json_object_file(tmp / "ok.json");
  ASSERT_TRUE(ok);
  EXPECT_EQ((*ok)["preset"], "quality");
  // A directory with a .json name and a file never written are refused just like bad content.
  for (const char* name : {"array.json", "bad.json", "empty.json", "deep.json", "dir.json", "missing.json"})
    EXPECT_FALSE(read_json_object_file(tmp / name)) << name;
}
