#pragma once
// Small fixtures shared by the tests: a pseudo-terminal pair, a temporary folder, a fake clock.

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <random>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "Leftovers.h"
#include "link/Clock.h"

namespace orvo::test {

// A pseudo-terminal: the test plays the unit on the master side. A slave descriptor is held
// open for the pair's whole life, so the program may close and reopen the slave freely.
class PtyPair {
  public:
    PtyPair() {
        master_ = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (master_ < 0 || grantpt(master_) != 0 || unlockpt(master_) != 0)
            throw std::runtime_error("no pseudo-terminal");
        slavePath_ = ptsname(master_);
        holder_ = open(slavePath_.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
        termios t{};
        tcgetattr(holder_, &t);
        cfmakeraw(&t);
        tcsetattr(holder_, TCSANOW, &t);
    }
    ~PtyPair() {
        if (holder_ >= 0) close(holder_);
        if (master_ >= 0) close(master_);
    }
    PtyPair(const PtyPair&) = delete;
    PtyPair& operator=(const PtyPair&) = delete;

    const std::string& SlavePath() const { return slavePath_; }
    int Master() const { return master_; }

    void Send(const std::vector<uint8_t>& bytes) const {
        size_t done = 0;
        while (done < bytes.size()) {
            const ssize_t n = write(master_, bytes.data() + done, bytes.size() - done);
            if (n > 0) {
                done += size_t(n);
            } else {
                pollfd p{master_, POLLOUT, 0};
                poll(&p, 1, 100);
            }
        }
    }

    // Reads what the program wrote until `count` bytes have come or `timeout` passed.
    std::vector<uint8_t> Receive(size_t count, std::chrono::milliseconds timeout) const {
        std::vector<uint8_t> out;
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        while (out.size() < count) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) break;
            pollfd p{master_, POLLIN, 0};
            if (poll(&p, 1, int(left.count())) <= 0) continue;
            uint8_t buffer[4096];
            const ssize_t n = read(master_, buffer, sizeof buffer);
            if (n > 0) out.insert(out.end(), buffer, buffer + n);
        }
        return out;
    }

  private:
    int master_ = -1;
    int holder_ = -1;
    std::string slavePath_;
};

class TempDir {
  public:
    TempDir() {
        std::string pattern =
            (std::filesystem::temp_directory_path() / "orvo-test-XXXXXX").string();
        if (!mkdtemp(pattern.data())) throw std::runtime_error("no temporary folder");
        path_ = pattern;
        Leftovers::Get().AddFolder(path_);
    }
    ~TempDir() {
        Leftovers::Get().RemoveFolder(path_);
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    const std::filesystem::path& Path() const { return path_; }
    std::string File(const std::string& name) const { return (path_ / name).string(); }
    std::string Write(const std::string& name, const std::string& content) const {
        std::ofstream(File(name), std::ios::binary) << content;
        return File(name);
    }
    // A fifo with no writer: opening it for reading the ordinary way waits for ever.
    std::string Fifo(const std::string& name) const {
        if (mkfifo(File(name).c_str(), 0600) != 0) throw std::runtime_error("no fifo");
        return File(name);
    }

  private:
    std::filesystem::path path_;
};

// A clock under the test's control: Sleep advances it, and so does every reading by
// AutoAdvanceNs (a spinning reader sees time pass), so waits finish without real time.
class FakeClock : public Clock {
  public:
    uint64_t NowNs = 0;
    uint64_t AutoAdvanceNs = 1000;
    int64_t Frequency = 1000000000;
    uint32_t Increment100ns = 156250;
    uint32_t TickCount() override {
        NowNs += AutoAdvanceNs;
        return static_cast<uint32_t>(NowNs / 1000000);
    }
    int64_t PerfFrequency() override { return Frequency; }
    int64_t PerfCounter() override {
        NowNs += AutoAdvanceNs;
        return Frequency == 0 ? 0
                              : static_cast<int64_t>(static_cast<double>(NowNs) * 1e-9 *
                                                     static_cast<double>(Frequency));
    }
    uint32_t ClockIncrement100ns() override { return Increment100ns; }
    void Sleep(std::chrono::nanoseconds d) override {
        NowNs += static_cast<uint64_t>(d.count() > 0 ? d.count() : 1000);
    }
};

}  // namespace orvo::test
