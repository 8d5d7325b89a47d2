#pragma once

#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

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
// Before each write into a folder, the temporary files that writes cut short
// left there are removed: those of the user that are some minutes old and
// that no write still holds (each write locks its temporary file until the
// rename).
//
// The file keeps the permission bits the target had (those of the file a link
// pointed at); a new file gets the process's umask applied to 0666.
Status write_atomic(const fs::path& target, std::string_view bytes);
// The same with the permission bits given (the token and the account's cached
// answers are 0600), whatever the old file had.
Status write_atomic(const fs::path& target, std::string_view bytes, unsigned mode);

// For the user's own files that may be links (a list shared between game
// folders, dotfiles): the file a link at `target` leads to is replaced,
// atomically in its own folder, and the link stays. Otherwise as above.
Status write_atomic_through_links(const fs::path& target, std::string_view bytes);

// The path a chain of links at `path` ends in (`path` itself when it is no link).
Result<fs::path> link_destination(const fs::path& path);

// The permission bits of the regular file at `path` (links followed), or none.
std::optional<unsigned> file_mode(const fs::path& path);

// Whether the user made the regular file at `path` (links followed) read-only:
// its owner may not write it. Decided by its bits alone, also for root, whom
// the bits do not stop.
bool is_read_only(const fs::path& path);

// A write_atomic whose bytes come piece by piece (a download): the temporary
// sibling is made, named and locked as write_atomic's own, and only commit()
// flushes it and renames it over the target. Dropped before that, it is
// removed. Errors name the target, as write_atomic's do.
class AtomicFile {
 public:
  static Result<AtomicFile> create(const fs::path& target);
  AtomicFile(AtomicFile&& other) noexcept;
  AtomicFile& operator=(AtomicFile&&) = delete;
  ~AtomicFile();
  int fd() const { return fd_; }
  const fs::path& temp_path() const { return tmp_; }
  Status commit();

 private:
  AtomicFile(fs::path target, fs::path tmp, int fd) : target_(std::move(target)), tmp_(std::move(tmp)), fd_(fd) {}
  fs::path target_, tmp_;
  int fd_ = -1;
};

// Removes from `folder`, and from its subfolders down to `depth` levels (links
// not followed), the temporary files that writes cut short left there, by the
// rule write_atomic applies before each write: the user's own, some minutes
// old, and held by no write under way. For folders that are seldom written
// again.
void remove_write_leftovers(const fs::path& folder, int depth = 0);

// For tests that stop the process at a given moment: called with the target
// just before the rename that replaces it (null: none).
void set_before_rename_hook(void (*hook)(const fs::path& target));

// How long a FolderLock waits for another program copy's turn to end.
inline constexpr std::chrono::milliseconds kFolderLockWait = std::chrono::minutes(2);

// Where FolderLock keeps the turns that other program copies see: a lock file
// per folder (named after a hash of its canonical path) in the first of
// `dirs` that can hold one (the program's data folder's "locks", then a
// private folder of the user's, for a data folder that can't), so nothing new
// goes into the folders guarded. Every copy tries them in the same order and
// so meets the others in the same file. Until they are set, turns are taken
// within this process only.
void set_folder_lock_dirs(std::vector<fs::path> dirs);
void set_folder_lock_dir(const fs::path& dir);  // one place
// The lock file of `folder` in the first place; empty while none is set.
fs::path folder_lock_file(const fs::path& folder);

// Held over a read-change-write of files in one folder, so that two runs that
// meet there take turns and the second reads what the first wrote: runs in
// this process and in other program copies (a browser host beside the
// desktop program, two desktop programs) alike. Within the process the second
// waits as long as it takes; behind another copy it waits up to `limit` and
// is then refused: "Another copy of Corvane Ravizav is still working in
// {folder} – try again once it is done". When none of the places can hold a
// lock file, a folder that can't be written anyway gets the turn within the
// process, so that the write tells what fails; any other is refused, as a
// write there could undo another copy's: "Can't make sure no other copy of
// Corvane Ravizav is writing in {folder}: {why}". One lock per folder (two
// spellings of one folder share it). A holder never takes a second folder
// lock, so there is no order to keep.
class FolderLock {
 public:
  static Result<FolderLock> take(const fs::path& folder, std::chrono::milliseconds limit = kFolderLockWait);
  FolderLock(FolderLock&& other) noexcept;
  FolderLock& operator=(FolderLock&&) = delete;
  ~FolderLock();

 private:
  FolderLock() = default;
  std::shared_ptr<std::mutex> mutex_;
  std::unique_lock<std::mutex> hold_;
  int fd_ = -1;  // the lock file, flock'ed, while held
};

}  // namespace corvane
