// A StatusNotifierWatcher for tests: takes the registrations of notification
// icons and reports them on standard output (see README.md).

#include <gio/gio.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

namespace {

// Every signal goes out under this interface name, and main requests it as the well-known bus
// name, so hosts and items find the watcher by the same string.
constexpr const char* WATCHER = "org.kde.StatusNotifierWatcher";

// Only the first interface of this XML is registered in main, so the watcher interface must stay
// the first and only node child.
constexpr const char* WATCHER_XML = R"xml(<node>
  <interface name="org.kde.StatusNotifierWatcher">
    <method name="RegisterStatusNotifierItem">
      <arg name="service" type="s" direction="in"/>
    </method>
    <method name="RegisterStatusNotifierHost">
      <arg name="service" type="s" direction="in"/>
    </method>
    <property name="RegisteredStatusNotifierItems" type="as" access="read"/>
    <property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
    <property name="ProtocolVersion" type="i" access="read"/>
    <signal name="StatusNotifierItemRegistered"><arg type="s"/></signal>
    <signal name="StatusNotifierItemUnregistered"><arg type="s"/></signal>
    <signal name="StatusNotifierHostRegistered"/>
  </interface>
</node>)xml";

// One object lives in main for the whole run and is handed as user data to both handlers.
struct Watcher {
  GDBusConnection* bus = nullptr;
  // Registered item -> the watch on the bus name that owns it.
  std::map<std::string, guint> items;
};

// Flushes after each line so a test reading the pipe sees every event as it happens, not when the
// buffer fills.
void say(const std::string& line) {
  std::printf("%s\n", line.c_str());
  std::fflush(stdout);
}

// A null destination broadcasts the signal from the object path the watcher is registered at.
void emit(Watcher& w, const char* signal, const std::string& item) {
  g_dbus_connection_emit_signal(w.bus, nullptr, "/StatusNotifierWatcher", WATCHER, signal,
                                g_variant_new("(s)", item.c_str()), nullptr);
}

// Context of one name watch; the watch owns it and its free function deletes it.
struct Vanish {
  Watcher* watcher;
  std::string item;
};

void on_method(GDBusConnection*, const gchar* sender, const gchar*, const gchar*,
               const gchar* method, GVariant* parameters, GDBusMethodInvocation* invocation,
               gpointer data) {
  auto& w = *static_cast<Watcher*>(data);
  const gchar* service = nullptr;
  // Both methods take one string; "&s" points into parameters rather than copying.
  g_variant_get(parameters, "(&s)", &service);
  // Hosts are acknowledged but not tracked; IsStatusNotifierHostRegistered answers true anyway.
  if (std::string(method) == "RegisterStatusNotifierHost") {
    g_dbus_method_invocation_return_value(invocation, nullptr);
    return;
  }
  std::string item = service;
  std::string owner = service;
  // An item may register an object path instead of a bus name; then the caller's unique name owns
  // it and the item is reported as both joined, e.g. ":1.42" and "/StatusNotifierItem" give
  // ":1.42/StatusNotifierItem".
  if (item.starts_with('/')) {
    owner = sender;
    item = owner + item;
  }
  // The call is answered before the duplicate check, so a second registration succeeds but signals
  // and prints nothing.
  g_dbus_method_invocation_return_value(invocation, nullptr);
  if (w.items.contains(item)) return;
  auto* vanish = new Vanish{&w, item};
  w.items[item] = g_bus_watch_name_on_connection(
      w.bus, owner.c_str(), G_BUS_NAME_WATCHER_FLAGS_NONE, nullptr,
      [](GDBusConnection*, const gchar*, gpointer data) {
        auto* v = static_cast<Vanish*>(data);
        auto it = v->watcher->items.find(v->item);
        if (it == v->watcher->items.end()) return;
        // Item and watcher are copied first because g_bus_unwatch_name deletes `v` through the
        // free function.
        std::string item = v->item;
        Watcher& w = *v->watcher;
        g_bus_unwatch_name(it->second);  // frees `v`
        w.items.erase(it);
        emit(w, "StatusNotifierItemUnregistered", item);
        say("unregistered " + item);
      },
      vanish, [](gpointer data) { delete static_cast<Vanish*>(data); });
  emit(w, "StatusNotifierItemRegistered", item);
  say("registered " + item);
}

GVariant* on_property(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                      const gchar* property, GError**, gpointer data) {
  auto& w = *static_cast<Watcher*>(data);
  std::string p = property;
  if (p == "IsStatusNotifierHostRegistered") return g_variant_new_boolean(TRUE);
  if (p == "ProtocolVersion") return g_variant_new_int32(0);
  // std::map keeps the names sorted; the array borrows the map's strings only until
  // g_variant_new_strv copies them.
  std::vector<const gchar*> names;
  for (const auto& [item, watch] : w.items) names.push_back(item.c_str());
  return g_variant_new_strv(names.data(), static_cast<gssize>(names.size()));
}

}  // namespace

int main() {
  GError* error = nullptr;
  Watcher watcher;
  watcher.bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (!watcher.bus) {
    std::fprintf(stderr, "tray-watcher: no session bus: %s\n", error->message);
    return 1;
  }
  GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(WATCHER_XML, nullptr);
  // No set_property handler, so every property stays read-only.
  static const GDBusInterfaceVTable vtable = {on_method, on_property, nullptr, {}};
  if (!g_dbus_connection_register_object(watcher.bus, "/StatusNotifierWatcher", node->interfaces[0],
                                         &vtable, &watcher, nullptr, &error)) {
    std::fprintf(stderr, "tray-watcher: %s\n", error->message);
    return 1;
  }
  GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
  // The name is requested only after the object is registered, so a host that sees the name can
  // call at once; "ready" tells the test that items may register now.
  g_bus_own_name_on_connection(
      watcher.bus, WATCHER, G_BUS_NAME_OWNER_FLAGS_DO_NOT_QUEUE,
      [](GDBusConnection*, const gchar*, gpointer) { say("ready"); },
      [](GDBusConnection*, const gchar*, gpointer) {
        std::fprintf(stderr, "tray-watcher: the watcher's name is taken or the bus is gone\n");
        std::exit(1);
      },
      nullptr, nullptr);
  // Runs until the name is lost; there is no other way out.
  g_main_loop_run(loop);
  return 0;
}
