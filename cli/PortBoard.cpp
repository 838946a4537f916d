#include "cli/PortBoard.h"

#include <cstdio>
#include <iostream>

namespace orvo::cli {

namespace {

constexpr int kBarWidth = 20;
// Progress alone redraws the board at most this often; phases and messages at once.
constexpr auto kRedrawInterval = std::chrono::milliseconds(100);

std::string Pad(std::string_view text, size_t width) {
    std::string s(text);
    if (s.size() < width) s.append(width - s.size(), ' ');
    return s;
}

// "COM1:  text", the names padded to one width.
std::string Led(const std::string& port, size_t width, std::string_view text) {
    std::string s = port;
    s += ':';
    s = Pad(s, width + 1);
    s += ' ';
    s += text;
    return s;
}

}  // namespace

PortBoard::PortBoard(std::vector<std::string> ports, bool terminal, bool resultsToStdout)
    : terminal_(terminal), resultsToStdout_(resultsToStdout) {
    for (std::string& port : ports) {
        portWidth_ = std::max(portWidth_, port.size());
        rows_.push_back({std::move(port), {}, -1, {}, {}});
    }
}

std::string PortBoard::Render(const Row& row) const {
    std::string line = Pad(row.Port, portWidth_) + "  " + Pad(row.Phase, 30);
    if (!row.Result.empty()) return line + "  " + row.Result;
    if (row.Fraction >= 0) {
        const int filled = static_cast<int>(row.Fraction * kBarWidth + 0.5);
        line += " [" + std::string(size_t(filled), '#') +
                std::string(size_t(kBarWidth - filled), '.') + "] " +
                std::to_string(static_cast<int>(row.Fraction * 100 + 0.5)) + "%";
    }
    if (!row.Counters.empty()) line += "  " + row.Counters;
    return line;
}

void PortBoard::Redraw() {
    if (!terminal_) return;
    std::string out;
    if (drawn_) {
        out += "\x1b[";
        out += std::to_string(rows_.size());
        out += 'A';
    }
    for (const Row& row : rows_) {
        out += '\r';
        out += Render(row);
        out += "\x1b[K\n";
    }
    std::cerr << out << std::flush;
    drawn_ = true;
    lastDraw_ = std::chrono::steady_clock::now();
}

void PortBoard::Print(std::string_view line, bool toStdout) {
    if (terminal_ && drawn_) {
        // Over the board's first line; the board is drawn again below.
        std::cerr << "\x1b[" << rows_.size() << "A\r\x1b[J" << std::flush;
        drawn_ = false;
    }
    if (toStdout)
        std::cout << line << std::endl;
    else
        std::cerr << line << std::endl;
    Redraw();
}

void PortBoard::Phase(size_t row, std::string_view text) {
    std::lock_guard<std::mutex> guard(lock_);
    Row& r = rows_[row];
    if (r.Phase == text) return;
    r.Phase = std::string(text);
    r.Fraction = -1;
    r.Counters.clear();
    if (terminal_)
        Redraw();
    else
        std::cerr << Led(r.Port, portWidth_, text) << std::endl;
}

void PortBoard::Progress(size_t row, double fraction, std::string_view counters) {
    std::lock_guard<std::mutex> guard(lock_);
    Row& r = rows_[row];
    r.Fraction = fraction;
    r.Counters = std::string(counters);
    if (terminal_ && std::chrono::steady_clock::now() - lastDraw_ >= kRedrawInterval) Redraw();
}

void PortBoard::Message(size_t row, std::string_view text) {
    std::lock_guard<std::mutex> guard(lock_);
    Print(Led(rows_[row].Port, portWidth_, text), false);
}

void PortBoard::Result(size_t row, std::string_view text) {
    std::lock_guard<std::mutex> guard(lock_);
    Print(Led(rows_[row].Port, 0, text), resultsToStdout_);
}

void PortBoard::Finished(size_t row, std::string_view result) {
    std::lock_guard<std::mutex> guard(lock_);
    rows_[row].Result = std::string(result);
    Redraw();
}

void PortBoard::Summary(const std::vector<Outcome>& outcomes) {
    std::lock_guard<std::mutex> guard(lock_);
    Redraw();
    std::string table = Pad("PORT", portWidth_) + "  " + Pad("RESULT", 12) + "  TIME\n";
    for (size_t i = 0; i < rows_.size() && i < outcomes.size(); ++i) {
        char seconds[32];
        std::snprintf(seconds, sizeof seconds, "%.1f s", outcomes[i].Seconds);
        table += Pad(rows_[i].Port, portWidth_) + "  " + Pad(outcomes[i].Result, 12) + "  " +
                 seconds + "\n";
    }
    std::cerr << table << std::flush;
}

}  // namespace orvo::cli
