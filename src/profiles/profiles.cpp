#include "profiles/profiles.hpp"

#include "context/assets.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "store/write_atomic.hpp"
#include "util/base64.hpp"
#include "util/clock.hpp"
#include "util/text.hpp"

namespace corvane {
namespace {

bool is_blank(std::string_view bytes) {
  for (char c : bytes)
    if (c != '\t' && c != '\n' && c != '\f' && c != '\r' && c != ' ') return false;
  return true;
}

Json new_document() {
  Json doc = Json::object();
  doc["profiles"] = Json::object();
  doc["settings"] = Json::object();
  doc["version"] = 3;
  return doc;
}

struct Loaded {
  fs::path path;
  Json doc;
  std::optional<std::string> former;  // the bytes to back up
  std::optional<unsigned> mode;       // the file's permission bits, for its backup
};

std::int64_t floor_div(std::int64_t a, std::int64_t b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }

}  // namespace

std::string profile_time_stamp(std::int64_t secs) {
  std::int64_t days = floor_div(secs, 86400);
  std::int64_t rem = secs - days * 86400;
  // Days since 1970 to the proleptic Gregorian calendar (era of 400 years).
  std::int64_t z = days + 719468;
  std::int64_t era = floor_div(z, 146097);
  std::int64_t doe = z - era * 146097;
  std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  std::int64_t y = yoe + era * 400;
  std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  std::int64_t mp = (5 * doy + 2) / 153;
  std::int64_t d = doy - (153 * mp + 2) / 5 + 1;
  std::int64_t m = mp < 10 ? mp + 3 : mp - 9;
  if (m <= 2) ++y;
  char buf[160];
  std::snprintf(buf, sizeof buf, "%04lld-%02lld-%02lldT%02lld:%02lld:%02lld.000Z", static_cast<long long>(y),
                static_cast<long long>(m), static_cast<long long>(d), static_cast<long long>(rem / 3600),
                static_cast<long long>(rem / 60 % 60), static_cast<long long>(rem % 60));
  return buf;
}

// The program's own 128 × 128 icon, compiled in with the front-end.
std::string_view profile_icon_png() { return icon_png_128(); }

std::string profile_icon_data_url() { return "data:image/png;base64," + encode_base64(profile_icon_png()); }

Json profile_report_json(const ProfileReport& r) {
  Json j = Json::object();
  j["files"] = r.files;
  j["key"] = r.key;
  j["created"] = r.created;
  j["enabledSnapshots"] = r.enabledSnapshots;
  j["enabledHistorical"] = r.enabledHistorical;
  j["backups"] = r.backups;
  return j;
}

std::optional<fs::path> next_existing_file(const fs::path& mc_dir, std::size_t& cursor) {
  constexpr std::size_t count = sizeof kLauncherProfileFiles / sizeof kLauncherProfileFiles[0];
  while (cursor < count) {
    fs::path p = mc_dir / kLauncherProfileFiles[cursor++];
    if (metadata_readable(p)) return p;
  }
  return std::nullopt;
}

Result<ProfileReport> write_launcher_profiles(const fs::path& mc_dir, const LauncherProfile& profile) {
  return write_launcher_profiles_at(mc_dir, profile, static_cast<std::int64_t>(unix_now_secs()));
}

Result<ProfileReport> write_launcher_profiles_at(const fs::path& mc_dir, const LauncherProfile& profile,
                                                 std::int64_t now_secs) {
  const std::string stamp = profile_time_stamp(now_secs);

  std::error_code ec;
  fs::create_directories(mc_dir, ec);
  if (ec) return err(file_error("Can't create", mc_dir, ec.value()));

  // Reading and writing the files is one step: a second run that meets this
  // one waits here and then reads what this one wrote, so neither entry is lost.
  auto lock = FolderLock::take(mc_dir);
  if (!lock) return err(lock.error());

  std::vector<fs::path> paths;
  std::size_t cursor = 0;
  while (auto p = next_existing_file(mc_dir, cursor)) paths.push_back(*p);
  const bool none_exist = paths.empty();
  if (none_exist) paths.push_back(mc_dir / kLauncherProfileFiles[0]);

  // Pass 1: every file is read, parsed and checked before anything is
  // written, so a broken or read-only second file leaves the first one
  // untouched too.
  std::vector<Loaded> loaded;
  for (const auto& path : paths) {
    Loaded l{path, Json(), std::nullopt, std::nullopt};
    if (none_exist) {
      l.doc = new_document();
      loaded.push_back(std::move(l));
      continue;
    }
    const std::string where = path_text(path);
    auto bytes = read_file(path);
    // A file we cannot read must never be replaced by a fresh document.
    if (!bytes) return err(file_error("Can't read", path, bytes.error()));
    // The user's way to keep the launcher's profiles as they are.
    if (is_read_only(path)) return err(format("{} is read-only \xE2\x80\x93 left untouched", {where}));
    if (is_blank(*bytes)) {
      l.doc = new_document();
    } else {
      auto parsed = parse_json(*bytes);
      if (!parsed) return err(format("{} is not valid JSON ({}) \xE2\x80\x93 left untouched", {where, parsed.error()}));
      l.doc = std::move(*parsed);
    }
    // The shape too is checked before anything is written.
    const std::string file = path_text(path.filename());
    if (!l.doc.is_object()) return err(where + ": " + file + " is not a JSON object");
    if (l.doc.contains("profiles") && !l.doc["profiles"].is_object())
      return err(where + ": 'profiles' is not an object");
    l.former = std::move(*bytes);
    l.mode = file_mode(path);
    loaded.push_back(std::move(l));
  }

  ProfileReport report;
  report.key = "corvane-" + profile.key;
  const std::string icon = profile_icon_data_url();
  const char* switch_key = nullptr;
  if (profile.versionType == "snapshot") switch_key = "enableSnapshots";
  else if (starts_with(profile.versionType, "old_")) switch_key = "enableHistorical";

  // Pass 2: one file after the other, each written whole before the next.
  for (auto& l : loaded) {
    const std::string where = path_text(l.path);
    Json& doc = l.doc;
    Json& profiles = doc["profiles"];
    if (profiles.is_null()) profiles = Json::object();

    const bool is_new = !profiles.contains(report.key);
    Json& entry = profiles[report.key];
    if (!entry.is_object()) entry = Json::object();

    entry["name"] = profile.name;
    entry["type"] = "custom";
    if (is_new || !entry.contains("created")) entry["created"] = stamp;
    entry["lastUsed"] = stamp;
    entry["lastVersionId"] = profile.launchVersion;
    entry["gameDir"] = path_text(profile.gameDir);
    entry["icon"] = icon;
    if (profile.ramGb != 0) entry["javaArgs"] = "-Xmx" + std::to_string(profile.ramGb) + "G " + kJavaFlags;
    else entry.erase("javaArgs");

    bool switched = false;
    if (switch_key) {
      Json& settings = doc["settings"];
      if (!settings.is_object()) settings = Json::object();
      Json& value = settings[switch_key];
      if (!(value.is_boolean() && value.get<bool>())) {
        value = true;
        switched = true;
      }
    }
    if (!doc.contains("version")) doc["version"] = 3;

    if (is_new) report.created = true;
    if (switched && profile.versionType == "snapshot") report.enabledSnapshots = true;
    if (switched && profile.versionType != "snapshot") report.enabledHistorical = true;

    if (l.former) {
      fs::path backup = l.path;
      backup += ".corvane-bak";
      // Replaced whole, so an interruption keeps the previous backup; it holds
      // what the file held and gets the file's permission bits.
      Status st = l.mode ? write_atomic(backup, *l.former, *l.mode) : write_atomic(backup, *l.former);
      if (!st) return err(st.error());
      report.backups.push_back(path_text(backup));
    }
    // A profile file kept elsewhere behind a link stays where it is.
    if (auto st = write_atomic_through_links(l.path, dump_pretty(doc) + "\n"); !st) return err(st.error());
    report.files.push_back(where);
  }
  return report;
}

}  // namespace corvane
