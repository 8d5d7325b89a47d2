// The client mod's configuration document: its embedded defaults and the rule
// that picks the newest of several copies.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "util/fs.hpp"
#include "util/json.hpp"
#include "util/result.hpp"

namespace corvane {

// The copy saved last: the second only when its "savedAt" is strictly
// greater (ties keep the first); the defaults when neither is present. A
// "savedAt" later than now counts as older than any of the past.
Json newer_client_config(const std::optional<Json>& first, const std::optional<Json>& second);

// "savedAt" as a signed 64-bit integer; anything else counts as 0.
std::int64_t client_saved_at(const Json& doc);

// The embedded "client-defaults.json", parsed.
Json client_defaults();
// Its text as compiled in.
const std::string& client_defaults_text();

// The configuration step of a launch: the newer of the app copy and the
// profile copy, with the preset setting applied, written to both (the
// profile copy only when it differs).
Result<Json> sync_client_config(const fs::path& data_dir, const fs::path& game_dir, const std::string& preset_setting);

// The copy saved last among the app copy and the profile copies of every
// entry of `profiles_dir` (the app copy wins ties, then the earlier listed
// profile); none when no copy exists.
std::optional<Json> newest_client_config(const fs::path& data_dir, const fs::path& profiles_dir);

// A profile whose copy of the configuration could not be written: its folder
// name and the write's error.
struct ProfileCopyError {
  std::string profile;
  std::string error;
};

// Stores a document from the front-end, stamped as saved by the program now:
// the app copy (its failure is the error) and every profile copy that exists
// (each failure added to `not_saved`). It takes turns with the launches'
// sync, so a save never meets a sync between its reading and its writing.
// Answers the document.
Result<Json> save_client_config(const fs::path& data_dir, const fs::path& profiles_dir, Json doc,
                                std::vector<ProfileCopyError>* not_saved = nullptr);

}  // namespace corvane
