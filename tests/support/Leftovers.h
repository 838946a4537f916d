#pragma once
// What the tests of this program have left on the machine for the moment: their temporary
// folders and their child processes. Each owner removes its own when it ends; the deadline
// guard (Deadline.cpp) removes whatever is left when a test runs past its time, before the
// test runner would kill the program without giving it a chance to.

#include <signal.h>
#include <sys/types.h>
#include <sys/wait.h>

#include <algorithm>
#include <filesystem>
#include <mutex>
#include <set>

namespace orvo::test {

class Leftovers {
  public:
    static Leftovers& Get() {
        static Leftovers instance;
        return instance;
    }

    void AddFolder(const std::filesystem::path& path) {
        std::lock_guard lock(mu_);
        folders_.insert(path);
    }
    void RemoveFolder(const std::filesystem::path& path) {
        std::lock_guard lock(mu_);
        folders_.erase(path);
    }
    void AddChild(pid_t pid) {
        std::lock_guard lock(mu_);
        children_.insert(pid);
    }
    void RemoveChild(pid_t pid) {
        std::lock_guard lock(mu_);
        children_.erase(pid);
    }

    // Kills every child still running (and collects it), then removes every folder. Returns
    // how many of each there were.
    std::pair<size_t, size_t> CleanUp() {
        std::lock_guard lock(mu_);
        for (const pid_t pid : children_) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
        for (const auto& path : folders_) {
            std::error_code ec;
            std::filesystem::remove_all(path, ec);
        }
        const std::pair<size_t, size_t> counts{children_.size(), folders_.size()};
        children_.clear();
        folders_.clear();
        return counts;
    }

  private:
    std::mutex mu_;
    std::set<std::filesystem::path> folders_;
    std::set<pid_t> children_;
};

}  // namespace orvo::test
