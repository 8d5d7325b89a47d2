// Wall time of whole prepare-and-launch runs against the local fake services,
// with temporary game and profile folders and a fake launcher.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

#include "fake_services.hpp"
#include "hosts/test_host.hpp"
#include "lib/startup.hpp"
#include "support.hpp"

using namespace corvane;

int main() {
  test::TempDir dir;
  fakes::FakeServices fake;
  fs::create_directories(dir / "bin");
  fs::copy_file(test::fixture("launcher/fake-launcher.sh"), dir / "bin" / "fake-launcher.sh");
  fs::create_directories(dir / "mc");
  platform::TestHost host;
  auto app = std::make_shared<ProgramState>();
  // Every data, config, game and profile folder points into the temporary folder, every service
  // address points at the fakes, the launcher is the copied fake script, and updates and autostart
  // are off.
  app->env = Env::of({{"CORVANE_DATA_DIR", (dir / "data").string()},
                      {"XDG_CONFIG_HOME", (dir / "config").string()},
                      {"HOME", dir.path().string()},
                      {"CORVANE_NO_UPDATE", "1"},
                      {"CORVANE_NO_AUTOSTART", "1"},
                      {"CORVANE_API", fake.base_url()},
                      {"CORVANE_MANIFEST_URL", fake.manifest_url()},
                      {"CORVANE_MC_DIR", (dir / "mc").string()},
                      {"CORVANE_PROFILES_DIR", (dir / "profiles").string()},
                      {"CORVANE_OFFICIAL_LAUNCHER", (dir / "bin" / "fake-launcher.sh").string()},
                      {"CORVANE_CLIENT_MANIFEST", fake.client_manifest_url()}});
  app->timings.startup_fallback = std::chrono::hours(1);
  app->run_watcher = false;
  // Windows are created before the hooks are set, and setup runs once before any timed call; a
  // setup error ends the benchmark with status 1.
  host.create_windows(generate_context(nullptr));
  host.set_hooks(program_hooks(app));
  if (auto s = host.hooks().setup(host); !s) {
    std::fprintf(stderr, "setup failed: %s\n", s.error().c_str());
    return 1;
  }
  std::vector<double> ms;
  // Only the invoke call is inside the timed span, and the first failed run aborts everything and
  // prints the returned value.
  for (int i = 0; i < 20; ++i) {
    auto t0 = std::chrono::steady_clock::now();
    auto r = host.invoke("prepare_and_launch", Json{{"open", true}, {"forceSync", false}, {"server", "survival"}});
    auto t1 = std::chrono::steady_clock::now();
    if (!r.ok) {
      std::fprintf(stderr, "run failed: %s\n", r.value.dump().c_str());
      return 1;
    }
    ms.push_back(std::chrono::duration<double, std::milli>(t1 - t0).count());
  }
  // After sorting, ms[size / 2] is the median; with 20 runs that is ms[10], the upper of the two
  // middle values.
  std::sort(ms.begin(), ms.end());
  std::printf("prepare_and_launch against local fakes: %zu runs, median %.2f ms, min %.2f ms, max %.2f ms\n", ms.size(),
              ms[ms.size() / 2], ms.front(), ms.back());
  // Returns only once the background update check has set its flag, so main does not return while
  // that work is still running.
  test::wait_until([&] { return app->bg->update_checked.load(); });
  return 0;
}
