/*
 * Chooses the window's frame and fits its size to the monitor's work area. apply_frame either sets
 * server decorations on or off or, for a frameless window with a shadow on a screen that can draw
 * one, installs an empty client-side title bar styled by FRAME_CSS. fit_to_work_area fits the
 * default and minimum sizes to the starting monitor. It then keeps a heap Fit on configure-event
 * so both are fitted again when the window reaches another monitor. bring_onto_screen moves and
 * resizes a window that brought_on_screen finds off every work area.
 */
#include "lib/gtk/window_frame.hpp"

#include <vector>

#include "lib/desktop/screen_fit.hpp"

#ifdef GDK_WINDOWING_X11
#include <gdk/gdkx.h>
#endif

namespace qn::gtk {

namespace {

// The client-side title bar takes no room and draws nothing; the decoration
// keeps square corners, as the page's own are.
constexpr const char* FRAME_CSS =
    "window.qn-frameless decoration { border-radius: 0; }"
    "window.qn-frameless .qn-empty-titlebar { min-height: 0; padding: 0; margin: 0;"
    " border: none; background: none; box-shadow: none; }";

// Converts the work area to edges: x 0, y 32, width 1920, height 1048 gives {0, 32, 1920, 1080}.
// With no monitor, every edge is 0.
Rect work_area(GdkMonitor* monitor) {
  GdkRectangle area{};
  if (monitor) gdk_monitor_get_workarea(monitor, &area);
  return Rect{area.x, area.y, area.x + area.width, area.y + area.height};
}

// The monitor the window is on; before it is shown, the primary one (or the first).
GdkMonitor* monitor_of(GtkWindow* window) {
  GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(window));
  if (GdkWindow* surface = gtk_widget_get_window(GTK_WIDGET(window)))
    return gdk_display_get_monitor_at_window(display, surface);
  GdkMonitor* primary = gdk_display_get_primary_monitor(display);
  return primary ? primary : gdk_display_get_monitor(display, 0);
}

// Where the window is: once it has a surface, where the display server has it
// (while it is hidden GTK only knows where it asked for it last).
Rect window_rect(GtkWindow* window) {
  int x = 0, y = 0, width = 0, height = 0;
  gtk_window_get_size(window, &width, &height);
  // Once a surface exists, its own size and origin are used, since GTK's cached size and position
  // describe the last request.
  if (GdkWindow* surface = gtk_widget_get_window(GTK_WIDGET(window))) {
    gdk_window_get_origin(surface, &x, &y);
    width = gdk_window_get_width(surface);
    height = gdk_window_get_height(surface);
  } else {
    gtk_window_get_position(window, &x, &y);
  }
  return Rect{x, y, x + width, y + height};
}

// What the window's sizes are fitted from, and the monitor they were last fitted to.
struct Fit {
  Size start, minimum;
  GdkMonitor* monitor = nullptr;
};

void set_minimum(GtkWindow* window, const Fit& fit, Rect work) {
  // An all-zero minimum means none was configured, so no hint is set.
  if (fit.minimum == Size{}) return;
  const Size minimum = fitted(fit.minimum, work);
  GdkGeometry hints{};
  hints.min_width = minimum.width;
  hints.min_height = minimum.height;
  gtk_window_set_geometry_hints(window, nullptr, &hints, GDK_HINT_MIN_SIZE);
}

// Runs on every configure but refits only when the monitor changes, so resizing by hand on one
// monitor is left alone. FALSE lets other handlers see the event.
gboolean on_configure(GtkWidget* widget, GdkEvent*, gpointer data) {
  auto& fit = *static_cast<Fit*>(data);
  GtkWindow* window = GTK_WINDOW(widget);
  GdkMonitor* now = monitor_of(window);
  if (!now || now == fit.monitor) return FALSE;
  fit.monitor = now;
  const Rect work = work_area(now);
  set_minimum(window, fit, work);
  const Rect at = window_rect(window);
  const Size size = fitted(Size{at.width(), at.height()}, work);
  // Resizes only when fitting changed the size, which avoids a needless configure round.
  if (size != Size{at.width(), at.height()}) gtk_window_resize(window, size.width, size.height);
  return FALSE;
}

}  // namespace

