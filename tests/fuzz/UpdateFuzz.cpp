// The three update protocols with any replies: the unit's script (FuzzRig.h) answers, asks
// for any block again, hangs up, refuses opens, and the user presses CANCEL. Input: unit,
// firmware size, the baud override, then the script. Units: stream at one rate (0), paced (1),
// numbered with command 9 (2), with command 10 beyond 115200 (3), paced at a rate it cannot use
// (4), stream with a set-baud frame (5). Checks that every update ends with the window idle
// and the port closed, that a numbered update sends only whole, well-numbered blocks, and that
// "Programming Successful!" comes only after the unit acknowledged with a well-formed command-2
// frame and no write was refused.

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "FuzzFiles.h"
#include "FuzzRig.h"
#include "program/Program.h"

namespace {

using namespace orvo;

// Names that do not begin one another, so each file selects its own unit.
constexpr const char* kConfiguration =
    "[STREAM]\nBaudDefault=115200\nBaudProgram=115200\nBlockTransfer=0\n"
    "[RATE]\nBaudDefault=115200\nBaudProgram=57600\nBlockTransfer=0\n"
    "[PACE]\nClass=3\nType=4\nBaudDefault=9600\nBaudProgram=38400\nBlockTransfer=1\n"
    "BlockTransferEraseTime=300\nBlockTransferBlockTime=3\n"
    "[NUMA]\nBaudDefault=115200\nBaudProgram=115200\nBlockTransfer=2\n"
    "BlockTransferEraseTime=250\nBlockTransferBlockTime=5\n"
    "[NUMB]\nBaudDefault=115200\nBaudProgram=460800\nStopBits=1\nBlockTransfer=3\n"
    "BlockTransferEraseTime=100\nBlockTransferBlockTime=-4\n"
    "[QUICK]\nBaudDefault=9600\nBaudProgram=57600\nBlockTransfer=1\n";
constexpr std::array<const char*, 6> kUnits = {"STREAM", "PACE", "NUMA", "NUMB", "QUICK", "RATE"};
constexpr std::array<uint32_t, 8> kSizes = {0, 1, 255, 256, 1024, 1025, 3000, 5121};

std::string ConfigPath() {
    return fuzz::ScratchFolder() + "/OrvoUpdate.ini";
}

std::string FirmwarePath(const char* unit, uint32_t size) {
    return fuzz::ScratchFolder() + "/" + unit + "_" + std::to_string(size) + ".bin";
}

// A well-formed frame of that command anywhere in what the unit sent.
bool SentFrameOf(const std::vector<uint8_t>& sent, uint8_t command) {
    for (size_t at = 0; at + kHeaderSize + 2 <= sent.size(); ++at) {
        if (sent[at] != kSync1 || sent[at + 1] != kSync2 || sent[at + 2] != command) continue;
        if (Crc8(&sent[at], 8) != sent[at + 8]) continue;
        const uint32_t n =
            (uint32_t{sent[at + 3]} << 16) | (uint32_t{sent[at + 4]} << 8) | sent[at + 5];
        if (at + kHeaderSize + n + 2 > sent.size()) continue;
        const uint16_t crc = fuzz::UnitCrc16(&sent[at + kHeaderSize], n);
        if (sent[at + kHeaderSize + n] == (crc >> 8) &&
            sent[at + kHeaderSize + n + 1] == (crc & 0xFF))
            return true;
    }
    return false;
}

// What a numbered block update wrote, when no write was refused: the start frame, then whole
// blocks, each with a number below the block count and its CRC-16 over number and data. A
// CANCEL cuts the write under way, so the last block may then be short.
void CheckNumberedBlocks(const std::vector<uint8_t>& written, uint32_t firmwareSize,
                         bool cancelled) {
    constexpr size_t kBlock = 2 + kNumberedBlockSize + 2;
    if (written.size() < kHeaderSize) return;  // ended before the start frame
    const uint32_t blocks = (firmwareSize + kNumberedBlockSize - 1) / kNumberedBlockSize;
    if (!cancelled && (written.size() - kHeaderSize) % kBlock != 0)
        fuzz::Fail("only whole blocks are sent");
    for (size_t at = kHeaderSize; at + kBlock <= written.size(); at += kBlock) {
        const uint32_t number = uint32_t{written[at]} * 256u + written[at + 1];
        if (number >= blocks) fuzz::Fail("every block number below the block count");
        const uint16_t crc = fuzz::UnitCrc16(&written[at], 2 + kNumberedBlockSize);
        if (written[at + kBlock - 2] != (crc >> 8) || written[at + kBlock - 1] != (crc & 0xFF))
            fuzz::Fail("every block carries its CRC-16 over number and data");
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::WriteScratch("OrvoUpdate.ini", reinterpret_cast<const uint8_t*>(kConfiguration),
                       std::char_traits<char>::length(kConfiguration));
    for (const char* unit : kUnits) {
        for (uint32_t size : kSizes) {
            std::vector<uint8_t> image(size);
            for (uint32_t i = 0; i < size; ++i) image[i] = static_cast<uint8_t>(i * 13 + 5);
            const std::string path = FirmwarePath(unit, size);
            fuzz::WriteScratch(path.substr(path.rfind('/') + 1), image.data(), image.size());
        }
    }
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    test::FakeClock clock;
    fuzz::PrepareClock(clock);
    test::FakeLine line;
    fuzz::InputReader input(data, size);
    const char* unit = kUnits[input.Byte() % kUnits.size()];
    const uint32_t firmwareSize = kSizes[input.Byte() % kSizes.size()];
    const bool baudOverride = input.Byte() & 1;

    fuzz::UnitScript script(input, line, clock);
    fuzz::FuzzApplication app(clock, script);
    Program program(app, clock);
    TMainScreen& main = program.MainScreen;
    TUpdateScreen& update = program.UpdateScreen;
    main.ConfigPathOverride = ConfigPath();
    main.SerialFactory = [&] {
        auto serial = std::make_unique<SerialClass>(clock);
        serial->SetPortOpener(line.Opener(), ReceiveMode::Caller);
        return serial;
    };
    if (!program.Create()) fuzz::Fail("the program starts with the test configuration");
    main.BaudOverride = baudOverride;

    app.OnFileDialog = [&](FileDialog& dialog) {
        dialog.FileName = FirmwarePath(unit, firmwareSize);
        return true;
    };
    bool cancelled = false;
    app.OnCancel = [&] {
        cancelled = true;
        update.CancelBitBtnClick();
    };
    update.SelectFileBitBtnClick();
    if (!update.UpdateBitBtn.Enabled()) fuzz::Fail("the firmware file selects its unit");
    app.Messages.clear();
    update.UpdateBitBtnClick();

    if (main.Serial->IsOpen()) fuzz::Fail("an update leaves the port closed");
    if (!update.UpdateBitBtn.Enabled() || !update.SelectFileBitBtn.Enabled() ||
        update.CancelBitBtn.Enabled() || update.Busy())
        fuzz::Fail("an update leaves the window idle");
    const bool numbered = main.SelBlockTransfer == 2 || main.SelBlockTransfer == 3;
    if (numbered && line.RefusedWrites() == 0)
        CheckNumberedBlocks(line.Written(), firmwareSize, cancelled);
    for (const std::string& message : app.Messages) {
        if (message != kProgrammingSuccessful) continue;
        if (line.RefusedWrites() != 0) fuzz::Fail("no success after a refused write");
        if (!SentFrameOf(script.SentBytes(), Command::ProgramImage))
            fuzz::Fail("no success without the unit's command-2 frame");
    }
    return 0;
}
