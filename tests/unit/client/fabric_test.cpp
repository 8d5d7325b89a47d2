/*
 * Tests Fabric profile handling. It checks validation of a profile for a given game and loader
 * version, the meta base URL taken from the environment, and ensure_fabric_profile. That function
 * downloads the profile into versions/<id>, puts an empty jar beside it, reuses a valid copy, and
 * refuses bad answers or unsafe ids. ClientWorld wires a fake meta service, and request counts on
 * kProfilePath show whether a call fetched or reused.
 */
#include <gtest/gtest.h>

#include "client/fabric.hpp"
#include "client_world.hpp"
#include "fake_services.hpp"
#include "support.hpp"

using namespace corvane;
using corvane::test::ClientWorld;
using corvane::test::TempDir;

namespace {
const std::string kMc = "1.21.4";
const std::string kLoader = "0.16.9";
const std::string kId = "fabric-loader-0.16.9-1.21.4";
const std::string kProfilePath = "/fabric/v2/versions/loader/1.21.4/0.16.9/profile/json";
}  // namespace

TEST(FabricProfile, ValidationRulesInOrder) {
  // Builds the valid profile, then removes key when value is the discarded marker, or otherwise
  // replaces it.
  auto with = [](const char* key, Json value) {
    Json p = test::fabric_profile(kMc, kLoader);
    if (value.is_discarded()) p.erase(key);
    else p[key] = std::move(value);
    return p;
  };
  const Json gone(Json::value_t::discarded);
  // Errors follow the check order: id, then inheritsFrom, then mainClass, then the loader library.
  // The id message embeds a rendering of the value (Null, String, Number, Array), and a non-object
  // profile reads as a missing id. Library entries that are not objects, or whose name is not a
  // string, are passed over, and a loader of another version does not count.
  const std::pair<Json, std::string> cases[] = {
      {test::fabric_profile(kMc, kLoader), ""},
      {with("id", gone), "unexpected Fabric profile id Null"},
      {with("id", "fabric-loader-0.16.8-1.21.4"),
       "unexpected Fabric profile id String(\"fabric-loader-0.16.8-1.21.4\")"},
      {with("id", 5), "unexpected Fabric profile id Number(5)"},
      {with("id", Json::array({true})), "unexpected Fabric profile id Array [Bool(true)]"},
      {Json::array(), "unexpected Fabric profile id Null"},
      {with("inheritsFrom", "1.21.3"), "Fabric profile is for another Minecraft version"},
      {with("mainClass", "net.fabricmc"), "Fabric profile has an unexpected main class"},
      {with("mainClass", "Net.fabricmc.x"), "Fabric profile has an unexpected main class"},
      {with("libraries", Json::array({1, {{"name", 2}}, {{"name", "net.fabricmc:fabric-loader:0.16.8"}}})),
       "Fabric profile does not contain the expected loader"},
      // A prefix test: a longer version that starts the same passes.
      {with("libraries", Json::array({{{"name", "net.fabricmc:fabric-loader:0.16.90"}}})), ""},
  };
  for (const auto& [profile, want] : cases) {
    auto r = validate_fabric_profile(profile, kMc, kLoader);
    EXPECT_EQ(r.ok() ? std::string() : r.error(), want) << dump_compact(profile);
  }
}

TEST(FabricProfile, MetaBase) {
  EXPECT_EQ(fabric_meta_base(Env::of({})), "https://meta.fabricmc.net");
  // Trailing slashes are trimmed here, unlike for the manifest URL. An empty value stays empty and
  // is not replaced by the default.
  EXPECT_EQ(fabric_meta_base(Env::of({{"CORVANE_FABRIC_META", "http://x:1/m///"}})), "http://x:1/m");
  EXPECT_EQ(fabric_meta_base(Env::of({{"CORVANE_FABRIC_META", ""}})), "");
}

