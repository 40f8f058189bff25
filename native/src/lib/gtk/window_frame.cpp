#include "lib/gtk/window_frame.hpp"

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

}  // namespace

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
  if (config.decorations || !config.shadow ||
      !client_shadow_supported(gtk_widget_get_screen(GTK_WIDGET(window)))) {
    gtk_window_set_decorated(window, config.decorations);
    return;
  }
  auto* provider = gtk_css_provider_new();
  gtk_css_provider_load_from_data(provider, FRAME_CSS, -1, nullptr);
  gtk_style_context_add_provider_for_screen(gtk_widget_get_screen(GTK_WIDGET(window)),
                                            GTK_STYLE_PROVIDER(provider),
                                            GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  g_object_unref(provider);
  gtk_style_context_add_class(gtk_widget_get_style_context(GTK_WIDGET(window)), "qn-frameless");
  GtkWidget* titlebar = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 0);
  gtk_style_context_add_class(gtk_widget_get_style_context(titlebar), "qn-empty-titlebar");
  gtk_widget_show(titlebar);
  gtk_window_set_titlebar(window, titlebar);
}

}  // namespace qn::gtk
