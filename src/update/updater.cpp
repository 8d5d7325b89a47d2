#include "update/updater.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <map>
#include <mutex>
#include <vector>

#include "api/http.hpp"
#include "context/context.hpp"
#include "corvane/build_settings.hpp"
#include "os/process.hpp"
#include "update/version.hpp"
#include "util/fs.hpp"
#include "util/text.hpp"

namespace corvane {

namespace {

constexpr std::size_t kMaxManifestBytes = 1u << 20;
constexpr auto kConnectTimeout = std::chrono::seconds(30);
// A download that moves less than a byte a second for this long has stalled.
constexpr auto kStallTime = std::chrono::seconds(60);
// Every download's file in the download folder is named this and six letters.
constexpr std::string_view kPackagePrefix = "package-";

// A GET in which every address on the way passes check_update_address; an
// answer outside 200-299 is a failure. A refused address is reported as it
// is, everything else by its reason alone ("HTTP 404", the transfer's error,
// "timed out" when the request's own time limit ended it).
Status updater_get(HttpRequest request, const HttpTimeouts& timeouts) {
  std::string refused;
  request.address_policy = [&refused](const std::string& url) {
    Status ok = check_update_address(url);
    if (!ok) refused = ok.error();
    return ok;
  };
  request.read_error_bodies = false;
  HttpResult answer = http_client(timeouts).send(request);
  if (!refused.empty()) return err(refused);
  if (answer.timed_out && timeouts.total.count() > 0) return err("timed out");
  if (!answer.ok()) return err(answer.error);
  if (!answer.success()) return err("HTTP " + std::to_string(answer.status));
  return {};
}

// The open files of finished downloads, each holding its package's lock until
// the package is installed or dropped: another copy's clean-up (a second start
// against the same cache) must not take a verified package from under its
// install.
class HeldPackages {
 public:
  void hold(const std::string& path, int fd) {
    std::lock_guard<std::mutex> g(m_);
    if (auto old = fds_.find(path); old != fds_.end()) ::close(old->second);
    fds_[path] = fd;
  }
  int fd(const std::string& path) {
    std::lock_guard<std::mutex> g(m_);
    auto it = fds_.find(path);
    return it == fds_.end() ? -1 : it->second;
  }
  void release(const std::string& path) {
    std::lock_guard<std::mutex> g(m_);
    if (auto it = fds_.find(path); it != fds_.end()) {
      ::close(it->second);
      fds_.erase(it);
    }
  }

