#include <system_error>

#include "client/config.hpp"
#include "store/write_atomic.hpp"
#include "util/clock.hpp"
#include "util/fs.hpp"

namespace corvane {
namespace {

constexpr const char* kConfigFile = "corvane-client.json";

fs::path profile_copy_of(const fs::path& entry) { return entry / "config" / kConfigFile; }

}  // namespace

Result<Json> sync_client_config(const fs::path& data_dir, const fs::path& game_dir, const std::string& preset_setting) {
  const fs::path app_copy = data_dir / kConfigFile;
  const fs::path config_dir = game_dir / "config";
  const fs::path profile_copy = config_dir / kConfigFile;
  // Two runs, or a run and a save, that meet here take turns, so the newer
  // copy is never lost to a write of an older one read before it. The lock
  // is held only for these few small files.
  auto lock = FolderLock::take(data_dir);
  if (!lock) return err(lock.error());

  Json doc = newer_client_config(read_json_object_file(app_copy), read_json_object_file(profile_copy));
  auto preset = doc.find("preset");
  bool preset_ok =
      preset != doc.end() && preset->is_string() && preset->get_ref<const std::string&>() == preset_setting;
  if (!preset_ok || !doc.contains("savedAt")) {
    doc["preset"] = preset_setting;
    doc["savedBy"] = "launcher";
    doc["savedAt"] = unix_now_secs() * 1000;
  }
  const std::string bytes = dump_pretty(doc);
  if (auto s = write_atomic(app_copy, bytes); !s) return err(s.error());
  std::error_code ec;
  fs::create_directories(config_dir, ec);
  if (ec) return err(file_error("Can't create", config_dir, ec.value()));
  if (json_differs(read_json_object_file(profile_copy), doc))
    if (auto s = write_atomic(profile_copy, bytes); !s) return err(s.error());
  return doc;
}

std::optional<Json> newest_client_config(const fs::path& data_dir, const fs::path& profiles_dir) {
  std::optional<Json> kept = read_json_object_file(data_dir / kConfigFile);
  for (const auto& entry : folder_entries(profiles_dir)) {
    auto doc = read_json_object_file(profile_copy_of(entry));
    if (doc) kept = newer_client_config(kept, doc);
  }
  return kept;
}

Result<Json> save_client_config(const fs::path& data_dir, const fs::path& profiles_dir, Json doc,
                                std::vector<ProfileCopyError>* not_saved) {
  doc["schema"] = 1;
  doc["savedBy"] = "launcher";
  doc["savedAt"] = unix_now_secs() * 1000;
  const std::string bytes = dump_pretty(doc);
  // The same turn as a launch's sync; the profiles are listed inside it, so a
  // copy that a sync has just created gets this save too.
  auto lock = FolderLock::take(data_dir);
  if (!lock) return err(lock.error());
  if (auto s = write_atomic(data_dir / kConfigFile, bytes); !s) return err(s.error());
  for (const auto& entry : folder_entries(profiles_dir)) {
    fs::path target = profile_copy_of(entry);
    std::error_code ec;
    if (!fs::exists(target, ec)) continue;
    if (auto s = write_atomic(target, bytes); !s && not_saved)
      not_saved->push_back(ProfileCopyError{path_text(entry.filename()), s.error()});
  }
  return doc;
}

}  // namespace corvane
