#include "api/servers.hpp"

#include "api/chars.hpp"
#include "util/text.hpp"

namespace corvane {

std::string sanitize_slug(std::string_view text, std::size_t limit) {
  return api_detail::map_name_chars(text, limit, "-._");
}

std::string version_manifest_url(const Env& env) {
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
  if (!manifest.is_object()) return list;
  if (auto it = manifest.find("latest"); it != manifest.end()) list.latest = *it;
  auto vs = manifest.find("versions");
  if (vs == manifest.end() || !vs->is_array()) return list;
  for (const Json& entry : *vs) {
    Json out = Json::object();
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

std::optional<std::string> server_list_problem(const Json& answer) {
  const Json* servers = json_member(answer, "ravizav");
  if (!servers || !servers->is_array()) return std::string("no server array");
  if (servers->empty()) return std::nullopt;  // the maker offers no servers
  for (const Json& item : *servers) {
    const Json* join = json_member(item, "joinAddress");
    if (join && join->is_string() && !trim(join->get_ref<const std::string&>()).empty()) return std::nullopt;
  }
  return std::string("no server with a join address");
}

Result<CachedResult> fetch_server_list(Store& store, const HttpTimeouts& timeouts) {
  return cached_get_checked(store, api_base(store.env) + "/api/public/ravizav", "ravizav", server_list_problem,
                            timeouts);
}

Result<Json> ravizav_list(Store& store, const HttpTimeouts& timeouts) {
  auto r = fetch_server_list(store, timeouts);
  if (!r) return std::move(r).take_error();
  return r->to_json();
}

Result<Json> server_get(Store& store, const std::string& slug, const HttpTimeouts& timeouts) {
  const std::string safe = sanitize_slug(slug, 64);
  auto r = cached_get(store, api_base(store.env) + "/api/public/ravizav/" + safe, "server_" + safe, timeouts);
  if (!r) return std::move(r).take_error();
  return r->to_json();
}

Result<Json> versions(Store& store, const HttpTimeouts& timeouts) {
  auto r = fetch_version_manifest(store, timeouts);
  if (!r) return err(format("Can't load the Minecraft version list ({})", {r.error()}));
  return VersionList::from_manifest(r->data, r->offline).to_json();
}

}  // namespace corvane
