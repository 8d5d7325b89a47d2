// The client mod's configuration document: its embedded defaults and the rule
// that picks the newest of several copies.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "util/fs.hpp"
#include "util/json.hpp"

namespace corvane {

// The file's JSON value when it can be read, parses and is an object.
std::optional<Json> read_json_object_file(const fs::path& path);

// The copy saved last: the second only when its "savedAt" is strictly
// greater (ties keep the first); the defaults when neither is present.
Json newer_client_config(const std::optional<Json>& first, const std::optional<Json>& second);

// "savedAt" as a signed 64-bit integer; anything else counts as 0.
std::int64_t client_saved_at(const Json& doc);

// The embedded "client-defaults.json", parsed.
Json client_defaults();
// Its text as compiled in.
const std::string& client_defaults_text();

// Whole seconds since 1970 by the system clock; 0 before 1970.
std::uint64_t unix_now_secs();

}  // namespace corvane
