// BlockTransfer 0: the whole image as the payload of one command-2 frame, after a set-baud
// frame when the unit is to be programmed at a rate other than its default one. The unit
// answers with command 2 once it has programmed the image.

#include <algorithm>
#include <array>

#include "app/MainForm.h"
#include "config/UnitTable.h"
#include "link/Crc.h"
#include "link/Frame.h"
#include "update/UpdateForm.h"

namespace orvo {

namespace {
constexpr uint32_t kPieceSize = 10000;
constexpr uint32_t kHeaderPauseMs = 500;
constexpr int64_t kSetBaudPauseNs = 250 * int64_t{1000000};
constexpr uint32_t kReplyTimeoutMs = 7000;
constexpr uint32_t kReplyCapacity = 99;
}  // namespace

void TUpdateScreen::StreamUpdate() {
    SerialClass& serial = *main_.Serial;
    serial.Close();
    ChooseProgrammingBaud();
    const int32_t rateD = main_.SelBaudDefault;
    const int32_t rateP = main_.SelBaudProgram;
    const auto stopS = static_cast<uint16_t>(main_.SelStopBits);
    serial.SetBaud(rateP);
    serial.SetStopBits(stopS);
    if (!FileFitsBeforeStart(kStreamMaxImage)) return;

    // The unit hears the set-baud frame at its default rate, then switches; the pause gives
    // it the time to do so.
    const auto sendSetBaud = [&]() -> bool {
        serial.SetBaud(rateD);
        serial.SetStopBits(stopS);
        if (!OpenPortWithReport()) return false;
        const auto frame = BuildSetBaudFrame(rateP);
        const bool sent =
            serial.Write(frame.data(), kSetBaudFrameSize) && serial.WaitForLine(true);
        serial.Close();
        if (!sent) {
            if (CancelRequested == 0)
                App.MessageBox(kPortFailed, "Error", MsgButtons::OK, main_.FailureDetail());
            return false;
        }
        // A cancel (an interrupt) ends the pause and the update: nothing more goes out.
        Clock& clock = serial.GetClock();
        if (!PauseUntil(clock.PerfCounter() + CountsIn(clock, kSetBaudPauseNs))) return false;
        serial.SetBaud(rateP);
        serial.SetStopBits(stopS);
        return true;
    };

    if (rateP > kHighestUnprobedRate) {
        // A rate beyond 115200 is used only when the port takes it.
        const std::optional<bool> takesP = ProbeRate(rateP);
        if (!takesP) return;
        if (!*takesP) {
            serial.SetBaud(rateD);
            serial.SetStopBits(stopS);
            NoteRateFallback(rateP, rateD,
                             "that is the unit's default rate, so it was told of no other");
        } else if (!sendSetBaud()) {
            return;
        }
    } else if (rateP != rateD) {
        if (!sendSetBaud()) return;
    }
    if (!OpenPortWithReport()) return;

    FirmwareImage image;
    if (!EnterBusyState(image)) return;
    if (!ImageFits(image, kStreamMaxImage)) return;

    const unitID_struct& unit = main_.UnitIDs[UnitIndex];
    const uint32_t n = image.Length;
    const FrameHeader header =
        Completed(HeaderTemplate(Command::ProgramImage, n, unit.Class, unit.Type));
    // The CRC goes behind the image so that both leave as one run of N + 2 bytes.
    const uint16_t crc = Crc16(image.Bytes.data(), n);
    image.Bytes[n] = static_cast<uint8_t>(crc >> 8);
    image.Bytes[n + 1] = static_cast<uint8_t>(crc);
    const uint32_t total = n + 2;

    serial.ClearBuffer();
    ProgressBar1.SetStep(1);
    ProgressBar1.SetPosition(0);
    ProgressBar1.SetMax(static_cast<int32_t>(total / kPieceSize + 2));

    if (serial.Write(header.data(), kHeaderSize)) PauseAfterLine(kHeaderPauseMs);

    uint32_t sent = 0;
    while (sent < total && CancelRequested == 0 && !serial.PortFailed()) {
        const uint32_t piece = std::min(kPieceSize, total - sent);
        if (!serial.Write(image.Bytes.data() + sent, piece)) break;
        sent += piece;
        ProgressBar1.StepIt();
        App.ProcessMessages();
    }

    // The unit programs once the line has carried the image; only then does the window say
    // so (a CANCEL meanwhile abandons the rest).
    if (CancelRequested == 0 && sent == total) serial.WaitForLine(true);

    uint8_t result = FrameResult::NoHeader;
    uint8_t command = 0;
    if (CancelRequested == 0 && !serial.PortFailed()) {
        SetStatus(kWaitingProgram);
        // The unit acknowledges once it has the whole image: what came before its last piece
        // went out is the rest of an earlier answer (an interrupted job), no acknowledgement.
        serial.DropUnasked();
        std::array<uint8_t, kReplyCapacity> reply{};
        uint32_t length = kReplyCapacity;
        result = main_.ReceiveFrame(command, reply.data(), length, kReplyTimeoutMs);
    }
    if (CancelRequested != 0) {
        CancelRequested = 0;
        serial.PurgeTx();
        ReturnToIdle(image);
        return;
    }
    if (EndOnPortFailure(image)) return;
    if (result == FrameResult::Ok && command == Command::ProgramImage)
        App.MessageBox(kProgrammingSuccessful, "Program", MsgButtons::OK);
    ReturnToIdle(image);
}

}  // namespace orvo
