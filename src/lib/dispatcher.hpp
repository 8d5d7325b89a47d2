// The command dispatcher: the program's 25 commands by name, their argument
// taking, and where each runs (the event-loop thread or the shared runtime).
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "bg/bg.hpp"
#include "platform/host.hpp"
#include "store/settings.hpp"
#include "util/json.hpp"
#include "util/result.hpp"

namespace corvane {

// Reads a command's JSON arguments; every failure has the bridge's argument text.
class Args {
 public:
  Args(std::string command, Json args) : cmd_(std::move(command)), args_(std::move(args)) {}

  Result<std::string> text(const char* key) const;
  Result<std::optional<std::string>> optional_text(const char* key) const;
  Result<bool> boolean(const char* key) const;
  Result<std::optional<bool>> optional_boolean(const char* key) const;
  Result<Json> any(const char* key) const;
  Result<std::optional<Json>> optional_any(const char* key) const;
  Result<Settings> settings(const char* key) const;
  // `base` with the object under `key` laid over it (settings_patched).
  Result<Settings> settings_patch(const char* key, const Settings& base) const;

  const std::string& command() const { return cmd_; }

 private:
  const Json* find(const char* key) const;
  Err invalid(const char* key, const std::string& reason) const;
  Err missing(const char* key) const;

  std::string cmd_;
  Json args_;
};

using CommandBody = std::function<Result<Json>(ProgramState&, const Args&)>;

enum class CommandKind { Now, Task };

struct CommandDef {
  const char* name;
  CommandKind kind;
  bool store;
  CommandBody body;
};

// The program's commands, with their bodies (the table is lib/commands.cpp).
const std::vector<CommandDef>& command_table();

// Answers false only for a name that is not one of the program's commands.
bool invoke_handler(const ProgramStatePtr& app, const platform::Invocation& inv);

// Hands a command's outcome to its invocation.
void resolve_command_result(const platform::Invocation& inv, Result<Json> outcome);

}  // namespace corvane
