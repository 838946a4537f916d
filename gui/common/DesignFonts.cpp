#include "gui/common/DesignFonts.h"

#include <array>

namespace orvo::gui {

namespace {

constexpr DesignFont kWindow{Face::MsSansSerif, 11, false, std::nullopt};
constexpr DesignFont kBoldButton{Face::MsSansSerif, 11, true, std::nullopt};
constexpr DesignFont kStatus{Face::ArialBlack, 19, false, std::nullopt};

struct Entry {
    std::string_view Window;
    std::string_view Control;
    DesignFont Font;
};

// Every control whose font is not its window's.
constexpr std::array kControlFonts{
    Entry{kMainWindowName, "UnitLabel", {Face::Arial, 21, true, std::nullopt}},
    Entry{kMainWindowName, "SettingsBitBtn", kBoldButton},
    Entry{kMainWindowName, "VersionBitBtn", kBoldButton},
    Entry{kMainWindowName, "UpdateBitBtn", kBoldButton},
    Entry{kMainWindowName, "CaptureBitBtn", kBoldButton},
    Entry{kMainWindowName, "SaveBitBtn", kBoldButton},
    Entry{kMainWindowName, "RXtestBitBtn", kBoldButton},
    Entry{kMainWindowName, "UserDataBitBtn", kBoldButton},
    Entry{kUpdateWindowName, "SelectFileBitBtn", kBoldButton},
    Entry{kUpdateWindowName, "UpdateBitBtn", kBoldButton},
    Entry{kUpdateWindowName, "CancelBitBtn", kBoldButton},
    Entry{kUpdateWindowName, "StatusLabel", kStatus},
    Entry{kUserDataWindowName, "SaveUserDataBitBtn", kBoldButton},
    Entry{kUserDataWindowName, "SendUserDataBitBtn", kBoldButton},
    Entry{kUserDataWindowName, "CancelBitBtn", {Face::ArialNarrow, 24, true, clRed}},
    Entry{kUserDataWindowName, "UserDataStatusLabel", kStatus},
};

}  // namespace

const std::vector<std::string_view>& FaceFamilies(Face face) {
    static const std::vector<std::string_view> msSansSerif{
        "MS Sans Serif", "Microsoft Sans Serif", "Tahoma",    "Liberation Sans",
        "Arimo",         "Nimbus Sans",          "Helvetica", "DejaVu Sans"};
    static const std::vector<std::string_view> arial{
        "Arial", "Liberation Sans", "Arimo", "Nimbus Sans", "Helvetica", "DejaVu Sans"};
    static const std::vector<std::string_view> arialBlack{
        "Arial Black", "Arial", "Liberation Sans", "Arimo", "Nimbus Sans", "DejaVu Sans"};
    static const std::vector<std::string_view> arialNarrow{
        "Arial Narrow", "Liberation Sans Narrow", "Nimbus Sans Narrow", "DejaVu Sans Condensed",
        "DejaVu Sans"};
    switch (face) {
        case Face::Arial:
            return arial;
        case Face::ArialBlack:
            return arialBlack;
        case Face::ArialNarrow:
            return arialNarrow;
        case Face::MsSansSerif:
            break;
    }
    return msSansSerif;
}

DesignFont DesignWindowFont(std::string_view) {
    return kWindow;
}

DesignFont DesignControlFont(std::string_view window, std::string_view control) {
    // A radio item is named after its group: "RadioGroupComPort_2".
    const size_t item = control.rfind('_');
    if (item != std::string_view::npos && item + 1 < control.size() &&
        control.find_first_not_of("0123456789", item + 1) == std::string_view::npos)
        control = control.substr(0, item);
    for (const Entry& entry : kControlFonts)
        if (entry.Window == window && entry.Control == control) return entry.Font;
    return DesignWindowFont(window);
}

}  // namespace orvo::gui
