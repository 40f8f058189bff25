#pragma once

// The window against the screen, the same in both shells: sizes fitted to a
// monitor's work area (a window larger than it hides the page's edge out of
// reach), and where a window shown again goes when it lies off the monitors.
// Pure, in whatever unit the shell measures in (Windows' pixels, GDK's
// application pixels).

#include <optional>
#include <span>

namespace qn {

struct Rect {
  int left = 0, top = 0, right = 0, bottom = 0;
  int width() const { return right - left; }
  int height() const { return bottom - top; }
  bool operator==(const Rect&) const = default;
};

struct Size {
  int width = 0, height = 0;
  bool operator==(const Size&) const = default;
};

// Where a window of `size` goes in the work area: centred, but never above or
// left of it, so that its top edge stays on the screen when it is larger.
Rect centred_in(Rect work_area, Size size);

// `wanted` where the work area holds it; a side longer than the work area's is
// the work area's.
Size fitted(Size wanted, Rect work_area);

// `window` with each side longer than the work area's shrunk to it and moved
// within it; a side that fits is left where it is.
Rect shrunk_into(Rect window, Rect work_area);

// Where a window shown again goes: nowhere when at least half of it lies on
// the monitors' work areas, else centred in the nearest one's, shrunk to fit.
std::optional<Rect> brought_on_screen(Rect window, std::span<const Rect> work_areas,
                                      Rect nearest_work_area);

}  // namespace qn
