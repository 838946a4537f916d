#include "update/UpdateForm.h"

#include <algorithm>
#include <filesystem>
#include <string>
#include <system_error>

#include "app/MainForm.h"
#include "config/UnitTable.h"
#include "link/Crc.h"
#include "link/Frame.h"
#include "platform/FileAccess.h"
#include "platform/Files.h"
#include "update/UpdateMethods.h"

namespace orvo {

namespace {
constexpr uint32_t kEraseStepMs = 100;
constexpr int64_t kNsPerMs = 1000000;

// Restores the running flag however a protocol ends.
class RunningGuard {
  public:
    explicit RunningGuard(bool& flag) : flag_(flag) { flag_ = true; }
    ~RunningGuard() { flag_ = false; }
    RunningGuard(const RunningGuard&) = delete;
    RunningGuard& operator=(const RunningGuard&) = delete;

  private:
    bool& flag_;
};

}  // namespace

std::optional<uint8_t> BaudCode(int32_t baud) {
    switch (baud) {
        case 9600:
            return 0;
        case 19200:
            return 1;
        case 38400:
            return 2;
        case 57600:
            return 3;
        case 115200:
            return 4;
        case 230400:
            return 5;
        case 460800:
            return 6;
        default:
            return std::nullopt;
    }
}

// Set-baud frame, 14 bytes:
//   0-8    header: command 5, length 3, parameters 0, CRC-8
//   9-11   the new rate, 24 bits, most significant byte first
//   12-13  CRC-16 of bytes 9-11, high byte first
std::array<uint8_t, kSetBaudFrameSize> BuildSetBaudFrame(int32_t baud) {
    const auto rate = static_cast<uint32_t>(baud);
    const FrameHeader header = Completed(HeaderTemplate(Command::SetBaud, 3u));
    std::array<uint8_t, kSetBaudFrameSize> frame{};
    std::copy(header.begin(), header.end(), frame.begin());
    frame[9] = static_cast<uint8_t>(rate >> 16);
    frame[10] = static_cast<uint8_t>(rate >> 8);
    frame[11] = static_cast<uint8_t>(rate);
    const uint16_t crc = Crc16(frame.data() + 9, 3);
    frame[12] = static_cast<uint8_t>(crc >> 8);
    frame[13] = static_cast<uint8_t>(crc);
    return frame;
}

TUpdateScreen::TUpdateScreen(Application& app, TMainScreen& main)
    : Form(app, kUpdateCaption, 401, 121),
      OpenDialog1(app, FileDialog::Kind::Open, "Select File", "Binary Files (*.bin)|*.bin", "", "",
                  ".", {.PathMustExist = true, .FileMustExist = true, .HideReadOnly = true}),
      main_(main) {}

void TUpdateScreen::FormCreate() {
    FileNameEdit.SetText(kNoneSelected);
    ProgressBar1.SetStep(1);
    ProgressBar1.SetPosition(0);
}

void TUpdateScreen::SelectFileBitBtnClick() {
    // The window answers input while an update waits; the file of a running update stays.
    if (running_) return;
    LabelRetry.Hide();
    LabelRetryErrors.Hide();
    LabelBlocks.Hide();
    if (!OpenDialog1.Execute()) return;

    const std::string name(platform::FileNamePart(OpenDialog1.FileName));
    UnitIndex = FindUnitForFile(main_.UnitIDs, name);
    if (UnitIndex >= kMaxUnits) {
        // The units the file's name could have begun with, and where they come from.
        App.MessageBox(kInvalidFile, "ERROR", MsgButtons::OK,
                       "\"" + name + "\" begins with the name of no unit of " +
                           main_.Configuration.Path + ": " + UnitNameList(main_.UnitIDs) +
                           " (letter case aside).");
        FileNameEdit.SetText(kNoneSelected);
        UpdateBitBtn.SetEnabled(false);
        return;
    }
    const unitID_struct& unit = main_.UnitIDs[UnitIndex];
    FileNameEdit.SetText(OpenDialog1.FileName);
    main_.SelBaudDefault = unit.BaudDefault;
    main_.SelBaudProgram = unit.BaudProgram;
    main_.SelStopBits = unit.StopBits;
    main_.SelBlockTransfer = unit.BlockTransfer;
    main_.SelEraseTime = unit.BlockTransferEraseTime;
    main_.SelBlockTime = unit.BlockTransferBlockTime;
    UpdateBitBtn.SetEnabled(true);
}

void TUpdateScreen::UpdateBitBtnClick() {
    // Only a matched selection enables UPDATE UNIT; the index must name a table entry.
    if (UnitIndex >= kMaxUnits || running_) return;
    RunningGuard running(running_);
    // A cancel counts from here on (an interrupt while the rate is arranged, before CANCEL is
    // enabled, ends the update too); one left from an earlier showing does not.
    CancelRequested = 0;
    RateNote.clear();
    if (const UpdateMethodRow* method = FindUpdateMethod(main_.SelBlockTransfer))
        method->Run(*this);
}

// A zero timer ends a reply wait at its next test, the cut a write that waits for the line.
void TUpdateScreen::CancelBitBtnClick() {
    CancelRequested = 1;
    main_.Serial->StartTimer(0);
    main_.Serial->CutWrite();
}

void TUpdateScreen::FormClose() {
    CancelRequested = 1;
    main_.Serial->StartTimer(0);
    main_.Serial->CutWrite();
}

void TUpdateScreen::ChooseProgrammingBaud() {
    const unitID_struct& unit = main_.UnitIDs[UnitIndex];
    main_.SelBaudProgram = main_.BaudOverride ? unit.BaudDefault : unit.BaudProgram;
}

bool TUpdateScreen::OpenPortWithReport() {
    if (!main_.Serial->Open()) {
        // A rate or stop bits of the chosen unit that no port takes: the key is the fault.
        std::string detail;
        const SerialClass& serial = *main_.Serial;
        for (const ConfigReading::ImpossibleSetting& setting : ImpossibleSettingsOfUpdate(
                 main_.Configuration, main_.UnitIDs[UnitIndex].UnitName, main_.BaudOverride)) {
            const bool used = setting.Key == "StopBits"
                                  ? serial.GetStopBits() == static_cast<uint16_t>(setting.Value)
                                  : serial.GetBaud() == setting.Value;
            if (!used) continue;
            if (!detail.empty()) detail.push_back('\n');
            detail.append(DescribeImpossibleSetting(main_.Configuration, setting));
        }
        main_.ReportPortFailure(detail);
        return false;
    }
    main_.UnitLabel.Hide();
    return true;
}

std::optional<bool> TUpdateScreen::ProbeRate(int32_t rate) {
    SerialClass& serial = *main_.Serial;
    serial.SetBaud(kHighestUnprobedRate);
    serial.SetStopBits(1);
    if (!OpenPortWithReport()) return std::nullopt;
    serial.Close();
    serial.SetBaud(rate);
    if (serial.Open()) return true;
    probeRefusal_ = serial.LastOpenFailure().Reason;
    return false;
}

void TUpdateScreen::NoteRateFallback(int32_t wanted, int32_t used, const std::string& told) {
    RateNote = "Sent at " + std::to_string(used) + " baud instead of " + std::to_string(wanted) +
               ": the port does not take " + std::to_string(wanted) +
               (probeRefusal_.empty() ? std::string() : " (" + probeRefusal_ + ")") + "; " + told +
               ".";
}

bool TUpdateScreen::LoadFirmwareFile(FirmwareImage& image) {
    // Three bytes spare: room for the CRC the stream protocol puts behind the image. A fifo or
    // device is refused at once rather than waited on.
    size_t length = 0;
    const bool loaded = ReadPlainFile(OpenDialog1.FileName, UINT32_MAX - 3, 3, image.Bytes,
                                      length) == FileReadError::None;
    image.Length = static_cast<uint32_t>(length);
    if (loaded) return true;
    image = {};
    App.MessageBox(kCouldNotOpenFile, "File Error", MsgButtons::OKCancel);
    main_.Serial->Close();
    UpdateBitBtn.SetEnabled(true);
    return false;
}

bool TUpdateScreen::EnterBusyState(FirmwareImage& image) {
    // The cancel flag was cleared when UPDATE UNIT started the protocol: a cancel that came
    // while the rate was arranged still holds.
    UpdateBitBtn.SetEnabled(false);
    if (!LoadFirmwareFile(image)) return false;
    SelectFileBitBtn.SetEnabled(false);
    CancelBitBtn.SetEnabled(true);
    SetStatus(kTransmitting);
    if (CancelRequested == 0) return true;
    ReturnToIdle(image);
    return false;
}

bool TUpdateScreen::FitsOrReported(uint64_t bytes, uint64_t maxBytes) {
    const FirmwareFit fit = JudgeFirmwareSize(bytes, maxBytes);
    if (fit == FirmwareFit::Fits) return true;
    App.MessageBox(fit == FirmwareFit::Empty ? kFileEmpty : kFileTooLarge, "File Error",
                   MsgButtons::OK);
    return false;
}

bool TUpdateScreen::FileFitsBeforeStart(uint64_t maxBytes) {
    std::error_code error;
    const uintmax_t size =
        std::filesystem::file_size(platform::FsPath(OpenDialog1.FileName), error);
    // A file that cannot be measured is left to the loader's own report.
    if (error) return true;
    return FitsOrReported(size, maxBytes);
}

bool TUpdateScreen::ImageFits(FirmwareImage& image, uint64_t maxBytes) {
    if (FitsOrReported(image.Length, maxBytes)) return true;
    ReturnToIdle(image);
    return false;
}

void TUpdateScreen::EraseWait() {
    // A negative erase time is no wait (as an unsigned count it would be about 49.7 days).
    const uint32_t steps =
        static_cast<uint32_t>(std::max<int32_t>(main_.SelEraseTime, 0)) / kEraseStepMs;
    Clock& clock = main_.Serial->GetClock();
    const int64_t start = clock.PerfCounter();
    // Each step ends at its own place from the start, so the steps do not drift.
    for (uint32_t step = 1; step <= steps && CancelRequested == 0; ++step) {
        if (!PauseUntil(start + CountsIn(clock, int64_t{step} * kEraseStepMs * kNsPerMs))) break;
        App.ProcessMessages();
        ProgressBar1.StepIt();
    }
}

void TUpdateScreen::BlockPause() {
    // A negative block time would turn into a pause of about 71 minutes after every block,
    // one that neither CANCEL nor a close can end: it counts as no pause. The pause counts
    // from the moment the block's last byte has left the line.
    const uint32_t blockMs = static_cast<uint32_t>(std::max<int32_t>(main_.SelBlockTime, 0));
    if (main_.PerfFrequency != 0) {
        PauseAfterLine(blockMs);
    } else if (main_.Serial->WaitForLine(true)) {
        main_.Serial->Delay(blockMs + static_cast<uint32_t>(std::max(main_.TickResolutionMs, 0)));
    }
}

bool TUpdateScreen::EndOnPortFailure(FirmwareImage& image) {
    if (CancelRequested != 0 || !main_.Serial->PortFailed()) return false;
    App.MessageBox(kPortFailed, "Error", MsgButtons::OK, main_.FailureDetail());
    ReturnToIdle(image);
    return true;
}

bool TUpdateScreen::PauseAfterLine(uint32_t ms) {
    SerialClass& serial = *main_.Serial;
    Clock& clock = serial.GetClock();
    // Writes return once the driver holds the bytes: the pause begins when the line has
    // carried them (a CANCEL during that wait abandons the rest).
    if (!serial.WaitForLine(true)) return false;
    if (clock.PerfFrequency() <= 0) {
        serial.Delay(ms);
        return CancelRequested == 0 && !serial.PortFailed();
    }
    return PauseUntil(serial.LineIdleAt() + CountsIn(clock, int64_t{ms} * kNsPerMs));
}

bool TUpdateScreen::PauseUntil(int64_t deadline) {
    Clock& clock = main_.Serial->GetClock();
    const auto ended = [this] { return CancelRequested != 0 || main_.Serial->PortFailed(); };
    const int64_t frequency = clock.PerfFrequency();
    if (frequency <= 0) return !ended();
    // Every wait, however short, waits on the application until this much is left, then
    // exactly: a CANCEL, a close or a signal ends it within a few ms, not after a step of
    // the final or the erase wait, nor after a block pause.
    constexpr int64_t kExactStretchMs = 5;
    const int64_t countsPerMs = std::max<int64_t>(frequency / 1000, 1);
    for (;;) {
        if (ended()) return false;
        const int64_t leftMs = (deadline - clock.PerfCounter()) / countsPerMs;
        if (leftMs <= kExactStretchMs) break;
        App.WaitForEvent(static_cast<uint32_t>(leftMs - kExactStretchMs));
    }
    WaitUntilExactly(clock, deadline);
    return !ended();
}

void TUpdateScreen::ReturnToIdle(FirmwareImage& image) {
    StatusLabel.SetCaption("");
    StatusLabel.SetColour(clBtnFace);
    ProgressBar1.SetPosition(0);
    UpdateBitBtn.SetEnabled(true);
    SelectFileBitBtn.SetEnabled(true);
    CancelBitBtn.SetEnabled(false);
    image = {};
    main_.Serial->Close();
}

void TUpdateScreen::SetStatus(const char* text) {
    StatusLabel.SetCaption(text);
    StatusLabel.SetColour(clRed);
}

}  // namespace orvo
