#pragma once
// The window program assembled: the Qt Application, the core's Program with its screens, and
// the Qt windows that show them. The entry and the tests build one of these; start-up choices
// (configuration path, port preparation) go on Core.MainScreen before Create.

#include <memory>
#include <vector>

#include "app/Program.h"
#include "gui/qt/MainWindow.h"
#include "gui/qt/QtApplication.h"

namespace orvo::gui {

class WindowProgram {
  public:
    // Needs a QApplication.
    WindowProgram();
    ~WindowProgram();
    WindowProgram(const WindowProgram&) = delete;
    WindowProgram& operator=(const WindowProgram&) = delete;

    // Runs the screens' start-up; when it succeeds, builds the windows (hidden). False when
    // start-up failed and the program is to end.
    bool Create();
    // Valid after a successful Create.
    MainWindow& Main() { return *main_; }

    QtApplication App;
    Program Core;

  private:
    std::unique_ptr<MainWindow> main_;
    std::vector<std::unique_ptr<QWidget>> windows_;  // destroyed before the main window
};

}  // namespace orvo::gui
