#pragma once
// TUpdateScreen: the update window as a model. SELECT FILE picks a .bin file whose name begins
// with a unit name of UnitIDs and copies that unit's settings into the main window; UPDATE UNIT
// runs the method the unit's BlockTransfer value selects (update/UpdateMethods.h). Every protocol
// runs to its end inside the click handler on the user-interface thread, keeping the window alive
// through the application's message processing.

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

#include "link/FrameCodec.h"
#include "ui/Application.h"
#include "ui/Controls.h"

namespace orvo {

class TMainScreen;

inline constexpr const char* kUpdateCaption = "Update Unit";
inline constexpr const char* kNoneSelected = "(NONE SELECTED)";
inline constexpr const char* kTransmitting = "TRANSMITTING DATA...";
inline constexpr const char* kWaitingErase = "WAITING FOR UNIT TO ERASE...";
inline constexpr const char* kWaitingProgram = "WAITING FOR UNIT TO PROGRAM...";
inline constexpr const char* kInvalidFile = "INVALID FILE:  UNIT NAME NOT RECOGNIZED!";
inline constexpr const char* kCouldNotOpenFile = "Could Not Open File!";
inline constexpr const char* kInvalidBaud = "INVALID BAUD RATE!  CHECK .INI FILE!";
inline constexpr const char* kProgrammingSuccessful = "Programming Successful!";
// A file whose length does not fit the count of the protocol's start frame would be announced
// wrongly to the unit, so it is refused before anything goes out.
inline constexpr const char* kFileTooLarge = "FILE TOO LARGE FOR THIS UNIT!";
// An empty file is no firmware: sent, it would be "programmed" and the unit left without any.
inline constexpr const char* kFileEmpty = "FILE IS EMPTY!";
// The highest rate an update uses without first trying whether the port takes it.
inline constexpr int32_t kHighestUnprobedRate = 115200;

// Largest images the start frames can announce: a 24-bit length (command 2), a 16-bit byte
// count (command 6), a 16-bit block count of 1024-byte blocks (commands 9 and 10).
inline constexpr uint64_t kStreamMaxImage = 0xFFFFFF;
inline constexpr uint64_t kPacedMaxImage = 0xFFFF;
inline constexpr uint64_t kNumberedMaxImage = uint64_t{0xFFFF} * kNumberedBlockSize;

// The one-byte code of a programming rate in the start frames of commands 6, 9 and 10:
// 9600..460800 give 0..6; any other rate has none.
std::optional<uint8_t> BaudCode(int32_t baud);

// The set-baud frame (command 5) that tells the unit the rate of the program frame.
inline constexpr uint32_t kSetBaudFrameSize = 14;
std::array<uint8_t, kSetBaudFrameSize> BuildSetBaudFrame(int32_t baud);

// The firmware file in memory: the buffer holds three bytes more than the file, Length is the
// number of bytes the read gave.
struct FirmwareImage {
    std::vector<uint8_t> Bytes;
    uint32_t Length = 0;
};

class TUpdateScreen : public Form {
  public:
    TUpdateScreen(Application& app, TMainScreen& main);

    void FormCreate();
    void SelectFileBitBtnClick();
    void UpdateBitBtnClick();
    void CancelBitBtnClick();
    void FormClose() override;
    // True while UPDATE UNIT runs a protocol: a close request waits for its end.
    bool Busy() const override { return running_; }

    // The protocols; each runs to its end and leaves the window idle with the port closed. A
    // failed port ends them at once with kPortFailed.
    void StreamUpdate();
    void PacedBlockUpdate();
    void NumberedBlockUpdate(uint8_t command);

    // Controls.
    Button SelectFileBitBtn{"SelectFileBitBtn", {0, 2, 89, 25}, "SELECT FILE"};
    Edit FileNameEdit{"FileNameEdit", {96, 4, 313, 21}, "", true};
    Label LabelRetry{"LabelRetry", {0, 26, 85, 13}, "Retries Received:", clBtnFace, false};
    Label LabelRetryErrors{"LabelRetryErrors", {0, 39, 58, 13}, "Retry Errors:", clBtnFace, false};
    Label LabelBlocks{"LabelBlocks", {0, 51, 30, 13}, "Block:", clBtnFace, false};
    Button UpdateBitBtn{"UpdateBitBtn", {152, 35, 105, 25}, "UPDATE UNIT", false};
    Button CancelBitBtn{"CancelBitBtn", {280, 35, 105, 25}, "CANCEL", false};
    Label StatusLabel{"StatusLabel", {0, 67, 409, 27}, "", clBtnFace};
    ProgressBar ProgressBar1{"ProgressBar1", {-8, 96, 409, 25}, 0, 50, 1};
    FileDialog OpenDialog1;

