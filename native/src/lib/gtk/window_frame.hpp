#pragma once

// The frame of a window without the native one. With its shadow on and where
// windows may draw their own shadow (a compositor, and on X11 a window manager
// that honours the frame extents GTK gives it), the window is decorated on the
// client side with an empty title bar: GTK draws the shadow and the resize
// edges outside the page, and the page keeps the window's whole size. Elsewhere
// it is a plain undecorated window, as without the shadow.
//
// Its size fits the work area of the monitor it is on (GDK's application
// pixels, so the monitor's scale is taken into account): the configured start
// and minimum sizes where they fit, else the work area's sides, again when it
// moves to another monitor; shown again, it comes back onto the monitors.

#include <gtk/gtk.h>

#include "lib/context/generated_context.hpp"

namespace qn::gtk {

// True when windows on `screen` can draw their own shadow.
bool client_shadow_supported(GdkScreen* screen);

// Sets the frame of `window` (not yet realised) from the configuration.
void apply_frame(GtkWindow* window, const WindowConfig& config);

// Sets the start and minimum size of `window` (not yet realised) for the
// primary monitor's work area, and refits the minimum and size whenever the
// window moves onto another monitor.
void fit_to_work_area(GtkWindow* window, const WindowConfig& config);

// Before `window` is shown again: less than half of it on the monitors' work
// areas, it is centred on the nearest one, shrunk to fit.
void bring_onto_screen(GtkWindow* window);

}  // namespace qn::gtk
