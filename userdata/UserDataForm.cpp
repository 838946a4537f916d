#include "userdata/UserDataForm.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include "app/MainForm.h"
#include "link/Frame.h"

namespace orvo {

namespace {

constexpr const char* kUserDataFilter = "User Data (*.usr)|*.usr";

// The mode a newly created file gets from the process's umask.
mode_t NewFileMode() {
    const mode_t mask = umask(0);
    umask(mask);
    return 0666 & ~mask;
}

bool WriteAll(int fd, const uint8_t* data, size_t length) {
    while (length > 0) {
        const ssize_t n = write(fd, data, length);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        data += n;
        length -= static_cast<size_t>(n);
    }
    return true;
}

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
    CancelRequested = 1;
    // Any reply wait then finds its time already spent.
    main_.Serial->StartTimer(0);
}

void TUserDataScreen::ShowStatus(const char* text, Colour colour) {
    UserDataStatusLabel.SetCaption(text);
    UserDataStatusLabel.SetColour(colour);
}

void TUserDataScreen::BeginTransfer() {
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
        serial.Close();
        serial.SetBaud(baud);
        serial.SetStopBits(2);
        if (!serial.Open()) {
            portError = true;
            break;
        }
        CompleteHeader(probe);
        serial.ClearBuffer();
        serial.Write(probe.data(), kHeaderSize);
        uint8_t command = 0;
        uint32_t length = 1;
        const uint8_t result = main_.ReceiveFrame(command, reply, length, kProbeReplyTimeoutMs);
        if (result == FrameResult::Ok && command == Command::Probe) return DetectResult::Detected;
    }
    if (portError) {
        main_.UnitLabel.SetCaption(kCheckPortSettings);
        main_.UnitLabel.Show();
        App.MessageBox(kCouldNotOpenPort, "Error", MsgButtons::OK);
    } else {
        App.MessageBox(kTimeoutError, "Error", MsgButtons::OK);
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
    serial.Write(request.data(), kHeaderSize);

    uint8_t command = 0;
    uint32_t length = kUserDataCapacity;
    const uint8_t result =
        ReceiveFrameProgress(main_, command, UserDataBuffer->data(), length,
                             kUserDataHeaderTimeoutMs, kUserDataProgressTimeoutMs);

    if (result == FrameResult::Ok && command == Command::ReadUserData) {
        if (SaveUserDataDialog.Execute()) {
            if (WriteUserDataFile(SaveUserDataDialog.FileName, UserDataBuffer->data(), length)) {
                ShowStatus(kStatusDone, clGreen);
            } else {
                App.MessageBox(kSaveFileNotWritten, kFileErrorCaption, MsgButtons::OK);
                ShowStatus("", clBtnFace);
            }
        }
    } else if (result == FrameResult::Cancelled) {
        ShowStatus(kStatusCanceled, clRed);
    } else {
        App.MessageBox(kTimeoutError, "Error", MsgButtons::OK);
        ShowStatus("", clBtnFace);
    }

    CancelBitBtn.SetEnabled(false);
    serial.Close();
    UserDataProgressBar.SetPosition(0);
    EndTransfer();
}

bool TUserDataScreen::WriteUserDataFile(const std::string& path, const uint8_t* data,
                                        uint32_t length) {
    // A half-written file must never replace the one the operator had: write beside it,
    // flush, then put it in place in one step.
    std::string temp = path + ".XXXXXX";
    std::vector<char> name(temp.begin(), temp.end());
    name.push_back('\0');
    const int fd = mkstemp(name.data());
    if (fd < 0) return false;
    temp.assign(name.data());

    struct stat existing {};
    const mode_t mode = stat(path.c_str(), &existing) == 0 && S_ISREG(existing.st_mode)
                            ? (existing.st_mode & 07777)
                            : NewFileMode();
    bool ok = fchmod(fd, mode) == 0 && WriteAll(fd, data, length) && fsync(fd) == 0;
    ok = close(fd) == 0 && ok;
    ok = ok && rename(temp.c_str(), path.c_str()) == 0;
    if (!ok) {
        unlink(temp.c_str());
        return false;
    }
    // The new name itself must outlive a power cut too.
    const size_t slash = path.find_last_of('/');
    const std::string folder = slash == std::string::npos ? "." : path.substr(0, slash + 1);
    const int dirFd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dirFd >= 0) {
        fsync(dirFd);
        close(dirFd);
    }
    return true;
}

}  // namespace orvo
