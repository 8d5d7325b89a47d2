// The desktop host's file dialog ("plugin:dialog|open").
#include "hosts/gtk/gtk_host.hpp"
#include "util/text.hpp"

namespace corvane::platform {

// A native folder (or file) picker; answers the chosen path, or null.
void GtkHost::dialog_open_impl(const Invocation& inv) {
  const Json& a = inv.args.contains("options") && inv.args["options"].is_object() ? inv.args["options"] : inv.args;
  bool directory = a.value("directory", false);
  bool multiple = a.value("multiple", false);
  std::string title = a.contains("title") && a["title"].is_string() ? a["title"].get<std::string>()
                                                                    : (directory ? "Choose a folder" : "Open");
  Win* w = find(inv.window);
  GtkWidget* dlg = gtk_file_chooser_dialog_new(
      title.c_str(), w ? w->window : nullptr,
      directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER : GTK_FILE_CHOOSER_ACTION_OPEN, "_Cancel", GTK_RESPONSE_CANCEL,
      directory ? "_Select" : "_Open", GTK_RESPONSE_ACCEPT, nullptr);
  gtk_window_set_modal(GTK_WINDOW(dlg), TRUE);
  gtk_file_chooser_set_select_multiple(GTK_FILE_CHOOSER(dlg), multiple);
  if (a.contains("defaultPath") && a["defaultPath"].is_string()) {
    std::string p = a["defaultPath"].get<std::string>();
    if (g_file_test(p.c_str(), G_FILE_TEST_IS_DIR))
      gtk_file_chooser_set_current_folder(GTK_FILE_CHOOSER(dlg), p.c_str());
  }
  auto* answer = new std::function<void(bool, Json)>(inv.resolve);
  auto* mult = new bool(multiple);
  g_object_set_data_full(G_OBJECT(dlg), "corvane-multiple", mult, [](gpointer p) { delete static_cast<bool*>(p); });
  g_signal_connect(dlg, "response", G_CALLBACK(+[](GtkDialog* d, gint response, gpointer p) {
                     auto* resolve = static_cast<std::function<void(bool, Json)>*>(p);
                     bool many = *static_cast<bool*>(g_object_get_data(G_OBJECT(d), "corvane-multiple"));
                     Json result = nullptr;
                     if (response == GTK_RESPONSE_ACCEPT) {
                       GSList* files = gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(d));
                       Json list = Json::array();
                       for (GSList* f = files; f; f = f->next) {
                         list.push_back(utf8_lossy(static_cast<const char*>(f->data)));
                         g_free(f->data);
                       }
                       g_slist_free(files);
                       if (many) result = list;
                       else if (!list.empty()) result = list[0];
                     }
                     (*resolve)(true, result);
                     delete resolve;
                     gtk_widget_destroy(GTK_WIDGET(d));
                   }),
                   answer);
  gtk_widget_show(dlg);
}

}  // namespace corvane::platform
