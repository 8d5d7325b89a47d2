#include "client/mods.hpp"

#include <openssl/evp.h>

#include <algorithm>
#include <chrono>
#include <system_error>

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "api/http.hpp"
#include "store/write_atomic.hpp"
#include "util/crypto.hpp"
#include "util/fs.hpp"
#include "util/text.hpp"

namespace corvane {
namespace {

// A mod bigger than this is refused rather than held in memory.
constexpr std::size_t kMaxModBytes = std::size_t{512} << 20;
constexpr auto kDownloadTimeout = std::chrono::seconds(300);

bool contains(const std::vector<ModDownload>& list, const std::string& name) {
  return std::any_of(list.begin(), list.end(), [&](const ModDownload& d) { return d.filename == name; });
}

bool contains_name(const std::vector<std::string>& names, const std::string& name) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

}  // namespace

std::string hex_digest(std::string_view algo, std::string_view bytes) {
  const EVP_MD* md = algo == "sha256" ? EVP_sha256() : EVP_sha512();
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  if (EVP_Digest(bytes.data(), bytes.size(), out, &len, md, nullptr) != 1) return {};
  return hex_encode(std::string_view(reinterpret_cast<const char*>(out), len));
}

std::optional<std::string> verified_file_bytes(const fs::path& path, const ModDownload& download) {
  std::error_code ec;
  if (fs::is_directory(path, ec)) return std::nullopt;
  auto bytes = read_file(path);
  if (!bytes) return std::nullopt;
  if (download.size != 0 && bytes->size() != download.size) return std::nullopt;
  if (hex_digest(download.algo, *bytes) != download.hash) return std::nullopt;
  return std::move(*bytes);
}

bool file_matches(const fs::path& path, const ModDownload& download) {
  return verified_file_bytes(path, download).has_value();
}

void emit_client_progress(const EmitFn& emit, std::size_t done, std::size_t total, const std::string& file) {
  if (!emit) return;
  Json payload = Json::object();
  payload["done"] = done;
  payload["total"] = total;
  payload["file"] = file;
  try {
    emit("client-progress", payload);
  } catch (...) {
    // Progress is informational; a failed emit never stops an install.
  }
}

Result<Json> install_mods(const fs::path& game_dir, const fs::path& cache_dir,
                          const std::vector<ModDownload>& downloads, const EmitFn& emit,
                          const std::vector<std::string>& origins) {
  const fs::path mods = game_dir / "mods";
  std::error_code ec;
  fs::create_directories(mods, ec);
  if (ec) return err(file_error("Can't create", mods, ec.value()));
  // The cache only saves downloads: without it every mod is fetched afresh.
  fs::create_directories(cache_dir, ec);

  // The managed-file list is read, acted on and rewritten as one step: a second
  // run for this profile (or one that removes the package) waits for this one.
  FolderLock lock(mods);

  const std::vector<std::string> old = read_managed_list(mods);
  // What the list names is the program's; it grows before each file is placed,
  // so a run that stops anywhere leaves no file of its own unlisted.
  std::vector<std::string> managed = old;
  Json kept = Json::array(), downloaded = Json::array(), removed = Json::array(), foreign = Json::array();
  std::uint64_t bytes = 0;
  const std::size_t total = downloads.size();

  // A file under a package name that the program did not place is the user's:
  // used as it is when it holds the package's bytes, never replaced.
  std::vector<bool> users(total, false);
  for (std::size_t i = 0; i < total; ++i) {
    const fs::path path = mods / downloads[i].filename;
    struct stat st {};
    if (contains_name(managed, downloads[i].filename) || ::lstat(path.c_str(), &st) != 0) continue;
    if (!file_matches(path, downloads[i]))
      return err(
          format("{} was not installed by Corvane Ravizav and differs from the package's file \xE2\x80\x93 "
                 "rename or remove it, then try again",
                 {path_text(path)}));
    users[i] = true;
  }

  for (std::size_t i = 0; i < total; ++i) {
    const ModDownload& d = downloads[i];
    emit_client_progress(emit, i, total, d.filename);
    if (users[i] || file_matches(mods / d.filename, d)) {
      kept.push_back(d.filename);
      continue;
    }
    // What goes into "mods" is always bytes that were verified just now.
    std::optional<std::string> body = verified_file_bytes(cache_dir / d.filename, d);
    if (!body) {
      HttpRequest request;
      request.url = d.url;
      request.total_timeout = kDownloadTimeout;
      request.read_error_bodies = false;
      request.max_body = kMaxModBytes;
      std::string refused;
      request.address_policy = [&](const std::string& url) {
        Status ok = check_download_address(url, origins);
        if (!ok) refused = ok.error();
        return ok;
      };
      HttpResult answer = http_client().send(request);
      if (!refused.empty()) return err("Can't download " + d.filename + ": " + refused);
      if (!answer.answered) return err("Can't download " + d.filename);
      if (answer.status < 200 || answer.status > 299)
        return err(d.filename + ": HTTP " + std::to_string(answer.status));
      if (!answer.error.empty()) return err(d.filename + ": " + answer.error);
      if (hex_digest(d.algo, answer.body) != d.hash)
        return err(d.filename + ": " + d.algo + " mismatch \xE2\x80\x93 download rejected");
      // A cache that can't be written (a full disk of its own) only costs the next download.
      (void)write_atomic(cache_dir / d.filename, answer.body);
      bytes += answer.body.size();
      body = std::move(answer.body);
    }
    if (!contains_name(managed, d.filename)) {
      managed.push_back(d.filename);
      if (auto s = write_managed_list(mods, managed); !s) return err(s.error());
    }
    // Through a temporary sibling and a rename, so a link planted in "mods" is
    // replaced, never followed.
    if (auto s = write_atomic(mods / d.filename, *body); !s) return err(s.error());
    downloaded.push_back(d.filename);
  }
  emit_client_progress(emit, total, total, "");

  // A formerly managed file that cannot be removed stays listed, for the next
  // run to try again, and is never taken for the user's.
  std::vector<std::string> still;
  for (const auto& name : old) {
    if (contains(downloads, name) || !is_safe_mod_file_name(name)) continue;
    if (::unlink((mods / name).c_str()) == 0) removed.push_back(name);
    else if (errno != ENOENT) still.push_back(name);
  }

  std::vector<std::string> files;
  for (std::size_t i = 0; i < total; ++i)
    if (!users[i]) files.push_back(downloads[i].filename);
  files.insert(files.end(), still.begin(), still.end());
  if (auto s = write_managed_list(mods, files); !s) return err(s.error());

  std::vector<std::string> others;
  for (const fs::path& entry : folder_entries(mods)) {
    std::string name = utf8_lossy(entry.filename().string());
    if (ends_with(name, ".jar") && !contains(downloads, name) && !contains_name(still, name))
      others.push_back(std::move(name));
  }
  std::sort(others.begin(), others.end());
  for (auto& n : others) foreign.push_back(std::move(n));

  Json report = Json::object();
  report["kept"] = std::move(kept);
  report["downloaded"] = std::move(downloaded);
  report["removed"] = std::move(removed);
  report["foreign"] = std::move(foreign);
  report["bytes"] = bytes;
  return report;
}

}  // namespace corvane
