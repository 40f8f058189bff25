#pragma once

// How the window's webview renders, chosen by measurement (scripts/bench):
// accelerated compositing keeps painting off the page's thread, so that typing
// into the sign-in form stays immediate. Without it the window takes about
// half the memory, but even with the glows and panels drawn without live
// filters it falls behind a fast typist (a burst several times slower, and a
// sign-in clicked right after typing not sent with the whole password). Shared
// with the benchmark's bare window, so that both render alike.

#include <webkit2/webkit2.h>

namespace qn::gtk {

inline constexpr WebKitHardwareAccelerationPolicy RENDERING_POLICY =
    WEBKIT_HARDWARE_ACCELERATION_POLICY_ALWAYS;

}  // namespace qn::gtk
