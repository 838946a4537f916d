// The Windows window driven as a technician's clicks arrive. The Linux side (tests/wine/
// WindowTest.cpp) prepares each case: the simulated unit behind Wine's COM1, a folder with a
// copy of OrvoUpdate.exe and its OrvoUpdate.ini, the files; it then runs one of these tests and
// checks what the unit received. Without ORVO_WINDOW_EXE every test is skipped.

#include "WindowDriver.h"

#include <commctrl.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <set>

namespace orvo::test {
namespace {

std::string Env(const char* name) {
    const char* value = std::getenv(name);
    return value ? value : "";
}

bool Exists(const std::string& path) {
    return GetFileAttributesW(Widened(path).c_str()) != INVALID_FILE_ATTRIBUTES;
}

// The names of the files in a folder, in order.
std::vector<std::string> FilesIn(const std::string& folder) {
    std::vector<std::string> names;
    WIN32_FIND_DATAW found{};
    HANDLE search = FindFirstFileW(Widened(folder + "\\*").c_str(), &found);
    if (search == INVALID_HANDLE_VALUE) return names;
    do {
        const std::wstring name = found.cFileName;
        std::string narrow;  // the test's own names are ASCII
        for (wchar_t c : name) narrow += static_cast<char>(c);
        if (narrow != "." && narrow != "..") names.push_back(narrow);
    } while (FindNextFileW(search, &found));
    FindClose(search);
    std::sort(names.begin(), names.end());
    return names;
}

SIZE ClientSize(HWND window) {
    RECT r{};
    GetClientRect(window, &r);
    return {r.right, r.bottom};
}

bool Checked(HWND button) {
    return SendMessageW(button, BM_GETCHECK, 0, 0) == BST_CHECKED;
}

// The window's centre lies on the main window's centre.
void ExpectCentredOn(HWND window, HWND main) {
    RECT a{}, b{};
    GetWindowRect(window, &a);
    GetWindowRect(main, &b);
    EXPECT_LE(std::abs((a.left + a.right) / 2 - (b.left + b.right) / 2), 2);
    EXPECT_LE(std::abs((a.top + a.bottom) / 2 - (b.top + b.bottom) / 2), 2);
}

// The main window's buttons at 96 DPI, with their state after start-up.
struct MainButton {
    const char* name;
    const char* caption;
    RECT place;
    bool enabled;
};
constexpr MainButton kMainButtons[] = {
    {"SettingsBitBtn", "SETTINGS", {265, 79, 335, 104}, true},
    {"VersionBitBtn", "VERSION", {265, 149, 335, 174}, true},
    {"UpdateBitBtn", "UPDATE", {265, 196, 335, 221}, true},
    {"CaptureBitBtn", "CAPTURE", {265, 243, 335, 268}, true},
    {"SaveBitBtn", "SAVE", {265, 290, 335, 315}, false},
    {"RXtestBitBtn", "RX TEST", {265, 336, 335, 361}, true},
    {"UserDataBitBtn", "USER DATA", {8, 336, 97, 361}, true},
};

// A control's place in its window's client area.
RECT PlaceIn(HWND window, HWND control) {
    RECT r{};
    GetWindowRect(control, &r);
    MapWindowPoints(nullptr, window, reinterpret_cast<POINT*>(&r), 2);
    return r;
}

std::string Describe(const RECT& r) {
    return std::to_string(r.left) + "," + std::to_string(r.top) + " " +
           std::to_string(r.right - r.left) + "x" + std::to_string(r.bottom - r.top);
}

// The columns of a control, counted from its left edge, that hold dark pixels (a caption's
// black text on its face): first and last, or -1 and -1.
std::pair<int, int> InkColumns(HWND control) {
    RECT r{};
    GetWindowRect(control, &r);
    const Pixels p = ScreenArea(r.left, r.top, r.right - r.left, r.bottom - r.top);
    int first = -1, last = -1;
    for (int x = 0; x < p.Width; ++x)
        for (int y = 0; y < p.Height; ++y) {
            const uint32_t c = p.At(x, y);
            if (((c >> 16 & 0xFF) + (c >> 8 & 0xFF) + (c & 0xFF)) / 3 >= 96) continue;
            if (first < 0) first = x;
            last = x;
            break;
        }
    return {first, last};
}

// The display's scale for the programs started while it lives (Wine's per-user LogPixels),
// put back afterwards.
class DisplayScale {
  public:
    explicit DisplayScale(DWORD dpi) {
        RegCreateKeyExW(HKEY_CURRENT_USER, L"Control Panel\\Desktop", 0, nullptr, 0,
                        KEY_QUERY_VALUE | KEY_SET_VALUE, nullptr, &key_, nullptr);
        DWORD size = sizeof old_;
        had_ = RegQueryValueExW(key_, L"LogPixels", nullptr, nullptr,
                                reinterpret_cast<BYTE*>(&old_), &size) == ERROR_SUCCESS;
        Set(dpi);
    }
    ~DisplayScale() {
        if (had_)
            Set(old_);
        else
            RegDeleteValueW(key_, L"LogPixels");
        RegCloseKey(key_);
    }
    DisplayScale(const DisplayScale&) = delete;
    DisplayScale& operator=(const DisplayScale&) = delete;

