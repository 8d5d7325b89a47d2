/*
 * Pins down the embedded client defaults and the rule newer_client_config uses to choose between
 * two stored copies. The first test compares the parsed and re-dumped defaults with the embedded
 * text, then fixes key orders, value types and a few module bodies. The second test is a table of
 * copy pairs with the expected winner.
 */
#include <gtest/gtest.h>

#include "client/config.hpp"
#include "corvane/build_settings.hpp"
#include "support.hpp"

using namespace corvane;
using corvane::test::keys_of;

TEST(ClientDefaults, DocumentAsEmbedded) {
  const std::string& text = client_defaults_text();
  Json d = client_defaults();
  // Written in the file format with one final line feed; numbers keep their
  // decimal points through a round trip.
  EXPECT_EQ(dump_pretty(d) + "\n", text);
  // The build's client id is spliced into the embedded text, so its length is added to the fixed
  // remainder.
  EXPECT_EQ(text.size(), 3543 + std::string(build::discord_client_id).size());

  EXPECT_EQ(keys_of(d), (std::vector<std::string>{"schema", "preset", "layout", "hud", "modules", "discord", "savedBy",
                                                  "savedAt"}));
  EXPECT_EQ(d["schema"], 1);
  EXPECT_EQ(d["preset"], "balanced");
  EXPECT_EQ(d["savedBy"], "defaults");
  // savedAt must be the integer 0. The table below shows that non-integer stamps also count as 0.
  EXPECT_TRUE(d["savedAt"].is_number_integer());
  EXPECT_EQ(d["savedAt"], 0);
  EXPECT_EQ(dump_compact(d["hud"]),
            R"({"textShadow":true,"background":true,"textColor":"#E4F7FA","accentColor":"#00E5FF",)"
            R"("backgroundColor":"#80050D10","snapToGrid":true})");
  EXPECT_EQ(dump_compact(d["discord"]), std::string(R"({"applicationId":")") + build::discord_client_id +
                                            R"(","enabled":true,"showForeignRavizav":false})");
  EXPECT_EQ(keys_of(d["modules"]),
            (std::vector<std::string>{"fps", "cps", "keystrokes", "coords", "ping", "armor", "effects", "clock",
                                      "server", "sprint", "zoom", "fullbright", "crosshair", "togglesprint",
                                      "togglesneak", "discord", "cape"}));
  EXPECT_EQ(dump_compact(d["modules"]["armor"]),
            R"({"enabled":true,"anchor":"BOTTOM_RIGHT","x":-0.005,"y":-0.12,"scale":1.0,)"
            R"("options":{"hand":true,"durability":"number"}})");
  EXPECT_EQ(dump_compact(d["modules"]["crosshair"]["options"]),
            R"({"style":"cross","color":"#FFFFFFFF","size":5,"gap":2,"thickness":1,"dot":false,"outline":true})");
  EXPECT_EQ(dump_compact(d["modules"]["zoom"]),
            R"({"enabled":true,"anchor":"TOP_LEFT","x":0.0,"y":0.0,"scale":1.0,)"
            R"("options":{"factor":4.0,"smooth":true,"scroll":true,"cinematic":false,"hideHand":true}})");
  // Each module carries the same six keys in this order. x, y and scale are floats even when
  // whole, such as 0.0 and 1.0, which is why the round trip above must keep decimal points.
  for (auto& [id, m] : d["modules"].items()) {
    EXPECT_EQ(keys_of(m), (std::vector<std::string>{"enabled", "anchor", "x", "y", "scale", "options"})) << id;
    EXPECT_TRUE(m["x"].is_number_float() && m["y"].is_number_float() && m["scale"].is_number_float()) << id;
  }
}

TEST(NewerClientConfig, Table) {
  struct Case {
    const char* first;  // JSON or nullptr for absent
    const char* second;
    const char* expected;  // "defaults" for the embedded defaults
  };
  // Both missing gives the defaults, and one missing gives the other. A larger integer savedAt
  // wins, and a tie keeps the first. A missing, decimal, string or beyond-int64 stamp counts as 0.
  // The last three rows show that a stamp far ahead of the clock loses even to 0 or 1, yet two
  // such stamps are still compared by size.
  const Case cases[] = {
      {nullptr, nullptr, "defaults"},
      {R"({"a":1})", nullptr, R"({"a":1})"},
      {nullptr, R"({"b":1})", R"({"b":1})"},
      {R"({"a":1,"savedAt":1000})", R"({"b":1,"savedAt":2000})", R"({"b":1,"savedAt":2000})"},
      {R"({"a":1,"savedAt":2000})", R"({"b":1,"savedAt":1000})", R"({"a":1,"savedAt":2000})"},
      {R"({"a":1,"savedAt":1000})", R"({"b":1,"savedAt":1000})", R"({"a":1,"savedAt":1000})"},  // tie: first
      {R"({"a":1,"savedAt":1})", R"({"b":1,"savedAt":1.5e12})", R"({"a":1,"savedAt":1})"},      // decimal counts 0
      {R"({"a":1})", R"({"b":1,"savedAt":1})", R"({"b":1,"savedAt":1})"},
      {R"({"a":1,"savedAt":-5})", R"({"b":1})", R"({"b":1})"},                    // missing is 0 > -5
      {R"({"a":1})", R"({"b":1,"savedAt":18446744073709551615})", R"({"a":1})"},  // beyond i64: 0
      {R"({"a":1})", R"({"b":1,"savedAt":"2000"})", R"({"a":1})"},
      // A stamp from a clock that was ahead loses to any of the past, itself
      // included; two of them still go by their order.
      {R"({"a":1,"savedAt":1})", R"({"b":1,"savedAt":9223372036854775807})", R"({"a":1,"savedAt":1})"},
      {R"({"a":1,"savedAt":9223372036854775807})", R"({"b":1,"savedAt":0})", R"({"b":1,"savedAt":0})"},
      {R"({"a":1,"savedAt":9223372036854775806})", R"({"b":1,"savedAt":9223372036854775807})",
       R"({"b":1,"savedAt":9223372036854775807})"},
  };
  // nullptr in the table stands for a copy that does not exist.
  auto opt = [](const char* t) -> std::optional<Json> {
    if (!t) return std::nullopt;
    return parse_json(t).value();
  };
  for (const auto& c : cases) {
    Json got = newer_client_config(opt(c.first), opt(c.second));
    // The defaults row is compared as a document. The other rows are compared by compact text, so
    // key order counts too.
    if (std::string(c.expected) == "defaults") EXPECT_EQ(got, client_defaults());
    else EXPECT_EQ(dump_compact(got), c.expected) << (c.first ? c.first : "-") << " / " << (c.second ? c.second : "-");
  }
}
