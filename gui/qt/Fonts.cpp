#include "gui/qt/Fonts.h"

#include <QFontMetrics>
#include <QStringList>

namespace orvo::gui {

namespace {

QStringList Families(Face face) {
    switch (face) {
        case Face::MsSansSerif:
            return {"MS Sans Serif", "Microsoft Sans Serif", "Tahoma",    "Liberation Sans",
                    "Arimo",         "Nimbus Sans",          "Helvetica", "DejaVu Sans"};
        case Face::Arial:
            return {"Arial",       "Liberation Sans", "Arimo",
                    "Nimbus Sans", "Helvetica",       "DejaVu Sans"};
        case Face::ArialBlack:
            return {"Arial Black", "Arial",       "Liberation Sans",
                    "Arimo",       "Nimbus Sans", "DejaVu Sans"};
        case Face::ArialNarrow:
            return {"Arial Narrow", "Liberation Sans Narrow", "Nimbus Sans Narrow",
                    "DejaVu Sans Condensed", "DejaVu Sans"};
    }
    return {};
}

}  // namespace

QFont WindowFont(Face face, int pixelHeight, bool bold) {
    QFont font;
    font.setFamilies(Families(face));
    font.setStyleHint(QFont::SansSerif);
    font.setPixelSize(pixelHeight);
    if (face == Face::ArialBlack)
        font.setWeight(QFont::Black);
    else if (bold)
        font.setWeight(QFont::Bold);
    if (face == Face::ArialNarrow) font.setStretch(QFont::Condensed);
    return font;
}

QFont FitWidth(QFont font, const QString& text, int width) {
    static constexpr int kStretches[] = {100, 95, 90, 87, 85, 82, 80, 77, 75, 72, 70};
    const int start = font.stretch() == QFont::AnyStretch ? 100 : font.stretch();
    for (int stretch : kStretches) {
        if (stretch > start) continue;
        font.setStretch(stretch);
        if (QFontMetrics(font).horizontalAdvance(text) <= width) return font;
    }
    return font;
}

QString ShownCaption(const QString& caption) {
    QString shown;
    shown.reserve(caption.size());
    for (qsizetype i = 0; i < caption.size(); ++i) {
        if (caption[i] == QLatin1Char('&')) {
            if (i + 1 < caption.size() && caption[i + 1] == QLatin1Char('&')) {
                shown += QLatin1Char('&');
                ++i;
            }
            continue;
        }
        shown += caption[i];
    }
    return shown;
}

}  // namespace orvo::gui
