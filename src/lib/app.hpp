// Process start-up: the facilities, the hooks, the context and the event loop.
#pragma once

#include <string>
#include <vector>

#include "bg/bg.hpp"
#include "context/context.hpp"
#include "platform/app.hpp"

namespace corvane {

// Never returns.
[[noreturn]] void run_app(int argc, char** argv);

// The setup hook: builds Store and Bg into `app` and starts the background work.
Status setup_app(const ApplicationPtr& app);

void on_second_instance(const ApplicationPtr& app, const std::vector<std::string>& args, const std::string& cwd);

// The hooks that connect a host to the program, for `app`.
platform::Hooks program_hooks(const ApplicationPtr& app);

// The hidden-start decision: reads and deletes "relaunch-hidden"; answers
// (hidden, marker existed).
std::pair<bool, bool> decide_hidden_start(Store& store, const std::vector<std::string>& args);

}  // namespace corvane
