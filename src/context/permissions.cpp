/*
 * Builds the command permission table and checks invocations against it. build lists the program's
 * own command names and the plugin commands as "plugin:facility|command" grants. Every grant keeps
 * the defaults: own pages only, main window only. Only opener's open_url gets an address scope.
 * The list is sorted by key once, in a function-local static, so check_permission can
 * binary-search it.
 */
#include "context/permissions.hpp"

#include <algorithm>

#include "context/command_list.hpp"
#include "util/text.hpp"

namespace corvane {
namespace {

struct Facility {
  const char* name;
  std::vector<const char*> commands;
};

std::vector<CommandGrant> build() {
  std::vector<CommandGrant> out;
  auto grant = [](std::string key) {
    CommandGrant g;
    g.key = std::move(key);
    return g;
  };
  // The 25 own names plus the 105 plugin commands listed below make the 130 grants.
  for (const auto& c : own_command_names()) out.push_back(grant(c));
  const std::vector<Facility> facilities = {
      {"app",
       {"bundle_type", "identifier", "name", "register_listener", "remove_listener", "supports_multiple_windows",
        "framework_version", "version"}},
      {"dialog", {"open"}},
      {"event", {"emit", "emit_to", "listen", "unlisten"}},
      {"image", {"from_bytes", "from_path", "new", "rgba", "size"}},
      {"menu",
       {"append",
        "create_default",
        "get",
        "insert",
        "is_checked",
        "is_enabled",
        "items",
        "new",
        "popup",
        "prepend",
        "remove",
        "remove_at",
        "set_accelerator",
        "set_as_app_menu",
        "set_as_help_menu_for_nsapp",
        "set_as_window_menu",
        "set_as_windows_menu_for_nsapp",
        "set_checked",
        "set_enabled",
        "set_icon",
        "set_text",
        "text"}},
      {"opener", {"open_url"}},
      {"path", {"basename", "dirname", "extname", "is_absolute", "join", "normalize", "resolve", "resolve_directory"}},
      {"process", {"restart"}},
      {"resources", {"close"}},
      {"tray",
       {"get_by_id", "new", "remove_by_id", "set_icon", "set_icon_as_template", "set_icon_with_as_template", "set_menu",
        "set_show_menu_on_left_click", "set_temp_dir_path", "set_title", "set_tooltip", "set_visible"}},
      {"updater", {"check", "download", "download_and_install", "install"}},
      {"webview", {"get_all_webviews", "internal_toggle_devtools", "webview_position", "webview_size"}},
      {"window",
       {"activity_name",
        "available_monitors",
        "close",
        "current_monitor",
        "cursor_position",
        "get_all_windows",
        "hide",
        "inner_position",
        "inner_size",
        "internal_toggle_maximize",
        "is_always_on_top",
        "is_closable",
        "is_decorated",
        "is_enabled",
        "is_focused",
        "is_fullscreen",
        "is_maximizable",
        "is_maximized",
        "is_minimizable",
        "is_minimized",
        "is_resizable",
        "is_visible",
        "minimize",
        "monitor_from_point",
        "outer_position",
        "outer_size",
        "primary_monitor",
        "scale_factor",
        "scene_identifier",
        "show",
        "start_dragging",
        "theme",
        "title",
        "toggle_maximize"}},
  };
  for (const auto& f : facilities)
    for (const char* c : f.commands) {
      CommandGrant g = grant(std::string("plugin:") + f.name + "|" + c);
      // Only this grant has a scope, so only open_url invocations are refused without an address.
      if (g.key == "plugin:opener|open_url") g.url_scope = {"http://*", "https://*", "mailto:*", "tel:*"};
      out.push_back(std::move(g));
    }
  // Sorted with the same ordering that check_permission's lower_bound uses; any other ordering
  // would make lookups miss.
  std::sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.key < b.key; });
  return out;
}

}  // namespace

const std::vector<std::string>& own_command_names() {
// Expands each row of the command list to its stringized name, in list order.
#define CORVANE_NAME(name, kind, store) #name,
  static const std::vector<std::string> names = {CORVANE_OWN_COMMANDS(CORVANE_NAME)};
#undef CORVANE_NAME
  return names;
}

const std::vector<CommandGrant>& resolved_permissions() {
  static const std::vector<CommandGrant> grants = build();
  return grants;
}

bool url_in_scope(std::string_view url, const std::vector<std::string>& patterns) {
  for (const auto& p : patterns) {
    if (ends_with(p, "*")) {
      if (starts_with(url, std::string_view(p).substr(0, p.size() - 1))) return true;
    } else if (url == p) {
      return true;
    }
  }
  return false;
}

std::optional<std::string> check_permission(std::string_view key, std::string_view window, bool local_page,
                                            const std::optional<std::string>& url) {
  const auto& grants = resolved_permissions();
  // Binary search over the sorted grants; a found position still needs an exact key match.
  auto it = std::lower_bound(grants.begin(), grants.end(), key,
                             [](const CommandGrant& g, std::string_view k) { return std::string_view(g.key) < k; });
  // Every refusal reason gives the same text, so the caller cannot tell which check failed.
  auto refuse = [&] { return "Command " + std::string(key) + " not allowed by ACL"; };
  if (it == grants.end() || it->key != key) return refuse();
  if (it->local_only && !local_page) return refuse();
  // Window labels are compared exactly; no pattern matching applies here.
  if (std::find(it->windows.begin(), it->windows.end(), window) == it->windows.end()) return refuse();
  if (!it->url_scope.empty() && (!url || !url_in_scope(*url, it->url_scope))) return refuse();
  return std::nullopt;
}

}  // namespace corvane
