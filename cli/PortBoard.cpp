#include "cli/PortBoard.h"

#include <cstdio>
#include <ctime>
#include <iostream>

namespace orvo::cli {

std::string Pad(std::string_view text, size_t width, bool right) {
    std::string s(text);
    if (s.size() < width) s.insert(right ? 0 : s.size(), width - s.size(), ' ');
    return s;
}

std::string Seconds(double seconds) {
    char text[32];
    std::snprintf(text, sizeof text, "%.1f s", seconds);
    return text;
}

namespace {

constexpr int kBarWidth = 20;
// Progress alone redraws the board at most this often; phases and messages at once.
constexpr auto kRedrawInterval = std::chrono::milliseconds(100);

// "10:15:03", the local time of day: a bench's clock.
std::string TimeOfDay() {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
#ifdef _WIN32
    localtime_s(&local, &now);
#else
    localtime_r(&now, &local);
#endif
    char text[16];
    std::strftime(text, sizeof text, "%H:%M:%S", &local);
    return text;
}

}  // namespace

// The names padded to one width.
std::string PortBoard::Led(const std::string& port, size_t width, std::string_view text) const {
    std::string s;
    if (stamped_) {
        s = Pad(port, width) + "  " + TimeOfDay() + "  ";
    } else {
        s = Pad(port + ':', width + 1) + ' ';
    }
    s += text;
    return s;
}

PortBoard::PortBoard(std::vector<std::string> ports, bool terminal, bool resultsToStdout,
                     bool stamped)
    : terminal_(terminal), resultsToStdout_(resultsToStdout), stamped_(stamped) {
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
    if (drawnLines_ > 0) {
        out += "\x1b[";
        out += std::to_string(drawnLines_);
        out += 'A';
    }
    for (const Row& row : rows_) {
        out += '\r';
        out += Render(row);
        out += "\x1b[K\n";
    }
    if (!footer_.empty()) {
        out += '\r';
        out += footer_;
        out += "\x1b[K\n";
    }
    std::cerr << out << std::flush;
    drawnLines_ = rows_.size() + (footer_.empty() ? 0 : 1);
    lastDraw_ = std::chrono::steady_clock::now();
}

void PortBoard::Print(std::string_view line, bool toStdout) {
    if (terminal_ && drawnLines_ > 0) {
        // Over the board's first line; the board is drawn again below.
        std::cerr << "\x1b[" << drawnLines_ << "A\r\x1b[J" << std::flush;
        drawnLines_ = 0;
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
    Print(rows_[row].Port + ": " + std::string(text), resultsToStdout_);
}

void PortBoard::Finished(size_t row, std::string_view result) {
    std::lock_guard<std::mutex> guard(lock_);
    rows_[row].Result = std::string(result);
    Redraw();
}

void PortBoard::State(size_t row, std::string_view text) {
    std::lock_guard<std::mutex> guard(lock_);
    Row& r = rows_[row];
    r.Phase = std::string(text);
    r.Fraction = -1;
    r.Counters.clear();
    r.Result.clear();
    if (terminal_)
        Redraw();
    else
        std::cerr << Led(r.Port, portWidth_, text) << std::endl;
}

void PortBoard::Footer(std::string_view text) {
    std::lock_guard<std::mutex> guard(lock_);
    footer_ = std::string(text);
    if (terminal_)
        Redraw();
    else
        std::cerr << Led("", portWidth_, text) << std::endl;
}

void PortBoard::Text(std::string_view lines) {
    std::lock_guard<std::mutex> guard(lock_);
    Redraw();
    std::cerr << lines << std::flush;
}

void PortBoard::Summary(const std::vector<Outcome>& outcomes) {
    std::lock_guard<std::mutex> guard(lock_);
    Redraw();
    std::string table = Pad("PORT", portWidth_) + "  " + Pad("RESULT", 12) + "  TIME\n";
    for (size_t i = 0; i < rows_.size() && i < outcomes.size(); ++i) {
        table += Pad(rows_[i].Port, portWidth_) + "  " + Pad(outcomes[i].Result, 12) + "  " +
                 Seconds(outcomes[i].Seconds) + "\n";
    }
    std::cerr << table << std::flush;
}

}  // namespace orvo::cli
