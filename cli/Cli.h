#pragma once
// The headless command line: a scripted technician that drives the same screens as the window,
// answers their dialogs with the paths it was given, prints their message boxes and status
// changes, and turns the outcome into an exit status.

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "ui/Controls.h"
#include "ui/HeadlessApplication.h"

namespace orvo {
class Program;
}

namespace orvo::cli {

// Exit statuses of the command line.
inline constexpr int kExitDone = 0;
inline constexpr int kExitFailed = 1;         // the unit did not answer or a transfer failed
inline constexpr int kExitBadInput = 2;       // bad arguments, configuration or file
inline constexpr int kExitPortError = 3;      // the serial port could not be opened
inline constexpr int kExitInterrupted = 130;  // SIGINT, which acts as CANCEL
// SIGTERM and SIGHUP act as CANCEL too; a run ended by a signal exits with this plus its
// number (SIGINT 130, SIGTERM 143, SIGHUP 129).
inline constexpr int kExitSignalBase = 128;

class PortBoard;

// Progress and phase output on stderr: a bar redrawn in place when stderr is a terminal, one
// line per phase otherwise. Message boxes are printed as their text alone, on stderr, except
// the texts that are results (Result: on stdout, or on stderr when the job records take
// stdout). On a run with several ports all of it goes to the port's row of the shared board.
class CliOutput {
  public:
    explicit CliOutput(bool terminal, bool resultsToStdout = true);
    CliOutput(PortBoard& board, size_t row);
    ~CliOutput();
    CliOutput(const CliOutput&) = delete;
    CliOutput& operator=(const CliOutput&) = delete;

    // Prints every caption the label takes (a phase), skipping empty ones.
    void WatchStatus(Label& status);
    // Draws the bar (terminal only) whenever it changes.
    void WatchProgress(ProgressBar& bar);
    // Shows the label's caption beside the bar while it is visible (retry and block counters).
    void WatchCounter(Label& counter);

    void Phase(std::string_view text);
    void Line(std::string_view text);    // a plain line on stderr
    void Result(std::string_view text);  // a result line (version text, success)
    // Ends a bar line in progress.
    void FinishBar();

    bool Terminal() const { return terminal_; }
    // The last plain line printed, empty before one.
    const std::string& LastLine() const { return lastLine_; }

  private:
    void DrawBar();

    bool terminal_;
    bool resultsToStdout_ = true;
    PortBoard* board_ = nullptr;
    size_t row_ = 0;
    bool barShown_ = false;
    std::string shownLine_;    // the bar line on the terminal now
    std::string pendingLine_;  // the newest bar line, shown at the next redraw or the end
    std::chrono::steady_clock::time_point lastDraw_{};
    ProgressBar* bar_ = nullptr;
    std::vector<Label*> counters_;
    std::string lastPhase_;
    std::string lastLine_;
};

// SIGINT (or SIGTERM, SIGHUP) as the technician's CANCEL during one transfer: the button's
// handler runs at once, even while the button is grey (a transfer getting ready ends on the
// flag too), and again when the button becomes enabled if the transfer cleared the flag. Any
// earlier interrupt handler still runs first; it is put back when this object goes.
class CancelOnInterrupt {
  public:
    CancelOnInterrupt(HeadlessApplication& app, Button& cancel, const uint8_t& cancelRequested,
                      std::function<void()> click);
    ~CancelOnInterrupt();
    CancelOnInterrupt(const CancelOnInterrupt&) = delete;
    CancelOnInterrupt& operator=(const CancelOnInterrupt&) = delete;

    // An interrupt came during the transfer.
    bool Wanted() const { return wanted_; }

  private:
    void ClickIfWanted();

    HeadlessApplication& app_;
    Button& cancel_;
    const uint8_t& cancelRequested_;
    std::function<void()> click_;
    std::function<void()> previous_;
    size_t subscription_;
    bool wanted_ = false;
};

// The exit status that the message boxes shown so far call for, or kExitDone when none.
// "Could Not Open Serial Port!..." gives kExitPortError, any other "Error" box (a time-out, a
// failed port) kExitFailed; file and settings errors kExitBadInput.
int ExitStatusFor(const std::vector<MessageRecord>& messages);

int RunCli(int argc, char** argv);

}  // namespace orvo::cli
