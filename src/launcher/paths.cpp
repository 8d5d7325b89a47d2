/*
 * Works out the program's default folders and compares paths in one normalized form. profiles_dir
 * and minecraft_dir each try a non-blank setting first, then an environment variable through
 * setting_or_env, then the Flatpak launcher checks, and only then the home folder from home_dir.
 * normalize_path resolves the path when it can, strips trailing separators and lower-cases the
 * text through lower_text. lower_text uses a C.UTF-8 ctype locale made on first use and falls back
 * to ASCII lower-casing where that locale cannot be made; same_path compares two normalized forms.
 */
#include "launcher/paths.hpp"

#include <locale.h>

#include <cwctype>

#include "launcher/launcher.hpp"
#include "os/system.hpp"
#include "util/text.hpp"

namespace corvane {
namespace {

// The static is initialised once, on the first call from any thread; it stays null where the
// system has no C.UTF-8 locale, and lower_text checks for that.
locale_t utf8_ctype() {
  // Never freed: lower_text may run from detached threads at exit.
  static locale_t loc = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
  return loc;
}

// Writes one code point as one to four UTF-8 bytes, chosen by its size; U+00E9, for example, gives
// 0xC0|3 = 0xC3, then 0x80|0x29 = 0xA9.
void append_utf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

// A setting that is blank or only whitespace falls through to the variable, whose value is taken
// as it is, untrimmed. *found is false only when neither is present, and the path returned is then
// empty.
fs::path setting_or_env(std::string_view setting, const Env& env, const char* var, bool* found) {
  *found = true;
  std::string_view trimmed = trim(setting);
  if (!trimmed.empty()) return fs::path(std::string(trimmed));
  if (auto v = env.get(var)) return fs::path(*v);
  *found = false;
  return {};
}

}  // namespace

// utf8_lossy leaves only valid sequences, so the lead byte alone gives each sequence's length and
// valid[i + k] stays in bounds. ASCII is lowered without the locale.
std::string lower_text(std::string_view text) {
  std::string valid = utf8_lossy(text);
  locale_t loc = utf8_ctype();
  if (!loc) return ascii_lower(valid);
  std::string out;
  out.reserve(valid.size());
  for (std::size_t i = 0; i < valid.size();) {
    auto c = static_cast<unsigned char>(valid[i]);
    if (c < 0x80) {
      out += (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : static_cast<char>(c);
      ++i;
      continue;
    }
    std::size_t n = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : 2;
    // Keeps the lead byte's payload bits, then shifts in six bits from each continuation byte. For
    // 0xC3 0x89, cp is 0x03, then (0x03 << 6) | 0x09 = 0xC9; towlower_l gives 0xE9, which is
    // written back as 0xC3 0xA9.
    char32_t cp = c & (n == 2 ? 0x1F : n == 3 ? 0x0F : 0x07);
    for (std::size_t k = 1; k < n; ++k) cp = (cp << 6) | (static_cast<unsigned char>(valid[i + k]) & 0x3F);
    append_utf8(out, static_cast<char32_t>(towlower_l(static_cast<wint_t>(cp), loc)));
    i += n;
  }
  return out;
}

fs::path home_dir(const Env& env) {
  if (auto h = home_folder(env)) return *h;
  // USERPROFILE is used only when it is absolute. An empty result is what the callers read as
  // having no home folder.
  if (auto h = env.get("USERPROFILE"); h && fs::path(*h).is_absolute()) return fs::path(*h);
  return {};
}

fs::path profiles_dir(std::string_view setting, const Env& env) {
  bool found;
  fs::path p = setting_or_env(setting, env, "CORVANE_PROFILES_DIR", &found);
  if (found) return p;
  const fs::path home = home_dir(env);
  if (home.empty()) return {};  // never a folder relative to where the program started
  fs::path usual = home / "Corvane Ravizav" / "profiles";
  // The Flatpak launcher and the game it starts must write each profile's
  // game folder: where its sandbox can't, the profiles live in its own folder.
  if (auto flatpak = found_flatpak_launcher(env); flatpak && !flatpak_launcher_reaches(flatpak->location, usual, env))
    return flatpak->app_home / "Corvane Ravizav" / "profiles";
  return usual;
}

fs::path minecraft_dir(std::string_view setting, const Env& env) {
  bool found;
  fs::path p = setting_or_env(setting, env, "CORVANE_MC_DIR", &found);
  if (found) return p;
  // The Flatpak check comes before APPDATA and home, so a Flatpak launcher whose sandbox hides the
  // real folder gets its own copy.
  if (auto flatpak = found_flatpak_launcher(env); flatpak && !flatpak_shows_real_minecraft(flatpak->location, env))
    return flatpak->app_home / ".minecraft";
  if (auto appdata = env.get("APPDATA")) return fs::path(*appdata) / ".minecraft";
  const fs::path home = home_dir(env);
  if (home.empty()) return {};
#ifdef _WIN32
  return home / "AppData" / "Roaming" / ".minecraft";
#else
  return home / ".minecraft";
#endif
}

std::string normalize_path(const fs::path& path) {
  // Where the path cannot be resolved, for example because it does not exist, the text is used as
  // it was given.
  fs::path resolved = os::canonical_path(path).value_or(path);
  std::string text = path_text(resolved);
  while (!text.empty() && (text.back() == '/' || text.back() == '\\')) text.pop_back();
  // Lower-casing makes every comparison ignore case. A bare "/" ends up as empty text after the
  // separators are stripped.
  return lower_text(text);
}

bool same_path(const fs::path& a, const fs::path& b) { return normalize_path(a) == normalize_path(b); }

Result<Json> path_to_json(const fs::path& path) {
  // Unlike path_json_lossy, this replaces nothing: invalid bytes fail before any JSON string is
  // built.
  if (!is_valid_utf8(path.native())) return err("path contains invalid UTF-8 characters");
  return Json(path.native());
}

}  // namespace corvane
