// The desktop host's command bridge: each web view's script message handler
// answers the page's invocations, and the window commands ("plugin:window|…")
// act on the window the page is in.
#include <atomic>
#include <memory>

#include "hosts/bridge.hpp"
#include "hosts/gtk/gtk_host.hpp"

namespace corvane::platform {

// ---- The command bridge

gboolean GtkHost::on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply, gpointer d) {
  auto* sd = static_cast<SignalData*>(d);
  // find also returns null for a window that is closing, so a late invocation from it gets "window
  // closed". Returning TRUE tells WebKit that the reply is handled.
  Win* w = sd->host->find(sd->label);
  if (!w) {
    webkit_script_message_reply_return_error_message(reply, "window closed");
    return TRUE;
  }
  sd->host->handle(*w, value, reply);
  return TRUE;
}

void GtkHost::handle(Win& w, JSCValue* value, WebKitScriptMessageReply* reply) {
  char* text = jsc_value_to_json(value, 0);
  // The script value goes through JSON text and is parsed again. A value that cannot be serialized
  // parses as an empty string, which fails the check below.
  auto parsed = parse_json(text ? text : "");
  g_free(text);
  if (!parsed || !parsed->is_object() || !parsed->contains("cmd") || !(*parsed)["cmd"].is_string()) {
    webkit_script_message_reply_return_error_message(reply, "invalid invocation");
    return;
  }
  Json& msg = *parsed;
  std::string name = msg["cmd"].get<std::string>();
  // A missing or non-string key becomes an empty string and is then checked by key_matches like
  // any other key.
  std::string key = msg.contains("key") && msg["key"].is_string() ? msg["key"].get<std::string>() : "";
  bool local_page = is_own_uri(webkit_web_view_get_uri(w.view));
  // Both conditions must hold: the page is on the program's own scheme and carries the per-start
  // key. Either failure gets the same refusal.
  if (!local_page || !key_matches(key, key_)) {
    std::string e = "Command " + name + " not allowed by ACL";
    webkit_script_message_reply_return_error_message(reply, e.c_str());
    return;
  }

  // The answer may come from any thread; the reply goes out on the loop.
  struct Pending {
    WebKitScriptMessageReply* reply;
    JSCContext* jsc;
    std::atomic<bool> done{false};
  };
  // Pending is shared because resolve may be copied and called from any thread. The refs on the
  // reply and on the JSC context keep them alive until the posted closure releases them.
  auto p = std::make_shared<Pending>();
  p->reply = webkit_script_message_reply_ref(reply);
  p->jsc = JSC_CONTEXT(g_object_ref(jsc_value_get_context(value)));
  Invocation inv;
  inv.name = name;
  inv.args = msg.contains("args") ? msg["args"] : Json::object();
  inv.window = w.label;
  inv.resolve = [this, p](bool ok, Json answer) {
    // Only the first resolve counts, so the reply is answered and unreferenced exactly once. Any
    // later call does nothing.
    if (p->done.exchange(true)) return;
    std::string body = ok ? dump_compact(answer) : "";
    // A string answer becomes the error message as it is; any other answer is dumped as JSON, so
    // {"code":1} becomes the text {"code":1}.
    std::string error = ok ? "" : (answer.is_string() ? answer.get<std::string>() : dump_compact(answer));
    post([p, ok, body, error] {
      if (ok) {
        // The answer is rebuilt as a JS value in the page's own context, on the loop thread.
        JSCValue* v = jsc_value_new_from_json(p->jsc, body.c_str());
        if (v) {
          webkit_script_message_reply_return_value(p->reply, v);
          g_object_unref(v);
        } else {
          webkit_script_message_reply_return_error_message(p->reply, "answer could not be read");
        }
      } else {
        webkit_script_message_reply_return_error_message(p->reply, error.c_str());
      }
      webkit_script_message_reply_unref(p->reply);
      g_object_unref(p->jsc);
    });
  };
  route(std::move(inv), local_page);
}

// "plugin:window|…" for the calling window.
bool GtkHost::window_command_impl(const std::string& cmd, const Invocation& inv) {
  Win* w = find(inv.window);
  if (!w) {
    inv.fail("window not found");
    return true;
  }
  if (cmd == "minimize") {
    gtk_window_iconify(w->window);
  } else if (cmd == "toggle_maximize" || cmd == "internal_toggle_maximize") {
    // Only the internal double-click variant respects a fixed size; an explicit toggle_maximize
    // still maximizes.
    if (cmd == "internal_toggle_maximize" && !w->spec.resizable) {
      // a double click on the drag region of a fixed-size window does nothing
    } else if (w->maximized) {
      gtk_window_unmaximize(w->window);
    } else {
      gtk_window_maximize(w->window);
    }
  } else if (cmd == "close") {
    // The label is copied and the close is posted, so the command answers before the Win it points
    // to can be destroyed.
    std::string label = w->label;
    inv.ok(nullptr);
    post([this, label] { request_close(label); });
    return true;
  } else if (cmd == "start_dragging") {
    GdkEvent* e = w->last_press;
    // last_press has to be a button press for the move-drag to have a button, position and time to
    // start from.
    if (!e || e->type != GDK_BUTTON_PRESS) {
      inv.fail("no mouse button is pressed");
      return true;
    }
    gtk_window_begin_move_drag(w->window, static_cast<gint>(e->button.button), static_cast<gint>(e->button.x_root),
                               static_cast<gint>(e->button.y_root), e->button.time);
  } else if (cmd == "show") {
    gtk_widget_show(GTK_WIDGET(w->window));
  } else if (cmd == "hide") {
    gtk_widget_hide(GTK_WIDGET(w->window));
  } else if (cmd == "is_maximized") {
    // The comma operator answers with the flag and then returns true.
    return inv.ok(w->maximized), true;
  } else if (cmd == "is_minimized") {
    return inv.ok(w->minimized), true;
  } else if (cmd == "is_visible") {
    return inv.ok(static_cast<bool>(gtk_widget_get_visible(GTK_WIDGET(w->window)))), true;
  } else if (cmd == "is_focused") {
    return inv.ok(static_cast<bool>(gtk_window_is_active(w->window))), true;
  } else {
    // False reports a window command this host does not handle.
    return false;
  }
  // Every command that only acts answers null.
  inv.ok(nullptr);
  return true;
}

}  // namespace corvane::platform
