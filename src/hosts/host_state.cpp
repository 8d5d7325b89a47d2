/*
 * Turns a simulated host's recorded state into the JSON the header describes, and finds tray items
 * by id. tray_kind_name supplies the kind text for each tray item in that JSON.
 */
#include "hosts/host_state.hpp"

namespace corvane::platform {

const char* tray_kind_name(TrayItemKind kind) {
  switch (kind) {
    case TrayItemKind::Normal: return "normal";
    case TrayItemKind::Disabled: return "disabled";
    case TrayItemKind::Check: return "check";
    case TrayItemKind::Separator: return "separator";
  }
  // Reached only for a value outside the four named kinds, which then reads as "normal".
  return "normal";
}

TrayItemSpec* HostState::tray_item(const std::string& id) {
  // An empty id never matches, even an item whose id is empty (such as a separator), and with no
  // tray there is nothing to find. The answer is the first item with that id, as a pointer into
  // tray->items that holds only while the items stay unchanged.
  if (!tray || id.empty()) return nullptr;
  for (auto& item : tray->items)
    if (item.id == id) return &item;
  return nullptr;
}

Json HostState::to_json() const {
  Json out = Json::object();
  Json wins = Json::object();
  for (const auto& [label, w] : windows)
    wins[label] =
        Json{{"exists", w.exists}, {"visible", w.visible}, {"focused", w.focused}, {"minimized", w.minimized}};
  out["windows"] = std::move(wins);
  if (tray) {
    Json items = Json::array();
    // "enabled" and "checked" are derived from the kind. A Disabled or Separator item is not
    // enabled, and "checked" is true only for a Check item with its flag set, so a Normal item
    // whose flag is set still reads false.
    for (const auto& it : tray->items)
      items.push_back(Json{{"id", it.id},
                           {"text", it.text},
                           {"kind", tray_kind_name(it.kind)},
                           {"enabled", it.kind != TrayItemKind::Disabled && it.kind != TrayItemKind::Separator},
                           {"checked", it.kind == TrayItemKind::Check && it.checked}});
    out["tray"] = Json{{"tooltip", tray->tooltip}, {"items", std::move(items)}};
  } else {
    // With no tray the key is still written, as JSON null.
    out["tray"] = nullptr;
  }
  Json notes = Json::array();
  for (const auto& n : notifications)
    notes.push_back(Json{{"title", n.title}, {"body", n.body}, {"sound", n.sound ? Json(*n.sound) : Json(nullptr)}});
  out["notifications"] = std::move(notes);
  out["opened"] = opened;
  Json evals_json = Json::array();
  for (const auto& e : evals) evals_json.push_back(Json{{"label", e.label}, {"script", e.script}});
  out["evals"] = std::move(evals_json);
  out["autostart"] = autostart;
  return out;
}

}  // namespace corvane::platform
