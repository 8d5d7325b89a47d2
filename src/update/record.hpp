// What the program remembers of its own installs, so that a package which is
// not the update its manifest announces is never installed again by itself
// (a publishing mistake would otherwise download, install and restart for
// ever). The record is "update-record.json" in the data folder:
//
//   {
//     "installed": {"version": ..., "url": ..., "signature": ..., "failed": ...},
//         the install that the last restart was for, until a start has
//         settled it: the new program's own start confirms it (its start-up
//         got as far as its first update check); "failed", when present, is
//         why its first start was ended and the previous program started
//         again in its place
//     "notTaken": [{"version": ..., "url": ..., "signature": ..., "reason": ...}]
//         packages not to be installed again by themselves, oldest first
//   }
//
// A package is known by the announced version, its address and its
// signature as the manifest gives them: another version, or another package
// for the same version, is tried again (once).
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "update/manifest.hpp"
#include "util/fs.hpp"
#include "util/result.hpp"

namespace corvane {

struct PackageKey {
  std::string version;
  std::string url;
  std::string signature;
  bool operator==(const PackageKey&) const = default;
};

// The key of the update's package for this platform; none when the manifest
// has no usable entry for it.
std::optional<PackageKey> package_key(const UpdateInfo& update);

// The record's file in the data folder.
fs::path update_record_file(const fs::path& data_dir);

struct UpdateRecord {
  std::optional<PackageKey> installed;
  // Why the installed program's first start failed, once its watcher said so.
  std::optional<std::string> installed_failed;
  std::vector<std::pair<PackageKey, std::string>> not_taken;

  // Why this package is not to be installed by itself again; none when it
  // may be. The install that a restart is still under way for counts too,
  // unless `running` is its version.
  std::optional<std::string> refused(const PackageKey& key, std::string_view running) const;
  // From now on the package is not taken, for this reason.
  void refuse(const PackageKey& key, std::string reason);
  // The restarted program is `running`: the install before the restart took,
  // or, when it is another version or its first start failed, its package is
  // not taken. True when the record changed; `refusal` is then the reason of
  // a package that has just been refused, if any.
  bool settle(std::string_view running, std::optional<std::pair<PackageKey, std::string>>* refusal = nullptr);
};

// The record as the file holds it; a file that is missing or unreadable, or
// that the program did not write, is an empty record.
UpdateRecord read_update_record(const fs::path& file);
// Changes the record and writes it back, one change at a time in this process.
// The error names the file and why it could not be written.
Status change_update_record(const fs::path& file, const std::function<bool(UpdateRecord&)>& change);
// Writes the record back as it is: whether it can be written at all, which an
// install needs before anything else (without it, a package that does not
// take would be installed again and again).
Status rewrite_update_record(const fs::path& file);

}  // namespace corvane
