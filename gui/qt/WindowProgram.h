#pragma once
// The window program assembled: the Qt Application, the core's Program with its screens, and
// the Qt windows that show them. The entry and the tests build one of these; start-up choices
// (configuration path, port preparation) go on Core.MainScreen before Create.
//
// Signals. SIGINT, SIGTERM and SIGHUP act as CANCEL on whatever runs (the update, the user data
// transfer, a reply wait of the main window), and then close the program once the running
// handler has ended: a file being written is finished or left as it was, and its temporary
// file never stays.

#include <QSocketNotifier>
#include <memory>
#include <vector>

#include "app/Program.h"
#include "gui/qt/MainWindow.h"
#include "gui/qt/QtApplication.h"
#include "platform/Interrupts.h"

namespace orvo::gui {

class WindowProgram {
  public:
    // Needs a QApplication. Takes the signals above for as long as it lives.
    WindowProgram();
    ~WindowProgram();
    WindowProgram(const WindowProgram&) = delete;
    WindowProgram& operator=(const WindowProgram&) = delete;

    // Runs the screens' start-up; when it succeeds, builds the windows (hidden). False when
    // start-up failed and the program is to end.
    bool Create();
    // Valid after a successful Create.
    MainWindow& Main() { return *main_; }
    // The signal that closed the program, 0 when none came.
    int Signal() const { return platform::InterruptSignals::Signal(); }

    QtApplication App;
    Program Core;

  private:
    // A signal came: CANCEL, then the end of the message loop.
    void OnSignal();

    platform::InterruptSignals signals_;
    QSocketNotifier signalNotifier_;
    std::unique_ptr<MainWindow> main_;
    std::vector<std::unique_ptr<QWidget>> windows_;  // destroyed before the main window
};

}  // namespace orvo::gui
