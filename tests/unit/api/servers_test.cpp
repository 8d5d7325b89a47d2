#include <future>
#include <string>
#include <vector>

#include "api/servers.hpp"
#include "api_test_support.hpp"

using namespace corvane;
using namespace corvane::test;
using fakes::FakeAnswer;

namespace {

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

TEST(VersionManifestUrl, EnvironmentTakenAsItIs) {
  EXPECT_EQ(version_manifest_url(Env::of({})), "https://piston-meta.mojang.com/mc/game/version_manifest_v2.json");
  EXPECT_EQ(version_manifest_url(Env::of({{"CORVANE_MANIFEST_URL", "http://127.0.0.1:1/m.json/"}})),
            "http://127.0.0.1:1/m.json/");
  EXPECT_EQ(version_manifest_url(Env::of({{"CORVANE_MANIFEST_URL", ""}})), "");
  EXPECT_EQ(version_manifest_url(Env::of({{"CORVANE_MANIFEST_URL", "\xc3"}})),
            "https://piston-meta.mojang.com/mc/game/version_manifest_v2.json");
}

TEST_F(ApiTest, RavizavListAnswersTheListAndFallsBackWhenOffline) {
  store.env = Env::of({{"CORVANE_API", fake.base_url() + "//"}});
  auto r = ravizav_list(store, short_timeouts());
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ((*r)["offline"], false);
  EXPECT_EQ((*r)["data"]["ravizav"], fake.servers());
  EXPECT_EQ(fake.requests_to("/api/public/ravizav").size(), 1u);
  EXPECT_EQ(fake.requests().back().target, "/api/public/ravizav");

  store.env = Env::of({{"CORVANE_API", ""}});
  auto cached = ravizav_list(store, short_timeouts());
  ASSERT_TRUE(cached.ok()) << cached.error();
  EXPECT_EQ((*cached)["offline"], true);
  EXPECT_EQ((*cached)["data"]["ravizav"], fake.servers());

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

TEST_F(ApiTest, VersionsReducesTheManifest) {
  store.env = Env::of({{"CORVANE_MANIFEST_URL", fake.manifest_url()}});
  auto r = versions(store, short_timeouts());
  ASSERT_TRUE(r.ok()) << r.error();
  const Json& v = *r;
  std::vector<std::string> keys;
  for (const auto& [k, _] : v.items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"latest", "versions", "offline"}));
  EXPECT_EQ(v["latest"], fake.version_manifest()["latest"]);
  EXPECT_EQ(v["offline"], false);
  ASSERT_EQ(v["versions"].size(), fake.version_manifest()["versions"].size());
  EXPECT_EQ(dump_compact(v["versions"][2]),
            R"({"id":"1.21.4","type":"release","releaseTime":"2024-12-03T10:12:57+00:00"})");
}

TEST_F(ApiTest, VersionsCopesWithOddManifests) {
  store.env = Env::of({{"CORVANE_MANIFEST_URL", fake.base_url() + "/m.json"}});
  struct Case {
    const char* manifest;
    const char* want;
  };
  const std::vector<Case> cases = {
      {R"({"latest":{"release":"1.21.4"},"versions":[{"id":"1.21.4","type":"release","url":"u","releaseTime":"t","extra":1},7]})",
       R"({"latest":{"release":"1.21.4"},"versions":[{"id":"1.21.4","type":"release","releaseTime":"t"},{"id":null,"type":null,"releaseTime":null}],"offline":false})"},
      {R"({"versions":[{"type":"old_alpha"}]})",
       R"({"latest":null,"versions":[{"id":null,"type":"old_alpha","releaseTime":null}],"offline":false})"},
      {R"({"latest":"x","versions":{"id":"1"}})", R"({"latest":"x","versions":[],"offline":false})"},
      {R"([1,2,3])", R"({"latest":null,"versions":[],"offline":false})"},
      {R"(null)", R"({"latest":null,"versions":[],"offline":false})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.manifest);
    fake.script("GET", "/m.json", FakeAnswer::text(200, c.manifest, "application/json"));
    auto r = versions(store, short_timeouts());
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(dump_compact(*r), c.want);
  }
}

TEST_F(ApiTest, VersionsFailureIsWrappedAndTheCacheServesOffline) {
  store.env = Env::of({{"CORVANE_MANIFEST_URL", ""}});
  auto none = versions(store, short_timeouts());
  ASSERT_FALSE(none.ok());
  EXPECT_EQ(none.error(), "Can't load the Minecraft version list (offline)");

  store.env = Env::of({{"CORVANE_MANIFEST_URL", fake.base_url() + "/gone.json"}});
  auto status = versions(store, short_timeouts());
  ASSERT_FALSE(status.ok());
  EXPECT_EQ(status.error(), "Can't load the Minecraft version list (HTTP 404)");

  write_text(cache_file("version_manifest"), R"({"latest":{"release":"1.20.6"},"versions":[{"id":"1.20.6"}]})");
  store.env = Env::of({{"CORVANE_MANIFEST_URL", ""}});
  auto cached = versions(store, short_timeouts());
  ASSERT_TRUE(cached.ok()) << cached.error();
  EXPECT_EQ((*cached)["offline"], true);
  EXPECT_EQ((*cached)["versions"][0]["id"], "1.20.6");

  auto manifest = fetch_version_manifest(store, short_timeouts());
  ASSERT_TRUE(manifest.ok());
  EXPECT_TRUE(manifest->offline);
  EXPECT_EQ(manifest->data["latest"]["release"], "1.20.6");
}

TEST_F(ApiTest, TwoServerListRequestsInFlightAtOnceBothAnswer) {
  // The fake answers only once both requests are waiting at the same time.
  fake.script("GET", "/api/public/ravizav", [&](const fakes::FakeRequest&) {
    if (!fake.wait_for_requests("/api/public/ravizav", 2, std::chrono::seconds(10)))
      return FakeAnswer::error(500, "not concurrent");
    return FakeAnswer::json(200, Json{{"ravizav", Json::array({Json{{"slug", "a"}, {"joinAddress", "a.example"}}})}});
  });
  HttpTimeouts patient{std::chrono::seconds(5), std::chrono::seconds(20)};
  auto a = std::async(std::launch::async, [&] { return ravizav_list(store, patient); });
  auto b = std::async(std::launch::async, [&] { return ravizav_list(store, patient); });
  auto ra = a.get();
  auto rb = b.get();
  ASSERT_TRUE(ra.ok()) << ra.error();
  ASSERT_TRUE(rb.ok()) << rb.error();
  EXPECT_EQ((*ra)["data"]["ravizav"][0]["slug"], "a");
  EXPECT_EQ((*rb)["offline"], false);
  EXPECT_EQ(read_text(cache_file("ravizav")), R"({"ravizav":[{"slug":"a","joinAddress":"a.example"}]})");
}

}  // namespace
