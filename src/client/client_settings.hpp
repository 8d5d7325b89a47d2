// Where the client mod package comes from and the key that proves it is the
// maker's. Deployment values, like the rest of the build settings.
#pragma once

#include <string>

#include "corvane/build_settings.hpp"

namespace corvane::client_build {

// The maker's content host: the manifest lives there and client mod
// downloads must come from it.
inline constexpr const char* content_host = build::content_host;

// Base64 of the Ed25519 public key that signs the client manifest.
inline constexpr const char* manifest_pubkey = build::client_pubkey;

// The development key, whose private half is in the repository: a build that
// still trusts it is no release build.
inline constexpr const char* dev_manifest_pubkey = build::client_dev_pubkey;

// The public Fabric meta service, and its host as named in messages.
inline constexpr const char* fabric_meta_origin = build::fabric_meta_origin;
inline constexpr const char* fabric_meta_host = "meta.fabricmc.net";

// The second download host that pack mods may come from.
inline constexpr const char* modrinth_origin = build::modrinth_origin;

inline std::string content_origin() { return std::string("https://") + content_host; }
inline std::string default_manifest_url() { return content_origin() + "/corvane-client/manifest.json"; }

}  // namespace corvane::client_build
