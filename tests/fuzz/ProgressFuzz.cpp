// ReceiveFrameProgress on any reply into the user data window's 600000-byte buffer: the unit's
// script (FuzzRig.h) with hang-ups and CANCEL. Input: capacity choice, time-outs (the save's
// 750/1000 ms or 8-bit values of the input), then the script. Checks what every result leaves
// behind, that a wait ends within its time-out of the call or progressTimeout of the last
// byte, that only CANCEL gives 7, and that a well-formed first reply is accepted or timed out.

#include <algorithm>
#include <array>
#include <cstdint>

#include "FuzzRig.h"
#include "userdata/UserDataForm.h"

namespace {

using namespace orvo;

constexpr std::array<uint32_t, 6> kCapacities = {
    kUserDataCapacity, kUserDataCapacity, 0, 99, 99999, 599999};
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
    const bool ownTimes = rig.input.Byte() & 1;
    const uint32_t timeout = ownTimes ? rig.input.Byte() * 10u : kUserDataHeaderTimeoutMs;
    const uint32_t progressTimeout =
        ownTimes ? rig.input.Byte() * 10u : kUserDataProgressTimeoutMs;
    rig.MakePort();
    TUserDataScreen userData(rig.app, rig.main);
    bool cancelled = false;
    rig.app.OnCancel = [&] {
        cancelled = true;
        userData.CancelBitBtnClick();
    };
    if (!rig.main.Serial->Open()) fuzz::Fail("the first open succeeds");

    uint8_t command = 0xEE;
    uint32_t length = capacity;
    const uint64_t start = rig.Now();
    const uint8_t result = userData.ReceiveFrameProgress(
        rig.main, command, userData.UserDataBuffer->data(), length, timeout, progressTimeout);
    const uint64_t lastArrival = rig.main.Serial->LastArrivalTick();
    if (rig.Now() > std::max(start + timeout, lastArrival + progressTimeout) + kSlackMs)
        fuzz::Fail("the wait ends within its time-out of the call or of the last byte");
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
        case FrameResult::Cancelled:
            if (length > capacity) fuzz::Fail("the payload length within the capacity");
            if (result == FrameResult::Cancelled && !cancelled)
                fuzz::Fail("only CANCEL gives result 7");
            if (result == FrameResult::Ok &&
                userData.UserDataProgressBar.Position() != userData.UserDataProgressBar.Max())
                fuzz::Fail("an accepted frame leaves the progress bar full");
            break;
        default:
            fuzz::Fail("ReceiveFrameProgress gives 0 to 7");
    }

    const auto& first = rig.script.FirstFrame();
    if (first && first->Payload.size() <= capacity) {
        if (result == FrameResult::BadSync || result == FrameResult::BadHeaderCrc ||
            result == FrameResult::BadPayloadCrc || result == FrameResult::TooLong)
            fuzz::Fail("a well-formed first reply within the capacity is not refused");
        if (result == FrameResult::Ok &&
            (command != first->Command || length != first->Payload.size() ||
             !std::equal(first->Payload.begin(), first->Payload.end(),
                         userData.UserDataBuffer->begin())))
            fuzz::Fail("the accepted frame is the one the unit sent");
    }
    return 0;
}
