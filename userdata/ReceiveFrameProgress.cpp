// The frame receiver of the user data read: ReceiveFrame's header steps, then a payload wait
// that drives the progress bar, obeys CANCEL, and allows progressTimeout without new bytes once
// the payload has begun to come.

#include <algorithm>

#include "app/MainForm.h"
#include "link/Frame.h"
#include "userdata/UserDataForm.h"

namespace orvo {

uint8_t TUserDataScreen::ReceiveFrameProgress(TMainScreen& main, uint8_t& command, uint8_t* buffer,
                                              uint32_t& length, uint32_t timeout,
                                              uint32_t progressTimeout) {
    SerialClass& serial = *main.Serial;
    Application& app = main.App;
    const uint32_t capacity = length;

    // The header wait ends on a cancel only through the zero timer that CANCEL arms.
    if (const uint8_t result = main.ReceiveFrameHeader(command, length, timeout);
        result != FrameResult::Ok)
        return result;
    const uint32_t n = length;
    ReplyAttempt attempt{.Command = command,
                         .Announced = n,
                         .Capacity = capacity,
                         .TimeoutMs = progressTimeout,
                         .Baud = serial.GetBaud()};

    // The receive ring holds 100000 bytes, a block up to 600000: payload bytes move into the
    // caller's buffer as they come. The two CRC bytes, and whatever follows the frame, stay in
    // the ring. "Received" counts what the ring alone would hold had it no limit.
    uint32_t moved = 0;
    const auto drain = [&] {
        if (moved == n) return;
        uint32_t wanted = n - moved;
        serial.Read(buffer + moved, wanted);
        moved += wanted;
    };
    const auto received = [&] { return moved + serial.BytesAvailable(); };
    const auto noted = [&](uint8_t result) {
        attempt.Result = result;
        attempt.Arrived = kHeaderSize + static_cast<uint32_t>(received());
        main.NoteReply(attempt);
        return result;
    };

    main.Job.AnnouncedBytes = n;
    UserDataProgressBar.SetMax(static_cast<int32_t>(n / 100));
    drain();
    uint32_t lastCount = received();

    // The wait is woken when the bar has a step to show or the frame is complete, not by
    // every piece; progressTimeout then runs from the moment the last bytes came.
    const WakeWhen wake(serial, 1);
    for (;;) {
        drain();
        const uint32_t count = received();
        if (count > lastCount) {
            serial.StartTimerAt(serial.LastArrivalTick(), progressTimeout);
            lastCount = count;
            UserDataProgressBar.SetPosition(static_cast<int32_t>(count / 100));
        }
        if (serial.TimerExpired()) break;
        if (moved == n && serial.BytesAvailable() >= 2) break;
        if (CancelRequested) break;
        if (serial.PortFailed()) break;
        const uint32_t target = std::min((count / 100 + 1) * 100, n + 2);
        serial.SetWakeThreshold(target - moved);
        if (received() >= target) continue;  // came while the threshold was set
        app.WaitForEvent(serial.TimerRemaining());
    }
    if (CancelRequested) return noted(FrameResult::Cancelled);
    if (serial.TimerExpired() || moved < n || serial.BytesAvailable() < 2)
        return noted(FrameResult::PayloadTimeout);

    UserDataProgressBar.SetPosition(UserDataProgressBar.Max());
    return noted(main.CheckReceivedPayload(buffer, n));
}

}  // namespace orvo
