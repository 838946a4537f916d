#pragma once
// The Qt windows that the window program creates after start-up, besides the main window
// (see gui/common/WindowRegistry.h). Each window source registers a factory for its window
// with ORVO_GUI_WINDOW; the factory returns the window (normally a FormDialog, which
// registers itself for ShowModal). The context's Main is the parent of the modal windows.

#include <QWidget>

#include "gui/common/WindowRegistry.h"

namespace orvo::gui {

class QtApplication;

using WindowContext = WindowContextOf<QtApplication, QWidget>;
using QtWindows = WindowRegistry<WindowContext, QWidget>;

}  // namespace orvo::gui

#define ORVO_GUI_WINDOW(Name, factory)                       \
    [[maybe_unused]] static const bool orvoGuiWindow##Name = \
        ::orvo::gui::QtWindows::Add(#Name, factory)
