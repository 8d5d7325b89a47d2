// What the program remembers of its own installs, so that a package which is
// not the update its manifest announces is never installed again by itself
// (a publishing mistake would otherwise download, install and restart for
// ever). The record is "update-record.json" in the data folder:
//
//   {
//     "installed": {"version": ..., "url": ..., "signature": ...},
//         the install that the last restart was for, until the next start
//         has compared its own version with it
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
  std::vector<std::pair<PackageKey, std::string>> not_taken;

  // Why this package is not to be installed by itself again; none when it
  // may be. The install that a restart is still under way for counts too,
  // unless `running` is its version.
  std::optional<std::string> refused(const PackageKey& key, std::string_view running) const;
  // From now on the package is not taken, for this reason.
  void refuse(const PackageKey& key, std::string reason);
  // The restarted program is `running`: the install before the restart took,
  // or, when it is another version, its package is not taken. True when the
  // record changed.
  bool settle(std::string_view running);
};

// The record as the file holds it; a file that is missing or unreadable, or
// that the program did not write, is an empty record.
UpdateRecord read_update_record(const fs::path& file);
// Changes the record and writes it back, one change at a time in this process.
Status change_update_record(const fs::path& file, const std::function<bool(UpdateRecord&)>& change);

}  // namespace corvane
