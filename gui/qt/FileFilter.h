#pragma once
// The screens' file filters (see gui/common/FileFilter.h) as Qt names them: "description
// (patterns)" with blanks between the patterns.

#include <QStringList>
#include <string>

namespace orvo::gui {

// "Bitmap (*.bmp)|*.bmp" gives {"Bitmap (*.bmp)"}; "Firmware|*.bin;*.hex" gives
// {"Firmware (*.bin *.hex)"}. A description without patterns takes "*".
QStringList QtNameFilters(const std::string& filter);

// The extension of a Qt name filter's first pattern: "png" for "PNG (*.png)"; empty when the
// pattern is no plain "*.ext" ("All (*)").
QString FirstPatternSuffix(const QString& nameFilter);

}  // namespace orvo::gui
