#include "gui/qt/WindowRegistry.h"

namespace orvo::gui {

namespace {
// Built on first use, so registrations in any order of static initialisation find it.
std::map<std::string, WindowFactory>& Factories() {
    static std::map<std::string, WindowFactory> factories;
    return factories;
}
}  // namespace

bool AddWindowFactory(const std::string& name, WindowFactory factory) {
    Factories()[name] = std::move(factory);
    return true;
}

const std::map<std::string, WindowFactory>& WindowFactories() {
    return Factories();
}

}  // namespace orvo::gui
