// Where the maker's web API lives, and the JSON GET that falls back to the
// last good answer kept in the "cache" folder.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "api/http.hpp"
#include "store/store.hpp"
#include "util/env.hpp"
#include "util/fs.hpp"
#include "util/json.hpp"
#include "util/result.hpp"

namespace corvane {

// `CORVANE_API` (when valid UTF-8, even empty) or the build's API origin,
// with every trailing "/" removed. Read anew at every call.
std::string api_base(const Env& env);

// An answer of the web API (and of the other services cached_get reads) as
// JSON: parse_json, with a lone surrogate escape (a text cut between the
// halves of a character by a JavaScript back end) read as U+FFFD, so one odd
// name never costs the whole answer.
Result<Json> parse_api_json(std::string_view text);

// data_dir/cache/{name}.json, the name made of the key's first 150
// characters with everything but ASCII letters and digits turned into "_".
fs::path cache_path(const Store& store, std::string_view key);

// The cache entry's value, or nothing when the file is missing, unreadable or
// not JSON.
std::optional<Json> read_cache(const Store& store, std::string_view key);
// Writes the entry as compact JSON. An entry that holds the account's own data
// is `private_to_user` (0600); the others keep the bits of the file they replace.
Status write_cache(const Store& store, std::string_view key, const Json& value, bool private_to_user = false);

// A document from the network (offline false) or the cache (offline true).
struct CachedResult {
  Json data;
  bool offline = false;

  // {"data": ..., "offline": ...}
  Json to_json() const;
};

// GET of a JSON document. No answer or a status outside 200-299 falls back to
// the cache entry; without one the error is "offline" (no answer) or
// "HTTP {status}". A 2xx answer whose body can't be read or isn't JSON fails
// with that reason and leaves the cache alone.
Result<CachedResult> cached_get(Store& store, const std::string& url, std::string_view key,
                                const HttpTimeouts& timeouts = {});

// Why a document is not of the shape its reader needs; none when it is.
using DocumentCheck = std::function<std::optional<std::string>(const Json&)>;

// The same for a document that the caller acts on as a whole (the server list:
// an empty one removes every maker entry): a success answer that cannot be
// read, is not JSON or fails the check counts as a failed answer, so the
// cached copy answers for it; a cached copy that fails the check counts as
// absent. Without a copy, the error names the reason.
Result<CachedResult> cached_get_checked(Store& store, const std::string& url, std::string_view key,
                                        const DocumentCheck& check, const HttpTimeouts& timeouts = {});

}  // namespace corvane
