/*
 * Turns a front-end invocation into a call on the command table. invoke_handler finds the entry by
 * name and either runs it at once on the calling thread (Now) or hands it to host->spawn (Task).
 * run_command checks the Store requirement, wraps the arguments in Args, runs the body and turns
 * any exception into an error; resolve_command_result then hands the outcome to the invocation.
 * Every Args reader reports through find, invalid and missing, so each argument error names both
 * the key and the command.
 */
#include "lib/dispatcher.hpp"

#include <atomic>
#include <memory>

namespace corvane {

const Json* Args::find(const char* key) const { return json_member(args_, key); }

Err Args::invalid(const char* key, const std::string& reason) const {
  return err("invalid args `" + std::string(key) + "` for command `" + cmd_ + "`: " + reason);
}

// For key "path" on command "api" the text reads: invalid args `path` for command `api`: command
// api missing required key path.
Err Args::missing(const char* key) const { return invalid(key, "command " + cmd_ + " missing required key " + key); }

// The required readers reject a JSON null as the wrong type, while the optional readers below
// treat null the same as an absent key.
Result<std::string> Args::text(const char* key) const {
  const Json* v = find(key);
  if (!v) return missing(key);
  if (!v->is_string()) return invalid(key, invalid_type_text(*v, "a string"));
  return v->get<std::string>();
}

Result<std::optional<std::string>> Args::optional_text(const char* key) const {
  const Json* v = find(key);
  if (!v || v->is_null()) return std::optional<std::string>{};
  if (!v->is_string()) return invalid(key, invalid_type_text(*v, "a string"));
  return std::optional<std::string>(v->get<std::string>());
}

Result<bool> Args::boolean(const char* key) const {
  const Json* v = find(key);
  if (!v) return missing(key);
  if (!v->is_boolean()) return invalid(key, invalid_type_text(*v, "a boolean"));
  return v->get<bool>();
}

Result<std::optional<bool>> Args::optional_boolean(const char* key) const {
  const Json* v = find(key);
  if (!v || v->is_null()) return std::optional<bool>{};
  if (!v->is_boolean()) return invalid(key, invalid_type_text(*v, "a boolean"));
  return std::optional<bool>(v->get<bool>());
}

// Unlike optional_any, a key that is present with a null value is returned as a JSON null.
Result<Json> Args::any(const char* key) const {
  const Json* v = find(key);
  if (!v) return missing(key);
  return *v;
}

Result<std::optional<Json>> Args::optional_any(const char* key) const {
  const Json* v = find(key);
  if (!v || v->is_null()) return std::optional<Json>{};
  return std::optional<Json>(*v);
}

Result<Settings> Args::settings(const char* key) const {
  const Json* v = find(key);
  if (!v) return missing(key);
  auto s = settings_from_json(*v);
  if (!s) return invalid(key, s.error());
  return s;
}

// The patched copy is returned; `base` is taken by const reference and is left as it was.
Result<Settings> Args::settings_patch(const char* key, const Settings& base) const {
  const Json* v = find(key);
  if (!v) return missing(key);
  auto s = settings_patched(base, *v);
  if (!s) return invalid(key, s.error());
  return s;
}

void resolve_command_result(const platform::Invocation& inv, Result<Json> outcome) {
  if (outcome.ok()) inv.ok(std::move(outcome).value());
  else inv.fail(outcome.error());
}

namespace {

void run_command(const CommandDef& def, const ProgramStatePtr& app, const platform::Invocation& inv) {
  // This placeholder is overwritten on every path before resolve_command_result reads it.
  Result<Json> outcome = err("");
  try {
    // Checked before Args is built, so a body that needs the Store never runs with a null one.
    if (def.store && !app->store) {
      outcome = err("state not managed for field `store` on command `" + std::string(def.name) + "`");
    } else {
      Args args(def.name, inv.args);
      outcome = def.body(*app, args);
    }
  } catch (const std::exception& e) {
    outcome = err(e.what());
  } catch (...) {
    outcome = err("command " + std::string(def.name) + " failed");
  }
  resolve_command_result(inv, std::move(outcome));
}

}  // namespace

bool invoke_handler(const ProgramStatePtr& app, const platform::Invocation& inv) {
  for (const auto& def : command_table()) {
    if (inv.name != def.name) continue;
    if (def.kind == CommandKind::Now) {
      run_command(def, app, inv);
    } else {
      try {
        // `def` is captured by reference because the table is a static that lasts for the whole
        // program. `app` and `inv` are captured by value, so the task holds its own shared pointer
        // to the state and its own invocation.
        app->host->spawn([&def, app, inv] { run_command(def, app, inv); });
      } catch (const platform::TaskRefused& e) {
        // A refused task never runs its body; the invocation fails here with the refusal's text.
        inv.fail(e.what());
      }
    }
    // True once the name has matched, even when the command itself fails.
    return true;
  }
  return false;
}

}  // namespace corvane
