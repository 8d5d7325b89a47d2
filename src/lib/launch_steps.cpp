/*
 * The launch steps that prepare_and_launch calls in order; most emit "run" when they begin and
 * "ok", "warn" or, through fail_launch_step, "err" when they end. version_step resolves the wanted
 * version against the manifest, launcher_step finds the launcher and scans processes, game_folder
 * picks and creates the profile's folder, and client_step installs or removes the client's files.
 * profile_step writes the launcher profile, ravizav_step syncs the server lists, and open_step
 * starts the launcher. The process scan from launcher_step is used again by the client and
 * server-list steps to leave alone any folder a running game uses.
 */
#include "lib/launch_steps.hpp"

#include "api/api.hpp"
#include "api/servers.hpp"
#include "api/versions.hpp"
#include "client/client.hpp"
#include "launcher/paths.hpp"
#include "lib/commands.hpp"
#include "serverlist/serverlist.hpp"

namespace corvane {

namespace {

// Returns `fallback` both when the key is absent and when its value is not a string.
std::string string_member(const Json& obj, const char* key, std::string fallback = "") {
  const Json* v = json_member(obj, key);
  return v && v->is_string() ? v->get<std::string>() : fallback;
}

// A profile key that would name the profiles folder itself or its parent.
bool unusable_key(const std::string& key) { return key.empty() || key == "." || key == ".."; }

// Folders the launch may write in and name in the launcher's profile: none
// relative to wherever the program was started (no home folder to put the
// defaults in), and none the profile file could only spell with its bytes
// replaced (it would point at a folder that does not exist).
Status usable_game_folders(const fs::path& profiles, const fs::path& mc_dir) {
  // An empty path here means home_dir found no absolute home, or the user's setting was empty.
  if (profiles.empty() || mc_dir.empty())
    return err(
        "There is no home folder (HOME is not an absolute path) to keep the game and profile folders in. Choose both "
        "folders in Settings.");
  // Only the profiles folder's name is checked for valid UTF-8.
  if (!path_to_json(profiles))
    return err("The profiles folder " + path_text(profiles) +
               " has a name that is not valid UTF-8, so the launcher's profile can't point at it. Choose another "
               "profiles folder in Settings.");
  return {};
}

}  // namespace

Result<VersionStep> version_step(ProgramState& app, Store& store, const LaunchRequest& req) {
  emit_launch_step(app, "version", "run", Json::object());
  auto manifest = fetch_version_manifest(store);
  if (!manifest) return fail_launch_step(app, "version", "manifest", manifest.error());
  const Json& doc = manifest->data;
  std::string latest_release;
  if (const Json* latest = json_member(doc, "latest")) latest_release = string_member(*latest, "release");
  const Json* versions = json_member(doc, "versions");
  // A manifest with no "versions" array gives an empty list, so every lookup below fails.
  const Json known = versions && versions->is_array() ? *versions : Json::array();

  VersionStep step;
  std::string wanted = req.version.value_or("");
  if (req.server) {
    // The slug is used both in the request URL and in the cache key.
    step.slug = sanitize_slug(*req.server, 64);
    auto details = cached_get(store, api_base(store.env) + "/api/public/ravizav/" + step.slug, "server_" + step.slug);
    if (!details) return fail_launch_step(app, "version", "server", details.error());
    const Json* s = json_member(details->data, "server");
    static const Json none;
    const Json& server = s ? *s : none;
    if (const Json* n = json_member(server, "name"); n && n->is_string()) step.serverName = n->get<std::string>();
    // For a server, the server's mcVersion replaces any version the request named.
    wanted = string_member(server, "mcVersion");
    if (wanted.empty()) {
      wanted = latest_release;
      step.fallback = true;
    }
  }
  // Both an empty request and "latest" mean the manifest's latest release.
  if (wanted.empty() || wanted == "latest") wanted = latest_release;

  auto find_entry = [&](const std::string& id) -> const Json* {
    for (const auto& e : known) {
      const Json* eid = json_member(e, "id");
      if (eid && eid->is_string() && eid->get<std::string>() == id) return &e;
    }
    return nullptr;
  };
  const Json* entry = find_entry(wanted);
  // A plain launch with an unknown version fails. A server launch falls back to the latest release
  // instead: a server listing a version that is not in the manifest gets the latest release with
  // fallback set.
  if (!entry && !req.server)
    return fail_launch_step(app, "version", "unknown_version", wanted + " is not a Minecraft: Java Edition version");
  if (!entry) {
    step.fallback = true;
    entry = find_entry(latest_release);
  }
  // A server run with neither its version nor a latest release listed would
  // otherwise write a profile for no version at all.
  if (!entry)
    return fail_launch_step(
        app, "version", "unknown_version",
        (wanted.empty() ? std::string("The latest release") : wanted) + " is not a Minecraft: Java Edition version");
  // An entry without a type is treated as a release.
  step.id = string_member(*entry, "id");
  step.type = string_member(*entry, "type", "release");
  emit_launch_step(app, "version", "ok", Json{{"id", step.id}, {"type", step.type}, {"fallback", step.fallback}});
  return step;
}

Result<LauncherStep> launcher_step(ProgramState& app, const Env& env, bool open) {
  emit_launch_step(app, "launcher", "run", Json::object());
  LauncherStep step;
  step.location = locate_official_launcher(env);
  // With `open` false, a missing launcher is no error; the profile is still written.
  if (!step.location && open) return fail_launch_step(app, "launcher", "not_installed", kLauncherDownloadUrl);
  // The scan runs even without a launcher. A running launcher fails the step whether or not it is
  // to be opened.
  step.scan = scan_processes(env);
  if (step.scan.launcher_running)
    return fail_launch_step(app, "launcher", "launcher_running",
                            "Close the Minecraft Launcher first \xE2\x80\x93 it overwrites its profile file when it "
                            "exits.");
  // Found and closed is a tick; a profile prepared without any launcher is not.
  emit_launch_step(app, "launcher", step.location ? "ok" : "warn",
                   Json{{"install", step.location ? launcher_location_json(*step.location) : Json(nullptr)}});
  return step;
}

// Compares normalized forms, so a difference in case or a trailing separator still counts as the
// same folder.
bool game_running_in(const ProcessScan& scan, const fs::path& dir) {
  for (const auto& d : scan.game_dirs)
    if (same_path(d, dir)) return true;
  return false;
}

Result<GameFolder> game_folder(ProgramState& app, const Settings& settings, const Env& env, const LaunchRequest& req,
                               const VersionStep& version) {
  GameFolder folder;
  if (!req.server) {
    folder.key = sanitize_slug(version.id, 64);
    folder.name = "Corvane \xC2\xB7 " + version.id;
  } else {
    // The "server-" prefix means a server key can never be empty, "." or "..", so only version
    // keys can fail the check below.
    folder.key = "server-" + version.slug;
    folder.name = version.serverName.value_or("Corvane") + " (" + version.id + ")";
  }
  // An empty key or "." would make the game folder the profiles folder itself, and ".." its
  // parent.
  if (unusable_key(folder.key))
    return fail_launch_step(app, "profile", "io", "Can't use \"" + folder.key + "\" as a profile folder name");
  folder.profilesDir = profiles_dir(settings.profilesDir, env);
  // Both folders are checked before anything is created; the game directory is computed here only
  // for that check.
  if (Status usable = usable_game_folders(folder.profilesDir, minecraft_dir(settings.mcDir, env)); !usable)
    return fail_launch_step(app, "profile", "io", usable.error());
  folder.gameDir = folder.profilesDir / folder.key;
  std::error_code ec;
  // The error_code overload does not throw, and a folder that already exists is not an error.
  fs::create_directories(folder.gameDir, ec);
  if (ec) return fail_launch_step(app, "profile", "io", file_error("Can't create", folder.gameDir, ec.value()));
  return folder;
}

Result<ClientStep> client_step(ProgramState& app, Store& store, const Settings& settings, const fs::path& mc_dir,
                               const fs::path& game_dir, const std::string& version_id, bool game_running_here) {
  ClientStep step;
  // The launch version stays the plain version id unless the client is installed.
  step.launchVersion = version_id;
  if (settings.clientEnabled) {
    emit_launch_step(app, "client", "run", Json::object());
    auto emit = [&app](const std::string& e, const Json& p) { app.host->emit(e, p); };
    auto outcome = sync_client(emit, store, mc_dir, game_dir, version_id, settings.clientPreset, game_running_here,
                               ClientSources::for_env(store.env));
    switch (outcome.kind) {
      case ClientSyncOutcome::Kind::Installed:
        step.installed = true;
        step.launchVersion = outcome.loader_version;
        step.report = outcome.report;
        emit_launch_step(app, "client", "ok", step.report);
        break;
      case ClientSyncOutcome::Kind::Unsupported: {
        std::vector<std::string> removed;
        // While a game is running from the folder nothing is removed, and the warning lists no
        // files.
        if (!game_running_here) removed = remove_managed_files(game_dir);
        emit_launch_step(app, "client", "warn",
                         Json{{"code", "client_unsupported"}, {"version", version_id}, {"removed", removed}});
        break;
      }
      // Only a failed sync stops the launch; an unsupported version is just a warning.
      case ClientSyncOutcome::Kind::Failed: return fail_launch_step(app, "client", "client_failed", outcome.error);
    }
  } else if (!game_running_here && !read_managed_list(game_dir / "mods").empty()) {
    // The client was switched off: its mods go, and the step says so.
    emit_launch_step(app, "client", "run", Json::object());
    // Reached only when the client is off and its mods list is not empty; otherwise the step emits
    // no events at all.
    std::vector<std::string> removed = remove_managed_files(game_dir);
    emit_launch_step(app, "client", "ok", Json{{"code", "client_off"}, {"removed", removed}});
  }
  return step;
}

Result<Json> profile_step(ProgramState& app, const Env& env, const fs::path& mc_dir, const fs::path& profiles_dir,
                          const LauncherProfile& profile, const std::optional<LauncherLocation>& location) {
  emit_launch_step(app, "profile", "run", Json::object());
  // A write failure stops the launch; the Flatpak check below runs only after the file is written,
  // and it only warns.
  auto report = write_launcher_profiles(mc_dir, profile);
  if (!report) return fail_launch_step(app, "profile", "profiles_file", report.error());
  Json profile_report = profile_report_json(*report);
  Json detail = Json{{"name", profile.name}, {"gameDir", path_json_lossy(profile.gameDir)}, {"report", profile_report}};
  // Folders the user set are kept, even where a Flatpak launcher cannot reach them.
  auto unreachable = location ? flatpak_folder_warning(*location, {mc_dir, profiles_dir}, env) : std::nullopt;
  if (unreachable) {
    detail["code"] = "flatpak_folder";
    detail["message"] = *unreachable;
  }
  emit_launch_step(app, "profile", unreachable ? "warn" : "ok", detail);
  return profile_report;
}

Json ravizav_step(ProgramState& app, Store& store, const Settings& settings, const fs::path& game_dir,
                  const fs::path& mc_dir, const ProcessScan& scan, bool force_sync) {
  emit_launch_step(app, "ravizav", "run", Json::object());
  // An answer with no usable server list is a failure like no answer: acting
  // on it would remove every maker entry and forget what the user deleted.
  auto list = fetch_server_list(store);
  // A failed fetch gives a warning and a null summary, and the launch goes on.
  if (!list) {
    emit_launch_step(app, "ravizav", "warn", Json{{"code", "ravizav_offline"}, {"message", list.error()}});
    return nullptr;
  }
  const Json* arr = json_member(list->data, "ravizav");
  const auto entries = server_entries_from_api(arr ? *arr : Json::array());
  std::vector<fs::path> dirs{game_dir};
  // The main list is touched only when syncMainList is set.
  if (settings.syncMainList) dirs.push_back(mc_dir);
  Json results = Json::array();
  std::optional<std::string> code;
  for (const auto& dir : dirs) {
    // Each folder's own outcome, so the step can tell the profile's list
    // and the main list apart.
    Json r = Json::object();
    r["dir"] = path_json_lossy(dir);
    // Addresses are compared, not paths, so the first element is the profile's list even when both
    // folders name the same path.
    r["list"] = &dir == &dirs.front() ? "profile" : "main";
    // A running game skips only its own folder, and the loop goes on to the next one.
    if (game_running_in(scan, dir)) {
      code = "game_running";
      r["skipped"] = "game_running";
      results.push_back(std::move(r));
      continue;
    }
    auto synced = sync_servers_dat(dir, entries, SyncOptions{settings.ravizavOnTop, force_sync});
    if (synced.ok()) {
      r["report"] = synced.report();
    } else {
      r["error"] = synced.error().user_text();
      // A later problem replaces an earlier code: a profile list skipped as game_running and a
      // failing main list end as "ravizav_file".
      code = "ravizav_file";
    }
    results.push_back(std::move(r));
  }
  Json summary = Json::object();
  summary["dirs"] = std::move(results);
  // The number of entries from the answer, whatever happened in each folder.
  summary["count"] = entries.size();
  summary["offline"] = list->offline;
  emit_launch_step(app, "ravizav", code ? "warn" : "ok",
                   Json{{"code", code ? Json(*code) : Json(nullptr)}, {"sync", summary}});
  return summary;
}

Status open_step(ProgramState& app, const LauncherLocation& location) {
  emit_launch_step(app, "open", "run", Json::object());
  // Called only when a launcher location exists; a start failure stops the launch with the
  // system's text.
  if (auto started = start_official_launcher(location); !started)
    return fail_launch_step(app, "open", "open_failed", started.error());
  emit_launch_step(app, "open", "ok", Json{{"kind", location.kind}});
  return {};
}

}  // namespace corvane
