/*
 * Turns a verified client manifest into an installed client. sync_client fetches the manifest and
 * picks the build whose mc equals the Minecraft version. It builds the preset's download list and
 * checks every entry, then ensures the Fabric profile, installs the mods unless the game is
 * running here, syncs the config and assembles the report. ClientSources carries the manifest key
 * and the download origins that check_download_address and install_mods both enforce.
 */
#include <algorithm>

#include "api/http.hpp"
#include "client/client.hpp"
#include "client/client_settings.hpp"
#include "client/config.hpp"
#include "client/fabric.hpp"
#include "client/manifest.hpp"
#include "client/mods.hpp"
#include "util/text.hpp"

namespace corvane {
namespace {

// A missing member or a non-string value gives an empty string; an empty hash then fails
// is_lower_hex.
std::string text_field(const Json& obj, const char* key) {
  if (!obj.is_object()) return {};
  auto it = obj.find(key);
  return it != obj.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// A negative, fractional, textual or missing size becomes 0, meaning unknown; for example, -5 or
// 12.5 give 0, and 4096 gives 4096.
std::uint64_t size_field(const Json& obj) {
  if (!obj.is_object()) return 0;
  auto it = obj.find("size");
  if (it == obj.end()) return 0;
  if (it->is_number_unsigned()) return it->get<std::uint64_t>();
  if (it->is_number_integer() && it->get<std::int64_t>() >= 0)
    return static_cast<std::uint64_t>(it->get<std::int64_t>());
  return 0;
}

// Any other setting, including an empty one, selects balanced for the download list.
std::string checked_preset(const std::string& setting) {
  for (const char* p : {"max_fps", "balanced", "quality"})
    if (setting == p) return setting;
  return "balanced";
}

// Upper-case digits fail here, which is why the download list lower-cases each hash.
bool is_lower_hex(const std::string& s, std::size_t len) {
  return s.size() == len &&
         std::all_of(s.begin(), s.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

ClientSyncOutcome failed(std::string error) {
  ClientSyncOutcome out;
  out.kind = ClientSyncOutcome::Kind::Failed;
  out.error = std::move(error);
  return out;
}

}  // namespace

ClientSources ClientSources::builtin() {
  return ClientSources{client_build::manifest_pubkey, {client_build::content_origin(), client_build::modrinth_origin}};
}

ClientSources ClientSources::for_env(const Env& env, const std::string& key) {
  ClientSources sources = builtin();
  sources.manifest_key = key;
  // The extra origin is honoured only with the development key; with any other key only the
  // built-in origins apply.
  if (key != client_build::dev_manifest_pubkey) return sources;
  auto extra = env.get("CORVANE_CLIENT_FILES_ORIGIN");
  if (!extra || !is_valid_utf8(*extra) || extra->empty() || extra->back() == '/') return sources;
  auto url = parse_url(*extra);
  if (url && url->scheme == "http" && !url->has_credentials && is_loopback_host(url->host))
    sources.download_origins.push_back(*extra);
  return sources;
}

std::vector<ModDownload> client_download_list(const Json& build, const std::string& preset) {
  std::vector<ModDownload> list;
  static const Json empty = Json::object();
  const Json* mod = json_member(build, "mod");
  const Json& m = mod ? *mod : empty;
  // The client mod entry always comes first, even without a mod member; its fields are then empty,
  // and check_download refuses it.
  list.push_back(ModDownload{text_field(m, "filename"), text_field(m, "url"), ascii_lower(text_field(m, "sha256")),
                             "sha256", size_field(m)});
  const Json* pack = json_member(build, "pack");
  const Json* mods = pack ? json_member(*pack, "mods") : nullptr;
  if (mods && mods->is_array())
    for (const auto& p : *mods) {
      const Json* presets = json_member(p, "presets");
      if (!presets || !presets->is_array()) continue;
      // A pack mod is included only when its presets array holds the preset as an exact string.
      if (std::find(presets->begin(), presets->end(), Json(preset)) == presets->end()) continue;
      list.push_back(ModDownload{text_field(p, "filename"), text_field(p, "url"), ascii_lower(text_field(p, "sha512")),
                                 "sha512", size_field(p)});
    }
  return list;
}

Status check_download_address(const std::string& url, const std::vector<std::string>& origins) {
  auto parts = parse_url(url);
  bool host_ok =
      parts && is_https_or_loopback(*parts) &&
      std::any_of(origins.begin(), origins.end(), [&](const std::string& o) { return starts_with(url, o + "/"); });
  if (!host_ok) return err("unexpected download host: " + utf8_lossy(url));
  return {};
}

Status check_download(const ModDownload& d, const std::vector<std::string>& origins) {
  if (!is_safe_mod_file_name(d.filename)) return err("unsafe file name in manifest: " + d.filename);
  if (!check_download_address(d.url, origins)) return err("unexpected download host for " + d.filename);
  // The hash must be lower-case hex: 64 characters for sha256 and 128 for any other algorithm.
  if (!is_lower_hex(d.hash, d.algo == "sha256" ? 64 : 128)) return err("missing hash for " + d.filename);
  return {};
}

ClientSyncOutcome sync_client(const EmitFn& emit, Store& store, const fs::path& mc_dir, const fs::path& game_dir,
                              const std::string& mc_version, const std::string& preset, bool game_running_here,
                              const ClientSources& sources) {
  auto fetched = fetch_client_manifest(store.data_dir / "cache", store.env, sources.manifest_key);
  if (!fetched) return failed("Corvane Client manifest: " + fetched.error());
  const Json& manifest = fetched->manifest;

  const Json* build = nullptr;
  if (const Json* builds = json_member(manifest, "builds"); builds && builds->is_array())
    for (const auto& b : *builds)
      if (const Json* mc = json_member(b, "mc");
          mc && mc->is_string() && mc->get_ref<const std::string&>() == mc_version) {
        build = &b;
        break;
      }
  // A missing build for this Minecraft version is not a failure: a default outcome returns before
  // anything is installed.
  if (!build) return ClientSyncOutcome{};

  const Json* loader = json_member(*build, "loader");
  if (!loader || !loader->is_string()) return failed("manifest: no loader version");

  const std::vector<ModDownload> downloads = client_download_list(*build, checked_preset(preset));
  for (std::size_t i = 0; i < downloads.size(); ++i) {
    const ModDownload& d = downloads[i];
    if (auto c = check_download(d, sources.download_origins); !c) return failed(c.error());
    // Two entries for one file would fight over it, and one would be lost from the list.
    for (std::size_t j = 0; j < i; ++j)
      if (downloads[j].filename == d.filename) return failed("manifest names " + d.filename + " twice");
  }

  // The Fabric profile comes before the mods, so a profile failure leaves the mods folder
  // untouched.
  auto fabric = ensure_fabric_profile(mc_dir, mc_version, loader->get<std::string>(), store.env);
  if (!fabric) return failed(fabric.error());

  Json mods_report;
  // With the game running here, only the mod install is skipped; the profile and the config are
  // still synced.
  if (game_running_here) {
    mods_report = Json{{"skipped", "game_running"}};
  } else {
    auto installed = install_mods(game_dir, store.data_dir / "mods-cache", downloads, emit, sources.download_origins);
    if (!installed) return failed(installed.error());
    mods_report = std::move(*installed);
  }

  auto config = sync_client_config(store.data_dir, game_dir, preset);
  if (!config) return failed(config.error());

  Json report = Json::object();
  report["fabric"] = fabric->id;
  report["fabricInstalled"] = fabric->installed;
  const Json* version = json_member(manifest, "version");
  report["version"] = version ? *version : Json(nullptr);
  // The preset reported is the config's own when it has one; otherwise it is the argument as
  // given, not the checked name used for downloads.
  report["preset"] = config->contains("preset") ? (*config)["preset"] : Json(preset);
  report["mods"] = std::move(mods_report);
  // The count includes the client mod, so a build with two matching pack mods reports 3.
  report["count"] = downloads.size();
  report["offline"] = fetched->offline;

  ClientSyncOutcome out;
  out.kind = ClientSyncOutcome::Kind::Installed;
  out.loader_version = fabric->id;
  out.report = std::move(report);
  return out;
}

}  // namespace corvane
