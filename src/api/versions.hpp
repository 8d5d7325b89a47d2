// The game's version list: Mojang's version manifest, fetched through the
// cache, and what the front-end shows of it.
#pragma once

#include "corvane/build_settings.hpp"

#include <string>

#include "api/api.hpp"

namespace corvane {

// Mojang's version manifest, a setting of the build.
inline constexpr const char* kDefaultVersionManifestUrl = build::version_manifest;

// `CORVANE_MANIFEST_URL` when set and valid UTF-8 (an empty value too),
// otherwise the public version manifest, version 2.
std::string version_manifest_url(const Env& env);

// The version manifest through the cache entry "version_manifest".
Result<CachedResult> fetch_version_manifest(Store& store, const HttpTimeouts& timeouts = {});

// What the front-end shows of a manifest.
struct VersionList {
  Json latest;    // the manifest's "latest" as it is, or null
  Json versions;  // array of {"id", "type", "releaseTime"}
  bool offline = false;

  static VersionList from_manifest(const Json& manifest, bool offline);
  // {"latest": ..., "versions": [...], "offline": ...}
  Json to_json() const;
};

// `VersionList` JSON; fails with "Can't load the Minecraft version list ({})".
Result<Json> versions(Store& store, const HttpTimeouts& timeouts = {});

}  // namespace corvane
