// SEND USER DATA TO UNIT: the chosen .usr file goes to the unit as one command-8 frame, written
// in pieces of 100 bytes. The unit answers nothing; the send is over with its last byte.
//
//   byte 0-1      0xAA 0x55
//   byte 2        command 8
//   byte 3-5      N, the file's size, most significant byte first
//   byte 6-7      0x00 0x00
//   byte 8        Crc8 over bytes 0-7
//   9 .. N+8      the file's bytes
//   N+9, N+10     Crc16 over the file's bytes, high byte first

#include <vector>

#include "app/MainForm.h"
#include "link/Frame.h"
#include "platform/FileAccess.h"
#include "userdata/UserDataForm.h"

namespace orvo {

namespace {

// The whole file with two bytes spare behind it for the payload CRC. Anything but a plain
// file (a fifo, a device) cannot be sent: it has no size, and opening it must not wait.
FileReadError ReadUserDataFile(const std::string& path, std::vector<uint8_t>& buffer,
                               uint32_t& n) {
    size_t length = 0;
    const FileReadError error = ReadPlainFile(path, kUserDataSendLimit, 2, buffer, length);
    n = static_cast<uint32_t>(length);
    return error;
}

}  // namespace

void TUserDataScreen::SendUserDataBitBtnClick() {
    if (busy_) return;
    CancelRequested = 0;
    BeginTransfer();
    ShowStatus(kDetectingBaud, clYellow);
    std::array<uint8_t, 1> reply{};
    if (DetectUnitBaud(reply.data()) != DetectResult::Detected) return;

    SerialClass& serial = *main_.Serial;
    CancelBitBtn.SetEnabled(true);
    if (!OpenUserDataDialog.Execute()) {
        EndTransfer();
        CancelBitBtn.SetEnabled(false);
        return;
    }

    std::vector<uint8_t> buffer;
    uint32_t n = 0;
    const FileReadError read = ReadUserDataFile(OpenUserDataDialog.FileName, buffer, n);
    if (read != FileReadError::None) {
        buffer = {};
        if (read == FileReadError::TooLarge)
            App.MessageBox(kSendFileTooLarge, kFileErrorCaption, MsgButtons::OK);
        else
            App.MessageBox(kSendFileNotOpened, kFileErrorCaption, MsgButtons::OKCancel);
        serial.Close();
        EndTransfer();
        CancelBitBtn.SetEnabled(false);
        return;
    }

    const uint32_t total = n + 2;
    UserDataProgressBar.SetStep(1);
    UserDataProgressBar.SetPosition(0);
    UserDataProgressBar.SetMax(static_cast<int32_t>(total / kUserDataPiece + 1));
    ShowStatus(kSendingData, clYellow);

    FrameHeader header = HeaderTemplate(Command::WriteUserData, n);
    CompleteHeader(header);
    const uint16_t crc = Crc16(buffer.data(), n);
    buffer[n] = static_cast<uint8_t>(crc >> 8);
    buffer[n + 1] = static_cast<uint8_t>(crc & 0xFF);

    serial.ClearBuffer();
    bool written = serial.Write(header.data(), kHeaderSize);
    uint32_t sent = 0;
    while (written && sent < total && !CancelRequested) {
        const uint32_t piece = std::min(total - sent, kUserDataPiece);
        written = serial.Write(buffer.data() + sent, piece);
        sent += piece;
        UserDataProgressBar.StepIt();
        // CANCEL is heard here, before the next piece.
        App.ProcessMessages();
    }

    // "DONE!" only when the line has carried every byte and the port is still there.
    if (written && !CancelRequested) written = serial.WaitForLine(true);
    const bool failed = !CancelRequested && (!written || serial.PortFailed());
    buffer = {};
    CancelBitBtn.SetEnabled(false);
    serial.Close();
    UserDataProgressBar.SetPosition(0);
    if (CancelRequested) {
        ShowStatus(kStatusCanceled, clRed);
    } else if (failed) {
        App.MessageBox(kTimeoutError, "Error", MsgButtons::OK, main_.FailureDetail());
        ShowStatus("", clBtnFace);
    } else {
        ShowStatus(kStatusDone, clGreen);
    }
    EndTransfer();
}

}  // namespace orvo
