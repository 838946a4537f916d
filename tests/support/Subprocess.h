#pragma once
// Runs a program as a child process, capturing its output, with a deadline after which it is
// killed, so no test leaves a process behind. The result tells an exit of the program's own
// (its status, even 128 + a signal's number when it handled that signal) from an end by a
// signal it did not handle.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <string.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "Leftovers.h"

// POSIX leaves this declaration to the program.
extern char** environ;

namespace orvo::test {

struct RunResult {
    int ExitCode = -1;  // the status the program exited with; -1 when a signal ended it
    int Signal = 0;     // the signal that ended it, 0 when it exited
    bool KilledAtDeadline = false;
    std::string Out;
    std::string Err;

    // "exit 130", "killed by signal 2 (Interrupt)", for a test's message.
    std::string Ending() const {
        if (KilledAtDeadline) return "killed at the deadline";
        if (Signal != 0)
            return "killed by signal " + std::to_string(Signal) + " (" + strsignal(Signal) + ")";
        return "exit " + std::to_string(ExitCode);
    }
};

class Child {
  public:
    Child(const std::string& program, const std::vector<std::string>& args,
          const std::map<std::string, std::string>& env = {}) {
        int out[2], err[2];
        if (pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0) return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
        posix_spawn_file_actions_adddup2(&actions, err[1], STDERR_FILENO);
        posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
        std::vector<std::string> argStore{program};
        argStore.insert(argStore.end(), args.begin(), args.end());
        std::vector<char*> argv;
        for (auto& a : argStore) argv.push_back(a.data());
        argv.push_back(nullptr);
        std::map<std::string, std::string> merged;
        for (char** e = environ; *e; ++e) {
            std::string kv = *e;
            const auto eq = kv.find('=');
            if (eq != std::string::npos) merged[kv.substr(0, eq)] = kv.substr(eq + 1);
        }
        for (const auto& [k, v] : env) merged[k] = v;
        std::vector<std::string> envStore;
        for (const auto& [k, v] : merged) envStore.push_back(k + "=" + v);
        std::vector<char*> envp;
        for (auto& e : envStore) envp.push_back(e.data());
        envp.push_back(nullptr);
        if (posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv.data(), envp.data()) != 0)
            pid_ = -1;
        if (pid_ > 0) Leftovers::Get().AddChild(pid_);
        posix_spawn_file_actions_destroy(&actions);
        close(out[1]);
        close(err[1]);
        outFd_ = out[0];
        errFd_ = err[0];
    }
    ~Child() {
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
            Leftovers::Get().RemoveChild(pid_);
        }
        if (outFd_ >= 0) close(outFd_);
        if (errFd_ >= 0) close(errFd_);
    }
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    pid_t Pid() const { return pid_; }
    void Signal(int sig) const {
        if (pid_ > 0) kill(pid_, sig);
    }
    // Waits, without reading its output (as a reader that does not read), until the child has
    // ended or the deadline passed; true when it ended. Wait() then collects it.
    bool EndsWithin(std::chrono::milliseconds timeout) const {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        // The process's descriptor becomes readable when it ends.
        const int pidFd = static_cast<int>(syscall(SYS_pidfd_open, pid_, 0));
        for (;;) {
            siginfo_t info{};
            if (waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
                info.si_pid == pid_) {
                if (pidFd >= 0) close(pidFd);
                return true;
            }
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) {
                if (pidFd >= 0) close(pidFd);
                return false;
            }
            if (pidFd >= 0) {
                pollfd p{pidFd, POLLIN, 0};
                poll(&p, 1, static_cast<int>(left.count()) + 1);
            } else {
                std::this_thread::sleep_for(std::min(left, std::chrono::milliseconds(10)));
            }
        }
    }
    // Waits until the child has a handler for the signal (its status in /proc says it
    // catches it), or it ended, or the deadline passed; true when it catches it. The system
    // tells of no such change, so this looks every few milliseconds.
    bool CatchesWithin(int sig, std::chrono::milliseconds timeout) const {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        const std::string path = "/proc/" + std::to_string(pid_) + "/status";
        for (;;) {
            std::ifstream status(path);
            std::string line;
            while (std::getline(status, line)) {
                if (line.rfind("SigCgt:", 0) != 0) continue;
                const unsigned long long mask = std::stoull(line.substr(7), nullptr, 16);
                if (mask & (1ull << (sig - 1))) return true;
            }
            if (std::chrono::steady_clock::now() >= deadline ||
                EndsWithin(std::chrono::milliseconds(5)))
                return false;
        }
    }
    // Collects output until the child ends or the deadline passes (then it is killed).
    RunResult Wait(std::chrono::milliseconds timeout = std::chrono::seconds(60)) {
        RunResult result;
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        while (outFd_ >= 0 || errFd_ >= 0) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) {
                kill(pid_, SIGKILL);
                result.KilledAtDeadline = true;
                break;
            }
            pollfd fds[2] = {{outFd_, POLLIN, 0}, {errFd_, POLLIN, 0}};
            if (poll(fds, 2, int(left.count())) <= 0) continue;
            ReadInto(fds[0], outFd_, result.Out);
            ReadInto(fds[1], errFd_, result.Err);
        }
        int status = 0;
        if (pid_ > 0 && waitpid(pid_, &status, 0) == pid_) {
            result.ExitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
            result.Signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
            Leftovers::Get().RemoveChild(pid_);
            pid_ = -1;
        }
        return result;
    }

  private:
    // Takes at most one buffer a call; poll() reports the rest again. End of file or a read error
    // closes the descriptor and sets it to -1, which is what ends the loop in Wait().
    static void ReadInto(const pollfd& p, int& fd, std::string& text) {
        if (fd < 0 || !(p.revents & (POLLIN | POLLHUP | POLLERR))) return;
        char buffer[4096];
        const ssize_t n = read(fd, buffer, sizeof buffer);
        if (n > 0) {
            text.append(buffer, size_t(n));
        } else {
            close(fd);
            fd = -1;
        }
    }

    pid_t pid_ = -1;
    int outFd_ = -1;
    int errFd_ = -1;
};

// Uses the default deadline of Wait(), 60 seconds.
inline RunResult Run(const std::string& program, const std::vector<std::string>& args,
                     const std::map<std::string, std::string>& env = {}) {
    Child child(program, args, env);
    return child.Wait();
}

}  // namespace orvo::test
