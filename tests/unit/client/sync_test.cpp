/*
 * Tests sync_client end to end against fake services that serve a manifest signed with the fixture
 * key, the Fabric meta and the mod files. A sync picks the manifest's build for the game version,
 * writes the Fabric profile under mc/versions, installs the preset's mods into the profile's mods
 * folder through a cache in the store's data folder, and writes the client config. Each refused
 * manifest, unsupported version or bad signature must leave nothing behind but the manifest cache,
 * which expect_untouched checks. The last tests check which download origins are accepted and that
 * a cached manifest serves an offline run.
 */
#include <gtest/gtest.h>

#include <cctype>
#include <optional>
#include <tuple>

#include "client/client.hpp"
#include "client/client_settings.hpp"
#include "client/mods.hpp"
#include "client_world.hpp"
#include "fake_services.hpp"
#include "support.hpp"

using namespace corvane;
using corvane::test::ClientWorld;
using corvane::test::SigningKey;
using corvane::test::TempDir;
using Kind = ClientSyncOutcome::Kind;

namespace {

// The Fabric version id the sample manifest's 1.21.4 build yields; it is both the reported
// loader_version and the profile folder name under mc/versions.
const std::string kId = "fabric-loader-0.16.9-1.21.4";

struct Sync : ::testing::Test {
  fakes::FakeServices fake;
  ClientWorld world{fake};
  SigningKey key;
  TempDir dir;
  Store store{dir / "data", Settings{}, std::nullopt, dir / "secrets"};
  fs::path mc = dir / "mc";
  fs::path game = dir / "profiles" / "1.21.4";
  std::vector<Json> progress;
  EmitFn emit = [this](const std::string& name, const Json& p) {
    if (name == "client-progress") progress.push_back(p);
  };

  Sync() {
    // The manifest and Fabric meta addresses come from the store's env, so this routes every sync
    // fetch to the fake world; it has to be set before the first sync.
    store.env =
        Env::of({{"CORVANE_CLIENT_MANIFEST", world.manifest_url()}, {"CORVANE_FABRIC_META", world.fabric_base()}});
  }
  // The manifest must verify against the fixture key's public half, and mods may come only from
  // the fake files origin.
  ClientSources sources() const { return ClientSources{key.public_base64(), {world.files_origin()}}; }
  // Signed with the same key sources() trusts, so sync accepts it; signing with any other key is
  // how the forged case is made.
  void serve(const Json& manifest) { world.serve_manifest(dump_pretty(manifest), key); }
  ClientSyncOutcome sync(const std::string& preset = "balanced", bool running = false,
                         const std::string& version = "1.21.4") {
    // Cleared per run so the event counts cover one sync only.
    progress.clear();
    return sync_client(emit, store, mc, game, version, preset, running, sources());
  }
  // Nothing beyond the manifest cache was written.
  void expect_untouched() {
    EXPECT_FALSE(fs::exists(mc / "versions"));
    EXPECT_FALSE(fs::exists(game / "mods"));
    EXPECT_FALSE(fs::exists(store.data_dir / "mods-cache"));
    EXPECT_FALSE(fs::exists(store.data_dir / "corvane-client.json"));
    // No client-progress event means the mod step never began.
    EXPECT_TRUE(progress.empty());
  }
};

}  // namespace

