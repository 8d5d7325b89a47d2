// Sign-in and the account proxy through the dispatcher, against the fake web
// API on 127.0.0.1: the token is kept by the program and never answered.
#include <gtest/gtest.h>

#include "fake_services.hpp"
#include "program.hpp"

using namespace corvane;

// Signs in through the device-code flow and checks that the token stays in the program's store and
// on disk, is sent to the fake as a bearer header, and never appears in any answer.
TEST(Account, SignInThenProxyWithoutEverShowingTheToken) {
  test::Program p;
  fakes::FakeServices fake;
  p.env["CORVANE_API"] = fake.base_url();
  p.env["CORVANE_NO_BROWSER"] = "1";
  p.start();
  // Before any sign-in, auth_me answers null rather than failing.
  EXPECT_EQ(p.invoke("auth_me").value, nullptr);  // signed out

  auto start = p.invoke("auth_start");
  ASSERT_TRUE(start.ok) << start.value;
  std::string device = start.value["device_code"].get<std::string>();
  EXPECT_TRUE(p.host.opened().empty());  // CORVANE_NO_BROWSER
  // The fake keeps the device code pending until approve_device is called, so the first poll must
  // say "pending".
  EXPECT_EQ(p.invoke("auth_poll", Json{{"deviceCode", device}}).value["status"], "pending");
  ASSERT_TRUE(fake.approve_device(device));
  auto polled = p.invoke("auth_poll", Json{{"deviceCode", device}});
  ASSERT_TRUE(polled.ok) << polled.value;
  EXPECT_EQ(polled.value["status"], "ok");
  auto token = get_token(p.store());
  ASSERT_TRUE(token.has_value());
  // Searches the whole compact JSON of the poll answer for the stored token; npos means it was
  // never echoed back.
  EXPECT_EQ(dump_compact(polled.value).find(*token), std::string::npos);
  EXPECT_TRUE(fs::exists(p.data() / "token"));

  auto me = p.invoke("auth_me");
  ASSERT_TRUE(me.ok);
  EXPECT_TRUE(me.value.is_object());
  auto friends = p.invoke("api", Json{{"method", "GET"}, {"path", "/api/launcher/friends"}});
  ASSERT_TRUE(friends.ok) << friends.value;
  EXPECT_EQ(friends.value["status"], 200);
  EXPECT_EQ(dump_compact(friends.value).find(*token), std::string::npos);
  // The fake records each request it receives; the last friends request must carry exactly the
  // stored token, so the proxy attaches it itself.
  auto sent = fake.requests_to("/api/launcher/friends");
  ASSERT_FALSE(sent.empty());
  EXPECT_EQ(sent.back().bearer(), token);

  // A 401 ends the session.
  fake.revoke_tokens();
  auto after = p.invoke("api", Json{{"method", "GET"}, {"path", "/api/launcher/friends"}});
  EXPECT_EQ(after.value["status"], 401);
  EXPECT_EQ(get_token(p.store()), std::nullopt);
  EXPECT_FALSE(fs::exists(p.data() / "token"));

  // A poll without deviceCode fails, while logging out succeeds even with no session left.
  EXPECT_FALSE(p.invoke("auth_poll", Json::object()).ok);
  EXPECT_TRUE(p.invoke("auth_logout").ok);
}

// What sign-in accepts, the next start reads back: a token that start would
// drop is refused at sign-in with the reason (and nothing is left to find),
// one it keeps signs the user in again after a restart.
TEST(Account, ASignInLastsBeyondTheRunOrIsRefused) {
  fakes::FakeServices fake;
  // Both passes share one fake, so clear_scripts at the top drops the previous pass's scripted
  // token answer.
  for (bool prefixed : {true, false}) {
    SCOPED_TRACE(prefixed ? "a token with the prefix" : "a token without it");
    test::TempDir home;
    // Points both program instances at the same home, data and config folders, so the second start
    // reads whatever the first one stored.
    auto same_user = [&](test::Program& p) {
      p.env["CORVANE_DATA_DIR"] = (home / "data").string();
      p.env["XDG_CONFIG_HOME"] = (home / "config").string();
      p.env["HOME"] = home.path().string();
      p.env["CORVANE_API"] = fake.base_url();
      p.env["CORVANE_NO_BROWSER"] = "1";
    };
    fake.clear_scripts();
    if (!prefixed)
      fake.script("POST", "/api/launcher/auth/token",
                  fakes::FakeAnswer::json(200, {{"access_token", "abc_unprefixed0123456789"}, {"user", nullptr}}));
    {
      test::Program first;
      same_user(first);
      first.start();
      auto start = first.invoke("auth_start");
      ASSERT_TRUE(start.ok) << start.value;
      const std::string device = start.value["device_code"];
      ASSERT_TRUE(fake.approve_device(device));
      auto polled = first.invoke("auth_poll", Json{{"deviceCode", device}});
      ASSERT_TRUE(polled.ok) << polled.value;
      if (prefixed) {
        EXPECT_EQ(polled.value["status"], "ok") << polled.value;
        EXPECT_TRUE(first.invoke("auth_me").value.contains("user"));
      } else {
        EXPECT_EQ(polled.value["status"], "error") << polled.value;
        EXPECT_NE(polled.value.value("error", "").find("can't be used"), std::string::npos) << polled.value;
        EXPECT_EQ(get_token(first.store()), std::nullopt);
        EXPECT_FALSE(fs::exists(home / "data" / "token"));
      }
    }

    test::Program next;
    same_user(next);
    next.start();
    auto me = next.invoke("auth_me");
    ASSERT_TRUE(me.ok) << me.value;
    // With the prefix, the restarted program restores the session and answers with the fake's
    // user; without it, nothing was stored and auth_me answers null.
    if (prefixed) EXPECT_EQ(me.value, Json({{"user", fake.account()["user"]}}));
    else EXPECT_EQ(me.value, nullptr);
  }
}
