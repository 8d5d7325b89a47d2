/*
 * Tests api_proxy, which forwards a page's request to the launcher API with the stored token and
 * answers with a JSON object of status, data and offline. Each test signs in by storing a token
 * issued by the fake, calls through the fixture, then checks both the returned object and what the
 * fake received. The cases cover path filtering, the signed-out case, sign-out on 401, method
 * normalisation by proxy_method, body rules per method, status passthrough, the offline answer,
 * and redirects that leave the service's origin.
 */
#include <string>
#include <vector>

#include "api/proxy.hpp"
#include "api_test_support.hpp"

using namespace corvane;
using namespace corvane::test;
using fakes::FakeAnswer;

namespace {

class Proxy : public ApiTest {
 protected:
  // Stores a token issued by the fake in store, where api_proxy reads it; set_token's result is
  // ignored.
  void sign_in() { (void)set_token(store, fake.issue_token()); }
  // api_proxy is expected to succeed as a call; if it does not, a null Json is returned so the
  // test's comparison fails instead of dereferencing an error.
  Json call(const std::string& method, const std::string& path, const std::optional<Json>& body = std::nullopt) {
    auto r = api_proxy(store, method, path, body, short_timeouts());
    EXPECT_TRUE(r.ok());
    return r.ok() ? *r : Json();
  }
};

// Each path below is refused with 400 and "launcher API paths only". They include the bare prefix,
// wrong case, a missing leading slash, other API trees, raw or percent-encoded dot segments,
// backslashes, a double slash, control bytes and absolute or scheme-relative URLs.
TEST_F(Proxy, RefusedPathsAnswer400AndSendNothing) {
  const std::vector<std::string> paths = {
      "",
      "/api/launcher",
      "/api/launcher?x=/",
      "/API/launcher/me",
      "/api/Launcher/me",
      "api/launcher/me",
      "/api/public/ravizav",
      "/api/launcher/../public/ravizav",
      "/api/launcher/friends/..",
      "/api/launcher/chat?after=..",
      "/api/launcher/%2e%2e/public/ravizav",
      "/api/launcher/%2E%2E/public",
      "/api/launcher//evil.example/x",
      "/api/launcher/\\..\\x",
      "/api/launcher/me\r\nX-Evil: 1",
      std::string("/api/launcher/me\0x", 17),
      "/api/launcher/me\x7f",
      "http://evil.example/api/launcher/me",
      "//evil.example/api/launcher/me",
  };
  // The refusal is checked both signed out and signed in, so a bad path answers 400 rather than
  // 401 even without a token.
  for (bool signed_in : {false, true}) {
    if (signed_in) sign_in();
    for (const auto& p : paths) {
      SCOPED_TRACE(p);
      EXPECT_EQ(call("GET", p),
                Json::parse(R"({"status":400,"data":{"error":"launcher API paths only"},"offline":false})"));
    }
  }
  EXPECT_TRUE(fake.requests().empty());
  // A refused path leaves the stored token in place.
  EXPECT_TRUE(get_token(store));
}

TEST_F(Proxy, SignedOutAnswers401AndSendsNothing) {
  EXPECT_EQ(call("GET", "/api/launcher/notifications"),
            Json::parse(R"({"status":401,"data":{"error":"signed out"},"offline":false})"));
  EXPECT_TRUE(fake.requests().empty());
}

TEST_F(Proxy, SendsTheAccountRequestWithTheBearer) {
  sign_in();
  Json r = call("GET", "/api/launcher/notifications");
  EXPECT_EQ(r["status"], 200);
  EXPECT_EQ(r["data"], Json({{"notifications", fake.account()["notifications"]}}));
  EXPECT_EQ(r["offline"], false);
  // The token text must not appear anywhere in the object handed back to the page.
  EXPECT_EQ(dump_compact(r).find(*get_token(store)), std::string::npos);
  std::vector<std::string> keys;
  for (const auto& [k, v] : r.items()) keys.push_back(k);
  // Keys come in the fixed order status, data, offline, with no others.
  EXPECT_EQ(keys, (std::vector<std::string>{"status", "data", "offline"}));

  auto sent = fake.requests_to("/api/launcher/notifications");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].header("authorization"), "Bearer " + *get_token(store));
  EXPECT_TRUE(sent[0].body.empty());
}