TEST_F(Sync, InstallsFabricModsAndConfigThenKeeps) {
  Json manifest = world.sample_manifest();
  serve(manifest);
  auto out = sync();
  ASSERT_EQ(out.kind, Kind::Installed) << out.error;
  EXPECT_EQ(out.loader_version, kId);
  Json mods = {{"kept", Json::array()},
               {"downloaded", {"corvane-client-1.4.0.jar", "sodium-0.6.5.jar", "lithium-0.14.3.jar"}},
               {"removed", Json::array()},
               {"foreign", Json::array()},
               {"bytes", 0}};
  // The sizes are read from disk because they are not known here; with all three downloaded, bytes
  // is their sum.
  std::uint64_t bytes = 0;
  for (const auto& name : mods["downloaded"]) bytes += fs::file_size(game / "mods" / name.get<std::string>());
  mods["bytes"] = bytes;
  EXPECT_EQ(dump_compact(out.report), dump_compact(Json{{"fabric", kId},
                                                        {"fabricInstalled", true},
                                                        {"version", "1.4.0"},
                                                        {"preset", "balanced"},
                                                        {"mods", mods},
                                                        {"count", 3},
                                                        {"offline", false}}));
  EXPECT_TRUE(fs::exists(mc / "versions" / kId / (kId + ".json")));
  EXPECT_FALSE(fs::exists(game / "mods" / "iris-1.8.1.jar"));
  EXPECT_EQ(read_managed_list(game / "mods"),
            (std::vector<std::string>{"corvane-client-1.4.0.jar", "sodium-0.6.5.jar", "lithium-0.14.3.jar"}));
  EXPECT_TRUE(fs::exists(store.data_dir / "corvane-client.json"));
  EXPECT_TRUE(fs::exists(game / "config" / "corvane-client.json"));
  // One event per mod plus the closing one: 3 + 1.
  EXPECT_EQ(progress.size(), 4u);

  // Second run: the same files are kept, the profile reused.
  auto again = sync();
  ASSERT_EQ(again.kind, Kind::Installed) << again.error;
  // The profile written by the first run is reused, so this run reports no Fabric install.
  EXPECT_EQ(again.report["fabricInstalled"], false);
  EXPECT_EQ(again.report["mods"]["kept"], mods["downloaded"]);
  EXPECT_EQ(again.report["mods"]["downloaded"], Json::array());

  // Another preset: iris comes in, sodium goes; the stored text is reported as is.
  auto quality = sync("Quality");
  // "Quality" in another case removes nothing, so it is not taken as the quality preset; only the
  // lower-case name below swaps sodium for iris.
  ASSERT_EQ(quality.kind, Kind::Installed);
  EXPECT_EQ(quality.report["preset"], "Quality");
  EXPECT_EQ(quality.report["mods"]["removed"], Json::array());
  auto q = sync("quality");
  ASSERT_EQ(q.kind, Kind::Installed);
  EXPECT_EQ(q.report["mods"]["downloaded"], Json::array({"iris-1.8.1.jar"}));
  EXPECT_EQ(q.report["mods"]["removed"], Json::array({"sodium-0.6.5.jar"}));
  EXPECT_FALSE(fs::exists(game / "mods" / "sodium-0.6.5.jar"));
}

TEST_F(Sync, UnsupportedVersionWritesNothing) {
  serve(world.sample_manifest("1.20.1"));
  auto out = sync();
  EXPECT_EQ(out.kind, Kind::Unsupported);
  expect_untouched();
  // A manifest without builds counts as Unsupported, not Failed.
  serve(Json{{"version", 1}});
  EXPECT_EQ(sync().kind, Kind::Unsupported);
}

TEST_F(Sync, TheFirstBuildForTheVersionWins) {
  Json m = world.sample_manifest();
  // A copy of the 1.21.4 build with another loader goes last and a 1.20.1 build goes first; the
  // first 1.21.4 entry still wins, so the id stays kId rather than one built on 0.15.0.
  Json second = m["builds"][0];
  second["loader"] = "0.15.0";
  m["builds"].push_back(second);
  m["builds"].insert(m["builds"].begin(), Json{{"mc", "1.20.1"}, {"loader", "x"}});
  serve(m);
  auto out = sync();
  ASSERT_EQ(out.kind, Kind::Installed) << out.error;
  EXPECT_EQ(out.loader_version, kId);
}

