/*
 * Publishes a tray item on the session D-Bus through the StatusNotifierItem interface. The
 * constructor requests the bus asynchronously. connected then exports the item object, owns a
 * per-process name and watches the watcher's name, and try_register asks the watcher to register
 * that name once both are present. State moves between pending, registered and unavailable, and
 * on_state hears of each change. Attempt numbers and a shared cancellable let replies meant for a
 * superseded attempt or a destroyed item be dropped. Activate, SecondaryActivate and ContextMenu
 * from the host become left, middle and right clicks for on_click.
 */
#include "lib/gtk/status_notifier.hpp"

#include <gio/gio.h>
#include <unistd.h>

#include <memory>
#include <string_view>
#include <utility>

namespace qn::gtk {

namespace {

// Introspection data for the exported object; connected registers only its first interface.
constexpr const char* ITEM_XML = R"xml(<node>
  <interface name="org.kde.StatusNotifierItem">
    <property name="Category" type="s" access="read"/>
    <property name="Id" type="s" access="read"/>
    <property name="Title" type="s" access="read"/>
    <property name="Status" type="s" access="read"/>
    <property name="WindowId" type="i" access="read"/>
    <property name="IconName" type="s" access="read"/>
    <property name="IconPixmap" type="a(iiay)" access="read"/>
    <property name="OverlayIconName" type="s" access="read"/>
    <property name="OverlayIconPixmap" type="a(iiay)" access="read"/>
    <property name="AttentionIconName" type="s" access="read"/>
    <property name="AttentionIconPixmap" type="a(iiay)" access="read"/>
    <property name="AttentionMovieName" type="s" access="read"/>
    <property name="ToolTip" type="(sa(iiay)ss)" access="read"/>
    <property name="ItemIsMenu" type="b" access="read"/>
    <method name="ContextMenu">
      <arg name="x" type="i" direction="in"/>
      <arg name="y" type="i" direction="in"/>
    </method>
    <method name="Activate">
      <arg name="x" type="i" direction="in"/>
      <arg name="y" type="i" direction="in"/>
    </method>
    <method name="SecondaryActivate">
      <arg name="x" type="i" direction="in"/>
      <arg name="y" type="i" direction="in"/>
    </method>
    <method name="Scroll">
      <arg name="delta" type="i" direction="in"/>
      <arg name="orientation" type="s" direction="in"/>
    </method>
    <signal name="NewTitle"/>
    <signal name="NewIcon"/>
    <signal name="NewAttentionIcon"/>
    <signal name="NewOverlayIcon"/>
    <signal name="NewToolTip"/>
    <signal name="NewStatus">
      <arg name="status" type="s"/>
    </signal>
  </interface>
</node>)xml";

// One async call's context: the item stays untouched once its cancellable is
// cancelled (the item is gone) or a later attempt superseded this one.
template <class Self>
struct Pending {
  // A raw pointer, only read after stale has ruled out cancellation.
  Self* self;
  // Holds its own reference, so the cancellable outlives Impl's unref in the destructor.
  GCancellable* cancellable;
  unsigned attempt;
  Pending(Self* s, GCancellable* c, unsigned a)
      : self(s), cancellable(G_CANCELLABLE(g_object_ref(c))), attempt(a) {}
  ~Pending() { g_object_unref(cancellable); }
  // Order matters: cancellation is tested before `self` is touched, since a cancelled item may
  // already be freed.
  bool stale() const { return g_cancellable_is_cancelled(cancellable) || attempt != self->attempt; }
};

// An empty a(iiay), for the pixmap properties that carry no image.
GVariant* empty_pixmaps() {
  return g_variant_new_array(G_VARIANT_TYPE("(iiay)"), nullptr, 0);
}

// A single pixmap of the icon's width and height. The fixed array copies the ARGB bytes, so the
// local vector may go, and the floating children are consumed by their containers.
GVariant* pixmaps(const RgbaIcon& icon) {
  auto argb = argb32_network_order(icon);
  GVariant* bytes = g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, argb.data(), argb.size(), 1);
  GVariant* one = g_variant_new("(ii@ay)", static_cast<gint32>(icon.width),
                                static_cast<gint32>(icon.height), bytes);
  return g_variant_new_array(G_VARIANT_TYPE("(iiay)"), &one, 1);
}

}  // namespace

// Moves alpha to the front of each pixel. Example: bytes 10,20,30,255 become 255,10,20,30. When
// the size is not a multiple of four, the trailing bytes stay zero because the loop stops when i +
// 3 reaches the size.
std::vector<std::uint8_t> argb32_network_order(const RgbaIcon& icon) {
  std::vector<std::uint8_t> out(icon.rgba.size());
  for (std::size_t i = 0; i + 3 < icon.rgba.size(); i += 4) {
    out[i] = icon.rgba[i + 3];
    out[i + 1] = icon.rgba[i];
    out[i + 2] = icon.rgba[i + 1];
    out[i + 3] = icon.rgba[i + 2];
  }
  return out;
}

