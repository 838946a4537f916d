// VERSION: one request out at DefaultBaud, the reply awaited at AltBaud, the unit's version
// text shown in UnitLabel.

#include <array>
#include <cstring>

#include "app/MainForm.h"
#include "commands/Cp1252.h"
#include "link/Frame.h"

namespace orvo {

namespace {
constexpr uint32_t kVersionCapacity = 99;  // one byte of the buffer stays for the final zero
constexpr uint32_t kVersionTimeoutMs = 1000;
}  // namespace

void TMainScreen::VersionBitBtnClick() {
    FrameHeader request = kVersionRequest;
    if (!EnsurePortOpen()) return;
    VersionBitBtn.SetEnabled(false);
    CompleteHeader(request);
    Serial->ClearBuffer();
    // A request that did not go out has no reply to wait for.
    const bool sent = Serial->Write(request.data(), kHeaderSize);

    if (SwitchRate(AltBaud)) {
        std::array<uint8_t, kVersionCapacity + 1> reply{};
        uint8_t command = 0;
        uint32_t length = kVersionCapacity;
        const uint8_t result = sent
                                   ? ReceiveFrame(command, reply.data(), length, kVersionTimeoutMs)
                                   : FrameResult::NoHeader;
        if (result == FrameResult::Ok && command == Command::Version) {
            reply[length] = 0;
            const auto* text = reinterpret_cast<const char*>(reply.data());
            UnitLabel.SetCaption(Cp1252ToUtf8(std::string_view(text, std::strlen(text))));
            UnitLabel.Show();
        } else {
            UnitLabel.Hide();
            App.MessageBox(kTimeoutError, "Error", MsgButtons::OK, FailureDetail());
        }
        SwitchRate(DefaultBaud, SerialClass::Input::Drop);
    } else {
        Serial->SetBaud(DefaultBaud);
    }
    VersionBitBtn.SetEnabled(true);
}

}  // namespace orvo
