/*
 * Turns each entry of a parsed filter string into one Qt name filter, in the same order, and reads
 * the first extension back out of such a name.
 */
#include "gui/qt/FileFilter.h"

#include "gui/common/FileFilter.h"

namespace orvo::gui {

QStringList QtNameFilters(const std::string& filter) {
    QStringList result;
    for (const FilterEntry& entry : ParseFilter(filter)) {
        const QString description = QString::fromStdString(entry.Description);
        QStringList patterns;
        for (const std::string& pattern : entry.Patterns)
            patterns << QString::fromStdString(pattern);
        // The match is exact: "Firmware (*.bin;*.hex)" does not end with "(*.bin *.hex)", so the
        // blank-separated list is appended after it.
        const QString suffix =
            QStringLiteral("(") + patterns.join(QLatin1Char(' ')) + QStringLiteral(")");
        // Qt takes the patterns from the last parenthesis of a name, so the name must end
        // with the real ones.
        if (description.endsWith(suffix))
            result << description;
        else if (description.isEmpty())
            result << suffix;
        else
            result << description + QLatin1Char(' ') + suffix;
    }
    return result;
}

QString FirstPatternSuffix(const QString& nameFilter) {
    const qsizetype open = nameFilter.lastIndexOf(QLatin1Char('('));
    if (open < 0) return {};
    // "Firmware (*.bin *.hex)" is cut to "*.bin *.hex", then to "*.bin"; skipping empty sections
    // tolerates a blank after the parenthesis.
    const QString pattern = nameFilter.mid(open + 1)
                                .section(QLatin1Char(')'), 0, 0)
                                .section(QLatin1Char(' '), 0, 0, QString::SectionSkipEmpty);
    return QString::fromStdString(PatternExtension(pattern.toStdString()));
}

}  // namespace orvo::gui
