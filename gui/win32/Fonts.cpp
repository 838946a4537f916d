#include "gui/win32/Fonts.h"

#include <array>
#include <map>

#include "platform/win32/Wide.h"

namespace orvo::gui {

namespace {

int CALLBACK OnFamily(const LOGFONTW*, const TEXTMETRICW*, DWORD type, LPARAM found) {
    if (type & RASTER_FONTTYPE) return 1;  // keep looking for an outline face of the name
    *reinterpret_cast<bool*>(found) = true;
    return 0;
}

bool Installed(HDC dc, const std::wstring& family) {
    LOGFONTW query{};
    query.lfCharSet = DEFAULT_CHARSET;
    if (family.size() >= LF_FACESIZE) return false;
    family.copy(query.lfFaceName, family.size());
    bool found = false;
    EnumFontFamiliesExW(dc, &query, OnFamily, reinterpret_cast<LPARAM>(&found), 0);
    return found;
}

}  // namespace

const std::wstring& InstalledFamily(Face face) {
    static std::map<Face, std::wstring> chosen;
    auto known = chosen.find(face);
    if (known != chosen.end()) return known->second;
    const auto& families = FaceFamilies(face);
    std::wstring pick = platform::win32::Widen(std::string(families.front()));
    HDC dc = GetDC(nullptr);
    for (std::string_view family : families) {
        std::wstring wide = platform::win32::Widen(std::string(family));
        if (Installed(dc, wide)) {
            pick = std::move(wide);
            break;
        }
    }
    ReleaseDC(nullptr, dc);
    return chosen.emplace(face, std::move(pick)).first->second;
}

HFONT CreateDesignFont(const DesignFont& design, UINT dpi, int widthPercent) {
    LOGFONTW font{};
    font.lfHeight = -MulDiv(design.PixelHeight, static_cast<int>(dpi), 96);
    font.lfWeight = design.FontFace == Face::ArialBlack ? FW_BLACK
                    : design.Bold                       ? FW_BOLD
                                                        : FW_NORMAL;
    font.lfCharSet = DEFAULT_CHARSET;
    font.lfOutPrecision = OUT_TT_PRECIS;
    font.lfQuality = CLEARTYPE_QUALITY;
    font.lfPitchAndFamily = VARIABLE_PITCH | FF_SWISS;
    const std::wstring& family = InstalledFamily(design.FontFace);
    family.copy(font.lfFaceName, std::min<size_t>(family.size(), LF_FACESIZE - 1));
    if (widthPercent < 100) {
        // The face's own average width at this height, narrowed.
        HFONT natural = CreateFontIndirectW(&font);
        HDC dc = GetDC(nullptr);
        HGDIOBJ old = SelectObject(dc, natural);
        TEXTMETRICW metrics{};
        GetTextMetricsW(dc, &metrics);
        SelectObject(dc, old);
        ReleaseDC(nullptr, dc);
        DeleteObject(natural);
        font.lfWidth = std::max<LONG>(1, metrics.tmAveCharWidth * widthPercent / 100);
    }
    return CreateFontIndirectW(&font);
}

int TextWidth(HFONT font, const std::wstring& text) {
    HDC dc = GetDC(nullptr);
    HGDIOBJ old = SelectObject(dc, font);
    SIZE size{};
    GetTextExtentPoint32W(dc, text.c_str(), static_cast<int>(text.size()), &size);
    SelectObject(dc, old);
    ReleaseDC(nullptr, dc);
    return size.cx;
}

HFONT CreateFittingFont(const DesignFont& design, UINT dpi, const std::wstring& text, int room) {
    static constexpr std::array kWidths{100, 95, 90, 87, 85, 82, 80, 77, 75, 72, 70};
    HFONT font = nullptr;
    for (int width : kWidths) {
        if (font) DeleteObject(font);
        font = CreateDesignFont(design, dpi, width);
        if (text.empty() || TextWidth(font, text) <= room) break;
    }
    return font;
}

}  // namespace orvo::gui
