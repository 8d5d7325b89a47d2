/*
 * Looks up the public server list and single servers through the cached GET helpers, building each
 * URL from the environment's API base. A server's slug is mapped to safe characters, and that one
 * mapped form is used for both the address path and the cache key.
 */
#include "api/servers.hpp"

#include "api/chars.hpp"
#include "util/text.hpp"

namespace corvane {

std::string sanitize_slug(std::string_view text, std::size_t limit) {
  // Example: "my server/1" becomes "my_server_1", since space and "/" are not kept.
  return api_detail::map_name_chars(text, limit, "-._");
}

// Returns nullopt when the answer is usable: the "ravizav" array is empty, or at least one item
// has a join address that is not blank.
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
  // At most 64 characters of the slug are kept, so longer slugs that start alike share one address
  // and cache entry.
  const std::string safe = sanitize_slug(slug, 64);
  auto r = cached_get(store, api_base(store.env) + "/api/public/ravizav/" + safe, "server_" + safe, timeouts);
  if (!r) return std::move(r).take_error();
  return r->to_json();
}

}  // namespace corvane
