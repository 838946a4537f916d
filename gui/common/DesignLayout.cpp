#include "gui/common/DesignLayout.h"

#include <algorithm>

#include "gui/common/DesignFonts.h"

namespace orvo::gui {

std::vector<Rect> RadioItemPlaces(int groupWidth, int groupHeight, int itemCount, int textHeight) {
    std::vector<Rect> places;
    if (itemCount <= 0) return places;
    const int spare = std::max(0, groupHeight - textHeight - 5);
    const int row = spare / itemCount;
    const int top = textHeight + 1 + (spare % itemCount) / 2;
    for (int i = 0; i < itemCount; ++i) places.push_back({8, top + i * row, groupWidth - 10, row});
    return places;
}

int RadioGroupFrameTop(int textHeight) {
    return textHeight / 2;
}

std::optional<int> AutoSizeRightEdge(std::string_view window, std::string_view control) {
    // The plate of the main window's picture spans 52..256; the badge keeps 4 px inside it.
    if (window == kMainWindowName && control == "UnitLabel") return 252;
    return std::nullopt;
}

}  // namespace orvo::gui
