// Timings of the window program (a timing program, not a test):
//   bench_gui [configuration file]
// It starts itself again as the window program against a simulated unit on a pseudo-terminal
// and reports
//   - the time from starting the process to the main window shown (target < 300 ms),
//   - the CPU the window process takes while idle for 3 s (target < 2 % of a core),
//   - the CPU it takes during a capture that gets no answer (a 3 s wait; target < 2 %).
// The simulated unit runs in this parent process, so its own work is not counted.

#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QApplication>
#include <QTimer>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>

#include "gui/qt/WindowProgram.h"
#include "sim/UnitSim.h"

extern char** environ;

namespace {

using Steady = std::chrono::steady_clock;

double CpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// The window process: reports "shown" on the pipe at the first paint of the main window,
// then the two CPU figures on stdout.
int Child(int fd, const char* config, const char* port) {
    // QApplication keeps references to its arguments for its whole life.
    static int qtArgc = 1;
    static char name[] = "bench_gui";
    static char* qtArgv[] = {name, nullptr};
    QApplication application(qtArgc, qtArgv);
    orvo::gui::WindowProgram program;
    program.Core.MainScreen.ConfigPathOverride = std::string(config);
    const std::string path = port;
    program.Core.MainScreen.PrepareSerial = [path](orvo::SerialClass& s) { s.MapPort(1, path); };
    if (!program.Create()) return 1;
    orvo::gui::MainWindow& main = program.Main();

    struct FirstPaint : QObject {
        int fd;
        bool told = false;
        bool eventFilter(QObject*, QEvent* e) override {
            if (!told && e->type() == QEvent::Paint) {
                told = true;
                [[maybe_unused]] auto n = write(fd, "shown\n", 6);
            }
            return false;
        }
    } first;
    first.fd = fd;
    main.installEventFilter(&first);
    main.show();

    auto measure = [](auto&& work) {
        const double cpu = CpuSeconds();
        const auto start = Steady::now();
        work();
        const double wall = std::chrono::duration<double>(Steady::now() - start).count();
        return std::make_pair(100.0 * (CpuSeconds() - cpu) / wall, wall);
    };
    QTimer::singleShot(200, [&] {
        auto [idle, idleWall] = measure([] {
            QEventLoop loop;
            QTimer::singleShot(3000, &loop, &QEventLoop::quit);
            loop.exec();
        });
        std::printf("idle %.3f %% of a core over %.2f s\n", idle, idleWall);
        auto [wait, waitWall] = measure([&] { program.Core.MainScreen.CaptureBitBtnClick(); });
        std::printf("capture-wait %.3f %% of a core over %.2f s\n", wait, waitWall);
        std::fflush(stdout);
        QApplication::quit();
    });
    // The capture's time-out message box is answered at once.
    QTimer answer;
    QObject::connect(&answer, &QTimer::timeout, [] {
        if (auto* box = QApplication::activeModalWidget()) box->close();
    });
    answer.start(100);
    QApplication::exec();
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 5 && std::strcmp(argv[1], "--child") == 0)
        return Child(std::atoi(argv[2]), argv[3], argv[4]);

    const std::filesystem::path self = std::filesystem::canonical("/proc/self/exe");
    const std::string config =
        argc > 1 ? argv[1] : (self.parent_path().parent_path() / "OrvoUpdate.ini").string();
    orvo::sim::UnitSim unit(orvo::sim::SimConfig::Quillfern());
    if (!unit.Start()) {
        std::fprintf(stderr, "the simulated unit did not start\n");
        return 1;
    }
    unit.SetFault(orvo::sim::Fault::NoAnswer, 1000);

    int pipeFds[2];
    if (pipe(pipeFds) != 0) return 1;
    const std::string fd = std::to_string(pipeFds[1]);
    const std::string exe = self.string();
    char* childArgs[] = {const_cast<char*>(exe.c_str()),
                         const_cast<char*>("--child"),
                         const_cast<char*>(fd.c_str()),
                         const_cast<char*>(config.c_str()),
                         const_cast<char*>(unit.SlavePath().c_str()),
                         nullptr};
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    const auto start = Steady::now();
    pid_t pid = 0;
    if (posix_spawn(&pid, exe.c_str(), nullptr, nullptr, childArgs, environ) != 0) return 1;
    close(pipeFds[1]);
    char line[16] = {};
    const bool shown = read(pipeFds[0], line, sizeof line) > 0;
    const double ms = std::chrono::duration<double, std::milli>(Steady::now() - start).count();
    close(pipeFds[0]);
    if (shown) std::printf("start to main window shown %.1f ms (target < 300 ms)\n", ms);
    std::fflush(stdout);
    int status = 0;
    waitpid(pid, &status, 0);
    unit.Stop();
    return shown && WIFEXITED(status) && WEXITSTATUS(status) == 0 ? 0 : 1;
}