TEST_F(Proxy, QueryStringAndFurtherSegmentsGoAsTheyAre) {
  sign_in();
  // Further segments and the query, percent escapes included, reach the fake exactly as given; the
  // script matches the path without its query.
  const std::string path = "/api/launcher/chat/u-2/messages?after=2026-01-02T03%3A04%3A05.678Z&x=a%20b";
  fake.script("GET", "/api/launcher/chat/u-2/messages", FakeAnswer::json(200, Json::array()));
  EXPECT_EQ(call("get", path)["status"], 200);
  auto sent = fake.requests_to("/api/launcher/chat/u-2/messages");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].target, path);
}

// Lower-case valid method tokens are upper-cased, and characters such as '-' and '!' are kept.
// Empty input, a space, a tab or '(' yields GET. The non-ASCII rows pin the exact outputs listed.
TEST(ProxyMethod, UpperCasedTokenOrGet) {
  struct Case {
    const char* in;
    const char* want;
  };
  const std::vector<Case> cases = {
      {"post", "POST"},        {"Delete", "DELETE"},     {"PATCH", "PATCH"},
      {"mkcol", "MKCOL"},      {"x-purge!", "X-PURGE!"}, {"", "GET"},
      {"GE T", "GET"},         {"PO\tST", "GET"},        {"get(", "GET"},
      {"po\xC5\xBFt", "POST"}, {"gr\xC3\x9F", "GRSS"},   {"\xC3\xA9t\xC3\xA9", "GET"},
      {"pu\xff", "GET"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(proxy_method(c.in), c.want);
  }
}

// An absent body and a JSON null body both send no body and no content type. Any other JSON value,
// including an array or a string, goes out compact with application/json.
TEST_F(Proxy, MethodsAndBodiesReachTheService) {
  struct Case {
    const char* method;
    const char* sent;
    std::optional<Json> body;
  };
  const std::vector<Case> cases = {
      {"post", "POST", Json{{"body", "hi"}}},
      {"POST", "POST", std::nullopt},
      {"post", "POST", Json(nullptr)},
      {"put", "PUT", Json::array({1, 2})},
      {"patch", "PATCH", Json("text")},
      {"delete", "DELETE", std::nullopt},
      {"", "GET", std::nullopt},
      {"GE T", "GET", std::nullopt},
      {"options", "OPTIONS", std::nullopt},
  };
  sign_in();
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.method) + " " + (c.body ? dump_compact(*c.body) : "absent"));
    // The log is cleared per case, so requests_to sees only this case's single request.
    fake.clear_requests();
    fake.script(c.sent, "/api/launcher/echo", FakeAnswer::json(200, {{"ok", true}}));
    Json r = call(c.method, "/api/launcher/echo", c.body);
    EXPECT_EQ(r["status"], 200);
    auto sent = fake.requests_to("/api/launcher/echo");
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].method, c.sent);
    if (c.body && !c.body->is_null()) {
      EXPECT_EQ(sent[0].header("content-type"), "application/json");
      EXPECT_EQ(sent[0].body, dump_compact(*c.body));
    } else {
      EXPECT_TRUE(sent[0].body.empty());
      EXPECT_FALSE(sent[0].header("content-type"));
    }
  }
}

// Refused before anything is sent: a body on a read (the client would post
// it) and a path that makes no address with the service's base.
TEST_F(Proxy, ARequestThatCannotBeSentAsAskedAnswers400) {
  struct Case {
    const char* method;
    std::string path;
    std::optional<Json> body;
    const char* error;
  };
  const std::vector<Case> cases = {
      {"GET", "/api/launcher/friends", Json{{"a", 1}}, "a GET request carries no body"},
      {"get", "/api/launcher/friends", Json::array(), "a GET request carries no body"},
      {"GE T", "/api/launcher/friends", Json("x"), "a GET request carries no body"},
      {"head", "/api/launcher/friends", Json(0), "a HEAD request carries no body"},
      {"GET", "/api/launcher/friends list", std::nullopt, "the path is not a valid address"},
      {"POST", "/api/launcher/chat/a b", Json{{"text", "hi"}}, "the path is not a valid address"},
  };
  sign_in();
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.method) + " " + c.path);
    EXPECT_EQ(call(c.method, c.path, c.body),
              Json({{"status", 400}, {"data", {{"error", c.error}}}, {"offline", false}}));
  }
  EXPECT_TRUE(fake.requests().empty());
  EXPECT_TRUE(get_token(store));
}

