/*
 * Tests how presence text is clamped to Discord's length limits, how image keys become
 * content-host URLs, and the shape of the activity JSON built for the launcher and for play,
 * including the filtering of buttons.
 */
#include <gtest/gtest.h>

#include "corvane/build_settings.hpp"
#include "discord/activity.hpp"

namespace corvane {
namespace {

TEST(ClampPresenceText, Cases) {
  std::string long_text(200, 'x');
  std::string euro128;
  // 130 three-byte characters: the clamp must cut by characters, keeping 128 of them, which is 384
  // bytes.
  for (int i = 0; i < 130; ++i) euro128 += "\xE2\x82\xAC";
  struct Case {
    std::string in, out;
  } cases[] = {
      {"", "  "},
      {"a", "a "},
      {"\xC3\xA9", "\xC3\xA9 "},  // one character, two bytes
      {"ab", "ab"},
      {long_text, std::string(128, 'x')},
      {euro128, euro128.substr(0, 128 * 3)},
  };
  // Text shorter than two characters is padded with spaces to two, so "" becomes two spaces; the
  // count is by character, not by byte.
  for (const auto& c : cases) EXPECT_EQ(clamp_presence_text(c.in), c.out) << c.in;
}

// Discord counts UTF-16 code units: an emoji takes two of the 128, and one
// that would straddle the limit is left out whole.
TEST(ClampPresenceText, CutAt128Utf16Units) {
  auto times = [](const std::string& s, int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += s;
    return out;
  };
  const std::string fire = "\xF0\x9F\x94\xA5";  // U+1F525, two units
  const std::string e_acute = "\xC3\xA9";       // one unit, two bytes
  const std::string han = "\xE4\xB8\xAD";       // one unit, three bytes
  struct Case {
    const char* name;
    std::string in, out;
  } cases[] = {
      {"emoji only", times(fire, 100), times(fire, 64)},
      {"emoji at an odd offset", "x" + times(fire, 100), "x" + times(fire, 63)},
      {"emoji just fits", times("x", 126) + fire + "y", times("x", 126) + fire},
      {"emoji would straddle", times("x", 127) + fire, times("x", 127)},
      // Five units per round: 125 after 25 rounds, then three fit and the emoji does not.
      {"mixed", times(e_acute + han + " " + fire, 30), times(e_acute + han + " " + fire, 25) + e_acute + han + " "},
      {"a lone emoji is two units, still one character", fire, fire + " "},
      {"invalid bytes count one each", times("\xFF", 130), times("\xEF\xBF\xBD", 128)},
  };
  // Worked through: 100 emoji are 200 units and 64 of them fill 128; after one "x" only 63 fit
  // (127 units), since a 64th would reach 129; 126 "x" plus one emoji is exactly 128, so the "y"
  // is cut.
  for (const auto& c : cases) EXPECT_EQ(clamp_presence_text(c.in), c.out) << c.name;
}

TEST(PresenceAssetUrl, KnownKeysOnTheContentHost) {
  std::string host = std::string("https://") + build::content_host;
  // Known keys map to a PNG under /brand/discord on the content host; an unknown key passes
  // through unchanged.
  EXPECT_EQ(presence_asset_url("ravizav"), host + "/brand/discord/ravizav.png");
  EXPECT_EQ(presence_asset_url("logo"), host + "/brand/discord/logo.png");
  EXPECT_EQ(presence_asset_url("games"), host + "/brand/discord/games.png");
  EXPECT_EQ(presence_asset_url("other"), "other");
}

TEST(Activities, LauncherActivityInKeyOrder) {
  Json a = launcher_activity(1700000000);
  std::vector<std::string> keys;
  for (auto& [k, v] : a.items()) keys.push_back(k);
  // The expected order is not alphabetical, so Json keeps keys in insertion order.
  EXPECT_EQ(keys, (std::vector<std::string>{"details", "name", "state", "timestamps", "assets", "buttons"}));
  EXPECT_EQ(a["details"], "In the launcher");
  EXPECT_EQ(a["name"], "Corvane Ravizav");
  EXPECT_EQ(a["state"], "Corvane Ravizav \xC2\xB7 Minecraft: Java Edition");
  // dump_compact gives the exact serialized text, so nested objects are compared as strings.
  EXPECT_EQ(dump_compact(a["timestamps"]), R"({"start":1700000000})");
  EXPECT_EQ(dump_compact(a["assets"]),
            dump_compact(Json{{"large_image", presence_asset_url("ravizav")}, {"large_text", "Corvane Ravizav"}}));
  ASSERT_EQ(a["buttons"].size(), 2u);
  EXPECT_EQ(dump_compact(a["buttons"][0]),
            dump_compact(Json{{"label", "Get Corvane Ravizav"}, {"url", build::download_page}}));
  EXPECT_EQ(a["buttons"][1]["label"], "Join Corvane Discord");
  EXPECT_EQ(a["buttons"][1]["url"], build::invite_url);
}

TEST(Activities, PlayingStateText) {
  struct Case {
    std::optional<std::string> server;
    bool client;
    std::optional<std::string> state;
  } cases[] = {
      {"Survival One", true, "Survival One"},
      {std::nullopt, true, "Corvane Client"},
      {std::nullopt, false, "Vanilla"},
      {"", true, std::nullopt},
      {"x", false, "x "},
  };
  // With no server, the state names the client in use; an empty server name drops the state key
  // entirely, and a one-character name is padded like other presence text.
  for (const auto& c : cases) {
    Json a = playing_activity("1.21.1", c.server, c.client, 42);
    EXPECT_EQ(a["details"], "Playing Minecraft 1.21.1");
    EXPECT_EQ(a["timestamps"]["start"], 42);
    EXPECT_EQ(a["buttons"][0]["label"], "Corvane Ravizav");
    if (c.state) EXPECT_EQ(a["state"], *c.state);
    else EXPECT_FALSE(a.contains("state"));
  }
}

TEST(Activities, ButtonsNeedHttpsAndStopAtTwo) {
  // Only https URLs make buttons, and when none remain the key is omitted rather than left empty.
  Json none = build_activity("d", "s", 1, {{"a", "http://x.example"}, {"b", "javascript:1"}});
  EXPECT_FALSE(none.contains("buttons"));
  Json three = build_activity(
      "d", "s", 1,
      {{"a", "https://a.example"}, {"b", "ftp://b"}, {"c", "https://c.example"}, {"d", "https://d.example"}});
  // The ftp button is dropped, a and c take the two places and d is left out; labels are padded
  // like other text, so "c" becomes "c ".
  ASSERT_EQ(three["buttons"].size(), 2u);
  EXPECT_EQ(three["buttons"][1]["label"], "c ");
}

}  // namespace
}  // namespace corvane