struct StatusNotifierItem::Impl {
  Item item;
  std::string name;
  std::function<void(MouseButton)> on_click;
  std::function<void()> on_state;

  // Shared by every Pending; the destructor cancels it so that all outstanding callbacks turn
  // stale.
  GCancellable* cancellable = g_cancellable_new();
  GDBusConnection* bus = nullptr;
  GDBusNodeInfo* node = nullptr;
  guint object_id = 0;
  guint owner_id = 0;
  guint watcher_id = 0;
  gulong closed_handler = 0;
  bool owned = false;
  bool watcher = false;
  // Tells a registration's reply from an earlier watcher's.
  unsigned attempt = 0;
  State state = State::pending;

  // Only real changes are reported, so repeated losses notify once.
  void set_state(State next) {
    if (next == state) return;
    state = next;
    if (on_state) on_state();
  }

  void lose() {
    // Raising the attempt makes any registration reply still in flight stale.
    ++attempt;
    set_state(State::unavailable);
  }

  // Needs both our own name and the watcher. Each attempt takes a new number so that only the
  // latest reply sets the state. NO_AUTO_START keeps the bus from starting a watcher that is not
  // running.
  void try_register() {
    if (!owned || !watcher) return;
    set_state(State::pending);
    auto* call = new Pending<Impl>(this, cancellable, ++attempt);
    g_dbus_connection_call(
        bus, NOTIFIER_WATCHER_NAME, "/StatusNotifierWatcher", NOTIFIER_WATCHER_NAME,
        "RegisterStatusNotifierItem", g_variant_new("(s)", name.c_str()), nullptr,
        G_DBUS_CALL_FLAGS_NO_AUTO_START, -1, cancellable,
        [](GObject* source, GAsyncResult* result, gpointer data) {
          std::unique_ptr<Pending<Impl>> call(static_cast<Pending<Impl>*>(data));
          GError* error = nullptr;
          GVariant* reply =
              g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
          // The reply's contents are unused; success alone means registered, and any error means
          // unavailable.
          if (reply) g_variant_unref(reply);
          if (error) g_error_free(error);
          if (call->stale()) return;
          call->self->set_state(reply ? State::registered : State::unavailable);
        },
        call);
  }

  void connected(GDBusConnection* connection) {
    // Takes over the reference from g_bus_get_finish; the destructor releases it.
    bus = connection;
    // The bus going away must not end the application.
    g_dbus_connection_set_exit_on_close(bus, FALSE);
    // When the bus closes, both names count as gone and the item becomes unavailable.
    closed_handler = g_signal_connect(
        bus, "closed", G_CALLBACK(+[](GDBusConnection*, gboolean, GError*, gpointer data) {
          auto* self = static_cast<Impl*>(data);
          self->owned = false;
          self->watcher = false;
          self->lose();
        }),
        this);

    // The parsed node is kept until the destructor, since the registered interface info belongs to
    // it.
    node = g_dbus_node_info_new_for_xml(ITEM_XML, nullptr);
    static const GDBusInterfaceVTable vtable = {on_method, on_property, nullptr, {}};
    GError* error = nullptr;
    object_id = g_dbus_connection_register_object(bus, NOTIFIER_ITEM_PATH, node->interfaces[0],
                                                  &vtable, this, nullptr, &error);
    // If the object cannot be exported, the item is unavailable and no name is owned or watched.
    if (!object_id) {
      if (error) g_error_free(error);
      return lose();
    }
    owner_id = g_bus_own_name_on_connection(
        bus, name.c_str(), G_BUS_NAME_OWNER_FLAGS_DO_NOT_QUEUE,
        +[](GDBusConnection*, const gchar*, gpointer data) { name_came<&Impl::owned>(data); },
        name_went<&Impl::owned>, this, nullptr);
    // The watcher appearing triggers a registration attempt; the watcher vanishing marks the item
    // unavailable.
    watcher_id = g_bus_watch_name_on_connection(
        bus, NOTIFIER_WATCHER_NAME, G_BUS_NAME_WATCHER_FLAGS_NONE,
        +[](GDBusConnection*, const gchar*, const gchar*, gpointer data) {
          name_came<&Impl::watcher>(data);
        },
        name_went<&Impl::watcher>, this, nullptr);
  }

  // Our own name and the watcher's come and go: `Flag` follows its name; its
  // coming tries the registration, its going loses it.
  template <bool Impl::*Flag>
  static void name_came(gpointer data) {
    auto* self = static_cast<Impl*>(data);
    self->*Flag = true;
    self->try_register();
  }
  template <bool Impl::*Flag>
  static void name_went(GDBusConnection*, const gchar*, gpointer data) {
    auto* self = static_cast<Impl*>(data);
    self->*Flag = false;
    self->lose();
  }

