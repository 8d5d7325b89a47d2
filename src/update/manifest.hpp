// The update manifest, served at the configured endpoint
// (https://<content host>/ravizav-launcher/latest.json), is one JSON object:
//
//   {
//     "version": "1.2.0",                     semantic version, newer than ours
//     "notes": "What changed",                optional text
//     "pub_date": "2025-01-31T12:00:00Z",     optional text
//     "platforms": {
//       "linux-x86_64": {
//         "url": "https://.../corvane-servers",   the package
//         "signature": "dW50cnVzdGVk...",          base64 of the minisign signature file
//         "size": 12345678                          optional byte count; lowers the 1 GiB cap, never raises it
//       }
//     }
//   }
//
// A manifest without an entry for this platform offers no update.
//
// The package is the program's executable itself (started with "--version"
// it must print "corvane-servers <version>" with the announced version, or it
// is not installed), signed with
//   minisign -S -s release.key -m corvane-servers
// and the manifest's "signature" is the base64 of corvane-servers.minisig.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "util/json.hpp"
#include "util/result.hpp"

namespace corvane {

// An update that a manifest offers; `raw` is the whole manifest.
struct UpdateInfo {
  std::string version;
  std::string body;
  Json raw;
};

// This build's key in the manifest's "platforms", e.g. "linux-x86_64".
std::string_view update_platform();

// Every address the updater fetches (endpoint, package, redirects) must be
// https; http only to a loopback host, for local test services; never with
// credentials in it.
Status check_update_address(const std::string& url);

// The validated entry of this platform in a manifest.
struct PackageEntry {
  std::string url;
  std::string signature;  // the signature file's text
  std::optional<std::size_t> size;
};

// None when the manifest has no entry for this platform.
Result<std::optional<PackageEntry>> package_entry(const Json& manifest);

// An update only when the manifest offers a version newer than `current` with
// a package for this platform.
Result<std::optional<UpdateInfo>> read_update_manifest(std::string_view text, std::string_view current);

}  // namespace corvane
