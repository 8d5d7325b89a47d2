/*
 * Tests cached_get and cached_get_checked. cached_get fetches a JSON document, mirrors each usable
 * answer into the store's cache under a key, and answers the cached copy marked offline when the
 * fetch fails; cached_get_checked also runs a check on the value. The CachedGet fixture fetches
 * /doc from the fake under the key "doc". Each test scripts the fake's answer, seeds or removes
 * the cache file, and checks both the result and what is left on disk. Also covered are api_base,
 * the mapping from key to cache file name, and read_cache on content that does not parse.
 */
#include <string>
#include <vector>

#include "api_test_support.hpp"

using namespace corvane;
using namespace corvane::test;
using fakes::FakeAnswer;

namespace {

class CachedGet : public ApiTest {
 protected:
  // The full URL on the fake for a path.
  std::string url(const std::string& path = "/doc") const { return fake.base_url() + path; }
  // Time-outs generous enough for a busy machine; the stall cases pass short ones.
  Result<CachedResult> get(HttpTimeouts t = HttpTimeouts{std::chrono::seconds(10), std::chrono::seconds(20)}) {
    return cached_get(store, url("/doc"), "doc", t);
  }
};

// The answer is parsed and written back in compact form with its member order kept, replacing the
// old copy; to_json puts data before offline.
TEST_F(CachedGet, SuccessIsWrittenCompactOverTheOldCopy) {
  write_text(cache_file("doc"), R"({"old":true})");
  fake.script("GET", "/doc", FakeAnswer::text(200, "{ \"b\" : [1, 2],\n  \"a\": \"x\" }\n", "application/json"));
  auto r = get();
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_FALSE(r->offline);
  EXPECT_EQ(dump_compact(r->data), R"({"b":[1,2],"a":"x"})");
  EXPECT_EQ(read_text(cache_file("doc")), R"({"b":[1,2],"a":"x"})");
  EXPECT_EQ(r->to_json(), Json::parse(R"({"data":{"b":[1,2],"a":"x"},"offline":false})"));
  EXPECT_EQ(r->to_json().begin().key(), "data");
}

// A JSON null is a real value: it is answered online and cached as "null".
TEST_F(CachedGet, NullBodyIsAValue) {
  fake.script("GET", "/doc", FakeAnswer::text(200, "null", "application/json"));
  auto r = get();
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_TRUE(r->data.is_null());
  EXPECT_FALSE(r->offline);
  EXPECT_EQ(read_text(cache_file("doc")), "null");
}

// Every one of these bodies is an error that is neither "offline" nor an "HTTP" status. Any
// existing copy is neither used nor changed, and none is created when there was none.
TEST_F(CachedGet, UnusableSuccessBodyFailsAndLeavesTheCacheAlone) {
  struct Case {
    const char* what;
    std::string body;
  };
  // 200 levels of brackets: valid JSON, but deeper than the bound.
  std::string deep = std::string(200, '[') + std::string(200, ']');
  // kMaxBodyBytes + 16 spaces of padding make a body that is still valid JSON but larger than the
  // limit.
  std::string huge = "[" + std::string(kMaxBodyBytes + 16, ' ') + "]";
  const std::vector<Case> cases = {
      {"empty", ""},
      {"not JSON", "<html>maintenance</html>"},
      {"cut short", R"({"ravizav":[)"},
      {"deeper than 128 levels", deep},
      {"larger than the limit", huge},
  };
  for (bool with_cache : {true, false}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(c.what) + (with_cache ? " with cache" : " without cache"));
      std::error_code ec;
      fs::remove(cache_file("doc"), ec);
      if (with_cache) write_text(cache_file("doc"), "[1]");
      fake.script("GET", "/doc", FakeAnswer::text(200, c.body, "application/json"));
      auto r = get();
      ASSERT_FALSE(r.ok());
      EXPECT_NE(r.error(), "offline");
      EXPECT_NE(r.error().rfind("HTTP ", 0), 0u) << r.error();
      if (with_cache) EXPECT_EQ(read_text(cache_file("doc")), "[1]");
      else EXPECT_FALSE(fs::exists(cache_file("doc")));
    }
  }
}

