// The frameless Windows window's geometry, on every platform: the resize bands
// and their hit codes, the webview's bounds, the maximised client area, DPI
// scaling, the start rectangle and minimum fitted to the work area, and the tray
// callback's mapping (the one table of it).

#include <gtest/gtest.h>

#include "lib/win32/pure/window_frame.hpp"

namespace qn {
namespace {

using win32::Bands;
using win32::HitZone;
using win32::Rect;
using win32::Size;

TEST(WindowFrame, SizesScaleWithTheMonitorsDpi) {
  struct Case {
    unsigned dpi;
    Size window, minimum;
  };
  for (auto c : {Case{96, {1520, 980}, {1280, 820}}, Case{120, {1900, 1225}, {1600, 1025}},
                 Case{144, {2280, 1470}, {1920, 1230}}, Case{192, {3040, 1960}, {2560, 1640}}}) {
    EXPECT_EQ(win32::scale_to_dpi(Size{1520, 980}, c.dpi), c.window) << c.dpi;
    EXPECT_EQ(win32::scale_to_dpi(Size{1280, 820}, c.dpi), c.minimum) << c.dpi;
  }
  EXPECT_EQ(win32::scale_to_dpi(5, 144), 8);  // 7.5 rounds up
  EXPECT_EQ(win32::scale_to_dpi(-5, 144), -8);
}

TEST(WindowFrame, EveryEdgeAndCornerBandAnswersItsSizingCode) {
  const Bands bands = win32::bands_for(4, 4);  // the system's frame at 96 DPI
  ASSERT_EQ(bands.thickness, 8);
  ASSERT_EQ(bands.corner, 16);
  const Size window{1520, 980};
  struct Case {
    int x, y;
    HitZone zone;
  };
  for (auto c : {
           Case{0, 490, HitZone::left},
           Case{7, 490, HitZone::left},
           Case{1519, 490, HitZone::right},
           Case{1512, 490, HitZone::right},
           Case{760, 0, HitZone::top},
           Case{760, 7, HitZone::top},
           Case{760, 979, HitZone::bottom},
           Case{760, 972, HitZone::bottom},
           Case{0, 0, HitZone::top_left},
           Case{15, 3, HitZone::top_left},
           Case{3, 15, HitZone::top_left},
           Case{1519, 0, HitZone::top_right},
           Case{1504, 2, HitZone::top_right},
           Case{0, 979, HitZone::bottom_left},
           Case{2, 964, HitZone::bottom_left},
           Case{1519, 979, HitZone::bottom_right},
           Case{1504, 977, HitZone::bottom_right},
           Case{8, 490, HitZone::client},
           Case{760, 8, HitZone::client},
           Case{1511, 971, HitZone::client},
           Case{16, 3, HitZone::top},
           Case{3, 16, HitZone::left},
       }) {
    EXPECT_EQ(win32::hit_zone(window, c.x, c.y, bands, false), c.zone) << c.x << "," << c.y;
    // A maximised window has no bands: its edges are the screen's.
    EXPECT_EQ(win32::hit_zone(window, c.x, c.y, bands, true), HitZone::client);
  }
}

TEST(WindowFrame, TheWebviewLeavesTheBandsToTheWindowUnlessMaximised) {
  const Bands bands = win32::bands_for(6, 6);  // 144 DPI
  EXPECT_EQ(win32::webview_bounds(Size{2280, 1470}, bands, false), (Rect{12, 12, 2268, 1458}));
  EXPECT_EQ(win32::webview_bounds(Size{2280, 1470}, bands, true), (Rect{0, 0, 2280, 1470}));
  // Nothing negative when the window is smaller than its bands (minimised).
  EXPECT_EQ(win32::webview_bounds(Size{0, 0}, bands, false), (Rect{12, 12, 12, 12}));
  // Every point the webview does not cover lies in a band.
  const Size window{1520, 980};
  const Bands normal = win32::bands_for(4, 4);
  const Rect inside = win32::webview_bounds(window, normal, false);
  for (auto [x, y] : {std::pair{inside.left - 1, 400}, std::pair{inside.right, 400},
                      std::pair{700, inside.top - 1}, std::pair{700, inside.bottom}})
    EXPECT_NE(win32::hit_zone(window, x, y, normal, false), HitZone::client) << x << "," << y;
}

TEST(WindowFrame, MaximisedClientIsTheWorkAreaExactly) {
  const Rect monitor{0, 0, 1920, 1080};
  const Rect work{0, 0, 1920, 1040};  // a taskbar of 40 at the bottom
  // What the system proposes: the work area and a frame's width around it.
  const Rect proposed{-8, -8, 1928, 1048};
  EXPECT_EQ(win32::maximised_client(proposed, work, monitor, {}), work);
  // A second monitor to the right, taskbar on the left.
  EXPECT_EQ(win32::maximised_client(Rect{1912, -8, 3848, 1088}, Rect{1960, 0, 3840, 1080},
                                    Rect{1920, 0, 3840, 1080}, {}),
            (Rect{1960, 0, 3840, 1080}));
  // An auto-hidden taskbar at the bottom: one pixel left for the pointer to call it up.
  EXPECT_EQ(win32::maximised_client(Rect{-8, -8, 1928, 1088}, monitor, monitor,
                                    win32::AutoHideEdges{.bottom = true}),
            (Rect{0, 0, 1920, 1079}));
  // A proposal off the work area altogether is left as it is.
  EXPECT_EQ(win32::maximised_client(Rect{5000, 0, 6000, 800}, work, monitor, {}),
            (Rect{5000, 0, 6000, 800}));
}

// The start rectangle and the minimum: the configured sizes where the work area
// holds them, else the work area's sides (centred in it, the start).
TEST(WindowFrame, StartAndMinimumFitTheWorkAreaAtEachDpi) {
  struct Case {
    const char* screen;
    unsigned dpi;
    Rect work;
    Rect start;
    Size minimum;
  };
  for (auto c : {
           // Where 1520 x 980 fits, nothing changes.
           Case{"1920 x 1200 at 100 %", 96, {0, 0, 1920, 1160}, {200, 90, 1720, 1070}, {1280, 820}},
           Case{"2560 x 1600 at 150 %",
                144,
                {0, 0, 2560, 1600},
                {140, 65, 2420, 1535},
                {1920, 1230}},
           // 1280 x 800 logical: both sides too long for the start, the height for the minimum.
           Case{"2560 x 1600 at 200 %", 192, {0, 0, 2560, 1600}, {0, 0, 2560, 1600}, {2560, 1600}},
           // 1280 x 720 logical, a taskbar of 48 below.
           Case{"1920 x 1080 at 150 %", 144, {0, 0, 1920, 1032}, {0, 0, 1920, 1032}, {1920, 1032}},
           // 1366 x 728: neither side of the start fits; the minimum's width does.
           Case{"1366 x 768 at 100 %", 96, {0, 0, 1366, 728}, {0, 0, 1366, 728}, {1280, 728}},
           // A second monitor with its work area away from the origin.
           Case{"right of the primary",
                96,
                {1920, 40, 3286, 768},
                {1920, 40, 3286, 768},
                {1280, 728}},
       }) {
    EXPECT_EQ(win32::start_rect(Size{1520, 980}, c.dpi, c.work), c.start) << c.screen;
    EXPECT_EQ(win32::minimum_size(Size{1280, 820}, c.dpi, c.work), c.minimum) << c.screen;
  }
}

TEST(WindowFrame, TheBandsTakeThePagesBackdropAtTheCorners) {
  const auto wide = win32::backdrop_corners(Size{1520, 980});
  EXPECT_EQ(wide[0], (win32::Rgb{0x12, 0x1a, 0x28}));  // --bg-0
  EXPECT_EQ(wide[2], (win32::Rgb{0x22, 0x31, 0x49}));  // --bg-2
  // A wide window's top-right corner lies further along the gradient than its bottom-left.
  EXPECT_GT(wide[1].b, wide[3].b);
  const auto square = win32::backdrop_corners(Size{1000, 1000});
  EXPECT_EQ(square[1], square[3]);
  EXPECT_EQ(win32::backdrop_corners(Size{0, 0})[0], wide[0]);
}

TEST(WindowFrame, TrayMessagesMapToButtonAndState) {
  using K = TrayIconEvent::Kind;
  struct Case {
    std::uint32_t message;
    K kind;
    MouseButton button;
    ButtonState state;
  };
  for (auto c : {
           Case{0x0202, K::click, MouseButton::left, ButtonState::released},  // WM_LBUTTONUP
           Case{0x0201, K::click, MouseButton::left, ButtonState::pressed},
           Case{0x0205, K::click, MouseButton::right, ButtonState::released},
           Case{0x007B, K::click, MouseButton::right, ButtonState::released},  // WM_CONTEXTMENU
           Case{0x0207, K::click, MouseButton::middle, ButtonState::pressed},
           Case{0x0203, K::double_click, MouseButton::left, ButtonState::pressed},
           Case{0x0200, K::move, MouseButton::left, ButtonState::released},
           // NIN_SELECT follows a left release; NIN_KEYSELECT is Enter or Space on the icon.
           Case{0x0400, K::click, MouseButton::left, ButtonState::released},
           Case{0x0401, K::click, MouseButton::left, ButtonState::released},
       }) {
    auto event = win32::tray_event_from_message(c.message);
    ASSERT_TRUE(event) << c.message;
    EXPECT_EQ(event->kind, c.kind) << c.message;
    EXPECT_EQ(event->button, c.button) << c.message;
    EXPECT_EQ(event->state, c.state) << c.message;
  }
  // The balloon's and the pop-up's notifications, and anything else: nothing.
  for (std::uint32_t other : {0x0402u, 0x0405u, 0x0406u, 0x0407u, 0x0000u, 0x0209u + 1})
    EXPECT_FALSE(win32::tray_event_from_message(other)) << other;
}

}  // namespace
}  // namespace qn
