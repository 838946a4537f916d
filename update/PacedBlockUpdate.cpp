// BlockTransfer 1: a start frame at the default rate, the erase wait, then 256-byte blocks at
// the programming rate, each followed by its CRC-16 and a fixed pause. The unit never answers.

#include <algorithm>
#include <vector>

#include "app/MainForm.h"
#include "config/UnitTable.h"
#include "link/Crc.h"
#include "link/Frame.h"
#include "link/FrameCodec.h"
#include "update/UpdateForm.h"

namespace orvo {

namespace {
constexpr uint8_t kHighestPacedCode = 2;  // 38400
}  // namespace

void TUpdateScreen::PacedBlockUpdate() {
    SerialClass& serial = *main_.Serial;
    FirmwareImage image;
    bool probed = false;  // the paced method never probes: its rates end at 38400
    if (!OpenForBlocks(image, kPacedMaxImage, false, probed)) return;

    const std::optional<uint8_t> code = BaudCode(main_.SelBaudProgram);
    if (!code || *code > kHighestPacedCode) {
        App.MessageBox(kInvalidBaud, "Settings Error", MsgButtons::OKCancel);
        ReturnToIdle(image);
        return;
    }

    // Start frame: command 6; byte 3 the baud code, bytes 4-5 the image length (16 bits),
    // bytes 6-7 the unit's Class and Type.
    const unitID_struct& unit = main_.UnitIDs[UnitIndex];
    const uint32_t n = image.Length;
    const FrameHeader start =
        Completed(HeaderTemplate(Command::PacedBlocks, *code, static_cast<uint8_t>(n >> 8),
                                 static_cast<uint8_t>(n), unit.Class, unit.Type));

    // Only whole blocks count towards the maximum; a short last block steps beyond it.
    const auto progressMax =
        static_cast<int32_t>(static_cast<uint32_t>(main_.SelEraseTime) / 100 + n / 256);
    if (!StartBlocks(image, start, progressMax, main_.SelBaudProgram)) return;
    SetStatus(kTransmitting);

    uint32_t sent = 0;
    while (sent < n && CancelRequested == 0) {
        const uint32_t size = std::min(kPacedBlockSize, n - sent);
        const std::vector<uint8_t> block = EncodePacedBlock(image.Bytes.data() + sent, size);
        if (!serial.Write(block.data(), static_cast<uint32_t>(block.size()))) break;
        sent += size;
        ProgressBar1.StepIt();
        App.ProcessMessages();
        BlockPause();
    }
    if (EndOnPortFailure(image)) return;
    ReturnToIdle(image);
}

}  // namespace orvo
