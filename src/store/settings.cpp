#include "store/settings.hpp"

#include <functional>
#include <set>
#include <vector>

namespace corvane {
namespace {

Err invalid_type(const Json& v, std::string_view expected) { return err(invalid_type_text(v, expected)); }

Status read_text(const Json& v, std::string& out) {
  if (!v.is_string()) return invalid_type(v, "a string");
  out = v.get<std::string>();
  return {};
}

Status read_bool(const Json& v, bool& out) {
  if (!v.is_boolean()) return invalid_type(v, "a boolean");
  out = v.get<bool>();
  return {};
}

Status read_u32(const Json& v, std::uint32_t& out) {
  if (v.is_number_unsigned()) {
    auto n = v.get<std::uint64_t>();
    if (n > 0xFFFFFFFFull) return err("invalid value: integer `" + std::to_string(n) + "`, expected u32");
    out = static_cast<std::uint32_t>(n);
    return {};
  }
  if (v.is_number_integer())
    return err("invalid value: integer `" + std::to_string(v.get<std::int64_t>()) + "`, expected u32");
  return invalid_type(v, "u32");
}

template <class Rec>
struct Field {
  const char* key;
  std::function<Status(const Json&, Rec&)> read;
};

// Reads a record from an object or an array by its field table.
template <class Rec>
Result<Rec> read_record(const Json& v, const std::vector<Field<Rec>>& fields, const char* type_text) {
  Rec rec{};
  if (v.is_object()) {
    std::set<std::string> seen;
    for (const auto& [k, val] : v.get_ref<const Json::object_t&>()) {
      for (const auto& f : fields) {
        if (k != f.key) continue;
        if (!seen.insert(k).second) return err(std::string("duplicate field `") + f.key + "`");
        if (auto s = f.read(val, rec); !s) return std::move(s).take_error();
        break;
      }
    }
    return rec;
  }
  if (v.is_array()) {
    const auto& a = v.get_ref<const Json::array_t&>();
    if (a.size() > fields.size())
      return err("invalid length " + std::to_string(a.size()) + ", expected " + type_text + " with " +
                 std::to_string(fields.size()) + " elements");
    for (std::size_t i = 0; i < a.size(); ++i)
      if (auto s = fields[i].read(a[i], rec); !s) return std::move(s).take_error();
    return rec;
  }
  return invalid_type(v, type_text);
}

// clang-format misreads the stringified field name as a preprocessor line.
// clang-format off
#define TEXT(R, name) Field<R>{#name, [](const Json& j, R& r) { return read_text(j, r.name); }}
#define BOOL(R, name) Field<R>{#name, [](const Json& j, R& r) { return read_bool(j, r.name); }}
// clang-format on

const std::vector<Field<NotifSettings>>& notif_fields() {
  static const std::vector<Field<NotifSettings>> f = {
      BOOL(NotifSettings, friendRequests), BOOL(NotifSettings, messages),        BOOL(NotifSettings, gameReady),
      BOOL(NotifSettings, appUpdates),     BOOL(NotifSettings, dndWhilePlaying), BOOL(NotifSettings, sound),
      BOOL(NotifSettings, muted),
  };
  return f;
}

const std::vector<Field<Settings>>& settings_fields() {
  static const std::vector<Field<Settings>> f = {
      TEXT(Settings, mcDir),
      TEXT(Settings, profilesDir),
      Field<Settings>{"ramGb", [](const Json& j, Settings& r) { return read_u32(j, r.ramGb); }},
      TEXT(Settings, lang),
      BOOL(Settings, autoUpdate),
      BOOL(Settings, syncMainList),
      BOOL(Settings, ravizavOnTop),
      TEXT(Settings, lastVersion),
      BOOL(Settings, clientEnabled),
      TEXT(Settings, clientPreset),
      BOOL(Settings, autostart),
      BOOL(Settings, startMinimized),
      BOOL(Settings, closeToTray),
      BOOL(Settings, discordRpc),
      Field<Settings>{"notif",
                      [](const Json& j, Settings& r) -> Status {
                        auto n = read_record<NotifSettings>(j, notif_fields(), "struct NotifSettings");
                        if (!n) return std::move(n).take_error();
                        r.notif = *n;
                        return {};
                      }},
      TEXT(Settings, lastAppVersion),
      BOOL(Settings, trayHintShown),
  };
  return f;
}

#undef TEXT
#undef BOOL

}  // namespace

Settings default_settings() { return Settings{}; }

Result<Settings> settings_from_json(const Json& value) {
  return read_record<Settings>(value, settings_fields(), "struct Settings");
}

Result<Settings> settings_patched(const Settings& base, const Json& patch) {
  if (!patch.is_object()) return invalid_type(patch, "a map");
  Json merged = settings_to_json(base);
  for (const auto& [k, v] : patch.items()) {
    if (k == "notif" && v.is_object()) {
      for (const auto& [nk, nv] : v.items()) merged["notif"][nk] = nv;
    } else {
      merged[k] = v;
    }
  }
  return settings_from_json(merged);
}

Result<Settings> settings_from_text(std::string_view text) {
  auto v = parse_json(text, {.max_depth = kJsonMaxDepth, .keep_duplicates = true});
  if (!v) return std::move(v).take_error();
  return settings_from_json(*v);
}

Json settings_to_json(const Settings& s) {
  Json n = Json::object();
  n["friendRequests"] = s.notif.friendRequests;
  n["messages"] = s.notif.messages;
  n["gameReady"] = s.notif.gameReady;
  n["appUpdates"] = s.notif.appUpdates;
  n["dndWhilePlaying"] = s.notif.dndWhilePlaying;
  n["sound"] = s.notif.sound;
  n["muted"] = s.notif.muted;
  Json j = Json::object();
  j["mcDir"] = s.mcDir;
  j["profilesDir"] = s.profilesDir;
  j["ramGb"] = s.ramGb;
  j["lang"] = s.lang;
  j["autoUpdate"] = s.autoUpdate;
  j["syncMainList"] = s.syncMainList;
  j["ravizavOnTop"] = s.ravizavOnTop;
  j["lastVersion"] = s.lastVersion;
  j["clientEnabled"] = s.clientEnabled;
  j["clientPreset"] = s.clientPreset;
  j["autostart"] = s.autostart;
  j["startMinimized"] = s.startMinimized;
  j["closeToTray"] = s.closeToTray;
  j["discordRpc"] = s.discordRpc;
  j["notif"] = std::move(n);
  j["lastAppVersion"] = s.lastAppVersion;
  j["trayHintShown"] = s.trayHintShown;
  return j;
}

std::string settings_file_text(const Settings& s) { return dump_pretty(settings_to_json(s)); }

}  // namespace corvane
