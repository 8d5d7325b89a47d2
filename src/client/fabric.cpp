/*
 * Makes sure a Fabric loader version profile for a Minecraft version and loader version sits in
 * mc_dir/versions/{id}. A valid JSON already there is reused. Otherwise the profile is fetched
 * from the Fabric meta service, checked and written, with an empty jar beside it.
 * fabric_version_id names the folder and both files, fabric_meta_base picks the service origin,
 * and json_debug_text only renders an unexpected id for the error text.
 */
#include "client/fabric.hpp"

#include <system_error>

#include "api/http.hpp"
#include "client/client_settings.hpp"
#include "store/write_atomic.hpp"
#include "util/text.hpp"

namespace corvane {
namespace {

// True only when the key is present, holds a string and that string equals want; a number or null
// under the key is a plain mismatch.
bool text_equals(const Json& obj, const char* key, std::string_view want) {
  auto it = obj.find(key);
  return it != obj.end() && it->is_string() && it->get_ref<const std::string&>() == want;
}

// symlink_status does not follow links, so any entry at the jar's name, including a link or a
// folder, is left alone; an empty file is written atomically only when the status lookup reports
// an error.
Status ensure_empty_jar(const fs::path& jar) {
  std::error_code ec;
  (void)fs::symlink_status(jar, ec);
  if (!ec) return {};
  return write_atomic(jar, "");
}

// The id names a folder and two files: it must stay one plain name.
bool usable_folder_name(std::string_view id) {
  // Example: mc 1.20.1 and loader 0.15.11 give fabric-loader-0.15.11-1.20.1, which is accepted; a
  // loader text of ../x puts a slash into the id, so the id is refused before any path is built.
  for (char c : id)
    if (c == '/' || c == '\\' || c == '\0') return false;
  return !id.empty() && id != "." && id != "..";
}

}  // namespace

std::string fabric_version_id(std::string_view mc_version, std::string_view loader) {
  return "fabric-loader-" + std::string(loader) + "-" + std::string(mc_version);
}

std::string fabric_meta_base(const Env& env) {
  std::string base = client_build::fabric_meta_origin;
  if (auto v = env.get("CORVANE_FABRIC_META"); v && is_valid_utf8(*v)) base = *v;
  while (!base.empty() && base.back() == '/') base.pop_back();
  return base;
}

std::string json_debug_text(const Json& value) {
  // Recurses through arrays and objects, quoting strings and keys with dump_compact, so
  // {"a":[1,"x"]} renders as Object {"a": Array [Number(1), String("x")]}; every kind not named
  // falls to Number.
  switch (value.type()) {
    case Json::value_t::null:
    case Json::value_t::discarded: return "Null";
    case Json::value_t::boolean: return std::string("Bool(") + (value.get<bool>() ? "true" : "false") + ")";
    case Json::value_t::string: return "String(" + dump_compact(value) + ")";
    case Json::value_t::array: {
      std::string out = "Array [";
      bool first = true;
      for (const auto& e : value) {
        if (!first) out += ", ";
        first = false;
        out += json_debug_text(e);
      }
      return out + "]";
    }
    case Json::value_t::object: {
      std::string out = "Object {";
      bool first = true;
      for (const auto& [k, v] : value.items()) {
        if (!first) out += ", ";
        first = false;
        out += dump_compact(Json(k)) + ": " + json_debug_text(v);
      }
      return out + "}";
    }
    default: return "Number(" + dump_compact(value) + ")";
  }
}

Status validate_fabric_profile(const Json& profile, std::string_view mc_version, std::string_view loader) {
  const std::string id = fabric_version_id(mc_version, loader);
  // Checks stop at the first failure; a non-object profile reports the same text as an absent id.
  if (!profile.is_object()) return err("unexpected Fabric profile id Null");
  if (!text_equals(profile, "id", id)) {
    auto it = profile.find("id");
    return err("unexpected Fabric profile id " + (it == profile.end() ? std::string("Null") : json_debug_text(*it)));
  }
  if (!text_equals(profile, "inheritsFrom", mc_version)) return err("Fabric profile is for another Minecraft version");
  auto main = profile.find("mainClass");
  if (main == profile.end() || !main->is_string() || !starts_with(main->get_ref<const std::string&>(), "net.fabricmc."))
    return err("Fabric profile has an unexpected main class");
  const std::string lib_prefix = "net.fabricmc:fabric-loader:" + std::string(loader);
  auto libs = profile.find("libraries");
  // A missing or non-array libraries member fails the last check, and so does one in which no
  // object's name starts with the prefix; one matching entry is enough.
  if (libs != profile.end() && libs->is_array())
    for (const auto& lib : *libs) {
      if (!lib.is_object()) continue;
      auto name = lib.find("name");
      if (name != lib.end() && name->is_string() && starts_with(name->get_ref<const std::string&>(), lib_prefix))
        return {};
    }
  return err("Fabric profile does not contain the expected loader");
}

Result<FabricProfile> ensure_fabric_profile(const fs::path& mc_dir, const std::string& mc_version,
                                            const std::string& loader, const Env& env) {
  const std::string id = fabric_version_id(mc_version, loader);
  if (!usable_folder_name(id)) return err("Can't use \"" + utf8_lossy(id) + "\" as a version folder name");
  const fs::path dir = mc_dir / "versions" / id;
  const fs::path json_path = dir / (id + ".json");
  const fs::path jar_path = dir / (id + ".jar");

  // An unreadable, unparsable or invalid local profile is not an error: control falls through to
  // the network, and the fetched profile replaces it.
  if (auto bytes = read_file(json_path)) {
    auto doc = parse_json(*bytes);
    if (doc && validate_fabric_profile(*doc, mc_version, loader)) {
      if (auto s = ensure_empty_jar(jar_path); !s) return err(s.error());
      return FabricProfile{id, false};
    }
  }

  HttpRequest request;
  request.url = fabric_meta_base(env) + "/v2/versions/loader/" + mc_version + "/" + loader + "/profile/json";
  request.read_error_bodies = false;
  HttpResult answer = http_client().send(request);
  // The outcome is checked in order: no answer, then a status outside 2xx, then the client's error
  // text, so a 404 reports HTTP 404.
  if (!answer.answered) return err(std::string("Can't reach ") + client_build::fabric_meta_host);
  if (answer.status < 200 || answer.status > 299) return err("Fabric meta: HTTP " + std::to_string(answer.status));
  if (!answer.error.empty()) return err("Fabric meta: " + answer.error);
  auto profile = parse_json(answer.body);
  if (!profile) return err("Fabric meta: " + profile.error());
  // Validation runs before anything touches the disk, so a profile that fails the checks is never
  // written.
  if (auto v = validate_fabric_profile(*profile, mc_version, loader); !v) return err(v.error());

  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) return err(file_error("Can't create", dir, ec.value()));
  // The JSON goes first; a stop before the jar leaves a valid JSON that the next call reuses and
  // completes with the jar.
  if (auto s = write_atomic(json_path, dump_pretty(*profile)); !s) return err(s.error());
  if (auto s = ensure_empty_jar(jar_path); !s) return err(s.error());
  return FabricProfile{id, true};
}

}  // namespace corvane
