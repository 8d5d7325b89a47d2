#include "store/write_atomic.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <ctime>
#include <map>
#include <utility>

#include "util/clock.hpp"
#include "util/crypto.hpp"
#include "util/text.hpp"

namespace corvane {
namespace {

constexpr std::string_view kTempMark = ".corvane-tmp-";
constexpr std::size_t kSuffixLength = 16;  // hex digits of the random part
constexpr std::size_t kNameMax = 255;
// A temporary file this old that no write holds is a leftover of a write cut
// short. The age covers a write that has just created its file and not yet
// locked it, and copies that write without the lock.
constexpr std::time_t kLeftoverAge = 5 * 60;

std::atomic<void (*)(const fs::path&)> before_rename_hook{nullptr};

std::string random_suffix() {
  if (auto r = random_bytes(8)) return hex_encode(*r);
  // The exclusive create decides; without random bytes a counter still keeps
  // one name from being proposed twice.
  static std::atomic<std::uint64_t> counter{0};
  std::uint64_t n = (static_cast<std::uint64_t>(::getpid()) << 32) ^ counter.fetch_add(1);
  return hex_encode(std::string_view(reinterpret_cast<const char*>(&n), sizeof n));
}

fs::path temp_candidate(const fs::path& target) {
  std::string name = target.filename().native();
  // A long file name still leaves room for the mark and the random part.
  const std::size_t room = kNameMax - kTempMark.size() - kSuffixLength;
  if (name.size() > room) name.resize(room);
  return target.parent_path() / (name + std::string(kTempMark) + random_suffix());
}

bool is_hex_digit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }

// "<name>.corvane-tmp-<16 hex digits>", as temp_candidate makes them.
bool is_temp_name(std::string_view name) {
  if (name.size() < kTempMark.size() + kSuffixLength) return false;
  std::string_view suffix = name.substr(name.size() - kSuffixLength);
  for (char c : suffix)
    if (!is_hex_digit(c)) return false;
  return name.substr(name.size() - kSuffixLength - kTempMark.size(), kTempMark.size()) == kTempMark;
}

// Removes one leftover when it is the user's own regular file, old enough,
// and no write holds its lock (the lock of a live write, in this process or
// another, makes the try fail).
void remove_if_leftover(const fs::path& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return;
  struct stat st {};
  const auto now = static_cast<std::time_t>(unix_now_secs());
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == ::geteuid() && now - st.st_mtime >= kLeftoverAge &&
      ::flock(fd, LOCK_EX | LOCK_NB) == 0) {
    // Still the file that was checked, not one made under the name since.
    struct stat again {};
    if (::lstat(path.c_str(), &again) == 0 && again.st_ino == st.st_ino && again.st_dev == st.st_dev)
      ::unlink(path.c_str());
  }
  ::close(fd);
}

// Leftovers of writes cut short (a kill, a power cut) are removed from a
// folder before each write into it.
void remove_leftovers(const fs::path& folder) {
  for (const fs::path& entry : folder_entries(folder.empty() ? fs::path(".") : folder))
    if (is_temp_name(entry.filename().native())) remove_if_leftover(entry);
}

Status fail_with(int e, int fd, const fs::path& tmp) {
  ::unlink(tmp.c_str());
  if (fd >= 0) ::close(fd);
  return err(errno_text(e));
}

// A fresh temporary sibling of `target`, open for writing and locked.
Result<std::pair<fs::path, int>> open_temp(const fs::path& target, std::optional<unsigned> mode) {
  remove_leftovers(target.parent_path());
  // With no mode to set, the kernel applies the umask to 0666; otherwise the
  // file is private until its bits are set.
  const mode_t create_mode = mode ? 0600 : 0666;
  fs::path tmp;
  int fd = -1;
  for (int attempt = 0; attempt < 32 && fd < 0; ++attempt) {
    tmp = temp_candidate(target);
    fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, create_mode);
    if (fd < 0 && errno != EEXIST) return err(errno_text(errno));
  }
  if (fd < 0) return err(errno_text(EEXIST));
  // Held until the rename is done, so that no clean-up takes the file from
  // under this write. A file system without locks still has the age rule.
  (void)::flock(fd, LOCK_EX | LOCK_NB);
  return std::make_pair(tmp, fd);
}

