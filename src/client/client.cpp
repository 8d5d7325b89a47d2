#include "client/client.hpp"

namespace corvane {

// The package's installation arrives with the client work; until then no
// version has a build, so a launch goes on without it and nothing is managed.
ClientSyncOutcome sync_client(const EmitFn&, Store&, const fs::path&, const fs::path&, const std::string&,
                              const std::string&, bool) {
  return ClientSyncOutcome{};
}

std::vector<std::string> read_managed_list(const fs::path&) { return {}; }

std::vector<std::string> remove_managed_files(const fs::path&) { return {}; }

}  // namespace corvane
