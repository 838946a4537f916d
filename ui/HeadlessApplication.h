#pragma once
// The Application of a run without windows: the command line, and the tests that drive the
// screens directly. Waits block on one wake event for a data notification or an interrupt.

#include <atomic>
#include <functional>
#include <string>
#include <vector>

#include "platform/WakeEvent.h"
#include "ui/Application.h"

namespace orvo {

struct MessageRecord {
    std::string Text;
    std::string Caption;
    MsgButtons Buttons;
    std::string Detail;  // empty when the box has none
};

class HeadlessApplication : public Application {
  public:
    HeadlessApplication();
    ~HeadlessApplication() override;

    void ProcessMessages() override;
    void WaitForEvent(uint32_t timeoutMs) override;
    void NotifyData() override;
    void MessageBox(std::string_view text, std::string_view caption, MsgButtons buttons) override;
    void MessageBox(std::string_view text, std::string_view caption, MsgButtons buttons,
                    std::string_view detail) override;
    void Terminate() override { terminated_ = true; }
    bool Terminated() const override { return terminated_; }
    std::string ExeName() const override;
    void ShowModal(Form& form) override;
    bool ExecuteFileDialog(FileDialog& dialog) override;

    // Async-signal-safe: asks for OnInterrupt to run at the next ProcessMessages (SIGINT).
    void RequestInterrupt();
    // Also observes an interrupt shared by several applications: a flag a signal handler sets,
    // and a descriptor that becomes readable when it does (and stays so). OnInterrupt runs
    // once for it, at the ProcessMessages after the flag was set; waits end when it comes.
    void WatchInterrupt(const std::atomic<bool>* flag, int fd);

    // Scripting. Each runs on the user-interface thread.
    // Runs at every ProcessMessages, like a user acting between polls of a wait.
    std::function<void()> OnIdle;
    // Runs when RequestInterrupt was called.
    std::function<void()> OnInterrupt;
    // Plays the user of a modal form; the form counts as closed when it returns.
    std::function<void(Form&)> OnModal;
    // Answers a file dialog: return false to dismiss; set dialog.FileName to choose.
    std::function<bool(FileDialog&)> OnFileDialog;
    // Sees every message box (after it has been recorded).
    std::function<void(const MessageRecord&)> OnMessage;

    // Longest wait between two OnIdle turns.
    uint32_t IdleIntervalMs = 2;

    std::vector<MessageRecord> Messages;
    std::string ExePath;  // overrides ExeName when set

  private:
    platform::WakeEvent wake_;
    std::atomic<bool> interrupt_{false};
    const std::atomic<bool>* sharedFlag_ = nullptr;
    int sharedFd_ = -1;
    bool sharedSeen_ = false;
    bool terminated_ = false;
};

}  // namespace orvo
