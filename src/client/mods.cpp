#include "client/mods.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <functional>
#include <stdexcept>
#include <system_error>

#include "api/http.hpp"
#include "store/write_atomic.hpp"
#include "util/crypto.hpp"
#include "util/fs.hpp"
#include "util/text.hpp"

namespace corvane {
namespace {

// A mod bigger than this is refused: the signed size bounds each download
// further, and nothing is held in memory whole.
constexpr std::size_t kMaxModBytes = std::size_t{512} << 20;
constexpr auto kDownloadTimeout = std::chrono::seconds(300);

bool contains(const std::vector<ModDownload>& list, const std::string& name) {
  return std::any_of(list.begin(), list.end(), [&](const ModDownload& d) { return d.filename == name; });
}

bool contains_name(const std::vector<std::string>& names, const std::string& name) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

// Whether the regular file at `path` (links followed) has the download's size
// (unless 0) and digest, read piece by piece; each piece also goes to `copy`
// when set, which stops the reading by answering false.
bool stream_matches(const fs::path& path, const ModDownload& download,
                    const std::function<bool(std::string_view)>& copy = nullptr) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat st {};
  bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) &&
            (download.size == 0 || static_cast<std::uint64_t>(st.st_size) == download.size);
  Digest digest(download.algo);
  std::uint64_t total = 0;
  auto take = [&](std::string_view piece) {
    total += piece.size();
    digest.update(piece);
    ok = (download.size == 0 || total <= download.size) && (!copy || copy(piece));
    return ok;
  };
  if (ok && !read_pieces(fd, take)) ok = false;
  ::close(fd);
  return ok && (download.size == 0 || total == download.size) && digest.hex() == download.hash;
}

// A copy of `source` on its way to `target` (not yet in place) when `source`
// holds the download's bytes; none when it does not.
Result<std::optional<AtomicFile>> verified_copy(const fs::path& source, const fs::path& target,
                                                const ModDownload& download) {
  {
    std::error_code ec;
    if (!fs::is_regular_file(source, ec)) return std::optional<AtomicFile>();
  }
  auto file = AtomicFile::create(target);
  if (!file) return err(file.error());
  Status wrote;
  const bool matches = stream_matches(source, download, [&](std::string_view piece) {
    wrote = write_all(file->fd(), piece);
    return wrote.ok();
  });
  if (!wrote) return err(file_error("Can't write", target, wrote.error()));
  if (!matches) return std::optional<AtomicFile>();
  return std::optional<AtomicFile>(std::move(*file));
}

}  // namespace

bool file_matches(const fs::path& path, const ModDownload& download) { return stream_matches(path, download); }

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
  auto lock = FolderLock::take(mods);
  if (!lock) return err(lock.error());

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
    // What goes into "mods" is always bytes that were verified just now, on
    // their way through a temporary sibling and a rename, so a link planted
    // in "mods" is replaced, never followed. Nothing is held in memory whole.
    auto cached = verified_copy(cache_dir / d.filename, mods / d.filename, d);
    if (!cached) return err(cached.error());
    std::optional<AtomicFile> placed = std::move(*cached);
    if (!placed) {
      auto file = AtomicFile::create(mods / d.filename);
      if (!file) return err(file.error());
      Digest digest(d.algo);
      std::uint64_t got = 0;
      HttpRequest request;
      request.url = d.url;
      request.total_timeout = kDownloadTimeout;
      request.read_error_bodies = false;
      // The signed size is all there is to take; a longer answer ends there.
      request.max_body = d.size != 0 && d.size < kMaxModBytes ? static_cast<std::size_t>(d.size) : kMaxModBytes;
      request.on_body = [&](std::string_view piece, std::optional<std::size_t>) {
        if (Status wrote = write_all(file->fd(), piece); !wrote)
          throw std::runtime_error(file_error("Can't write", mods / d.filename, wrote.error()));
        digest.update(piece);
        got += piece.size();
        return true;
      };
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
      // The cap above keeps a longer body out; a shorter one whose digest is
      // the signed one is the signed file, and its size is what was wrong.
      if (digest.hex() != d.hash) return err(d.filename + ": " + d.algo + " mismatch \xE2\x80\x93 download rejected");
      // A cache that can't be written (a full disk of its own) only costs the next download.
      if (auto copy = verified_copy(file->temp_path(), cache_dir / d.filename, d); copy && *copy)
        (void)(*copy)->commit();
      bytes += got;
      placed.emplace(std::move(*file));
    }
    if (!contains_name(managed, d.filename)) {
      managed.push_back(d.filename);
      if (auto s = write_managed_list(mods, managed); !s) return err(s.error());
    }
    if (auto s = placed->commit(); !s) return err(s.error());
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
