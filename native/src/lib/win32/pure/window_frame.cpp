/*
 * Computes the frameless window's geometry from numbers the shell supplies: DPI scaling,
 * resize-band hit tests, the webview's inset bounds, the maximised client rectangle, start and
 * minimum sizes, the backdrop's corner colours, and tray callback mapping. bands_for feeds both
 * hit_zone and webview_bounds, so the strip the webview leaves uncovered is the strip where
 * hit_zone answers with sizing codes.
 */
#include "lib/win32/pure/window_frame.hpp"

#include <algorithm>

namespace qn::win32 {

// Rounds half away from zero in 64-bit arithmetic. At 144 DPI, 15 scales to 2160 and (2160 + 48) /
// 96 = 23 rather than 22.5, while -15 gives -23.
int scale_to_dpi(int logical, unsigned dpi) {
  const long long scaled = static_cast<long long>(logical) * dpi;
  const long long half = BASE_DPI / 2;
  return int(scaled >= 0 ? (scaled + half) / BASE_DPI : (scaled - half) / BASE_DPI);
}

Size scale_to_dpi(Size logical, unsigned dpi) {
  return Size{scale_to_dpi(logical.width, dpi), scale_to_dpi(logical.height, dpi)};
}

Bands bands_for(int sizing_frame, int padded_border) {
  // At least one pixel even if the system reports zeros. A frame of 4 plus a border of 4 gives a
  // thickness of 8 and corners of 16.
  const int thickness = std::max(1, sizing_frame + padded_border);
  // A corner is easier to catch than an edge, as on a native frame.
  return Bands{thickness, 2 * thickness};
}

HitZone hit_zone(Size window, int x, int y, const Bands& bands, bool maximised) {
  if (maximised) return HitZone::client;
  const int t = bands.thickness, c = bands.corner;
  const bool near_top = y < c, near_bottom = y >= window.height - c;
  const bool near_left = x < c, near_right = x >= window.width - c;
  // The side columns are tested before the top and bottom rows, and a corner reaches `corner`
  // pixels along each edge. In an 800 by 600 window with bands 8 and 16, (3, 10) is top_left, (3,
  // 300) is left, (10, 3) is top_left and (100, 3) is top.
  if (x < t)
    return near_top ? HitZone::top_left : near_bottom ? HitZone::bottom_left : HitZone::left;
  if (x >= window.width - t)
    return near_top ? HitZone::top_right : near_bottom ? HitZone::bottom_right : HitZone::right;
  if (y < t) return near_left ? HitZone::top_left : near_right ? HitZone::top_right : HitZone::top;
  if (y >= window.height - t)
    return near_left ? HitZone::bottom_left : near_right ? HitZone::bottom_right : HitZone::bottom;
  return HitZone::client;
}

Rect webview_bounds(Size client, const Bands& bands, bool maximised) {
  if (maximised) return Rect{0, 0, client.width, client.height};
  const int t = bands.thickness;
  // The max keeps right and bottom from falling below left and top when the window is thinner than
  // two bands. A client of 800 by 600 with thickness 8 gives {8, 8, 792, 592}.
  return Rect{t, t, std::max(t, client.width - t), std::max(t, client.height - t)};
}

Rect maximised_client(Rect proposed, Rect work_area, Rect monitor, AutoHideEdges autohide) {
  Rect out{std::max(proposed.left, work_area.left), std::max(proposed.top, work_area.top),
           std::min(proposed.right, work_area.right), std::min(proposed.bottom, work_area.bottom)};
  // The proposal is intersected with the work area; if they do not overlap, the proposal is
  // returned untouched.
  if (out.width() <= 0 || out.height() <= 0) return proposed;
  // Only an edge that coincides with the monitor's edge is pulled in, so an edge at a docked,
  // always-visible taskbar keeps its full extent.
  if (autohide.left && out.left == monitor.left) ++out.left;
  if (autohide.top && out.top == monitor.top) ++out.top;
  if (autohide.right && out.right == monitor.right) --out.right;
  if (autohide.bottom && out.bottom == monitor.bottom) --out.bottom;
  return out;
}

Rect start_rect(Size logical, unsigned dpi, Rect work_area) {
  return centred_in(work_area, fitted(scale_to_dpi(logical, dpi), work_area));
}

Size minimum_size(Size logical, unsigned dpi, Rect work_area) {
  return fitted(scale_to_dpi(logical, dpi), work_area);
}

namespace {

constexpr Rgb BACKDROP_START{0x12, 0x1a, 0x28}, BACKDROP_MIDDLE{0x18, 0x23, 0x34},
    BACKDROP_END{0x22, 0x31, 0x49};
constexpr double BACKDROP_MIDDLE_AT = 0.45;

Rgb mix(Rgb from, Rgb to, double t) {
  auto channel = [t](std::uint8_t a, std::uint8_t b) {
    // Adds 0.5 before truncating, which rounds correctly because the result always lies between
    // the two channel values and so is never negative. From 10 to 20 at 0.25 this gives 12.5 +
    // 0.5, so 13.
    return std::uint8_t(a + (b - a) * t + 0.5);
  };
  return Rgb{channel(from.r, to.r), channel(from.g, to.g), channel(from.b, to.b)};
}

Rgb backdrop_at(double position) {
  position = std::clamp(position, 0.0, 1.0);
  // Two linear pieces meet at the middle stop: 0.45 gives the middle colour exactly, and 0.725
  // lies halfway from the middle colour to the end.
  if (position <= BACKDROP_MIDDLE_AT)
    return mix(BACKDROP_START, BACKDROP_MIDDLE, position / BACKDROP_MIDDLE_AT);
  return mix(BACKDROP_MIDDLE, BACKDROP_END,
             (position - BACKDROP_MIDDLE_AT) / (1 - BACKDROP_MIDDLE_AT));
}

}  // namespace

std::array<Rgb, 4> backdrop_corners(Size size) {
  // Along a 135-degree gradient line the top-left corner is at 0 and the
  // bottom-right at 1; the other two lie either side of the middle by how far
  // the box is from square.
  const double sum = double(std::max(1, size.width + size.height));
  const double off = double(size.width - size.height) / (2 * sum);
  return {backdrop_at(0), backdrop_at(0.5 + off), backdrop_at(1), backdrop_at(0.5 - off)};
}

namespace {

// The mouse messages as Windows numbers them.
enum : std::uint32_t {
  MSG_CONTEXTMENU = 0x007B,
  MSG_MOUSEMOVE = 0x0200,
  MSG_LBUTTONDOWN = 0x0201,
  MSG_LBUTTONUP = 0x0202,
  MSG_LBUTTONDBLCLK = 0x0203,
  MSG_RBUTTONDOWN = 0x0204,
  MSG_RBUTTONUP = 0x0205,
  MSG_RBUTTONDBLCLK = 0x0206,
  MSG_MBUTTONDOWN = 0x0207,
  MSG_MBUTTONUP = 0x0208,
  MSG_MBUTTONDBLCLK = 0x0209,
  MSG_NIN_SELECT = 0x0400,     // WM_USER
  MSG_NIN_KEYSELECT = 0x0401,  // NIN_SELECT | NINF_KEY
};

}  // namespace

std::optional<TrayIconEvent> tray_event_from_message(std::uint32_t mouse_message) {
  using K = TrayIconEvent::Kind;
  switch (mouse_message) {
    case MSG_LBUTTONDOWN:
      return TrayIconEvent{K::click, MouseButton::left, ButtonState::pressed};
    // Version 4 follows a left release with NIN_SELECT, and a keyboard user's
    // Enter or Space on the icon sends NIN_KEYSELECT alone: both show the window.
    case MSG_LBUTTONUP:
    case MSG_NIN_SELECT:
    case MSG_NIN_KEYSELECT:
      return TrayIconEvent{K::click, MouseButton::left, ButtonState::released};
    case MSG_RBUTTONDOWN:
      return TrayIconEvent{K::click, MouseButton::right, ButtonState::pressed};
    // Version 4 follows a right button's release with WM_CONTEXTMENU (also sent
    // for the keyboard's menu key): a right click, like the release itself.
    case MSG_RBUTTONUP:
    case MSG_CONTEXTMENU:
      return TrayIconEvent{K::click, MouseButton::right, ButtonState::released};
    case MSG_MBUTTONDOWN:
      return TrayIconEvent{K::click, MouseButton::middle, ButtonState::pressed};
    case MSG_MBUTTONUP:
      return TrayIconEvent{K::click, MouseButton::middle, ButtonState::released};
    case MSG_LBUTTONDBLCLK:
      // Double clicks come out only as pressed; no released double click is produced.
      return TrayIconEvent{K::double_click, MouseButton::left, ButtonState::pressed};
    case MSG_RBUTTONDBLCLK:
      return TrayIconEvent{K::double_click, MouseButton::right, ButtonState::pressed};
    case MSG_MBUTTONDBLCLK:
      return TrayIconEvent{K::double_click, MouseButton::middle, ButtonState::pressed};
    case MSG_MOUSEMOVE:
      // A move has no button, yet the event carries one, so it is filled as left and released and
      // only its kind carries meaning.
      return TrayIconEvent{K::move, MouseButton::left, ButtonState::released};
    default:
      return std::nullopt;
  }
}

}  // namespace qn::win32
