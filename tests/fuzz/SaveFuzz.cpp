// SAVE USER DATA TO FILE with any replies: the unit's script (FuzzRig.h) answers the probes at
// 9600 and 115200 baud and the read request, hangs up, refuses opens, and the user presses
// CANCEL. The file dialog is answered with a file of the scratch folder. Checks that the window
// ends idle, and that "DONE!" comes only with the file holding the payload of a well-formed
// command-7 frame the unit sent, and no write was refused; otherwise the file is untouched.

#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "FuzzFiles.h"
#include "FuzzRig.h"
#include "userdata/UserDataForm.h"

namespace {

using namespace orvo;

const std::vector<uint8_t> kOldFile = {'o', 'l', 'd'};

std::vector<uint8_t> ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// A well-formed frame of that command and payload anywhere in what the unit sent.
bool SentFrame(const std::vector<uint8_t>& sent, uint8_t command,
               const std::vector<uint8_t>& payload) {
    const uint32_t n = static_cast<uint32_t>(payload.size());
    const FrameHeader header = Completed(HeaderTemplate(command, n));
    const uint16_t crc = fuzz::UnitCrc16(payload.data(), payload.size());
    std::vector<uint8_t> frame(header.begin(), header.end());
    frame.insert(frame.end(), payload.begin(), payload.end());
    frame.push_back(static_cast<uint8_t>(crc >> 8));
    frame.push_back(static_cast<uint8_t>(crc));
    return std::search(sent.begin(), sent.end(), frame.begin(), frame.end()) != sent.end();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    InitCrc8Table();
    InitCrc16Table();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::LinkRig rig(data, size);
    rig.MakePort();
    TUserDataScreen userData(rig.app, rig.main);
    userData.FormCreate();
    const std::string path = fuzz::WriteScratch("saved.usr", kOldFile.data(), kOldFile.size());
    rig.app.OnFileDialog = [&](FileDialog& dialog) {
        dialog.FileName = path;
        return true;
    };
    rig.app.OnCancel = [&] { userData.CancelBitBtnClick(); };

    userData.SaveUserDataBitBtnClick();

    if (userData.Busy() || !userData.SaveUserDataBitBtn.Enabled() ||
        !userData.SendUserDataBitBtn.Enabled() || userData.CancelBitBtn.Enabled())
        fuzz::Fail("a save leaves the window idle");
    const std::vector<uint8_t> file = ReadAll(path);
    if (userData.UserDataStatusLabel.Caption() == kStatusDone) {
        if (rig.line.RefusedWrites() != 0) fuzz::Fail("no DONE! after a refused write");
        if (!SentFrame(rig.script.SentBytes(), Command::ReadUserData, file))
            fuzz::Fail("the saved file is the payload of the unit's command-7 frame");
    } else if (file != kOldFile) {
        fuzz::Fail("a save that did not end in DONE! leaves the file untouched");
    }
    return 0;
}
