#include "hosts/gtk/gtk_tray.hpp"

#include <gtk/gtk.h>
#include <libnotify/notify.h>

// Workaround: the indicator library marks itself deprecated in favour of a
// GLib-only successor that Debian 12 does not ship. Goes with the move to it.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
#include <libayatana-appindicator/app-indicator.h>

#include <cstdio>
#include <cstring>
#include <thread>

#include "util/channel.hpp"

namespace corvane::platform {

// Ways around the limits of what the tray stands on, each to go once its
// cause has gone.
namespace workarounds {

// A StatusNotifier item reports no clicks on the icon itself: the desktop
// opens the menu on a left or right click, and a middle click activates one
// chosen menu item. That is the first normal item (the program's "show"), so
// the middle click does what a left click on the icon does elsewhere. Goes
// when the tray stands on a library that reports the icon's own clicks.
void middle_click_item(AppIndicator* indicator, const TraySpec& spec, const std::map<std::string, GtkWidget*>& items) {
  for (const auto& it : spec.items) {
    auto found = items.find(it.id);
    if (it.kind == TrayItemKind::Normal && found != items.end()) {
      app_indicator_set_secondary_activate_target(indicator, found->second);
      return;
    }
  }
}

}  // namespace workarounds

Status GtkTray::create(const TraySpec& spec, const std::string& indicator_id, const std::string& icon_dir,
                       const std::string& icon_name, std::function<void(const std::string&)> on_menu) {
  if (indicator_) return err("the tray icon exists already");
  on_menu_ = std::move(on_menu);

  menu_ = gtk_menu_new();
  for (const auto& it : spec.items) {
    GtkWidget* w = nullptr;
    switch (it.kind) {
      case TrayItemKind::Separator: w = gtk_separator_menu_item_new(); break;
      case TrayItemKind::Check:
        w = gtk_check_menu_item_new_with_label(it.text.c_str());
        gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(w), it.checked);
        break;
      case TrayItemKind::Normal:
      case TrayItemKind::Disabled: w = gtk_menu_item_new_with_label(it.text.c_str()); break;
    }
    if (!w) return err("menu item " + it.id + " could not be created");
    if (it.kind == TrayItemKind::Disabled) gtk_widget_set_sensitive(w, FALSE);
    if (it.kind != TrayItemKind::Separator) {
      g_object_set_data_full(G_OBJECT(w), "corvane-id", g_strdup(it.id.c_str()), g_free);
      g_signal_connect(w, "activate", G_CALLBACK(&GtkTray::on_activate), this);
      if (!it.id.empty()) items_[it.id] = w;
    }
    gtk_menu_shell_append(GTK_MENU_SHELL(menu_), w);
  }
  gtk_widget_show_all(menu_);

  const char* name = icon_name.empty() ? "application-x-executable" : icon_name.c_str();
  indicator_ = app_indicator_new(indicator_id.c_str(), name, APP_INDICATOR_CATEGORY_APPLICATION_STATUS);
  if (!indicator_) return err("the tray icon could not be created");
  if (!icon_dir.empty()) app_indicator_set_icon_theme_path(indicator_, icon_dir.c_str());
  app_indicator_set_icon_full(indicator_, name, spec.tooltip.c_str());
  app_indicator_set_title(indicator_, spec.tooltip.c_str());
  app_indicator_set_status(indicator_, APP_INDICATOR_STATUS_ACTIVE);
  app_indicator_set_menu(indicator_, GTK_MENU(menu_));
  workarounds::middle_click_item(indicator_, spec, items_);
  return {};
}

void GtkTray::on_activate(GtkWidget* item, void* p) {
  auto* self = static_cast<GtkTray*>(p);
  if (self->quiet_) return;
  const char* id = static_cast<const char*>(g_object_get_data(G_OBJECT(item), "corvane-id"));
  if (id && self->on_menu_) self->on_menu_(id);
}

void GtkTray::set_text(const std::string& item_id, const std::string& text) {
  auto it = items_.find(item_id);
  if (it != items_.end()) gtk_menu_item_set_label(GTK_MENU_ITEM(it->second), text.c_str());
}

void GtkTray::set_checked(const std::string& item_id, bool checked) {
  auto it = items_.find(item_id);
  if (it == items_.end() || !GTK_IS_CHECK_MENU_ITEM(it->second)) return;
  // Changing the mark emits "activate", which is not a choice by the user.
  quiet_ = true;
  gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(it->second), checked);
  quiet_ = false;
}

void GtkTray::set_tooltip(const std::string& text) {
  if (!indicator_) return;
  app_indicator_set_title(indicator_, text.c_str());
  const char* icon = app_indicator_get_icon(indicator_);
  if (icon) {
    std::string name = icon;  // the setter frees the old value
    app_indicator_set_icon_full(indicator_, name.c_str(), text.c_str());
  }
}

#pragma GCC diagnostic pop

std::string notification_body_markup(std::string_view text) {
  // Not g_markup_escape_text: quotes need no escaping in text, and not every
  // notification daemon turns &apos; or &quot; back into the character.
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      default: out += c;
    }
  }
  return out;
}

namespace {

// Whether the running daemon reads markup in bodies; one that does not shows
// the body as it is, entities included.
bool daemon_reads_body_markup() {
  GList* caps = notify_get_server_caps();
  bool markup = false;
  for (GList* c = caps; c; c = c->next)
    if (c->data && std::strcmp(static_cast<const char*>(c->data), "body-markup") == 0) markup = true;
  g_list_free_full(caps, g_free);
  return markup;
}

struct Note {
  std::string app, desktop_entry, icon, title, body;
  std::optional<std::string> sound;
};

// The notification daemon is a D-Bus round trip that may take its time, so
// it never runs on the main loop.
Channel<Note>& notes() {
  static auto* ch = [] {
    auto* c = new Channel<Note>();
    std::thread([c] {
      bool ready = false;
      for (;;) {
        Note n = c->recv();
        if (!ready) ready = notify_init(n.app.c_str());
        if (!ready) {
          std::fprintf(stderr, "notifications: libnotify could not be initialised\n");
          continue;
        }
        // The text comes from outside (a friend's message): never live markup.
        std::string body = daemon_reads_body_markup() ? notification_body_markup(n.body) : n.body;
        NotifyNotification* nn =
            notify_notification_new(n.title.c_str(), body.c_str(), n.icon.empty() ? nullptr : n.icon.c_str());
        if (!n.desktop_entry.empty())
          notify_notification_set_hint(nn, "desktop-entry", g_variant_new_string(n.desktop_entry.c_str()));
        if (n.sound && !n.sound->empty())
          notify_notification_set_hint(nn, "sound-name", g_variant_new_string(n.sound->c_str()));
        GError* e = nullptr;
        if (!notify_notification_show(nn, &e)) {
          std::fprintf(stderr, "notifications: %s\n", e ? e->message : "not shown");
          if (e) g_error_free(e);
        }
        g_object_unref(nn);
      }
    }).detach();
    return c;
  }();
  return *ch;
}

}  // namespace

void gtk_notify(const std::string& app_name, const std::string& desktop_entry, const std::string& icon_path,
                const std::string& title, const std::string& body, const std::optional<std::string>& sound) {
  notes().send(Note{app_name, desktop_entry, icon_path, title, body, sound});
}

}  // namespace corvane::platform
