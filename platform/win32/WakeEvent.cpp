#include "platform/WakeEvent.h"

#include <windows.h>

#include <system_error>

namespace orvo::platform {

namespace {
HANDLE Handle(intptr_t h) {
    return reinterpret_cast<HANDLE>(h);
}
}  // namespace

WakeEvent::WakeEvent() {
    // Auto-reset: a finished wait consumes the signal.
    HANDLE event = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    if (event == nullptr)
        throw std::system_error(static_cast<int>(GetLastError()), std::system_category(),
                                "CreateEvent");
    handle_ = reinterpret_cast<intptr_t>(event);
}

WakeEvent::~WakeEvent() {
    CloseHandle(Handle(handle_));
}

void WakeEvent::Signal() {
    SetEvent(Handle(handle_));
}

void WakeEvent::Wait(uint32_t timeoutMs, intptr_t also) {
    const DWORD timeout = timeoutMs == INFINITE ? INFINITE - 1 : timeoutMs;
    if (also < 0) {
        WaitForSingleObject(Handle(handle_), timeout);
        return;
    }
    const HANDLE both[2] = {Handle(handle_), Handle(also)};
    WaitForMultipleObjects(2, both, FALSE, timeout);
}

}  // namespace orvo::platform
