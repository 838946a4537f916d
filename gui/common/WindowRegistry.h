#pragma once
// The windows that a window program creates after start-up, besides the main window. Each
// window source of a front end registers a factory for its window with a namespace-scope
// constant; the program calls the factories in the order of their names once the core's
// Program has been created. Context and Window are the front end's own types (what a factory
// is given, what it returns).

#include <functional>
#include <map>
#include <memory>
#include <string>

namespace orvo {
class Program;
}

namespace orvo::gui {

// What a factory is given: the front end's Application, the core's Program and the window
// that owns the modal windows.
template <class Application, class Owner>
struct WindowContextOf {
    Application& App;
    Program& Core;
    Owner& Main;
};

template <class ContextType, class WindowType>
class WindowRegistry {
  public:
    using Context = ContextType;
    using Window = WindowType;
    using Factory = std::function<std::unique_ptr<Window>(Context&)>;

    // Returns true so that it can initialise a namespace-scope constant.
    static bool Add(const std::string& name, Factory factory) {
        Factories()[name] = std::move(factory);
        return true;
    }
    // In the order of the names.
    static const std::map<std::string, Factory>& All() { return Factories(); }

  private:
    // Built on first use, so registrations in any order of static initialisation find it.
    static std::map<std::string, Factory>& Factories() {
        static std::map<std::string, Factory> factories;
        return factories;
    }
};

}  // namespace orvo::gui