// Sets the bits, flushes the file to disk and renames it over the target;
// the file is closed (and on failure removed) in every case.
Status put_in_place(const fs::path& target, const fs::path& tmp, int fd, std::optional<unsigned> mode) {
  if (mode && ::fchmod(fd, static_cast<mode_t>(*mode)) != 0) return fail_with(errno, fd, tmp);
  if (::fsync(fd) != 0) return fail_with(errno, fd, tmp);
  if (auto hook = before_rename_hook.load()) hook(target);
  if (::rename(tmp.c_str(), target.c_str()) != 0) return fail_with(errno, fd, tmp);
  // The data is on disk already (fsync above); a late close error changes nothing.
  ::close(fd);
  return flush_folder(target.parent_path());
}

Status replace(const fs::path& target, std::string_view bytes, std::optional<unsigned> mode) {
  auto temp = open_temp(target, mode);
  if (!temp) return std::move(temp).take_error();
  auto [tmp, fd] = *temp;
  if (Status wrote = write_all(fd, bytes); !wrote) {
    ::unlink(tmp.c_str());
    ::close(fd);
    return wrote;
  }
  return put_in_place(target, tmp, fd, mode);
}

// One lock per folder, kept while anybody holds or waits for it.
class FolderLocks {
 public:
  std::shared_ptr<std::mutex> get(const std::string& key) {
    std::lock_guard<std::mutex> g(m_);
    for (auto it = locks_.begin(); it != locks_.end();) {
      if (it->second.expired()) it = locks_.erase(it);
      else ++it;
    }
    auto& weak = locks_[key];
    auto strong = weak.lock();
    if (!strong) {
      strong = std::make_shared<std::mutex>();
      weak = strong;
    }
    return strong;
  }

 private:
  std::mutex m_;
  std::map<std::string, std::weak_ptr<std::mutex>> locks_;
};

FolderLocks& folder_locks() {
  static auto* locks = new FolderLocks;  // never destroyed: detached threads may write at exit
  return *locks;
}

std::string folder_key(const fs::path& folder) {
  std::error_code ec;
  fs::path p = fs::weakly_canonical(folder, ec);
  if (ec) {
    p = fs::absolute(folder, ec);
    if (ec) p = folder;
    p = p.lexically_normal();
  }
  std::string key = p.native();
  while (key.size() > 1 && key.back() == '/') key.pop_back();
  return key;
}

// The user sees these errors: each names the file it was about.
Status named(const fs::path& target, Status s) {
  if (s) return s;
  return err(file_error("Can't write", target, s.error()));
}

}  // namespace

std::optional<unsigned> file_mode(const fs::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  return static_cast<unsigned>(st.st_mode & 0777);
}

Status write_atomic(const fs::path& target, std::string_view bytes) {
  return named(target, replace(target, bytes, file_mode(target)));
}

Status write_atomic(const fs::path& target, std::string_view bytes, unsigned mode) {
  return named(target, replace(target, bytes, mode));
}

