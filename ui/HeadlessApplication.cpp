/*
 * Runs an application without windows: callbacks act in place of the user, and one wake event ends
 * the waits. Data notifications and interrupt requests signal that event, and each wait finishes
 * in ProcessMessages, which runs the callbacks on the waiting thread.
 */
#include "ui/HeadlessApplication.h"

#include <cstdint>

#include "platform/Files.h"

namespace orvo {

HeadlessApplication::HeadlessApplication() = default;

HeadlessApplication::~HeadlessApplication() = default;

void HeadlessApplication::WatchInterrupt(const std::atomic<bool>* flag, int fd) {
    // Only the pointer is kept, so the flag must outlive its use here.
    sharedFlag_ = flag;
    sharedFd_ = fd;
    sharedSeen_ = false;
}

void HeadlessApplication::ProcessMessages() {
    if (sharedFlag_ && !sharedSeen_ && sharedFlag_->load()) {
        sharedSeen_ = true;
        interrupt_.store(true);
    }
    // The exchange clears the request before the callback runs: several requests give one call,
    // and one made during the callback waits for the next turn.
    if (interrupt_.exchange(false) && OnInterrupt) OnInterrupt();
    if (OnIdle) OnIdle();
}

void HeadlessApplication::WaitForEvent(uint32_t timeoutMs) {
    // A scripted user also acts on time alone, so it gets a turn at least every
    // IdleIntervalMs.
    uint32_t limit = timeoutMs;
    // With an interval of 2, a 300 ms wait returns after about 2 ms, so callers must check their
    // own deadline.
    if (OnIdle && limit > IdleIntervalMs) limit = IdleIntervalMs;
    // The shared interrupt's descriptor stays readable once set: it is watched until seen.
    wake_.Wait(limit, sharedFd_ >= 0 && !sharedSeen_ ? sharedFd_ : -1);
    ProcessMessages();
}

void HeadlessApplication::NotifyData() {
    wake_.Signal();
}

void HeadlessApplication::RequestInterrupt() {
    interrupt_.store(true);
    NotifyData();
}

void HeadlessApplication::MessageBox(std::string_view text, std::string_view caption,
                                     MsgButtons buttons) {
    MessageBox(text, caption, buttons, {});
}

void HeadlessApplication::MessageBox(std::string_view text, std::string_view caption,
                                     MsgButtons buttons, std::string_view detail) {
    Messages.push_back({std::string(text), std::string(caption), buttons, std::string(detail)});
    // The reference points into Messages and holds only until another box is recorded.
    if (OnMessage) OnMessage(Messages.back());
}

std::string HeadlessApplication::ExeName() const {
    if (!ExePath.empty()) return ExePath;
    return platform::ExecutablePath();
}

void HeadlessApplication::ShowModal(Form& form) {
    form.ResetClose();
    form.FormShow();
    if (OnModal) OnModal(form);
    form.FormClose();
}

bool HeadlessApplication::ExecuteFileDialog(FileDialog& dialog) {
    return OnFileDialog ? OnFileDialog(dialog) : false;
}

}  // namespace orvo
