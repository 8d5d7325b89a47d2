#include <gtest/gtest.h>

#include "client/config.hpp"
#include "support.hpp"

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
