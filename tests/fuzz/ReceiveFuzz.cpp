// ReceiveFrame on any reply: the unit's script (FuzzRig.h) fills the ring through the receive
// object while the receiver waits. Input: capacity choice, 16-bit time-out, number of calls,
// then the script. Checks what every result leaves behind, that no call waits beyond its
// time-out, and that a well-formed first reply is accepted or timed out, never refused.

#include <array>
#include <cstdint>
#include <vector>

#include "FuzzRig.h"

namespace {

using namespace orvo;

// Calls ReceiveFrame up to three times on one open port with one shared buffer, so a later call
// goes on from where the earlier one left the line. Each result falls into one of three groups,
// refused header, oversized payload or payload stage, and the command and length left behind must
// fit that group. Content is compared with the script on the first call alone, since a later call
// need not begin at the first reply.
constexpr std::array<uint32_t, 10> kCapacities = {0,    1,     2,     3,     99,
                                                  1040, 19200, 99998, 99999, 100001};
constexpr uint64_t kSlackMs = 20;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    InitCrc8Table();
    InitCrc16Table();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::LinkRig rig(data, size);
    const uint32_t capacity = kCapacities[rig.input.Byte() % kCapacities.size()];
    const uint32_t timeout = rig.input.Number(2);
    const int calls = rig.input.Byte() % 3 + 1;
    rig.MakePort();
    SerialClass& serial = *rig.main.Serial;
    rig.app.OnCancel = [&] { serial.StartTimer(0); };
    if (!serial.Open()) fuzz::Fail("the first open succeeds");

    std::vector<uint8_t> buffer(capacity);
    for (int call = 0; call < calls; ++call) {
        // A marker that differs from 0, so a refused header that leaves the command untouched is
        // caught below.
        uint8_t command = 0xEE;
        // Goes in as the capacity and comes back as the payload length, so it is set afresh for
        // each call.
        uint32_t length = capacity;
        const uint64_t start = rig.Now();
        const uint8_t result = rig.main.ReceiveFrame(command, buffer.data(), length, timeout);
        if (rig.Now() - start > timeout + kSlackMs) fuzz::Fail("no wait beyond the time-out");
        switch (result) {
            case FrameResult::NoHeader:
            case FrameResult::BadSync:
            case FrameResult::BadHeaderCrc:
                if (command != 0 || length != capacity)
                    fuzz::Fail("a refused header leaves command 0 and the capacity");
                break;
            case FrameResult::TooLong:
                if (length != 0) fuzz::Fail("a payload beyond the capacity leaves length 0");
                break;
            case FrameResult::Ok:
            case FrameResult::BadPayloadCrc:
            case FrameResult::PayloadTimeout:
                if (length > capacity) fuzz::Fail("the payload length within the capacity");
                break;
            default:
                fuzz::Fail("ReceiveFrame gives 0 to 6");
        }
        if (timeout == 0 && result != FrameResult::NoHeader)
            fuzz::Fail("a time-out of 0 gives result 1 at once");

        const auto& first = rig.script.FirstFrame();
        // A larger payload may rightly give TooLong: with capacity 99, a first reply of 100 bytes
        // skips these checks.
        if (call == 0 && first && first->Payload.size() <= capacity) {
            if (result == FrameResult::BadSync || result == FrameResult::BadHeaderCrc ||
                result == FrameResult::BadPayloadCrc || result == FrameResult::TooLong)
                fuzz::Fail("a well-formed first reply within the capacity is not refused");
            // The length is compared before the bytes, and the capacity test above keeps
            // std::equal within the buffer.
            if (result == FrameResult::Ok &&
                (command != first->Command || length != first->Payload.size() ||
                 !std::equal(first->Payload.begin(), first->Payload.end(), buffer.begin())))
                fuzz::Fail("the accepted frame is the one the unit sent");
        }
    }
    return 0;
}
