// The desktop host's notifications as a freedesktop notification daemon
// receives them: a stand-in daemon owns org.freedesktop.Notifications on the
// session bus that ctest starts for this program (dbus-run-session).
#include <gio/gio.h>
#include <gtest/gtest.h>

#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "corvane/build_settings.hpp"
#include "hosts/gtk/gtk_tray.hpp"
#include "support.hpp"

namespace {

// Introspection XML for the notification interface. run() parses it and registers its interface,
// and on_call answers its method names. Notify's eight in-arguments are app name, replaces id,
// icon, summary, body, actions, hints and timeout. This is the tuple on_call unpacks.
constexpr const char* kInterface = R"(<node>
  <interface name="org.freedesktop.Notifications">
    <method name="GetCapabilities"><arg type="as" direction="out"/></method>
    <method name="Notify">
      <arg type="s" direction="in"/><arg type="u" direction="in"/><arg type="s" direction="in"/>
      <arg type="s" direction="in"/><arg type="s" direction="in"/><arg type="as" direction="in"/>
      <arg type="a{sv}" direction="in"/><arg type="i" direction="in"/><arg type="u" direction="out"/>
    </method>
    <method name="CloseNotification"><arg type="u" direction="in"/></method>
    <method name="GetServerInformation">
      <arg type="s" direction="out"/><arg type="s" direction="out"/><arg type="s" direction="out"/>
      <arg type="s" direction="out"/>
    </method>
    <signal name="NotificationClosed"><arg type="u"/><arg type="u"/></signal>
    <signal name="ActionInvoked"><arg type="u"/><arg type="s"/></signal>
  </interface>
</node>)";

// One Notify call as it was received, cut down to the fields the test compares.
struct Shown {
  std::string app, summary, body;
  std::map<std::string, std::string> text_hints;  // the hints whose value is a string
};

// Holds the notification bus name with a GLib main loop on its own thread, and records each Notify
// call. The test thread reads the record through the mutex, while the daemon thread appends to it.
class FakeDaemon {
 public:
  // The constructor blocks until run() has tried to take the name, so owns_name() gives the final
  // answer from the first call on.
  FakeDaemon() {
    thread_ = std::thread([this] { run(); });
    std::unique_lock<std::mutex> g(m_);
    cv_.wait(g, [&] { return started_; });
  }
  // loop_ stays null when the name was not taken. run() then never enters the loop and returns by
  // itself, so only the join below is needed.
  ~FakeDaemon() {
    // Runs on the daemon's own loop, so it cannot come before that loop runs.
    if (loop_)
      g_main_context_invoke(
          ctx_,
          [](gpointer loop) {
            g_main_loop_quit(static_cast<GMainLoop*>(loop));
            return G_SOURCE_REMOVE;
          },
          loop_);
    // The join lets run() finish its teardown, closing the connection and freeing the context,
    // before the members are destroyed.
    thread_.join();
  }
  bool owns_name() {
    std::lock_guard<std::mutex> g(m_);
    return owner_;
  }
  // Returns a copy, so the caller can look at it while the daemon thread keeps appending.
  std::vector<Shown> shown() {
    std::lock_guard<std::mutex> g(m_);
    return shown_;
  }

