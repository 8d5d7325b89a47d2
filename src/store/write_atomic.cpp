#include "store/write_atomic.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <map>
#include <memory>
#include <mutex>

namespace corvane {
namespace {

// One lock per target path, kept while anybody uses it.
class TargetLocks {
 public:
  std::shared_ptr<std::mutex> get(const std::string& key) {
    std::lock_guard<std::mutex> g(m_);
    auto& weak = locks_[key];
    auto strong = weak.lock();
    if (!strong) {
      strong = std::make_shared<std::mutex>();
      weak = strong;
    }
    // Drop entries nobody holds any more so the map does not grow forever.
    for (auto it = locks_.begin(); it != locks_.end();) {
      if (it->second.expired()) it = locks_.erase(it);
      else ++it;
    }
    return strong;
  }

 private:
  std::mutex m_;
  std::map<std::string, std::weak_ptr<std::mutex>> locks_;
};

TargetLocks& target_locks() {
  static auto* locks = new TargetLocks;  // never destroyed: detached threads may write at exit
  return *locks;
}

std::string lock_key(const fs::path& target) {
  std::error_code ec;
  fs::path abs = fs::absolute(target, ec);
  return (ec ? target : abs).lexically_normal().native();
}

}  // namespace

fs::path atomic_temp_path(const fs::path& target) {
  fs::path tmp = target;
  tmp += ".corvane-tmp";
  return tmp;
}

Status write_atomic(const fs::path& target, std::string_view bytes) { return write_atomic(target, bytes, 0644); }

Status write_atomic(const fs::path& target, std::string_view bytes, unsigned mode) {
  auto lock = target_locks().get(lock_key(target));
  std::lock_guard<std::mutex> g(*lock);

  fs::path tmp = atomic_temp_path(target);
  if (auto st = write_file(tmp, bytes, mode, true); !st) return st;
  if (::rename(tmp.c_str(), target.c_str()) != 0) return err(errno_text(errno));
  return {};
}

}  // namespace corvane
