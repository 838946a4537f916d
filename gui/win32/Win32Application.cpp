#include "gui/win32/Win32Application.h"

#include <commctrl.h>
#include <commdlg.h>

#include <exception>
#include <system_error>

#include "gui/common/FileFilter.h"
#include "gui/win32/FormWindow.h"
#include "platform/Files.h"
#include "platform/win32/Wide.h"

namespace orvo::gui {

using platform::win32::Narrow;
using platform::win32::Widen;

namespace {

std::wstring Wide(std::string_view text) {
    return Widen(std::string(text));
}

// Messages after which a wait returns: what a technician does with mouse and keyboard, a
// click that arrives as a message of its own, and closing a window.
bool IsUserEvent(UINT message) {
    if (message >= WM_KEYFIRST && message <= WM_KEYLAST) return true;
    if (message >= WM_LBUTTONDOWN && message <= WM_MOUSELAST) return true;
    if (message >= WM_NCLBUTTONDOWN && message <= WM_NCXBUTTONDBLCLK) return true;
    return message == WM_CLOSE || message == WM_SYSCOMMAND || message == WM_COMMAND ||
           message == BM_CLICK;
}

// The task dialog of common controls 6, looked up so that a system without it still shows the
// message (with the detail on a line of its own).
using TaskDialogIndirectFn = HRESULT(WINAPI*)(const TASKDIALOGCONFIG*, int*, int*, BOOL*);
TaskDialogIndirectFn TaskDialogCall() {
    HMODULE comctl = GetModuleHandleW(L"comctl32.dll");
    if (!comctl) return nullptr;
    return reinterpret_cast<TaskDialogIndirectFn>(
        reinterpret_cast<void*>(GetProcAddress(comctl, "TaskDialogIndirect")));
}

// The filter list as the file dialogs take it: "description\0patterns\0...\0\0".
std::wstring NativeFilter(const std::string& filter) {
    std::wstring native;
    for (const FilterEntry& entry : ParseFilter(filter)) {
        std::string patterns;
        for (const std::string& pattern : entry.Patterns)
            patterns += (patterns.empty() ? "" : ";") + pattern;
        native += Widen(entry.Description.empty() ? patterns : entry.Description);
        native += L'\0';
        native += Widen(patterns);
        native += L'\0';
    }
    native += L'\0';
    return native;
}

std::wstring FullPath(const std::wstring& path) {
    const DWORD n = GetFullPathNameW(path.c_str(), 0, nullptr, nullptr);
    if (n == 0) return path;
    std::wstring full(n, L'\0');
    const DWORD written = GetFullPathNameW(path.c_str(), n, full.data(), nullptr);
    full.resize(written);
    return full;
}

}  // namespace

Win32Application::Win32Application() {
    wake_ = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    if (!wake_)
        throw std::system_error(static_cast<int>(GetLastError()), std::system_category(),
                                "CreateEvent");
}

Win32Application::~Win32Application() {
    CloseHandle(wake_);
}

void Win32Application::Dispatch(MSG& msg) {
    if (IsUserEvent(msg.message)) userEvent_ = true;
    // Keyboard navigation of the program's windows: tab order, arrow keys within a radio
    // group, access keys. Escape and Enter arrive as IDCANCEL and IDOK, which close nothing.
    HWND root = msg.hwnd ? GetAncestor(msg.hwnd, GA_ROOT) : nullptr;
    if (root) {
        wchar_t className[64] = {};
        GetClassNameW(root, className, 64);
        if (std::wstring_view(className).starts_with(L"OrvoUpdate.") &&
            IsDialogMessageW(root, &msg))
            return;
    }
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
}

void Win32Application::PumpPending() {
    MSG msg;
    while (!quit_ && PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
        if (msg.message == WM_QUIT) {
            // Every loop of the program ends from here on; the message is not put back, so
            // that no wait turns on it.
            quit_ = true;
            return;
        }
        Dispatch(msg);
    }
}

bool Win32Application::CheckInterrupt() {
    if (!interrupt_ || interruptSeen_ || WaitForSingleObject(interrupt_, 0) != WAIT_OBJECT_0)
        return false;
    interruptSeen_ = true;
    if (onInterrupt_) onInterrupt_();
    userEvent_ = true;
    return true;
}

void Win32Application::ProcessMessages() {
    PumpPending();
    CheckInterrupt();
}

void Win32Application::WaitForEvent(uint32_t timeoutMs) {
    const ULONGLONG start = GetTickCount64();
    userEvent_ = false;
    for (;;) {
        const ULONGLONG elapsed = GetTickCount64() - start;
        const DWORD left = elapsed >= timeoutMs ? 0 : static_cast<DWORD>(timeoutMs - elapsed);
        const HANDLE handles[2] = {wake_, interrupt_};
        const DWORD count = interrupt_ && !interruptSeen_ ? 2 : 1;
        const DWORD woke =
            MsgWaitForMultipleObjectsEx(count, handles, left, QS_ALLINPUT, MWMO_INPUTAVAILABLE);
        if (woke == WAIT_OBJECT_0) return;  // a byte arrived
        if (count == 2 && woke == WAIT_OBJECT_0 + 1) {
            CheckInterrupt();
            return;
        }
        if (woke != WAIT_OBJECT_0 + count) return;  // the deadline
        PumpPending();
        if (userEvent_ || quit_) return;
        if (left == 0) return;
    }
}

void Win32Application::NotifyData() {
    SetEvent(wake_);
}

void Win32Application::WatchInterrupt(HANDLE event, std::function<void()> onInterrupt) {
    interrupt_ = event;
    interruptSeen_ = false;
    onInterrupt_ = std::move(onInterrupt);
}

HWND Win32Application::Owner() const {
    for (auto it = modal_.rbegin(); it != modal_.rend(); ++it)
        if (IsWindowVisible((*it)->Handle())) return (*it)->Handle();
    return MainWindow && IsWindowVisible(MainWindow) ? MainWindow : nullptr;
}

void Win32Application::MessageBox(std::string_view text, std::string_view caption,
                                  MsgButtons buttons) {
    MessageBox(text, caption, buttons, {});
}

void Win32Application::MessageBox(std::string_view text, std::string_view caption,
                                  MsgButtons buttons, std::string_view detail) {
    HWND owner = Owner();
    const std::wstring wideText = Wide(text), wideCaption = Wide(caption);
    if (!detail.empty()) {
        if (const TaskDialogIndirectFn taskDialog = TaskDialogCall()) {
            // The detail as the box's expandable information, folded away at first.
            const std::wstring wideDetail = Wide(detail);
            TASKDIALOGCONFIG config{};
            config.cbSize = sizeof config;
            config.hwndParent = owner;
            config.dwFlags = TDF_ALLOW_DIALOG_CANCELLATION | TDF_POSITION_RELATIVE_TO_WINDOW;
            config.dwCommonButtons = buttons == MsgButtons::OKCancel
                                         ? TDCBF_OK_BUTTON | TDCBF_CANCEL_BUTTON
                                         : TDCBF_OK_BUTTON;
            config.pszWindowTitle = wideCaption.c_str();
            config.pszContent = wideText.c_str();
            config.pszExpandedInformation = wideDetail.c_str();
            int answer = 0;
            if (SUCCEEDED(taskDialog(&config, &answer, nullptr, nullptr))) return;
        }
        const std::wstring both = wideText + L"\n\n" + Wide(detail);
        MessageBoxW(owner, both.c_str(), wideCaption.c_str(),
                    (buttons == MsgButtons::OKCancel ? MB_OKCANCEL : MB_OK) |
                        (owner ? MB_APPLMODAL : MB_TASKMODAL) | MB_SETFOREGROUND);
        return;
    }
    MessageBoxW(owner, wideText.c_str(), wideCaption.c_str(),
                (buttons == MsgButtons::OKCancel ? MB_OKCANCEL : MB_OK) |
                    (owner ? MB_APPLMODAL : MB_TASKMODAL) | MB_SETFOREGROUND);
}

void Win32Application::Terminate() {
    terminated_ = true;
    // Takes effect when the message loop next runs; before it runs, the entry looks at
    // Terminated() and does not start it.
    PostQuitMessage(0);
}

std::string Win32Application::ExeName() const {
    return platform::ExecutablePath();
}

void Win32Application::RegisterWindow(Form& form, FormWindow& window) {
    windows_[&form] = &window;
}

void Win32Application::UnregisterWindow(Form& form) {
    windows_.erase(&form);
}

FormWindow* Win32Application::WindowFor(const Form& form) const {
    auto found = windows_.find(&form);
    return found == windows_.end() ? nullptr : found->second;
}

void Win32Application::ShowModal(Form& form) {
    FormWindow* window = WindowFor(form);
    if (!window) return;  // a window the front end does not show
    form.ResetClose();
    form.FormShow();
    // FormShow may already have asked to close.
    if (!form.CloseRequested() && !quit_) {
        HWND below = Owner();
        window->PlaceCentred(MainWindow);
        window->BeginModal();
        modal_.push_back(window);
        if (below) EnableWindow(below, FALSE);
        ShowWindow(window->Handle(), SW_SHOW);
        SetForegroundWindow(window->Handle());
        MSG msg;
        while (!window->ModalDone() && !quit_) {
            const BOOL got = GetMessageW(&msg, nullptr, 0, 0);
            if (got <= 0) {
                quit_ = true;
                break;
            }
            Dispatch(msg);
        }
        // The window below takes the input again before this one goes, so that the system
        // does not hand the activation to another program.
        if (below) EnableWindow(below, TRUE);
        ShowWindow(window->Handle(), SW_HIDE);
        modal_.pop_back();
        if (below) SetActiveWindow(below);
    }
    form.ResetClose();
    form.FormClose();
}

void Win32Application::Run() {
    MSG msg;
    while (!quit_ && MainWindow && IsWindow(MainWindow)) {
        const BOOL got = GetMessageW(&msg, nullptr, 0, 0);
        if (got <= 0) {
            quit_ = true;
            break;
        }
        Dispatch(msg);
        CheckInterrupt();
    }
}

void Win32Application::ShowException(const char* what) {
    MessageBoxW(Owner(), Widen(what).c_str(), L"OrvoUpdate", MB_OK | MB_ICONERROR);
}

void Win32Application::Forward(Form& form, const std::function<void()>& handler) {
    userEvent_ = true;
    try {
        handler();
    } catch (const std::exception& e) {
        ShowException(e.what());
    }
    // The window may have asked to close while the handler ran.
    if (FormWindow* window = WindowFor(form)) window->AfterHandler();
}

bool Win32Application::ExecuteFileDialog(FileDialog& model) {
    const bool save = model.DialogKind == FileDialog::Kind::Save;
    std::wstring file(32768, L'\0');
    const std::wstring initial = Widen(model.FileName);
    initial.copy(file.data(), std::min(initial.size(), file.size() - 1));
    const std::wstring filter = NativeFilter(model.Filter);
    const std::wstring title = Widen(model.Title);
    const std::wstring defaultExt = Widen(BareExtension(model.DefaultExt));
    const std::wstring folder =
        model.InitialDir.empty() ? std::wstring() : FullPath(Widen(model.InitialDir));
    OPENFILENAMEW dialog{};
    dialog.lStructSize = sizeof dialog;
    dialog.hwndOwner = Owner();
    dialog.lpstrFilter = filter.size() > 1 ? filter.c_str() : nullptr;
    dialog.nFilterIndex = 1;
    dialog.lpstrFile = file.data();
    dialog.nMaxFile = static_cast<DWORD>(file.size());
    dialog.lpstrInitialDir = folder.empty() ? nullptr : folder.c_str();
    dialog.lpstrTitle = title.empty() ? nullptr : title.c_str();
    dialog.lpstrDefExt = defaultExt.empty() ? nullptr : defaultExt.c_str();
    // The program's own folder stays the working folder, so "." keeps naming it.
    dialog.Flags = OFN_EXPLORER | OFN_ENABLESIZING | OFN_NOCHANGEDIR;
    const FileDialog::Options& o = model.DialogOptions;
    if (save && o.OverwritePrompt) dialog.Flags |= OFN_OVERWRITEPROMPT;
    if (o.PathMustExist) dialog.Flags |= OFN_PATHMUSTEXIST;
    if (o.FileMustExist) dialog.Flags |= OFN_FILEMUSTEXIST;
    if (o.HideReadOnly) dialog.Flags |= OFN_HIDEREADONLY;
    const BOOL chosen = save ? GetSaveFileNameW(&dialog) : GetOpenFileNameW(&dialog);
    userEvent_ = true;
    if (!chosen) return false;
    model.FileName = Narrow(file.c_str(), wcslen(file.c_str()));
    return true;
}

}  // namespace orvo::gui
