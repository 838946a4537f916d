#include "exe/DisplayCheck.h"

#include <dlfcn.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string_view>

namespace orvo {

namespace {

std::string Env(const char* name) {
    const char* value = std::getenv(name);
    return value == nullptr ? std::string() : std::string(value);
}

// The X server answers as the window framework's X platform would find it: through the X
// protocol client library, which reads DISPLAY and the user's authority file. Loaded here
// only for the question, so that the command line does not need it.
bool XServerAnswers() {
    void* library = dlopen("libxcb.so.1", RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) return false;  // the framework's X platform needs it too
    using Connect = void* (*)(const char*, int*);
    using HasError = int (*)(void*);
    using Disconnect = void (*)(void*);
    const auto connect = reinterpret_cast<Connect>(dlsym(library, "xcb_connect"));
    const auto hasError = reinterpret_cast<HasError>(dlsym(library, "xcb_connection_has_error"));
    const auto disconnect = reinterpret_cast<Disconnect>(dlsym(library, "xcb_disconnect"));
    bool answers = false;
    if (connect != nullptr && hasError != nullptr && disconnect != nullptr) {
        // A failed connection is an object too, to be given back.
        void* connection = connect(nullptr, nullptr);
        answers = connection != nullptr && hasError(connection) == 0;
        if (connection != nullptr) disconnect(connection);
    }
    dlclose(library);
    return answers;
}

// The compositor's socket: WAYLAND_DISPLAY as a path, or a name in XDG_RUNTIME_DIR.
bool WaylandAnswers(const std::string& display) {
    std::string path = display;
    if (path.empty() || path.front() != '/') {
        const std::string runtime = Env("XDG_RUNTIME_DIR");
        if (runtime.empty()) return false;
        path = runtime + "/" + path;
    }
    sockaddr_un address{};
    if (path.size() >= sizeof(address.sun_path)) return false;
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.data(), path.size());
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    const bool answers = connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0;
    close(fd);
    return answers;
}

}  // namespace

DisplayAnswer CheckDisplay() {
    const std::string x = Env("DISPLAY");
    const std::string wayland = Env("WAYLAND_DISPLAY");
    DisplayAnswer answer;
    const auto tryX = [&] {
        if (x.empty()) return false;
        if (XServerAnswers()) return true;
        answer.Silent = "DISPLAY=" + x;
        return false;
    };
    const auto tryWayland = [&] {
        if (wayland.empty()) return false;
        if (WaylandAnswers(wayland)) return true;
        if (answer.Silent.empty()) answer.Silent = "WAYLAND_DISPLAY=" + wayland;
        return false;
    };

    const std::string platforms = Env("QT_QPA_PLATFORM");
    if (platforms.empty()) {
        // The framework's default: the X server, or the compositor of a Wayland session.
        answer.Usable = tryX() || tryWayland();
        return answer;
    }
    // "name:options", or several of them separated by ';', tried in turn.
    std::string_view rest = platforms;
    while (!rest.empty() && !answer.Usable) {
        const size_t end = rest.find(';');
        std::string_view name = rest.substr(0, end);
        name = name.substr(0, name.find(':'));
        if (name == "xcb")
            answer.Usable = tryX();
        else if (name.starts_with("wayland"))
            answer.Usable = tryWayland();
        else if (!name.empty())
            answer.Usable = true;
        rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    }
    return answer;
}

}  // namespace orvo
