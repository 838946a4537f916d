#pragma once
// The Application of the native Windows front end: the thread's message queue serves the
// core's waits, message boxes, file dialogs and modal windows.
//
// Waits. WaitForEvent blocks on the message queue and the wake event together
// (MsgWaitForMultipleObjectsEx): a byte from the receive thread (NotifyData), a user event,
// the console's Ctrl+C or the deadline ends it, and nothing spins.
//
// Modal windows. Each core Form that is shown modally has one FormWindow (FormWindow.h), which
// registers itself here under its Form; ShowModal(form) disables the window below it, runs its
// own loop until the form's window closes, and enables it again.

#include "gui/win32/Windows.h"

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "ui/Application.h"

namespace orvo::gui {

class FormWindow;

class Win32Application : public Application {
  public:
    // Throws std::system_error when the wake event cannot be made.
    Win32Application();
    ~Win32Application() override;
    Win32Application(const Win32Application&) = delete;
    Win32Application& operator=(const Win32Application&) = delete;

    void ProcessMessages() override;
    void WaitForEvent(uint32_t timeoutMs) override;
    void NotifyData() override;
    void MessageBox(std::string_view text, std::string_view caption, MsgButtons buttons) override;
    void MessageBox(std::string_view text, std::string_view caption, MsgButtons buttons,
                    std::string_view detail) override;
    void Terminate() override;
    bool Terminated() const override { return terminated_; }
    std::string ExeName() const override;
    void ShowModal(Form& form) override;
    bool ExecuteFileDialog(FileDialog& dialog) override;

    // The program's message loop: serves every window until the main window has gone or the
    // application was asked to end. Blocks.
    void Run();
    // True once the message loop was told to end (a quit message came).
    bool Quitting() const { return quit_; }

    // Runs a click handler of the form. An exception that leaves it is shown in a message box
    // and the program goes on. Afterwards a close that the form asked for (Close) or that the
    // user asked for while the form was busy is carried out.
    void Forward(Form& form, const std::function<void()>& handler);
    // Shows an exception that reached the application, captioned with the program's name.
    void ShowException(const char* what);
    // A user event has been run (a click, a close request): the wait in progress returns.
    void NoteUserEvent() { userEvent_ = true; }

    // Also watches an event object that the console's Ctrl+C sets (manual reset); onInterrupt
    // runs once for it on this thread, from the wait or the message processing it ends.
    void WatchInterrupt(HANDLE event, std::function<void()> onInterrupt);

    void RegisterWindow(Form& form, FormWindow& window);
    void UnregisterWindow(Form& form);
    FormWindow* WindowFor(const Form& form) const;

    // The window that owns message boxes and dialogs when no modal window is shown.
    HWND MainWindow = nullptr;

  private:
    // Runs the messages that are waiting, then returns; keyboard navigation of the windows
    // (tab, arrow and access keys) goes through the dialog manager.
    void PumpPending();
    void Dispatch(MSG& msg);
    bool CheckInterrupt();
    HWND Owner() const;

    HANDLE wake_ = nullptr;  // auto-reset: a finished wait consumes the notification
    HANDLE interrupt_ = nullptr;
    bool interruptSeen_ = false;
    std::function<void()> onInterrupt_;
    bool terminated_ = false;
    bool quit_ = false;
    bool userEvent_ = false;
    std::vector<FormWindow*> modal_;  // innermost last
    std::map<const Form*, FormWindow*> windows_;
};

}  // namespace orvo::gui
