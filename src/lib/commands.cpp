// The command table: each command's name, where it runs (at once on the
// event-loop thread, or as a task on the shared runtime), whether it needs the
// Store, and its body.
#include "lib/commands.hpp"

#include "context/command_list.hpp"

namespace corvane {

const std::vector<CommandDef>& command_table() {
#define CORVANE_COMMAND(name, kind, store) {#name, CommandKind::kind, store, commands::name},
  static const std::vector<CommandDef> table = {CORVANE_OWN_COMMANDS(CORVANE_COMMAND)};
#undef CORVANE_COMMAND
  return table;
}

}  // namespace corvane