 private:
  // Sets everything up on a fresh main context made this thread's default. The connection's
  // callbacks are then dispatched by this thread's loop and not by any context of the test thread.
  void run() {
    GMainContext* ctx = g_main_context_new();
    g_main_context_push_thread_default(ctx);
    GMainLoop* loop = g_main_loop_new(ctx, FALSE);
    // Reads the session bus address. Without one, conn stays null and the daemon reports that it
    // does not own the name.
    gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    // A connection of its own, apart from the one the notifier shares.
    GDBusConnection* conn = address
                                ? g_dbus_connection_new_for_address_sync(
                                      address,
                                      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
                                      nullptr, nullptr, nullptr)
                                : nullptr;
    g_free(address);
    GDBusNodeInfo* info = g_dbus_node_info_new_for_xml(kInterface, nullptr);
    bool owner = false;
    if (conn && info) {
      // Method calls on the registered path go to on_call with this object as user data. No
      // property handlers are given.
      static const GDBusInterfaceVTable vtable = {&FakeDaemon::on_call, nullptr, nullptr, {}};
      g_dbus_connection_register_object(conn, "/org/freedesktop/Notifications", info->interfaces[0], &vtable, this,
                                        nullptr, nullptr);
      // RequestName is called synchronously, so ownership is settled before the constructor
      // returns. An error leaves owner false, and so does any reply other than primary owner.
      GVariant* r = g_dbus_connection_call_sync(
          conn, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
          g_variant_new("(su)", "org.freedesktop.Notifications", 4u /* do not queue */), G_VARIANT_TYPE("(u)"),
          G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
      if (r) {
        guint32 answer = 0;
        g_variant_get(r, "(u)", &answer);
        owner = answer == 1;  // the primary owner
        g_variant_unref(r);
      }
    }
    {
      // All results are published under the mutex before the notify. loop_ is set only when the
      // loop will really run, which tells the destructor whether it needs to post a quit.
      std::lock_guard<std::mutex> g(m_);
      ctx_ = ctx;
      loop_ = owner ? loop : nullptr;
      owner_ = owner;
      started_ = true;
    }
    cv_.notify_all();
    // Blocks here and dispatches calls until the destructor's quit. After that, the teardown
    // releases what was set up, in reverse order.
    if (owner) g_main_loop_run(loop);
    if (info) g_dbus_node_info_unref(info);
    if (conn) {
      g_dbus_connection_close_sync(conn, nullptr, nullptr);
      g_object_unref(conn);
    }
    g_main_loop_unref(loop);
    g_main_context_pop_thread_default(ctx);
    g_main_context_unref(ctx);
  }

  // Runs on the daemon thread for each incoming call. Every branch sends a reply, so no caller
  // waits out a timeout.
  static void on_call(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method, GVariant* params,
                      GDBusMethodInvocation* call, gpointer self) {
    auto* d = static_cast<FakeDaemon*>(self);
    if (std::strcmp(method, "GetCapabilities") == 0) {
      // Sound is among the advertised capabilities, so a client that checks them may send a sound
      // hint.
      const gchar* caps[] = {"body", "sound", nullptr};
      g_dbus_method_invocation_return_value(call, g_variant_new("(^as)", caps));
    } else if (std::strcmp(method, "GetServerInformation") == 0) {
      g_dbus_method_invocation_return_value(call, g_variant_new("(ssss)", "fake", "test", "1", "1.2"));
    } else if (std::strcmp(method, "Notify") == 0) {
      const gchar *app, *icon, *summary, *body;
      guint32 replaces;
      gint32 timeout;
      GVariant* actions;
      GVariant* hints;
      // The &s formats borrow strings from params, and those strings stay valid only during this
      // call. The @ formats return new references, which are released below.
      g_variant_get(params, "(&su&s&s&s@as@a{sv}i)", &app, &replaces, &icon, &summary, &body, &actions, &hints,
                    &timeout);
      Shown s{app, summary, body, {}};
      GVariantIter it;
      g_variant_iter_init(&it, hints);
      const gchar* key;
      GVariant* value;
      // Copies only hints whose value is a string, before the value is unreffed. Hints of other
      // types are dropped.
      while (g_variant_iter_next(&it, "{&sv}", &key, &value)) {
        if (g_variant_is_of_type(value, G_VARIANT_TYPE_STRING))
          s.text_hints[key] = g_variant_get_string(value, nullptr);
        g_variant_unref(value);
      }
      g_variant_unref(actions);
      g_variant_unref(hints);
      {
        std::lock_guard<std::mutex> g(d->m_);
        d->shown_.push_back(std::move(s));
      }
      // 7 is sent back as the new notification id; the test never reads it.
      g_dbus_method_invocation_return_value(call, g_variant_new("(u)", 7u));
    } else {
      // Any other method, such as CloseNotification, gets an empty reply.
      g_dbus_method_invocation_return_value(call, nullptr);
    }
  }

  std::thread thread_;
  std::mutex m_;
  std::condition_variable cv_;
  // started_ is the condition of the constructor's wait, and owner_ holds the RequestName result.
  bool started_ = false, owner_ = false;
  // run() writes these two once, under the mutex and before started_. The destructor reads them
  // only after the constructor's wait has seen started_.
  GMainContext* ctx_ = nullptr;
  GMainLoop* loop_ = nullptr;
  std::vector<Shown> shown_;
};

TEST(NotificationHints, SoundThemeNameAndDesktopEntry) {
  // This is the variable the session bus lookup in run() depends on.
  if (!std::getenv("DBUS_SESSION_BUS_ADDRESS"))
    GTEST_SKIP() << "needs a session bus (ctest runs this under dbus-run-session)";
  FakeDaemon daemon;
  // If another daemon held the name, the notifications would go there, so the test stops here.
  ASSERT_TRUE(daemon.owns_name());

  using corvane::platform::gtk_notify;
  gtk_notify("Corvane Ravizav", corvane::build::identifier, "", "Ada", "hi <b>there</b>", "message-new-instant");
  // The second notification has no sound, so its missing sound-name hint can be set against the
  // first one's.
  gtk_notify("Corvane Ravizav", corvane::build::identifier, "", "Quiet", "no sound", std::nullopt);
  // Delivery to the daemon thread is asynchronous, so the test polls until both calls are
  // recorded.
  ASSERT_TRUE(corvane::test::wait_until([&] { return daemon.shown().size() == 2; }));

  auto shown = daemon.shown();
  EXPECT_EQ(shown[0].app, "Corvane Ravizav");
  EXPECT_EQ(shown[0].summary, "Ada");
  EXPECT_EQ(shown[0].body, "hi <b>there</b>");  // this daemon reads no markup: the text as it is
  EXPECT_EQ(shown[0].text_hints["sound-name"], "message-new-instant");
  EXPECT_EQ(shown[0].text_hints["desktop-entry"], corvane::build::identifier);
  // count is used because operator[] would insert an empty entry and hide the absence.
  EXPECT_EQ(shown[1].text_hints.count("sound-name"), 0u);
  EXPECT_EQ(shown[1].text_hints["desktop-entry"], corvane::build::identifier);
}

}  // namespace
