#pragma once
// The fonts of the Qt windows, from the shared design font table (gui/common/DesignFonts.h):
// the first installed face of the design face's families, always at the stated pixel height.

#include <QFont>
#include <QString>
#include <string_view>

#include "gui/common/DesignFonts.h"

namespace orvo::gui {

QFont WindowFont(Face face, int pixelHeight, bool bold = false);
QFont ToQFont(const DesignFont& design);
// The design font of a control of a window (see DesignControlFont), and of the window itself.
QFont ControlQFont(std::string_view window, std::string_view control);
QFont WindowQFont(std::string_view window);

// The same font, narrowed step by step (never made smaller) until text fits width pixels.
// Returns the font unchanged when it already fits.
QFont FitWidth(QFont font, const QString& text, int width);

// What a caption shows: "&&" is one ampersand, a single "&" marks the access key and is not
// drawn.
QString ShownCaption(const QString& caption);

}  // namespace orvo::gui
