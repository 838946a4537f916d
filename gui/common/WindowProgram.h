#pragma once
// The window program assembled, for either front end: its Application, the core's Program
// with its screens, the main window and the windows of the front end's registry (see
// WindowRegistry.h). The entry and the tests build one; start-up choices (configuration path,
// port preparation) go on Core.MainScreen before Create.
//
// FrontEnd names the front end's types: Application, MainWindow (built from the Application
// and the main screen), Registry (a WindowRegistry whose Context is a WindowContextOf of them),
// and SetMain(Application&, MainWindow*), which tells the Application its main window (the
// owner of message boxes and dialogs when no modal window is shown), or none.

#include <memory>
#include <vector>

#include "program/Program.h"

namespace orvo::gui {

template <class FrontEnd>
class WindowProgramOf {
  public:
    using MainWindow = typename FrontEnd::MainWindow;

    WindowProgramOf() : Core(App) {}
    ~WindowProgramOf() {
        windows_.clear();
        main_.reset();
        FrontEnd::SetMain(App, nullptr);
    }
    WindowProgramOf(const WindowProgramOf&) = delete;
    WindowProgramOf& operator=(const WindowProgramOf&) = delete;

    // Runs the screens' start-up; when it succeeds, builds the windows (hidden). False when
    // start-up failed and the program is to end.
    bool Create() {
        if (!Core.Create()) return false;
        main_ = std::make_unique<MainWindow>(App, Core.MainScreen);
        FrontEnd::SetMain(App, main_.get());
        typename FrontEnd::Registry::Context context{App, Core, *main_};
        for (const auto& [name, factory] : FrontEnd::Registry::All())
            if (auto window = factory(context)) windows_.push_back(std::move(window));
        return true;
    }
    // Valid after a successful Create.
    MainWindow& Main() { return *main_; }

    typename FrontEnd::Application App;
    Program Core;

  private:
    std::unique_ptr<MainWindow> main_;
    // Destroyed before the main window, which owns them.
    std::vector<std::unique_ptr<typename FrontEnd::Registry::Window>> windows_;
};

}  // namespace orvo::gui
