// The commands that fetch what the pages list: the maker's servers and one
// server's details, the game's versions, and the client mod package.
#include "api/servers.hpp"
#include "api/versions.hpp"
#include "client/manifest.hpp"
#include "lib/commands.hpp"

namespace corvane {
namespace commands {

Result<Json> ravizav_list(ProgramState& app, const Args&) { return corvane::ravizav_list(*app.store); }

Result<Json> server_get(ProgramState& app, const Args& args) {
  auto slug = args.text("slug");
  if (!slug) return std::move(slug).take_error();
  return corvane::server_get(*app.store, *slug);
}

Result<Json> versions(ProgramState& app, const Args&) { return corvane::versions(*app.store); }

Result<Json> client_info(ProgramState& app, const Args&) { return corvane::client_info(*app.store); }

}  // namespace commands
}  // namespace corvane
