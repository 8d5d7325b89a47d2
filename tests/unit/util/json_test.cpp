#include <gtest/gtest.h>

#include <string>

#include "util/json.hpp"
#include "util/text.hpp"

using namespace corvane;

TEST(Json, DepthLimitRefusesDeepNesting) {
  std::string ok(128, '[');
  ok += std::string(128, ']');
  EXPECT_TRUE(parse_json(ok).ok());
  std::string deep(129, '[');
  deep += std::string(129, ']');
  auto r = parse_json(deep);
  ASSERT_FALSE(r.ok());
  EXPECT_NE(r.error().find("128"), std::string::npos);
  // Far deeper than any stack could recurse: still a clean error.
  std::string huge(1'000'000, '[');
  EXPECT_FALSE(parse_json(huge).ok());
}

TEST(Json, KeepsDuplicatesOnlyWhenAsked) {
  auto plain = parse_json(R"({"a":1,"a":2})");
  ASSERT_TRUE(plain.ok());
  EXPECT_EQ(plain->size(), 1u);
  EXPECT_EQ((*plain)["a"], 2);
  auto dup = parse_json(R"({"a":1,"a":2})", {.keep_duplicates = true});
  ASSERT_TRUE(dup.ok());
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

TEST(Json, DumpReplacesInvalidUtf8) {
  Json j = std::string("a\xff" "b");
  EXPECT_EQ(dump_compact(j), "\"a\xEF\xBF\xBD" "b\"");
}

TEST(Text, TrimAndUtf8) {
  EXPECT_EQ(trim("  a b \n"), "a b");
  EXPECT_EQ(trim("\xC2\xA0x\xE3\x80\x80"), "x");
  EXPECT_EQ(trim(""), "");
  EXPECT_TRUE(is_valid_utf8("Načítání…"));
  EXPECT_FALSE(is_valid_utf8("\xC0\x80"));
  EXPECT_FALSE(is_valid_utf8("\xED\xA0\x80"));
  EXPECT_EQ(utf8_lossy("a\x80"), "a\xEF\xBF\xBD");
  EXPECT_EQ(format("x {} y {}", {"1", "2"}), "x 1 y 2");
}
