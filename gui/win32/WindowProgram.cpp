#include "gui/win32/WindowProgram.h"

#include "gui/win32/WindowRegistry.h"

namespace orvo::gui {

WindowProgram::WindowProgram() : Core(App) {}

WindowProgram::~WindowProgram() {
    windows_.clear();
    main_.reset();
    App.MainWindow = nullptr;
}

bool WindowProgram::Create() {
    if (!Core.Create()) return false;
    main_ = std::make_unique<MainWindow>(App, Core.MainScreen);
    App.MainWindow = main_->Handle();
    WindowContext context{App, Core, *main_};
    for (const auto& [name, factory] : Win32Windows::All())
        if (auto window = factory(context)) windows_.push_back(std::move(window));
    return true;
}

}  // namespace orvo::gui
