/*
 * Tests the signed client manifest. It covers signature checks with a base64 public key, fetching
 * the manifest and its .sig from the configured URL, and caching both as one pair file. The cache
 * is used only when fetching fails. Crash safety is checked by killing a forked fetch before each
 * rename in turn. client_info is checked to wrap the result with the supported game versions and
 * to verify with the build's own key. The ManifestFetch fixture pairs a fake server with a fresh
 * signing key and a cache directory.
 */
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <csignal>

#include "client/manifest.hpp"
#include "client_world.hpp"
#include "fake_services.hpp"
#include "store/write_atomic.hpp"
#include "support.hpp"
#include "util/base64.hpp"

using namespace corvane;
using corvane::test::ClientWorld;
using corvane::test::SigningKey;
using corvane::test::TempDir;

namespace {

struct ManifestFetch : ::testing::Test {
  fakes::FakeServices fake;
  ClientWorld world{fake};
  SigningKey key;
  TempDir dir;
  fs::path cache = dir / "cache";
  const std::string body = "{\"version\": \"1.0\", \"builds\": []}\n";

  // The URL comes from CORVANE_CLIENT_MANIFEST. fetch_offline sets it empty, which the fetch
  // treats as having no network.
  Env env() const { return Env::of({{"CORVANE_CLIENT_MANIFEST", world.manifest_url()}}); }
  Result<FetchedManifest> fetch(const Env& e) { return fetch_client_manifest(cache, e, key.public_base64()); }
  Result<FetchedManifest> fetch() { return fetch(env()); }
  Result<FetchedManifest> fetch_offline() { return fetch(Env::of({{"CORVANE_CLIENT_MANIFEST", ""}})); }
  // The cached pair: {manifest bytes, signature text}.
  std::pair<std::string, std::string> cached_pair() const {
    // The pair file stores the manifest base64-encoded so its exact bytes survive, next to the
    // signature text.
    Json doc = Json::parse(test::read_text(cache / "client_manifest_pair.json"));
    return {decode_base64(doc["manifest"].get<std::string>()).value(), doc["signature"]};
  }
  void put_pair(const std::string& manifest, const std::string& signature) const {
    test::write_text(cache / "client_manifest_pair.json",
                     dump_pretty(Json{{"manifest", test::base64(manifest)}, {"signature", signature}}));
  }
};

}  // namespace

TEST(ManifestSignature, Verification) {
  SigningKey key;
  const std::string pub = key.public_base64();
  const std::string m = "{\"builds\": []}\n";
  const std::string raw = key.sign(m);
  const std::string sig = test::base64(raw);
  // Stripping the '=' padding gives a string the strict decoder rejects.
  std::string unpadded = sig;
  while (unpadded.back() == '=') unpadded.pop_back();
  std::string crlf = "{\"builds\": []}\r\n";

  struct Case {
    std::string manifest, signature, key, error;
  };
  // Whitespace around the signature and the key is ignored, but the manifest bytes are not, so the
  // CRLF variant fails. A signature must decode to exactly 64 bytes from padded base64. A key must
  // decode to 32 bytes that form a valid point, and it is checked before the signature.
  const Case cases[] = {
      {m, sig, pub, ""},
      {m, "  " + sig + "\r\n", " " + pub + "\n", ""},
      {crlf, sig, pub, "manifest signature is not valid"},
      {m, test::base64(raw.substr(0, 63)), pub, "bad signature"},
      {m, test::base64(raw + "x"), pub, "bad signature"},
      {m, unpadded, pub, "bad signature"},
      {m, "", pub, "bad signature"},
      {m, sig, test::base64(std::string(31, 'k')), "bad public key"},
      {m, sig, "not base64!", "bad public key"},
      // Checked before the signature's form.
      {m, "x", "", "bad public key"},
      // y = 2 is not on the curve.
      {m, sig, test::base64(std::string("\x02") + std::string(31, '\0')), "bad public key"},
      {m, sig, SigningKey().public_base64(), "manifest signature is not valid"},
  };
  for (const auto& c : cases) {
    auto r = verify_manifest_signature(c.manifest, c.signature, c.key);
    EXPECT_EQ(r.ok() ? std::string() : r.error(), c.error) << c.signature << " / " << c.key;
  }
  // Stray bits below the last byte, or a padding that is not canonical, are
  // not the one encoding of the bytes.
  EXPECT_EQ(decode_base64("AA=="), std::string(1, '\0'));
  for (const char* bad : {"AB==", "AAB=", "A===", "AA=A", "AA", "A\nA=="})
    EXPECT_FALSE(decode_base64(bad).has_value()) << bad;
}

