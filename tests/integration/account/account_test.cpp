// Sign-in and the account proxy through the dispatcher, against the fake web
// API on 127.0.0.1: the token is kept by the program and never answered.
#include <gtest/gtest.h>

#include "fake_services.hpp"
#include "program.hpp"

using namespace corvane;

TEST(Account, SignInThenProxyWithoutEverShowingTheToken) {
  test::Program p;
  fakes::FakeServices fake;
  p.env["CORVANE_API"] = fake.base_url();
  p.env["CORVANE_NO_BROWSER"] = "1";
  p.start();
  EXPECT_EQ(p.invoke("auth_me").value, nullptr);  // signed out

  auto start = p.invoke("auth_start");
  ASSERT_TRUE(start.ok) << start.value;
  std::string device = start.value["device_code"].get<std::string>();
  EXPECT_TRUE(p.host.opened().empty());  // CORVANE_NO_BROWSER
  EXPECT_EQ(p.invoke("auth_poll", Json{{"deviceCode", device}}).value["status"], "pending");
  ASSERT_TRUE(fake.approve_device(device));
  auto polled = p.invoke("auth_poll", Json{{"deviceCode", device}});
  ASSERT_TRUE(polled.ok) << polled.value;
  EXPECT_EQ(polled.value["status"], "ok");
  auto token = get_token(p.store());
  ASSERT_TRUE(token.has_value());
  EXPECT_EQ(dump_compact(polled.value).find(*token), std::string::npos);
  EXPECT_TRUE(fs::exists(p.data() / "token"));

  auto me = p.invoke("auth_me");
  ASSERT_TRUE(me.ok);
  EXPECT_TRUE(me.value.is_object());
  auto friends = p.invoke("api", Json{{"method", "GET"}, {"path", "/api/launcher/friends"}});
  ASSERT_TRUE(friends.ok) << friends.value;
  EXPECT_EQ(friends.value["status"], 200);
  EXPECT_EQ(dump_compact(friends.value).find(*token), std::string::npos);
  auto sent = fake.requests_to("/api/launcher/friends");
  ASSERT_FALSE(sent.empty());
  EXPECT_EQ(sent.back().bearer(), token);

  // A 401 ends the session.
  fake.revoke_tokens();
  auto after = p.invoke("api", Json{{"method", "GET"}, {"path", "/api/launcher/friends"}});
  EXPECT_EQ(after.value["status"], 401);
  EXPECT_EQ(get_token(p.store()), std::nullopt);
  EXPECT_FALSE(fs::exists(p.data() / "token"));

  EXPECT_FALSE(p.invoke("auth_poll", Json::object()).ok);
  EXPECT_TRUE(p.invoke("auth_logout").ok);
}
