// The presence activities the program shows, built from plain values.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "util/json.hpp"

namespace corvane {

// The longest start of the text that fits in 128 UTF-16 code units (never
// half a surrogate pair), padded with spaces to at least 2 characters:
// Discord refuses shorter and longer texts.
std::string clamp_presence_text(std::string_view text);

// "ravizav", "games" and "logo" are images on the content host; any other
// key is used as it is.
std::string presence_asset_url(std::string_view key);

// While the program is open without a game.
Json launcher_activity(std::uint64_t started_at);

// While a game runs; `server` wins over the client / vanilla state text.
Json playing_activity(const std::string& version, const std::optional<std::string>& server, bool client,
                      std::uint64_t since);

// Builds an activity in the fixed key order; buttons whose address is not
// https are left out, at most two are kept.
struct ActivityButton {
  std::string label;
  std::string url;
};
Json build_activity(const std::string& details, const std::string& state, std::uint64_t start,
                    std::initializer_list<ActivityButton> buttons);

}  // namespace corvane
