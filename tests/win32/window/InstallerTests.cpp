// The installer's own pages, driven as a technician's clicks arrive: Install on the folder
// page, then the last page, whose "Run OrvoUpdate" is offered checked and starts the window on
// Finish. scripts/test windows runs it with ORVO_SETUP (the installer) and ORVO_INSTALL_DIR,
// and uninstalls afterwards; without ORVO_SETUP it is skipped.

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "WindowDriver.h"

namespace orvo::test {
namespace {

std::string Variable(const char* name) {
    const char* value = std::getenv(name);
    return value ? value : "";
}

// The shown top-level windows of a class.
std::vector<HWND> Shown(const wchar_t* windowClass, DWORD process = 0) {
    struct Search {
        const wchar_t* Class;
        DWORD Process;
        std::vector<HWND> Found;
    } search{windowClass, process, {}};
    EnumWindows(
        [](HWND window, LPARAM data) -> BOOL {
            auto& s = *reinterpret_cast<Search*>(data);
            wchar_t name[64] = {};
            GetClassNameW(window, name, 64);
            DWORD owner = 0;
            GetWindowThreadProcessId(window, &owner);
            if (IsWindowVisible(window) && std::wstring_view(name) == s.Class &&
                (s.Process == 0 || owner == s.Process))
                s.Found.push_back(window);
            return TRUE;
        },
        reinterpret_cast<LPARAM>(&search));
    return search.Found;
}

// The visible child control of the window whose caption, without its access-key mark, is text.
HWND ChildWithCaption(HWND window, const std::string& text) {
    struct Search {
        std::string Text;
        HWND Found;
    } search{text, nullptr};
    EnumChildWindows(
        window,
        [](HWND child, LPARAM data) -> BOOL {
            auto& s = *reinterpret_cast<Search*>(data);
            std::string caption = TextOf(child);
            std::erase(caption, '&');
            if (IsWindowVisible(child) && caption == s.Text) {
                s.Found = child;
                return FALSE;
            }
            return TRUE;
        },
        reinterpret_cast<LPARAM>(&search));
    return search.Found;
}

TEST(Installer, LastPageOffersToRunTheProgramAndFinishStartsIt) {
    const std::string setup = Variable("ORVO_SETUP");
    if (setup.empty()) GTEST_SKIP() << "set ORVO_SETUP (scripts/test windows runs this)";
    std::wstring command =
        L"\"" + Widened(setup) + L"\" /D=" + Widened(Variable("ORVO_INSTALL_DIR"));
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    ASSERT_TRUE(CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr,
                               nullptr, &startup, &process));
    CloseHandle(process.hThread);

    // The folder page: Install.
    HWND installer = nullptr;
    HWND next = nullptr;
    ASSERT_TRUE(WaitUntil(
        [&] {
            for (HWND window : Shown(L"#32770", process.dwProcessId))
                if (HWND button = GetDlgItem(window, IDOK); button && IsWindowEnabled(button)) {
                    installer = window;
                    next = button;
                }
            return next != nullptr;
        },
        30000))
        << "the installer did not show";
    std::string caption = TextOf(next);
    std::erase(caption, '&');
    EXPECT_EQ(caption, "Install");
    PostMessageW(next, BM_CLICK, 0, 0);

    // The last page.
    HWND run = nullptr;
    ASSERT_TRUE(WaitUntil(
        [&] {
            run = ChildWithCaption(installer, "Run OrvoUpdate");
            return run != nullptr;
        },
        60000))
        << "no \"Run OrvoUpdate\" on the last page";
    EXPECT_EQ(SendMessageW(run, BM_GETCHECK, 0, 0), BST_CHECKED);
    caption = TextOf(next);
    std::erase(caption, '&');
    EXPECT_EQ(caption, "Finish");
    PostMessageW(next, BM_CLICK, 0, 0);
    EXPECT_EQ(WaitForSingleObject(process.hProcess, 30000), WAIT_OBJECT_0);
    CloseHandle(process.hProcess);

    // The window the last page started, closed again as its close box does.
    std::vector<HWND> started;
    ASSERT_TRUE(WaitUntil(
        [&] {
            started = Shown(L"OrvoUpdate.MainScreen");
            return !started.empty();
        },
        30000))
        << "Finish started no window";
    EXPECT_EQ(TextOf(started.front()), "OrvoWare 2004 - v1.40, 03/02/2005");
    PostMessageW(started.front(), WM_CLOSE, 0, 0);
    EXPECT_TRUE(WaitUntil([&] { return Shown(L"OrvoUpdate.MainScreen").empty(); }, 10000));
}

}  // namespace
}  // namespace orvo::test
