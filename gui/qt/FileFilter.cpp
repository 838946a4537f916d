#include "gui/qt/FileFilter.h"

namespace orvo::gui {

QStringList QtNameFilters(const std::string& filter) {
    const QStringList parts = QString::fromUtf8(filter.c_str()).split(QLatin1Char('|'));
    QStringList result;
    for (qsizetype i = 0; i < parts.size(); i += 2) {
        const QString description = parts[i].trimmed();
        QString patterns = i + 1 < parts.size() ? parts[i + 1].trimmed() : QString();
        patterns.replace(QLatin1Char(';'), QLatin1Char(' '));
        patterns = patterns.simplified();
        if (patterns.isEmpty()) patterns = QStringLiteral("*");
        const QString suffix = QStringLiteral("(") + patterns + QStringLiteral(")");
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
    const QString pattern = nameFilter.mid(open + 1)
                                .section(QLatin1Char(')'), 0, 0)
                                .section(QLatin1Char(' '), 0, 0, QString::SectionSkipEmpty);
    if (!pattern.startsWith(QStringLiteral("*."))) return {};
    const QString suffix = pattern.mid(2);
    for (const QChar c : suffix)
        if (!c.isLetterOrNumber()) return {};
    return suffix;
}

}  // namespace orvo::gui
