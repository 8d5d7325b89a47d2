// The prepare-and-launch sequence: version, launcher, client, profile, the
// server lists and the launcher's start, each reported as a "launch-step" event.
// The steps themselves are in lib/launch_steps.hpp.
#pragma once

#include <optional>
#include <string>

#include "bg/bg.hpp"
#include "util/json.hpp"
#include "util/result.hpp"

namespace corvane {

struct LaunchRequest {
  std::optional<std::string> version;
  std::optional<std::string> server;
  bool open = false;
  bool forceSync = false;
};

void emit_launch_step(ProgramState& app, const std::string& id, const std::string& state, const Json& detail);
Err fail_launch_step(ProgramState& app, const std::string& id, const std::string& code, const std::string& message);

// The steps in their order: the LaunchResult, or the failing step's code.
Result<Json> prepare_and_launch(ProgramState& app, Store& store, const LaunchRequest& request);

}  // namespace corvane
