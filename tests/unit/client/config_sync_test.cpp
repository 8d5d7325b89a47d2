#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "client/config.hpp"
#include "support.hpp"
#include "util/clock.hpp"

using namespace corvane;
using corvane::test::TempDir;

namespace {
struct ConfigSync : ::testing::Test {
  TempDir dir;
  fs::path data = dir / "data";
  fs::path game = dir / "game";
  fs::path app_copy() const { return data / "corvane-client.json"; }
  fs::path profile_copy() const { return game / "config" / "corvane-client.json"; }
  void SetUp() override { fs::create_directories(data); }
};
}  // namespace

TEST_F(ConfigSync, DefaultsGoToBothCopies) {
  auto doc = sync_client_config(data, game, "balanced");
  ASSERT_TRUE(doc.ok()) << doc.error();
  EXPECT_EQ(test::read_text(app_copy()), dump_pretty(client_defaults()));
  EXPECT_EQ(test::read_text(profile_copy()), dump_pretty(client_defaults()));

  // Any other setting text is stored as it is, with a fresh time stamp.
  auto q = sync_client_config(data, game, "Quality");
  ASSERT_TRUE(q.ok());
  EXPECT_EQ((*q)["preset"], "Quality");
  EXPECT_EQ((*q)["savedBy"], "launcher");
  EXPECT_EQ((*q)["savedAt"].get<std::uint64_t>() % 1000, 0u);
  EXPECT_GT((*q)["savedAt"].get<std::uint64_t>(), 0u);
  EXPECT_EQ(test::read_text(profile_copy()), dump_pretty(*q));
}

TEST_F(ConfigSync, TheNewerCopyWinsAndAnEqualProfileCopyStays) {
  test::write_text(app_copy(), R"({"preset": "balanced", "savedAt": 1000, "x": 1})");
  const std::string profile = R"({"x": 2, "savedAt": 2000, "preset": "balanced"})";
  test::write_text(profile_copy(), profile);
  auto doc = sync_client_config(data, game, "balanced");
  ASSERT_TRUE(doc.ok());
  EXPECT_EQ((*doc)["x"], 2);
  EXPECT_EQ(test::read_text(app_copy()), dump_pretty(Json::parse(profile)));
  EXPECT_EQ(test::read_text(profile_copy()), profile);  // same content, other key order

  // A decimal time stamp counts as 0; missing "savedAt" is added at the end.
  test::write_text(profile_copy(), R"({"preset": "balanced", "savedAt": 1.5e12, "x": 3})");
  test::write_text(app_copy(), R"({"preset": "balanced", "x": 4})");
  doc = sync_client_config(data, game, "balanced");
  ASSERT_TRUE(doc.ok());
  EXPECT_EQ((*doc)["x"], 4);
  EXPECT_EQ(dump_compact(Json::array({(*doc).items().begin().key()})), R"(["preset"])");
  auto last = std::prev(doc->end());
  EXPECT_EQ(last.key(), "savedAt");

  EXPECT_TRUE(json_differs(Json::parse("{\"a\": 1}"), Json::parse("{\"a\": 1.0}")));
  EXPECT_FALSE(json_differs(std::nullopt, std::nullopt));
  EXPECT_TRUE(json_differs(Json::object(), std::nullopt));
}

// The app's copy was saved while the clock was two days ahead; once the
// clock is right, the player's change in the game (the profile copy) is the
// newer one and wins, at this launch and the next.
TEST_F(ConfigSync, AStampFromAClockThatWasAheadLosesToTheGamesChange) {
  const std::int64_t now_ms = static_cast<std::int64_t>(unix_now_secs()) * 1000;
  const std::int64_t ahead = now_ms + 2 * 24 * 3600 * 1000;
  test::write_text(app_copy(), dump_pretty(Json{{"preset", "balanced"}, {"savedAt", ahead}, {"x", 1}}));
  test::write_text(profile_copy(), dump_pretty(Json{{"preset", "balanced"}, {"savedAt", now_ms}, {"x", 2}}));
  for (int launch = 0; launch < 2; ++launch) {
    auto doc = sync_client_config(data, game, "balanced");
    ASSERT_TRUE(doc.ok()) << doc.error();
    EXPECT_EQ((*doc)["x"], 2);
    EXPECT_EQ(Json::parse(test::read_text(app_copy()))["x"], 2);
    EXPECT_EQ(Json::parse(test::read_text(profile_copy()))["x"], 2);
  }
}

// A save from the front-end while launches sync: whatever the interleaving,
// every copy ends as the save (a sync that read before it must not write its
// older document over it). Each round races one save against running syncs.
TEST_F(ConfigSync, SavesRacingSyncsLeaveTheLastSaveEverywhere) {
  const fs::path profiles = dir / "profiles";
  const std::vector<fs::path> games = {profiles / "a", profiles / "b", profiles / "c"};
  for (const auto& g : games) fs::create_directories(g / "config");
  // A large document widens the time between a sync's reading and writing.
  Json pad = Json::array();
  for (int i = 0; i < 5000; ++i) pad.push_back("module-option-" + std::to_string(i));

  for (int round = 0; round < 30; ++round) {
    // Every copy starts as an older document of the same second, so a lost
    // save is not mended by a later sync preferring the newer time stamp.
    Json older = {{"preset", "balanced"}, {"round", -1}, {"pad", pad}, {"savedAt", unix_now_secs() * 1000}};
    test::write_text(app_copy(), dump_pretty(older));
    for (const auto& g : games) test::write_text(g / "config" / "corvane-client.json", dump_pretty(older));
    std::atomic<bool> saving{true};
    std::atomic<int> started{0}, failures{0};
    std::vector<std::thread> syncs;
    for (std::size_t i = 0; i < games.size() * 2; ++i)
      syncs.emplace_back([&, game = games[i % games.size()]] {
        ++started;
        do {
          if (!sync_client_config(data, game, "balanced").ok()) ++failures;
        } while (saving);
      });
    while (started < static_cast<int>(syncs.size())) std::this_thread::yield();
    auto saved = save_client_config(data, profiles, Json{{"preset", "balanced"}, {"round", round}, {"pad", pad}});
    saving = false;
    for (auto& t : syncs) t.join();
    ASSERT_TRUE(saved.ok()) << saved.error();
    ASSERT_EQ(failures, 0);

    EXPECT_EQ((*saved)["savedBy"], "launcher");
    EXPECT_EQ(Json::parse(test::read_text(app_copy()))["round"], round);
    for (const auto& g : games)
      EXPECT_EQ(Json::parse(test::read_text(g / "config" / "corvane-client.json"))["round"], round) << g;
    ASSERT_EQ(newest_client_config(data, profiles), *saved) << "round " << round;
  }
}
