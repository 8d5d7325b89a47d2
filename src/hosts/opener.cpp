/*
 * Hands a vetted address or an existing absolute path to the opener program as its single
 * argument. open_url and open_path each check their target first, then share start(), which
 * reports only whether the program could be started.
 */
#include "hosts/opener.hpp"

#include <system_error>
#include <vector>

#include "context/permissions.hpp"
#include "os/process.hpp"
#include "os/system.hpp"

namespace corvane::platform {

namespace {
const std::vector<std::string>& url_patterns() {
  static const std::vector<std::string> p = {"http://*", "https://*", "mailto:*", "tel:*"};
  return p;
}
}  // namespace

bool opener_accepts_url(std::string_view url) {
  // Any control byte below 0x20, or DEL, rejects the address before the scheme patterns are tried.
  // For example, a line feed inside an otherwise valid https address is refused.
  for (unsigned char c : url)
    if (c < 0x20 || c == 0x7f) return false;
  return url_in_scope(url, url_patterns());
}

Opener Opener::system(const Env& env) {
  // With no PATH in env, a fixed default search path is used. If xdg-open is not found, the opener
  // keeps an empty program, and every later open fails in start().
  auto found = os::find_program("xdg-open", env.get_or("PATH", "/usr/local/bin:/usr/bin:/bin"));
  return Opener(found ? *found : fs::path());
}

Status Opener::open_url(const std::string& url) const {
  if (!opener_accepts_url(url)) return err("not allowed to open url " + url);
  return start(url);
}

Status Opener::open_path(const fs::path& path) const {
  // Absolute, so that a name starting with "-" cannot pass for an option.
  std::error_code ec;
  fs::path abs = fs::absolute(path, ec);
  if (ec || abs.empty()) return err("cannot open " + path_text(path));
  // A failed existence check counts as not existing, because fs::exists answers false when ec is
  // set.
  if (!fs::exists(abs, ec)) return err(path_text(abs) + " does not exist");
  return start(abs.native());
}

Status Opener::start(const std::string& target) const {
  if (program_.empty()) return err("xdg-open was not found");
  auto pid = os::start_detached(program_, {target});
  // Only a failure to start is reported, with the reason given by start_detached.
  if (!pid) return err("cannot start " + path_text(program_) + ": " + pid.error());
  return {};
}

}  // namespace corvane::platform
