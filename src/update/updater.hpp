// The self-updater: the interface the program's state holds, the real one
// that updates from the configured endpoint, and the steps it is made of (the
// manifest check, the signed download and the install over the program).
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

// How an install ended. `refused` when the package is not this program as
// the announced version (it does not run here, or reports another version):
// the same package would be refused the same way every time.
struct InstallOutcome {
  InstallOutcome() = default;
  InstallOutcome(Status s, bool is_refused = false) : status(std::move(s)), refused(is_refused) {}

  Status status;
  bool refused = false;
  // A good one: the checked new program beside the program's file, for its
  // first start, and that file, which it replaces once that start took.
  fs::path staged;
  fs::path target;
  explicit operator bool() const { return status.ok(); }
};

// What the program asks of its updater. Calls may come from any thread.
class Updater {
 public:
  virtual ~Updater() = default;

  // Whether this copy looks for updates at all (a development run may not).
  virtual bool enabled() = 0;
  // Checks against the configured endpoint (or `endpoint` when given) within
  // `timeout`; finds nothing when enabled() says no.
  virtual Result<std::optional<UpdateInfo>> check(std::chrono::milliseconds timeout,
                                                  const std::optional<std::string>& endpoint) = 0;
  // Downloads and verifies the package, with progress; answers its file.
  virtual Result<std::string> download(const UpdateInfo& update, DownloadProgress progress) = 0;
  // Puts the downloaded package beside the program, checked, for its first
  // start (see install_update).
  virtual InstallOutcome install(const UpdateInfo& update, const std::string& package) = 0;
  // Whether install could replace the program where it is.
  virtual bool installable() = 0;
  // Whether download has a folder of this user's own to put a package in;
  // the reason when not.
  virtual Status can_download() { return {}; }
  // Removes what downloads and installs cut short by an earlier run left
  // behind.
  virtual void remove_leftovers() = 0;
};

// An updater that never finds an update: what the program's state holds until
// start-up gives it the real one, so a program on the test host has none.
class NoUpdates : public Updater {
 public:
  bool enabled() override { return true; }
  Result<std::optional<UpdateInfo>> check(std::chrono::milliseconds, const std::optional<std::string>&) override {
    return std::optional<UpdateInfo>{};
  }
  Result<std::string> download(const UpdateInfo&, DownloadProgress) override { return err("no update"); }
  InstallOutcome install(const UpdateInfo&, const std::string&) override { return {err("no update")}; }
  bool installable() override { return true; }
  void remove_leftovers() override {}
};

// The settings the real updater's steps work from.
struct UpdaterConfig {
  std::string endpoint;
  MinisignKey key;
  std::string current_version;
  // Where downloads go: a folder of the program's own.
  fs::path download_dir;
  // The most a package may be, whatever size its manifest states.
  std::size_t max_package_bytes = std::size_t{1} << 30;
  // How long a whole download may take.
  std::chrono::milliseconds download_limit{std::chrono::hours(1)};
  // The program's name as `--version` prints it, and how long the new
  // program has to print it before it may replace this one.
  std::string program_name = "corvane-servers";
  std::chrono::milliseconds run_limit{std::chrono::seconds(20)};
};

// Sets up the updater's settings from the context's; `endpoint`, when given,
// replaces the configured one. Fails for an empty or malformed key.
Result<UpdaterConfig> make_updater_config(const UpdaterSettings& settings, std::string current_version,
                                          const std::optional<std::string>& endpoint, fs::path download_dir);
// The real updater's form: settings from the context, downloads under
// $XDG_CACHE_HOME/<identifier>/updates (none without a cache folder: then
// download_dir is empty and every download fails).
Result<UpdaterConfig> make_updater_config(const AppContext& ctx, const Env& env,
                                          const std::optional<std::string>& endpoint);

