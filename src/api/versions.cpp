/*
 * Resolves the version manifest's address, fetches it through the cache, and cuts the answer down
 * to the front-end's VersionList, carrying the cache's offline flag through unchanged.
 */
#include "api/versions.hpp"

#include "util/text.hpp"

namespace corvane {

std::string version_manifest_url(const Env& env) {
  // A set value that is not valid UTF-8 is ignored without any error, and the build's default is
  // used instead.
  if (auto v = env.get("CORVANE_MANIFEST_URL"); v && is_valid_utf8(*v)) return *v;
  return kDefaultVersionManifestUrl;
}

Result<CachedResult> fetch_version_manifest(Store& store, const HttpTimeouts& timeouts) {
  return cached_get(store, version_manifest_url(store.env), "version_manifest", timeouts);
}

VersionList VersionList::from_manifest(const Json& manifest, bool offline) {
  VersionList list;
  list.offline = offline;
  list.versions = Json::array();
  // A manifest that is not an object still gives a result, not an error: null latest, an empty
  // array and the offline flag.
  if (!manifest.is_object()) return list;
  if (auto it = manifest.find("latest"); it != manifest.end()) list.latest = *it;
  auto vs = manifest.find("versions");
  if (vs == manifest.end() || !vs->is_array()) return list;
  for (const Json& entry : *vs) {
    Json out = Json::object();
    // Every output item gets all three keys, null when absent or when the entry is not an object,
    // so items match the manifest's entries one for one and in order.
    for (const char* key : {"id", "type", "releaseTime"}) {
      Json value = nullptr;
      if (entry.is_object())
        if (auto it = entry.find(key); it != entry.end()) value = *it;
      out[key] = std::move(value);
    }
    list.versions.push_back(std::move(out));
  }
  return list;
}

Json VersionList::to_json() const {
  Json out = Json::object();
  out["latest"] = latest;
  out["versions"] = versions;
  out["offline"] = offline;
  return out;
}

Result<Json> versions(Store& store, const HttpTimeouts& timeouts) {
  auto r = fetch_version_manifest(store, timeouts);
  // Only a failed fetch errors here; a malformed manifest still yields a list, possibly empty.
  if (!r) return err(format("Can't load the Minecraft version list ({})", {r.error()}));
  return VersionList::from_manifest(r->data, r->offline).to_json();
}

}  // namespace corvane
