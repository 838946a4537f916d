#include "WindowDriver.h"

#include <commctrl.h>

#include <fstream>
#include <iterator>

#include "gui/common/Captions.h"

namespace orvo::test {

bool WaitUntil(const std::function<bool()>& fn, int ms) {
    const ULONGLONG end = GetTickCount64() + static_cast<ULONGLONG>(ms);
    for (;;) {
        if (fn()) return true;
        if (GetTickCount64() >= end) return false;
        Sleep(10);
    }
}

std::wstring Widened(const std::string& utf8) {
    if (utf8.empty()) return {};
    const int n = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), int(utf8.size()), nullptr, 0);
    std::wstring wide(size_t(n), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, utf8.data(), int(utf8.size()), wide.data(), n);
    return wide;
}

namespace {

std::string Narrowed(const std::wstring& wide) {
    if (wide.empty()) return {};
    const int n = WideCharToMultiByte(CP_UTF8, 0, wide.data(), int(wide.size()), nullptr, 0,
                                      nullptr, nullptr);
    std::string utf8(size_t(n), '\0');
    WideCharToMultiByte(CP_UTF8, 0, wide.data(), int(wide.size()), utf8.data(), n, nullptr,
                        nullptr);
    return utf8;
}

std::wstring ClassOf(HWND window) {
    wchar_t name[128] = {};
    GetClassNameW(window, name, 128);
    return name;
}

// The file name box of the system's file dialogs: the combo box cmb13, or the edit edt1.
constexpr int kFileNameCombo = 0x47c;
constexpr int kFileNameEdit = 0x480;

bool IsFileDialog(HWND window) {
    return GetDlgItem(window, kFileNameCombo) || GetDlgItem(window, kFileNameEdit);
}

// How long a shown dialog may take to get the focus or to go after its answer: only a fault
// reaches it.
constexpr int kAnswerMs = 20000;

bool Gone(HWND window) {
    return !IsWindow(window) || !IsWindowVisible(window);
}

// The window that has the keyboard focus in the thread of window.
HWND FocusIn(HWND window) {
    GUITHREADINFO info{};
    info.cbSize = sizeof info;
    if (!GetGUIThreadInfo(GetWindowThreadProcessId(window, nullptr), &info)) return nullptr;
    return info.hwndFocus;
}

bool HoldsFocus(HWND window) {
    const HWND focus = FocusIn(window);
    return focus && (focus == window || IsChild(window, focus));
}

// Closes a dialog the driver could not answer, as its Cancel button or Escape does, so that
// the program's modal loop returns.
void CloseDialog(HWND dialog) {
    PostMessageW(dialog, WM_COMMAND, IDCANCEL, 0);
    if (WaitUntil([&] { return Gone(dialog); }, 5000)) return;
    PostMessageW(dialog, WM_CLOSE, 0, 0);
    WaitUntil([&] { return Gone(dialog); }, 5000);
}

// The edit field of a combo box, however deep inside.
bool IsEdit(HWND window) {
    return lstrcmpiW(ClassOf(window).c_str(), L"Edit") == 0;
}

HWND EditIn(HWND box) {
    if (IsEdit(box)) return box;
    HWND found = nullptr;
    EnumChildWindows(
        box,
        [](HWND child, LPARAM context) -> BOOL {
            if (!IsEdit(child)) return TRUE;
            *reinterpret_cast<HWND*>(context) = child;
            return FALSE;
        },
        reinterpret_cast<LPARAM>(&found));
    return found;
}

// Presses OK (BM_CLICK on the button, else its command).
void PressOk(HWND dialog) {
    if (HWND ok = GetDlgItem(dialog, IDOK))
        PostMessageW(ok, BM_CLICK, 0, 0);
    else
        PostMessageW(dialog, WM_COMMAND, IDOK, 0);
}

}  // namespace

