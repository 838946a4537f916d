#pragma once
// Whether the window can come up, asked before the window framework is loaded: the framework
// aborts the program when its display does not answer, instead of saying why.

#include <string>

namespace orvo {

struct DisplayAnswer {
    bool Usable = false;
    // When not usable and a display was named: which one did not answer ("DISPLAY=:1").
    std::string Silent;
};

// A display of the platform the window framework will use that accepts a connection (an X
// server, a Wayland compositor), or a framework platform that needs none (offscreen, vnc,
// linuxfb, ...). Blocks while the display is asked, as the framework's own start would.
DisplayAnswer CheckDisplay();

}  // namespace orvo
