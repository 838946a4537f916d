// RX TEST: one probe request at the port's present rate; the unit's answer is not awaited.

#include "app/MainForm.h"
#include "link/Frame.h"

namespace orvo {

void TMainScreen::RXtestBitBtnClick() {
    FrameHeader request = kProbeRequest;
    if (!EnsurePortOpen()) return;
    RXtestBitBtn.SetEnabled(false);
    CompleteHeader(request);
    Serial->ClearBuffer();
    // Sent once the line has carried it, not when the driver took it.
    if (!Serial->Write(request.data(), kHeaderSize) || !Serial->WaitForLine(true))
        App.MessageBox(kPortFailed, "Error", MsgButtons::OK, FailureDetail());
    RXtestBitBtn.SetEnabled(true);
}

}  // namespace orvo
