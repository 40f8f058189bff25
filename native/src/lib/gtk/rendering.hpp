#pragma once

// How the window's webview renders, chosen by measurement (scripts/bench):
// accelerated compositing keeps painting off the page's thread, so that typing
// into the sign-in form stays immediate; painting this page's blurred glass
// without it costs a few hundred milliseconds per keystroke. Shared with the
// benchmark's bare window, so that both render alike.

#include <webkit2/webkit2.h>

namespace qn::gtk {

inline constexpr WebKitHardwareAccelerationPolicy RENDERING_POLICY =
    WEBKIT_HARDWARE_ACCELERATION_POLICY_ALWAYS;

}  // namespace qn::gtk
