/*
 * Builds the JSON activity objects for the Discord presence worker. Every text passes through
 * clamp_presence_text to fit Discord's length limits, and images pass through presence_asset_url.
 * launcher_activity and playing_activity fill build_activity with fixed details, a state and two
 * link buttons.
 */
#include "discord/activity.hpp"

#include "corvane/build_settings.hpp"
#include "util/text.hpp"

namespace corvane {

namespace {

constexpr const char* kProduct = "Corvane Ravizav";

// The maker's public servers page.
constexpr const char* kServersPage = build::download_page;

}  // namespace

std::string clamp_presence_text(std::string_view text) {
  // Discord measures its limit in UTF-16 code units: a character outside the
  // Basic Multilingual Plane takes two, and it is kept whole or not at all.
  std::string out;
  std::size_t units = 0, chars = 0;
  for (std::size_t i = 0; i < text.size();) {
    char32_t cp = 0;
    std::size_t n = utf8_sequence(text, i, &cp);
    // A byte that fails to decode (n == 0) costs one unit, while a code point from 0x10000 up
    // costs two.
    std::size_t w = n != 0 && cp >= 0x10000 ? 2 : 1;
    // The check comes before appending, so a character that would pass 128 units is dropped whole:
    // 127 ASCII characters followed by an emoji stop at 127 units.
    if (units + w > 128) break;
    if (n == 0) {
      out += "\xEF\xBF\xBD";  // an invalid byte counts as one replaced character
      n = 1;
    } else {
      out.append(text.substr(i, n));
    }
    i += n;
    units += w;
    ++chars;
  }
  // Pads to two characters, so "" becomes two spaces and "a" becomes "a ".
  for (; chars < 2; ++chars) out.push_back(' ');
  return out;
}

std::string presence_asset_url(std::string_view key) {
  if (key == "ravizav" || key == "games" || key == "logo")
    return std::string("https://") + build::content_host + "/brand/discord/" + std::string(key) + ".png";
  // Any other key is returned unchanged, so a caller may pass a full URL.
  return std::string(key);
}

Json build_activity(const std::string& details, const std::string& state, std::uint64_t start,
                    std::initializer_list<ActivityButton> buttons) {
  Json a = Json::object();
  a["details"] = clamp_presence_text(details);
  a["name"] = clamp_presence_text(kProduct);
  // An empty state leaves the key out instead of sending two spaces.
  if (!state.empty()) a["state"] = clamp_presence_text(state);
  a["timestamps"] = Json{{"start", start}};
  Json assets = Json::object();
  assets["large_image"] = presence_asset_url("ravizav");
  assets["large_text"] = clamp_presence_text(kProduct);
  a["assets"] = std::move(assets);
  for (const auto& b : buttons) {
    if (!starts_with(b.url, "https://")) continue;
    // The array is created only once an https button appears, so no empty "buttons" key is sent.
    if (!a.contains("buttons")) a["buttons"] = Json::array();
    if (a["buttons"].size() >= 2) continue;
    Json button = Json::object();
    button["label"] = clamp_presence_text(b.label);
    button["url"] = b.url;
    a["buttons"].push_back(std::move(button));
  }
  return a;
}

Json launcher_activity(std::uint64_t started_at) {
  return build_activity("In the launcher", "Corvane Ravizav \xC2\xB7 Minecraft: Java Edition", started_at,
                        {{"Get Corvane Ravizav", kServersPage}, {"Join Corvane Discord", build::invite_url}});
}

Json playing_activity(const std::string& version, const std::optional<std::string>& server, bool client,
                      std::uint64_t since) {
  // A server name wins; without one, the client flag picks between the two fixed texts.
  std::string state = server ? *server : client ? "Corvane Client" : "Vanilla";
  return build_activity("Playing Minecraft " + version, state, since,
                        {{"Corvane Ravizav", kServersPage}, {"Join Corvane Discord", build::invite_url}});
}

}  // namespace corvane