 private:
  std::mutex m_;
  std::map<std::string, int> fds_;
};

HeldPackages& held_packages() {
  static auto* held = new HeldPackages;  // never destroyed: detached threads may install at exit
  return *held;
}

// The checked copies beside the program, each holding its lock until its
// first start has settled it (the watcher takes the lock over).
HeldPackages& held_copies() {
  static auto* held = new HeldPackages;
  return *held;
}

// The real updater's download folder: $XDG_CACHE_HOME/<identifier>/updates,
// none without a cache folder of the user's (never a fixed name in /tmp, which
// another user could take first, nor a path relative to the start folder).
std::optional<fs::path> program_download_dir(const AppContext& ctx, const Env& env) {
  auto cache = xdg_base_dir(env, "XDG_CACHE_HOME", ".cache");
  if (!cache) return std::nullopt;
  return *cache / ctx.identifier / "updates";
}

const char* const kNoDownloadDir =
    "this copy has no folder of its own to download updates to (neither XDG_CACHE_HOME nor HOME is an absolute path)";

}  // namespace

Result<UpdaterConfig> make_updater_config(const UpdaterSettings& settings, std::string current_version,
                                          const std::optional<std::string>& endpoint, fs::path download_dir) {
  auto key = parse_update_pubkey(settings.pubkey);
  if (!key) return err(key.error());
  UpdaterConfig u;
  u.key = *key;
  u.current_version = std::move(current_version);
  u.download_dir = std::move(download_dir);
  // The address is checked when it is fetched.
  if (endpoint) u.endpoint = *endpoint;
  else if (!settings.endpoints.empty()) u.endpoint = settings.endpoints.front();
  return u;
}

Result<UpdaterConfig> make_updater_config(const AppContext& ctx, const Env& env,
                                          const std::optional<std::string>& endpoint) {
  return make_updater_config(ctx.updater, ctx.version, endpoint, program_download_dir(ctx, env).value_or(fs::path()));
}

Result<std::optional<UpdateInfo>> check_for_update(const UpdaterConfig& updater, std::chrono::milliseconds timeout) {
  // A zero time-out would mean none to the HTTP client.
  if (timeout.count() <= 0) return err("timed out");
  std::string text;
  HttpRequest request;
  request.url = updater.endpoint;
  request.max_body = kMaxManifestBytes;
  request.on_body = [&text](std::string_view piece, std::optional<std::size_t>) {
    text.append(piece);
    return true;
  };
  if (Status got = updater_get(std::move(request), HttpTimeouts{kConnectTimeout, timeout}); !got)
    return err(got.error());
  return read_update_manifest(text, updater.current_version);
}

Result<std::string> download_update(const UpdaterConfig& updater, const UpdateInfo& update,
                                    const DownloadProgress& progress) {
  if (!update.raw.is_object() || !update.raw.contains("platforms") || !update.raw["platforms"].is_object())
    return err("the update has no package");
  auto entry = package_entry(update.raw);
  if (!entry) return err(entry.error());
  if (!*entry) return err("the update has no package for " + std::string(update_platform()));
  const PackageEntry& p = **entry;

  std::error_code ec;
  if (updater.download_dir.empty()) return err(kNoDownloadDir);
  // Never into a folder another user put in the way: it could be a link to
  // any folder of this user's.
  if (Status own = make_own_folder(updater.download_dir); !own)
    return err("cannot download the update: " + own.error());
  ::chmod(updater.download_dir.c_str(), 0700);
  std::string name = (updater.download_dir / (std::string(kPackagePrefix) + "XXXXXX")).string();
  int fd = ::mkostemp(name.data(), O_CLOEXEC);
  if (fd < 0) return err("cannot create a file in " + path_text(updater.download_dir) + ": " + errno_text(errno));
  // Held while the file is written, checked and installed, so that another
  // copy's clean-up leaves it be.
  (void)::flock(fd, LOCK_EX | LOCK_NB);
  const fs::path file = name;
  auto discard = [&](std::string message) -> Result<std::string> {
    if (fd >= 0) ::close(fd);
    fs::remove(file, ec);
    return err(std::move(message));
  };

  const std::string what = "the update download";
  std::size_t received = 0;
  HttpRequest request;
  request.url = p.url;
  // A stated size only ever lowers the cap.
  request.max_body = std::min(p.size.value_or(updater.max_package_bytes), updater.max_package_bytes);
  request.stall_time = kStallTime;
  request.on_body =
      with_progress(file_sink(fd, path_text(file)), [&](std::size_t piece, std::optional<std::size_t> total) {
        received += piece;
        if (progress) progress(piece, total);
      });
  if (Status got = updater_get(std::move(request), HttpTimeouts{kConnectTimeout, updater.download_limit}); !got)
    return discard(what + " failed: " + got.error());
  if (p.size && received != *p.size)
    return discard(what + " failed: got " + std::to_string(received) + " bytes of " + std::to_string(*p.size));
  // The file stays open (its lock with it); a write the system deferred
  // fails here rather than at a close.
  if (::fsync(fd) != 0) return discard("cannot write " + path_text(file) + ": " + errno_text(errno));
  if (auto ok = verify_minisign(file, p.signature, updater.key); !ok)
    return discard("the update package was refused: " + ok.error());
  held_packages().hold(file.string(), fd);
  return file.string();
}

namespace {

// The copy beside the program that an install writes, checks and renames.
std::string install_copy_prefix(const fs::path& target) { return "." + target.filename().string() + ".update-"; }

// Starts the copy as the program is started to ask its version: it must run
// on this machine and name itself and the announced version.
InstallOutcome check_runs_as(const UpdaterConfig& updater, const fs::path& copy, const std::string& version) {
  const std::string refused = "the update package was refused: ";
  auto ran = os::run_for_output(copy, {"--version"}, updater.run_limit, 4096);
  if (!ran) return {err(refused + "it does not run on this machine (" + ran.error() + ")"), true};
  if (ran->timed_out) {
    // A machine under load may be slow to start it: not held against the package.
    return {err(refused + "it did not report its version within " +
                std::to_string(std::chrono::duration_cast<std::chrono::seconds>(updater.run_limit).count()) +
                " seconds")};
  }
  std::string line = ran->out.substr(0, ran->out.find('\n'));
  if (!line.empty() && line.back() == '\r') line.pop_back();
  const std::string name = updater.program_name + " ";
  if (ran->exit_code != 0 || !starts_with(line, name))
    return {err(refused + "it does not report a version of " + updater.program_name), true};
  const std::string reported = line.substr(name.size());
  if (compare_versions(reported, version) != 0)
    return {err(refused + "it reports version " + utf8_lossy(reported) + ", not " + utf8_lossy(version)), true};
  return {};
}

InstallOutcome replace_target(const UpdaterConfig& updater, const UpdateInfo& update, const std::string& package,
                              const fs::path& target) {
  const std::string where = path_text(target);
  auto entry = package_entry(
      update.raw.is_object() && update.raw.contains("platforms") ? update.raw : Json{{"platforms", Json::object()}});
  if (!entry) return {err(entry.error())};
  if (!*entry) return {err("cannot replace " + where + ": the update has no package")};

  int in = ::open(package.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) return {err("cannot read the update package " + path_text(package) + ": " + errno_text(errno))};
  int out = -1;
  // Held on a handle of its own until the copy is renamed or removed, so that
  // a start's clean-up (remove_leftover_installs) leaves it be; the writing
  // handle is closed before the copy is started, as a file open for writing
  // cannot be.
  int lock = -1;
  std::string name;
  for (int attempt = 0; attempt < 3 && lock < 0; ++attempt) {
    name = (target.parent_path() / (install_copy_prefix(target) + "XXXXXX")).string();
    out = ::mkostemp(name.data(), O_CLOEXEC);
    if (out < 0) break;
    lock = ::open(name.c_str(), O_RDONLY | O_CLOEXEC);
    struct stat st {};
    if (lock >= 0 && ::flock(lock, LOCK_EX) == 0 && ::fstat(lock, &st) == 0 && st.st_nlink > 0) break;
    // A clean-up took the new file before its lock: another name.
    if (lock < 0) ::unlink(name.c_str());
    if (lock >= 0) ::close(lock);
    lock = -1;
    ::close(out);
    out = -1;
  }
  if (out < 0 || lock < 0) {
    int e = errno;
    ::close(in);
    if (out >= 0) ::close(out);
    return {err("cannot replace " + where + ": " + errno_text(e))};
  }
  const fs::path temp = name;
  auto fail = [&](InstallOutcome why) -> InstallOutcome {
    if (in >= 0) ::close(in);
    if (out >= 0) ::close(out);
    std::error_code ec;
    fs::remove(temp, ec);
    ::close(lock);
    return why;
  };
  auto cannot = [&](const std::string& why) { return fail({err("cannot replace " + where + ": " + why)}); };

  Status wrote;
  Status read = read_pieces(in, [&](std::string_view piece) {
    wrote = write_all(out, piece);
    return wrote.ok();
  });
  if (!read) return cannot("cannot read the update package: " + read.error());
  if (!wrote) return cannot(wrote.error());
  ::close(in);
  in = -1;
  if (::fchmod(out, 0755) != 0 || ::fsync(out) != 0) return cannot(errno_text(errno));
  int rc = ::close(out);
  out = -1;
  if (rc != 0) return cannot(errno_text(errno));
  // What is renamed into place is exactly what was checked.
  if (auto ok = verify_minisign(temp, (*entry)->signature, updater.key); !ok)
    return cannot("the update package was refused: " + ok.error());
  // A signed file is not yet this program: another platform's build or any
  // other file the key signed would leave nothing that starts.
  if (InstallOutcome runs = check_runs_as(updater, temp, update.version); !runs) return fail(std::move(runs));
  // It takes the program's place only once its first real start got far
  // enough (take_staged_update); until then the program that works stays.
  (void)flush_folder(target.parent_path());
  held_copies().hold(temp.string(), lock);
  InstallOutcome staged;
  staged.staged = temp;
  staged.target = target;
  return staged;
}

}  // namespace

InstallOutcome install_update(const UpdaterConfig& updater, const UpdateInfo& update, const std::string& package,
                              const fs::path& target) {
  InstallOutcome s = replace_target(updater, update, package, target);
  // The download is never used again (every run downloads afresh), so it goes
  // whatever the outcome.
  std::error_code ec;
  fs::remove(package, ec);
  held_packages().release(package);
  return s;
}

int staged_update_lock(const fs::path& staged) { return held_copies().fd(staged.string()); }

void drop_staged_update(const fs::path& staged) {
  std::error_code ec;
  fs::remove(staged, ec);
  held_copies().release(staged.string());
}

Status take_staged_update(const fs::path& staged, const fs::path& target) {
  if (::rename(staged.c_str(), target.c_str()) != 0)
    return err("cannot replace " + path_text(target) + ": " + errno_text(errno));
  (void)flush_folder(target.parent_path());
  held_copies().release(staged.string());
  return {};
}

namespace {

// Removes the regular files in `folder` whose names `matches` that no one
// holds a lock on.
void remove_unlocked(const fs::path& folder, const std::function<bool(const std::string&)>& matches) {
  for (const fs::path& file : folder_entries(folder)) {
    std::error_code ec;
    if (!matches(file.filename().string()) || fs::is_symlink(file, ec) || !fs::is_regular_file(file, ec)) continue;
    int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0) continue;
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) {
      std::error_code gone;
      fs::remove(file, gone);
    }
    ::close(fd);
  }
}

}  // namespace

