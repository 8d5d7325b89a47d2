// The Fabric loader's version profile in the launcher's "versions" folder.
#pragma once

#include <string>
#include <string_view>

#include "util/env.hpp"
#include "util/fs.hpp"
#include "util/json.hpp"
#include "util/result.hpp"

namespace corvane {

// "fabric-loader-{loader}-{mc}"
std::string fabric_version_id(std::string_view mc_version, std::string_view loader);

// `CORVANE_FABRIC_META` (valid UTF-8, even empty) or the public service's
// origin, every trailing "/" removed.
std::string fabric_meta_base(const Env& env);

// The first rule the profile breaks, in order: id, inheritsFrom, mainClass,
// the loader library.
Status validate_fabric_profile(const Json& profile, std::string_view mc_version, std::string_view loader);

// serde-style debug notation of a JSON value, as the id rule reports it:
// Null, String("x"), Number(5), Bool(true), Array [..], Object {..}.
std::string json_debug_text(const Json& value);

struct FabricProfile {
  std::string id;
  bool installed = false;  // fetched and written in this call
};

// Reuses a valid profile in mc_dir/versions/{id}, otherwise fetches it from
// the Fabric meta service and writes it; creates the empty jar when missing.
Result<FabricProfile> ensure_fabric_profile(const fs::path& mc_dir, const std::string& mc_version,
                                            const std::string& loader, const Env& env);

}  // namespace corvane
