// Process entry: the program on the host its command line asks for. The
// hosts are the top layer, so the choice of one is made here, not in lib/.
#include <malloc.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "api/http.hpp"
#include "context/assets.hpp"
#include "context/context.hpp"
#include "hosts/hosts.hpp"
#include "lib/startup.hpp"
#include "update/trial.hpp"
#include "update/updater.hpp"

namespace corvane {
namespace {

[[noreturn]] void run_app(int argc, char** argv) {
  // What an install asks of a new build before it may replace this one: that
  // it runs here and which version it is. Nothing else starts.
  if (argc == 2 && std::string(argv[1]) == "--version") {
    std::printf("%s %s\n", std::string(kBinaryName).c_str(), std::string(kVersion).c_str());
    std::fflush(stdout);
    std::_Exit(0);
  }
  // The watcher of an installed update's first start: nothing else starts.
  if (argc >= 2 && std::string(argv[1]) == kUpdateWatchArg) update_watch_main(argc, argv);
  // libcurl's global state, before any thread exists.
  api::global_init();
  std::vector<std::string> args(argv, argv + argc);
  platform::HostOptions opts;
  opts.args = args;
  for (std::size_t i = 1; i < args.size(); ++i)
    if (args[i] == "--browser-host" && i + 1 < args.size()) opts.browser_listen = args[i + 1];

  auto app = std::make_shared<ProgramState>();
  auto second_starts = std::make_shared<SecondStarts>();
  // A second start hands its arguments to the first and ends. The browser
  // host is for tests and development, where several may run side by side.
  if (opts.browser_listen.empty()) {
    if (platform::hand_over_to_running_instance(args, [second_starts](std::vector<std::string> a, std::string cwd) {
          second_starts->arrive(std::move(a), std::move(cwd));
        }))
      std::_Exit(0);
  }

  AppContext ctx = context_thread(&embedded_assets());
  platform::Hooks hooks = program_hooks(app);
  // A development or test run on the browser host looks for updates only
  // where it is told to. An address that does not parse reaches the updater
  // as none: the configured one.
  const bool updates = opts.browser_listen.empty() || app->env.has("CORVANE_UPDATE_URL");
  hooks.setup = [setup = hooks.setup, second_starts, app, ctx, updates](platform::Host& host) {
    // Before setup, which starts the update loop; it installs over the host's program file.
    app->updater = std::make_shared<ReleaseUpdater>(
        ctx, app->env, InstallTarget{host.program_path(), [&host] { return host.may_replace_program(); }}, updates);
    Status s = setup(host);
    if (s)
      second_starts->open(
          host, [app](const std::vector<std::string>& a, const std::string& cwd) { on_second_instance(app, a, cwd); });
    return s;
  };
  if (!opts.browser_listen.empty()) platform::run_browser_host(ctx, std::move(hooks), std::move(opts));
  platform::run_gtk_host(ctx, std::move(hooks), std::move(opts));
}

}  // namespace
}  // namespace corvane

int main(int argc, char** argv) {
  // Two allocator arenas, set before any thread exists: glibc otherwise gives
  // each of the program's many threads an arena of its own and keeps what they
  // freed, so a long run's memory grows with no leak behind it.
  mallopt(M_ARENA_MAX, 2);
  corvane::run_app(argc, argv);
}
