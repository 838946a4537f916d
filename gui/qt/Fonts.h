#pragma once
// The fonts of the windows. The windows name the classic faces; where they are missing the
// nearest installed sans face stands in, always at the stated pixel height (a height of -11
// is an 11 px character height).

#include <QFont>
#include <QString>

namespace orvo::gui {

enum class Face { MsSansSerif, Arial, ArialBlack, ArialNarrow };

QFont WindowFont(Face face, int pixelHeight, bool bold = false);

// The same font, narrowed step by step (never made smaller) until text fits width pixels.
// Returns the font unchanged when it already fits.
QFont FitWidth(QFont font, const QString& text, int width);

// What a caption shows: "&&" is one ampersand, a single "&" marks the access key and is not
// drawn.
QString ShownCaption(const QString& caption);

}  // namespace orvo::gui
