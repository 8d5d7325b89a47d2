// Round trips of the cached GET against the local fake web API: one new
// connection per request, as the program makes them.
#include <chrono>
#include <cstdio>
#include <optional>

#include "api/servers.hpp"
#include "api/versions.hpp"
#include "fake_services.hpp"
#include "store/settings.hpp"
#include "support.hpp"

using namespace corvane;

int main() {
  fakes::FakeServices fake;
  test::TempDir dir;
  // Only the temporary folder and a secrets path inside it are given; every file the store touches
  // stays under the temporary folder.
  Store store(dir.path(), default_settings(), std::nullopt, dir / "secrets");
  fs::create_directories(dir / "cache");
  store.env = Env::of({{"CORVANE_API", fake.base_url()}, {"CORVANE_MANIFEST_URL", fake.manifest_url()}});

  // Times n calls as one block and divides by n, so 300 calls taking 150 ms print 0.500 ms/call;
  // failed calls are counted but still included in the time.
  auto run = [&](const char* what, auto&& call) {
    const int n = 300;
    auto start = std::chrono::steady_clock::now();
    int failed = 0;
    for (int i = 0; i < n; ++i)
      if (!call().ok()) ++failed;
    double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    std::printf("%-14s %5d calls  %8.3f ms/call  %d failed\n", what, n, ms / n, failed);
  };
  run("ravizav_list", [&] { return ravizav_list(store); });
  run("server_get", [&] { return server_get(store, "survival"); });
  run("versions", [&] { return versions(store); });
  // An empty API address, after the three runs above have gone to the fake, so this run times the
  // same list call with no service to reach.
  store.env = Env::of({{"CORVANE_API", ""}});
  run("offline cache", [&] { return ravizav_list(store); });
  return 0;
}
