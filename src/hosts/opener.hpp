// The opener: hands a web, mail or telephone address, a folder or a file to the
// desktop's default handler (xdg-open), started with an argument list, never
// through a shell.
#pragma once

#include <string>
#include <string_view>

#include "util/env.hpp"
#include "util/fs.hpp"
#include "util/result.hpp"

namespace corvane::platform {

// Whether open_url accepts the address: http, https, mailto and tel only.
bool opener_accepts_url(std::string_view url);

class Opener {
 public:
  // `program` is started as `program TARGET`.
  explicit Opener(fs::path program) : program_(std::move(program)) {}
  // xdg-open from the PATH of `env`.
  static Opener system(const Env& env);

  Status open_url(const std::string& url) const;
  Status open_path(const fs::path& path) const;

 private:
  Status start(const std::string& target) const;
  fs::path program_;
};

}  // namespace corvane::platform