// An error status with no cache fails as "HTTP <code>"; with a cache that parses, it answers that
// copy marked offline and leaves the file as it is.
TEST_F(CachedGet, ErrorStatusFallsBackToTheCacheOrNamesTheStatus) {
  fake.script("GET", "/doc", FakeAnswer::error(404, "nope"));
  auto none = get();
  ASSERT_FALSE(none.ok());
  EXPECT_EQ(none.error(), "HTTP 404");

  write_text(cache_file("doc"), R"({"cached":1})");
  auto cached = get();
  ASSERT_TRUE(cached.ok()) << cached.error();
  EXPECT_TRUE(cached->offline);
  EXPECT_EQ(cached->data, Json::parse(R"({"cached":1})"));
  EXPECT_EQ(read_text(cache_file("doc")), R"({"cached":1})");

  // A cache file that doesn't parse counts as absent and stays as it is.
  write_text(cache_file("doc"), R"({"cached":)");
  fake.script("GET", "/doc", FakeAnswer::text(503, "Service Unavailable"));
  auto broken = get();
  ASSERT_FALSE(broken.ok());
  EXPECT_EQ(broken.error(), "HTTP 503");
  EXPECT_EQ(read_text(cache_file("doc")), R"({"cached":)");

  // Redirect statuses that can't be followed are error statuses too.
  write_text(cache_file("doc"), "2");
  // A 304 is not followed, so it counts as an error status and the cached value 2 is answered
  // marked offline.
  fake.script("GET", "/doc", FakeAnswer::text(304, "", ""));
  auto not_modified = get();
  ASSERT_TRUE(not_modified.ok()) << not_modified.error();
  EXPECT_EQ(not_modified->data, 2);
  EXPECT_TRUE(not_modified->offline);
}

// No answer at all fails as "offline" unless a cache that parses exists; a cache that does not
// parse is left unchanged.
TEST_F(CachedGet, NoAnswerIsOfflineOrTheCachedCopy) {
  const std::string gone = "http://127.0.0.1:" + std::to_string(closed_port()) + "/doc";
  auto none = cached_get(store, gone, "doc", short_timeouts());
  ASSERT_FALSE(none.ok());
  EXPECT_EQ(none.error(), "offline");

  write_text(cache_file("doc"), "not json");
  auto invalid = cached_get(store, gone, "doc", short_timeouts());
  ASSERT_FALSE(invalid.ok());
  EXPECT_EQ(invalid.error(), "offline");
  EXPECT_EQ(read_text(cache_file("doc")), "not json");

  write_text(cache_file("doc"), R"(["kept"])");
  auto cached = cached_get(store, gone, "doc", short_timeouts());
  ASSERT_TRUE(cached.ok()) << cached.error();
  EXPECT_TRUE(cached->offline);
  EXPECT_EQ(cached->data, Json::parse(R"(["kept"])"));

  // Addresses that don't parse or use another scheme never get an answer.
  for (const char* bad : {"", "/api/public/ravizav", "not an address", "ftp://127.0.0.1/doc", "file:///etc/passwd"}) {
    SCOPED_TRACE(bad);
    // The key "other" has no cache file, so each of these addresses must fail as offline.
    auto r = cached_get(store, bad, "other", short_timeouts());
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), "offline");
  }
}

