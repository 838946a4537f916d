// The start the block methods share: the port opened at the default rate with the image
// loaded, then the start frame at that rate, the change to the block rate and the erase wait.

#include "app/MainForm.h"
#include "update/UpdateForm.h"

namespace orvo {

bool TUpdateScreen::OpenForBlocks(FirmwareImage& image, uint64_t maxImage, bool probeFastRate,
                                  bool& probed) {
    SerialClass& serial = *main_.Serial;
    serial.Close();
    probed = false;
    ChooseProgrammingBaud();
    const int32_t rateP = main_.SelBaudProgram;
    if (!FileFitsBeforeStart(maxImage)) return false;

    if (probeFastRate && rateP > kHighestUnprobedRate) {
        const std::optional<bool> takesP = ProbeRate(rateP);
        if (!takesP) return false;
        probed = *takesP;
        serial.Close();
    }

    serial.SetBaud(main_.SelBaudDefault);
    serial.SetStopBits(static_cast<uint16_t>(main_.SelStopBits));
    if (!OpenPortWithReport()) return false;
    return EnterBusyState(image) && ImageFits(image, maxImage);
}

bool TUpdateScreen::StartBlocks(FirmwareImage& image, const FrameHeader& start,
                                int32_t progressMax, int32_t blockRate) {
    SerialClass& serial = *main_.Serial;
    ProgressBar1.SetStep(1);
    ProgressBar1.SetPosition(0);
    ProgressBar1.SetMax(progressMax);

    // The start frame must have left at the default rate before the port changes rate.
    if (!serial.Write(start.data(), kHeaderSize) || !serial.WaitForLine(true)) {
        if (!EndOnPortFailure(image)) ReturnToIdle(image);
        return false;
    }
    SetStatus(kWaitingErase);

    serial.Close();
    serial.SetBaud(blockRate);
    serial.SetStopBits(static_cast<uint16_t>(main_.SelStopBits));
    if (!OpenPortWithReport()) {
        ReturnToIdle(image);
        return false;
    }
    EraseWait();
    return !EndOnPortFailure(image);
}

}  // namespace orvo