    uint8_t CancelRequested = 0;
    // After UPDATE UNIT: which rate the firmware went at and why, when the port refused the
    // unit's programming rate; empty otherwise. The window shows nothing of it (its texts stay
    // as they are); the command line prints it and puts it in the job's record.
    std::string RateNote;
    uint32_t UnitIndex = 0;

  private:
    // Shared steps of the three protocols.
    void ChooseProgrammingBaud();
    // Open with the stored settings; on failure "CHECK PORT SETTINGS!" on the main window and
    // the message box. The main window's UnitLabel is hidden once the port is open.
    bool OpenPortWithReport();
    // The rate probe before a rate above 115200: the port opened with report at 115200 and 1
    // stop bit, closed, then tried at `rate`. nullopt when the first opening failed (reported);
    // otherwise whether the port took `rate` (it is then left open at it).
    std::optional<bool> ProbeRate(int32_t rate);
    // The update goes at `used` instead of `wanted`, which the port refused in ProbeRate:
    // RateNote says so and what the unit was told (`told`).
    void NoteRateFallback(int32_t wanted, int32_t used, const std::string& told);
    std::string probeRefusal_;  // the port's reason, from the last ProbeRate that failed
    bool LoadFirmwareFile(FirmwareImage& image);
    // UPDATE UNIT off, file loaded, then the busy controls. False (the window back in File
    // chosen) when the file could not be loaded or a cancel came before.
    bool EnterBusyState(FirmwareImage& image);
    // The size rule's verdict on `bytes`; the report when it does not fit.
    bool FitsOrReported(uint64_t bytes, uint64_t maxBytes);
    // False after the report when the file on disk is empty or exceeds maxBytes.
    bool FileFitsBeforeStart(uint64_t maxBytes);
    // The same for the loaded image, once the window is busy: the report, then ReturnToIdle.
    bool ImageFits(FirmwareImage& image, uint64_t maxBytes);
    void EraseWait();
    // The block methods' first steps: the programming rate chosen, the file judged against
    // maxImage, the rate probed when probeFastRate and it is above 115200 (probed: the port
    // took it), the port opened at the default rate, the image loaded and judged. False once
    // the window has been left as the failure requires.
    bool OpenForBlocks(FirmwareImage& image, uint64_t maxImage, bool probeFastRate, bool& probed);
    // Then: the progress bar set up to progressMax, the start frame sent at the default rate,
    // the port reopened at blockRate, the erase wait. False once the window is left idle.
    bool StartBlocks(FirmwareImage& image, const FrameHeader& start, int32_t progressMax,
                     int32_t blockRate);
    // After the last numbered block: the 1.5 s in which the unit may ask for blocks again.
    void AwaitResendRequests();
    void BlockPause();
    // The port failed (a write refused or stuck, the device gone) and no cancel explains the
    // end: the update cannot have completed. Shows kPortFailed and returns to idle; false
    // when the port is sound.
    bool EndOnPortFailure(FirmwareImage& image);
    // Waits until the clock's counter reaches `deadline`. All of it but the last few ms goes
    // through the application's event wait, however short the wait, so that CANCEL, a close
    // or a signal ends it within a few ms; the last stretch is exact. False when a cancel came,
    // or the port failed, before the deadline.
    bool PauseUntil(int64_t deadline);
    // Waits until the line has carried the last byte written, then PauseUntil `ms` after that
    // moment. False as PauseUntil, or when the wait for the line was cut or failed.
    bool PauseAfterLine(uint32_t ms);
    void ReturnToIdle(FirmwareImage& image);
    void SetStatus(const char* text);

    TMainScreen& main_;
    bool running_ = false;
};

}  // namespace orvo
