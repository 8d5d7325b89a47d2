// The self-updater that the desktop hosts offer through Host::update_check,
// update_download and update_install: the manifest check, the signed
// download and the install over the running program.
#pragma once

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "update/manifest.hpp"
#include "update/minisign.hpp"
#include "util/env.hpp"
#include "util/result.hpp"

namespace corvane {

struct AppContext;
struct UpdaterSettings;

namespace fs = std::filesystem;

// Progress of an update download: bytes of this chunk, total when known.
using DownloadProgress = std::function<void(std::size_t chunk, std::optional<std::size_t> total)>;

struct Updater {
  std::string endpoint;
  MinisignKey key;
  std::string current_version;
  // Where downloads go: a folder of the program's own.
  fs::path download_dir;
};

// Sets up the updater from the context's settings; `endpoint`, when given,
// replaces the configured one. Fails for an empty or malformed key.
Result<Updater> make_updater(const UpdaterSettings& settings, std::string current_version,
                             const std::optional<std::string>& endpoint, fs::path download_dir);
// The hosts' form: settings from the context, downloads under
// $XDG_CACHE_HOME/<identifier>/updates.
Result<Updater> make_updater(const AppContext& ctx, const Env& env, const std::optional<std::string>& endpoint);

// Fetches the manifest within `timeout`; an update only when it is newer and
// has a package for this platform.
Result<std::optional<UpdateInfo>> check_for_update(const Updater& updater, std::chrono::milliseconds timeout);
// Downloads the package to a new file in the download folder and verifies its
// signature; answers the file's path. Nothing unverified is left behind. The
// package stays locked against remove_leftover_packages (in any process)
// until install_update has used it.
Result<std::string> download_update(const Updater& updater, const UpdateInfo& update, const DownloadProgress& progress);
// Replaces `target` with the package: a verified copy beside it, flushed,
// mode 0755, renamed over it. A failure leaves `target` as it was. The
// package file is removed either way.
Status install_update(const Updater& updater, const UpdateInfo& update, const std::string& package,
                      const fs::path& target);
// Whether install_update could put a file beside `target` and rename it over
// it: its folder is writable by this process (not on a read-only mount).
bool can_replace(const fs::path& target);
// Whether `program` is a system package's copy: the package alone ships a
// marker file at build::package_marker from the program's folder. Such a copy
// is the package manager's to update, whoever runs it (root may write /usr/bin).
bool package_managed(const fs::path& program);
// Removes the package files that downloads cut short (a quit, a kill, a power
// loss) left in `download_dir`; a download under way holds a lock on its file
// and keeps it.
void remove_leftover_packages(const fs::path& download_dir);

// The updater calls of Host, as both desktop hosts make them: set up
// from the context (with `endpoint` for the check), install over the running
// program.
Result<std::optional<UpdateInfo>> host_update_check(const AppContext& ctx, const Env& env,
                                                    std::chrono::milliseconds timeout,
                                                    const std::optional<std::string>& endpoint);
Result<std::string> host_update_download(const AppContext& ctx, const Env& env, const UpdateInfo& update,
                                         const DownloadProgress& progress);
Status host_update_install(const AppContext& ctx, const Env& env, const UpdateInfo& update, const std::string& package);
// Whether host_update_install may replace the running program: can_replace,
// and not a system package's copy.
bool host_update_installable();
// remove_leftover_packages in the hosts' download folder.
void host_update_remove_leftovers(const AppContext& ctx, const Env& env);

// The running program's file, resolved on the first call (so call it before
// an install replaces the file, and restart from it afterwards).
fs::path running_executable();

}  // namespace corvane
