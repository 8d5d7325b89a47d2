/*
 * Tests the device sign-in flow and the account calls against the fake services. auth_start asks
 * for a device code and may open the approval page, and auth_poll turns the token endpoint's
 * answer into a status and stores an accepted token. auth_me reads the account with the stored
 * token and falls back to the cached record, and auth_logout tells the service, then clears the
 * token and the cache. Each fixture test gets a fresh store from ApiTest whose CORVANE_API points
 * at the fake, and go_offline swaps that address for a closed port so a request gets no answer at
 * all. Tokens enter the store through set_token or a successful poll; get_token shows the one held
 * for this run and load_token_file the one a later start would read.
 */
#include <map>
#include <string>
#include <vector>

#include "api/auth.hpp"
#include "api/proxy.hpp"
#include "api_test_support.hpp"

using namespace corvane;
using namespace corvane::test;
using fakes::FakeAnswer;

namespace {

// The separator device_name puts between the product name, the system and the computer name; it is
// written with escapes so the expected strings match byte for byte.
const std::string kDot = " \xC2\xB7 ";

// Each case builds its Env from its own map only, so the HOSTNAME or COMPUTERNAME of the process
// running the tests cannot reach the expected name.
TEST(DeviceName, ProductSystemAndComputerName) {
  struct Case {
    const char* what;
    std::map<std::string, std::string> env;
    std::string want;
  };
  // With neither variable usable the name ends at the system; otherwise a third part follows after
  // another separator.
  const std::string base = "Corvane Ravizav" + kDot + "linux";
  // A HOSTNAME that is set but empty is still chosen over COMPUTERNAME and leaves a trailing
  // separator, while a HOSTNAME that is not valid UTF-8 is passed over and COMPUTERNAME is used.
  const std::vector<Case> cases = {
      {"neither set", {}, base},
      {"HOSTNAME", {{"HOSTNAME", "desk"}}, base + kDot + "desk"},
      {"HOSTNAME wins", {{"HOSTNAME", "desk"}, {"COMPUTERNAME", "PC"}}, base + kDot + "desk"},
      {"COMPUTERNAME alone", {{"COMPUTERNAME", "PC-7"}}, base + kDot + "PC-7"},
      {"empty HOSTNAME still counts", {{"HOSTNAME", ""}, {"COMPUTERNAME", "PC"}}, base + kDot},
      {"HOSTNAME not UTF-8", {{"HOSTNAME", "\xff"}, {"COMPUTERNAME", "PC"}}, base + kDot + "PC"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(device_name(Env::of(c.env)), c.want);
  }
}

// sign_in_page_openable decides whether a URL that came from the service may go to the opener:
// https anywhere, http only on a loopback host, and nothing that lacks a scheme or holds
// whitespace or control characters.
TEST(SignInPageOpenable, WebPagesOnlyAndPlainHttpOnLoopback) {
  struct Case {
    const char* url;
    bool want;
  };
  const std::vector<Case> cases = {
      {"https://corvane.example/activate?code=ABCD-EFGH", true},
      {"HTTPS://corvane.example/activate", true},
      {"http://127.0.0.1:8787/activate?code=X", true},
      {"http://127.9.8.7/activate", true},
      {"http://localhost:1/a", true},
      {"http://[::1]:9/a", true},
      {"http://corvane.example/activate", false},
      {"http://127.0.0.1@evil.example/activate", false},
      {"http://128.0.0.1/", false},
      {"file:///etc/passwd", false},
      {"javascript:alert(1)", false},
      {"ftp://corvane.example/x", false},
      {"corvane.example/activate", false},
      {"https://corvane.example/a b", false},
      {"https://corvane.example/\n", false},
      {"", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    EXPECT_EQ(sign_in_page_openable(c.url), c.want);
  }
}

// Fixture that adds a recording opener and helpers for going offline and signing in.
class Auth : public ApiTest {
 protected:
  // The opener records each URL it is handed and reports success, so tests can count what
  // auth_start tried to open.
  UrlOpener recorder() {
    return [this](const std::string& url) -> Status {
      opened.push_back(url);
      return {};
    };
  }
  // Points the store at a port where nothing listens, so the next request gets no answer at all.
  void go_offline() { store.env = store.env.with("CORVANE_API", "http://127.0.0.1:" + std::to_string(closed_port())); }
  // Stores a token freshly issued by the fake, which the account paths accept until revoke_tokens;
  // the Status of set_token is discarded.
  void sign_in() { (void)set_token(store, fake.issue_token()); }
  // The token's place in the data folder; tests check whether it exists to tell whether a sign-in
  // was kept on disk.
  fs::path token_file() const { return dir / "token"; }

  std::vector<std::string> opened;
};

// HOSTNAME is added to the store's environment so that the device name sent in the request body is
// known in advance.
TEST_F(Auth, StartAnswersTheDeviceCodeAndOpensTheApprovalPage) {
  store.env = store.env.with("HOSTNAME", "desk");
  auto r = auth_start(store, recorder(), short_timeouts());
  ASSERT_TRUE(r.ok()) << r.error();
  ASSERT_TRUE(r->is_object());
  // The answer keeps the service's member order, with device_code first.
  EXPECT_EQ(r->begin().key(), "device_code");
  EXPECT_TRUE((*r)["user_code"].is_string());
  EXPECT_EQ((*r)["interval"], 2);
  ASSERT_EQ(opened.size(), 1u);
  // Exactly one URL is opened, and it is the complete verification URI from the answer.
  EXPECT_EQ(opened[0], (*r)["verification_uri_complete"]);

  // The request is a JSON POST that carries only the device name and no authorization header.
  auto sent = fake.requests_to("/api/launcher/auth/device");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].method, "POST");
  EXPECT_EQ(sent[0].header("content-type"), "application/json");
  EXPECT_EQ(sent[0].json(), Json({{"name", "Corvane Ravizav" + kDot + "linux" + kDot + "desk"}}));
  EXPECT_FALSE(sent[0].header("authorization"));
}

// Any set value of CORVANE_NO_BROWSER, even the empty string, stops the page from opening; the
// scripted answer comes back unchanged.
TEST_F(Auth, StartWithoutBrowserAnswersTheSameAndOpensNothing) {
  const Json answer = {{"device_code", "d"}, {"verification_uri_complete", "https://corvane.example/a"}};
  fake.script("POST", "/api/launcher/auth/device", FakeAnswer::json(200, answer));
  for (const char* value : {"1", ""}) {
    SCOPED_TRACE(value);
    store.env = store.env.with("CORVANE_NO_BROWSER", value);
    auto r = auth_start(store, recorder(), short_timeouts());
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(*r, answer);
  }
  EXPECT_TRUE(opened.empty());
}

// auth_start passes the service's body through even for an error status or an unexpected shape. It
// opens the page only when verification_uri_complete is a string that sign_in_page_openable
// accepts.
TEST_F(Auth, StartPassesErrorStatusBodiesAndOpensOnlyWebPages) {
  struct Case {
    const char* what;
    FakeAnswer answer;
    bool opens;
  };
  const std::vector<Case> cases = {
      {"500 with a JSON body", FakeAnswer::json(500, {{"error", "busy"}}), false},
      {"page not a string", FakeAnswer::json(200, {{"verification_uri_complete", 5}}), false},
      {"not an object", FakeAnswer::json(200, Json::array({"https://corvane.example/a"})), false},
      {"local file", FakeAnswer::json(200, {{"verification_uri_complete", "file:///etc/passwd"}}), false},
      {"plain http elsewhere", FakeAnswer::json(200, {{"verification_uri_complete", "http://corvane.example/a"}}),
       false},
      {"https page", FakeAnswer::json(200, {{"verification_uri_complete", "https://corvane.example/a"}}), true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    opened.clear();
    fake.script("POST", "/api/launcher/auth/device", c.answer);
    auto r = auth_start(store, recorder(), short_timeouts());
    ASSERT_TRUE(r.ok()) << r.error();
    // The result equals the scripted body parsed again, so nothing is added to it or dropped from
    // it.
    EXPECT_EQ(*r, Json::parse(c.answer.body));
    EXPECT_EQ(opened.size(), c.opens ? 1u : 0u);
  }
}

// An opener that returns an error does not fail the start; the device code is still answered.
TEST_F(Auth, StartIgnoresAFailingOpener) {
  auto r = auth_start(
      store, [](const std::string&) -> Status { return err("no browser"); }, short_timeouts());
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_TRUE((*r)["device_code"].is_string());
}

// A 2xx body that is not JSON is an error other than "offline", and the message leaves out the
// body's text, which here holds a code-like value.
TEST_F(Auth, StartFailures) {
  fake.script("POST", "/api/launcher/auth/device", FakeAnswer::text(200, "<html>device_code=abc</html>"));
  auto bad = auth_start(store, recorder(), short_timeouts());
  ASSERT_FALSE(bad.ok());
  EXPECT_NE(bad.error(), "offline");
  EXPECT_EQ(bad.error().find("abc"), std::string::npos) << bad.error();

  // With no answer at all the error is exactly "offline", and no page is opened.
  go_offline();
  auto off = auth_start(store, recorder(), short_timeouts());
  ASSERT_FALSE(off.ok());
  EXPECT_EQ(off.error(), "offline");
  EXPECT_TRUE(opened.empty());
}

TEST_F(Auth, PollFollowsTheDeviceThroughApproval) {
  // A null opener is accepted, and nothing is opened.
  auto start = auth_start(store, nullptr, short_timeouts());
  ASSERT_TRUE(start.ok()) << start.error();
  const std::string code = (*start)["device_code"];

  // Before approval the poll answers only the pending status and stores no token.
  auto pending = auth_poll(store, code, short_timeouts());
  ASSERT_TRUE(pending.ok()) << pending.error();
  EXPECT_EQ(*pending, Json({{"status", "pending"}}));
  EXPECT_FALSE(get_token(store));

  // After the fake approves, the poll answers ok with the account's user. The token appears
  // neither in that answer nor as plain text in the token file, and the poll sent just the device
  // code.
  ASSERT_TRUE(fake.approve_device(code));
  auto ok = auth_poll(store, code, short_timeouts());
  ASSERT_TRUE(ok.ok()) << ok.error();
  EXPECT_EQ(*ok, Json({{"status", "ok"}, {"user", fake.account()["user"]}}));
  auto token = get_token(store);
  ASSERT_TRUE(token);
  EXPECT_EQ(dump_compact(*ok).find(*token), std::string::npos);
  EXPECT_TRUE(fs::exists(token_file()));
  // The token is held in protected form, not as its text.
  EXPECT_EQ(read_text(token_file()).find(*token), std::string::npos);
  EXPECT_EQ(fake.requests_to("/api/launcher/auth/token").back().json(), Json({{"device_code", code}}));

  // The stored token is the one the account paths accept.
  auto me = auth_me(store, short_timeouts());
  ASSERT_TRUE(me.ok());
  EXPECT_EQ(*me, Json({{"user", fake.account()["user"]}}));
}

// A denied device and an expired one each end the poll with that status, and neither leaves a
// token in memory or on disk.
TEST_F(Auth, PollEndsDeniedOrExpired) {
  for (bool deny : {true, false}) {
    auto start = auth_start(store, nullptr, short_timeouts());
    ASSERT_TRUE(start.ok()) << start.error();
    const std::string code = (*start)["device_code"];
    ASSERT_TRUE(deny ? fake.deny_device(code) : fake.expire_device(code));
    auto r = auth_poll(store, code, short_timeouts());
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(*r, Json({{"status", deny ? "denied" : "expired"}}));
  }
  EXPECT_FALSE(get_token(store));
  EXPECT_FALSE(fs::exists(token_file()));
}

// A string access_token means ok whatever the HTTP status (the 400 case), with user copied as it
// is or null when absent. A non-string access_token is ignored and the error member decides. Error
// codes match exactly, so other codes, a differently cased one, a non-string error or a non-object
// body all give "error".
TEST_F(Auth, PollMapsEveryTokenAnswer) {
  struct Case {
    const char* what;
    FakeAnswer answer;
    Json want;
    bool stored;
  };
  const std::vector<Case> cases = {
      {"token without user",
       FakeAnswer::json(200, {{"access_token", "cvr_abc"}}),
       {{"status", "ok"}, {"user", nullptr}},
       true},
      {"token with any user value",
       FakeAnswer::json(400, {{"access_token", "cvr_def"}, {"user", 7}}),
       {{"status", "ok"}, {"user", 7}},
       true},
      {"token not a string",
       FakeAnswer::json(200, {{"access_token", 5}, {"error", "access_denied"}}),
       {{"status", "denied"}},
       false},
      {"pending", FakeAnswer::json(400, {{"error", "authorization_pending"}}), {{"status", "pending"}}, false},
      {"pending with 200", FakeAnswer::json(200, {{"error", "authorization_pending"}}), {{"status", "pending"}}, false},
      {"other code", FakeAnswer::json(400, {{"error", "slow_down"}}), {{"status", "error"}}, false},
      {"case differs", FakeAnswer::json(400, {{"error", "Access_Denied"}}), {{"status", "error"}}, false},
      {"error not a string",
       FakeAnswer::json(400, {{"error", {{"code", "expired_token"}}}}),
       {{"status", "error"}},
       false},
      {"no error key", FakeAnswer::json(500, Json::object()), {{"status", "error"}}, false},
      {"not an object", FakeAnswer::json(200, "expired_token"), {{"status", "error"}}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    (void)set_token(store, std::nullopt);
    fake.script("POST", "/api/launcher/auth/token", c.answer);
    auto r = auth_poll(store, "dev-code", short_timeouts());
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(*r, c.want);
    // status is always the first member of the answer.
    EXPECT_EQ(r->begin().key(), "status");
    EXPECT_EQ(get_token(store).has_value(), c.stored);
    if (c.stored) {
      // A stored token is exactly the access_token string from the scripted body.
      EXPECT_EQ(*get_token(store), Json::parse(c.answer.body)["access_token"]);
    }
  }
}

// Here failures come back as errors, not as statuses. A cut-short JSON body fails without echoing
// the partial token and stores nothing. No answer at all gives a non-empty error, other than
// "offline", that leaves out the device code.
TEST_F(Auth, PollFailuresNeverRepeatTheCodeOrToken) {
  const std::string code = "secretdevicecode42";
  fake.script("POST", "/api/launcher/auth/token",
              FakeAnswer::text(200, R"({"access_token":"cvr_leak)", "application/json"));
  auto bad = auth_poll(store, code, short_timeouts());
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error().find("cvr_leak"), std::string::npos) << bad.error();
  EXPECT_FALSE(get_token(store));

  go_offline();
  auto off = auth_poll(store, code, short_timeouts());
  ASSERT_FALSE(off.ok());
  EXPECT_FALSE(off.error().empty());
  EXPECT_NE(off.error(), "offline");
  EXPECT_EQ(off.error().find(code), std::string::npos) << off.error();
}

// Signed out, auth_me answers null and sends no request at all.
TEST_F(Auth, MeWithoutTokenSendsNothing) {
  auto r = auth_me(store, short_timeouts());
  ASSERT_TRUE(r.ok());
  EXPECT_TRUE(r->is_null());
  EXPECT_TRUE(fake.requests().empty());
}

// Signed in, auth_me answers the account, writes it in compact form to the "me" cache with
// owner-only bits 0600, and sends the stored token as the bearer.
TEST_F(Auth, MeOnlineAnswersAndCachesTheRecord) {
  sign_in();
  auto r = auth_me(store, short_timeouts());
  ASSERT_TRUE(r.ok());
  const Json want = {{"user", fake.account()["user"]}};
  EXPECT_EQ(*r, want);
  EXPECT_EQ(read_text(cache_file("me")), dump_compact(want));
  EXPECT_EQ(test::file_bits(cache_file("me")), 0600u);  // the account's own data
  auto sent = fake.requests_to("/api/launcher/me");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].bearer(), get_token(store));

  // A 2xx body that isn't JSON is null, and so is the cached copy.
  fake.script("GET", "/api/launcher/me", FakeAnswer::text(200, "<html>"));
  auto odd = auth_me(store, short_timeouts());
  ASSERT_TRUE(odd.ok());
  EXPECT_TRUE(odd->is_null());
  EXPECT_EQ(read_text(cache_file("me")), "null");
}

// A rejection from the service clears the token in memory and on disk and answers the rejected
// marker, while the cached account record stays untouched.
TEST_F(Auth, MeRejectedSignsOutAndKeepsTheCache) {
  sign_in();
  write_text(cache_file("me"), R"({"user":{"username":"old"}})");
  fake.revoke_tokens();
  auto r = auth_me(store, short_timeouts());
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(*r, rejected_marker());
  EXPECT_FALSE(get_token(store));
  EXPECT_FALSE(fs::exists(token_file()));
  EXPECT_EQ(read_text(cache_file("me")), R"({"user":{"username":"old"}})");
  // Told once; after that simply signed out.
  EXPECT_TRUE(auth_me(store, short_timeouts())->is_null());
}

// A 401 on an account request signs out too; the next refresh tells it once,
// and a sign-out or a new sign-in in between leaves nothing to tell.
TEST_F(Auth, ARejectionSeenByTheProxyIsToldOnce) {
  // A revoked token seen by a proxied request hands the 401 status back to the caller and signs
  // out; the next auth_me reports the rejection, and the one after that answers plain signed out.
  sign_in();
  fake.revoke_tokens();
  auto answer = api_proxy(store, "GET", "/api/launcher/friends", std::nullopt, short_timeouts());
  ASSERT_TRUE(answer.ok());
  EXPECT_EQ((*answer)["status"], 401);
  EXPECT_FALSE(get_token(store));
  EXPECT_EQ(*auth_me(store, short_timeouts()), rejected_marker());
  EXPECT_TRUE(auth_me(store, short_timeouts())->is_null());

  // A logout or a fresh sign-in after the rejection leaves no rejection to report, so auth_me
  // never answers the marker in either round.
  for (bool logout : {true, false}) {
    sign_in();
    fake.revoke_tokens();
    (void)api_proxy(store, "GET", "/api/launcher/friends", std::nullopt, short_timeouts());
    if (logout) (void)auth_logout(store, short_timeouts());
    else sign_in();
    auto me = auth_me(store, short_timeouts());
    ASSERT_TRUE(me.ok());
    EXPECT_NE(*me, rejected_marker()) << "logout=" << logout;
  }
}

// A data folder where the token can't be written: the sign-in holds for this
// run, and the answer says why it was not kept.
TEST_F(Auth, PollWhoseTokenCannotBeStoredSaysSo) {
  // A folder at the token path makes writing the file fail whatever the modes or the user.
  fs::create_directories(token_file());  // the token's place is taken by a folder
  fake.script("POST", "/api/launcher/auth/token", FakeAnswer::json(200, {{"access_token", "cvr_session"}}));
  auto r = auth_poll(store, "dev-code", short_timeouts());
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ((*r)["status"], "ok");
  ASSERT_TRUE(r->contains("saveError")) << *r;
  const std::string why = (*r)["saveError"];
  // saveError starts with "Can't write <path>: " followed by the reason and never holds the token.
  // The token still counts for this run, but load_token_file finds nothing.
  EXPECT_EQ(why.rfind("Can't write " + token_file().string() + ": ", 0), 0u) << why;
  EXPECT_EQ(why.find("cvr_session"), std::string::npos) << why;
  EXPECT_EQ(get_token(store), std::optional<std::string>("cvr_session"));
  EXPECT_FALSE(load_token_file(dir.path(), store.secret_dir));
}

// A token that no request could carry, or that the next start would not read
// back, is no sign-in: refused with a reason, nothing stored. Tokens with the
// prefix, up to the bound, of visible ASCII, are kept and read back.
TEST_F(Auth, PollRefusesATokenThatCannotBeSent) {
  struct Case {
    const char* what;
    std::string token;
    bool kept;
  };
  // kMaxTokenBytes bounds the whole token, prefix included. The four prefix bytes plus
  // kMaxTokenBytes - 4 reach the bound exactly and are kept, while kMaxTokenBytes - 3 is one byte
  // over. Only a lowercase "cvr_" at the very start counts, and that prefix alone is enough.
  const std::vector<Case> cases = {
      {"CR LF", "cvr_abc\r\nX-Evil: 1", false},
      {"LF alone", "cvr_abc\n", false},
      {"space", "cvr_abc def", false},
      {"tab", "cvr_abc\tdef", false},
      {"empty", "", false},
      {"non-ASCII", "cvr_caf\xC3\xA9", false},
      {"DEL", "cvr_abc\x7f", false},
      {"one byte too long", "cvr_" + std::string(kMaxTokenBytes - 3, 'a'), false},
      {"megabytes", "cvr_" + std::string(2u << 20, 'a'), false},
      {"as long as allowed", "cvr_" + std::string(kMaxTokenBytes - 4, 'a'), true},
      {"every visible character", "cvr_!\"#$%&'()*+,-./09:;<=>?@AZ[\\]^_`az{|}~", true},
      {"without the prefix", "abc_session", false},
      {"the prefix in capitals", "CVR_session", false},
      {"the prefix further in", "xcvr_session", false},
      {"the prefix alone", "cvr_", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    (void)set_token(store, std::nullopt);
    // user is set so that each refusal can be seen to leave it out of the answer.
    fake.script("POST", "/api/launcher/auth/token", FakeAnswer::json(200, {{"access_token", c.token}, {"user", 1}}));
    auto r = auth_poll(store, "dev-code", short_timeouts());
    ASSERT_TRUE(r.ok()) << r.error();
    if (c.kept) {
      EXPECT_EQ((*r)["status"], "ok");
      EXPECT_EQ(get_token(store), std::optional<std::string>(c.token));
      // A kept token must also read back from the file, so the next start sees the same sign-in.
      EXPECT_EQ(load_token_file(dir.path(), store.secret_dir), std::optional<std::string>(c.token));
      continue;
    }
    EXPECT_EQ((*r)["status"], "error");
    ASSERT_TRUE((*r)["error"].is_string()) << *r;
    // The refusal reason is a fixed message that names the prefix and the 4096-character limit,
    // and never the token itself.
    EXPECT_EQ((*r)["error"],
              "The sign-in service handed out a token that can't be used (it must start with \"cvr_\" and be at "
              "most 4096 visible ASCII characters).");
    EXPECT_FALSE(r->contains("user"));
    EXPECT_FALSE(get_token(store));
    EXPECT_FALSE(fs::exists(token_file()));
  }
}

// A data folder where the token file cannot be removed: signed out for this
// run, and the answer names the file that would sign the user in again.
TEST_F(Auth, LogoutThatLeavesTheTokenFileSaysSo) {
  sign_in();
  ASSERT_TRUE(fs::exists(token_file()));
  // check runs one logout that cannot remove the token file. It fails with "Can't remove <path>:
  // ", yet the token is gone from memory and auth_me answers signed out.
  auto check = [&](const char* what) {
    SCOPED_TRACE(what);
    auto r = auth_logout(store, short_timeouts());
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().rfind("Can't remove " + token_file().string() + ": ", 0), 0u) << r.error();
    EXPECT_FALSE(get_token(store));
    EXPECT_TRUE(auth_me(store, short_timeouts())->is_null());
  };
  {
    test::ReadOnlyDir ro(dir.path());
    // The read-only case runs only when writable() reports that the folder could really be made
    // read-only; otherwise it is skipped.
    if (!ro.writable()) {
      check("read-only data folder");
      EXPECT_TRUE(load_token_file(dir.path(), store.secret_dir));  // the next start signs in again
    }
  }
  // The same where modes cannot stop the removal: a folder holds the token's place.
  fs::remove(token_file());
  test::write_text(token_file() / "x", "");
  (void)set_token(store, fake.issue_token());
  check("folder in the token's place");
}

// auth_me answers a parsed cached record when the service gives no answer or a 503, keeps the
// token either way and leaves the cache file as it was. With no cache, or one that does not parse,
// it answers the offline marker.
TEST_F(Auth, MeUnreachableAnswersTheCacheOrTheOfflineMarker) {
  struct Case {
    const char* what;
    bool offline;  // else the service answers 503
    const char* cache;
    Json want;
  };
  const std::vector<Case> cases = {
      {"down, cached", true, R"({"user":{"username":"alexandra"}})", {{"user", {{"username", "alexandra"}}}}},
      {"down, no cache", true, nullptr, offline_marker()},
      {"down, cache not JSON", true, "{", offline_marker()},
      {"503, cached", false, R"({"user":1})", {{"user", 1}}},
      {"503, no cache", false, nullptr, offline_marker()},
  };
  // The fake's address, restored every round because go_offline replaces it.
  const std::string online = store.env.get("CORVANE_API").value();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    sign_in();
    std::error_code ec;
    fs::remove(cache_file("me"), ec);
    if (c.cache) write_text(cache_file("me"), c.cache);
    store.env = store.env.with("CORVANE_API", online);
    if (c.offline) go_offline();
    else fake.script("GET", "/api/launcher/me", FakeAnswer::error(503, "down"));
    auto r = auth_me(store, short_timeouts());
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(*r, c.want);
    EXPECT_TRUE(get_token(store));
    if (c.cache) {
      EXPECT_EQ(read_text(cache_file("me")), c.cache);
    }
    // Scripts are cleared so the next round meets the fake's normal answers.
    fake.clear_scripts();
  }
  // The offline marker is the object {"offline": true}.
  EXPECT_EQ(offline_marker(), Json({{"offline", true}}));
}

