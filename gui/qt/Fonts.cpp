/*
 * Builds Qt fonts from design font entries, all through ToQFont, and narrows a font through its
 * stretch when a caption is too wide.
 */
#include "gui/qt/Fonts.h"

#include <QFontMetrics>
#include <QStringList>

#include "gui/common/Captions.h"

namespace orvo::gui {

QFont WindowFont(Face face, int pixelHeight, bool bold) {
    return ToQFont({face, pixelHeight, bold, std::nullopt});
}

QFont ToQFont(const DesignFont& design) {
    QStringList families;
    for (std::string_view family : FaceFamilies(design.FontFace))
        families << QString::fromUtf8(family.data(), static_cast<qsizetype>(family.size()));
    QFont font;
    font.setFamilies(families);
    font.setStyleHint(QFont::SansSerif);
    font.setPixelSize(design.PixelHeight);
    // Arial Black keeps its own weight even when the design also asks for bold.
    if (design.FontFace == Face::ArialBlack)
        font.setWeight(QFont::Black);
    else if (design.Bold)
        font.setWeight(QFont::Bold);
    if (design.FontFace == Face::ArialNarrow) font.setStretch(QFont::Condensed);
    return font;
}

QFont ControlQFont(std::string_view window, std::string_view control) {
    return ToQFont(DesignControlFont(window, control));
}

QFont WindowQFont(std::string_view window) {
    return ToQFont(DesignWindowFont(window));
}

QFont FitWidth(QFont font, const QString& text, int width) {
    static constexpr int kStretches[] = {100, 95, 90, 87, 85, 82, 80, 77, 75, 72, 70};
    // AnyStretch counts as 100. Steps above the start are skipped so the font never widens: a
    // Condensed font (75) tries only 75, 72 and 70.
    const int start = font.stretch() == QFont::AnyStretch ? 100 : font.stretch();
    for (int stretch : kStretches) {
        if (stretch > start) continue;
        font.setStretch(stretch);
        if (QFontMetrics(font).horizontalAdvance(text) <= width) return font;
    }
    // No step fitted: the text is still too wide here, so the caller must cut it.
    return font;
}

QString ShownCaption(const QString& caption) {
    // The std::string argument selects the shared overload; passing the QString would call this
    // function again without end.
    return QString::fromStdString(orvo::gui::ShownCaption(caption.toStdString()));
}

}  // namespace orvo::gui