// A client-drawn shadow needs compositing and an RGBA visual. On X11 the window manager must also
// support _GTK_FRAME_EXTENTS to place the shadow outside the frame; other backends need only the
// first two.
bool client_shadow_supported(GdkScreen* screen) {
  if (!screen || !gdk_screen_is_composited(screen) || !gdk_screen_get_rgba_visual(screen))
    return false;
#ifdef GDK_WINDOWING_X11
  if (GDK_IS_X11_SCREEN(screen))
    return gdk_x11_screen_supports_net_wm_hint(screen,
                                               gdk_atom_intern_static_string("_GTK_FRAME_EXTENTS"));
#endif
  return true;
}

void apply_frame(GtkWindow* window, const WindowConfig& config) {
  // Any of these (decorations wanted, no shadow, no support) falls back to a plain decorated or
  // undecorated window.
  if (config.decorations || !config.shadow ||
      !client_shadow_supported(gtk_widget_get_screen(GTK_WIDGET(window)))) {
    gtk_window_set_decorated(window, config.decorations);
    return;
  }
  auto* provider = gtk_css_provider_new();
  gtk_css_provider_load_from_data(provider, FRAME_CSS, -1, nullptr);
  // Added for the whole screen, but its rules only match windows with the qn-frameless class.
  gtk_style_context_add_provider_for_screen(gtk_widget_get_screen(GTK_WIDGET(window)),
                                            GTK_STYLE_PROVIDER(provider),
                                            GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  g_object_unref(provider);
  gtk_style_context_add_class(gtk_widget_get_style_context(GTK_WIDGET(window)), "qn-frameless");
  GtkWidget* titlebar = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 0);
  gtk_style_context_add_class(gtk_widget_get_style_context(titlebar), "qn-empty-titlebar");
  gtk_widget_show(titlebar);
  // A custom title bar turns on client-side decoration, which draws the shadow; FRAME_CSS keeps
  // the bar itself empty and zero-sized.
  gtk_window_set_titlebar(window, titlebar);
}

void fit_to_work_area(GtkWindow* window, const WindowConfig& config) {
  // The minimum only applies when both minimum width and height are set; otherwise Size{} means
  // none.
  auto* fit = new Fit{
      Size{config.width, config.height},
      config.min_width && config.min_height ? Size{*config.min_width, *config.min_height} : Size{},
      monitor_of(window)};
  const Rect work = work_area(fit->monitor);
  const Size start = fitted(fit->start, work);
  gtk_window_set_default_size(window, start.width, start.height);
  set_minimum(window, *fit, work);
  // The destroy notifier frees the Fit when the handler goes, along with the window.
  g_signal_connect_data(
      window, "configure-event", G_CALLBACK(on_configure), fit,
      [](gpointer data, GClosure*) { delete static_cast<Fit*>(data); }, GConnectFlags(0));
}

void bring_onto_screen(GtkWindow* window) {
  GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(window));
  std::vector<Rect> areas;
  for (int i = 0, n = gdk_display_get_n_monitors(display); i < n; ++i)
    areas.push_back(work_area(gdk_display_get_monitor(display, i)));
  const Rect at = window_rect(window);
  GdkMonitor* nearest =
      gdk_display_get_monitor_at_point(display, at.left + at.width() / 2, at.top + at.height() / 2);
  // brought_on_screen gives nothing when the window is already on a work area, and then nothing
  // moves.
  if (auto to = brought_on_screen(at, areas, work_area(nearest))) {
    gtk_window_resize(window, to->width(), to->height());
    gtk_window_move(window, to->left, to->top);
    // GTK asks again only for a place it has not asked for: the surface itself moves.
    if (GdkWindow* surface = gtk_widget_get_window(GTK_WIDGET(window)))
      gdk_window_move_resize(surface, to->left, to->top, to->width(), to->height());
  }
}

}  // namespace qn::gtk
