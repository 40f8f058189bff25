/*
 * Pure geometry for placing a window in a monitor's work area. brought_on_screen measures how much
 * of the window lies on the work areas and otherwise fits its size and centres it in the nearest
 * one.
 */
#include "lib/desktop/screen_fit.hpp"

#include <algorithm>

namespace qn {

Rect centred_in(Rect work_area, Size size) {
  // For a 1920-wide area at 0 and an 800-wide window, x is 560; for a 2000-wide one, (1920 - 2000)
  // / 2 is -40 and the max pins x to 0.
  const int x = std::max(work_area.left, work_area.left + (work_area.width() - size.width) / 2);
  const int y = std::max(work_area.top, work_area.top + (work_area.height() - size.height) / 2);
  return Rect{x, y, x + size.width, y + size.height};
}

Size fitted(Size wanted, Rect work_area) {
  return Size{std::min(wanted.width, work_area.width()),
              std::min(wanted.height, work_area.height())};
}

Rect shrunk_into(Rect window, Rect work_area) {
  if (window.width() > work_area.width()) {
    window.left = work_area.left;
    window.right = work_area.right;
  }
  if (window.height() > work_area.height()) {
    window.top = work_area.top;
    window.bottom = work_area.bottom;
  }
  return window;
}

namespace {

long long overlap(Rect a, Rect b) {
  // Computed as long long so the product cannot overflow int; disjoint rectangles give 0.
  const long long w = std::min(a.right, b.right) - std::max(a.left, b.left);
  const long long h = std::min(a.bottom, b.bottom) - std::max(a.top, b.top);
  return w > 0 && h > 0 ? w * h : 0;
}

}  // namespace

std::optional<Rect> brought_on_screen(Rect window, std::span<const Rect> work_areas,
                                      Rect nearest_work_area) {
  const long long area = (long long)std::max(0, window.width()) * std::max(0, window.height());
  long long on_screen = 0;
  for (const Rect& work : work_areas) on_screen += overlap(window, work);
  // A window with no area is always recentred; a 1000x800 window with 400000 on screen is exactly
  // half and stays.
  if (area > 0 && 2 * on_screen >= area) return std::nullopt;
  return centred_in(nearest_work_area,
                    fitted(Size{window.width(), window.height()}, nearest_work_area));
}

}  // namespace qn
