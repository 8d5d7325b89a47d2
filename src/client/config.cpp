#include "client/config.hpp"

#include <chrono>
#include <limits>
#include <utility>

#include "corvane/build_settings.hpp"

namespace corvane {
namespace {

// "client-defaults.json", shared with the front-end and the client mod; the
// Discord application id is the build's own.
constexpr const char* kDefaultsHead = R"json(
{
  "schema": 1,
  "preset": "balanced",
  "layout": "Default",
  "hud": {
    "textShadow": true,
    "background": true,
    "textColor": "#E4F7FA",
    "accentColor": "#00E5FF",
    "backgroundColor": "#80050D10",
    "snapToGrid": true
  },
  "modules": {
    "fps": {
      "enabled": true,
      "anchor": "TOP_LEFT",
      "x": 0.005,
      "y": 0.008,
      "scale": 1.0,
      "options": {}
    },
    "cps": {
      "enabled": true,
      "anchor": "TOP_LEFT",
      "x": 0.005,
      "y": 0.045,
      "scale": 1.0,
      "options": {}
    },
    "keystrokes": {
      "enabled": true,
      "anchor": "BOTTOM_LEFT",
      "x": 0.005,
      "y": -0.01,
      "scale": 1.0,
      "options": {
        "mouse": true,
        "space": true
      }
    },
    "coords": {
      "enabled": true,
      "anchor": "TOP_LEFT",
      "x": 0.005,
      "y": 0.119,
      "scale": 1.0,
      "options": {
        "biome": false,
        "direction": true
      }
    },
    "ping": {
      "enabled": true,
      "anchor": "TOP_LEFT",
      "x": 0.005,
      "y": 0.082,
      "scale": 1.0,
      "options": {}
    },
    "armor": {
      "enabled": true,
      "anchor": "BOTTOM_RIGHT",
      "x": -0.005,
      "y": -0.12,
      "scale": 1.0,
      "options": {
        "hand": true,
        "durability": "number"
      }
    },
    "effects": {
      "enabled": true,
      "anchor": "TOP_RIGHT",
      "x": -0.005,
      "y": 0.008,
      "scale": 1.0,
      "options": {
        "hideVanilla": true
      }
    },
    "clock": {
      "enabled": false,
      "anchor": "TOP_CENTER",
      "x": 0.0,
      "y": 0.008,
      "scale": 1.0,
      "options": {
        "format24h": true,
        "seconds": false
      }
    },
    "server": {
      "enabled": false,
      "anchor": "TOP_LEFT",
      "x": 0.005,
      "y": 0.2,
      "scale": 1.0,
      "options": {}
    },
    "sprint": {
      "enabled": true,
      "anchor": "BOTTOM_LEFT",
      "x": 0.005,
      "y": -0.2,
      "scale": 1.0,
      "options": {}
    },
    "zoom": {
      "enabled": true,
      "anchor": "TOP_LEFT",
      "x": 0.0,
      "y": 0.0,
      "scale": 1.0,
      "options": {
        "factor": 4.0,
        "smooth": true,
        "scroll": true,
        "cinematic": false,
        "hideHand": true
      }
    },
    "fullbright": {
      "enabled": false,
      "anchor": "TOP_LEFT",
      "x": 0.0,
      "y": 0.0,
      "scale": 1.0,
      "options": {
        "level": 1.0
      }
    },
    "crosshair": {
      "enabled": false,
      "anchor": "CENTER",
      "x": 0.0,
      "y": 0.0,
      "scale": 1.0,
      "options": {
        "style": "cross",
        "color": "#FFFFFFFF",
        "size": 5,
        "gap": 2,
        "thickness": 1,
        "dot": false,
        "outline": true
      }
    },
    "togglesprint": {
      "enabled": false,
      "anchor": "TOP_LEFT",
      "x": 0.0,
      "y": 0.0,
      "scale": 1.0,
      "options": {}
    },
    "togglesneak": {
      "enabled": false,
      "anchor": "TOP_LEFT",
      "x": 0.0,
      "y": 0.0,
      "scale": 1.0,
      "options": {}
    },
    "discord": {
      "enabled": true,
      "anchor": "TOP_LEFT",
      "x": 0.0,
      "y": 0.0,
      "scale": 1.0,
      "options": {}
    },
    "cape": {
      "enabled": false,
      "anchor": "TOP_LEFT",
      "x": 0.0,
      "y": 0.0,
      "scale": 1.0,
      "options": {}
    }
  },
  "discord": {
    "applicationId": ")json";
constexpr const char* kDefaultsTail = R"json(",
    "enabled": true,
    "showForeignRavizav": false
  },
  "savedBy": "defaults",
  "savedAt": 0
}
)json";

}  // namespace

const std::string& client_defaults_text() {
  // Never destroyed: callers may run on detached threads at exit.
  static const std::string* text = new std::string(
      // The raw literal opens with the line break after its delimiter.
      std::string(kDefaultsHead + 1) + build::discord_client_id + kDefaultsTail);
  return *text;
}

Json client_defaults() {
  // Valid by construction; the plain parser keeps decimals such as 1.0 as decimals.
  return Json::parse(client_defaults_text());
}

std::int64_t client_saved_at(const Json& doc) {
  if (!doc.is_object()) return 0;
  auto it = doc.find("savedAt");
  if (it == doc.end()) return 0;
  if (it->is_number_unsigned()) {
    auto v = it->get<std::uint64_t>();
    return v <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) ? static_cast<std::int64_t>(v) : 0;
  }
  if (it->is_number_integer()) return it->get<std::int64_t>();
  return 0;
}

Json newer_client_config(const std::optional<Json>& first, const std::optional<Json>& second) {
  if (!first && !second) return client_defaults();
  if (!first) return *second;
  if (!second) return *first;
  // A stamp later than now was made while the clock was ahead: it counts as
  // older than any stamp of the past, or the change the player makes once
  // the clock is right would lose until real time passes that stamp.
  // In milliseconds: the game's own saves carry them, and one made this
  // second is no stamp of the future.
  const auto now_ms =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
          .count();
  auto rank = [&](const Json& doc) {
    const std::int64_t at = client_saved_at(doc);
    return std::make_pair(at <= now_ms, at);
  };
  return rank(*second) > rank(*first) ? *second : *first;
}

}  // namespace corvane
