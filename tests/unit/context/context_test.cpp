#include <gtest/gtest.h>

#include "context/context.hpp"
#include "util/json.hpp"

using namespace corvane;

// The compiled-in configuration the hosts build their windows and policy from.
TEST(AppContext, WindowsPolicyAndUpdaterAreThoseOfTheBuild) {
  const AppContext c = context_thread(&embedded_assets());
  EXPECT_EQ(c.product_name, "Corvane Ravizav");
  EXPECT_EQ(c.binary_name, "corvane-servers");
  EXPECT_EQ(c.version, "1.1.0-beta.2");
  EXPECT_EQ(c.assets, &embedded_assets());

  ASSERT_EQ(c.windows.size(), 2u);
  const WindowSpec& main = c.windows[0];
  const WindowSpec& splash = c.windows[1];
  EXPECT_EQ(main.label, "main");
  EXPECT_EQ(splash.label, "splash");
  EXPECT_EQ(find_window(c, "splash"), &splash);
  EXPECT_EQ(find_window(c, "other"), nullptr);
  struct Expect {
    const WindowSpec& w;
    const char* url;
    int width, height;
    std::optional<std::pair<int, int>> min;
    bool resizable, focus, visible;
  } expect[] = {
      {main, "index.html", 1280, 800, std::make_pair(1000, 640), true, true, false},
      {splash, "splash.html", 460, 300, std::nullopt, false, false, true},
  };
  for (const auto& e : expect) {
    SCOPED_TRACE(e.w.label);
    EXPECT_EQ(e.w.url, e.url);
    EXPECT_EQ(e.w.title, "Corvane Ravizav");
    EXPECT_EQ(e.w.width, e.width);
    EXPECT_EQ(e.w.height, e.height);
    EXPECT_EQ(e.w.min_size, e.min);
    EXPECT_TRUE(e.w.center);
    EXPECT_EQ(e.w.resizable, e.resizable);
    EXPECT_EQ(e.w.focus, e.focus);
    EXPECT_EQ(e.w.visible, e.visible);
    EXPECT_FALSE(e.w.decorations);
    ASSERT_TRUE(e.w.has_background);
    EXPECT_EQ(std::vector<int>(e.w.background, e.w.background + 4), (std::vector<int>{5, 13, 16, 255}));
  }

  const std::string csp = csp_for_origin("http://ipc.localhost");
  EXPECT_EQ(csp,
            "default-src 'self'; img-src 'self' https: data: blob:; style-src 'self' 'unsafe-inline'; "
            "font-src 'self' data:; script-src 'self'; connect-src ipc: http://ipc.localhost");
  EXPECT_EQ(csp.size(), 168u);

  const Json& updater = c.plugins.at("updater");
  std::vector<std::string> keys;
  for (const auto& [k, v] : updater.items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"endpoints", "pubkey", "windows"}));
  EXPECT_EQ(updater["endpoints"], Json::array({default_update_endpoint()}));
  EXPECT_TRUE(default_update_endpoint().starts_with("https://"));
  EXPECT_TRUE(default_update_endpoint().ends_with("/ravizav-launcher/latest.json"));
  EXPECT_EQ(updater["windows"], (Json{{"installMode", "passive"}}));

  EXPECT_EQ(c.package.description,
            "Corvane Ravizav \xE2\x80\x93 launcher for Minecraft: Java Edition (via the official Minecraft Launcher)");
  EXPECT_EQ(c.package.package_name, "corvane-servers");
  EXPECT_EQ(c.dev_url, "http://localhost:1420/");
  EXPECT_EQ(c.frontend_dist, "../dist");
  EXPECT_EQ(c.bundle_icons.size(), 5u);
}
