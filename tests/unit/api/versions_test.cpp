/*
 * Checks how the version list is built. The manifest URL comes from CORVANE_MANIFEST_URL or a
 * default. The fetched manifest is reduced to latest, versions and offline, and odd shapes are
 * tolerated. Failures are wrapped in a fixed message, while a cached manifest still serves
 * offline.
 */
#include <string>
#include <vector>

#include "api/versions.hpp"
#include "api_test_support.hpp"

using namespace corvane;
using namespace corvane::test;
using fakes::FakeAnswer;

namespace {

// A set variable is used verbatim, trailing slash and empty value included. Only the one-byte
// value in the last case is rejected, and the default is used instead.
TEST(VersionManifestUrl, EnvironmentTakenAsItIs) {
  EXPECT_EQ(version_manifest_url(Env::of({})), "https://piston-meta.mojang.com/mc/game/version_manifest_v2.json");
  EXPECT_EQ(version_manifest_url(Env::of({{"CORVANE_MANIFEST_URL", "http://127.0.0.1:1/m.json/"}})),
            "http://127.0.0.1:1/m.json/");
  EXPECT_EQ(version_manifest_url(Env::of({{"CORVANE_MANIFEST_URL", ""}})), "");
  EXPECT_EQ(version_manifest_url(Env::of({{"CORVANE_MANIFEST_URL", "\xc3"}})),
            "https://piston-meta.mojang.com/mc/game/version_manifest_v2.json");
}

TEST_F(ApiTest, VersionsReducesTheManifest) {
  store.env = Env::of({{"CORVANE_MANIFEST_URL", fake.manifest_url()}});
  auto r = versions(store, short_timeouts());
  ASSERT_TRUE(r.ok()) << r.error();
  const Json& v = *r;
  std::vector<std::string> keys;
  for (const auto& [k, _] : v.items()) keys.push_back(k);
  // Key order is fixed: latest, then versions, with offline appended last.
  EXPECT_EQ(keys, (std::vector<std::string>{"latest", "versions", "offline"}));
  EXPECT_EQ(v["latest"], fake.version_manifest()["latest"]);
  EXPECT_EQ(v["offline"], false);
  ASSERT_EQ(v["versions"].size(), fake.version_manifest()["versions"].size());
  // Each version entry keeps only id, type and releaseTime, in that order, and drops the other
  // manifest fields.
  EXPECT_EQ(dump_compact(v["versions"][2]),
            R"({"id":"1.21.4","type":"release","releaseTime":"2024-12-03T10:12:57+00:00"})");
}

TEST_F(ApiTest, VersionsCopesWithOddManifests) {
  store.env = Env::of({{"CORVANE_MANIFEST_URL", fake.base_url() + "/m.json"}});
  struct Case {
    const char* manifest;
    const char* want;
  };
  // Extra fields such as url are dropped, and a non-object entry becomes all-null fields. A
  // missing latest becomes null, while a non-object latest passes through unchanged. A versions
  // value that is not an array yields an empty list, and a top-level array or null yields a null
  // latest and no versions.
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
  // An empty URL means offline. With no cache yet, the inner error "offline" is wrapped in the
  // fixed message.
  store.env = Env::of({{"CORVANE_MANIFEST_URL", ""}});
  auto none = versions(store, short_timeouts());
  ASSERT_FALSE(none.ok());
  EXPECT_EQ(none.error(), "Can't load the Minecraft version list (offline)");

  store.env = Env::of({{"CORVANE_MANIFEST_URL", fake.base_url() + "/gone.json"}});
  auto status = versions(store, short_timeouts());
  ASSERT_FALSE(status.ok());
  EXPECT_EQ(status.error(), "Can't load the Minecraft version list (HTTP 404)");

  // Seeding the cache lets the offline call succeed. The seeded entry has only an id, so only id
  // is checked.
  write_text(cache_file("version_manifest"), R"({"latest":{"release":"1.20.6"},"versions":[{"id":"1.20.6"}]})");
  store.env = Env::of({{"CORVANE_MANIFEST_URL", ""}});
  auto cached = versions(store, short_timeouts());
  ASSERT_TRUE(cached.ok()) << cached.error();
  EXPECT_EQ((*cached)["offline"], true);
  EXPECT_EQ((*cached)["versions"][0]["id"], "1.20.6");

  // The lower-level fetch returns the same cached manifest, with its offline flag set, as the call
  // above used.
  auto manifest = fetch_version_manifest(store, short_timeouts());
  ASSERT_TRUE(manifest.ok());
  EXPECT_TRUE(manifest->offline);
  EXPECT_EQ(manifest->data["latest"]["release"], "1.20.6");
}

}  // namespace