// Logout posts an empty body with the stored token as the bearer. It then removes the token from
// memory and disk and deletes the "me" cache.
TEST_F(Auth, LogoutTellsTheServiceAndSignsOut) {
  sign_in();
  const std::string token = *get_token(store);
  write_text(cache_file("me"), "{}");
  auto r = auth_logout(store, short_timeouts());
  ASSERT_TRUE(r.ok());
  EXPECT_TRUE(r->is_null());
  auto sent = fake.requests_to("/api/launcher/auth/logout");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].bearer(), token);
  EXPECT_TRUE(sent[0].body.empty());
  EXPECT_FALSE(get_token(store));
  EXPECT_FALSE(fs::exists(token_file()));
  EXPECT_FALSE(fs::exists(cache_file("me")));
}

// Signing out locally happens whether the service is unreachable or answers an error; when already
// signed out, nothing is sent. A further logout with nothing left to remove still succeeds.
TEST_F(Auth, LogoutSignsOutWhateverTheServiceDoes) {
  struct Case {
    const char* what;
    bool offline;
    bool signed_in;
  };
  const std::vector<Case> cases = {
      {"offline", true, true}, {"server error", false, true}, {"signed out already", false, false}};
  const std::string online = store.env.get("CORVANE_API").value();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Requests are cleared each round so that the signed-out case can show none was sent.
    fake.clear_requests();
    store.env = store.env.with("CORVANE_API", online);
    if (c.signed_in) sign_in();
    write_text(cache_file("me"), "{}");
    if (c.offline) go_offline();
    else fake.script("POST", "/api/launcher/auth/logout", FakeAnswer::error(500, "oops"));
    auto r = auth_logout(store, short_timeouts());
    ASSERT_TRUE(r.ok());
    EXPECT_TRUE(r->is_null());
    EXPECT_FALSE(get_token(store));
    EXPECT_FALSE(fs::exists(token_file()));
    EXPECT_FALSE(fs::exists(cache_file("me")));
    if (!c.signed_in) {
      EXPECT_TRUE(fake.requests().empty());
    }
  }
  // Nothing left to delete is fine too.
  auto again = auth_logout(store, short_timeouts());
  EXPECT_TRUE(again.ok());
}

}  // namespace
