// Bodies of the commands that fetch the maker's servers and the game's
// version list; the dispatcher wires them in.
#pragma once

#include "corvane/build_settings.hpp"

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "api/api.hpp"

namespace corvane {

// Mojang's version manifest, a setting of the build.
inline constexpr const char* kDefaultVersionManifestUrl = build::version_manifest;

// The first `limit` characters of the text with everything but ASCII letters,
// digits, "-", "." and "_" replaced by "_": safe in an address path segment
// and a file name. (".." can survive; callers that build paths check it.)
std::string sanitize_slug(std::string_view text, std::size_t limit);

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

// Why an answer of the public server list can't be acted on: it holds no
// server array, or only items without a join address; none when it can.
std::optional<std::string> server_list_problem(const Json& answer);
// The public server list through the cache entry "ravizav"; an answer that
// can't be acted on counts as a failed one (cached_get_checked).
Result<CachedResult> fetch_server_list(Store& store, const HttpTimeouts& timeouts = {});

// `CachedResult` JSON of the public server list.
Result<Json> ravizav_list(Store& store, const HttpTimeouts& timeouts = {});
// `CachedResult` JSON of one server's details.
Result<Json> server_get(Store& store, const std::string& slug, const HttpTimeouts& timeouts = {});
// `VersionList` JSON; fails with "Can't load the Minecraft version list ({})".
Result<Json> versions(Store& store, const HttpTimeouts& timeouts = {});

}  // namespace corvane
