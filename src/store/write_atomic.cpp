#include "store/write_atomic.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <map>

#include "util/crypto.hpp"

namespace corvane {
namespace {

constexpr std::string_view kTempMark = ".corvane-tmp-";
constexpr std::size_t kNameMax = 255;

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
  const std::size_t room = kNameMax - kTempMark.size() - 16;
  if (name.size() > room) name.resize(room);
  return target.parent_path() / (name + std::string(kTempMark) + random_suffix());
}

Status fail_with(int e, int fd, const fs::path& tmp) {
  if (fd >= 0) ::close(fd);
  ::unlink(tmp.c_str());
  return err(errno_text(e));
}

Status replace(const fs::path& target, std::string_view bytes, std::optional<unsigned> mode) {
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

  if (Status wrote = write_all(fd, bytes); !wrote) {
    ::close(fd);
    ::unlink(tmp.c_str());
    return wrote;
  }
  if (mode && ::fchmod(fd, static_cast<mode_t>(*mode)) != 0) return fail_with(errno, fd, tmp);
  if (::fsync(fd) != 0) return fail_with(errno, fd, tmp);
  if (::close(fd) != 0) return fail_with(errno, -1, tmp);
  if (::rename(tmp.c_str(), target.c_str()) != 0) return fail_with(errno, -1, tmp);
  return flush_folder(target.parent_path());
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

FolderLock::FolderLock(const fs::path& folder)
    : mutex_(folder_locks().get(folder_key(folder))), hold_(*mutex_) {}

}  // namespace corvane