void remove_leftover_packages(const fs::path& download_dir) {
  // Only in a folder of this user's own: another user's link there could name
  // any folder of this user's.
  if (download_dir.empty() || !check_own_folder(download_dir)) return;
  remove_unlocked(download_dir, [](const std::string& name) { return name.rfind(kPackagePrefix, 0) == 0; });
}

void remove_leftover_installs(const fs::path& target) {
  const std::string prefix = install_copy_prefix(target);
  fs::path folder = target.parent_path();
  if (folder.empty()) folder = ".";
  // mkostemp's six letters, nothing else of the folder.
  remove_unlocked(folder, [&prefix](const std::string& name) {
    return name.size() == prefix.size() + 6 && name.rfind(prefix, 0) == 0;
  });
}

bool package_managed(const fs::path& program) {
  std::error_code ec;
  return fs::is_regular_file(program.parent_path() / build::package_marker, ec);
}

bool can_replace(const fs::path& target) {
  fs::path folder = target.parent_path();
  if (folder.empty()) folder = ".";
  // The effective ids decide what this process may write; EROFS counts too.
  return ::faccessat(AT_FDCWD, folder.c_str(), W_OK, AT_EACCESS) == 0;
}

fs::path running_executable() {
  static const fs::path path = [] {
    std::error_code ec;
    fs::path p = fs::read_symlink("/proc/self/exe", ec);
    if (ec) return fs::path("/proc/self/exe");
    struct stat named {
    }, image{};
    bool same = ::stat(p.c_str(), &named) == 0 && ::stat("/proc/self/exe", &image) == 0 &&
                named.st_dev == image.st_dev && named.st_ino == image.st_ino;
    return program_of_staged_copy(os::program_file_from_link(p, same));
  }();
  return path;
}

