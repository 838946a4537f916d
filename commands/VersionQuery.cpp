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
    std::array<uint8_t, kVersionCapacity + 1> reply{};
    uint32_t length = kVersionCapacity;
    RequestAndAnswer(
        VersionBitBtn, kVersionRequest, reply.data(), length, kVersionTimeoutMs,
        [&](bool answered) {
            if (answered) {
                reply[length] = 0;
                const auto* text = reinterpret_cast<const char*>(reply.data());
                UnitLabel.SetCaption(Cp1252ToUtf8(std::string_view(text, std::strlen(text))));
                UnitLabel.Show();
            } else {
                UnitLabel.Hide();
                App.MessageBox(kTimeoutError, "Error", MsgButtons::OK, FailureDetail());
            }
        });
}

}  // namespace orvo