  static void on_method(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                        const gchar* method, GVariant*, GDBusMethodInvocation* invocation,
                        gpointer data) {
    auto* self = static_cast<Impl*>(data);
    std::string_view m(method);
    // Every call is answered first with an empty reply, so the host is not left waiting, even for
    // Scroll or an unknown method.
    g_dbus_method_invocation_return_value(invocation, nullptr);
    // The host's actions as the clicks they stand for; scrolling means nothing here.
    if (!self->on_click) return;
    if (m == "Activate") self->on_click(MouseButton::left);
    if (m == "SecondaryActivate") self->on_click(MouseButton::middle);
    if (m == "ContextMenu") self->on_click(MouseButton::right);
  }

  static GVariant* on_property(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                               const gchar* property, GError** error, gpointer data) {
    auto* self = static_cast<Impl*>(data);
    std::string_view p(property);
    // Most properties are fixed. Id, Title, IconPixmap and the tooltip text come from the item,
    // and the icon-name properties are empty strings.
    if (p == "Category") return g_variant_new_string("ApplicationStatus");
    if (p == "Id") return g_variant_new_string(self->item.id.c_str());
    if (p == "Title") return g_variant_new_string(self->item.title.c_str());
    if (p == "Status") return g_variant_new_string("Active");
    if (p == "WindowId") return g_variant_new_int32(0);
    if (p == "IconPixmap") return pixmaps(self->item.icon);
    if (p == "OverlayIconPixmap" || p == "AttentionIconPixmap") return empty_pixmaps();
    if (p == "IconName" || p == "OverlayIconName" || p == "AttentionIconName" ||
        p == "AttentionMovieName")
      return g_variant_new_string("");
    if (p == "ToolTip")
      return g_variant_new("(s@a(iiay)ss)", "", empty_pixmaps(), self->item.tooltip.c_str(), "");
    if (p == "ItemIsMenu") return g_variant_new_boolean(FALSE);
    // Unknown names end in UNKNOWN_PROPERTY, with null as the value.
    g_set_error(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_PROPERTY, "no property %s", property);
    return nullptr;
  }
};

StatusNotifierItem::StatusNotifierItem(Item item, std::function<void(MouseButton)> on_click,
                                       std::function<void()> on_state)
    : impl_(std::make_unique<Impl>()) {
  impl_->item = std::move(item);
  impl_->on_click = std::move(on_click);
  impl_->on_state = std::move(on_state);
  // Example: process 4242 gets the name "org.kde.StatusNotifierItem-4242-1", so separate processes
  // never ask for the same name.
  impl_->name = "org.kde.StatusNotifierItem-" + std::to_string(getpid()) + "-1";
  // The Pending carries the starting attempt. If the item is destroyed before the bus arrives,
  // cancellation makes the callback stale and it drops the connection reference.
  g_bus_get(
      G_BUS_TYPE_SESSION, impl_->cancellable,
      [](GObject*, GAsyncResult* result, gpointer data) {
        std::unique_ptr<Pending<Impl>> call(static_cast<Pending<Impl>*>(data));
        GError* error = nullptr;
        GDBusConnection* bus = g_bus_get_finish(result, &error);
        if (error) g_error_free(error);
        if (call->stale()) {
          if (bus) g_object_unref(bus);
          return;
        }
        // No bus means the item is unavailable, and connected is never called.
        if (!bus) return call->self->lose();
        call->self->connected(bus);
      },
      new Pending<Impl>(impl_.get(), impl_->cancellable, impl_->attempt));
}

StatusNotifierItem::~StatusNotifierItem() {
  // on_state is cleared first so teardown reports nothing. Cancelling comes before any release, so
  // callbacks still in flight, which hold their own cancellable reference, see stale and leave
  // Impl alone.
  auto& d = *impl_;
  d.on_state = nullptr;
  g_cancellable_cancel(d.cancellable);
  if (d.watcher_id) g_bus_unwatch_name(d.watcher_id);
  if (d.owner_id) g_bus_unown_name(d.owner_id);
  if (d.bus) {
    if (d.object_id) g_dbus_connection_unregister_object(d.bus, d.object_id);
    if (d.closed_handler) g_signal_handler_disconnect(d.bus, d.closed_handler);
    g_object_unref(d.bus);
  }
  if (d.node) g_dbus_node_info_unref(d.node);
  g_object_unref(d.cancellable);
}

StatusNotifierItem::State StatusNotifierItem::state() const {
  return impl_->state;
}

const std::string& StatusNotifierItem::bus_name() const {
  // Fixed in the constructor, so it is available before registration finishes.
  return impl_->name;
}

}  // namespace qn::gtk
