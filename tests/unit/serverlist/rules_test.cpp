/*
 * Checks the rules the server-list sync builds on, each on literal input with no game directory
 * involved: how addresses are normalized and compared, how the maker's API answer becomes offered
 * entries, how the memory file is read and written, and how a report and its errors render. Every
 * test builds its own values, so the tests share no state and need no order.
 */
#include <gtest/gtest.h>

#include "list_fixture.hpp"

using namespace corvane;
using namespace corvane::test;

// Whitespace goes first, then trailing dots, then letter case, then one ":25565" suffix; a
// whitespace-only entry never matches, yet "." does once its dot is dropped.
TEST(serverlist_address, NormalFormAndComparison) {
  struct Case {
    const char* entry;
    const char* other;
    bool same;
  } cases[] = {
      {"Alpha.", "alpha:25565", true},
      {"alpha:25566", "alpha", false},
      {"alpha.:25565", "alpha", false},
      {"alpha.:25565", "alpha.", false},  // "alpha." against "alpha"
      {"  ALPHA.example..  ", "alpha.example", true},
      {"\xC2\xA0"
       "alpha\xE2\x80\x83",
       "alpha", true},                                    // Unicode white space
      {"\xC3\x89t\xC3\xA9", "\xC3\xA9t\xC3\xA9", false},  // only ASCII letters fold
      {"alpha:25565:25565", "alpha:25565", false},        // the suffix goes once
      {"   ", "", false},                                 // a blank entry address never matches
      {"", "", false},
      {".", "", true},
  };
  // Both addresses go into the message so a failing case can be told apart.
  for (const auto& c : cases) EXPECT_EQ(same_address(c.entry, c.other), c.same) << c.entry << " | " << c.other;
  // Trace: trimmed to "Alpha.Example.:25565", folded, then ":25565" removed; the dot before the
  // port survives because dots were trimmed before the suffix was exposed.
  EXPECT_EQ(normalize_address(" Alpha.Example.:25565 "), "alpha.example.");
  // Here the dot is last, so it goes first, leaving ":25565" at the end to be removed.
  EXPECT_EQ(normalize_address("Alpha.Example:25565."), "alpha.example");
}

// The entries show the mapping: a non-empty "listName" wins over "name", an empty one is kept as
// "", and a non-string slug becomes "". Items whose address is blank, missing or not a string are
// dropped, as are non-objects, and unknown keys are ignored.
TEST(serverlist_api_entries, Items) {
  Json api = parse_json(R"([
    {"slug": "alpha", "name": "Alpha", "listName": "Corvane Alpha", "joinAddress": "  alpha.example \n"},
    {"slug": "beta", "name": "Beta", "joinAddress": "beta.example"},
    {"slug": "gamma", "listName": "", "name": "Gamma", "joinAddress": "g"},
    {"slug": 5, "name": 7, "listName": null, "joinAddress": "d"},
    {"slug": "blank", "joinAddress": "   "},
    {"slug": "none"},
    {"slug": "number", "joinAddress": 25565},
    "not an object",
    {"joinAddress": "last", "icon": "ignored"}
  ])")
                 .value();
  std::vector<ServerEntry> expect = {
      offer("alpha", "Corvane Alpha", "alpha.example"),
      offer("beta", "Beta", "beta.example"),
      offer("gamma", "", "g"),
      offer("", "Corvane", "d"),
      offer("", "Corvane", "last"),
  };
  EXPECT_EQ(server_entries_from_api(api), expect);
  // An object in place of the array yields no entries.
  EXPECT_TRUE(server_entries_from_api(Json::object()).empty());
}