TEST_F(Sync, RefusedManifestsInstallNothing) {
  const Json good = world.sample_manifest();
  auto mod = [&](const char* key, Json value) {
    Json m = good;
    m["builds"][0]["mod"][key] = std::move(value);
    return m;
  };
  auto pack = [&](std::size_t i, const char* key, Json value) {
    Json m = good;
    m["builds"][0]["pack"]["mods"][i][key] = std::move(value);
    return m;
  };
  Json no_loader = good;
  no_loader["builds"][0]["loader"] = 16;
  Json no_mod = good;
  no_mod["builds"][0].erase("mod");
  // A bad hash before an unsafe name: the first entry is named.
  Json both = mod("sha256", std::string(63, 'a'));
  both["builds"][0]["pack"]["mods"][0]["filename"] = "../sodium.jar";
  // A pack mod under the client mod's own file name.
  Json twice = pack(1, "filename", good["builds"][0]["mod"]["filename"]);

  // Each manifest with the exact error it must fail with. Without a mod entry the name in the
  // error is empty.
  const std::pair<Json, std::string> cases[] = {
      {no_loader, "manifest: no loader version"},
      {no_mod, "unsafe file name in manifest: "},
      {mod("filename", "../corvane-client.jar"), "unsafe file name in manifest: ../corvane-client.jar"},
      {pack(0, "filename", "mods/sodium.jar"), "unsafe file name in manifest: mods/sodium.jar"},
      {mod("url", "https://evil.example/corvane-client-1.4.0.jar"),
       "unexpected download host for corvane-client-1.4.0.jar"},
      {pack(1, "url", world.fake_base() + "/other/lithium-0.14.3.jar"),
       "unexpected download host for lithium-0.14.3.jar"},
      {both, "missing hash for corvane-client-1.4.0.jar"},
      {mod("sha256", nullptr), "missing hash for corvane-client-1.4.0.jar"},
      {pack(0, "sha512", std::string(128, 'g')), "missing hash for sodium-0.6.5.jar"},
      {twice, "manifest names corvane-client-1.4.0.jar twice"},
  };
  // Every case must fail and leave nothing but the manifest cache.
  for (const auto& [manifest, want] : cases) {
    serve(manifest);
    auto out = sync();
    EXPECT_EQ(out.kind, Kind::Failed) << want;
    EXPECT_EQ(out.error, want);
    expect_untouched();
  }

  // A bad signature: nothing is read from the manifest at all.
  world.serve_manifest(dump_pretty(good), SigningKey());
  auto forged = sync();
  EXPECT_EQ(forged.kind, Kind::Failed);
  EXPECT_EQ(forged.error, "Corvane Client manifest: manifest signature is not valid");
  expect_untouched();

  // Upper-case hex is lowered and accepted.
  Json upper = good;
  // The client mod's digest in upper case still installs.
  std::string h = upper["builds"][0]["mod"]["sha256"];
  for (auto& c : h) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  upper["builds"][0]["mod"]["sha256"] = h;
  serve(upper);
  EXPECT_EQ(sync().kind, Kind::Installed);
}

TEST_F(Sync, AWrongDigestLeavesTheFileOut) {
  serve(world.sample_manifest());
  world.set_file("sodium-0.6.5.jar", "someone else's bytes");
  auto out = sync();
  ASSERT_EQ(out.kind, Kind::Failed);
  EXPECT_EQ(out.error, "sodium-0.6.5.jar: sha512 mismatch \xE2\x80\x93 download rejected");
  EXPECT_FALSE(fs::exists(game / "mods" / "sodium-0.6.5.jar"));
  // The mismatching file is neither placed nor cached, while the client mod placed before it stays
  // recorded.
  EXPECT_FALSE(fs::exists(store.data_dir / "mods-cache" / "sodium-0.6.5.jar"));
  // What was placed before is listed as the program's.
  EXPECT_EQ(read_managed_list(game / "mods"), std::vector<std::string>{"corvane-client-1.4.0.jar"});
  // The Fabric profile written before stays.
  EXPECT_TRUE(fs::exists(mc / "versions" / kId / (kId + ".json")));
}

