/*
 * Reads and writes each window's geometry as one JSON object per window label in a file of the
 * configuration folder. Loading keeps only entries whose seven fields are present, correctly typed
 * and in int range, with a positive size. Saving merges the given states over the valid entries
 * already in the file and writes the result with write_atomic. "splash" is skipped both ways.
 */
#include "hosts/window_state.hpp"

#include <cstdint>
#include <system_error>

#include "hosts/autostart.hpp"
#include "store/write_atomic.hpp"
#include "util/json.hpp"

namespace corvane::platform {

namespace {

constexpr const char* kFileName = ".window-state.json";

std::optional<WindowGeometry> from_json(const Json& j) {
  if (!j.is_object()) return std::nullopt;
  WindowGeometry g;
  auto num = [&](const char* key, int& out) {
    auto it = j.find(key);
    if (it == j.end() || !it->is_number_integer()) return false;
    auto v = it->get<long long>();
    // A value such as 3000000000 fits long long but not int, so the whole entry is rejected rather
    // than wrapped.
    if (v < INT32_MIN || v > INT32_MAX) return false;
    out = static_cast<int>(v);
    return true;
  };
  auto flag = [&](const char* key, bool& out) {
    auto it = j.find(key);
    if (it == j.end() || !it->is_boolean()) return false;
    out = it->get<bool>();
    return true;
  };
  if (!num("width", g.width) || !num("height", g.height) || !num("x", g.x) || !num("y", g.y) ||
      !flag("maximized", g.maximized) || !flag("decorations", g.decorations) || !flag("fullscreen", g.fullscreen))
    return std::nullopt;
  // Position may be negative, but a zero or negative size discards the entry.
  if (g.width <= 0 || g.height <= 0) return std::nullopt;
  return g;
}

Json to_json(const WindowGeometry& g) {
  return Json{{"width", g.width},
              {"height", g.height},
              {"x", g.x},
              {"y", g.y},
              {"maximized", g.maximized},
              {"decorations", g.decorations},
              {"fullscreen", g.fullscreen}};
}

}  // namespace

std::optional<fs::path> window_state_file(const Env& env, std::string_view identifier) {
  auto config = xdg_config_home(env);
  if (!config) return std::nullopt;
  return *config / identifier / kFileName;
}

bool window_state_applies(std::string_view label) { return label != "splash"; }

WindowStates load_window_states(const fs::path& file) {
  WindowStates out;
  // Nothing is read unless check_own_folder accepts the parent folder.
  if (!check_own_folder(file.parent_path())) return out;
  auto text = read_file(file);
  if (!text) return out;
  auto doc = parse_json(*text);
  if (!doc || !doc->is_object()) return out;
  for (const auto& [label, entry] : doc->items()) {
    if (!window_state_applies(label)) continue;
    if (auto g = from_json(entry)) out[label] = *g;
  }
  return out;
}

Status save_window_states(const fs::path& file, const WindowStates& states) {
  if (Status own = make_own_folder(file.parent_path()); !own) return err(own.error());
  Json doc = Json::object();
  std::error_code ec;
  // If exists itself fails, ec is set and the file counts as absent, so the write starts from an
  // empty object.
  if (fs::exists(file, ec)) {
    auto text = read_file(file);
    if (!text) return err("read " + path_text(file) + ": " + text.error());
    auto old = parse_json(*text);
    if (!old || !old->is_object()) return err(path_text(file) + " is not a window-state file");
    // Invalid or "splash" entries in the old file are dropped on rewrite.
    for (const auto& [label, entry] : old->items())
      if (auto g = from_json(entry); g && window_state_applies(label)) doc[label] = to_json(*g);
  }
  // Applied after the old entries, so a label present in both takes the new geometry.
  for (const auto& [label, g] : states)
    if (window_state_applies(label)) doc[label] = to_json(g);
  return write_atomic(file, dump_pretty(doc));
}

}  // namespace corvane::platform
