// What a simulated host shows of the program: its windows, the tray, the
// notifications, what it asked to open and the scripts it evaluated, as the
// JSON that the browser host's /host/state answers.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/host.hpp"
#include "util/json.hpp"

namespace corvane::platform {

struct HostWindow {
  bool exists = false, visible = false, focused = false, minimized = false;
};

struct HostNotification {
  std::string title, body;
  std::optional<std::string> sound;
};

struct HostEval {
  std::string label, script;
};

struct HostState {
  std::map<std::string, HostWindow> windows;
  std::optional<TraySpec> tray;
  std::vector<HostNotification> notifications;
  std::vector<std::string> opened;
  std::vector<HostEval> evals;
  bool autostart = false;

  TrayItemSpec* tray_item(const std::string& id);

  // {"windows": {LABEL: {"exists", "visible", "focused", "minimized"}},
  //  "tray": {"tooltip", "items": [{"id", "text", "kind", "enabled", "checked"}]} or null,
  //  "notifications": [{"title", "body", "sound"}], "opened": [..],
  //  "evals": [{"label", "script"}], "autostart": bool}
  Json to_json() const;
};

// "normal", "disabled", "check", "separator"
const char* tray_kind_name(TrayItemKind kind);

}  // namespace corvane::platform
