#pragma once
// The display of a run on several ports at once, shared by their threads. On a terminal: one
// line per port (port, phase, bar, counters) redrawn in place, other lines printed above it,
// and a footer line below the ports when one is set. Otherwise: a line per phase change and
// per message, each led by the port's name (and, for a station, the time of day).

#include <chrono>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace orvo::cli {

// The text with blanks after it (before it: right) up to width, for the columns of a table.
std::string Pad(std::string_view text, size_t width, bool right = false);
// "25.4 s".
std::string Seconds(double seconds);

class PortBoard {
  public:
    // results: where result texts go (stdout, or stderr when the records take stdout).
    // stamped: lines printed above the rows or instead of them carry the time of day.
    PortBoard(std::vector<std::string> ports, bool terminal, bool resultsToStdout,
              bool stamped = false);
    PortBoard(const PortBoard&) = delete;
    PortBoard& operator=(const PortBoard&) = delete;

    // Each is thread-safe and does not block beyond its own writes.
    void Phase(size_t row, std::string_view text);
    void Progress(size_t row, double fraction, std::string_view counters);
    void Message(size_t row, std::string_view text);
    void Result(size_t row, std::string_view text);
    // The port's job has ended: its line shows the result instead of the bar.
    void Finished(size_t row, std::string_view result);
    // The port's line starts anew with this state (no bar, no result): a station's waiting,
    // unit present, done. Printed as a line of its own without a terminal.
    void State(size_t row, std::string_view text);
    // The line below the ports (a running total); printed as a line without a terminal.
    void Footer(std::string_view text);
    // Lines above the ports, on stderr, as they stand (a table).
    void Text(std::string_view lines);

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
    // "COM1:  text", or for a stamped board "COM1  10:15:03  text".
    std::string Led(const std::string& port, size_t width, std::string_view text) const;
    // Under lock_: draws every row, over the previous drawing.
    void Redraw();
    // Under lock_: a line above the rows.
    void Print(std::string_view line, bool toStdout);

    std::mutex lock_;
    std::vector<Row> rows_;
    size_t portWidth_ = 4;
    bool terminal_;
    bool resultsToStdout_;
    bool stamped_;
    std::string footer_;
    size_t drawnLines_ = 0;  // lines of the last drawing, 0 before the first
    std::chrono::steady_clock::time_point lastDraw_{};
};

}  // namespace orvo::cli
