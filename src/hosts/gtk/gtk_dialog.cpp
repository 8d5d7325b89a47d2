// The desktop host's file dialog ("plugin:dialog|open").
#include "hosts/gtk/gtk_host.hpp"
#include "util/text.hpp"

namespace corvane::platform {

FileDialogTexts file_dialog_texts(const Json& options, bool directory) {
  // The page gives its texts in the program's language; English only when it gives none.
  auto text = [&options](const char* key, const char* fallback) {
    const Json* v = options.is_object() && options.contains(key) ? &options[key] : nullptr;
    // A text is used only when it is a non-empty string. For example, {"title": ""} on a file
    // dialog gives "Open".
    return v && v->is_string() && !v->get<std::string>().empty() ? v->get<std::string>() : std::string(fallback);
  };
  // The underscore marks the mnemonic letter in a GTK button label.
  return FileDialogTexts{text("title", directory ? "Choose a folder" : "Open"),
                         text("acceptLabel", directory ? "_Select" : "_Open"), text("cancelLabel", "_Cancel")};
}

// A native folder (or file) picker; answers the chosen path, or null.
void GtkHost::dialog_open_impl(const Invocation& inv) {
  // The options may be nested under "options" or be the arguments themselves.
  const Json& a = inv.args.contains("options") && inv.args["options"].is_object() ? inv.args["options"] : inv.args;
  bool directory = a.value("directory", false);
  bool multiple = a.value("multiple", false);
  const FileDialogTexts texts = file_dialog_texts(a, directory);
  // If the window is gone, the dialog opens with no parent.
  Win* w = find(inv.window);
  GtkWidget* dlg = gtk_file_chooser_dialog_new(
      texts.title.c_str(), w ? w->window : nullptr,
      directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER : GTK_FILE_CHOOSER_ACTION_OPEN, texts.cancel.c_str(),
      GTK_RESPONSE_CANCEL, texts.accept.c_str(), GTK_RESPONSE_ACCEPT, nullptr);
  gtk_window_set_modal(GTK_WINDOW(dlg), TRUE);
  gtk_file_chooser_set_select_multiple(GTK_FILE_CHOOSER(dlg), multiple);
  if (a.contains("defaultPath") && a["defaultPath"].is_string()) {
    std::string p = a["defaultPath"].get<std::string>();
    // defaultPath is applied only when it names an existing folder; a file path is ignored.
    if (g_file_test(p.c_str(), G_FILE_TEST_IS_DIR))
      gtk_file_chooser_set_current_folder(GTK_FILE_CHOOSER(dlg), p.c_str());
  }
  // resolve is copied to the heap because the dialog outlives this call. It is deleted in the
  // response handler.
  auto* answer = new std::function<void(bool, Json)>(inv.resolve);
  auto* mult = new bool(multiple);
  // The multiple flag is tied to the dialog and freed by the destroy notify when the dialog is
  // destroyed.
  g_object_set_data_full(G_OBJECT(dlg), "corvane-multiple", mult, [](gpointer p) { delete static_cast<bool*>(p); });
  g_signal_connect(dlg, "response", G_CALLBACK(+[](GtkDialog* d, gint response, gpointer p) {
                     auto* resolve = static_cast<std::function<void(bool, Json)>*>(p);
                     bool many = *static_cast<bool*>(g_object_get_data(G_OBJECT(d), "corvane-multiple"));
                     Json result = nullptr;
                     // Any response other than accept, such as cancel or closing the dialog,
                     // answers null.
                     if (response == GTK_RESPONSE_ACCEPT) {
                       GSList* files = gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(d));
                       Json list = Json::array();
                       for (GSList* f = files; f; f = f->next) {
                         // Filenames need not be valid UTF-8, so each one is converted lossily
                         // before it goes into JSON. Each GLib string is then freed.
                         list.push_back(utf8_lossy(static_cast<const char*>(f->data)));
                         g_free(f->data);
                       }
                       g_slist_free(files);
                       // Multiple selection answers the whole array; single selection answers the
                       // first path, or null if the list is empty.
                       if (many) result = list;
                       else if (!list.empty()) result = list[0];
                     }
                     (*resolve)(true, result);
                     delete resolve;
                     // Destroying the dialog after the answer also frees the multiple flag.
                     gtk_widget_destroy(GTK_WIDGET(d));
                   }),
                   answer);
  gtk_widget_show(dlg);
}

}  // namespace corvane::platform