fs::path program_of_staged_copy(const fs::path& file) {
  const std::string name = file.filename().string();
  const std::string infix = ".update-";
  // ".NAME.update-" and mkostemp's six letters.
  if (name.size() < 1 + infix.size() + 6 + 1 || name[0] != '.') return file;
  const std::size_t at = name.size() - 6 - infix.size();
  if (name.compare(at, infix.size(), infix) != 0) return file;
  const std::string program = name.substr(1, at - 1);
  if (program.empty()) return file;
  return file.parent_path() / program;
}

ReleaseUpdater::ReleaseUpdater(const AppContext& ctx, const Env& env, InstallTarget target, bool enabled)
    : config_(make_updater_config(ctx, env, std::nullopt)),
      download_dir_(program_download_dir(ctx, env).value_or(fs::path())), target_(std::move(target)),
      enabled_(enabled) {}

Status ReleaseUpdater::can_download() {
  if (download_dir_.empty()) return err(kNoDownloadDir);
  if (Status own = make_own_folder(download_dir_); !own) return err("cannot download updates: " + own.error());
  return {};
}

Result<std::optional<UpdateInfo>> ReleaseUpdater::check(std::chrono::milliseconds timeout,
                                                        const std::optional<std::string>& endpoint) {
  if (!enabled_) return std::optional<UpdateInfo>();
  if (!config_) return err(config_.error());
  UpdaterConfig config = *config_;
  if (endpoint) config.endpoint = *endpoint;
  return check_for_update(config, timeout);
}

Result<std::string> ReleaseUpdater::download(const UpdateInfo& update, DownloadProgress progress) {
  if (!config_) return err(config_.error());
  return download_update(*config_, update, progress);
}

InstallOutcome ReleaseUpdater::install(const UpdateInfo& update, const std::string& package) {
  if (!config_) return {err(config_.error())};
  return install_update(*config_, update, package, target_.program);
}

void ReleaseUpdater::remove_leftovers() {
  remove_leftover_packages(download_dir_);
  remove_leftover_installs(target_.program);
}

}  // namespace corvane