TEST_F(ManifestFetch, OnlineVerifiesAndCachesThePair) {
  world.serve_manifest(body, key);
  auto r = fetch();
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_FALSE(r->offline);
  EXPECT_EQ(r->manifest["version"], "1.0");
  // The cached signature keeps the trailing newline the server sent.
  EXPECT_EQ(cached_pair(), std::make_pair(body, key.sign_base64(body) + "\n"));
  // The signature is asked for after the manifest, on the address with ".sig".
  auto reqs = fake.requests();
  ASSERT_EQ(reqs.size(), 2u);
  EXPECT_EQ(reqs[1].path, "/corvane-client/manifest.json.sig");
}

TEST_F(ManifestFetch, FallsBackToTheCacheOnlyWhenFetchingFails) {
  // No cache yet: the fetch's own error.
  world.serve_manifest(body, key);
  // set_statuses sets the manifest and signature answers. A 404 on the signature fails the fetch,
  // and with no cache its error is returned as it is.
  world.set_statuses(200, 404);
  auto none = fetch();
  ASSERT_FALSE(none.ok());
  EXPECT_EQ(none.error(), "HTTP 404");
  auto offline = fetch(Env::of({{"CORVANE_CLIENT_MANIFEST", ""}}));
  ASSERT_FALSE(offline.ok());
  EXPECT_EQ(offline.error(), "offline");

  // This successful fetch fills the cache that the fallbacks below rely on.
  world.set_statuses(200, 200);
  ASSERT_TRUE(fetch().ok());

  // Signature missing now: the cached pair, flagged offline and unchanged.
  world.serve_manifest("{\"version\": \"2.0\"}", key);
  world.set_statuses(200, 404);
  auto cached = fetch();
  ASSERT_TRUE(cached.ok()) << cached.error();
  EXPECT_TRUE(cached->offline);
  EXPECT_EQ(cached->manifest["version"], "1.0");
  EXPECT_EQ(cached_pair().first, body);
  auto empty_url = fetch(Env::of({{"CORVANE_CLIENT_MANIFEST", ""}}));
  ASSERT_TRUE(empty_url.ok());
  EXPECT_TRUE(empty_url->offline);

  // A fresh pair that does not verify is an error, never a reason to use the cache.
  world.set_statuses(200, 200);
  world.serve_manifest("{\"version\": \"3.0\"}", SigningKey());
  auto forged = fetch();
  ASSERT_FALSE(forged.ok());
  EXPECT_EQ(forged.error(), "manifest signature is not valid");
  // The refused pair leaves the earlier cached pair untouched.
  EXPECT_EQ(cached_pair().first, body);

  // A tampered cache is refused as well.
  put_pair("{\"version\": \"1.0\", \"builds\": [1]}\n", cached_pair().second);
  auto tampered = fetch(Env::of({{"CORVANE_CLIENT_MANIFEST", ""}}));
  ASSERT_FALSE(tampered.ok());
  EXPECT_EQ(tampered.error(), "manifest signature is not valid");
}

// The signature covers raw bytes, so unparseable content still verifies and is cached. Parsing
// then fails with a "manifest: " error, and the offline path meets the same error from the cache.
TEST_F(ManifestFetch, SignedButNotJsonIsCachedAndFailsLater) {
  world.serve_manifest("{not json", key);
  auto r = fetch();
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().rfind("manifest: ", 0), 0u) << r.error();
  EXPECT_EQ(cached_pair().first, "{not json");
  auto offline = fetch(Env::of({{"CORVANE_CLIENT_MANIFEST", ""}}));
  ASSERT_FALSE(offline.ok());
  EXPECT_EQ(offline.error(), r.error());
}

namespace {

// The rename, counted from 1, before which the process stops; 0: none.
int stop_at = 0;
// Only the child installs the hook, so each fork inherits 0 here and counts only its own renames.
int renames_seen = 0;
void stop_before_rename(const fs::path&) {
  // SIGKILL ends the process at once, with no destructors or exit handlers, leaving files as they
  // were mid-fetch.
  if (++renames_seen == stop_at) ::raise(SIGKILL);
}

}  // namespace