// Unknown keys are accepted, but a repeated key at the top or inside a record is rejected, as is a
// known field of the wrong type. Repeats nested deeper inside an unknown value and repeated slugs
// are let through.
TEST(serverlist_memory, ReadingRules) {
  struct Case {
    const char* text;
    bool valid;
  } cases[] = {
      {"{}", true},
      {R"({"other": 1, "ravizav": {}})", true},
      {R"({"ravizav": {"a": {}}})", true},
      {R"({"ravizav": {"a": {"ip": "x", "extra": [1, {"k": 1, "k": 2}]}}})", true},
      {R"({"ravizav": {"a": {"ip": "x"}, "a": {"name": "later"}}})", true},
      {"{\"ravizav\": {}}\n", true},
      {"", false},
      {"{", false},
      {"{} {}", false},
      {"[]", false},
      {R"({"ravizav": []})", false},
      {R"({"ravizav": null})", false},
      {R"({"ravizav": {"a": "x"}})", false},
      {R"({"ravizav": {"a": {"ip": 1}}})", false},
      {R"({"ravizav": {"a": {"name": null}}})", false},
      {R"({"ravizav": {"a": {"dismissed": "true"}}})", false},
      {R"({"ravizav": {}, "ravizav": {}})", false},
      {R"({"x": 1, "x": 2})", false},
      {R"({"ravizav": {"a": {"ip": "x", "ip": "x"}}})", false},
      {R"({"ravizav": {"a": {"more": 1, "more": 1}}})", false},
  };
  for (const auto& c : cases) EXPECT_EQ(memory_from_text(c.text).has_value(), c.valid) << c.text;

  // With a repeated slug the later record replaces the whole earlier one, so "ip" and "dismissed"
  // fall back to their defaults.
  auto m = memory_from_text(R"({"ravizav": {"a": {"ip": "x", "dismissed": true}, "a": {"name": "later"}}})");
  ASSERT_TRUE(m);
  EXPECT_EQ(m->ravizav.at("a"), (MemoryEntry{"", "later", false}));
}

// The expected text pins the layout: slugs in byte order ("B", "b", then the multibyte one),
// two-space indent, escaped quotes and no final newline.
TEST(serverlist_memory, FileFormRoundTrips) {
  MemoryState s;
  s.ravizav["\xC3\xA9"] = {"e.example", "\xC3\x89 \"quoted\"", true};
  s.ravizav["b"] = {"b.example", "B", false};
  s.ravizav["B"] = {"", "", false};
  std::string text = memory_to_text(s);
  EXPECT_EQ(text,
            "{\n  \"ravizav\": {\n"
            "    \"B\": {\n      \"ip\": \"\",\n      \"name\": \"\",\n      \"dismissed\": false\n    },\n"
            "    \"b\": {\n      \"ip\": \"b.example\",\n      \"name\": \"B\",\n      \"dismissed\": false\n    },\n"
            "    \"\xC3\xA9\": {\n      \"ip\": \"e.example\",\n      \"name\": \"\xC3\x89 \\\"quoted\\\"\",\n"
            "      \"dismissed\": true\n    }\n"
            "  }\n}");
  EXPECT_EQ(memory_from_text(text), s);

  // What a list write under way does reads back as written; a "pending" that
  // cannot be read is left out, the record kept.
  MemoryState p;
  p.ravizav["a"] = {"a.example", "A", false, PendingEntry{"b.example", "B", PendingEntry::Kind::update}};
  p.ravizav["b"] = {"", "", false, PendingEntry{"b.example", "B", PendingEntry::Kind::add}};
  p.ravizav["c"] = {"c.example", "C", true, PendingEntry{"", "", PendingEntry::Kind::remove}};
  EXPECT_EQ(memory_from_text(memory_to_text(p)), p);
  auto odd = memory_from_text(R"({"ravizav": {"a": {"ip": "x", "pending": {"adds": true}}, "b": {"pending": 1}}})");
  ASSERT_TRUE(odd);
  EXPECT_EQ(odd->ravizav.at("a"), (MemoryEntry{"x", "", false}));
  EXPECT_EQ(odd->ravizav.at("b"), (MemoryEntry{"", "", false}));
}

TEST(serverlist_report, KeysInOrder) {
  SyncReport r{{"a"}, {"b", "c"}, {}, {"d"}, 3, true, false};
  EXPECT_EQ(
      dump_compact(Json(r)),
      R"({"added":["a"],"updated":["b","c"],"removed":[],"dismissed":["d"],"kept":3,"written":true,"backup":false})");
  // A format error names the file and puts the detail in parentheses; an io error shows its
  // message unchanged.
  EXPECT_EQ((SyncError{SyncError::Kind::format, "truncated NBT"}.user_text()),
            "servers.dat is unreadable (truncated NBT) \xE2\x80\x93 left untouched");
  EXPECT_EQ((SyncError{SyncError::Kind::io, "No space left on device (os error 28)"}.user_text()),
            "No space left on device (os error 28)");
}
