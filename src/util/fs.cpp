/*
 * Provides file helpers over POSIX calls whose errors come back as the system's text. They read
 * whole files or pieces, write in full, take a flock with a deadline, flush folders, probe where
 * files can be made, and build the messages and fatal exits the user sees. read_file builds on
 * read_file_if_exists, which builds on read_pieces.
 */
#include "util/fs.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <thread>

#include "util/text.hpp"

namespace corvane {

Result<std::string> read_file(const fs::path& path) {
  auto r = read_file_if_exists(path);
  if (!r) return std::move(r).take_error();
  // A missing file, answered as none below, becomes the usual ENOENT text here.
  if (!*r) return err(errno_text(ENOENT));
  return std::move(**r);
}

Result<std::optional<std::string>> read_file_if_exists(const fs::path& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT) return std::optional<std::string>{};
    return err(errno_text(errno));
  }
  std::string out;
  Status read = read_pieces(fd, [&](std::string_view piece) {
    out.append(piece);
    return true;
  });
  ::close(fd);
  // The descriptor is closed before a read error is returned, so neither path keeps it open.
  if (!read) return std::move(read).take_error();
  return std::optional<std::string>(std::move(out));
}

Status read_pieces(int fd, const std::function<bool(std::string_view)>& take) {
  // Reads in 64 KiB pieces. Each piece's view is valid only during its take call, because the
  // buffer is reused.
  std::vector<char> buf(1 << 16);
  for (;;) {
    const ssize_t n = ::read(fd, buf.data(), buf.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return err(errno_text(errno));
    if (n == 0 || !take(std::string_view(buf.data(), static_cast<std::size_t>(n)))) return {};
  }
}

Status write_all(int fd, std::string_view bytes) {
  const char* p = bytes.data();
  std::size_t left = bytes.size();
  while (left > 0) {
    ssize_t n = ::write(fd, p, left);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return err(errno_text(errno));
    // A write that makes no progress is reported as EIO instead of looping forever.
    if (n == 0) return err(errno_text(EIO));
    p += n;
    left -= static_cast<std::size_t>(n);
  }
  return {};
}

int lock_file_until(int fd, std::chrono::steady_clock::time_point deadline) {
  // Pauses double from 5 ms to a cap of 200 ms: 5, 10, 20, 40, 80, 160, 200, 200 and so on.
  for (auto pause = std::chrono::milliseconds(5);; pause = std::min(pause * 2, std::chrono::milliseconds(200))) {
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) return 0;
    if (errno == EINTR) continue;
    if (errno != EWOULDBLOCK) return errno;
    const auto now = std::chrono::steady_clock::now();
    if (now >= deadline) return ETIMEDOUT;
    // The last pause is cut to the time left, so one more try happens at the deadline before
    // ETIMEDOUT.
    std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(pause, deadline - now));
  }
}

Status flush_folder(const fs::path& folder) {
  int fd = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return err(errno_text(errno));
  int rc = ::fsync(fd);
  // errno is saved because close may change it.
  int e = errno;
  ::close(fd);
  if (rc != 0 && e != EINVAL && e != ENOTSUP) return err(errno_text(e));
  return {};
}

bool metadata_readable(const fs::path& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0;
}

std::optional<std::string> folder_write_error(const fs::path& dir) {
  fs::path p = dir;
  for (;;) {
    struct stat st {};
    if (::stat(p.c_str(), &st) == 0) {
      if (!S_ISDIR(st.st_mode)) return errno_text(ENOTDIR);
      // access checks the real user and group IDs, not the effective ones.
      if (::access(p.c_str(), W_OK | X_OK) != 0) return errno_text(errno);
      return std::nullopt;
    }
    if (errno != ENOENT) return errno_text(errno);
    fs::path parent = p.parent_path();
    // The walk up ends with ENOENT when a relative path runs out of parents or the root itself is
    // missing.
    if (parent.empty() || parent == p) return errno_text(ENOENT);
    p = parent;
  }
}

std::string path_text(const fs::path& path) { return utf8_lossy(path.native()); }

std::vector<fs::path> folder_entries(const fs::path& dir) {
  std::vector<fs::path> out;
  std::error_code ec;
  // A failed open or step ends the loop with what was gathered so far.
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) out.push_back(it->path());
  return out;
}

std::string errno_text(int e) {
  std::string s = std::strerror(e);
  return s + " (os error " + std::to_string(e) + ")";
}

std::string file_error(std::string_view action, const fs::path& path, int e) {
  return file_error(action, path, errno_text(e));
}

std::string file_error(std::string_view action, const fs::path& path, std::string_view why) {
  std::string out(action);
  out += ' ';
  out += path_text(path);
  out += ": ";
  out += why;
  return out;
}

void fatal(const char* what) {
  std::fprintf(stderr, "%s\n", what);
  std::fflush(stderr);
  // _exit skips exit handlers and stream flushing, hence the explicit flush of stderr first.
  _exit(101);
}

void fatal(const std::string& what, const std::string& detail) {
  std::fprintf(stderr, "%s: %s\n", what.c_str(), detail.c_str());
  std::fflush(stderr);
  _exit(101);
}

}  // namespace corvane
