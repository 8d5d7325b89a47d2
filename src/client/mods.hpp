// Installing the package's mods into a profile's "mods" folder through the
// shared, digest-checked download cache.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "client/client.hpp"
#include "util/fs.hpp"
#include "util/json.hpp"
#include "util/result.hpp"

namespace corvane {

struct ModDownload {
  std::string filename;    // passed is_safe_mod_file_name
  std::string url;         // on an allowed download host
  std::string hash;        // lower-case hex
  std::string algo;        // "sha256" or "sha512"
  std::uint64_t size = 0;  // 0: unknown
};

inline constexpr const char* kManagedListFile = ".corvane-managed.json";

// Whether the file has the download's size (unless 0) and digest; read piece
// by piece, never whole into memory.
bool file_matches(const fs::path& path, const ModDownload& download);

// "client-progress" with {"done", "total", "file"}.
void emit_client_progress(const EmitFn& emit, std::size_t done, std::size_t total, const std::string& file);

// The ModsReport: {"kept", "downloaded", "removed", "foreign", "bytes"}.
// Downloads follow redirects only to `origins` (check_download_address).
Result<Json> install_mods(const fs::path& game_dir, const fs::path& cache_dir,
                          const std::vector<ModDownload>& downloads, const EmitFn& emit,
                          const std::vector<std::string>& origins);

// The build's files for the checked preset: the client mod first, then the
// pack mods whose "presets" hold it, in manifest order.
std::vector<ModDownload> client_download_list(const Json& build, const std::string& preset);
// The name rule, the download host, the digest's form.
Status check_download(const ModDownload& download, const std::vector<std::string>& origins);
// Whether a mod may be fetched from `url`, the manifest's own address or a
// redirect's target: under one of the allowed download origins, over https
// (plain http only to this machine, the local test services).
Status check_download_address(const std::string& url, const std::vector<std::string>& origins);

}  // namespace corvane
