// The signed client manifest: fetching, verifying, the offline copy, and the
// `client_info` command.
#pragma once

#include <string>
#include <string_view>

#include "client/client_settings.hpp"
#include "store/store.hpp"
#include "util/env.hpp"
#include "util/fs.hpp"
#include "util/json.hpp"
#include "util/result.hpp"

namespace corvane {

// `CORVANE_CLIENT_MANIFEST` when set to valid UTF-8 (unchanged, even empty),
// else the content host's manifest address.
std::string client_manifest_url(const Env& env);

// Ed25519 check of the manifest bytes exactly as served.
Status verify_manifest_signature(std::string_view manifest, std::string_view signature, std::string_view public_key);

struct FetchedManifest {
  Json manifest;
  bool offline = false;
};

// The verified manifest, from the network or, when fetching failed, from the
// pair cached in `cache_dir` after the last online verification.
Result<FetchedManifest> fetch_client_manifest(const fs::path& cache_dir, const Env& env,
                                              std::string_view public_key = client_build::manifest_pubkey);

// {"manifest", "supported", "offline"}.
Json client_info_json(const FetchedManifest& fetched);

// The `client_info` command.
Result<Json> client_info(Store& store);

}  // namespace corvane