std::string TextOf(HWND window) {
    // The text may change between asking its length and reading it (a status label while a
    // transfer runs): a read that filled the whole buffer is tried again with a larger one, so
    // that no text is ever seen cut short.
    DWORD_PTR length = 0;
    if (!SendMessageTimeoutW(window, WM_GETTEXTLENGTH, 0, 0, SMTO_ABORTIFHUNG, 5000, &length))
        return {};
    for (size_t room = size_t(length) + 2;; room *= 2) {
        std::wstring text(room, L'\0');
        DWORD_PTR got = 0;
        if (!SendMessageTimeoutW(window, WM_GETTEXT, room, reinterpret_cast<LPARAM>(text.data()),
                                 SMTO_ABORTIFHUNG, 5000, &got))
            return {};
        if (size_t(got) + 1 < room) {
            text.resize(got);
            return Narrowed(text);
        }
    }
}

ProgramUnderTest::ProgramUnderTest(const std::string& exe) {
    std::wstring path = Widened(exe);
    std::wstring folder = path.substr(0, path.find_last_of(L"\\/"));
    std::wstring command = L"\"" + path + L"\"";
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    if (!CreateProcessW(path.c_str(), command.data(), nullptr, nullptr, FALSE, 0, nullptr,
                        folder.c_str(), &startup, &process_))
        return;
    WaitForInputIdle(process_.hProcess, 20000);
    main_ = WaitForWindow(L"OrvoUpdate.MainScreen", 20000);
}

ProgramUnderTest::~ProgramUnderTest() {
    if (!process_.hProcess) return;
    // Whatever is still shown is answered or cancelled, then the main window is closed.
    for (int i = 0; i < 5; ++i)
        if (auto box = MessageBox()) (void)Answer(*box);
    for (HWND window : TopWindows(L"#32770"))
        if (IsFileDialog(window)) CloseDialog(window);
    for (const wchar_t* cls :
         {L"OrvoUpdate.SettingsScreen", L"OrvoUpdate.UpdateScreen", L"OrvoUpdate.UserDataScreen"})
        if (HWND window = Window(cls)) PostMessageW(window, WM_CLOSE, 0, 0);
    if (main_) PostMessageW(main_, WM_CLOSE, 0, 0);
    if (WaitForSingleObject(process_.hProcess, 10000) != WAIT_OBJECT_0)
        TerminateProcess(process_.hProcess, 99);
    CloseHandle(process_.hThread);
    CloseHandle(process_.hProcess);
}

std::optional<DWORD> ProgramUnderTest::WaitForExit(int ms) {
    if (WaitForSingleObject(process_.hProcess, DWORD(ms)) != WAIT_OBJECT_0) return std::nullopt;
    DWORD code = 0;
    GetExitCodeProcess(process_.hProcess, &code);
    return code;
}

std::vector<HWND> ProgramUnderTest::TopWindows(const wchar_t* windowClass) const {
    struct Search {
        DWORD Pid;
        const wchar_t* Class;
        std::vector<HWND> Found;
    } search{process_.dwProcessId, windowClass, {}};
    EnumWindows(
        [](HWND window, LPARAM context) -> BOOL {
            auto* s = reinterpret_cast<Search*>(context);
            DWORD pid = 0;
            GetWindowThreadProcessId(window, &pid);
            if (pid == s->Pid && IsWindowVisible(window) && ClassOf(window) == s->Class)
                s->Found.push_back(window);
            return TRUE;
        },
        reinterpret_cast<LPARAM>(&search));
    return search.Found;
}

HWND ProgramUnderTest::Window(const wchar_t* windowClass) const {
    const std::vector<HWND> found = TopWindows(windowClass);
    return found.empty() ? nullptr : found.front();
}

HWND ProgramUnderTest::WaitForWindow(const wchar_t* windowClass, int ms) const {
    HWND found = nullptr;
    WaitUntil([&] { return (found = Window(windowClass)) != nullptr; }, ms);
    return found;
}

HWND ProgramUnderTest::Control(HWND window, const char* name) {
    // The ID the program derives from the model's name.
    return GetDlgItem(window, gui::ControlId(name));
}

void ProgramUnderTest::Click(HWND control) {
    // Posted, as a click arrives: the handler may run a whole transfer.
    PostMessageW(control, BM_CLICK, 0, 0);
}

