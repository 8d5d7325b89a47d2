#include "hosts/autostart.hpp"

#include <system_error>

#include "store/write_atomic.hpp"

namespace corvane::platform {

namespace {

bool has_control(std::string_view s) {
  for (unsigned char c : s)
    if (c < 0x20 || c == 0x7f) return true;
  return false;
}

// One argument of an Exec key: always double-quoted, with the characters that
// the quoting reserves escaped, then the string-value escaping applied on top
// (so a backslash in the path is written as four), and "%" doubled because it
// starts a field code.
std::string exec_quote(std::string_view arg) {
  std::string quoted = "\"";
  for (char c : arg) {
    if (c == '"' || c == '`' || c == '$' || c == '\\') quoted.push_back('\\');
    quoted.push_back(c);
  }
  quoted.push_back('"');
  std::string out;
  for (char c : quoted) {
    if (c == '\\') out += "\\\\";
    else if (c == '%') out += "%%";
    else out.push_back(c);
  }
  return out;
}

// A string value: only the backslash is reserved (the path is absolute, so
// it starts with no blank to keep).
std::string string_value(std::string_view text) {
  std::string out;
  for (char c : text) {
    if (c == '\\') out += "\\\\";
    else out.push_back(c);
  }
  return out;
}

}  // namespace

std::optional<fs::path> xdg_config_home(const Env& env) { return xdg_base_dir(env, "XDG_CONFIG_HOME", ".config"); }

std::optional<fs::path> autostart_file(const Env& env, std::string_view identifier) {
  auto config = xdg_config_home(env);
  if (!config) return std::nullopt;
  return *config / "autostart" / (std::string(identifier) + ".desktop");
}

Autostart::Autostart(std::optional<fs::path> file, fs::path program, std::string name)
    : file_(std::move(file)), program_(std::move(program)), name_(std::move(name)) {}

Status Autostart::possible() const {
  if (!file_)
    return err("there is no folder for the autostart entry (neither XDG_CONFIG_HOME nor HOME is an absolute path)");
  if (Status own = check_own_folder(file_->parent_path()); !own)
    return err("the autostart entry's folder can't be used: " + own.error());
  return {};
}

bool Autostart::exists() const {
  std::error_code ec;
  return file_ && possible() && fs::is_regular_file(*file_, ec);
}

Result<std::string> Autostart::entry_text() const {
  if (program_.empty() || !program_.is_absolute()) return err("the program's path is not known");
  // A line break in either value would add keys of its own to the entry.
  if (has_control(program_.native()) || has_control(name_))
    return err("the program's path or name holds control characters");
  std::string text;
  text += "[Desktop Entry]\n";
  text += "Type=Application\n";
  text += "Version=1.0\n";
  text += "Name=" + name_ + "\n";
  // Once the program is gone (uninstalled, or a build folder removed),
  // desktops skip the entry instead of starting nothing at every sign-in.
  text += "TryExec=" + string_value(program_.native()) + "\n";
  text += "Exec=" + exec_quote(program_.native()) + " --autostart\n";
  text += "Terminal=false\n";
  text += "StartupNotify=false\n";
  text += "X-GNOME-Autostart-enabled=true\n";
  return text;
}

Status Autostart::enable() const {
  if (Status ok = possible(); !ok) return ok;
  auto text = entry_text();
  if (!text) return std::move(text).take_error();
  if (Status own = make_own_folder(file_->parent_path()); !own)
    return err("the autostart entry's folder can't be used: " + own.error());
  return write_atomic(*file_, *text);
}

Status Autostart::disable() const {
  // Without a folder of the user's own there is no entry of the program's.
  if (!possible()) return {};
  std::error_code ec;
  fs::remove(*file_, ec);
  if (ec) return err("remove " + path_text(*file_) + ": " + ec.message());
  return {};
}

}  // namespace corvane::platform
