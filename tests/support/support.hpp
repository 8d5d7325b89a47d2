// Helpers shared by the tests: temporary folders, waiting for a condition.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>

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
void write_text(const fs::path& p, const std::string& text);

fs::path fixture(const std::string& name);

}  // namespace corvane::test
