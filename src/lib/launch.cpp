#include "lib/launch.hpp"

#include "api/api.hpp"
#include "api/servers.hpp"
#include "api/versions.hpp"
#include "bg/self_update.hpp"
#include "client/client.hpp"
#include "launcher/launcher.hpp"
#include "launcher/paths.hpp"
#include "lib/commands.hpp"
#include "profiles/profiles.hpp"
#include "serverlist/serverlist.hpp"

namespace corvane {

void emit_launch_step(ProgramState& app, const std::string& id, const std::string& state, const Json& detail) {
  app.host->emit("launch-step", Json{{"id", id}, {"state", state}, {"detail", detail}});
}

Err fail_launch_step(ProgramState& app, const std::string& id, const std::string& code, const std::string& message) {
  emit_launch_step(app, id, "err", Json{{"code", code}, {"message", message}});
  return err(code);
}

namespace {

std::string string_member(const Json& obj, const char* key, std::string fallback = "") {
  const Json* v = json_member(obj, key);
  return v && v->is_string() ? v->get<std::string>() : fallback;
}

// A profile key that would name the profiles folder itself or its parent.
bool unusable_key(const std::string& key) { return key.empty() || key == "." || key == ".."; }

}  // namespace

Result<Json> prepare_and_launch(ProgramState& app, Store& store, const LaunchRequest& req) {
  const Settings settings = store.settings.get();
  const Env& env = store.env;
  emit_launch_step(app, "version", "run", Json::object());

  // Step "version".
  auto manifest = fetch_version_manifest(store);
  if (!manifest) return fail_launch_step(app, "version", "manifest", manifest.error());
  const Json& doc = manifest->data;
  std::string latest_release;
  if (const Json* latest = json_member(doc, "latest")) latest_release = string_member(*latest, "release");
  const Json* versions = json_member(doc, "versions");
  const Json known = versions && versions->is_array() ? *versions : Json::array();

  std::string wanted = req.version.value_or("");
  bool fallback = false;
  std::optional<std::string> server_name;
  std::string slug;
  if (req.server) {
    slug = sanitize_slug(*req.server, 64);
    auto details = cached_get(store, api_base(env) + "/api/public/ravizav/" + slug, "server_" + slug);
    if (!details) return fail_launch_step(app, "version", "server", details.error());
    const Json* s = json_member(details->data, "server");
    static const Json none;
    const Json& server = s ? *s : none;
    if (const Json* n = json_member(server, "name"); n && n->is_string()) server_name = n->get<std::string>();
    wanted = string_member(server, "mcVersion");
    if (wanted.empty()) {
      wanted = latest_release;
      fallback = true;
    }
  }
  if (wanted.empty() || wanted == "latest") wanted = latest_release;

  auto find_entry = [&](const std::string& id) -> const Json* {
    for (const auto& e : known) {
      const Json* eid = json_member(e, "id");
      if (eid && eid->is_string() && eid->get<std::string>() == id) return &e;
    }
    return nullptr;
  };
  const Json* entry = find_entry(wanted);
  if (!entry && !req.server)
    return fail_launch_step(app, "version", "unknown_version", wanted + " is not a Minecraft: Java Edition version");
  if (!entry) {
    fallback = true;
    entry = find_entry(latest_release);
  }
  // A server run with neither its version nor a latest release listed would
  // otherwise write a profile for no version at all.
  if (!entry)
    return fail_launch_step(
        app, "version", "unknown_version",
        (wanted.empty() ? std::string("The latest release") : wanted) + " is not a Minecraft: Java Edition version");
  const std::string version_id = string_member(*entry, "id");
  const std::string version_type = string_member(*entry, "type", "release");
  emit_launch_step(app, "version", "ok", Json{{"id", version_id}, {"type", version_type}, {"fallback", fallback}});

  // Step "launcher".
  emit_launch_step(app, "launcher", "run", Json::object());
  auto location = locate_official_launcher(env);
  if (!location && req.open) return fail_launch_step(app, "launcher", "not_installed", kLauncherDownloadUrl);
  const ProcessScan scan = scan_processes(env);
  if (scan.launcher_running)
    return fail_launch_step(app, "launcher", "launcher_running",
                            "Close the Minecraft Launcher first \xE2\x80\x93 it overwrites its profile file when it "
                            "exits.");
  // Found and closed is a tick; a profile prepared without any launcher is not.
  emit_launch_step(app, "launcher", location ? "ok" : "warn",
                   Json{{"install", location ? launcher_location_json(*location) : Json(nullptr)}});

  // The profile's identity.
  std::string profile_key, profile_name;
  if (!req.server) {
    profile_key = sanitize_slug(version_id, 64);
    profile_name = "Corvane \xC2\xB7 " + version_id;
  } else {
    profile_key = "server-" + slug;
    profile_name = server_name.value_or("Corvane") + " (" + version_id + ")";
  }
  if (unusable_key(profile_key))
    return fail_launch_step(app, "profile", "io", "Can't use \"" + profile_key + "\" as a profile folder name");
  const fs::path profiles = profiles_dir(settings.profilesDir, env);
  const fs::path game_dir = profiles / profile_key;
  {
    std::error_code ec;
    fs::create_directories(game_dir, ec);
    if (ec) return fail_launch_step(app, "profile", "io", file_error("Can't create", game_dir, ec.value()));
  }
  const fs::path mc_dir = minecraft_dir(settings.mcDir, env);
  auto game_running_in = [&](const fs::path& dir) {
    for (const auto& d : scan.game_dirs)
      if (same_path(d, dir)) return true;
    return false;
  };
  const bool game_running_here = game_running_in(game_dir);
  std::string launch_version = version_id;
  Json client_report = nullptr;

  // Step "client".
  if (settings.clientEnabled) {
    emit_launch_step(app, "client", "run", Json::object());
    auto emit = [&app](const std::string& e, const Json& p) { app.host->emit(e, p); };
    auto outcome = sync_client(emit, store, mc_dir, game_dir, version_id, settings.clientPreset, game_running_here,
                               ClientSources::for_env(store.env));
    switch (outcome.kind) {
      case ClientSyncOutcome::Kind::Installed:
        launch_version = outcome.loader_version;
        profile_name += " \xC2\xB7 Corvane Client";
        client_report = outcome.report;
        emit_launch_step(app, "client", "ok", client_report);
        break;
      case ClientSyncOutcome::Kind::Unsupported: {
        std::vector<std::string> removed;
        if (!game_running_here) removed = remove_managed_files(game_dir);
        emit_launch_step(app, "client", "warn",
                         Json{{"code", "client_unsupported"}, {"version", version_id}, {"removed", removed}});
        break;
      }
      case ClientSyncOutcome::Kind::Failed: return fail_launch_step(app, "client", "client_failed", outcome.error);
    }
  } else if (!game_running_here && !read_managed_list(game_dir / "mods").empty()) {
    // The client was switched off: its mods go, and the step says so.
    emit_launch_step(app, "client", "run", Json::object());
    std::vector<std::string> removed = remove_managed_files(game_dir);
    emit_launch_step(app, "client", "ok", Json{{"code", "client_off"}, {"removed", removed}});
  }

  // Step "profile".
  emit_launch_step(app, "profile", "run", Json::object());
  auto report = write_launcher_profiles(mc_dir, profile_key, profile_name, launch_version, version_type, game_dir,
                                        settings.ramGb);
  if (!report) return fail_launch_step(app, "profile", "profiles_file", report.error());
  const Json profile_report = profile_report_json(*report);
  const Json game_dir_json = path_json_lossy(game_dir);
  Json profile_detail = Json{{"name", profile_name}, {"gameDir", game_dir_json}, {"report", profile_report}};
  // Folders the user set are kept, even where a Flatpak launcher cannot reach them.
  auto unreachable = location ? flatpak_folder_warning(*location, {mc_dir, profiles}, env) : std::nullopt;
  if (unreachable) {
    profile_detail["code"] = "flatpak_folder";
    profile_detail["message"] = *unreachable;
  }
  emit_launch_step(app, "profile", unreachable ? "warn" : "ok", profile_detail);

  // Step "ravizav": the maker's servers into the server lists.
  emit_launch_step(app, "ravizav", "run", Json::object());
  Json summary = nullptr;
  // An answer with no usable server list is a failure like no answer: acting
  // on it would remove every maker entry and forget what the user deleted.
  auto list = fetch_server_list(store);
  if (!list) {
    emit_launch_step(app, "ravizav", "warn", Json{{"code", "ravizav_offline"}, {"message", list.error()}});
  } else {
    const Json* arr = json_member(list->data, "ravizav");
    const auto entries = server_entries_from_api(arr ? *arr : Json::array());
    std::vector<fs::path> dirs{game_dir};
    if (settings.syncMainList) dirs.push_back(mc_dir);
    Json results = Json::array();
    std::optional<std::string> code;
    for (const auto& dir : dirs) {
      // Each folder's own outcome, so the step can tell the profile's list
      // and the main list apart.
      Json r = Json::object();
      r["dir"] = path_json_lossy(dir);
      r["list"] = &dir == &dirs.front() ? "profile" : "main";
      if (game_running_in(dir)) {
        code = "game_running";
        r["skipped"] = "game_running";
        results.push_back(std::move(r));
        continue;
      }
      auto synced = sync_servers_dat(dir, entries, SyncOptions{settings.ravizavOnTop, req.forceSync});
      if (synced.ok()) {
        r["report"] = synced.report();
      } else {
        r["error"] = synced.error().user_text();
        code = "ravizav_file";
      }
      results.push_back(std::move(r));
    }
    summary = Json::object();
    summary["dirs"] = std::move(results);
    summary["count"] = entries.size();
    summary["offline"] = list->offline;
    emit_launch_step(app, "ravizav", code ? "warn" : "ok",
                     Json{{"code", code ? Json(*code) : Json(nullptr)}, {"sync", summary}});
  }

  // Step "open".
  if (req.open) {
    emit_launch_step(app, "open", "run", Json::object());
    if (auto started = start_official_launcher(*location); !started)
      return fail_launch_step(app, "open", "open_failed", started.error());
    emit_launch_step(app, "open", "ok", Json{{"kind", location->kind}});
  }

  if (!req.server) {
    store.settings.with([&](Settings& s) { s.lastVersion = req.version.value_or(""); });
    save_settings(store);
  }

  Json result = Json::object();
  result["version"] = version_id;
  result["type"] = version_type;
  result["profile"] = profile_name;
  result["gameDir"] = game_dir_json;
  result["profiles"] = profile_report;
  result["ravizav"] = summary;
  result["fallback"] = fallback;
  result["client"] = client_report;
  result["launchVersion"] = launch_version;
  return result;
}

namespace commands {

Result<Json> prepare_and_launch(ProgramState& app, const Args& args) {
  auto version = args.optional_text("version");
  if (!version) return std::move(version).take_error();
  auto server = args.optional_text("server");
  if (!server) return std::move(server).take_error();
  auto open = args.boolean("open");
  if (!open) return std::move(open).take_error();
  auto force = args.boolean("forceSync");
  if (!force) return std::move(force).take_error();
  Result<Json> outcome = err("");
  {
    LaunchGuard guard;
    try {
      outcome = corvane::prepare_and_launch(app, *app.store, LaunchRequest{*version, *server, *open, *force});
    } catch (const std::exception& e) {
      outcome = err(e.what());
    }
  }
  update_after_launch(app.shared_from_this());
  return outcome;
}

}  // namespace commands
}  // namespace corvane
