#pragma once

// The frame of a window without the native one. With its shadow on and where
// windows may draw their own shadow (a compositor, and on X11 a window manager
// that honours the frame extents GTK gives it), the window is decorated on the
// client side with an empty title bar: GTK draws the shadow and the resize
// edges outside the page, and the page keeps the window's whole size. Elsewhere
// it is a plain undecorated window, as without the shadow.

#include <gtk/gtk.h>

#include "lib/context/generated_context.hpp"

namespace qn::gtk {

// True when windows on `screen` can draw their own shadow.
bool client_shadow_supported(GdkScreen* screen);

// Sets the frame of `window` (not yet realised) from the configuration.
void apply_frame(GtkWindow* window, const WindowConfig& config);

}  // namespace qn::gtk
