#pragma once
// The window program of the native front end (gui/common/WindowProgram.h): the Win32
// Application, the core's Program with its screens, and the native windows that show them.
// Start-up choices (configuration path, port preparation) go on Core.MainScreen before Create.

#include "gui/common/WindowProgram.h"
#include "gui/win32/MainWindow.h"
#include "gui/win32/Win32Application.h"
#include "gui/win32/WindowRegistry.h"

namespace orvo::gui {

struct Win32FrontEnd {
    using Application = Win32Application;
    using MainWindow = gui::MainWindow;
    using Registry = Win32Windows;
    static void SetMain(Win32Application& app, MainWindow* main) {
        app.MainWindow = main ? main->Handle() : nullptr;
    }
};

using WindowProgram = WindowProgramOf<Win32FrontEnd>;

}  // namespace orvo::gui
