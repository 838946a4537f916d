#pragma once
// The native windows that the window program creates after start-up, besides the main window
// (see gui/common/WindowRegistry.h). Each window source registers a factory for its window
// with ORVO_WIN32_WINDOW; the factory returns the window, which registers itself with the
// application for ShowModal. The context's Main is the owner of the modal windows.

#include "gui/common/WindowRegistry.h"

namespace orvo::gui {

class Win32Application;
class FormWindow;
class MainWindow;

using WindowContext = WindowContextOf<Win32Application, MainWindow>;
using Win32Windows = WindowRegistry<WindowContext, FormWindow>;

}  // namespace orvo::gui

#define ORVO_WIN32_WINDOW(Name, factory)                       \
    [[maybe_unused]] static const bool orvoWin32Window##Name = \
        ::orvo::gui::Win32Windows::Add(#Name, factory)
