// The self-updater that the desktop hosts offer through App::update_check,
// update_download and update_install.
//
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
//         "size": 12345678                          optional byte count, a cap on the download
//       }
//     }
//   }
//
// A manifest without an entry for this platform offers no update. Versions
// compare as semantic versions (pre-release identifiers included; build
// metadata ignored); a leading "v" is accepted.
//
// The package is the program's executable itself. Its signature is a minisign
// signature file (algorithm "Ed" over the file, or "ED" over its BLAKE2b-512),
// whose key id must be that of the configured key and whose trusted comment
// carries a global signature. A release is signed with
//   minisign -S -s release.key -m corvane-servers
// and the manifest's "signature" is the base64 of corvane-servers.minisig.
//
// Addresses (endpoint, package, redirects) must be https; http only to a
// loopback host, for local test services.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "platform/app.hpp"
#include "util/env.hpp"
#include "util/json.hpp"

namespace corvane {
struct AppContext;
}

namespace corvane::platform {

namespace fs = std::filesystem;

// This build's key in the manifest's "platforms", e.g. "linux-x86_64".
std::string_view update_platform();

// Ordering of two semantic versions: <0, 0 or >0; none when either does not
// parse.
std::optional<int> compare_versions(std::string_view a, std::string_view b);

struct MinisignKey {
  std::array<unsigned char, 8> id{};
  std::array<unsigned char, 32> key{};
};

// The configured key: base64 of the text of a minisign public-key file.
Result<MinisignKey> parse_update_pubkey(std::string_view setting);
// Checks `file` against the text of a minisign signature file.
Status verify_minisign(const fs::path& file, std::string_view signature_file, const MinisignKey& key);

struct Updater {
  std::string endpoint;
  MinisignKey key;
  std::string current_version;
  // Where downloads go: a folder of the program's own.
  fs::path download_dir;
};

// Sets up the updater from the context's "updater" settings; `endpoint`, when
// given, replaces the configured one. Fails for an empty or malformed key.
Result<Updater> make_updater(const Json& settings, std::string current_version, const std::optional<std::string>& endpoint,
                             fs::path download_dir);
// The hosts' form: settings from the context, downloads under
// $XDG_CACHE_HOME/<identifier>/updates.
Result<Updater> make_updater(const AppContext& ctx, const Env& env, const std::optional<std::string>& endpoint);

// Fetches the manifest within `timeout`; an update only when it is newer and
// has a package for this platform.
Result<std::optional<UpdateInfo>> check_for_update(const Updater& updater, std::chrono::milliseconds timeout);
// Downloads the package to a new file in the download folder and verifies its
// signature; answers the file's path. Nothing unverified is left behind.
Result<std::string> download_update(const Updater& updater, const UpdateInfo& update, const DownloadProgress& progress);
// Replaces `target` with the package: a verified copy beside it, flushed,
// mode 0755, renamed over it. A failure leaves `target` as it was. The
// package file is removed either way.
Status install_update(const Updater& updater, const UpdateInfo& update, const std::string& package,
                      const fs::path& target);

// The three updater calls of App, as both desktop hosts make them: set up
// from the context (with `endpoint` for the check), install over the running
// program.
Result<std::optional<UpdateInfo>> host_update_check(const AppContext& ctx, const Env& env,
                                                    std::chrono::milliseconds timeout,
                                                    const std::optional<std::string>& endpoint);
Result<std::string> host_update_download(const AppContext& ctx, const Env& env, const UpdateInfo& update,
                                         const DownloadProgress& progress);
Status host_update_install(const AppContext& ctx, const Env& env, const UpdateInfo& update, const std::string& package);

// The running program's file, resolved on the first call (so call it before
// an install replaces the file, and restart from it afterwards).
fs::path running_executable();

}  // namespace corvane::platform
