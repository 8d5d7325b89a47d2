/*
 * Checks the server-list API helpers against a fake HTTP service: slug sanitising, listing with a
 * cache fallback, fetching one server by sanitised slug, and two list calls in flight at once. The
 * ApiTest fixture supplies store, fake, dir and short_timeouts. Each test points the helpers at
 * the fake through the CORVANE_API entry of store.env. An empty value makes them act offline and
 * read the cache file written by an earlier successful call.
 */
#include <future>
#include <string>
#include <vector>

#include "api/servers.hpp"
#include "api_test_support.hpp"

using namespace corvane;
using namespace corvane::test;
using fakes::FakeAnswer;

namespace {

// Each case gives an input, a limit and the expected slug. Characters outside ASCII letters,
// digits, '-', '.' and '_' each become one '_'. A whole multi-byte UTF-8 sequence counts as one
// character, and so does a lone invalid byte. The limit cuts the result to that many characters.
TEST(SanitizeSlug, KeepsSafeAsciiAndReplacesEachOtherCharacter) {
  struct Case {
    std::string in;
    std::size_t limit;
    std::string want;
  };
  const std::vector<Case> cases = {
      {"survival", 64, "survival"},
      {"Sky Block/1", 64, "Sky_Block_1"},
      {"a-b.c_d", 64, "a-b.c_d"},
      {"caf\xC3\xA9-cr\xC3\xA8me", 64, "caf_-cr_me"},
      {"\xE6\x97\xA5\xE6\x9C\xAC", 64, "__"},
      {"\xF0\x9F\x8E\xAE x", 64, "__x"},
      {"a:b\\c?d#e%f", 64, "a_b_c_d_e_f"},
      {"", 64, ""},
      {std::string(100, 'q'), 64, std::string(64, 'q')},
      {"abcdef", 3, "abc"},
      {std::string("a\xff") + "b", 64, "a_b"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(sanitize_slug(c.in, c.limit), c.want);
  }
  // Characters, not bytes, are counted: 64 accented letters stay 64 long.
  std::string accents;
  for (int i = 0; i < 70; ++i) accents += "\xC3\xA9";
  EXPECT_EQ(sanitize_slug(accents, 64), std::string(64, '_'));
}

TEST_F(ApiTest, RavizavListAnswersTheListAndFallsBackWhenOffline) {
  // Trailing slashes on the base must be trimmed, since the target checked below is exactly
  // /api/public/ravizav.
  store.env = Env::of({{"CORVANE_API", fake.base_url() + "//"}});
  auto r = ravizav_list(store, short_timeouts());
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ((*r)["offline"], false);
  EXPECT_EQ((*r)["data"]["ravizav"], fake.servers());
  EXPECT_EQ(fake.requests_to("/api/public/ravizav").size(), 1u);
  EXPECT_EQ(fake.requests().back().target, "/api/public/ravizav");

  // An empty base counts as offline, so the answer comes from the cache written by the first call
  // and is flagged offline.
  store.env = Env::of({{"CORVANE_API", ""}});
  auto cached = ravizav_list(store, short_timeouts());
  ASSERT_TRUE(cached.ok()) << cached.error();
  EXPECT_EQ((*cached)["offline"], true);
  EXPECT_EQ((*cached)["data"]["ravizav"], fake.servers());

  // With the cache file gone, the offline path has nothing to return and fails with the bare text
  // "offline".
  fs::remove(cache_file("ravizav"));
  auto none = ravizav_list(store, short_timeouts());
  ASSERT_FALSE(none.ok());
  EXPECT_EQ(none.error(), "offline");
}

TEST_F(ApiTest, ServerGetSanitizesTheSlugForAddressAndCacheKey) {
  fake.script("GET", "/api/public/ravizav/Sky_Block_1", FakeAnswer::json(200, Json{{"server", {{"name", "Sky"}}}}));
  auto r = server_get(store, "Sky Block/1", short_timeouts());
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ((*r)["data"]["server"]["name"], "Sky");
  EXPECT_EQ(fake.requests().back().target, "/api/public/ravizav/Sky_Block_1");
  EXPECT_TRUE(fs::exists(dir / "cache" / "server_Sky_Block_1.json"));

  // An empty slug still requests the bare prefix and caches under server_.json. The scripted
  // answer keeps the fake from returning 404.
  fake.script("GET", "/api/public/ravizav/", FakeAnswer::json(200, Json{{"server", nullptr}}));
  auto empty = server_get(store, "", short_timeouts());
  ASSERT_TRUE(empty.ok()) << empty.error();
  EXPECT_EQ(fake.requests().back().target, "/api/public/ravizav/");
  EXPECT_TRUE(fs::exists(dir / "cache" / "server_.json"));

  // The fake's own details for an unknown server: 404.
  auto missing = server_get(store, "nowhere", short_timeouts());
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error(), "HTTP 404");
}

TEST_F(ApiTest, TwoServerListRequestsInFlightAtOnceBothAnswer) {
  // The fake answers only once both requests are waiting at the same time.
  fake.script("GET", "/api/public/ravizav", [&](const fakes::FakeRequest&) {
    // Holds the handler until two requests are waiting, so the test passes only if both calls
    // really overlap.
    if (!fake.wait_for_requests("/api/public/ravizav", 2, std::chrono::seconds(10)))
      return FakeAnswer::error(500, "not concurrent");
    return FakeAnswer::json(200, Json{{"ravizav", Json::array({Json{{"slug", "a"}, {"joinAddress", "a.example"}}})}});
  });
  // Longer timeouts keep the client from giving up while the fake holds the first request back for
  // the second.
  HttpTimeouts patient{std::chrono::seconds(5), std::chrono::seconds(20)};
  auto a = std::async(std::launch::async, [&] { return ravizav_list(store, patient); });
  auto b = std::async(std::launch::async, [&] { return ravizav_list(store, patient); });
  auto ra = a.get();
  auto rb = b.get();
  ASSERT_TRUE(ra.ok()) << ra.error();
  ASSERT_TRUE(rb.ok()) << rb.error();
  EXPECT_EQ((*ra)["data"]["ravizav"][0]["slug"], "a");
  EXPECT_EQ((*rb)["offline"], false);
  // Both calls write the cache, yet the file must hold the whole compact body and not a mix of the
  // two writes.
  EXPECT_EQ(read_text(cache_file("ravizav")), R"({"ravizav":[{"slug":"a","joinAddress":"a.example"}]})");
}

}  // namespace
