#pragma once
// What the screens need of a window framework. The Qt front end and the headless one are the
// two real implementations; tests script the headless one.

#include <cstdint>
#include <string>
#include <string_view>

#include "ui/Controls.h"

namespace orvo {

enum class MsgButtons { OK, OKCancel };

class Form;

class Application {
  public:
    virtual ~Application() = default;

    // Runs the user events that are pending, then returns. Does not block.
    virtual void ProcessMessages() = 0;
    // Blocks until a user event has been run, NotifyData was called, or timeoutMs has passed,
    // whichever comes first. A NotifyData that came after the previous wait returned makes the
    // next wait return at once, so no arrival is ever slept through.
    virtual void WaitForEvent(uint32_t timeoutMs) = 0;
    // Thread-safe (called from the receive thread): a byte has arrived.
    virtual void NotifyData() = 0;

    // A modal message box owned by the application. Blocks until it is answered; the answer
    // is never used by the program.
    virtual void MessageBox(std::string_view text, std::string_view caption,
                            MsgButtons buttons) = 0;
    // The same with a detail that says more than the message's own text (which paths were
    // looked at): the window shows it as the box's details, the command line prints it on
    // the line after the message.
    virtual void MessageBox(std::string_view text, std::string_view caption, MsgButtons buttons,
                            std::string_view detail) = 0;
    // Asks the message loop to end at its next turn. Does not block.
    virtual void Terminate() = 0;
    virtual bool Terminated() const = 0;
    // Full path of the running executable.
    virtual std::string ExeName() const = 0;

    // Shows a form modally: FormShow runs, then the call blocks until the form is closed
    // (its Close, or the user's close box), then FormClose runs.
    virtual void ShowModal(Form& form) = 0;
    // Runs a file dialog; see FileDialog::Execute.
    virtual bool ExecuteFileDialog(FileDialog& dialog) = 0;
};

inline bool FileDialog::Execute() {
    return app_.ExecuteFileDialog(*this);
}

// A window of the product: its caption and client size, its controls, its events.
class Form {
  public:
    Form(Application& app, std::string caption, int clientWidth, int clientHeight)
        : App(app),
          Caption(std::move(caption)),
          ClientWidth(clientWidth),
          ClientHeight(clientHeight) {}
    virtual ~Form() = default;
    Form(const Form&) = delete;
    Form& operator=(const Form&) = delete;

    // Show event: runs before a modal showing.
    virtual void FormShow() {}
    // Close event: runs when the window has been closed (by the user or by Close).
    virtual void FormClose() {}
    // True while a handler of this form runs a transfer: a close request is then held until
    // the transfer has ended.
    virtual bool Busy() const { return false; }

    // Asks the front end to close the form (the modal showing then returns).
    void Close() { closeRequested_ = true; }
    bool CloseRequested() const { return closeRequested_; }
    void ResetClose() { closeRequested_ = false; }

    Application& App;
    std::string Caption;
    const int ClientWidth;
    const int ClientHeight;

  private:
    bool closeRequested_ = false;
};

}  // namespace orvo
