/*
 * Tray owns a State holding the StatusNotifierItem and, from the first time the item is
 * unavailable, a GtkStatusIcon. The item's state callback drives notifier_changed, which shows the
 * XEmbed icon only while the item is unavailable. Every change of either form leads to
 * availability_changed. While no host shows the icon, it arms a one-shot timer that brings a
 * hidden window back minimised. Clicks from both forms reach spec.on_event, and put_away uses
 * available() to choose between hiding and iconifying.
 */
#include "lib/gtk/tray.hpp"

#include <optional>
#include <string>
#include <utility>

#include "lib/context/generated_context.hpp"

namespace qn::gtk {

namespace {

// How long the trays may be gone before a hidden window is brought back: a
// restarting panel or the switch to the XEmbed icon takes less.
constexpr guint TRAY_SETTLE_SECONDS = 2;

// Buttons 1 to 3 map to left, middle and right; others give nothing. GTK also reports a double
// click's second press as GDK_2BUTTON_PRESS, so that adds one pressed event of kind double_click.
std::optional<TrayIconEvent> tray_event(const GdkEventButton* event) {
  TrayIconEvent out;
  switch (event->button) {
    case 1:
      out.button = MouseButton::left;
      break;
    case 2:
      out.button = MouseButton::middle;
      break;
    case 3:
      out.button = MouseButton::right;
      break;
    default:
      return std::nullopt;
  }
  switch (event->type) {
    case GDK_BUTTON_PRESS:
      out.state = ButtonState::pressed;
      break;
    case GDK_BUTTON_RELEASE:
      out.state = ButtonState::released;
      break;
    case GDK_2BUTTON_PRESS:
    case GDK_3BUTTON_PRESS:
      out.kind = TrayIconEvent::Kind::double_click;
      out.state = ButtonState::pressed;
      break;
    default:
      return std::nullopt;
  }
  return out;
}

}  // namespace

struct Tray::State {
  TrayIconSpec spec;
  GtkWindow* window = nullptr;
  GtkStatusIcon* status_icon = nullptr;
  std::unique_ptr<StatusNotifierItem> notifier;
  // Nonzero only while the settle timer is armed.
  guint settle_source = 0;

  void emit(const TrayIconEvent& event) {
    if (spec.on_event) spec.on_event(event);
  }

  bool available() const {
    // A registered item counts as shown whatever the XEmbed icon does.
    if (notifier->state() == StatusNotifierItem::State::registered) return true;
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    return status_icon && gtk_status_icon_get_visible(status_icon) &&
           gtk_status_icon_is_embedded(status_icon);
    G_GNUC_END_IGNORE_DEPRECATIONS
  }

  // The XEmbed icon stands in only while no watcher has the item.
  void notifier_changed() {
    // A pending item counts as no fallback, so the XEmbed icon is only made once the item is
    // unavailable.
    bool fallback = notifier->state() == StatusNotifierItem::State::unavailable;
    if (fallback && !status_icon) make_status_icon();
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    if (status_icon) gtk_status_icon_set_visible(status_icon, fallback);
    G_GNUC_END_IGNORE_DEPRECATIONS
    availability_changed();
  }

  void make_status_icon() {
    GdkPixbuf* pixbuf = pixbuf_from(spec.image);
    // GtkStatusIcon is deprecated but is GTK 3's one XEmbed icon that reports
    // buttons and their state.
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    status_icon = gtk_status_icon_new_from_pixbuf(pixbuf);
    gtk_status_icon_set_tooltip_text(status_icon, spec.tooltip.c_str());
    G_GNUC_END_IGNORE_DEPRECATIONS
    g_object_unref(pixbuf);
    // The unary plus turns the captureless lambda into a function pointer for G_CALLBACK; State
    // arrives as the data pointer.
    auto on_button = +[](GtkStatusIcon*, GdkEventButton* event, gpointer data) -> gboolean {
      if (auto mapped = tray_event(event)) static_cast<State*>(data)->emit(*mapped);
      // Handled: no built-in activation and no menu.
      return TRUE;
    };
    g_signal_connect(status_icon, "button-press-event", G_CALLBACK(on_button), this);
    g_signal_connect(status_icon, "button-release-event", G_CALLBACK(on_button), this);
    // A system tray embedding or dropping the icon changes available(), so it is checked again.
    g_signal_connect(status_icon, "notify::embedded",
                     G_CALLBACK(+[](GObject*, GParamSpec*, gpointer data) {
                       static_cast<State*>(data)->availability_changed();
                     }),
                     this);
  }