  private:
    void Set(DWORD dpi) {
        RegSetValueExW(key_, L"LogPixels", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&dpi),
                       sizeof dpi);
    }
    HKEY key_ = nullptr;
    DWORD old_ = 96;
    bool had_ = false;
};

class Window : public ::testing::Test {
  protected:
    void SetUp() override {
        exe = Env("ORVO_WINDOW_EXE");
        folder = Env("ORVO_WINDOW_FOLDER");
        if (exe.empty()) GTEST_SKIP() << "set ORVO_WINDOW_EXE (tests/wine runs these)";
        const ULONGLONG start = GetTickCount64();
        program = std::make_unique<ProgramUnderTest>(exe);
        ASSERT_TRUE(program->Started()) << "the main window did not show";
        std::printf("window shown %llu ms after the start\n", GetTickCount64() - start);
        main = program->Main();
    }
    HWND C(HWND window, const char* name) {
        HWND control = ProgramUnderTest::Control(window, name);
        EXPECT_TRUE(control) << "no control " << name;
        return control;
    }
    void Click(HWND window, const char* name) { ProgramUnderTest::Click(C(window, name)); }
    std::string Text(HWND window, const char* name) { return TextOf(C(window, name)); }
    HWND Open(const char* button, const wchar_t* windowClass) {
        Click(main, button);
        HWND window = program->WaitForWindow(windowClass);
        EXPECT_TRUE(window) << "the window did not show";
        return window;
    }