// The status is passed on as is. A JSON body becomes data, while an empty or non-JSON body gives
// null, as does a literal JSON null. None of these statuses clears the token.
TEST_F(Proxy, EveryStatusIsHandedOn) {
  struct Case {
    const char* what;
    FakeAnswer answer;
    Json data;
  };
  const std::vector<Case> cases = {
      {"204 empty", FakeAnswer::text(204, "", ""), nullptr},
      {"201 JSON", FakeAnswer::json(201, {{"id", 3}}), {{"id", 3}}},
      {"404 error body", FakeAnswer::error(404, "No such friend"), {{"error", "No such friend"}}},
      {"500 HTML", FakeAnswer::text(500, "<html>oops</html>", "text/html"), nullptr},
      {"200 null", FakeAnswer::text(200, "null", "application/json"), nullptr},
  };
  sign_in();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fake.script("GET", "/api/launcher/x", c.answer);
    Json r = call("GET", "/api/launcher/x");
    EXPECT_EQ(r, Json({{"status", c.answer.status}, {"data", c.data}, {"offline", false}}));
  }
  EXPECT_TRUE(get_token(store));
}

// After revoke_tokens, the service's 401 answer is handed on unchanged. The token is dropped from
// the store and its file in dir is removed, so the next call is refused locally as signed out.
TEST_F(Proxy, A401HandsTheAnswerOnAndSignsOut) {
  sign_in();
  fake.revoke_tokens();
  Json r = call("GET", "/api/launcher/notifications");
  EXPECT_EQ(r, Json::parse(R"({"status":401,"data":{"error":"Unauthorized"},"offline":false})"));
  EXPECT_FALSE(get_token(store));
  EXPECT_FALSE(fs::exists(dir / "token"));
  // Signed out now: the next call is not sent.
  fake.clear_requests();
  EXPECT_EQ(call("GET", "/api/launcher/notifications")["data"], Json({{"error", "signed out"}}));
  EXPECT_TRUE(fake.requests().empty());
}

// No answer at all, whether from a closed port, an empty CORVANE_API or a reply delayed 3 s past
// short_timeouts, gives status 0 with offline true. The token is kept.
TEST_F(Proxy, NoAnswerIsOffline) {
  const Json offline = Json::parse(R"({"status":0,"data":{"error":"offline"},"offline":true})");
  sign_in();
  store.env = Env::of({{"CORVANE_API", "http://127.0.0.1:" + std::to_string(closed_port())}});
  EXPECT_EQ(call("GET", "/api/launcher/me"), offline);
  store.env = Env::of({{"CORVANE_API", ""}});
  EXPECT_EQ(call("GET", "/api/launcher/me"), offline);
  // A stalled answer runs into the time-out.
  store.env = Env::of({{"CORVANE_API", fake.base_url()}});
  FakeAnswer slow = FakeAnswer::json(200, {{"late", true}});
  slow.delay = std::chrono::seconds(3);
  fake.script("GET", "/api/launcher/slow", slow);
  EXPECT_EQ(call("GET", "/api/launcher/slow"), offline);
  EXPECT_TRUE(get_token(store));
}

}  // namespace

// A redirect within the service is followed; one to another port of the same
// machine (another origin) is not: that server gets nothing, and its 401
// signs nobody out.
TEST_F(Proxy, FollowsNoRedirectThatLeavesTheServicesOrigin) {
  // The same-origin 302 is followed, and the redirect target's answer comes back as if asked
  // directly.
  sign_in();
  fakes::FakeServices elsewhere;
  elsewhere.script("GET", "/api/launcher/friends", FakeAnswer::error(401, "who are you"));
  fake.script("GET", "/api/launcher/chat", FakeAnswer::redirect(302, fake.base_url() + "/api/launcher/notifications"));
  fake.script("GET", "/api/launcher/notifications", FakeAnswer::json(200, {{"notifications", Json::array()}}));
  EXPECT_EQ(call("GET", "/api/launcher/chat"),
            Json::parse(R"({"status":200,"data":{"notifications":[]},"offline":false})"));
  for (int status : {301, 302, 307, 308}) {
    fake.script("GET", "/api/launcher/friends",
                FakeAnswer::redirect(status, elsewhere.base_url() + "/api/launcher/friends"));
    Json r = call("GET", "/api/launcher/friends");
    // Status 0 with offline false separates a refused redirect from having no answer at all.
    EXPECT_EQ(r["status"], 0) << r;
    EXPECT_EQ(r["offline"], false) << r;
    EXPECT_EQ(r["data"]["error"], "the service redirected to another address") << r;
  }
  EXPECT_TRUE(elsewhere.requests().empty());
  EXPECT_TRUE(get_token(store));
}
