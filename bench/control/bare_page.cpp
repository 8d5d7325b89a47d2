// The start-up benchmark's control: the least a program on the same web-view
// stack can do with the program's two windows. A 460x300 window shows a tiny
// page from a custom scheme; a hidden 1280x800 window loads the same page in
// a web view related to the first (one web process). When the big page's
// first script has run, the big window is shown and the small one destroyed,
// as the program's hand-off does.
//
// Standard error gets "bare first-script MS" (from the process start) when
// the small page's first script runs, and "bare handoff MS".
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>

#include <unistd.h>

namespace {

const char kPage[] =
    "<!doctype html><html><head><meta charset=utf-8><title>bare</title></head>"
    "<body style=\"margin:0;background:#050d10;color:#ecebff;font:13px sans-serif\"><p>bare page</p>"
    "<script>window.webkit.messageHandlers.bare.postMessage(location.pathname)</script></body></html>";

GtkWidget* small_win = nullptr;
GtkWidget* big_win = nullptr;
bool small_seen = false, big_seen = false;

double ms_since_start() {
  std::ifstream in("/proc/self/stat");
  std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::istringstream rest(stat.substr(stat.rfind(')') + 1));
  std::string field;
  unsigned long long start = 0;
  for (int i = 3; i <= 22 && rest >> field; ++i)  // starttime is field 22
    if (i == 22) start = std::strtoull(field.c_str(), nullptr, 10);
  timespec now{};
  clock_gettime(CLOCK_BOOTTIME, &now);
  return (now.tv_sec + now.tv_nsec / 1e9 - double(start) / double(sysconf(_SC_CLK_TCK))) * 1000.0;
}

void serve(WebKitURISchemeRequest* req, gpointer) {
  GInputStream* in = g_memory_input_stream_new_from_data(kPage, sizeof kPage - 1, nullptr);
  webkit_uri_scheme_request_finish(req, in, sizeof kPage - 1, "text/html");
  g_object_unref(in);
}

void on_message(WebKitUserContentManager*, JSCValue*, gpointer which) {
  if (which == small_win && !small_seen) {
    small_seen = true;
    std::fprintf(stderr, "bare first-script %.0f\n", ms_since_start());
  }
  if (which == big_win) big_seen = true;
  if (small_seen && big_seen && small_win) {
    gtk_widget_show(big_win);
    gtk_widget_destroy(small_win);
    small_win = nullptr;
    std::fprintf(stderr, "bare handoff %.0f\n", ms_since_start());
  }
  std::fflush(stderr);
}

GtkWidget* window(const char* role, int w, int h, WebKitWebView* related, WebKitWebView** view_out) {
  GtkWidget* win = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(win), "bare");
  gtk_window_set_role(GTK_WINDOW(win), role);
  gtk_window_set_decorated(GTK_WINDOW(win), FALSE);
  gtk_window_set_default_size(GTK_WINDOW(win), w, h);
  gtk_window_set_position(GTK_WINDOW(win), GTK_WIN_POS_CENTER);
  WebKitUserContentManager* ucm = webkit_user_content_manager_new();
  webkit_user_content_manager_register_script_message_handler(ucm, "bare");
  g_signal_connect(ucm, "script-message-received::bare", G_CALLBACK(on_message), win);
  GtkWidget* view = related ? GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "related-view", related,
                                                      "user-content-manager", ucm, nullptr))
                            : GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "user-content-manager", ucm, nullptr));
  g_object_unref(ucm);
  gtk_container_add(GTK_CONTAINER(win), view);
  gtk_widget_show(view);
  *view_out = WEBKIT_WEB_VIEW(view);
  return win;
}

}  // namespace

int main(int argc, char** argv) {
  if (!gtk_init_check(&argc, &argv)) {
    std::fprintf(stderr, "bare page: no display\n");
    return 1;
  }
  webkit_web_context_register_uri_scheme(webkit_web_context_get_default(), "bare", serve, nullptr, nullptr);
  WebKitWebView *small_view, *big_view;
  small_win = window("splash", 460, 300, nullptr, &small_view);
  big_win = window("main", 1280, 800, small_view, &big_view);
  g_signal_connect(big_win, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  webkit_web_view_load_uri(small_view, "bare://page/small");
  webkit_web_view_load_uri(big_view, "bare://page/big");
  gtk_widget_show(small_win);
  gtk_widget_realize(big_win);
  gtk_main();
  return 0;
}
