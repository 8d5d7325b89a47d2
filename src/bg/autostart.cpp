/*
 * Matches the host's autostart entry to the setting, skipped entirely whenever
 * CORVANE_NO_AUTOSTART is present.
 */
#include "bg/autostart.hpp"

namespace corvane {

void sync_autostart(ProgramState& app) {
  if (app.store->env.has("CORVANE_NO_AUTOSTART")) return;
  bool want = app.store->settings.with([](Settings& s) { return s.autostart; });
  bool exists = app.host->autostart_exists();
  // Enabling repeats even when an entry exists; both results are ignored.
  if (want) (void)app.host->autostart_enable();
  else if (exists) (void)app.host->autostart_disable();
}

}  // namespace corvane