  // A host showing the icon cancels any armed timer. Otherwise the timer is armed only once, so
  // the two seconds count from the first loss, not the latest change.
  void availability_changed() {
    if (available()) {
      if (settle_source) g_source_remove(settle_source);
      settle_source = 0;
      return;
    }
    if (settle_source) return;
    settle_source = g_timeout_add_seconds(
        TRAY_SETTLE_SECONDS,
        [](gpointer data) -> gboolean {
          auto* self = static_cast<State*>(data);
          // Cleared first: the source removes itself by returning G_SOURCE_REMOVE and must not be
          // removed again later.
          self->settle_source = 0;
          self->bring_back_hidden();
          return G_SOURCE_REMOVE;
        },
        this);
  }

  // No tray is left to bring a hidden window back: show it minimised.
  void bring_back_hidden() {
    // Only a window that exists and is hidden is brought back; it is iconified before being shown,
    // so it appears minimised.
    if (available() || !window || gtk_widget_get_visible(GTK_WIDGET(window))) return;
    gtk_window_iconify(window);
    gtk_widget_show(GTK_WIDGET(window));
  }
};

// Rows are width*4 bytes with alpha: a 16x16 icon gives 64-byte rows and 1024 bytes. The pixbuf
// keeps its own reference to the bytes, so ours is dropped.
GdkPixbuf* pixbuf_from(const RgbaIcon& icon) {
  auto* bytes = g_bytes_new(icon.rgba.data(), icon.rgba.size());
  auto* pixbuf =
      gdk_pixbuf_new_from_bytes(bytes, GDK_COLORSPACE_RGB, TRUE, 8, static_cast<int>(icon.width),
                                static_cast<int>(icon.height), static_cast<int>(icon.width * 4));
  g_bytes_unref(bytes);
  return pixbuf;
}

Tray::Tray(TrayIconSpec spec, GtkWindow* window) : state_(std::make_unique<State>()) {
  auto& s = *state_;
  s.spec = std::move(spec);
  s.window = window;
  StatusNotifierItem::Item item{std::string(APP_IDENTIFIER), std::string(PRODUCT_NAME),
                                s.spec.tooltip, s.spec.image};
  // The callbacks hold the raw State pointer, which stays put for the Tray's life because State is
  // held through unique_ptr.
  s.notifier = std::make_unique<StatusNotifierItem>(
      std::move(item),
      [state = state_.get()](MouseButton button) {
        state->emit(TrayIconEvent{TrayIconEvent::Kind::click, button, ButtonState::released});
      },
      [state = state_.get()] { state->notifier_changed(); });
  // At this point the item is still pending, so this usually arms the settle timer; a registration
  // within two seconds cancels it.
  s.availability_changed();
}

Tray::~Tray() {
  auto& s = *state_;
  // The item goes first, so that none of its callbacks can reach a State being torn down.
  s.notifier.reset();
  if (s.settle_source) g_source_remove(s.settle_source);
  if (s.status_icon) {
    // Disconnected by data, so a signal on the icon after this cannot call back into State.
    g_signal_handlers_disconnect_by_data(s.status_icon, &s);
    g_object_unref(s.status_icon);
  }
}

bool Tray::available() const {
  return state_->available();
}

GtkStatusIcon* Tray::status_icon() const {
  return state_->status_icon;
}

const StatusNotifierItem& Tray::notifier() const {
  return *state_->notifier;
}

void put_away(const Tray* tray, GtkWindow* window) {
  if (tray && tray->available()) {
    gtk_widget_hide(GTK_WIDGET(window));
  } else {
    gtk_window_iconify(window);
  }
}

}  // namespace qn::gtk
