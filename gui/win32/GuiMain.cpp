#include "gui/win32/GuiMain.h"

#include "gui/win32/Windows.h"

#include <commctrl.h>
#include <io.h>

#include <cstdio>

#include <atomic>
#include <exception>
#include <optional>
#include <string_view>

#include "gui/win32/WindowProgram.h"
#include "platform/win32/Wide.h"

namespace {

// The console's Ctrl+C and Ctrl+Break, when the window program runs in one (OrvoUpdate.com
// started without a command): they close the windows as the user's close boxes would, so a
// transfer that runs ends first.
HANDLE gInterrupt = nullptr;

BOOL WINAPI OnConsoleControl(DWORD event) {
    if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT) return FALSE;
    if (gInterrupt) SetEvent(gInterrupt);
    return TRUE;
}

// Asks a shown window of the program to close, as its close box does.
BOOL CALLBACK CloseShownWindow(HWND window, LPARAM) {
    wchar_t name[64] = {};
    GetClassNameW(window, name, 64);
    if (IsWindowVisible(window) && std::wstring_view(name).starts_with(L"OrvoUpdate."))
        PostMessageW(window, WM_CLOSE, 0, 0);
    return TRUE;
}

// Per-monitor DPI awareness (version 2) as the manifest asks, for a start without it.
void BecomeDpiAware() {
    using SetContextFn = BOOL(WINAPI*)(HANDLE);
    const auto setContext = reinterpret_cast<SetContextFn>(reinterpret_cast<void*>(
        GetProcAddress(GetModuleHandleW(L"user32.dll"), "SetProcessDpiAwarenessContext")));
    // DPI_AWARENESS_CONTEXT_PER_MONITOR_AWARE_V2; fails harmlessly when already set.
    if (setContext) setContext(reinterpret_cast<HANDLE>(static_cast<intptr_t>(-4)));
}

}  // namespace

int RunWindowProgram(int, char**) {
    BecomeDpiAware();
    INITCOMMONCONTROLSEX controls{sizeof controls,
                                  ICC_STANDARD_CLASSES | ICC_PROGRESS_CLASS | ICC_BAR_CLASSES};
    InitCommonControlsEx(&controls);
    std::optional<orvo::gui::WindowProgram> program;
    try {
        program.emplace();
        if (GetConsoleWindow()) {
            gInterrupt = CreateEventW(nullptr, TRUE, FALSE, nullptr);
            SetConsoleCtrlHandler(OnConsoleControl, TRUE);
            program->App.WatchInterrupt(
                gInterrupt, [] { EnumThreadWindows(GetCurrentThreadId(), CloseShownWindow, 0); });
        }
        if (!program->Create()) return 0;
        program->Main().PlaceCentred(nullptr);
        ShowWindow(program->Main().Handle(), SW_SHOWNORMAL);
        UpdateWindow(program->Main().Handle());
        program->App.Run();
    } catch (const std::exception& e) {
        // Start-up or the message loop itself failed: show it, then the program ends.
        MessageBoxW(nullptr, orvo::platform::win32::Widen(e.what()).c_str(), L"OrvoUpdate",
                    MB_OK | MB_ICONERROR | MB_TASKMODAL);
    }
    program.reset();
    if (gInterrupt) {
        SetConsoleCtrlHandler(OnConsoleControl, FALSE);
        CloseHandle(gInterrupt);
    }
    return 0;
}

void UseStartingConsole() {
    const auto nowhere = [](DWORD which) {
        HANDLE handle = GetStdHandle(which);
        return handle == nullptr || handle == INVALID_HANDLE_VALUE;
    };
    if (!nowhere(STD_OUTPUT_HANDLE) && !nowhere(STD_ERROR_HANDLE)) return;
    if (!AttachConsole(ATTACH_PARENT_PROCESS)) return;
    const bool out = nowhere(STD_OUTPUT_HANDLE), err = nowhere(STD_ERROR_HANDLE);
    FILE* reopened = nullptr;
    if (out) {
        reopened = std::freopen("CONOUT$", "w", stdout);
        if (reopened) _dup2(_fileno(stdout), 1);
    }
    if (err) {
        reopened = std::freopen("CONOUT$", "w", stderr);
        if (reopened) _dup2(_fileno(stderr), 2);
    }
}
