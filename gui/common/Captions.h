#pragma once
// What a control shows of its caption, and the stable number a native window gives it.

#include <cstdint>
#include <string>
#include <string_view>

namespace orvo::gui {

// "&&" is one ampersand; a single "&" marks the access key and is not drawn. UTF-8 in and out.
std::string ShownCaption(std::string_view caption);

// The window ID of a control in its native window, from the control model's name ("UpdateBitBtn"
// and, for the items of a radio group, "RadioGroupComPort_0"...). The same name gives the same
// ID in every build, so a test finds a control as the user sees it. Within 1000..30999, clear
// of the dialog IDs of the system (IDOK, IDCANCEL, ...).
uint16_t ControlId(std::string_view name);

}  // namespace orvo::gui
