#pragma once
// The design fonts of the four windows: which face, pixel height and weight each control
// uses, and the text colour where a control has its own. Both front ends take their fonts from
// this one table; a control that is not listed uses its window's font.
//
// The windows name the classic faces. Each face comes with the installed faces that stand in
// for it, nearest first; the height is always the stated character height in pixels at 96 DPI
// (a height of -11 is an 11 px character height).

#include <optional>
#include <string_view>
#include <vector>

#include "ui/Controls.h"

namespace orvo::gui {

enum class Face { MsSansSerif, Arial, ArialBlack, ArialNarrow };

// Arial Black has its own heavy weight; Bold is for the other faces.
struct DesignFont {
    Face FontFace = Face::MsSansSerif;
    int PixelHeight = 11;
    bool Bold = false;
    std::optional<Colour> TextColour;  // none: the system's text colour
    friend bool operator==(const DesignFont&, const DesignFont&) = default;
};

// The face's own name first, then the stand-ins in order.
const std::vector<std::string_view>& FaceFamilies(Face face);

// The font of a window (by its form's name: "MainScreen", "SettingsScreen", "UpdateScreen",
// "UserDataScreen"), and of one of its controls (by the control model's name; a radio item
// "RadioGroupComPort_2" takes its group's font).
DesignFont DesignWindowFont(std::string_view window);
DesignFont DesignControlFont(std::string_view window, std::string_view control);

// Names of the four windows as the table and the front ends know them.
inline constexpr std::string_view kMainWindowName = "MainScreen";
inline constexpr std::string_view kSettingsWindowName = "SettingsScreen";
inline constexpr std::string_view kUpdateWindowName = "UpdateScreen";
inline constexpr std::string_view kUserDataWindowName = "UserDataScreen";

}  // namespace orvo::gui
