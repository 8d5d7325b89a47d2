// The whole program on the in-process test host, with its own data folder and
// an environment of its own. Header-only: only tests that link the program
// library include it.
#pragma once

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "hosts/test_host.hpp"
#include "lib/startup.hpp"
#include "support.hpp"

namespace corvane::test {

struct Program {
  TempDir dir;
  platform::TestHost host;
  ProgramStatePtr app = std::make_shared<ProgramState>();
  std::map<std::string, std::string> env;

  Program() {
    env = {{"CORVANE_DATA_DIR", (dir / "data").string()},
           {"XDG_CONFIG_HOME", (dir / "config").string()},
           {"HOME", dir.path().string()},
           {"CORVANE_NO_UPDATE", "1"}};
    // No background wait ends during a test unless the test asks for it.
    app->timings.startup_fallback = std::chrono::hours(1);
    app->timings.deferred_period = std::chrono::hours(1);
    app->run_watcher = false;
  }
  // The start-up update task runs on the shared runtime and uses the host:
  // let it end before the host goes.
  ~Program() {
    if (app->bg) wait_until([&] { return app->bg->update_checked.load(); });
  }

  // Runs the setup hook as the host would after creating the windows.
  void start(std::vector<std::string> args = {"corvane-servers"}) {
    app->env = Env::of(env);
    host.set_args(std::move(args));
    host.create_windows(generate_context(nullptr));
    host.set_hooks(program_hooks(app));
    auto s = host.setup();
    ASSERT_TRUE(s.ok()) << s.error();
  }

  platform::TestHost::Answer invoke(const std::string& name, const Json& args = Json::object()) {
    return host.invoke(name, args);
  }

  fs::path data() const { return dir / "data"; }
  Store& store() { return *app->store; }
};

}  // namespace corvane::test
