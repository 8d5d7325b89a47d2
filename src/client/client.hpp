// The client mod package as the launch sequence sees it.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "client/client_settings.hpp"
#include "store/store.hpp"
#include "util/fs.hpp"
#include "util/json.hpp"
#include "util/result.hpp"

namespace corvane {

struct ClientSyncOutcome {
  enum class Kind { Installed, Unsupported, Failed } kind = Kind::Unsupported;
  std::string loader_version;  // the Fabric loader profile's version id, when installed
  Json report;                 // the ClientReport, when installed
  std::string error;           // when failed
};

using EmitFn = std::function<void(const std::string& event, const Json& payload)>;

// Who the package may come from: the key that signs the manifest and the
// origins downloads may use (each followed by "/"). The defaults are the
// build's; tests point them at their own key and loopback services.
struct ClientSources {
  std::string manifest_key;
  std::vector<std::string> download_origins;
  static ClientSources builtin();
  // The build's, and where the trusted key is the development key, whose
  // manifests anyone can sign, the loopback origin in
  // `CORVANE_CLIENT_FILES_ORIGIN` (the demo's fake services) as well; a
  // release build, with the maker's key, takes no other origin.
  static ClientSources for_env(const Env& env, const std::string& key = client_build::manifest_pubkey);
};

// Installs the package for `mc_version` into `game_dir`: the verified
// manifest's build, the Fabric profile in `mc_dir`, the mods (left alone
// while a game runs in `game_dir`) and the client configuration.
ClientSyncOutcome sync_client(const EmitFn& emit, Store& store, const fs::path& mc_dir, const fs::path& game_dir,
                              const std::string& mc_version, const std::string& preset, bool game_running_here,
                              const ClientSources& sources = ClientSources::builtin());

// A mod file name the program may create or delete in a "mods" folder:
// 4 to 199 bytes of ASCII letters, digits, ".", "_", "-", "+", ending in
// ".jar", not starting with ".".
bool is_safe_mod_file_name(std::string_view name);

// The file names in the managed-file list of a "mods" folder; empty when the
// list is missing or unreadable.
std::vector<std::string> read_managed_list(const fs::path& mods_dir);
// Replaces the managed-file list of a "mods" folder.
Status write_managed_list(const fs::path& mods_dir, const std::vector<std::string>& files);
// Removes the files the managed-file list of game_dir's "mods" folder names;
// answers the names removed. Names whose file stays (it could not be removed)
// stay listed.
std::vector<std::string> remove_managed_files(const fs::path& game_dir);

}  // namespace corvane
