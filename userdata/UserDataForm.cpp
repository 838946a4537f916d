#include "userdata/UserDataForm.h"

#include <cstring>
#include <string>

#include "app/MainForm.h"
#include "link/Frame.h"
#include "platform/FileAccess.h"

namespace orvo {

namespace {

constexpr const char* kUserDataFilter = "User Data (*.usr)|*.usr";

}  // namespace

TUserDataScreen::TUserDataScreen(Application& app, TMainScreen& main)
    : Form(app, "User Data", 371, 144),
      OpenUserDataDialog(app, FileDialog::Kind::Open, "User Data to Send to Unit", kUserDataFilter,
                         "usr", "", "", {.PathMustExist = true, .FileMustExist = true}),
      SaveUserDataDialog(app, FileDialog::Kind::Save, "Save User Data As", kUserDataFilter, "usr",
                         "data", "", {.OverwritePrompt = true, .PathMustExist = true}),
      UserDataBuffer(std::make_unique<std::array<uint8_t, kUserDataCapacity>>()),
      main_(main) {}

void TUserDataScreen::FormCreate() {
    UserDataProgressBar.SetStep(1);
    UserDataProgressBar.SetPosition(0);
}

void TUserDataScreen::FormClose() {
    CancelBitBtnClick();
}

void TUserDataScreen::CancelBitBtnClick() {
    // Stays set when no transfer is running, so each transfer handler clears it before probing.
    CancelRequested = 1;
    // Any reply wait then finds its time already spent, and a write that waits for the line
    // ends.
    main_.Serial->StartTimer(0);
    main_.Serial->CutWrite();
}

void TUserDataScreen::ShowStatus(const char* text, Colour colour) {
    UserDataStatusLabel.SetCaption(text);
    UserDataStatusLabel.SetColour(colour);
}

void TUserDataScreen::BeginTransfer() {
    // The handlers test this flag on entry, so a click that arrives while messages are processed
    // mid-transfer starts nothing.
    busy_ = true;
    SaveUserDataBitBtn.SetEnabled(false);
    SendUserDataBitBtn.SetEnabled(false);
}

void TUserDataScreen::EndTransfer() {
    SaveUserDataBitBtn.SetEnabled(true);
    SendUserDataBitBtn.SetEnabled(true);
    busy_ = false;
}

DetectResult TUserDataScreen::DetectUnitBaud(uint8_t* reply) {
    SerialClass& serial = *main_.Serial;
    FrameHeader probe = kProbeRequest;
    bool portError = false;
    for (const int32_t baud : {9600, 115200}) {
        if (CancelRequested) {
            serial.Close();
            ShowStatus(kStatusCanceled, clRed);
            EndTransfer();
            return DetectResult::Cancelled;
        }
        serial.Close();
        serial.SetBaud(baud);
        serial.SetStopBits(2);
        if (!serial.Open()) {
            portError = true;
            break;
        }
        CompleteHeader(probe);
        serial.ClearBuffer();
        // A probe that did not go out has no answer to wait for.
        if (!serial.Write(probe.data(), kHeaderSize)) continue;
        uint8_t command = 0;
        uint32_t length = 1;
        const uint8_t result = main_.ReceiveFrame(command, reply, length, kProbeReplyTimeoutMs);
        if (result == FrameResult::Ok && command == Command::Probe) return DetectResult::Detected;
    }
    if (portError) {
        main_.ReportPortFailure();
    } else {
        App.MessageBox(kTimeoutError, "Error", MsgButtons::OK, main_.FailureDetail());
    }
    ShowStatus("", clBtnFace);
    EndTransfer();
    return portError ? DetectResult::PortError : DetectResult::NoAnswer;
}

void TUserDataScreen::SaveUserDataBitBtnClick() {
    if (busy_) return;
    CancelRequested = 0;
    BeginTransfer();
    ShowStatus(kDetectingBaud, clYellow);
    if (DetectUnitBaud(UserDataBuffer->data()) != DetectResult::Detected) return;

    SerialClass& serial = *main_.Serial;
    CancelBitBtn.SetEnabled(true);
    ShowStatus(kReceivingData, clYellow);
    UserDataProgressBar.SetStep(1);
    UserDataProgressBar.SetPosition(0);

    FrameHeader request = kUserDataReadRequest;
    CompleteHeader(request);
    serial.ClearBuffer();
    const bool sent = serial.Write(request.data(), kHeaderSize);

    uint8_t command = 0;
    uint32_t length = kUserDataCapacity;
    const uint8_t result =
        sent ? ReceiveFrameProgress(main_, command, UserDataBuffer->data(), length,
                                    kUserDataHeaderTimeoutMs, kUserDataProgressTimeoutMs)
             : FrameResult::NoHeader;

    if (result == FrameResult::Ok && command == Command::ReadUserData) {
        if (SaveUserDataDialog.Execute()) {
            const std::string& file = SaveUserDataDialog.FileName;
            const int error = WriteUserDataFile(file, UserDataBuffer->data(), length);
            if (error == 0) {
                ShowStatus(kStatusDone, clGreen);
            } else {
                // The system's reason, for a folder the check before could not foresee (the
                // window's dialog comes after the transfer).
                App.MessageBox(kSaveFileNotWritten, kFileErrorCaption, MsgButtons::OK,
                               file + ": " + std::strerror(error) + ".");
                ShowStatus("", clBtnFace);
            }
        }
    } else if (result == FrameResult::Cancelled) {
        ShowStatus(kStatusCanceled, clRed);
    } else {
        App.MessageBox(kTimeoutError, "Error", MsgButtons::OK, main_.FailureDetail());
        ShowStatus("", clBtnFace);
    }

    CancelBitBtn.SetEnabled(false);
    serial.Close();
    UserDataProgressBar.SetPosition(0);
    EndTransfer();
}

int TUserDataScreen::WriteUserDataFile(const std::string& path, const uint8_t* data,
                                       uint32_t length) {
    // A half-written file must never replace the one the operator had.
    return ReplaceFile(path, data, length);
}

}  // namespace orvo