    std::string exe, folder;
    std::unique_ptr<ProgramUnderTest> program;
    HWND main = nullptr;
};

// COM1 leads nowhere: the window comes up with "CHECK PORT SETTINGS!" and no message box, and
// its close box ends the program.
TEST_F(Window, StartsWithTheCaptionAndSizeAndReportsAMissingPort) {
    EXPECT_EQ(TextOf(main), "OrvoWare 2004 - v1.40, 03/02/2005");
    const SIZE client = ClientSize(main);
    EXPECT_EQ(client.cx, 334);
    EXPECT_EQ(client.cy, 367);
    const LONG_PTR style = GetWindowLongPtrW(main, GWL_STYLE);
    EXPECT_TRUE(style & WS_SYSMENU);
    EXPECT_TRUE(style & WS_MINIMIZEBOX);
    EXPECT_FALSE(style & (WS_MAXIMIZEBOX | WS_THICKFRAME));
    HWND label = C(main, "UnitLabel");
    EXPECT_TRUE(WaitUntil([&] { return TextOf(label) == "CHECK PORT SETTINGS!"; }));
    EXPECT_TRUE(ProgramUnderTest::Visible(label));
    EXPECT_FALSE(program->MessageBox()) << program->MessageBox()->Text;
    for (const MainButton& b : kMainButtons) {
        HWND button = C(main, b.name);
        EXPECT_EQ(TextOf(button), b.caption);
        EXPECT_EQ(ProgramUnderTest::Enabled(button), b.enabled) << b.name;
        RECT r{};
        GetWindowRect(button, &r);
        MapWindowPoints(nullptr, main, reinterpret_cast<POINT*>(&r), 2);
        EXPECT_TRUE(EqualRect(&r, &b.place)) << b.name << " at " << r.left << "," << r.top << " "
                                             << r.right - r.left << "x" << r.bottom - r.top;
    }
    PostMessageW(main, WM_CLOSE, 0, 0);
    EXPECT_EQ(program->WaitForExit(10000), DWORD{0});
}

// VERSION shows the unit's text; CAPTURE shows its screen pixel for pixel at 61,66; SAVE writes
// what is shown to a bitmap and to a PNG; RX TEST sends the probe (the Linux side checks it).
TEST_F(Window, VersionCaptureSaveAndRxTest) {
    HWND label = C(main, "UnitLabel");
    EXPECT_FALSE(ProgramUnderTest::Visible(label)) << "the port did not open at start-up";
    Click(main, "VersionBitBtn");
    EXPECT_TRUE(WaitUntil([&] { return ProgramUnderTest::Visible(label); }));
    EXPECT_EQ(TextOf(label), Env("ORVO_EXPECT_VERSION"));
    RECT place{};
    GetWindowRect(label, &place);
    MapWindowPoints(nullptr, main, reinterpret_cast<POINT*>(&place), 2);
    EXPECT_EQ(place.left, 56);
    EXPECT_EQ(place.top, 8);
    // A text longer than the plate of the window's picture stops at its edge (narrowed, then
    // cut with an ellipsis).
    EXPECT_LE(place.right, 252) << TextOf(label);
    // The pointer resting on the cut badge shows the whole text in its tooltip.
    POINT centre{(place.left + place.right) / 2, (place.top + place.bottom) / 2};
    ClientToScreen(main, &centre);
    SetCursorPos(centre.x, centre.y);
    HWND tip = program->WaitForWindow(L"tooltips_class32", 5000);
    ASSERT_NE(tip, nullptr) << "no tooltip on the cut version badge";
    EXPECT_EQ(TextOf(tip), Env("ORVO_EXPECT_VERSION"));
    SetCursorPos(0, 0);
    EXPECT_TRUE(WaitUntil([&] { return !ProgramUnderTest::Visible(tip); }));

    HWND save = C(main, "SaveBitBtn");
    Click(main, "CaptureBitBtn");
    ASSERT_TRUE(WaitUntil([&] { return ProgramUnderTest::Enabled(save); }))
        << "no capture: " << (program->MessageBox() ? program->MessageBox()->Text : "");
    HWND image = C(main, "Image1");
    RECT r{};
    GetWindowRect(image, &r);
    MapWindowPoints(nullptr, main, reinterpret_cast<POINT*>(&r), 2);
    EXPECT_EQ(r.left, 61);
    EXPECT_EQ(r.top, 66);
    ASSERT_EQ(r.right - r.left, 160);
    ASSERT_EQ(r.bottom - r.top, 240);
    UpdateWindow(image);
    Sleep(200);  // the repaint reaches the screen
    const Pixels shown = ScreenPixels(image, 160, 240);

    const std::string bitmap = folder + "\\shot.bmp";
    Click(main, "SaveBitBtn");
    ASSERT_TRUE(program->ChooseFile(bitmap));
    ASSERT_TRUE(WaitUntil([&] { return Exists(bitmap); }));
    Sleep(100);
    const Pixels saved = BitmapFilePixels(bitmap);
    ASSERT_EQ(saved.Width, 160);
    ASSERT_EQ(saved.Height, 240);
    int differ = 0;
    std::set<uint32_t> greys;
    for (int y = 0; y < 240; ++y)
        for (int x = 0; x < 160; ++x) {
            greys.insert(shown.At(x, y));
            if (shown.At(x, y) != saved.At(x, y) && differ++ < 5)
                ADD_FAILURE() << "pixel " << x << "," << y << ": shown " << std::hex
                              << shown.At(x, y) << ", saved " << saved.At(x, y);
        }
    EXPECT_EQ(differ, 0) << "pixels shown otherwise than saved";
    EXPECT_GT(greys.size(), 4u) << "the picture is not on the screen";

    const std::string png = folder + "\\shot.png";
    Click(main, "SaveBitBtn");
    ASSERT_TRUE(program->ChooseFile(png));
    EXPECT_TRUE(WaitUntil([&] { return Exists(png); }));

    Click(main, "RXtestBitBtn");
    Sleep(300);
    EXPECT_FALSE(program->MessageBox());
}

// The settings dialog shows the present choices, OK takes new ones (COM3 leads nowhere here),
// CANCEL keeps them, and the port opens again at COM1.
TEST_F(Window, SettingsChangePortUnitTypeAndOverride) {
    HWND label = C(main, "UnitLabel");
    HWND settings = Open("SettingsBitBtn", L"OrvoUpdate.SettingsScreen");
    ASSERT_TRUE(settings);
    EXPECT_EQ(TextOf(settings), "Settings");
    EXPECT_EQ(ClientSize(settings).cx, 258);
    EXPECT_EQ(ClientSize(settings).cy, 202);
    ExpectCentredOn(settings, main);
    EXPECT_FALSE(ProgramUnderTest::Enabled(main)) << "the main window takes input";
    EXPECT_EQ(Text(settings, "Label3"), "Capture & RX Test.");
    EXPECT_EQ(Text(settings, "BitBtnOK"), "&OK");
    EXPECT_TRUE(Checked(C(settings, "RadioGroupComPort_0")));
    EXPECT_TRUE(Checked(C(settings, "RadioGroupUnitType_0")));
    EXPECT_FALSE(Checked(C(settings, "CheckBoxBaudOverride")));
    // The items stand in the classic toolkit's rows (gui/common/DesignLayout), as in the Qt
    // window: the first of each group clear of the frame through the caption.
    const struct {
        const char* name;
        RECT place;
    } items[] = {
        {"RadioGroupComPort_0", {24, 24, 63, 39}},
        {"RadioGroupComPort_5", {24, 99, 63, 114}},
        {"RadioGroupUnitType_0", {96, 22, 231, 37}},
        {"RadioGroupUnitType_1", {96, 37, 231, 52}},
    };
    for (const auto& item : items) {
        RECT r{};
        GetWindowRect(C(settings, item.name), &r);
        MapWindowPoints(nullptr, settings, reinterpret_cast<POINT*>(&r), 2);
        EXPECT_TRUE(EqualRect(&r, &item.place))
            << item.name << " at " << r.left << "," << r.top << " " << r.right - r.left << "x"
            << r.bottom - r.top;
    }
    Click(settings, "RadioGroupComPort_2");
    Click(settings, "RadioGroupUnitType_1");
    Click(settings, "CheckBoxBaudOverride");
    Click(settings, "BitBtnOK");
    EXPECT_TRUE(WaitUntil([&] { return !ProgramUnderTest::Visible(settings); }));
    EXPECT_TRUE(WaitUntil([&] { return ProgramUnderTest::Visible(label); }));
    EXPECT_EQ(TextOf(label), "CHECK PORT SETTINGS!");
    EXPECT_TRUE(ProgramUnderTest::Enabled(main));

    settings = Open("SettingsBitBtn", L"OrvoUpdate.SettingsScreen");
    ASSERT_TRUE(settings);
    EXPECT_TRUE(Checked(C(settings, "RadioGroupComPort_2")));
    EXPECT_FALSE(Checked(C(settings, "RadioGroupComPort_0")));
    EXPECT_TRUE(Checked(C(settings, "RadioGroupUnitType_1")));
    EXPECT_TRUE(Checked(C(settings, "CheckBoxBaudOverride")));
    Click(settings, "RadioGroupComPort_0");
    Click(settings, "BitBtnCancel");
    EXPECT_TRUE(WaitUntil([&] { return !ProgramUnderTest::Visible(settings); }));

    settings = Open("SettingsBitBtn", L"OrvoUpdate.SettingsScreen");
    ASSERT_TRUE(settings);
    EXPECT_TRUE(Checked(C(settings, "RadioGroupComPort_2"))) << "CANCEL kept a choice";
    Click(settings, "RadioGroupComPort_0");
    Click(settings, "RadioGroupUnitType_0");
    Click(settings, "CheckBoxBaudOverride");
    Click(settings, "BitBtnOK");
    EXPECT_TRUE(WaitUntil([&] { return !ProgramUnderTest::Visible(label); }))
        << "COM1 did not open again";
}

// SELECT FILE, UPDATE UNIT, the status texts and counters on the way, the end; then, with the
// same file, CANCEL in the unit's erase wait (block protocols) and a close held while the
// update runs.
TEST_F(Window, UpdateRunsItsProtocolAndCancelsAndHoldsAClose) {
    const std::string firmware = Env("ORVO_FIRMWARE");
    const std::vector<std::string> expected = [] {
        std::vector<std::string> texts;
        std::string all = Env("ORVO_EXPECT_STATUS");
        for (size_t at; (at = all.find('|')) != std::string::npos; all.erase(0, at + 1))
            texts.push_back(all.substr(0, at));
        if (!all.empty()) texts.push_back(all);
        return texts;
    }();
    const bool counters = Env("ORVO_EXPECT_COUNTERS") == "1";
    const std::string done = Env("ORVO_EXPECT_DONE");

    HWND update = Open("UpdateBitBtn", L"OrvoUpdate.UpdateScreen");
    ASSERT_TRUE(update);
    EXPECT_EQ(TextOf(update), "Update Unit");
    EXPECT_EQ(ClientSize(update).cx, 401);
    EXPECT_EQ(ClientSize(update).cy, 121);
    EXPECT_TRUE(GetWindowLongPtrW(update, GWL_EXSTYLE) & WS_EX_TOPMOST);
    ExpectCentredOn(update, main);
    EXPECT_EQ(Text(update, "FileNameEdit"), "(NONE SELECTED)");
    HWND start = C(update, "UpdateBitBtn");
    HWND cancel = C(update, "CancelBitBtn");
    HWND status = C(update, "StatusLabel");
    HWND bar = C(update, "ProgressBar1");
    EXPECT_FALSE(ProgramUnderTest::Enabled(start));

    Click(update, "SelectFileBitBtn");
    ASSERT_TRUE(program->ChooseFile(firmware));
    EXPECT_TRUE(WaitUntil([&] { return ProgramUnderTest::Enabled(start); }));
    EXPECT_EQ(Text(update, "FileNameEdit"), firmware);
    // The pointer resting on UPDATE UNIT shows the chosen file's estimate.
    {
        RECT r{};
        GetWindowRect(start, &r);
        SetCursorPos((r.left + r.right) / 2, (r.top + r.bottom) / 2);
        HWND tip = program->WaitForWindow(L"tooltips_class32", 5000);
        ASSERT_NE(tip, nullptr) << "no tooltip on UPDATE UNIT";
        EXPECT_EQ(TextOf(tip), Env("ORVO_EXPECT_ESTIMATE"));
        SetCursorPos(0, 0);
        EXPECT_TRUE(WaitUntil([&] { return !ProgramUnderTest::Visible(tip); }));
    }

    // The whole update, watched.
    std::vector<std::string> seen;
    int most = 0;
    bool cancelUsable = false, countersShown = false;
    std::string box;  // the message box on the way, answered
    ProgramUnderTest::Click(start);
    const bool ended = WaitUntil(
        [&] {
            if (const std::optional<ShownBox> shown = program->MessageBox()) {
                box = shown->Caption + ": " + shown->Text;
                EXPECT_TRUE(ProgramUnderTest::Answer(*shown));
            }
            const std::string text = TextOf(status);
            if (!text.empty() && (seen.empty() || seen.back() != text)) seen.push_back(text);
            most = std::max(most, int(SendMessageW(bar, PBM_GETPOS, 0, 0)));
            cancelUsable = cancelUsable || ProgramUnderTest::Enabled(cancel);
            countersShown = countersShown || ProgramUnderTest::Visible(C(update, "LabelRetry"));
            return !seen.empty() && text.empty() && ProgramUnderTest::Enabled(start);
        },
        60000);
    ASSERT_TRUE(ended) << "the update did not end";
    EXPECT_EQ(seen, expected);
    EXPECT_GT(most, 0) << "the bar did not move";
    EXPECT_TRUE(cancelUsable);
    EXPECT_EQ(countersShown, counters);
    if (counters) {
        EXPECT_EQ(Text(update, "LabelRetry").rfind("Retries Received:", 0), 0u);
        EXPECT_EQ(Text(update, "LabelBlocks").rfind("Block:", 0), 0u);
    }
    EXPECT_EQ(box, done.empty() ? "" : done + "\n");
    EXPECT_FALSE(ProgramUnderTest::Enabled(cancel));
    EXPECT_EQ(SendMessageW(bar, PBM_GETPOS, 0, 0), 0);
    std::printf("update:");
    for (const std::string& s : seen) std::printf(" [%s]", s.c_str());
    std::printf("\n");

    if (Env("ORVO_CANCEL_AT").empty()) return;
    // CANCEL while the window shows the waiting text.
    ProgramUnderTest::Click(start);
    ASSERT_TRUE(WaitUntil([&] { return TextOf(status) == Env("ORVO_CANCEL_AT"); }));
    const ULONGLONG clicked = GetTickCount64();
    ProgramUnderTest::Click(cancel);
    EXPECT_TRUE(WaitUntil([&] { return TextOf(status).empty(); }, 5000));
    EXPECT_LT(GetTickCount64() - clicked, 1500u) << "CANCEL took long";
    EXPECT_FALSE(program->MessageBox());

    // The close box during the update is held until the update has ended.
    ProgramUnderTest::Click(start);
    ASSERT_TRUE(WaitUntil([&] { return TextOf(status) == Env("ORVO_CANCEL_AT"); }));
    PostMessageW(update, WM_CLOSE, 0, 0);
    Sleep(300);
    EXPECT_TRUE(ProgramUnderTest::Visible(update)) << "the window closed during the update";
    EXPECT_FALSE(TextOf(status).empty());
    EXPECT_TRUE(WaitUntil([&] { return !ProgramUnderTest::Visible(update); }, 60000));
    EXPECT_TRUE(ProgramUnderTest::Enabled(main));
    std::printf("held close: the window went after the update\n");
}

// SAVE USER DATA TO FILE and SEND USER DATA TO UNIT with their status texts and bar; then
// CANCEL in a save, and a close held while a save runs.
TEST_F(Window, UserDataSaveSendCancelAndAHeldClose) {
    HWND window = Open("UserDataBitBtn", L"OrvoUpdate.UserDataScreen");
    ASSERT_TRUE(window);
    EXPECT_EQ(TextOf(window), "User Data");
    EXPECT_EQ(ClientSize(window).cx, 371);
    EXPECT_EQ(ClientSize(window).cy, 144);
    EXPECT_TRUE(GetWindowLongPtrW(window, GWL_EXSTYLE) & WS_EX_TOPMOST);
    ExpectCentredOn(window, main);
    HWND status = C(window, "UserDataStatusLabel");
    HWND cancel = C(window, "CancelBitBtn");
    HWND bar = C(window, "UserDataProgressBar");
    EXPECT_FALSE(ProgramUnderTest::Enabled(cancel));
    const std::string file = folder + "\\data.usr";

    const auto transfer = [&](const char* button, const std::string& path, const char* working) {
        std::vector<std::string> seen;
        int most = 0;
        Click(window, button);
        bool chosen = false;
        const bool ended = WaitUntil(
            [&] {
                const std::string text = TextOf(status);
                if (!text.empty() && (seen.empty() || seen.back() != text)) seen.push_back(text);
                most = std::max(most, int(SendMessageW(bar, PBM_GETPOS, 0, 0)));
                if (!chosen && program->ChooseFile(path, 50)) chosen = true;
                // The end of the transfer before this one may still be shown at first.
                return chosen && (text == "DONE!" || text == "CANCELED!");
            },
            60000);
        EXPECT_TRUE(ended);
        EXPECT_TRUE(chosen);
        EXPECT_NE(std::find(seen.begin(), seen.end(), working), seen.end()) << working;
        EXPECT_EQ(seen.back(), "DONE!");
        EXPECT_GT(most, 0);
    };
    transfer("SaveUserDataBitBtn", file, "RECEIVING DATA...");
    EXPECT_TRUE(Exists(file));

    // The unit pauses within each reply (the Linux side sets it up): a save whose payload has
    // begun to come, shown by the bar, is in that pause.
    const auto saveInItsPause = [&]() -> std::string {
        Click(window, "SaveUserDataBitBtn");
        if (WaitUntil([&] {
                return TextOf(status) == "RECEIVING DATA..." &&
                       SendMessageW(bar, PBM_GETPOS, 0, 0) > 0;
            }))
            return "";
        const std::optional<ShownBox> box = program->MessageBox();
        return TextOf(status) + (box ? " and the box " + box->Text : "");
    };
    // CANCEL there: "CANCELED!", no file dialog, and no file written, not even a temporary one.
    const std::vector<std::string> before = FilesIn(folder);
    ASSERT_EQ(saveInItsPause(), "");
    const ULONGLONG clicked = GetTickCount64();
    ProgramUnderTest::Click(cancel);
    EXPECT_TRUE(WaitUntil([&] { return TextOf(status) == "CANCELED!"; }, 5000)) << TextOf(status);
    EXPECT_LT(GetTickCount64() - clicked, 1500u) << "CANCEL took long";
    EXPECT_TRUE(
        WaitUntil([&] { return ProgramUnderTest::Enabled(C(window, "SaveUserDataBitBtn")); }));
    EXPECT_FALSE(ProgramUnderTest::Enabled(cancel));
    EXPECT_EQ(SendMessageW(bar, PBM_GETPOS, 0, 0), 0);
    EXPECT_FALSE(program->MessageBox()) << program->MessageBox()->Text;
    EXPECT_FALSE(program->ChooseFile(folder + "\\cancelled.usr", 300)) << "a file dialog came";
    EXPECT_EQ(FilesIn(folder), before);
    // The rest of the cancelled reply still comes after the unit's pause; a port that reopens
    // only then empties it before the next request.
    Sleep(static_cast<DWORD>(clicked + 1000 - std::min(GetTickCount64(), clicked + 1000)));

    // The close box during a save is held: the save goes on to its file and "DONE!", and only
    // then does the window go.
    ASSERT_EQ(saveInItsPause(), "");
    PostMessageW(window, WM_CLOSE, 0, 0);
    Sleep(200);
    EXPECT_TRUE(ProgramUnderTest::Visible(window)) << "the window closed during the save";
    EXPECT_TRUE(program->ChooseFile(folder + "\\held.usr", 10000));
    EXPECT_TRUE(WaitUntil([&] { return !ProgramUnderTest::Visible(window); }));
    EXPECT_EQ(TextOf(status), "DONE!");
    EXPECT_TRUE(ProgramUnderTest::Enabled(main));

    // Shown again, the window is as it was left; the send goes back to the unit what it saved.
    window = Open("UserDataBitBtn", L"OrvoUpdate.UserDataScreen");
    ASSERT_TRUE(window);
    EXPECT_EQ(TextOf(status), "DONE!");
    transfer("SendUserDataBitBtn", file, "SENDING DATA...");
}

// At 150 % (a display of 144 DPI) the windows are 1.5 times as large, every control is at its
// place 1.5 times as far, the captions are drawn 1.5 times as wide and stay inside their
// controls, and the captured screen shows each of its pixels as a block of 1.5 x 1.5. The
// program started by the fixture at 96 DPI gives what is compared.
TEST_F(Window, ScalesAtOneHundredFiftyPercent) {
    const auto scaled = [](const RECT& r) {
        return RECT{MulDiv(r.left, 144, 96), MulDiv(r.top, 144, 96), MulDiv(r.right, 144, 96),
                    MulDiv(r.bottom, 144, 96)};
    };
    struct Shown {
        std::map<std::string, std::pair<int, int>> Ink;  // by control name
        RECT Label{};
        Pixels Image;
    };
    // VERSION and CAPTURE, then what the main window shows.
    const auto look = [&](int imageWidth, int imageHeight) {
        Shown shown;
        HWND label = C(main, "UnitLabel");
        Click(main, "VersionBitBtn");
        EXPECT_TRUE(WaitUntil([&] { return ProgramUnderTest::Visible(label); }));
        Click(main, "CaptureBitBtn");
        EXPECT_TRUE(WaitUntil([&] { return ProgramUnderTest::Enabled(C(main, "SaveBitBtn")); }));
        HWND image = C(main, "Image1");
        UpdateWindow(image);
        Sleep(200);  // the repaint reaches the screen
        shown.Image = ScreenPixels(image, imageWidth, imageHeight);
        shown.Label = PlaceIn(main, label);
        // The button with the keyboard focus draws a dotted frame round its caption.
        GUITHREADINFO focus{};
        focus.cbSize = sizeof focus;
        GetGUIThreadInfo(GetWindowThreadProcessId(main, nullptr), &focus);
        for (const MainButton& b : kMainButtons)
            if (HWND button = C(main, b.name); button != focus.hwndFocus)
                shown.Ink[b.name] = InkColumns(button);
        shown.Ink["UnitLabel"] = InkColumns(label);
        return shown;
    };
    const Shown at96 = look(160, 240);
    program.reset();

    const DisplayScale scale(144);
    program = std::make_unique<ProgramUnderTest>(exe);
    ASSERT_TRUE(program->Started()) << "the main window did not show at 144 DPI";
    main = program->Main();
    EXPECT_EQ(ClientSize(main).cx, 501);
    EXPECT_EQ(ClientSize(main).cy, 551);
    for (const MainButton& b : kMainButtons) {
        const RECT r = PlaceIn(main, C(main, b.name)), want = scaled(b.place);
        EXPECT_TRUE(EqualRect(&r, &want)) << b.name << " at " << Describe(r);
    }
    const RECT image = PlaceIn(main, C(main, "Image1"));
    EXPECT_EQ(Describe(image), "92,99 240x360");
    const Shown at144 = look(240, 360);
    EXPECT_EQ(at144.Label.left, 84);
    EXPECT_EQ(at144.Label.top, 12);
    EXPECT_EQ(at144.Label.bottom - at144.Label.top, 36);
    for (const auto& [name, ink] : at144.Ink) {
        const auto before = at96.Ink.find(name);
        if (before == at96.Ink.end()) continue;  // the focused one
        const RECT r = PlaceIn(main, C(main, name.c_str()));
        EXPECT_GT(ink.first, 0) << name << " is cut on the left";
        EXPECT_LT(ink.second, r.right - r.left - 1) << name << " is cut on the right";
        const double wider = double(ink.second - ink.first) /
                             double(std::max(1, before->second.second - before->second.first));
        EXPECT_NEAR(wider, 1.5, 0.15) << name << ": the caption is not drawn at the scale";
    }
    int differ = 0;
    for (int y = 0; y < 240; ++y)
        for (int x = 0; x < 160; ++x) {
            // The middle of the picture pixel's block on the screen: 1.5 x + 0.75.
            const uint32_t shown = at144.Image.At((6 * x + 3) / 4, (6 * y + 3) / 4);
            if (shown != at96.Image.At(x, y) && differ++ < 5)
                ADD_FAILURE() << "pixel " << x << "," << y << std::hex << ": " << shown
                              << " at 144 DPI, " << at96.Image.At(x, y) << " at 96";
        }
    EXPECT_EQ(differ, 0);

    // The settings dialog at the same scale, its captions whole.
    HWND settings = Open("SettingsBitBtn", L"OrvoUpdate.SettingsScreen");
    ASSERT_TRUE(settings);
    EXPECT_EQ(ClientSize(settings).cx, 387);
    EXPECT_EQ(ClientSize(settings).cy, 303);
    ExpectCentredOn(settings, main);
    RedrawWindow(settings, nullptr, nullptr, RDW_INVALIDATE | RDW_ALLCHILDREN | RDW_UPDATENOW);
    Sleep(200);
    for (const char* name : {"Label1", "Label2", "Label3", "CheckBoxBaudOverride", "BitBtnOK",
                             "BitBtnCancel", "RadioGroupUnitType_1"}) {
        HWND control = C(settings, name);
        const RECT r = PlaceIn(settings, control);
        const std::pair<int, int> ink = InkColumns(control);
        EXPECT_GE(ink.first, 0) << name << " shows nothing";
        EXPECT_LT(ink.second, r.right - r.left - 1) << name << " is cut on the right";
    }
    Click(settings, "BitBtnCancel");
    EXPECT_TRUE(WaitUntil([&] { return !ProgramUnderTest::Visible(settings); }));
}

// Pictures of the four windows for the documentation (scripts/windows-screenshots): the main
// window after a capture, the settings dialog as it opens, the update window with a file
// chosen, the user data window as it opens. Skipped unless ORVO_SCREENSHOTS names a folder.
TEST_F(Window, Screenshots) {
    const std::string out = Env("ORVO_SCREENSHOTS");
    if (out.empty()) GTEST_SKIP() << "set ORVO_SCREENSHOTS";
    // The pointer away from the windows: no button shows it hovering.
    SetCursorPos(0, 0);
    const auto shoot = [&](HWND window, const char* name) {
        RedrawWindow(window, nullptr, nullptr, RDW_INVALIDATE | RDW_ALLCHILDREN | RDW_UPDATENOW);
        Sleep(500);
        EXPECT_TRUE(SaveWindowPicture(window, out + "\\" + name + ".bmp")) << name;
    };
    Click(main, "VersionBitBtn");
    WaitUntil([&] { return ProgramUnderTest::Visible(C(main, "UnitLabel")); });
    Click(main, "CaptureBitBtn");
    ASSERT_TRUE(WaitUntil([&] { return ProgramUnderTest::Enabled(C(main, "SaveBitBtn")); }));
    shoot(main, "windows-main-window");

    HWND settings = Open("SettingsBitBtn", L"OrvoUpdate.SettingsScreen");
    ASSERT_TRUE(settings);
    shoot(settings, "windows-settings");
    Click(settings, "BitBtnCancel");
    WaitUntil([&] { return !ProgramUnderTest::Visible(settings); });

    HWND update = Open("UpdateBitBtn", L"OrvoUpdate.UpdateScreen");
    ASSERT_TRUE(update);
    Click(update, "SelectFileBitBtn");
    ASSERT_TRUE(program->ChooseFile(Env("ORVO_FIRMWARE")));
    WaitUntil([&] { return ProgramUnderTest::Enabled(C(update, "UpdateBitBtn")); });
    shoot(update, "windows-update");
    PostMessageW(update, WM_CLOSE, 0, 0);
    WaitUntil([&] { return !ProgramUnderTest::Visible(update); });

    HWND userData = Open("UserDataBitBtn", L"OrvoUpdate.UserDataScreen");
    ASSERT_TRUE(userData);
    shoot(userData, "windows-user-data");
}

// The keyboard as a technician's keys arrive: key messages to the control that has the focus,
// which the program's message loop takes as it takes the keyboard's. With no focus anywhere
// the system gives the keys to the active window as system keys, which move nothing.
HWND FocusOf(HWND window) {
    GUITHREADINFO info{};
    info.cbSize = sizeof info;
    GetGUIThreadInfo(GetWindowThreadProcessId(window, nullptr), &info);
    return info.hwndFocus;
}

void Press(HWND window, UINT key) {
    HWND to = FocusOf(window);
    const bool focused = to != nullptr;
    if (!focused) to = window;
    const LPARAM scan = LPARAM(MapVirtualKeyW(key, MAPVK_VK_TO_VSC)) << 16;
    PostMessageW(to, focused ? WM_KEYDOWN : WM_SYSKEYDOWN, key, scan | 1);
    PostMessageW(to, focused ? WM_KEYUP : WM_SYSKEYUP, key,
                 scan | 1 | (LPARAM(1) << 30) | (LPARAM(1) << 31));
}

// Tab until the control has the focus; false when a round of the window's tab stops did not
// reach it.
bool TabTo(HWND window, HWND control) {
    for (int i = 0; i < 12 && FocusOf(window) != control; ++i) {
        const HWND before = FocusOf(window);
        Press(window, VK_TAB);
        WaitUntil([&] { return FocusOf(window) != before; }, 2000);
    }
    return FocusOf(window) == control;
}

// What the control shows, once two looks in a row agree (the last paint has reached the screen).
Pixels SettledPixels(HWND control) {
    RECT r{};
    GetWindowRect(control, &r);
    Pixels last = ScreenArea(r.left, r.top, r.right - r.left, r.bottom - r.top);
    WaitUntil(
        [&] {
            Pixels now = ScreenArea(r.left, r.top, r.right - r.left, r.bottom - r.top);
            const bool same = now.Rgb == last.Rgb;
            last = std::move(now);
            return same;
        },
        3000);
    return last;
}

// UPDATE UNIT started with Space: the button disables itself and the focus moves on, so that
// Tab reaches CANCEL and Space there cancels the update in the unit's erase wait.
TEST_F(Window, KeyboardStartsAnUpdateAndCancelsIt) {
    HWND update = Open("UpdateBitBtn", L"OrvoUpdate.UpdateScreen");
    ASSERT_TRUE(update);
    HWND start = C(update, "UpdateBitBtn");
    HWND cancel = C(update, "CancelBitBtn");
    HWND status = C(update, "StatusLabel");
    Click(update, "SelectFileBitBtn");
    ASSERT_TRUE(program->ChooseFile(Env("ORVO_FIRMWARE")));
    ASSERT_TRUE(WaitUntil([&] { return ProgramUnderTest::Enabled(start); }));
    ASSERT_TRUE(TabTo(update, start));

    Press(update, VK_SPACE);
    ASSERT_TRUE(WaitUntil([&] { return TextOf(status) == Env("ORVO_CANCEL_AT"); }))
        << TextOf(status);
    const HWND focus = FocusOf(update);
    EXPECT_TRUE(focus && (focus == update || GetParent(focus) == update)) << "the focus left";
    EXPECT_NE(focus, start);
    Press(update, VK_TAB);
    ASSERT_TRUE(WaitUntil([&] { return FocusOf(update) == cancel; }, 2000))
        << "Tab did not reach CANCEL";
    Press(update, VK_SPACE);
    std::vector<std::string> seen;
    EXPECT_TRUE(WaitUntil([&] {
        const std::string text = TextOf(status);
        if (!text.empty() && (seen.empty() || seen.back() != text)) seen.push_back(text);
        return text.empty() && ProgramUnderTest::Enabled(start);
    }));
    EXPECT_EQ(seen, std::vector<std::string>{Env("ORVO_CANCEL_AT")}) << "the update ran on";
    EXPECT_FALSE(program->MessageBox());
}

// SAVE USER DATA TO FILE started with Space, then Tab and Space: "CANCELED!", and no file.
TEST_F(Window, KeyboardStartsAUserDataSaveAndCancelsIt) {
    HWND window = Open("UserDataBitBtn", L"OrvoUpdate.UserDataScreen");
    ASSERT_TRUE(window);
    HWND save = C(window, "SaveUserDataBitBtn");
    HWND cancel = C(window, "CancelBitBtn");
    HWND status = C(window, "UserDataStatusLabel");
    HWND bar = C(window, "UserDataProgressBar");
    const std::vector<std::string> before = FilesIn(folder);
    ASSERT_TRUE(TabTo(window, save));

    Press(window, VK_SPACE);
    ASSERT_TRUE(WaitUntil([&] {
        return TextOf(status) == "RECEIVING DATA..." && SendMessageW(bar, PBM_GETPOS, 0, 0) > 0;
    })) << TextOf(status);
    Press(window, VK_TAB);
    ASSERT_TRUE(WaitUntil([&] { return FocusOf(window) == cancel; }, 2000))
        << "Tab did not reach CANCEL";
    Press(window, VK_SPACE);
    EXPECT_TRUE(WaitUntil([&] { return TextOf(status) == "CANCELED!"; }, 5000)) << TextOf(status);
    EXPECT_TRUE(WaitUntil([&] { return ProgramUnderTest::Enabled(save); }));
    EXPECT_FALSE(program->ChooseFile(folder + "\\cancelled.usr", 300)) << "a file dialog came";
    EXPECT_EQ(FilesIn(folder), before);
}

// The block counter of a numbered update after its texts "Block: 0/3" to "Block: 3/3" shows
// what a fresh drawing of its last text shows: each new text replaced the one before.
TEST_F(Window, BlockCounterShowsOnlyItsLastText) {
    HWND update = Open("UpdateBitBtn", L"OrvoUpdate.UpdateScreen");
    ASSERT_TRUE(update);
    HWND start = C(update, "UpdateBitBtn");
    HWND status = C(update, "StatusLabel");
    HWND blocks = C(update, "LabelBlocks");
    Click(update, "SelectFileBitBtn");
    ASSERT_TRUE(program->ChooseFile(Env("ORVO_FIRMWARE")));
    ASSERT_TRUE(WaitUntil([&] { return ProgramUnderTest::Enabled(start); }));
    ProgramUnderTest::Click(start);
    ASSERT_TRUE(WaitUntil([&] { return !TextOf(status).empty(); }));
    ASSERT_TRUE(WaitUntil([&] { return TextOf(status).empty(); }, 60000));
    ASSERT_EQ(TextOf(blocks), "Block: 3/3");
    ASSERT_TRUE(ProgramUnderTest::Visible(blocks));
    SetCursorPos(0, 0);
    UpdateWindow(update);
    const Pixels shown = SettledPixels(blocks);
    // Hidden and shown again, the window paints its background there and the label its text.
    ShowWindow(blocks, SW_HIDE);
    UpdateWindow(update);
    ShowWindow(blocks, SW_SHOWNA);
    UpdateWindow(update);
    const Pixels fresh = SettledPixels(blocks);
    ASSERT_EQ(shown.Rgb.size(), fresh.Rgb.size());
    int differ = 0;
    for (size_t i = 0; i < shown.Rgb.size(); ++i) differ += shown.Rgb[i] != fresh.Rgb[i];
    EXPECT_EQ(differ, 0) << "the counter shows more than its last text";
    std::set<uint32_t> colours(fresh.Rgb.begin(), fresh.Rgb.end());
    EXPECT_GT(colours.size(), 1u) << "the counter shows no text";
}

// How heavy a caption is drawn: the darkness of its pixels over the box its dark pixels span
// (1: the box is solid black), inside the control's frame.
double CaptionWeight(HWND control, int inset) {
    const Pixels p = SettledPixels(control);
    int left = p.Width, right = -1, top = p.Height, bottom = -1;
    double dark = 0;
    for (int y = inset; y < p.Height - inset; ++y)
        for (int x = inset; x < p.Width - inset; ++x) {
            const uint32_t c = p.At(x, y);
            const int grey = int((c >> 16 & 0xFF) + (c >> 8 & 0xFF) + (c & 0xFF)) / 3;
            if (grey < 200) dark += (255 - grey) / 255.0;
            if (grey >= 96) continue;
            left = std::min(left, x), right = std::max(right, x);
            top = std::min(top, y), bottom = std::max(bottom, y);
        }
    if (right < left) return 0;
    return dark / double((right - left + 1) * (bottom - top + 1));
}

// The bold captions of the main window's buttons are as heavy at 150 % as at 100 % (a face
// whose bold comes out regular at the larger size draws them at about half the weight).
TEST_F(Window, BoldCaptionsStayBoldAtOneHundredFiftyPercent) {
    const auto weights = [&](int inset) {
        std::map<std::string, double> weight;
        SetCursorPos(0, 0);
        RedrawWindow(main, nullptr, nullptr, RDW_INVALIDATE | RDW_ALLCHILDREN | RDW_UPDATENOW);
        const HWND focus = FocusOf(main);
        for (const MainButton& b : kMainButtons)
            if (HWND button = C(main, b.name);
                button != focus && ProgramUnderTest::Enabled(button))
                weight[b.name] = CaptionWeight(button, inset);
        return weight;
    };
    WaitUntil([&] { return TextOf(C(main, "UnitLabel")) == "CHECK PORT SETTINGS!"; });
    const std::map<std::string, double> at96 = weights(3);
    program.reset();

    const DisplayScale scale(144);
    program = std::make_unique<ProgramUnderTest>(exe);
    ASSERT_TRUE(program->Started()) << "the main window did not show at 144 DPI";
    main = program->Main();
    WaitUntil([&] { return TextOf(C(main, "UnitLabel")) == "CHECK PORT SETTINGS!"; });
    const std::map<std::string, double> at144 = weights(5);
    int compared = 0;
    for (const auto& [name, weight] : at144) {
        const auto before = at96.find(name);
        if (before == at96.end()) continue;
        ++compared;
        EXPECT_GT(weight, 0.7 * before->second)
            << name << ": " << weight << " at 150 %, " << before->second << " at 100 %";
    }
    EXPECT_GE(compared, 4);
}

}  // namespace
}  // namespace orvo::test
