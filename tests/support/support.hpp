// Helpers shared by the tests: temporary folders, waiting for a condition.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "util/json.hpp"

namespace corvane::test {

namespace fs = std::filesystem;

// A fresh folder under the system's temporary folder, removed with its contents.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const fs::path& path() const { return path_; }
  fs::path operator/(const std::string& name) const { return path_ / name; }

 private:
  fs::path path_;
};

// Polls `cond` until it holds or `timeout` passes; answers whether it held.
bool wait_until(const std::function<bool()>& cond, std::chrono::milliseconds timeout = std::chrono::seconds(20));

std::string read_text(const fs::path& p);
// The names in a folder, sorted.
std::vector<std::string> names_in(const fs::path& dir);
void write_text(const fs::path& p, const std::string& text);

fs::path fixture(const std::string& name);

// A folder made read-only while the object lives: by its mode, and for root
// (whom modes do not stop) by the immutable attribute. `writable()` tells
// whether that worked.
class ReadOnlyDir {
 public:
  explicit ReadOnlyDir(const fs::path& dir);
  ~ReadOnlyDir();
  ReadOnlyDir(const ReadOnlyDir&) = delete;
  ReadOnlyDir& operator=(const ReadOnlyDir&) = delete;
  bool writable() const;

 private:
  void set_immutable(bool on);
  fs::path dir_;
  bool immutable_ = false;
};

// A limit on the size of files the process writes, while the object lives: a
// write past it fails halfway (EFBIG) instead of raising SIGXFSZ.
class FileSizeLimit {
 public:
  explicit FileSizeLimit(unsigned long long bytes);
  ~FileSizeLimit();
  FileSizeLimit(const FileSizeLimit&) = delete;
  FileSizeLimit& operator=(const FileSizeLimit&) = delete;

 private:
  unsigned long long old_cur_;
  void (*old_signal_)(int);
};

// The permission bits of the file at `p` (links followed).
unsigned file_bits(const fs::path& p);

// Tasks that hold their thread until released. The object releases them when
// it goes and waits until none is still inside.
struct Stalls {
  std::atomic<int> started{0}, finished{0};

  Stalls() = default;
  Stalls(const Stalls&) = delete;
  Stalls& operator=(const Stalls&) = delete;
  ~Stalls();
  // Holds the calling thread until `release`.
  void hold();
  std::function<void()> task() {
    return [this] { hold(); };
  }
  void release();

 private:
  std::mutex m_;
  std::condition_variable cv_;
  bool released_ = false;
};

// Starts the test copy (tests/copies: a piece of the program as another copy
// runs it) with `role` and its JSON arguments, as a fresh process: spawned and
// exec'ed, never a fork of this test program and its threads. Its standard
// input reads from `stdin_fd` when one is given. Answers its pid, or -1.
int spawn_copy(const std::string& role, const Json& args, int stdin_fd = -1);
// Waits for a child process: its exit code, or -1 when a signal ended it.
int wait_exit(int pid);

// The member names of a JSON object, in their order.
std::vector<std::string> keys_of(const Json& obj);

}  // namespace corvane::test
