/*
 * Reads and writes the settings record as JSON through one field table per record type, so that
 * reading, writing and patching all share one list of keys. Each table entry pairs a JSON key with
 * a reader and a writer built from a member pointer, and the type-specific read_value and
 * write_value overloads do the actual conversion. read_record accepts an object (keys matched by
 * name) or an array (elements matched by table position), and write_record always produces an
 * object. Patching goes through JSON: the base record is written out, the patch is laid over it,
 * and the result is read back by the same rules.
 */
#include "store/settings.hpp"

#include <functional>
#include <set>
#include <vector>

namespace corvane {
namespace {

Err invalid_type(const Json& v, std::string_view expected) { return err(invalid_type_text(v, expected)); }

// A member's reading and writing follow from its type.
Status read_value(const Json& v, std::string& out) {
  if (!v.is_string()) return invalid_type(v, "a string");
  out = v.get<std::string>();
  return {};
}

Status read_value(const Json& v, bool& out) {
  if (!v.is_boolean()) return invalid_type(v, "a boolean");
  out = v.get<bool>();
  return {};
}

Status read_value(const Json& v, std::uint32_t& out) {
  // This test comes first because a non-negative integer also passes is_number_integer. A negative
  // one falls through to the next test, and a float reaches neither.
  if (v.is_number_unsigned()) {
    auto n = v.get<std::uint64_t>();
    // For example, 4294967296 (2^32) is refused here, while 4294967295 is kept.
    if (n > 0xFFFFFFFFull) return err("invalid value: integer `" + std::to_string(n) + "`, expected u32");
    out = static_cast<std::uint32_t>(n);
    return {};
  }
  if (v.is_number_integer())
    return err("invalid value: integer `" + std::to_string(v.get<std::int64_t>()) + "`, expected u32");
  return invalid_type(v, "u32");
}

// Declared ahead of the field tables because their definitions need notif_fields, which is defined
// further down.
Status read_value(const Json& v, NotifSettings& out);
Json write_value(const NotifSettings& n);
template <class T>
Json write_value(const T& v) {
  return Json(v);
}

// One member of a record under its JSON key; the table's order is the file's
// key order and the array form's element order.
template <class Rec>
struct Field {
  const char* key;
  std::function<Status(const Json&, Rec&)> read;
  std::function<Json(const Rec&)> write;
};

template <class Rec, class T>
Field<Rec> field(const char* key, T Rec::*member) {
  return {key, [member](const Json& j, Rec& r) { return read_value(j, r.*member); },
          [member](const Rec& r) { return write_value(r.*member); }};
}

// Reads a record from an object or an array by its field table.
template <class Rec>
Result<Rec> read_record(const Json& v, const std::vector<Field<Rec>>& fields, const char* type_text) {
  // Starts from the member defaults, so a key that is absent or an array that is too short leaves
  // those defaults in place.
  Rec rec{};
  if (v.is_object()) {
    std::set<std::string> seen;
    // Keys that match no field are skipped. A key met twice is refused, which can only happen when
    // the parser has kept the repeated key.
    for (const auto& [k, val] : v.get_ref<const Json::object_t&>()) {
      for (const auto& f : fields) {
        if (k != f.key) continue;
        if (!seen.insert(k).second) return err(std::string("duplicate field `") + f.key + "`");
        // The first failing field ends the read, and that field's message is returned unchanged.
        if (auto s = f.read(val, rec); !s) return std::move(s).take_error();
        break;
      }
    }
    return rec;
  }
  if (v.is_array()) {
    const auto& a = v.get_ref<const Json::array_t&>();
    // A longer array is refused, for example 18 elements for the 17 Settings fields. A shorter one
    // fills only its leading fields.
    if (a.size() > fields.size())
      return err("invalid length " + std::to_string(a.size()) + ", expected " + type_text + " with " +
                 std::to_string(fields.size()) + " elements");
    for (std::size_t i = 0; i < a.size(); ++i)
      if (auto s = fields[i].read(a[i], rec); !s) return std::move(s).take_error();
    return rec;
  }
  return invalid_type(v, type_text);
}

template <class Rec>
Json write_record(const Rec& rec, const std::vector<Field<Rec>>& fields) {
  Json j = Json::object();
  for (const auto& f : fields) j[f.key] = f.write(rec);
  return j;
}

// The key is the member's name.
#define FIELD(R, name) field(#name, &R::name)

const std::vector<Field<NotifSettings>>& notif_fields() {
  static const std::vector<Field<NotifSettings>> f = {
      FIELD(NotifSettings, friendRequests), FIELD(NotifSettings, messages),        FIELD(NotifSettings, gameReady),
      FIELD(NotifSettings, appUpdates),     FIELD(NotifSettings, dndWhilePlaying), FIELD(NotifSettings, sound),
      FIELD(NotifSettings, muted),
  };
  return f;
}

const std::vector<Field<Settings>>& settings_fields() {
  static const std::vector<Field<Settings>> f = {
      FIELD(Settings, mcDir),          FIELD(Settings, profilesDir),   FIELD(Settings, ramGb),
      FIELD(Settings, lang),           FIELD(Settings, autoUpdate),    FIELD(Settings, syncMainList),
      FIELD(Settings, ravizavOnTop),   FIELD(Settings, lastVersion),   FIELD(Settings, clientEnabled),
      FIELD(Settings, clientPreset),   FIELD(Settings, autostart),     FIELD(Settings, startMinimized),
      FIELD(Settings, closeToTray),    FIELD(Settings, discordRpc),    FIELD(Settings, notif),
      FIELD(Settings, lastAppVersion), FIELD(Settings, trayHintShown),
  };
  return f;
}

#undef FIELD

Status read_value(const Json& v, NotifSettings& out) {
  auto n = read_record<NotifSettings>(v, notif_fields(), "struct NotifSettings");
  if (!n) return std::move(n).take_error();
  out = *n;
  return {};
}

Json write_value(const NotifSettings& n) { return write_record(n, notif_fields()); }

}  // namespace

Settings default_settings() { return Settings{}; }

Result<Settings> settings_from_json(const Json& value) {
  return read_record<Settings>(value, settings_fields(), "struct Settings");
}

Result<Settings> settings_patched(const Settings& base, const Json& patch) {
  if (!patch.is_object()) return invalid_type(patch, "a map");
  Json merged = settings_to_json(base);
  for (const auto& [k, v] : patch.items()) {
    // "notif" is merged key by key, so {"notif":{"sound":true}} changes only sound. A "notif" that
    // is not an object replaces the whole value and is then judged by the reader.
    if (k == "notif" && v.is_object()) {
      for (const auto& [nk, nv] : v.items()) merged["notif"][nk] = nv;
    } else {
      // Unknown keys are merged in as well, but the reader skips them.
      merged[k] = v;
    }
  }
  return settings_from_json(merged);
}

Result<Settings> settings_from_text(std::string_view text) {
  // Repeated keys are kept so that read_record can see them and refuse them rather than silently
  // taking one.
  auto v = parse_json(text, {.max_depth = kJsonMaxDepth, .keep_duplicates = true});
  if (!v) return std::move(v).take_error();
  return settings_from_json(*v);
}

Json settings_to_json(const Settings& s) { return write_record(s, settings_fields()); }

std::string settings_file_text(const Settings& s) { return dump_pretty(settings_to_json(s)); }

}  // namespace corvane