// A fetch stopped before any of its renames leaves a pair that verifies: the
// next launch without the manifest host still has a manifest.
TEST_F(ManifestFetch, AStopAnywhereLeavesACachedPairThatVerifies) {
  world.serve_manifest(body, key);
  ASSERT_TRUE(fetch().ok());
  const std::string newer = "{\"version\": \"2.0\", \"builds\": []}\n";
  world.serve_manifest(newer, key);
  bool stopped = true;
  // Each round kills the child one rename later. The loop ends once a child reaches _exit
  // unsignalled, which means every rename point has been tried.
  for (int at = 1; stopped; ++at) {
    SCOPED_TRACE("stopped before rename " + std::to_string(at));
    // Forking keeps the kill away from the test process. The child's fetch writes into the same
    // cache directory that the parent then reads.
    pid_t child = ::fork();
    if (child == 0) {
      stop_at = at;
      set_before_rename_hook(&stop_before_rename);
      (void)fetch();
      // _exit skips the exit handlers the child inherited from the test process.
      _exit(0);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    stopped = WIFSIGNALED(status);
    auto offline = fetch_offline();
    ASSERT_TRUE(offline.ok()) << offline.error();
    // Either the old manifest or the new one is acceptable, as long as the cached pair still
    // verifies.
    EXPECT_TRUE(offline->manifest["version"] == "1.0" || offline->manifest["version"] == "2.0");
  }
}

// A cache from before the pair file, two files, is still read; the next
// fetch replaces it with the pair.
TEST_F(ManifestFetch, TheOlderTwoFileCacheIsStillRead) {
  // The older layout kept the manifest and the signature in two files, and an offline fetch still
  // accepts them.
  test::write_text(cache / "client_manifest.json", body);
  test::write_text(cache / "client_manifest.sig", key.sign_base64(body) + "\n");
  auto offline = fetch_offline();
  ASSERT_TRUE(offline.ok()) << offline.error();
  EXPECT_EQ(offline->manifest["version"], "1.0");

  world.serve_manifest(body, key);
  ASSERT_TRUE(fetch().ok());
  EXPECT_EQ(cached_pair().first, body);
  // After a successful fetch only the pair file remains.
  EXPECT_FALSE(fs::exists(cache / "client_manifest.json"));
  EXPECT_FALSE(fs::exists(cache / "client_manifest.sig"));
}

// supported collects each string mc field, duplicates kept, and skips entries that are not objects
// or lack a string mc.
TEST(ClientInfo, SupportedListsEveryTextMc) {
  FetchedManifest f{
      Json::parse(R"({"builds": [{"mc": "1.21.4"}, {"loader": "0.16"}, {"mc": 5}, {"mc": "1.21.4"}, 7]})"), true};
  EXPECT_EQ(dump_compact(client_info_json(f)),
            dump_compact(Json{{"manifest", f.manifest}, {"supported", {"1.21.4", "1.21.4"}}, {"offline", true}}));
  f.manifest = Json::parse(R"({"version": 3})");
  // Without a builds array the list is empty but still present.
  EXPECT_EQ(client_info_json(f)["supported"], Json::array());
}

TEST(ClientInfo, UsesTheBuiltInKeyAndPassesErrorsOn) {
  fakes::FakeServices fake;
  ClientWorld world(fake);
  TempDir dir;
  // client_info takes its URL from store.env and verifies with the public key built into the
  // program.
  Store store(dir.path(), Settings{}, std::nullopt, dir / "secrets");
  store.env = Env::of({{"CORVANE_CLIENT_MANIFEST", world.manifest_url()}});

  // Signed with another key than the build's.
  world.serve_manifest("{}", SigningKey());
  auto refused = client_info(store);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error(), "manifest signature is not valid");

  // The fixture key must match the built-in public key, or the manifest signed below would be
  // refused.
  SigningKey dev(test::fixture("client/dev-manifest-key.pem"));
  ASSERT_EQ(dev.public_base64(), client_build::manifest_pubkey);
  world.serve_manifest(R"({"builds": [{"mc": "1.21.4"}]})", dev);
  auto info = client_info(store);
  ASSERT_TRUE(info.ok()) << info.error();
  EXPECT_EQ((*info)["supported"], Json::array({"1.21.4"}));
  EXPECT_EQ((*info)["offline"], false);

  // With the host unreachable, client_info still succeeds from the pair cached by the previous
  // call, flagged offline.
  store.env = Env::of({{"CORVANE_CLIENT_MANIFEST", "http://127.0.0.1:1/none"}});
  auto offline = client_info(store);
  ASSERT_TRUE(offline.ok());
  EXPECT_EQ((*offline)["offline"], true);
}
