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

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <new>
#include <optional>
#include <vector>

#include "app/MainForm.h"
#include "link/Frame.h"
#include "userdata/UserDataForm.h"

namespace orvo {

namespace {

enum class FileRead { Ok, Failed, TooLarge };

// Reads the whole file into a buffer with two bytes spare behind it for the payload CRC.
FileRead ReadUserDataFile(const std::string& path, std::vector<uint8_t>& buffer, uint32_t& n) {
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return FileRead::Failed;
    struct Closer {
        int fd;
        ~Closer() { close(fd); }
    } closer{fd};

    // Only a plain file has a size to send.
    struct stat st {};
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return FileRead::Failed;
    const uint64_t size = static_cast<uint64_t>(st.st_size);
    if (size > kUserDataSendLimit) return FileRead::TooLarge;

    try {
        buffer.assign(size + 2, 0);
    } catch (const std::bad_alloc&) {
        return FileRead::Failed;
    }
    size_t total = 0;
    while (total < size) {
        const ssize_t got = read(fd, buffer.data() + total, size - total);
        if (got < 0) {
            if (errno == EINTR) continue;
            return FileRead::Failed;
        }
        if (got == 0) break;  // the file shrank meanwhile: N is what was read
        total += static_cast<size_t>(got);
    }
    n = static_cast<uint32_t>(total);
    return FileRead::Ok;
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
    const FileRead read = ReadUserDataFile(OpenUserDataDialog.FileName, buffer, n);
    if (read != FileRead::Ok) {
        buffer = {};
        if (read == FileRead::TooLarge)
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
    serial.Write(header.data(), kHeaderSize);
    uint32_t sent = 0;
    while (sent < total && !CancelRequested) {
        const uint32_t piece = std::min(total - sent, kUserDataPiece);
        serial.Write(buffer.data() + sent, piece);
        sent += piece;
        UserDataProgressBar.StepIt();
        // CANCEL is heard here, before the next piece.
        App.ProcessMessages();
    }

    buffer = {};
    CancelBitBtn.SetEnabled(false);
    serial.Close();
    UserDataProgressBar.SetPosition(0);
    if (CancelRequested)
        ShowStatus(kStatusCanceled, clRed);
    else
        ShowStatus(kStatusDone, clGreen);
    EndTransfer();
}

}  // namespace orvo
