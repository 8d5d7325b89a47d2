#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "util/json.hpp"
#include "util/result.hpp"

namespace corvane {

struct NotifSettings {
  bool friendRequests = true;
  bool messages = true;
  bool gameReady = true;
  bool appUpdates = true;
  bool dndWhilePlaying = true;
  bool sound = false;
  bool muted = false;
  bool operator==(const NotifSettings&) const = default;
};

struct Settings {
  std::string mcDir;
  std::string profilesDir;
  std::uint32_t ramGb = 4;
  std::string lang;
  bool autoUpdate = true;
  bool syncMainList = false;
  bool ravizavOnTop = true;
  std::string lastVersion;
  bool clientEnabled = true;
  std::string clientPreset = "balanced";
  bool autostart = true;
  bool startMinimized = true;
  bool closeToTray = true;
  bool discordRpc = true;
  NotifSettings notif;
  std::string lastAppVersion;
  bool trayHintShown = false;
  bool operator==(const Settings&) const = default;
};

Settings default_settings();

// The one set of reading rules for the file's text and for a JSON value:
// object or array form, unknown keys skipped, repeated keys refused, every
// present value of its key's type. The error is the reader's message.
Result<Settings> settings_from_json(const Json& value);
Result<Settings> settings_from_text(std::string_view text);

// `base` with the keys of the object `patch` laid over it ("notif" key by
// key), read by the same rules: a change of some keys leaves the others as
// they are.
Result<Settings> settings_patched(const Settings& base, const Json& patch);

// The record as a JSON object, keys in file order.
Json settings_to_json(const Settings& s);
// The file's bytes: two-space indent, no final line break.
std::string settings_file_text(const Settings& s);

}  // namespace corvane