// Fetches the manifest within `timeout`; an update only when it is newer and
// has a package for this platform.
Result<std::optional<UpdateInfo>> check_for_update(const UpdaterConfig& updater, std::chrono::milliseconds timeout);
// Downloads the package to a new file in the download folder (one that passes
// make_own_folder, made 0700) and verifies its signature; answers the file's path. The download stops at the stated
// size or at max_package_bytes, whichever is less, and at download_limit; nothing unverified is left behind. The
// package stays locked against remove_leftover_packages (in any process)
// until install_update has used it.
Result<std::string> download_update(const UpdaterConfig& updater, const UpdateInfo& update,
                                    const DownloadProgress& progress);
// Readies the package to replace `target`: a verified copy beside it
// (".NAME.update-XXXXXX"), flushed, mode 0755, that runs here and reports the
// announced version (started with "--version" for at most run_limit). The
// copy is the outcome's `staged`; `target` stays as it is until the copy's
// first real start has got far enough (take_staged_update), so that a
// program that works is in its place at every moment. The copy is locked
// while it exists, against remove_leftover_installs. A failure leaves
// nothing beside `target`. The package file is removed either way.
InstallOutcome install_update(const UpdaterConfig& updater, const UpdateInfo& update, const std::string& package,
                              const fs::path& target);
// The lock a staged copy is held by, for its first start's watcher; -1 when
// this process holds none for it.
int staged_update_lock(const fs::path& staged);
// Renames the staged copy over `target` (its first start took).
Status take_staged_update(const fs::path& staged, const fs::path& target);
// Removes a staged copy that is not to be taken.
void drop_staged_update(const fs::path& staged);
// Whether install_update could put a file beside `target` and rename it over
// it: its folder is writable by this process (not on a read-only mount).
bool can_replace(const fs::path& target);
// Whether `program` is a system package's copy: the package alone ships a
// marker file at build::package_marker from the program's folder. Such a copy
// is the package manager's to update, whoever runs it (root may write /usr/bin).
bool package_managed(const fs::path& program);
// Removes the package files that downloads cut short (a quit, a kill, a power
// loss) left in `download_dir`; a download under way holds a lock on its file
// and keeps it. A folder that fails check_own_folder is left alone.
void remove_leftover_packages(const fs::path& download_dir);

// Removes the copies beside `target` that installs cut short (a kill, a power
// loss) left there; an install under way holds a lock on its copy and keeps it.
void remove_leftover_installs(const fs::path& target);

// The running program's file, resolved on the first call (so call it before
// an install replaces the file, and restart from it afterwards). A program
// whose file was replaced or removed while it ran still names the file's
// place, never the system's "... (deleted)"; a staged copy on its first start
// names the file it is to replace.
fs::path running_executable();
// The program's file that a staged copy (".NAME.update-XXXXXX") is for;
// any other file is its own.
fs::path program_of_staged_copy(const fs::path& file);

// The program's own file as its host knows it: where an install goes, and
// whether this copy may replace it (asked at every run).
struct InstallTarget {
  fs::path program;
  std::function<bool()> replaceable;
};

// The real updater, built on the steps above: settings from the context, downloads under
// $XDG_CACHE_HOME/<identifier>/updates, installs over `target`. Set up once;
// a malformed key fails every check, download and install. Without a cache
// folder of the user's own it checks, but downloads nothing (can_download).
class ReleaseUpdater : public Updater {
 public:
  ReleaseUpdater(const AppContext& ctx, const Env& env, InstallTarget target, bool enabled);

  bool enabled() override { return enabled_; }
  Result<std::optional<UpdateInfo>> check(std::chrono::milliseconds timeout,
                                          const std::optional<std::string>& endpoint) override;
  Result<std::string> download(const UpdateInfo& update, DownloadProgress progress) override;
  InstallOutcome install(const UpdateInfo& update, const std::string& package) override;
  // The host's word: not for a copy in a folder this process may not write,
  // nor for a system package's.
  bool installable() override { return target_.replaceable(); }
  Status can_download() override;
  void remove_leftovers() override;

 private:
  const Result<UpdaterConfig> config_;
  const fs::path download_dir_;
  const InstallTarget target_;
  const bool enabled_;
};

}  // namespace corvane
