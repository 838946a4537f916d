#pragma once
// The windows that the window program creates after start-up, besides the main window. Each
// window source registers a factory for its window with ORVO_GUI_WINDOW; the program calls
// them in the order of their names once the core's Program has been created. The factory
// returns the window (normally a FormDialog, which registers itself for ShowModal).

#include <QWidget>
#include <functional>
#include <map>
#include <memory>
#include <string>

namespace orvo {
class Program;
}

namespace orvo::gui {

class QtApplication;

struct WindowContext {
    QtApplication& App;
    Program& Core;
    QWidget& MainWindow;  // the parent of the modal windows
};

using WindowFactory = std::function<std::unique_ptr<QWidget>(WindowContext&)>;

// Returns true so that it can initialise a namespace-scope constant.
bool AddWindowFactory(const std::string& name, WindowFactory factory);
const std::map<std::string, WindowFactory>& WindowFactories();

}  // namespace orvo::gui

#define ORVO_GUI_WINDOW(Name, factory)                       \
    [[maybe_unused]] static const bool orvoGuiWindow##Name = \
        ::orvo::gui::AddWindowFactory(#Name, factory)