std::optional<ShownBox> ProgramUnderTest::MessageBox() const {
    for (HWND window : TopWindows(L"#32770")) {
        if (IsFileDialog(window)) continue;
        ShownBox box{window, TextOf(window), {}};
        EnumChildWindows(
            window,
            [](HWND child, LPARAM context) -> BOOL {
                auto* b = reinterpret_cast<ShownBox*>(context);
                if (ClassOf(child) == L"Button") return TRUE;
                const std::string text = TextOf(child);
                if (!text.empty()) b->Text += text + "\n";
                return TRUE;
            },
            reinterpret_cast<LPARAM>(&box));
        return box;
    }
    return std::nullopt;
}

std::optional<ShownBox> ProgramUnderTest::WaitForMessageBox(int ms) const {
    std::optional<ShownBox> box;
    WaitUntil([&] { return (box = MessageBox()).has_value(); }, ms);
    return box;
}

::testing::AssertionResult ProgramUnderTest::Answer(const ShownBox& box) {
    const HWND window = box.Window;
    if (!WaitUntil([&] { return Gone(window) || HoldsFocus(window); }, kAnswerMs)) {
        CloseDialog(window);
        return ::testing::AssertionFailure()
               << "the message box \"" << box.Text << "\" never had the focus";
    }
    if (Gone(window)) return ::testing::AssertionSuccess();
    PressOk(window);
    if (WaitUntil([&] { return Gone(window); }, kAnswerMs)) return ::testing::AssertionSuccess();
    CloseDialog(window);
    return ::testing::AssertionFailure() << "OK left the message box \"" << box.Text << "\" open";
}

::testing::AssertionResult ProgramUnderTest::ChooseFile(const std::string& path, int ms) const {
    HWND dialog = nullptr;
    WaitUntil(
        [&] {
            for (HWND window : TopWindows(L"#32770"))
                if (IsFileDialog(window)) dialog = window;
            return dialog != nullptr;
        },
        ms);
    if (!dialog)
        return ::testing::AssertionFailure() << "no file dialog showed within " << ms << " ms";
    // The name box is a combo box with an edit field somewhere inside, or an edit field of
    // its own.
    HWND name = GetDlgItem(dialog, kFileNameCombo);
    HWND field = name ? EditIn(name) : nullptr;
    if (!name) name = field = GetDlgItem(dialog, kFileNameEdit);
    if (!field) {
        const std::wstring kind = name ? ClassOf(name) : L"none";
        CloseDialog(dialog);
        return ::testing::AssertionFailure() << "the file dialog has no name field (its name box: "
                                             << std::string(kind.begin(), kind.end()) << ")";
    }
    if (!WaitUntil([&] { return Gone(dialog) || HoldsFocus(name); }, kAnswerMs) || Gone(dialog)) {
        CloseDialog(dialog);
        return ::testing::AssertionFailure() << "the file dialog's name field never had the focus";
    }
    // The keys as they arrive: what the field shows is selected (as the focus does), and each
    // character is typed over it.
    PostMessageW(field, EM_SETSEL, 0, -1);
    for (const wchar_t c : Widened(path)) PostMessageW(field, WM_CHAR, WPARAM(c), 1);
    if (!WaitUntil([&] { return TextOf(field) == path; }, kAnswerMs)) {
        const std::string shown = TextOf(field);
        CloseDialog(dialog);
        return ::testing::AssertionFailure()
               << "the name field shows \"" << shown << "\" after \"" << path << "\" was typed";
    }
    PressOk(dialog);
    if (WaitUntil([&] { return Gone(dialog); }, kAnswerMs)) return ::testing::AssertionSuccess();
    const std::optional<ShownBox> box = MessageBox();
    CloseDialog(dialog);
    return ::testing::AssertionFailure() << "the file dialog stayed open after OK"
                                         << (box ? " with the message " + box->Text : "");
}

Pixels ScreenPixels(HWND window, int width, int height) {
    POINT origin{0, 0};
    ClientToScreen(window, &origin);
    return ScreenArea(origin.x, origin.y, width, height);
}

