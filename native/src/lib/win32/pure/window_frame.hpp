#pragma once

// The frameless window's geometry, pure so that it is tested on every
// platform: where the resize bands lie and what a point there answers, the
// webview's bounds inside them, the client area of the maximised window, sizes
// scaled to a monitor's DPI and fitted to its work area (lib/desktop/screen_fit.hpp),
// and what a notification-area callback stands for.
// The Win32 shell gathers the system's numbers and acts on the answers.

#include <array>
#include <cstdint>
#include <optional>

#include "lib/desktop/desktop_shell.hpp"
#include "lib/desktop/screen_fit.hpp"

namespace qn::win32 {

using qn::Rect;
using qn::Size;

// Windows' hit-test codes (WM_NCHITTEST), with their system values.
enum class HitZone : int {
  client = 1,
  left = 10,
  right = 11,
  top = 12,
  top_left = 13,
  top_right = 14,
  bottom = 15,
  bottom_left = 16,
  bottom_right = 17,
};

// The DPI that logical sizes are given at (100 %).
inline constexpr unsigned BASE_DPI = 96;

// A logical length at `dpi`, rounded to the nearest pixel.
int scale_to_dpi(int logical, unsigned dpi);
Size scale_to_dpi(Size logical, unsigned dpi);

// The resize bands: a system sizing frame's thickness along each edge of the
// restored window, and how far a corner reaches along its two edges.
struct Bands {
  int thickness = 0;
  int corner = 0;
};
// The bands at `dpi`, from the system's sizing frame and padded border at that
// DPI (SM_CXSIZEFRAME + SM_CXPADDEDBORDER).
Bands bands_for(int sizing_frame, int padded_border);

// What a point of the window (window coordinates: 0,0 is its top-left corner)
// answers: a sizing code inside a band of a restored window, else the client.
HitZone hit_zone(Size window, int x, int y, const Bands& bands, bool maximised);

// The webview's bounds in the client area: all of it when maximised, else
// inside the bands, which stay the parent's own so that its hit test sees them.
Rect webview_bounds(Size client, const Bands& bands, bool maximised);

// Taskbars that hide themselves, by the edge of the monitor they sit on.
struct AutoHideEdges {
  bool left = false, top = false, right = false, bottom = false;
};

// The client area of the maximised window, in screen coordinates: the
// monitor's work area within the rectangle the system proposes (which reaches
// past the monitor by a frame's width), one pixel short of each edge where an
// auto-hidden taskbar waits, so that the pointer can still call it up.
Rect maximised_client(Rect proposed, Rect work_area, Rect monitor, AutoHideEdges autohide);

// The window's start: `logical` at `dpi`, fitted to the work area and centred in it.
Rect start_rect(Size logical, unsigned dpi, Rect work_area);

// The minimum tracking size: `logical` at `dpi`, fitted to the work area.
Size minimum_size(Size logical, unsigned dpi, Rect work_area);

struct Rgb {
  std::uint8_t r = 0, g = 0, b = 0;
  bool operator==(const Rgb&) const = default;
};

// What the window paints where the page does not reach (the bands): the
// page's own backdrop, the body's 135-degree gradient of styles.css (--bg-0,
// --bg-1 at 45 %, --bg-2), as its colours at the corners of a client area of
// `size`: top-left, top-right, bottom-right, bottom-left.
std::array<Rgb, 4> backdrop_corners(Size size);

// The tray event a notification-area callback's message stands for
// (NOTIFYICON_VERSION_4: the message is lParam's low word). A selection of the
// icon by the keyboard or the mouse is a released left click.
std::optional<TrayIconEvent> tray_event_from_message(std::uint32_t mouse_message);

}  // namespace qn::win32