TEST_F(Sync, BuiltInSourcesRefuseEveryOtherOrigin) {
  // 64 hex digits form a well-formed sha256, so only the URL decides each case.
  const std::string ok_hash(64, 'a');
  // Refused: plain http, an upper-case scheme and host, a host with a suffix, another port, user
  // info before the host, and a bare host without the path.
  const std::pair<std::string, bool> cases[] = {
      {"https://cdn.corvane.example/corvane-client/x.jar", true},
      {"https://cdn.modrinth.com/data/AANobbMI/x.jar", true},
      {"http://cdn.corvane.example/x.jar", false},
      {"HTTPS://CDN.CORVANE.EXAMPLE/x.jar", false},
      {"https://cdn.corvane.example.evil/x.jar", false},
      {"https://cdn.corvane.example:444/x.jar", false},
      {"https://cdn.corvane.example@evil/x.jar", false},
      {"https://cdn.modrinth.com", false},
  };
  auto origins = ClientSources::builtin().download_origins;
  for (const auto& [url, ok] : cases) {
    auto r = check_download(ModDownload{"x.jar", url, ok_hash, "sha256", 0}, origins);
    EXPECT_EQ(r.ok(), ok) << url;
    if (!ok) {
      EXPECT_EQ(r.error(), "unexpected download host for x.jar");
    }
  }
}

TEST_F(Sync, OnlyTheDevelopmentKeyTakesTheDemosLoopbackOrigin) {
  // The demo's loopback files origin is added only for the development key and only in its exact
  // form.
  const std::string dev = client_build::dev_manifest_pubkey;
  const std::string release = SigningKey().public_base64();
  const auto base = ClientSources::builtin().download_origins;
  // A trailing slash, another host, user info, a file URL, an unset variable, or the release key
  // all leave the built-in origins unchanged.
  const std::tuple<std::string, std::optional<std::string>, bool> cases[] = {
      {dev, "http://127.0.0.1:8787/client-files", true},       {dev, std::nullopt, false},
      {dev, "http://127.0.0.1:8787/client-files/", false},     {dev, "https://files.example/client-files", false},
      {dev, "http://user@127.0.0.1:8787/client-files", false}, {dev, "file:///tmp/client-files", false},
      {release, "http://127.0.0.1:8787/client-files", false},
  };
  for (const auto& [key, origin, added] : cases) {
    auto sources = ClientSources::for_env(Env::of({}).with("CORVANE_CLIENT_FILES_ORIGIN", origin), key);
    EXPECT_EQ(sources.manifest_key, key);
    auto want = base;
    if (added) want.push_back(*origin);
    EXPECT_EQ(sources.download_origins, want) << origin.value_or("(unset)");
  }
}

TEST_F(Sync, GameRunningSkipsTheModsOnly) {
  serve(world.sample_manifest());
  // running = true: the profile and config are still written, but the mods folder is not touched.
  auto out = sync("balanced", true);
  ASSERT_EQ(out.kind, Kind::Installed) << out.error;
  EXPECT_EQ(dump_compact(out.report["mods"]), R"({"skipped":"game_running"})");
  // The count still comes from the manifest, which was read.
  EXPECT_EQ(out.report["count"], 3);
  EXPECT_TRUE(progress.empty());
  EXPECT_FALSE(fs::exists(game / "mods"));
  EXPECT_TRUE(fs::exists(mc / "versions" / kId / (kId + ".json")));
  EXPECT_TRUE(fs::exists(game / "config" / "corvane-client.json"));
}

TEST_F(Sync, OfflineUsesTheCachedManifest) {
  serve(world.sample_manifest());
  ASSERT_EQ(sync().kind, Kind::Installed);
  // After set_statuses(503, 503) the run reports offline and keeps all three mods, using the
  // manifest cached by the first run.
  world.set_statuses(503, 503);
  auto out = sync();
  ASSERT_EQ(out.kind, Kind::Installed) << out.error;
  EXPECT_EQ(out.report["offline"], true);
  EXPECT_EQ(out.report["mods"]["kept"].size(), 3u);

  // An unreachable address and no cached manifest leave nothing to sync from, so the run fails as
  // offline.
  store.env = Env::of({{"CORVANE_CLIENT_MANIFEST", "http://127.0.0.1:1/m.json"}});
  fs::remove_all(store.data_dir / "cache");
  auto none = sync();
  EXPECT_EQ(none.kind, Kind::Failed);
  EXPECT_EQ(none.error, "Corvane Client manifest: offline");
}