Pixels ScreenArea(int left, int top, int width, int height) {
    Pixels pixels{width, height, std::vector<uint32_t>(size_t(width) * size_t(height))};
    HDC screen = GetDC(nullptr);
    HDC memory = CreateCompatibleDC(screen);
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof info.bmiHeader;
    info.bmiHeader.biWidth = width;
    info.bmiHeader.biHeight = -height;
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    void* bits = nullptr;
    HBITMAP dib = CreateDIBSection(memory, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
    HGDIOBJ old = SelectObject(memory, dib);
    BitBlt(memory, 0, 0, width, height, screen, left, top, SRCCOPY);
    GdiFlush();
    const auto* rows = static_cast<const uint32_t*>(bits);
    for (size_t i = 0; i < pixels.Rgb.size(); ++i) pixels.Rgb[i] = rows[i] & 0xFFFFFF;
    SelectObject(memory, old);
    DeleteObject(dib);
    DeleteDC(memory);
    ReleaseDC(nullptr, screen);
    return pixels;
}

bool SaveWindowPicture(HWND window, const std::string& path) {
    RECT r{};
    GetWindowRect(window, &r);
    const int width = r.right - r.left, height = r.bottom - r.top;
    const Pixels pixels = ScreenArea(r.left, r.top, width, height);
    const size_t stride = (size_t(width) * 3 + 3) & ~size_t(3);
    std::vector<uint8_t> file(54 + stride * size_t(height));
    const auto put32 = [&](size_t at, uint32_t v) {
        for (int i = 0; i < 4; ++i) file[at + size_t(i)] = uint8_t(v >> (8 * i));
    };
    file[0] = 'B';
    file[1] = 'M';
    put32(2, uint32_t(file.size()));
    put32(10, 54);
    put32(14, 40);
    put32(18, uint32_t(width));
    put32(22, uint32_t(height));
    file[26] = 1;
    file[28] = 24;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const uint32_t c = pixels.At(x, height - 1 - y);
            uint8_t* at = &file[54 + stride * size_t(y) + 3 * size_t(x)];
            at[0] = uint8_t(c);
            at[1] = uint8_t(c >> 8);
            at[2] = uint8_t(c >> 16);
        }
    std::ofstream out(Widened(path).c_str(), std::ios::binary);
    out.write(reinterpret_cast<const char*>(file.data()), std::streamsize(file.size()));
    return bool(out);
}

Pixels BitmapFilePixels(const std::string& path) {
    std::ifstream in(Widened(path).c_str(), std::ios::binary);
    const std::vector<uint8_t> file{std::istreambuf_iterator<char>(in), {}};
    const auto u32 = [&](size_t at) {
        return uint32_t(file[at]) | uint32_t(file[at + 1]) << 8 | uint32_t(file[at + 2]) << 16 |
               uint32_t(file[at + 3]) << 24;
    };
    const auto u16 = [&](size_t at) { return uint32_t(file[at]) | uint32_t(file[at + 1]) << 8; };
    if (file.size() < 54 || file[0] != 'B' || file[1] != 'M') return {};
    const uint32_t offset = u32(10);
    const int width = int(u32(18));
    const int rawHeight = int(u32(22));
    const int height = rawHeight < 0 ? -rawHeight : rawHeight;
    const uint32_t depth = u16(28);
    if (depth != 8 && depth != 24) return {};
    const size_t stride = ((size_t(width) * depth / 8) + 3) & ~size_t(3);
    if (file.size() < offset + stride * size_t(height)) return {};
    const size_t palette = 14 + u32(14);
    Pixels pixels{width, height, std::vector<uint32_t>(size_t(width) * size_t(height))};
    for (int y = 0; y < height; ++y) {
        const size_t row = offset + stride * size_t(rawHeight < 0 ? y : height - 1 - y);
        for (int x = 0; x < width; ++x) {
            size_t at =
                depth == 8 ? palette + 4 * size_t(file[row + size_t(x)]) : row + 3 * size_t(x);
            pixels.Rgb[size_t(y) * size_t(width) + size_t(x)] =
                uint32_t(file[at + 2]) << 16 | uint32_t(file[at + 1]) << 8 | file[at];
        }
    }
    return pixels;
}

}  // namespace orvo::test
