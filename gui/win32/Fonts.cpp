#include "gui/win32/Fonts.h"

#include <algorithm>
#include <array>
#include <map>
#include <utility>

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

int CALLBACK OnBoldFace(const LOGFONTW* font, const TEXTMETRICW*, DWORD type, LPARAM found) {
    if (type & RASTER_FONTTYPE) return 1;
    if (font->lfWeight < FW_SEMIBOLD) return 1;
    *reinterpret_cast<bool*>(found) = true;
    return 0;
}

// The family has an outline face of a bold weight of its own (not one the system makes by
// thickening the regular strokes).
bool HasBoldFace(HDC dc, const std::wstring& family) {
    LOGFONTW query{};
    query.lfCharSet = DEFAULT_CHARSET;
    if (family.size() >= LF_FACESIZE) return false;
    family.copy(query.lfFaceName, family.size());
    bool found = false;
    EnumFontFamiliesExW(dc, &query, OnBoldFace, reinterpret_cast<LPARAM>(&found), 0);
    return found;
}

// The dark pixels of a few strokes drawn in the family at the height, plain.
int Ink(HDC dc, const std::wstring& family, int pixelHeight, int weight) {
    LOGFONTW font{};
    font.lfHeight = -pixelHeight;
    font.lfWeight = weight;
    font.lfCharSet = DEFAULT_CHARSET;
    font.lfOutPrecision = OUT_TT_PRECIS;
    font.lfQuality = NONANTIALIASED_QUALITY;
    family.copy(font.lfFaceName, std::min<size_t>(family.size(), LF_FACESIZE - 1));
    HFONT handle = CreateFontIndirectW(&font);
    const int width = pixelHeight * 8, height = pixelHeight * 2;
    HBITMAP bitmap = CreateBitmap(width, height, 1, 1, nullptr);
    HGDIOBJ oldBitmap = SelectObject(dc, bitmap);
    HGDIOBJ oldFont = SelectObject(dc, handle);
    RECT all{0, 0, width, height};
    FillRect(dc, &all, static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH)));
    SetTextColor(dc, RGB(0, 0, 0));
    SetBkMode(dc, TRANSPARENT);
    TextOutW(dc, 1, 1, L"HIN", 3);
    int ink = 0;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) ink += GetPixel(dc, x, y) == RGB(0, 0, 0);
    SelectObject(dc, oldFont);
    SelectObject(dc, oldBitmap);
    DeleteObject(bitmap);
    DeleteObject(handle);
    return ink;
}

// A bold face that is drawn bold at the height: the bitmaps a face carries for some sizes may
// hold its regular strokes in its bold face (Wine's Tahoma Bold from 16 pixels on).
bool DrawsBold(const std::wstring& family, int pixelHeight) {
    HDC screen = GetDC(nullptr);
    HDC dc = CreateCompatibleDC(screen);
    ReleaseDC(nullptr, screen);
    bool bold = false;
    if (dc && HasBoldFace(dc, family)) {
        const int regular = Ink(dc, family, pixelHeight, FW_NORMAL);
        const int heavy = Ink(dc, family, pixelHeight, FW_BOLD);
        bold = regular > 0 && heavy * 10 >= regular * 12;
    }
    if (dc) DeleteDC(dc);
    return bold;
}

// The family of a bold design font at a pixel height: the first installed one of the face's
// families that draws bold there, else the face's regular family.
const std::wstring& BoldFamily(Face face, int pixelHeight) {
    static std::map<std::pair<Face, int>, std::wstring> chosen;
    const std::pair<Face, int> key{face, pixelHeight};
    auto known = chosen.find(key);
    if (known != chosen.end()) return known->second;
    std::wstring pick = InstalledFamily(face);
    HDC dc = GetDC(nullptr);
    for (std::string_view family : FaceFamilies(face)) {
        std::wstring wide = platform::win32::Widen(std::string(family));
        if (Installed(dc, wide) && DrawsBold(wide, pixelHeight)) {
            pick = std::move(wide);
            break;
        }
    }
    ReleaseDC(nullptr, dc);
    return chosen.emplace(key, std::move(pick)).first->second;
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
    const bool bold = font.lfWeight == FW_BOLD;
    const std::wstring& family =
        bold ? BoldFamily(design.FontFace, -font.lfHeight) : InstalledFamily(design.FontFace);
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
