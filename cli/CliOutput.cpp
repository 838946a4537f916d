#include <chrono>
#include <iostream>

#include "app/MainForm.h"
#include "cli/Cli.h"
#include "cli/PortBoard.h"
#include "platform/Interrupts.h"

namespace orvo::cli {

CliOutput::CliOutput(bool terminal, bool resultsToStdout)
    : terminal_(terminal), resultsToStdout_(resultsToStdout) {}

CliOutput::CliOutput(PortBoard& board, size_t row) : terminal_(false), board_(&board), row_(row) {}

CliOutput::~CliOutput() {
    FinishBar();
}

void CliOutput::WatchStatus(Label& status) {
    status.Subscribe([this, &status] {
        if (!status.Caption().empty() && status.Caption() != lastPhase_) Phase(status.Caption());
    });
}

void CliOutput::WatchProgress(ProgressBar& bar) {
    bar_ = &bar;
    bar.Subscribe([this] { DrawBar(); });
}

void CliOutput::WatchCounter(Label& counter) {
    counters_.push_back(&counter);
    counter.Subscribe([this] { DrawBar(); });
}

void CliOutput::Phase(std::string_view text) {
    // After a signal a screen's captions on its way out ("CANCELED!", or the next phase that a
    // cut wait falls through to) would read as if the job went on: the run says "Interrupted."
    if (platform::InterruptSignals::Flag().load()) return;
    lastPhase_ = std::string(text);
    if (board_)
        board_->Phase(row_, text);
    else
        Line(text);
}

void CliOutput::Line(std::string_view text) {
    lastLine_ = std::string(text);
    if (board_) return board_->Message(row_, text);
    FinishBar();
    std::cerr << text << std::endl;
}

void CliOutput::Result(std::string_view text) {
    if (board_) return board_->Result(row_, text);
    FinishBar();
    (resultsToStdout_ ? std::cout : std::cerr) << text << std::endl;
}

void CliOutput::FinishBar() {
    if (!barShown_) return;
    // The last state of the bar is shown even when it came too soon after the previous one.
    if (pendingLine_ != shownLine_) std::cerr << pendingLine_;
    shownLine_.clear();
    pendingLine_.clear();
    std::cerr << '\n' << std::flush;
    barShown_ = false;
}

void CliOutput::DrawBar() {
    if ((!terminal_ && !board_) || bar_ == nullptr) return;
    if (platform::InterruptSignals::Flag().load()) return;
    const int32_t span = bar_->Max() - bar_->Min();
    const double fraction = span > 0 ? double(bar_->Position() - bar_->Min()) / span : 0.0;
    std::string counters;
    for (const Label* counter : counters_)
        if (counter->Visible()) counters += (counters.empty() ? "" : "  ") + counter->Caption();
    if (board_) return board_->Progress(row_, fraction, counters);
    constexpr int kWidth = 40;
    const int filled = static_cast<int>(fraction * kWidth + 0.5);
    std::string line = "\r[" + std::string(size_t(filled), '#') +
                       std::string(size_t(kWidth - filled), '.') + "] " +
                       std::to_string(static_cast<int>(fraction * 100 + 0.5)) + "%";
    if (!counters.empty()) line += "  " + counters;
    line += "\x1b[K";
    // A retry counter can change thousands of times a second under line noise: the terminal
    // gets at most one redraw per interval, and never the same line twice.
    constexpr auto kRedrawInterval = std::chrono::milliseconds(50);
    const auto now = std::chrono::steady_clock::now();
    pendingLine_ = line;
    barShown_ = true;
    if (line == shownLine_ || now - lastDraw_ < kRedrawInterval) return;
    std::cerr << line << std::flush;
    shownLine_ = line;
    lastDraw_ = now;
}

CancelOnInterrupt::CancelOnInterrupt(HeadlessApplication& app, Button& cancel,
                                     const uint8_t& cancelRequested, std::function<void()> click)
    : app_(app),
      cancel_(cancel),
      cancelRequested_(cancelRequested),
      click_(std::move(click)),
      previous_(std::move(app.OnInterrupt)),
      subscription_(cancel.Subscribe([this] { ClickIfWanted(); })) {
    app_.OnInterrupt = [this] {
        if (previous_) previous_();
        wanted_ = true;
        ClickIfWanted();
    };
}

CancelOnInterrupt::~CancelOnInterrupt() {
    cancel_.Unsubscribe(subscription_);
    app_.OnInterrupt = std::move(previous_);
}

void CancelOnInterrupt::ClickIfWanted() {
    // At once, even while the button is grey (a wait before the transfer proper ends on the
    // flag too), and again once it is enabled if the transfer cleared the flag meanwhile.
    if (wanted_ && cancelRequested_ == 0) click_();
}

int ExitStatusFor(const std::vector<MessageRecord>& messages) {
    int status = kExitDone;
    for (const MessageRecord& m : messages) {
        if (m.Text == kCouldNotOpenPort) return kExitPortError;
        if (m.Caption == "File Error" || m.Caption == "Settings Error" || m.Caption == "ERROR")
            status = kExitBadInput;
        else if (m.Caption == "Error" && status == kExitDone)
            status = kExitFailed;
    }
    return status;
}

}  // namespace orvo::cli
