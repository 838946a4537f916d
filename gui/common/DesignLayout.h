#pragma once
// Places both window front ends lay out alike, beyond the ones the control models state: the
// items of a radio group, and how far an auto-sized label may grow.

#include <optional>
#include <string_view>
#include <vector>

#include "ui/Controls.h"

namespace orvo::gui {

// Where the items of a radio group stand inside the group (in its own pixels), as the classic
// window toolkit arranges them: one column 8 px from the left and the group's width less 10
// wide; the height below the caption's text (textHeight: the group font's ascent + descent)
// and 5 px of frame shared in equal rows, the pixels left over split above and below. The
// group's frame runs through the middle of its caption, so the first row starts clear of it.
std::vector<Rect> RadioItemPlaces(int groupWidth, int groupHeight, int itemCount, int textHeight);

// The frame line of a radio group: this many pixels from its top (through the caption).
int RadioGroupFrameTop(int textHeight);

// The right edge (window pixels) up to which an auto-sized label of a window may grow with its
// text; a longer text is narrowed, then cut, to end there. The version badge of the main
// window stays on its plate in the window's picture. None: it may grow to the window's edge.
std::optional<int> AutoSizeRightEdge(std::string_view window, std::string_view control);

}  // namespace orvo::gui