// A delay far longer than either short time-out holds the answer back before any header arrives:
// that counts as offline and is served from the cache when one exists. A body that stops after 100
// bytes has already begun, so it is a "timed out" error, and the cache is kept.
TEST_F(CachedGet, StallBeforeTheHeadersIsOfflineButAStalledBodyIsAnError) {
  FakeAnswer before = FakeAnswer::json(200, Json{{"fresh", true}});
  before.delay = std::chrono::seconds(30);
  fake.script("GET", "/doc", before);
  auto none = get(short_timeouts());
  ASSERT_FALSE(none.ok());
  EXPECT_EQ(none.error(), "offline");
  write_text(cache_file("doc"), R"({"fresh":false})");
  auto cached = get(short_timeouts());
  ASSERT_TRUE(cached.ok()) << cached.error();
  EXPECT_TRUE(cached->offline);
  EXPECT_EQ(cached->data["fresh"], false);

  FakeAnswer mid = FakeAnswer::json(200, Json{{"fresh", true}, {"padding", std::string(4000, 'x')}});
  mid.stall_after_bytes = 100;
  fake.script("GET", "/doc", mid);
  auto stalled = get(short_timeouts());
  ASSERT_FALSE(stalled.ok());
  EXPECT_NE(stalled.error(), "offline");
  EXPECT_NE(stalled.error().find("timed out"), std::string::npos) << stalled.error();
  EXPECT_EQ(read_text(cache_file("doc")), R"({"fresh":false})");
}

// With the cache folder gone the write fails, yet the fresh value is still answered as online, and
// the folder is not recreated.
TEST_F(CachedGet, FailedCacheWriteStillAnswersTheFreshValue) {
  fs::remove_all(dir / "cache");
  fake.script("GET", "/doc", FakeAnswer::json(200, Json{{"n", 1}}));
  auto r = get();
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(r->data["n"], 1);
  EXPECT_FALSE(r->offline);
  EXPECT_FALSE(fs::exists(dir / "cache"));
}

// The request carries the client's own user agent and no authorization or cookie header.
TEST_F(CachedGet, SendsOnlyTheClientsOwnHeaders) {
  fake.script("GET", "/doc", FakeAnswer::json(200, Json::array()));
  ASSERT_TRUE(get().ok());
  auto reqs = fake.requests_to("/doc");
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].method, "GET");
  EXPECT_EQ(reqs[0].header("user-agent"), "CorvaneRavizav/1.1.0-beta.2");
  EXPECT_FALSE(reqs[0].header("authorization"));
  EXPECT_FALSE(reqs[0].header("cookie"));
}

// api_base takes CORVANE_API when it is set and valid UTF-8, dropping every trailing slash while
// inner double slashes stay. An empty or all-slash value gives "", and an unset or non-UTF-8 value
// gives the build default, which itself ends in no slash.
TEST(ApiBase, EnvironmentOrBuildDefaultWithoutTrailingSlashes) {
  struct Case {
    std::optional<std::string> env;
    std::string want;
  };
  const std::string origin = corvane::api_base(Env::of({}));
  EXPECT_FALSE(origin.empty());
  EXPECT_NE(origin.back(), '/');
  const std::vector<Case> cases = {
      {"http://127.0.0.1:9000", "http://127.0.0.1:9000"},
      {"http://127.0.0.1:9000/", "http://127.0.0.1:9000"},
      {"http://127.0.0.1:9000//", "http://127.0.0.1:9000"},
      {"http://h//x//", "http://h//x"},
      {"", ""},
      {"///", ""},
      {std::string("http://h/\xff"), origin},  // not UTF-8: ignored
      {std::nullopt, origin},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.env.value_or("(unset)"));
    Env env = c.env ? Env::of({{"CORVANE_API", *c.env}}) : Env::of({});
    EXPECT_EQ(api_base(env), c.want);
  }
}

