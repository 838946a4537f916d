#include "ui/HeadlessApplication.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdint>
#include <system_error>

namespace orvo {

HeadlessApplication::HeadlessApplication() {
    eventFd_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (eventFd_ < 0) throw std::system_error(errno, std::generic_category(), "eventfd");
}

HeadlessApplication::~HeadlessApplication() {
    close(eventFd_);
}

void HeadlessApplication::WatchInterrupt(const std::atomic<bool>* flag, int fd) {
    sharedFlag_ = flag;
    sharedFd_ = fd;
    sharedSeen_ = false;
}

void HeadlessApplication::ProcessMessages() {
    if (sharedFlag_ && !sharedSeen_ && sharedFlag_->load()) {
        sharedSeen_ = true;
        interrupt_.store(true);
    }
    if (interrupt_.exchange(false) && OnInterrupt) OnInterrupt();
    if (OnIdle) OnIdle();
}

void HeadlessApplication::WaitForEvent(uint32_t timeoutMs) {
    // The shared interrupt's descriptor stays readable once set: it is watched until seen.
    pollfd pfd[2] = {{eventFd_, POLLIN, 0}, {sharedFd_, POLLIN, 0}};
    const nfds_t watched = sharedFd_ >= 0 && !sharedSeen_ ? 2 : 1;
    // A scripted user also acts on time alone, so it gets a turn at least every
    // IdleIntervalMs.
    uint32_t limit = timeoutMs;
    if (OnIdle && limit > IdleIntervalMs) limit = IdleIntervalMs;
    const int timeout = limit > INT_MAX ? INT_MAX : static_cast<int>(limit);
    while (poll(pfd, watched, timeout) < 0 && errno == EINTR) {
        if (interrupt_.load() || (sharedFlag_ && sharedFlag_->load())) break;
    }
    uint64_t count;
    while (read(eventFd_, &count, sizeof count) == sizeof count) {
    }
    ProcessMessages();
}

void HeadlessApplication::NotifyData() {
    const uint64_t one = 1;
    // A full counter still wakes the waiter; nothing to do on failure.
    [[maybe_unused]] ssize_t n = write(eventFd_, &one, sizeof one);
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
    if (OnMessage) OnMessage(Messages.back());
}

std::string HeadlessApplication::ExeName() const {
    if (!ExePath.empty()) return ExePath;
    char buffer[PATH_MAX];
    const ssize_t n = readlink("/proc/self/exe", buffer, sizeof buffer - 1);
    if (n <= 0) return {};
    return std::string(buffer, static_cast<size_t>(n));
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
