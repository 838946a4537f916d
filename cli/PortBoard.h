#pragma once
// The display of a run on several ports at once, shared by their threads. On a terminal: one
// line per port (port, phase, bar, counters) redrawn in place, other lines printed above it.
// Otherwise: a line per phase change and per message, each led by the port's name.

#include <chrono>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace orvo::cli {

class PortBoard {
  public:
    // results: where result texts go (stdout, or stderr when the records take stdout).
    PortBoard(std::vector<std::string> ports, bool terminal, bool resultsToStdout);
    PortBoard(const PortBoard&) = delete;
    PortBoard& operator=(const PortBoard&) = delete;

    // Each is thread-safe and does not block beyond its own writes.
    void Phase(size_t row, std::string_view text);
    void Progress(size_t row, double fraction, std::string_view counters);
    void Message(size_t row, std::string_view text);
    void Result(size_t row, std::string_view text);
    // The port's job has ended: its line shows the result instead of the bar.
    void Finished(size_t row, std::string_view result);

    // The table at the end: port, result, time. Call once all rows have finished.
    struct Outcome {
        std::string Result;
        double Seconds = 0;
    };
    void Summary(const std::vector<Outcome>& outcomes);

  private:
    struct Row {
        std::string Port;
        std::string Phase;
        double Fraction = -1;  // no bar
        std::string Counters;
        std::string Result;
    };
    std::string Render(const Row& row) const;
    // Under lock_: draws every row, over the previous drawing.
    void Redraw();
    // Under lock_: a line above the rows.
    void Print(std::string_view line, bool toStdout);

    std::mutex lock_;
    std::vector<Row> rows_;
    size_t portWidth_ = 4;
    bool terminal_;
    bool resultsToStdout_;
    bool drawn_ = false;
    std::chrono::steady_clock::time_point lastDraw_{};
};

}  // namespace orvo::cli
