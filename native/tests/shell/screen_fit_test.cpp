// The window against the screen, as both shells use it: fitted to a work area,
// centred in it, and brought back onto the monitors when shown off them.

#include <gtest/gtest.h>

#include <vector>

#include "lib/desktop/screen_fit.hpp"

namespace qn {
namespace {

TEST(ScreenFit, CentredButNeverAboveOrLeftOfTheWorkArea) {
  EXPECT_EQ(centred_in(Rect{0, 0, 1920, 1200}, Size{1520, 980}), (Rect{200, 110, 1720, 1090}));
  EXPECT_EQ(centred_in(Rect{1920, 40, 3840, 1240}, Size{1520, 980}), (Rect{2120, 150, 3640, 1130}));
  // Larger than the work area: it starts at the work area's corner.
  EXPECT_EQ(centred_in(Rect{0, 0, 1920, 1160}, Size{2280, 1470}), (Rect{0, 0, 2280, 1470}));
}

TEST(ScreenFit, OnlyTheSidesLongerThanTheWorkAreaShrink) {
  const Rect work{0, 0, 1280, 800};
  EXPECT_EQ(fitted(Size{1520, 980}, work), (Size{1280, 800}));
  EXPECT_EQ(fitted(Size{1000, 980}, work), (Size{1000, 800}));
  EXPECT_EQ(fitted(Size{1000, 700}, work), (Size{1000, 700}));
  // A window that fits stays where it is, even partly off the work area.
  EXPECT_EQ(shrunk_into(Rect{900, 500, 1900, 1200}, work), (Rect{900, 500, 1900, 1200}));
  // Too tall: as tall as the work area and within it; its left and right kept.
  EXPECT_EQ(shrunk_into(Rect{100, 300, 1100, 1300}, work), (Rect{100, 0, 1100, 800}));
  EXPECT_EQ(shrunk_into(Rect{-50, 300, 1450, 1300}, Rect{0, 40, 1280, 800}),
            (Rect{0, 40, 1280, 800}));
}

TEST(ScreenFit, AWindowLessThanHalfOnTheMonitorsIsCentredOnTheNearest) {
  const std::vector<Rect> monitors{{0, 0, 1920, 1040}, {1920, 0, 3200, 800}};
  struct Case {
    const char* what;
    Rect window;
    Rect nearest;
    std::optional<Rect> to;
  };
  for (const auto& c : std::vector<Case>{
           {"on the primary", {200, 30, 1720, 1010}, monitors[0], std::nullopt},
           {"half on each monitor", {1160, 0, 2680, 800}, monitors[0], std::nullopt},
           {"exactly half off the bottom", {200, 550, 1720, 1530}, monitors[0], std::nullopt},
           {"where an unplugged monitor was",
            {3400, 100, 4920, 1080},
            monitors[1],
            Rect{1920, 0, 3200, 800}},
           {"mostly off the bottom",
            {200, 700, 1720, 1680},
            monitors[0],
            Rect{200, 30, 1720, 1010}},
           {"far off, smaller than the work area",
            {-9000, -9000, -8000, -8400},
            monitors[0],
            Rect{460, 220, 1460, 820}},
           {"empty", {10, 10, 10, 10}, monitors[0], Rect{960, 520, 960, 520}},
       }) {
    EXPECT_EQ(brought_on_screen(c.window, monitors, c.nearest), c.to) << c.what;
  }
  EXPECT_EQ(brought_on_screen(Rect{0, 0, 100, 100}, {}, Rect{0, 0, 1000, 1000}),
            (Rect{450, 450, 550, 550}))
      << "no monitor at all";
}

}  // namespace
}  // namespace qn
