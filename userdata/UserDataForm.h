#pragma once
// TUserDataScreen: the user data window as a model. It copies the unit's user data block into a
// .usr file (save) and writes such a file back into a unit (send). Both transfers first find
// the unit's line speed with a probe at 9600 and then at 115200 baud, 2 stop bits.
//
// User data file (.usr): the payload of the unit's command-7 reply, byte for byte; no header,
// no length, no checksum. Its size is the length of the user data (0 to 600000 bytes).

#include <array>
#include <cstdint>
#include <memory>

#include "ui/Application.h"
#include "ui/Controls.h"

namespace orvo {

class TMainScreen;

inline constexpr uint32_t kUserDataCapacity = 600000;
inline constexpr uint32_t kProbeReplyTimeoutMs = 750;
inline constexpr uint32_t kUserDataHeaderTimeoutMs = 750;
inline constexpr uint32_t kUserDataProgressTimeoutMs = 1000;
inline constexpr uint32_t kUserDataPiece = 100;  // bytes per write of a send
// The largest file a send takes: a unit's user data block (what a save can read back), well
// within the 16777215 bytes the 24-bit length field of the command-8 frame could announce.
inline constexpr uint64_t kUserDataSendLimit = kUserDataCapacity;

inline constexpr const char* kDetectingBaud = "DETECTING BAUD...";
inline constexpr const char* kReceivingData = "RECEIVING DATA...";
inline constexpr const char* kSendingData = "SENDING DATA...";
inline constexpr const char* kStatusDone = "DONE!";
inline constexpr const char* kStatusCanceled = "CANCELED!";
inline constexpr const char* kSendFileNotOpened = "Could Not Open File!";
inline constexpr const char* kSaveFileNotWritten = "Could Not Write File!";
inline constexpr const char* kSendFileTooLarge = "File Too Large!";
inline constexpr const char* kFileErrorCaption = "File Error";

// How the baud detection ended.
enum class DetectResult { Detected, PortError, NoAnswer, Cancelled };

class TUserDataScreen : public Form {
  public:
    TUserDataScreen(Application& app, TMainScreen& main);

    // Form events.
    void FormCreate();
    // Same steps as CANCEL; the window is hidden as usual.
    void FormClose() override;
    // True while a transfer runs: a close request then waits for its end.
    bool Busy() const override { return busy_; }

    // Button handlers.
    void CancelBitBtnClick();
    void SaveUserDataBitBtnClick();
    void SendUserDataBitBtnClick();

    // Probes at 9600, then 115200 baud (2 stop bits); reply is the probe reply's buffer (room
    // for 1 byte). On a failure it shows the message, clears the status and enables the
    // transfer buttons again. A cancel (CANCEL is still grey: an interrupt, the window's close
    // on a signal) ends it at once with "CANCELED!" and the port closed, before the next rate
    // is tried. Blocks at most about 2 x 750 ms.
    DetectResult DetectUnitBaud(uint8_t* reply);

    // The frame receiver of the user data read: as the main window's ReceiveFrame, plus the
    // progress bar, CancelRequested (result 7) and progressTimeout ms allowed without new bytes
    // once the payload has begun. Payload bytes move from the receive ring into buffer as they
    // arrive, so a payload of any length up to the capacity completes. Blocks on the
    // application's wait; returns as soon as the last byte has arrived.
    uint8_t ReceiveFrameProgress(TMainScreen& main, uint8_t& command, uint8_t* buffer,
                                 uint32_t& length, uint32_t timeout, uint32_t progressTimeout);

    // Controls.
    Button SaveUserDataBitBtn{"SaveUserDataBitBtn", {56, 8, 177, 25}, "SAVE USER DATA TO FILE"};
    Button SendUserDataBitBtn{"SendUserDataBitBtn", {56, 48, 177, 25}, "SEND USER DATA TO UNIT"};
    Label UserDataStatusLabel{"UserDataStatusLabel", {0, 88, 369, 25}, "", clBtnFace};
    FileDialog OpenUserDataDialog;
    FileDialog SaveUserDataDialog;
    ProgressBar UserDataProgressBar{"UserDataProgressBar", {0, 112, 369, 32}, 0, 100, 1};
    Button CancelBitBtn{"CancelBitBtn", {264, 24, 89, 33}, "CANCEL", false};

    // Receive buffer of the save, reserved with the window.
    std::unique_ptr<std::array<uint8_t, kUserDataCapacity>> UserDataBuffer;
    uint8_t CancelRequested = 0;

  private:
    void ShowStatus(const char* text, Colour colour);
    // Starts a transfer: only one may use the port, so both transfer buttons go grey.
    void BeginTransfer();
    // Both transfer buttons usable again.
    void EndTransfer();
    // Writes the received block to path through a temporary file beside it; 0, or the errno
    // when the file could not be created or completely written (the target is then untouched).
    static int WriteUserDataFile(const std::string& path, const uint8_t* data, uint32_t length);

    TMainScreen& main_;
    bool busy_ = false;
};

}  // namespace orvo
