// CAPTURE and SAVE: the unit's display memory, recognised by its length, painted into Image1
// and saved as a Windows bitmap or a PNG file.

#include <memory>

#include "app/MainForm.h"
#include "commands/BitmapFile.h"
#include "commands/CaptureDecode.h"
#include "commands/PngFile.h"
#include "link/Frame.h"

namespace orvo {

namespace {
constexpr uint32_t kCaptureCapacity = 19200;
constexpr uint32_t kCaptureTimeoutMs = 3000;
}  // namespace

void TMainScreen::CaptureBitBtnClick() {
    auto reply = std::make_unique<std::array<uint8_t, kCaptureCapacity>>();
    uint32_t length = kCaptureCapacity;
    RequestAndAnswer(CaptureBitBtn, kCaptureRequest, reply->data(), length, kCaptureTimeoutMs,
                     [&](bool answered) {
                         if (!answered) {
                             App.MessageBox(kTimeoutError, "Error", MsgButtons::OK,
                                            FailureDetail());
                             return;
                         }
                         DrawCapture(reply->data(), length);
                         SaveBitBtn.SetEnabled(true);
                     });
}

void TMainScreen::DrawCapture(const uint8_t* payload, uint32_t length) {
    std::optional<GreyPicture> picture = DecodeCapture(payload, length);
    if (!picture) return;  // an unrecognised length draws nothing
    Image1.SetHeight(picture->Height);
    Image1.SetWidth(picture->Width);
    // A picture of the capture's own size, so nothing of an earlier format survives.
    Image1.SetPicture(std::move(*picture));
}

void TMainScreen::SaveBitBtnClick() {
    if (!SaveDialog1.Execute()) return;
    if (!Image1.Picture()) return;
    // A name ending in .png (any case) is saved as PNG, every other one as a bitmap.
    const std::string& file = SaveDialog1.FileName;
    if (auto error = HasPngExtension(file) ? WritePngFile(file, *Image1.Picture())
                                           : WriteBitmapFile(file, *Image1.Picture()))
        App.MessageBox(*error, "Error", MsgButtons::OK);
}

}  // namespace orvo
