// The maker's server list and one server's details, fetched through the
// cache, and the slug rule that makes a name safe in an address and a file name.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "api/api.hpp"

namespace corvane {

// The first `limit` characters of the text with everything but ASCII letters,
// digits, "-", "." and "_" replaced by "_": safe in an address path segment
// and a file name. (".." can survive; callers that build paths check it.)
std::string sanitize_slug(std::string_view text, std::size_t limit);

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

}  // namespace corvane