// Each character other than letters, digits and underscore becomes one '_', whether it is a dot, a
// dash, a slash, a multi-byte character or an invalid byte. So "../../etc/passwd" stays inside the
// cache folder, and different keys can share a file. The name is cut to 150 characters before
// ".json".
TEST(CachePath, MapsTheKeyCharacterByCharacter) {
  TempDir dir;
  Store store(dir.path(), default_settings(), std::nullopt, dir / "secrets");
  auto name = [&](const std::string& key) { return cache_path(store, key).filename().string(); };
  EXPECT_EQ(cache_path(store, "ravizav"), dir.path() / "cache" / "ravizav.json");
  EXPECT_EQ(name("server_x-y"), "server_x_y.json");
  EXPECT_EQ(name("server_a-b"), name("server_a.b"));
  EXPECT_EQ(name("../../etc/passwd"), "______etc_passwd.json");
  EXPECT_EQ(name("server_\xC3\xA9t\xC3\xA9 \xE6\x97\xA5\xF0\x9F\x8E\xAE"), "server__t____.json");
  EXPECT_EQ(name(std::string("a\xff") + "b"), "a_b.json");
  EXPECT_EQ(name(""), ".json");
  std::string long_key(200, 'k');
  EXPECT_EQ(name(long_key), std::string(150, 'k') + ".json");
  // The limit counts characters, not bytes.
  std::string wide;
  for (int i = 0; i < 200; ++i) wide += "\xC3\xA9";
  EXPECT_EQ(name(wide), std::string(150, '_') + ".json");
}

// read_cache answers nothing for a missing file and for one nested 200 levels deep; write_cache
// writes compact JSON that reads back.
TEST_F(ApiTest, CacheReadIgnoresWhatDoesNotParse) {
  EXPECT_FALSE(read_cache(store, "me"));
  write_text(cache_file("me"), std::string(200, '[') + std::string(200, ']'));
  EXPECT_FALSE(read_cache(store, "me"));
  ASSERT_TRUE(write_cache(store, "me", Json{{"user", {{"username", "alexandra"}}}}).ok());
  EXPECT_EQ(read_text(cache_file("me")), R"({"user":{"username":"alexandra"}})");
  auto back = read_cache(store, "me");
  ASSERT_TRUE(back);
  EXPECT_EQ((*back)["user"]["username"], "alexandra");
}

}  // namespace

namespace {

// Fixture whose check passes only an object with an array member "list" and answers the reason "no
// list" otherwise.
class CheckedGet : public CachedGet {
 protected:
  static std::optional<std::string> needs_list(const Json& v) {
    if (v.is_object() && v.contains("list") && v["list"].is_array()) return std::nullopt;
    return std::string("no list");
  }
  Result<CachedResult> get_checked() {
    return cached_get_checked(store, url("/doc"), "doc", needs_list,
                              HttpTimeouts{std::chrono::seconds(10), std::chrono::seconds(20)});
  }
};

}  // namespace

// For a checked document, a success answer that can't be used is a failed
// answer: the cached copy answers for it and stays; a cached copy that fails
// the check is no copy.
TEST_F(CheckedGet, AnUnusableAnswerFallsBackToTheCache) {
  // Two bodies parse but fail the check, and two do not parse at all; each case's reason is the
  // start of the error seen when the cache cannot answer.
  const std::pair<std::string, std::string> cases[] = {
      {"{}", "the answer is not usable: no list"},
      {"null", "the answer is not usable: no list"},
      {"<html>maintenance</html>", "the answer is not JSON: "},
      {"", "the answer is not JSON: "},
  };
  for (const auto& [body, reason] : cases) {
    SCOPED_TRACE(body);
    fake.script("GET", "/doc", FakeAnswer::text(200, body, "application/json"));
    // With a cache that passes the check, that copy answers marked offline and the file stays as
    // it was.
    write_text(cache_file("doc"), R"({"list":[1]})");
    auto r = get_checked();
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_TRUE(r->offline);
    EXPECT_EQ(dump_compact(r->data), R"({"list":[1]})");
    EXPECT_EQ(read_text(cache_file("doc")), R"({"list":[1]})");

    // A cached {} fails the same check, so it counts as no copy, and the error begins with the
    // reason.
    write_text(cache_file("doc"), "{}");
    r = get_checked();
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().rfind(reason, 0), 0u) << r.error();
    EXPECT_EQ(read_text(cache_file("doc")), "{}");
  }
  // A usable answer is taken and cached as with cached_get.
  fake.script("GET", "/doc", FakeAnswer::text(200, R"({"list": []})", "application/json"));
  auto r = get_checked();
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_FALSE(r->offline);
  EXPECT_EQ(read_text(cache_file("doc")), R"({"list":[]})");
}
