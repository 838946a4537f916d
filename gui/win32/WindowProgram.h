#pragma once
// The window program assembled: the Win32 Application, the core's Program with its screens,
// and the native windows that show them. Start-up choices (configuration path, port
// preparation) go on Core.MainScreen before Create.

#include <memory>
#include <vector>

#include "app/Program.h"
#include "gui/win32/MainWindow.h"
#include "gui/win32/Win32Application.h"

namespace orvo::gui {

class WindowProgram {
  public:
    WindowProgram();
    ~WindowProgram();
    WindowProgram(const WindowProgram&) = delete;
    WindowProgram& operator=(const WindowProgram&) = delete;

    // Runs the screens' start-up; when it succeeds, builds the windows (hidden). False when
    // start-up failed and the program is to end.
    bool Create();
    // Valid after a successful Create.
    MainWindow& Main() { return *main_; }

    Win32Application App;
    Program Core;

  private:
    std::unique_ptr<MainWindow> main_;
    std::vector<std::unique_ptr<FormWindow>> windows_;  // destroyed before the main window
};

}  // namespace orvo::gui
