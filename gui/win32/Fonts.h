#pragma once
// The GDI fonts of the native windows, from the shared design font table: the first installed
// outline face of the design face's families (a bitmap face would be jagged at higher scales),
// at the stated pixel height scaled to the window's DPI. A bold font takes the first of those
// families that has a bold face of its own and draws it bold at that height.

#include "gui/win32/Windows.h"

#include <string>

#include "gui/common/DesignFonts.h"

namespace orvo::gui {

// The family the face is drawn with on this system.
const std::wstring& InstalledFamily(Face face);

// A new font (the caller deletes it). widthPercent below 100 narrows the characters, as the
// Qt window narrows a caption that would not fit.
HFONT CreateDesignFont(const DesignFont& design, UINT dpi, int widthPercent = 100);

// Width in pixels of text in font.
int TextWidth(HFONT font, const std::wstring& text);

// The design font, narrowed step by step (never made smaller) until text fits room pixels.
HFONT CreateFittingFont(const DesignFont& design, UINT dpi, const std::wstring& text, int room);

}  // namespace orvo::gui