Result<fs::path> link_destination(const fs::path& path) {
  fs::path p = path;
  // As many hops as the system follows itself before it calls it a loop.
  for (int hop = 0; hop < 40; ++hop) {
    struct stat st {};
    if (::lstat(p.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return p;
    std::error_code ec;
    fs::path next = fs::read_symlink(p, ec);
    if (ec) return err(errno_text(ec.value()));
    p = next.is_absolute() ? next : p.parent_path() / next;
  }
  return err(errno_text(ELOOP));
}

Status write_atomic_through_links(const fs::path& target, std::string_view bytes) {
  auto destination = link_destination(target);
  if (!destination) return err(file_error("Can't write", target, destination.error()));
  return write_atomic(*destination, bytes);
}

bool is_read_only(const fs::path& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && (st.st_mode & S_IWUSR) == 0;
}

void set_before_rename_hook(void (*hook)(const fs::path& target)) { before_rename_hook.store(hook); }

void remove_write_leftovers(const fs::path& folder, int depth) {
  remove_leftovers(folder);
  if (depth <= 0) return;
  for (const fs::path& entry : folder_entries(folder)) {
    struct stat st {};
    if (::lstat(entry.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) remove_write_leftovers(entry, depth - 1);
  }
}

Result<AtomicFile> AtomicFile::create(const fs::path& target) {
  auto temp = open_temp(target, file_mode(target));
  if (!temp) return err(file_error("Can't write", target, temp.error()));
  return AtomicFile(target, temp->first, temp->second);
}

AtomicFile::AtomicFile(AtomicFile&& other) noexcept
    : target_(std::move(other.target_)), tmp_(std::move(other.tmp_)), fd_(std::exchange(other.fd_, -1)) {}

AtomicFile::~AtomicFile() {
  if (fd_ < 0) return;
  ::unlink(tmp_.c_str());
  ::close(fd_);
}

Status AtomicFile::commit() {
  if (fd_ < 0) return err(file_error("Can't write", target_, errno_text(EBADF)));
  const int fd = std::exchange(fd_, -1);
  return named(target_, put_in_place(target_, tmp_, fd, file_mode(target_)));
}

namespace {

struct LockDirs {
  std::mutex m;
  std::vector<fs::path> dirs;
};

LockDirs& lock_dirs() {
  static auto* d = new LockDirs;  // never destroyed: detached threads may write at exit
  return *d;
}

// The folder's lock file in each place, in the order they are tried.
std::vector<fs::path> lock_files_of_key(const std::string& key) {
  std::lock_guard<std::mutex> g(lock_dirs().m);
  std::vector<fs::path> out;
  const std::string name = hex_digest("sha256", key).substr(0, 32) + ".lock";
  for (const fs::path& dir : lock_dirs().dirs) out.push_back(dir / name);
  return out;
}

// The lock file, made when missing. One that exists in a folder that can no
// longer be written is opened for reading, which is enough to lock it: the
// copies that made it before still meet there.
int open_lock_file(const fs::path& file, int& error) {
  std::error_code ec;
  fs::create_directories(file.parent_path(), ec);
  int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd >= 0) return fd;
  error = errno;
  return ::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
}

}  // namespace

void set_folder_lock_dirs(std::vector<fs::path> dirs) {
  std::lock_guard<std::mutex> g(lock_dirs().m);
  lock_dirs().dirs = std::move(dirs);
}

void set_folder_lock_dir(const fs::path& dir) { set_folder_lock_dirs({dir}); }

fs::path folder_lock_file(const fs::path& folder) {
  auto files = lock_files_of_key(folder_key(folder));
  return files.empty() ? fs::path() : files.front();
}

Result<FolderLock> FolderLock::take(const fs::path& folder, std::chrono::milliseconds limit) {
  const std::string key = folder_key(folder);
  FolderLock lock;
  lock.mutex_ = folder_locks().get(key);
  lock.hold_ = std::unique_lock<std::mutex>(*lock.mutex_);
  const std::vector<fs::path> files = lock_files_of_key(key);
  if (files.empty()) return lock;

  const auto deadline = std::chrono::steady_clock::now() + limit;
  std::string why;
  for (const fs::path& file : files) {
    int error = 0;
    const int fd = open_lock_file(file, error);
    if (fd < 0) {
      why += (why.empty() ? "" : "; ") + file_error("Can't create", file, error);
      continue;
    }
    const int lock_error = lock_file_until(fd, deadline);
    if (lock_error == 0) {
      lock.fd_ = fd;
      return lock;
    }
    if (lock_error == ETIMEDOUT) {
      ::close(fd);
      return err(format("Another copy of Corvane Ravizav is still working in {} \xE2\x80\x93 try again once it is done",
                        {path_text(folder)}));
    }
    // A file system without locks: the next place.
    ::close(fd);
    why += (why.empty() ? "" : "; ") + file_error("Can't lock", file, lock_error);
  }
  // No place holds a turn. Where the folder can't be written anyway, the
  // write itself tells what fails; anywhere else it could undo another copy's.
  if (folder_write_error(folder)) return lock;
  return err(format("Can't make sure no other copy of Corvane Ravizav is writing in {}: {}", {path_text(folder), why}));
}

FolderLock::FolderLock(FolderLock&& other) noexcept
    : mutex_(std::move(other.mutex_)), hold_(std::move(other.hold_)), fd_(std::exchange(other.fd_, -1)) {}

FolderLock::~FolderLock() {
  // The other copies' turn first, then this process's.
  if (fd_ >= 0) ::close(fd_);
}

}  // namespace corvane
