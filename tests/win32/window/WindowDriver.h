#pragma once
// Drives the real OrvoUpdate.exe through its window handles, as a technician's clicks arrive:
// buttons found by their control names and clicked with BM_CLICK, labels read with
// WM_GETTEXT, bars with PBM_GETPOS, message boxes and file dialogs answered here once they are
// shown and have the keyboard focus, a file name typed key by key. The program runs as a
// process of its own; every call that waits has a time limit, and a dialog the driver could
// not answer is closed, never left open.

#include <windows.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#undef MessageBox

namespace orvo::test {

// Runs fn every 10 ms until it returns true or ms have passed; false on the time limit.
bool WaitUntil(const std::function<bool()>& fn, int ms = 10000);

std::string TextOf(HWND window);
std::wstring Widened(const std::string& utf8);

struct ShownBox {
    HWND Window = nullptr;
    std::string Caption;
    std::string Text;  // the texts of its parts, one per line
};

// A picture read back from the screen or a file: 0x00RRGGBB per pixel, rows from the top.
struct Pixels {
    int Width = 0, Height = 0;
    std::vector<uint32_t> Rgb;
    uint32_t At(int x, int y) const { return Rgb[size_t(y) * size_t(Width) + size_t(x)]; }
};

class ProgramUnderTest {
  public:
    // Starts exe (its folder is the working folder) and waits until its main window shows.
    explicit ProgramUnderTest(const std::string& exe);
    // Closes the program as its close box does, and ends it if it does not end.
    ~ProgramUnderTest();
    ProgramUnderTest(const ProgramUnderTest&) = delete;
    ProgramUnderTest& operator=(const ProgramUnderTest&) = delete;

    bool Started() const { return main_ != nullptr; }
    HWND Main() const { return main_; }
    // A shown top-level window of the program by its window class ("OrvoUpdate.UpdateScreen").
    HWND Window(const wchar_t* windowClass) const;
    HWND WaitForWindow(const wchar_t* windowClass, int ms = 10000) const;
    // The control of a window by its model's name.
    static HWND Control(HWND window, const char* name);
    static void Click(HWND control);
    static bool Enabled(HWND control) { return IsWindowEnabled(control) != FALSE; }
    static bool Visible(HWND control) { return IsWindowVisible(control) != FALSE; }

    // The message box shown now (none: nullopt), and the one that shows within ms.
    std::optional<ShownBox> MessageBox() const;
    std::optional<ShownBox> WaitForMessageBox(int ms = 10000) const;
    // OK, once the box has the focus; the box is closed in any case, and the result says
    // what went wrong.
    static ::testing::AssertionResult Answer(const ShownBox& box);
    // The file dialog that shows within ms, answered with path typed into its name field and
    // its OK button. Fails when no dialog showed, or when it could not be answered (then it
    // is cancelled).
    ::testing::AssertionResult ChooseFile(const std::string& path, int ms = 10000) const;

    // Waits until the program has ended; its exit code, or nullopt on the time limit.
    std::optional<DWORD> WaitForExit(int ms);

  private:
    std::vector<HWND> TopWindows(const wchar_t* windowClass) const;

    PROCESS_INFORMATION process_{};
    HWND main_ = nullptr;
};

// The client area of a window, and an area of the screen, as the screen shows it now.
Pixels ScreenPixels(HWND window, int width, int height);
Pixels ScreenArea(int left, int top, int width, int height);
// The whole window, frame and caption included, as the screen shows it, into a 24-bit
// Windows bitmap file. False when the file could not be written.
bool SaveWindowPicture(HWND window, const std::string& path);
// A Windows bitmap file (8-bit with its palette or 24-bit); empty on anything else.
Pixels BitmapFilePixels(const std::string& path);

}  // namespace orvo::test