TEST(FabricProfile, FetchesWritesAndReuses) {
  fakes::FakeServices fake;
  ClientWorld world(fake);
  TempDir mc;
  // Trailing slashes on the base give exactly one "/" before "v2".
  Env env = Env::of({{"CORVANE_FABRIC_META", world.fabric_base() + "//"}});
  const fs::path dir = mc / "versions" / kId;

  // The first call fetches the profile, writes it pretty-printed with an empty jar, and reports
  // installed.
  auto first = ensure_fabric_profile(mc.path(), kMc, kLoader, env);
  ASSERT_TRUE(first.ok()) << first.error();
  EXPECT_EQ(first->id, kId);
  EXPECT_TRUE(first->installed);
  EXPECT_EQ(fake.requests_to(kProfilePath).size(), 1u);
  EXPECT_EQ(test::read_text(dir / (kId + ".json")), dump_pretty(test::fabric_profile(kMc, kLoader)));
  EXPECT_EQ(fs::file_size(dir / (kId + ".jar")), 0u);

  // Valid on disk: no request; a missing jar is made again, a non-empty one kept.
  fs::remove(dir / (kId + ".jar"));
  // A valid profile on disk is reused without a request and installed is false. The jar is only
  // created when it is absent.
  auto again = ensure_fabric_profile(mc.path(), kMc, kLoader, env);
  ASSERT_TRUE(again.ok());
  EXPECT_FALSE(again->installed);
  EXPECT_TRUE(fs::exists(dir / (kId + ".jar")));
  test::write_text(dir / (kId + ".jar"), "user bytes");
  ASSERT_TRUE(ensure_fabric_profile(mc.path(), kMc, kLoader, env).ok());
  EXPECT_EQ(test::read_text(dir / (kId + ".jar")), "user bytes");
  EXPECT_EQ(fake.requests_to(kProfilePath).size(), 1u);

  // A profile for another game version on disk is fetched again and replaced.
  Json other = test::fabric_profile(kMc, kLoader);
  // Changing inheritsFrom makes the stored profile fail validation, which triggers a new fetch
  // that rewrites only the json.
  other["inheritsFrom"] = "1.20.1";
  test::write_text(dir / (kId + ".json"), dump_pretty(other));
  auto replaced = ensure_fabric_profile(mc.path(), kMc, kLoader, env);
  ASSERT_TRUE(replaced.ok());
  EXPECT_TRUE(replaced->installed);
  EXPECT_EQ(test::read_text(dir / (kId + ".json")), dump_pretty(test::fabric_profile(kMc, kLoader)));
  EXPECT_EQ(test::read_text(dir / (kId + ".jar")), "user bytes");
}

TEST(FabricProfile, FetchFailures) {
  fakes::FakeServices fake;
  ClientWorld world(fake);
  TempDir mc;
  Env env = Env::of({{"CORVANE_FABRIC_META", world.fabric_base()}});

  // A profile for another loader is refused before anything is written, so no versions folder
  // appears.
  Json wrong = test::fabric_profile(kMc, "0.15.0");
  world.set_fabric_answer(200, wrong);
  auto r = ensure_fabric_profile(mc.path(), kMc, kLoader, env);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "unexpected Fabric profile id String(\"fabric-loader-0.15.0-1.21.4\")");
  EXPECT_FALSE(fs::exists(mc / "versions"));

  world.set_fabric_answer(404, Json{{"error", "no"}});
  r = ensure_fabric_profile(mc.path(), kMc, kLoader, env);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "Fabric meta: HTTP 404");

  // An unreachable base gives a fixed message that names the public host, not the configured URL.
  r = ensure_fabric_profile(mc.path(), kMc, kLoader, Env::of({{"CORVANE_FABRIC_META", "http://127.0.0.1:1"}}));
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "Can't reach meta.fabricmc.net");

  // Versions from outside never name a path outside "versions".
  r = ensure_fabric_profile(mc.path(), "1.21.4/../..", kLoader, env);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "Can't use \"fabric-loader-0.16.9-1.21.4/../..\" as a version folder name");
  EXPECT_FALSE(fs::exists(mc / "versions"));
}
