#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string_view>

#include "util/fs.hpp"
#include "util/result.hpp"

namespace corvane {

// Replaces `target` with `bytes`: writes a temporary sibling that no one else
// can have taken ("<target>.corvane-tmp-<random>", created exclusively, never
// through a link), flushes it to disk, renames it over the target and flushes
// the folder, so an interruption or a power cut leaves the old file or the new
// one. A link at the target is replaced, not followed. The temporary file is
// removed on every failure. The error text names the target and gives the
// failing step's system error: "Can't write {target}: {reason}".
//
// The file keeps the permission bits the target had (those of the file a link
// pointed at); a new file gets the process's umask applied to 0666.
Status write_atomic(const fs::path& target, std::string_view bytes);
// The same with the permission bits given (the token and the account's cached
// answers are 0600), whatever the old file had.
Status write_atomic(const fs::path& target, std::string_view bytes, unsigned mode);

// The permission bits of the regular file at `path` (links followed), or none.
std::optional<unsigned> file_mode(const fs::path& path);

// Held over a read-change-write of files in one folder, so that two runs that
// meet there take turns and the second reads what the first wrote. The second
// waits; nobody is refused. One lock per folder (two spellings of one folder
// share it). A holder never takes a second folder lock, so there is no order
// to keep.
class FolderLock {
 public:
  explicit FolderLock(const fs::path& folder);
  FolderLock(const FolderLock&) = delete;
  FolderLock& operator=(const FolderLock&) = delete;

 private:
  std::shared_ptr<std::mutex> mutex_;
  std::unique_lock<std::mutex> hold_;
};

}  // namespace corvane
