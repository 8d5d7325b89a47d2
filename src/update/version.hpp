// Semantic versions, as the update manifest and this build write them.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace corvane {

// Ordering of two semantic versions: <0, 0 or >0; none when either does not
// parse. Pre-release identifiers count (a release ranks above its
// pre-releases), build metadata does not, and a leading "v" is accepted.
std::optional<int> compare_versions(std::string_view a, std::string_view b);

// The version as the tray and the splash show it: "1.1.0-beta.2" → "1.1 BETA".
std::string pretty_version(const std::string& version);

}  // namespace corvane
