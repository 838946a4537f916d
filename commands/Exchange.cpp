// The request-and-answer exchange of VERSION and CAPTURE: the request goes out at DefaultBaud,
// the answer is awaited at AltBaud, and the port is back at DefaultBaud afterwards.

#include "app/MainForm.h"
#include "link/Frame.h"

namespace orvo {

void TMainScreen::RequestAndAnswer(Button& button, FrameHeader request, uint8_t* reply,
                                   uint32_t& length, uint32_t timeout,
                                   const std::function<void(bool answered)>& onAnswer) {
    if (!EnsurePortOpen()) return;
    button.SetEnabled(false);
    CompleteHeader(request);
    Serial->ClearBuffer();
    // A request that did not go out has no reply to wait for.
    const bool sent = Serial->Write(request.data(), kHeaderSize);

    if (SwitchRate(AltBaud)) {
        uint8_t command = 0;
        const uint8_t result =
            sent ? ReceiveFrame(command, reply, length, timeout) : FrameResult::NoHeader;
        onAnswer(result == FrameResult::Ok && command == request[2]);
        SwitchRate(DefaultBaud, SerialClass::Input::Drop);
    } else {
        Serial->SetBaud(DefaultBaud);
    }
    button.SetEnabled(true);
}

}  // namespace orvo
