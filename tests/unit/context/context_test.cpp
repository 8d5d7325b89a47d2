/*
 * Checks the application context built from the embedded asset table: names, version, both window
 * specs and the updater settings. It then parses the policy served with each page and tests which
 * sources each directive admits. A small parser splits the policy into directives, and a matcher
 * applies keyword, scheme and origin rules to decide admission.
 */
#include <gtest/gtest.h>

#include <map>
#include <sstream>

#include "context/assets.hpp"
#include "context/context.hpp"
#include "corvane/build_settings.hpp"

using namespace corvane;

// The compiled-in configuration the hosts build their windows and policy from.
TEST(AppContext, WindowsAndUpdaterAreThoseOfTheBuild) {
  const AppContext c = context_thread(&embedded_assets());
  EXPECT_EQ(c.product_name, "Corvane Ravizav");
  EXPECT_EQ(c.binary_name, "corvane-servers");
  EXPECT_EQ(c.version, "1.1.0-beta.2");
  // The context keeps the table's address rather than a copy.
  EXPECT_EQ(c.assets, &embedded_assets());

  // Order matters here: index 0 is the main window and index 1 the splash.
  ASSERT_EQ(c.windows.size(), 2u);
  const WindowSpec& main = c.windows[0];
  const WindowSpec& splash = c.windows[1];
  EXPECT_EQ(main.label, "main");
  EXPECT_EQ(splash.label, "splash");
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
    // 5, 13, 16, 255 is hex 05 0D 10 at full alpha, the same color the index page's inline style
    // paints its background.
    EXPECT_EQ(std::vector<int>(e.w.background, e.w.background + 4), (std::vector<int>{5, 13, 16, 255}));
  }

  // The updater uses exactly one endpoint, the default, together with the build's public key.
  EXPECT_EQ(c.updater.endpoints, std::vector<std::string>{default_update_endpoint()});
  EXPECT_EQ(c.updater.pubkey, build::update_pubkey);
  EXPECT_TRUE(default_update_endpoint().starts_with("https://"));
  EXPECT_TRUE(default_update_endpoint().ends_with("/ravizav-launcher/latest.json"));
}

namespace {

// A content security policy as directive -> sources.
std::map<std::string, std::vector<std::string>> directives(const std::string& policy) {
  // Parts are split at ';', the first word names the directive and the rest are its sources; an
  // empty part, as after a trailing ';', is skipped, and a repeated directive fails the test.
  std::map<std::string, std::vector<std::string>> out;
  std::istringstream parts(policy);
  for (std::string part; std::getline(parts, part, ';');) {
    std::istringstream words(part);
    std::string name;
    if (!(words >> name)) continue;
    EXPECT_FALSE(out.count(name)) << "repeated directive " << name;
    for (std::string w; words >> w;) out[name].push_back(w);
  }
  return out;
}

// Whether a source list lets a page use `what`: a keyword ('self',
// 'unsafe-inline'), or an address matched by scheme ("https:") or by origin.
bool admits(const std::vector<std::string>& sources, const std::string& what) {
  // Keywords match only literally, so 'self' is never resolved against the page's origin. A scheme
  // source such as "https:" admits anything starting with it. An origin source admits itself or a
  // path under it, so a source without a port rejects the same host with one, because the next
  // character is ':' rather than '/'.
  for (const auto& s : sources) {
    if (s == "*" || s == what) return true;
    if (s.ends_with(":") && what.starts_with(s)) return true;
    if (s.find("://") != std::string::npos && what.starts_with(s) && (what.size() == s.size() || what[s.size()] == '/'))
      return true;
  }
  return false;
}

}  // namespace

// The policy the program's pages are served with: the page reaches the network
// only through the command channel, runs only its own scripts, and shows
// avatars from any secure origin.
TEST(PagePolicy, AdmitsTheCommandChannelAndRefusesTheRest) {
  // Two origins, the default one and a loopback one with a port, show that the policy names
  // whichever origin was passed in.
  for (const std::string origin : {"http://ipc.localhost", "http://127.0.0.1:4567"}) {
    for (const char* page : {"/", "/splash.html"}) {
      SCOPED_TRACE(origin + " " + page);
      const auto served = resolve_asset_path(embedded_assets(), page, origin);
      ASSERT_TRUE(served && served->csp);
      // No unfilled {origin} marker may remain in the served policy.
      EXPECT_EQ(served->csp->find("{origin}"), std::string::npos);
      auto d = directives(*served->csp);
      // What is not named falls back to default-src (frames, objects, workers).
      for (const char* name : {"default-src", "img-src", "style-src", "font-src", "script-src", "connect-src"})
        EXPECT_TRUE(d.count(name)) << name;
      struct Case {
        const char* directive;
        std::string what;
        bool admitted;
      } cases[] = {
          {"connect-src", "ipc://localhost/settings_get", true},
          {"connect-src", origin + "/settings_get", true},
          {"connect-src", origin, true},
          {"connect-src", "https://api.corvane.example/servers", false},
          {"connect-src", "http://127.0.0.1:9/", false},
          {"connect-src", "ws://127.0.0.1:4567/", false},
          {"connect-src", "'self'", false},
          {"script-src", "'self'", true},
          {"script-src", "'unsafe-inline'", false},
          {"script-src", "'unsafe-eval'", false},
          {"script-src", "https://cdn.example/x.js", false},
          {"script-src", "data:text/javascript,1", false},
          {"img-src", "https://avatars.example/a.png", true},
          {"img-src", "data:image/png;base64,AA==", true},
          {"img-src", "blob:x", true},
          {"img-src", "http://avatars.example/a.png", false},
          {"style-src", "'unsafe-inline'", true},
          {"style-src", "https://cdn.example/x.css", false},
          {"font-src", "data:font/woff2;base64,AA==", true},
          {"font-src", "https://fonts.example/f.woff2", false},
          {"default-src", "'self'", true},
          {"default-src", "https://frames.example/", false},
          {"default-src", "data:text/html,x", false},
      };
      // d[...] inserts an empty list for a directive the policy lacks, and an empty list admits
      // nothing; connect-src 'self' is expected to be refused because the policy does not list
      // 'self' there and the matcher does not expand it.
      for (const auto& c : cases) EXPECT_EQ(admits(d[c.directive], c.what), c.admitted) << c.directive << " " << c.what;
    }
  }
}
