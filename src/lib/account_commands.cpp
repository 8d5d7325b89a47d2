// The account's commands: the device-code sign-in, the signed-in user, signing
// out, and the proxy to the maker's account API (friends, chat).
#include "api/auth.hpp"
#include "api/proxy.hpp"
#include "lib/commands.hpp"

namespace corvane {
namespace commands {

Result<Json> auth_start(ProgramState& app, const Args&) {
  return corvane::auth_start(*app.store, [&app](const std::string& url) { return app.host->open_url(url); });
}

Result<Json> auth_poll(ProgramState& app, const Args& args) {
  auto code = args.text("deviceCode");
  if (!code) return std::move(code).take_error();
  return corvane::auth_poll(*app.store, *code);
}

Result<Json> auth_me(ProgramState& app, const Args&) { return corvane::auth_me(*app.store); }

Result<Json> auth_logout(ProgramState& app, const Args&) { return corvane::auth_logout(*app.store); }

Result<Json> api(ProgramState& app, const Args& args) {
  auto method = args.text("method");
  if (!method) return std::move(method).take_error();
  auto path = args.text("path");
  if (!path) return std::move(path).take_error();
  auto body = args.optional_any("body");
  if (!body) return std::move(body).take_error();
  return api_proxy(*app.store, *method, *path, *body);
}

}  // namespace commands
}  // namespace corvane
