// BlockTransfer 2 and 3: a start frame (command 9 or 10) at the default rate, the erase wait,
// then numbered 1024-byte blocks at the programming rate. The unit may ask, with a frame of the
// same command and a 2-byte block number, for everything from a block on to be sent again.

#include <algorithm>
#include <array>
#include <string>

#include "app/MainForm.h"
#include "config/UnitTable.h"
#include "link/Crc.h"
#include "link/Frame.h"
#include "link/FrameCodec.h"
#include "update/UpdateForm.h"

namespace orvo {

namespace {
constexpr uint32_t kRequestSize = 13;  // header, 2-byte block number, CRC-16
constexpr uint32_t kReplyCapacity = 99;
constexpr uint32_t kReplyTimeoutMs = 300;
constexpr uint32_t kFinalWaitSteps = 15;
constexpr uint32_t kFinalWaitStepMs = 100;

std::string Counter(const char* prefix, uint32_t value, const std::string& suffix = {}) {
    std::string text(prefix);
    text.append(std::to_string(value));
    text.append(suffix);
    return text;
}
}  // namespace

void TUpdateScreen::AwaitResendRequests() {
    Clock& clock = main_.Serial->GetClock();
    const int64_t start = clock.PerfCounter();
    for (uint32_t i = 1; i <= kFinalWaitSteps; ++i) {
        const int64_t stepNs = int64_t{i} * kFinalWaitStepMs * 1000000;
        if (!PauseUntil(start + CountsIn(clock, stepNs))) break;
        App.ProcessMessages();
    }
}

void TUpdateScreen::NumberedBlockUpdate(uint8_t command) {
    SerialClass& serial = *main_.Serial;
    FirmwareImage image;
    bool probed = false;
    if (!OpenForBlocks(image, kNumberedMaxImage, true, probed)) return;
    const int32_t rateP = main_.SelBaudProgram;

    std::optional<uint8_t> code = BaudCode(rateP);
    if (code && rateP > kHighestUnprobedRate && !probed) {
        code = BaudCode(kHighestUnprobedRate);
        if (code)
            NoteRateFallback(rateP, kHighestUnprobedRate,
                             "the unit was told baud code " + std::to_string(*code) + " (" +
                                 std::to_string(kHighestUnprobedRate) + ")");
    }
    if (!code) {
        App.MessageBox(kInvalidBaud, "Settings Error", MsgButtons::OKCancel);
        ReturnToIdle(image);
        return;
    }

    const uint32_t n = image.Length;
    const uint32_t blocks = n / kNumberedBlockSize + (n % kNumberedBlockSize != 0 ? 1 : 0);
    // Start frame: command K; byte 3 the baud code, bytes 4-5 the block count,
    // bytes 6-7 the unit's Class and Type.
    const unitID_struct& unit = main_.UnitIDs[UnitIndex];
    const FrameHeader start =
        Completed(HeaderTemplate(command, *code, static_cast<uint8_t>(blocks >> 8),
                                 static_cast<uint8_t>(blocks), unit.Class, unit.Type));

    const int32_t eraseSteps =
        static_cast<int32_t>(static_cast<uint32_t>(main_.SelEraseTime) / 100);
    if (!StartBlocks(image, start, eraseSteps + static_cast<int32_t>(blocks),
                     rateP > kHighestUnprobedRate && !probed ? kHighestUnprobedRate : rateP))
        return;

    uint32_t retries = 0;
    uint32_t retryErrors = 0;
    // The unit speaks only to ask for blocks again; its silence after the last block is its
    // only agreement. Bytes that came after the last block and were no readable request
    // (noise, a damaged frame, a lone fragment) may have been such a request: no agreement.
    uint32_t unreadSinceLastBlock = 0;
    uint32_t lastBlockTick = 0;
    std::string ofBlocks("/");
    ofBlocks.append(std::to_string(blocks));
    LabelRetry.SetCaption("Retries Received: 0");
    LabelRetryErrors.SetCaption("Retry Errors: 0");
    LabelBlocks.SetCaption(Counter("Block: ", 0, ofBlocks));
    LabelRetry.Show();
    LabelRetryErrors.Show();
    LabelBlocks.Show();
    SetStatus(kTransmitting);

    uint32_t next = 0;
    uint32_t sent = 0;
    uint32_t position = 0;
    while (sent < n && CancelRequested == 0) {
        // The block goes out in one write; one that fails ends the update: the port has failed.
        // The block count fits 16 bits (ImageFits), so does every block number.
        const NumberedBlock block = EncodeNumberedBlock(static_cast<uint16_t>(next),
                                                        image.Bytes.data() + position, n - sent);
        if (!serial.Write(block.data(), kNumberedBlockWire)) break;
        sent = std::min(n, sent + kNumberedBlockSize);
        position += kNumberedBlockSize;
        ++next;

        ProgressBar1.StepIt();
        LabelBlocks.SetCaption(Counter("Block: ", next, ofBlocks));
        BlockPause();

        // The unit gets time after the last block to ask for blocks again. A cancel ends it:
        // the requests that came are still read, but the loop ends before it would resend.
        if (sent >= n) {
            unreadSinceLastBlock = 0;
            lastBlockTick = serial.GetClock().TickCount();
            AwaitResendRequests();
        }

        // A shorter run of bytes is not yet a whole request; it stays until more arrive.
        while (serial.BytesAvailable() >= kRequestSize && !serial.PortFailed()) {
            std::array<uint8_t, kReplyCapacity> reply{};
            uint32_t length = kReplyCapacity;
            uint8_t replyCommand = 0;
            const uint8_t result =
                main_.ReceiveFrame(replyCommand, reply.data(), length, kReplyTimeoutMs);
            if (result != FrameResult::Ok || replyCommand != command || length != 2) {
                ++retryErrors;
                ++unreadSinceLastBlock;
                ++main_.Job.RetryErrors;
                LabelRetryErrors.Show();
                LabelRetryErrors.SetCaption(Counter("Retry Errors: ", retryErrors));
                continue;
            }
            const uint32_t requested = uint32_t{reply[0]} * 256u + reply[1];
            if (requested >= blocks) continue;
            next = requested;
            sent = requested * kNumberedBlockSize;
            position = requested * kNumberedBlockSize;
            ++retries;
            ++main_.Job.Resends;
            LabelRetry.Show();
            LabelRetry.SetCaption(Counter("Retries Received: ", retries));
            ProgressBar1.SetPosition(eraseSteps + static_cast<int32_t>(requested));
        }
        App.ProcessMessages();
        if (serial.PortFailed()) break;
    }
    if (EndOnPortFailure(image)) return;
    const bool heardSinceLastBlock =
        static_cast<int32_t>(serial.LastArrivalTick() - lastBlockTick) >= 0;
    if (CancelRequested == 0 && n != 0 && heardSinceLastBlock &&
        (unreadSinceLastBlock != 0 || serial.BytesAvailable() != 0))
        App.MessageBox(kTimeoutError, "Error", MsgButtons::OK, main_.FailureDetail());
    ReturnToIdle(image);
}

}  // namespace orvo
