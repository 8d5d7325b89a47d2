// The fake web API answers in the shapes the program and its pages rely on.
#include <string>

#include "api_test_support.hpp"

using namespace corvane;
using namespace corvane::test;

namespace {

// Test fixture that reaches the fake services over real HTTP through http_client, so each test
// sees the status codes and JSON bodies a client would get rather than calling the fake directly.
class FakeApi : public ApiTest {
 protected:
  // Appends path to fake.base_url(), attaches body as a JSON body and token as a bearer header
  // only when given, then sends with short_timeouts(). The HttpResult is returned for any status,
  // so tests can check 401, 404 and 204 answers as well as 200.
  HttpResult call(const std::string& method, const std::string& path, const std::optional<Json>& body = std::nullopt,
                  const std::optional<std::string>& token = std::nullopt) {
    HttpRequest r;
    r.method = method;
    r.url = fake.base_url() + path;
    if (body) r = with_json_body(r, *body);
    if (token) r = *with_bearer(r, *token);
    return http_client(short_timeouts()).send(r);
  }
  // When the body does not parse, a JSON string holding "not json: " plus the raw body is returned
  // instead, so a failing comparison prints what the server actually sent.
  static Json json(const HttpResult& r) {
    auto v = parse_json(r.body);
    return v ? *v : Json("not json: " + r.body);
  }
};

// Walks the device sign-in in order: start, poll while pending, approve through the fake, then
// poll again for a token. The token is then used against /me until logout, after which the same
// token is refused.
TEST_F(FakeApi, DeviceSignInIssuesATokenThatTheAccountPathsAccept) {
  auto start = call("POST", "/api/launcher/auth/device", Json{{"name", "Corvane Ravizav \xC2\xB7 linux"}});
  ASSERT_EQ(start.status, 200);
  Json d = json(start);
  for (const char* k : {"device_code", "user_code", "verification_uri_complete", "expires_in", "interval"})
    EXPECT_TRUE(d.contains(k)) << k;
  // The same poll body is sent before and after approval, so only approve_device changes the
  // answer from authorization_pending to a token.
  const Json poll{{"device_code", d["device_code"]}};
  auto pending = call("POST", "/api/launcher/auth/token", poll);
  EXPECT_EQ(json(pending)["error"], "authorization_pending");

  ASSERT_TRUE(fake.approve_device(d["user_code"].get<std::string>()));
  auto done = call("POST", "/api/launcher/auth/token", poll);
  ASSERT_EQ(done.status, 200);
  Json t = json(done);
  std::string token = t["access_token"].get<std::string>();
  // rfind with position 0 only matches at the start, so a result of 0 means the token begins with
  // the "cvr_" prefix.
  EXPECT_EQ(token.rfind("cvr_", 0), 0u);
  EXPECT_EQ(t["user"]["username"], "alexandra");

  auto me = call("GET", "/api/launcher/me", std::nullopt, token);
  ASSERT_EQ(me.status, 200);
  EXPECT_EQ(json(me)["user"]["displayName"], "Alexandra");
  // Without a bearer header, /me answers 401.
  EXPECT_EQ(call("GET", "/api/launcher/me").status, 401);

  EXPECT_EQ(call("POST", "/api/launcher/auth/logout", std::nullopt, token).status, 204);
  EXPECT_EQ(call("GET", "/api/launcher/me", std::nullopt, token).status, 401);

  // Denied and expired codes answer with their own errors.
  auto second = json(call("POST", "/api/launcher/auth/device", Json{{"name", "x"}}));
  fake.deny_device(second["device_code"].get<std::string>());
  EXPECT_EQ(json(call("POST", "/api/launcher/auth/token", Json{{"device_code", second["device_code"]}}))["error"],
            "access_denied");
  // The code was already denied; once it is expired, the poll reports expired_token, so expiry is
  // answered even for a denied code.
  fake.expire_device(second["device_code"].get<std::string>());
  EXPECT_EQ(json(call("POST", "/api/launcher/auth/token", Json{{"device_code", second["device_code"]}}))["error"],
            "expired_token");
}

// Checks the keys the pages read in each friend, conversation and notification. It then sends a
// chat message and reads it back, filters messages by time, marks notifications read, and tries
// add and accept friend actions, plus one unauthenticated call.
TEST_F(FakeApi, FriendsChatAndNotificationsHaveThePagesShapes) {
  const std::string token = fake.issue_token();
  Json friends = json(call("GET", "/api/launcher/friends", std::nullopt, token));
  // ASSERT rather than EXPECT, because later lines index friends["friends"][0] and
  // friends["incoming"][0].
  for (const char* list : {"friends", "incoming", "outgoing"}) ASSERT_TRUE(friends[list].is_array()) << list;
  for (const auto& u : friends["friends"])
    for (const char* k : {"id", "username", "displayName", "online"}) EXPECT_TRUE(u.contains(k)) << k;

  Json chat = json(call("GET", "/api/launcher/chat", std::nullopt, token));
  EXPECT_TRUE(chat["unread"].is_number());
  ASSERT_FALSE(chat["conversations"].empty());
  for (const auto& c : chat["conversations"]) {
    for (const char* k : {"id", "user", "last", "lastAt", "lastMine", "unread"}) EXPECT_TRUE(c.contains(k)) << k;
    EXPECT_TRUE(c["user"].contains("displayName"));
  }

  // The first listed friend is the chat partner for the send, read-back and time-filter steps
  // below.
  const std::string fid = friends["friends"][0]["id"].get<std::string>();
  Json sent = json(call("POST", "/api/launcher/chat/" + fid, Json{{"body", "on my way"}}, token));
  ASSERT_TRUE(sent["message"].is_object());
  EXPECT_EQ(sent["message"]["mine"], true);
  Json all = json(call("GET", "/api/launcher/chat/" + fid, std::nullopt, token));
  ASSERT_TRUE(all["messages"].is_array());
  EXPECT_EQ(all["messages"].back()["body"], "on my way");
  // Only newer messages after a time, the time given URI-encoded.
  fake.receive_message(fid, "see you");
  std::string at = sent["message"]["at"].get<std::string>();
  std::string encoded;
  // Only ':' is percent-encoded, so "a:b" becomes "a%3Ab"; every other character passes unchanged.
  for (char c : at) encoded += c == ':' ? std::string("%3A") : std::string(1, c);
  Json after = json(call("GET", "/api/launcher/chat/" + fid + "?after=" + encoded, std::nullopt, token));
  // Exactly one message is newer: the one from receive_message. The sent message, whose time is
  // the after value itself, is left out, so after is strictly later.
  ASSERT_EQ(after["messages"].size(), 1u);
  EXPECT_EQ(after["messages"][0]["body"], "see you");
  EXPECT_EQ(after["messages"][0]["mine"], false);

  Json notes = json(call("GET", "/api/launcher/notifications", std::nullopt, token));
  ASSERT_TRUE(notes["notifications"].is_array());
  for (const auto& n : notes["notifications"])
    for (const char* k : {"id", "type", "read", "actor"}) EXPECT_TRUE(n.contains(k)) << k;
  // A POST with an empty object marks every notification read, which the following GET checks
  // entry by entry.
  EXPECT_EQ(call("POST", "/api/launcher/notifications", Json::object(), token).status, 200);
  Json read = json(call("GET", "/api/launcher/notifications", std::nullopt, token));
  for (const auto& n : read["notifications"]) EXPECT_EQ(n["read"], true);

  auto unknown = call("POST", "/api/launcher/friends", Json{{"action", "add"}, {"username", "nobody-here"}}, token);
  EXPECT_EQ(unknown.status, 404);
  EXPECT_TRUE(json(unknown)["error"].is_string());
  const std::string incoming = friends["incoming"][0]["id"].get<std::string>();
  EXPECT_EQ(call("POST", "/api/launcher/friends", Json{{"action", "accept"}, {"userId", incoming}}, token).status, 200);
  Json after_accept = json(call("GET", "/api/launcher/friends", std::nullopt, token));
  EXPECT_TRUE(after_accept["incoming"].empty());
  // Accepting moves the user out of incoming and into friends, so the friends list grows by
  // exactly one.
  EXPECT_EQ(after_accept["friends"].size(), friends["friends"].size() + 1);

  EXPECT_EQ(call("GET", "/api/launcher/friends").status, 401);
}

// A scripted answer with count 1 is used once and then the built-in route answers again. A custom
// regex route gets percent-decoded captures and query values, while the request log keeps the raw
// target and query.
TEST_F(FakeApi, ScriptsWinForTheirCountAndTheLogKeepsWhatWasSent) {
  fake.script("GET", "/api/public/ravizav", fakes::FakeAnswer::error(503, "down"), 1);
  EXPECT_EQ(call("GET", "/api/public/ravizav").status, 503);
  EXPECT_EQ(call("GET", "/api/public/ravizav").status, 200);
  fake.route("GET", "/extra/(.*)", [](const fakes::FakeRequest& r) {
    return fakes::FakeAnswer::json(200, Json{{"got", r.captures[0]}, {"q", r.param("x").value_or("")}});
  });
  // "a%20b" reaches the capture as "a b", and "1%2B1" reaches the parameter as "1+1": %2B decodes
  // to '+', not to a space.
  auto extra = call("GET", "/extra/a%20b?x=1%2B1");
  EXPECT_EQ(json(extra), Json::parse(R"({"got":"a b","q":"1+1"})"));
  auto log = fake.requests();
  // Three requests in all: the two to /api/public/ravizav and the /extra call. The /extra call is
  // at index 2, with its target and query still encoded.
  ASSERT_EQ(log.size(), 3u);
  EXPECT_EQ(log[2].target, "/extra/a%20b?x=1%2B1");
  EXPECT_EQ(log[2].query, "x=1%2B1");
}

}  // namespace
