/*
 * Hands start-up off from the splash to the main window once ui_ready and update_checked are both
 * set, whether by their own events or together by the fallback timer; startup_done lets the
 * hand-off run only once.
 */
#include "bg/startup_handoff.hpp"

#include "bg/presence.hpp"
#include "util/json.hpp"

namespace corvane {

void set_splash_status(ProgramState& app, const std::string& text, std::optional<unsigned> percentage) {
  if (!app.host->window_exists("splash")) return;
  std::string pct = percentage ? std::to_string(*percentage) : "null";
  // The text is encoded as JSON so it forms a valid script string literal; a missing percentage
  // becomes null, and the guard skips a page that has not defined setStatus yet.
  app.host->eval("splash", "window.setStatus && setStatus(" + dump_compact(Json(text)) + ", " + pct + ")");
}

void finish_startup(ProgramState& app) {
  if (!app.bg->ui_ready.load() || !app.bg->update_checked.load()) return;
  // Exchange, not load: two threads that both see the flags set still show and close only once.
  if (app.bg->startup_done.exchange(true)) return;
  if (!app.bg->start_hidden) show_main(app);
  if (app.host->window_exists("splash")) app.host->window_close("splash");
  refresh(app);
}

void end_startup_check(ProgramState& app) {
  app.bg->update_checked.exchange(true);
  finish_startup(app);
}

void start_startup_fallback(const ProgramStatePtr& app) {
  app->host->after(app->timings.startup_fallback, [app] {
    app->bg->ui_ready.exchange(true);
    app->bg->update_checked.exchange(true);
    finish_startup(*app);
  });
}

}  // namespace corvane
