// Writes the program's installation into the official launcher's profile
// files, leaving everything else in them as it was.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/fs.hpp"
#include "util/json.hpp"
#include "util/result.hpp"

namespace corvane {

// The launcher's profile files in the game directory, in the order they are handled.
inline constexpr const char* kLauncherProfileFiles[] = {"launcher_profiles.json",
                                                        "launcher_profiles_microsoft_store.json"};

// Garbage-collector flags every profile gets after its -Xmx setting.
inline constexpr const char* kJavaFlags =
    "-XX:+UnlockExperimentalVMOptions -XX:+UseG1GC -XX:G1NewSizePercent=20 -XX:G1ReservePercent=20 "
    "-XX:MaxGCPauseMillis=50 -XX:G1HeapRegionSize=32M";

struct ProfileReport {
  std::vector<std::string> files;
  std::string key;
  bool created = false;
  bool enabledSnapshots = false;
  bool enabledHistorical = false;
  std::vector<std::string> backups;
};

Json profile_report_json(const ProfileReport& report);

// The program's entry in the launcher's profile files.
struct LauncherProfile {
  std::string key;  // the entry is "corvane-<key>"
  std::string name;
  std::string launchVersion;
  std::string versionType;  // the manifest's; a snapshot or an old one turns on the launcher's switch for it
  fs::path gameDir;
  std::uint32_t ramGb = 0;  // 0: no -Xmx, the launcher's default
};

// Updates every existing profile file of `mc_dir` (creating
// "launcher_profiles.json" when there is none) with the entry
// "corvane-<profile.key>". Every file is read, parsed and checked (a JSON
// object whose "profiles" is an object; not read-only) before any is written;
// each changed file is backed up as "<file>.corvane-bak" first, and a file
// that is a link has the file it leads to replaced, the link kept. Two
// calls for one game directory take turns, the second reading what the first
// wrote. The error is a message for the user.
Result<ProfileReport> write_launcher_profiles(const fs::path& mc_dir, const LauncherProfile& profile);
// The same with the clock's reading (seconds since 1970) given.
Result<ProfileReport> write_launcher_profiles_at(const fs::path& mc_dir, const LauncherProfile& profile,
                                                 std::int64_t now_secs);

// Steps through the profile files of `mc_dir` from `cursor` on; answers the
// next one that exists (its metadata can be read) and moves the cursor past it.
std::optional<fs::path> next_existing_file(const fs::path& mc_dir, std::size_t& cursor);

// "YYYY-MM-DDTHH:MM:SS.000Z" in UTC.
std::string profile_time_stamp(std::int64_t unix_secs);

// The profile icon's PNG bytes and its data URL.
std::string_view profile_icon_png();
std::string profile_icon_data_url();

}  // namespace corvane
