#pragma once
// The Application of the window front end: Qt's event loop serves the core's waits, message
// boxes, file dialogs and modal windows.
//
// Modal windows. Each core Form that is shown modally has one Qt dialog, a FormDialog (below).
// A FormDialog registers itself with the QtApplication under its Form when it is constructed
// and leaves the registry when it is destroyed; ShowModal(form) then finds it. A new window
// is added with two steps in its own gui/<Name>Window.cpp, no other file changes:
//   1. class UpdateWindow : public FormDialog { ... };  // builds its widgets from the Form's
//      controls (see ControlViews.h) and forwards every click through Forward()
//   2. ORVO_GUI_WINDOW(UpdateWindow, [](WindowContext& c) -> std::unique_ptr<QWidget> {...});
//      (WindowRegistry.h) so that the window program creates it after start-up.

#include <QDialog>
#include <QObject>
#include <atomic>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <vector>

#include "ui/Application.h"

class QEventLoop;

namespace orvo::gui {

class FormDialog;

class QtApplication : public QObject, public Application {
    Q_OBJECT
  public:
    // Needs a QApplication; installs an application-wide event filter.
    QtApplication();
    ~QtApplication() override;

    void ProcessMessages() override;
    // Runs a nested event loop until an input or close event has been delivered, NotifyData,
    // or the deadline. Blocks; never spins.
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

    // Runs a click handler of the form. An exception that leaves it is shown in a message box
    // and the program goes on. Afterwards a close that the form asked for (Close) or that the
    // user asked for while the form was busy closes its dialog.
    void Forward(Form& form, const std::function<void()>& handler);
    // Shows an exception that reached the application, captioned with the program's name.
    void ShowException(const char* what);

    void RegisterDialog(Form& form, FormDialog& dialog);
    void UnregisterDialog(Form& form);
    FormDialog* DialogFor(const Form& form) const;

    // The window that owns message boxes and dialogs when no window is active.
    QWidget* MainWindow = nullptr;

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    void WakeWait();
    QWidget* Owner() const;

    std::atomic<bool> dataPending_{false};
    std::mutex wakeLock_;  // only for a wait while the application quits
    std::condition_variable wakeSignal_;
    bool terminated_ = false;
    std::vector<QEventLoop*> waits_;  // innermost last
    std::map<const Form*, FormDialog*> dialogs_;
};

// The Qt dialog of a modal Form. A close request (close box) while the form is Busy is held
// and carried out once the running handler has ended.
class FormDialog : public QDialog {
    Q_OBJECT
  public:
    FormDialog(QtApplication& app, Form& form, QWidget* parent);
    ~FormDialog() override;

    Form& ShownForm() { return form_; }
    QtApplication& App() { return app_; }
    // Closes the dialog now unless the form is busy; then the close waits for the handler.
    void RequestClose();
    // Called by the application after every forwarded handler of this form.
    void AfterHandler();
    bool ClosePending() const { return closePending_; }

  protected:
    void closeEvent(QCloseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void showEvent(QShowEvent* event) override;

  private:
    QtApplication& app_;
    Form& form_;
    bool closePending_ = false;
};

}  // namespace orvo::gui
