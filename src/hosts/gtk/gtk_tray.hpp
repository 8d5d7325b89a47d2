// The tray icon (Ayatana AppIndicator, a StatusNotifier item) and system
// notifications (libnotify) of the desktop host. Tray calls run on the GTK
// main loop only; notifications go to a thread of their own.
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "platform/host.hpp"

typedef struct _AppIndicator AppIndicator;
typedef struct _GtkWidget GtkWidget;

namespace corvane::platform {

class GtkTray {
 public:
  // `icon_dir`/`icon_name`: a folder holding "<icon_name>.png", or empty for
  // the generic application icon. The icon itself reports no clicks (see
  // workarounds::middle_click_item), so there is no handler for them.
  Status create(const TraySpec& spec, const std::string& indicator_id, const std::string& icon_dir,
                const std::string& icon_name, std::function<void(const std::string&)> on_menu);
  void set_text(const std::string& item_id, const std::string& text);
  void set_checked(const std::string& item_id, bool checked);
  void set_tooltip(const std::string& text);

 private:
  AppIndicator* indicator_ = nullptr;
  GtkWidget* menu_ = nullptr;
  std::map<std::string, GtkWidget*> items_;
  std::function<void(const std::string&)> on_menu_;
  // Set while the host changes a check item, whose "activate" must not reach the program.
  bool quiet_ = false;

  static void on_activate(GtkWidget* item, void* self);
};

// The body of a notification as text for a daemon that reads markup in it:
// "&", "<" and ">" as entities, everything else as it is.
std::string notification_body_markup(std::string_view text);

// Queues a system notification; shown in order on the notifier's thread. The
// title is plain text; the body is escaped for daemons that read markup.
// `desktop_entry` names the installed desktop entry (without ".desktop"), by
// which desktops group the program's notices and find their settings.
void gtk_notify(const std::string& app_name, const std::string& desktop_entry, const std::string& icon_path,
                const std::string& title, const std::string& body, const std::optional<std::string>& sound);

}  // namespace corvane::platform
