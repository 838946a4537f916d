#pragma once
// The window program of the Qt front end (gui/common/WindowProgram.h): the Qt Application, the
// core's Program with its screens, and the Qt windows that show them. The entry and the tests
// build one of these; start-up choices (configuration path, port preparation) go on
// Core.MainScreen before Create.
//
// Signals. SIGINT, SIGTERM and SIGHUP act as CANCEL on whatever runs (the update, the user data
// transfer, a reply wait of the main window), and then close the program once the running
// handler has ended: a file being written is finished or left as it was, and its temporary
// file never stays.

#include <QSocketNotifier>

#include "gui/common/WindowProgram.h"
#include "gui/qt/MainWindow.h"
#include "gui/qt/QtApplication.h"
#include "gui/qt/WindowRegistry.h"
#include "platform/Interrupts.h"

namespace orvo::gui {

struct QtFrontEnd {
    using Application = QtApplication;
    using MainWindow = gui::MainWindow;
    using Registry = QtWindows;
    static void SetMain(QtApplication& app, MainWindow* main) { app.MainWindow = main; }
};

class WindowProgram : public WindowProgramOf<QtFrontEnd> {
  public:
    // Needs a QApplication. Takes the signals above for as long as it lives.
    WindowProgram();

    // The signal that closed the program, 0 when none came.
    int Signal() const { return platform::InterruptSignals::Signal(); }

  private:
    // A signal came: CANCEL, then the end of the message loop.
    void OnSignal();

    platform::InterruptSignals signals_;
    QSocketNotifier signalNotifier_;
};

}  // namespace orvo::gui
