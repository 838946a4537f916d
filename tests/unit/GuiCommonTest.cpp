// What both window front ends share: the file filter list, captions, control IDs and the
// design font table.

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "gui/common/Captions.h"
#include "gui/common/DesignFonts.h"
#include "gui/common/DesignLayout.h"
#include "gui/common/FileFilter.h"
#include "program/Program.h"
#include "ui/HeadlessApplication.h"

namespace orvo::gui {
namespace {

std::string Joined(const std::vector<FilterEntry>& entries) {
    std::string out;
    for (const FilterEntry& e : entries) {
        out += "[" + e.Description + ":";
        for (const std::string& p : e.Patterns) out += " " + p;
        out += "]";
    }
    return out;
}

TEST(FileFilter, ParsesPairsAndPatterns) {
    const struct {
        const char* filter;
        const char* parsed;
    } cases[] = {
        {"Bitmap (*.bmp)|*.bmp", "[Bitmap (*.bmp): *.bmp]"},
        {"Bitmap (*.bmp)|*.bmp|PNG (*.png)|*.png", "[Bitmap (*.bmp): *.bmp][PNG (*.png): *.png]"},
        {"Firmware|*.bin;*.hex", "[Firmware: *.bin *.hex]"},
        {" Firmware | *.bin ; ;*.hex ", "[Firmware: *.bin *.hex]"},
        {"All files", "[All files: *]"},
        {"Data|", "[Data: *]"},
        {"|*.usr", "[: *.usr]"},
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(Joined(ParseFilter(c.filter)), c.parsed) << c.filter;
}

TEST(FileFilter, ExtensionsOfPatternsAndDefaults) {
    EXPECT_EQ(PatternExtension("*.png"), "png");
    EXPECT_EQ(PatternExtension("*"), "");
    EXPECT_EQ(PatternExtension("*."), "");
    EXPECT_EQ(PatternExtension("data*.usr"), "");
    EXPECT_EQ(PatternExtension("*.tar.*"), "");
    EXPECT_EQ(BareExtension("*.usr"), "usr");
    EXPECT_EQ(BareExtension(".bmp"), "bmp");
    EXPECT_EQ(BareExtension("bmp"), "bmp");
    EXPECT_EQ(BareExtension(""), "");
}

TEST(Captions, AccessKeyMarksAreNotShown) {
    EXPECT_EQ(ShownCaption("&OK"), "OK");
    EXPECT_EQ(ShownCaption("Capture && RX Test."), "Capture & RX Test.");
    EXPECT_EQ(ShownCaption("A&&&B&"), "A&B");
    EXPECT_EQ(ShownCaption("Ger\xC3\xA4t"), "Ger\xC3\xA4t");
}

// The native windows number their controls by name: no two controls of one window may meet.
TEST(Captions, ControlIdsOfEachWindowAreDistinctAndClearOfTheDialogIds) {
    HeadlessApplication app;
    Program program(app);
    const auto names = [](std::vector<const Control*> controls) {
        std::vector<std::string> out;
        for (const Control* c : controls) out.push_back(c->Name);
        return out;
    };
    const TMainScreen& m = program.MainScreen;
    const TSettingsScreen& s = program.SettingsScreen;
    const TUpdateScreen& u = program.UpdateScreen;
    const TUserDataScreen& d = program.UserDataScreen;
    std::vector<std::vector<std::string>> windows = {
        names({&m.Image2, &m.Image1, &m.UnitLabel, &m.SettingsBitBtn, &m.VersionBitBtn,
               &m.UpdateBitBtn, &m.CaptureBitBtn, &m.SaveBitBtn, &m.RXtestBitBtn,
               &m.UserDataBitBtn}),
        names({&s.RadioGroupComPort, &s.BitBtnCancel, &s.BitBtnOK, &s.RadioGroupUnitType,
               &s.Label1, &s.Label2, &s.Label3, &s.CheckBoxBaudOverride}),
        names({&u.SelectFileBitBtn, &u.FileNameEdit, &u.LabelRetry, &u.LabelRetryErrors,
               &u.LabelBlocks, &u.UpdateBitBtn, &u.CancelBitBtn, &u.StatusLabel, &u.ProgressBar1}),
        names({&d.SaveUserDataBitBtn, &d.SendUserDataBitBtn, &d.UserDataStatusLabel,
               &d.UserDataProgressBar, &d.CancelBitBtn}),
    };
    for (const RadioGroup* group : {&s.RadioGroupComPort, &s.RadioGroupUnitType})
        for (size_t i = 0; i < group->Items.size(); ++i)
            windows[1].push_back(group->Name + "_" + std::to_string(i));
    for (const auto& window : windows) {
        std::set<uint16_t> ids;
        for (const std::string& name : window) {
            const uint16_t id = ControlId(name);
            EXPECT_GE(id, 1000) << name;
            EXPECT_TRUE(ids.insert(id).second) << name << " shares its ID " << id;
        }
    }
    EXPECT_EQ(ControlId("UpdateBitBtn"), ControlId(std::string("Update") + "BitBtn"));
}

TEST(DesignFonts, EachControlHasItsStatedFont) {
    const struct {
        std::string_view window, control;
        DesignFont font;
    } cases[] = {
        {kMainWindowName, "UnitLabel", {Face::Arial, 21, true, {}}},
        {kMainWindowName, "CaptureBitBtn", {Face::MsSansSerif, 11, true, {}}},
        {kMainWindowName, "Image1", {Face::MsSansSerif, 11, false, {}}},
        {kSettingsWindowName, "BitBtnOK", {Face::MsSansSerif, 11, false, {}}},
        {kSettingsWindowName, "RadioGroupComPort_3", {Face::MsSansSerif, 11, false, {}}},
        {kUpdateWindowName, "StatusLabel", {Face::ArialBlack, 19, false, {}}},
        {kUpdateWindowName, "CancelBitBtn", {Face::MsSansSerif, 11, true, {}}},
        {kUpdateWindowName, "LabelRetry", {Face::MsSansSerif, 11, false, {}}},
        {kUserDataWindowName, "CancelBitBtn", {Face::ArialNarrow, 24, true, clRed}},
        {kUserDataWindowName, "UserDataStatusLabel", {Face::ArialBlack, 19, false, {}}},
    };
    for (const auto& c : cases)
        EXPECT_TRUE(DesignControlFont(c.window, c.control) == c.font)
            << c.window << "." << c.control;
    for (Face face : {Face::MsSansSerif, Face::Arial, Face::ArialBlack, Face::ArialNarrow})
        EXPECT_GE(FaceFamilies(face).size(), 2u);
    EXPECT_EQ(FaceFamilies(Face::ArialBlack).front(), "Arial Black");
}

// The settings dialog's two groups with the window font's 13-pixel text: the classic
// toolkit's rows, the spare pixels split above and below.
TEST(DesignLayout, RadioItemsStandInTheClassicRows) {
    const std::vector<Rect> com = RadioItemPlaces(49, 113, 6, 13);
    ASSERT_EQ(com.size(), 6u);
    for (int i = 0; i < 6; ++i) EXPECT_EQ(com[size_t(i)], (Rect{8, 16 + 15 * i, 39, 15})) << i;
    EXPECT_EQ(RadioItemPlaces(145, 49, 2, 13),
              (std::vector<Rect>{{8, 14, 135, 15}, {8, 29, 135, 15}}));
    EXPECT_TRUE(RadioItemPlaces(49, 113, 0, 13).empty());
    // The frame's top line runs through the caption, above the first row.
    EXPECT_LT(RadioGroupFrameTop(13), com[0].Top);
}

}  // namespace
}  // namespace orvo::gui
