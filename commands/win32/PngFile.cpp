// The PNG writer of the Windows build: the system's own imaging component encodes the picture
// as 8-bit grey into memory, and the bytes go to the file as every file the program writes
// does (complete or not at all).

#include "commands/PngFile.h"

#include <objbase.h>
#include <wincodec.h>
#include <windows.h>

#include <cstdio>
#include <new>
#include <string>

#include "platform/AtomicFile.h"

namespace orvo {
namespace {

// A COM interface pointer released on every way out.
template <class T>
class ComPtr {
  public:
    ComPtr() = default;
    ~ComPtr() {
        if (p_) p_->Release();
    }
    ComPtr(const ComPtr&) = delete;
    ComPtr& operator=(const ComPtr&) = delete;
    T** Out() { return &p_; }
    T* operator->() const { return p_; }
    T* Get() const { return p_; }

  private:
    T* p_ = nullptr;
};

// COM for this thread for as long as the encoder needs it. A thread that already joined an
// apartment of the other kind (a window's thread after a file dialog) keeps it: the imaging
// component works in both.
class ComScope {
  public:
    ComScope() : result_(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED)) {}
    ~ComScope() {
        if (SUCCEEDED(result_)) CoUninitialize();
    }
    ComScope(const ComScope&) = delete;
    ComScope& operator=(const ComScope&) = delete;
    bool Usable() const { return SUCCEEDED(result_) || result_ == RPC_E_CHANGED_MODE; }

  private:
    HRESULT result_;
};

// Runs the steps in turn; the first that fails gives the result.
#define ORVO_TRY(step)                             \
    do {                                           \
        const HRESULT stepResult = (step);         \
        if (FAILED(stepResult)) return stepResult; \
    } while (false)

HRESULT Encode(const GreyPicture& picture, std::vector<uint8_t>& out) {
    if (picture.Width <= 0 || picture.Height <= 0) return E_INVALIDARG;
    ComScope com;
    if (!com.Usable()) return CO_E_NOTINITIALIZED;
    ComPtr<IWICImagingFactory> factory;
    ORVO_TRY(CoCreateInstance(CLSID_WICImagingFactory, nullptr, CLSCTX_INPROC_SERVER,
                              IID_IWICImagingFactory, reinterpret_cast<void**>(factory.Out())));
    // The encoder writes into a memory stream that owns its block.
    ComPtr<IStream> stream;
    ORVO_TRY(CreateStreamOnHGlobal(nullptr, TRUE, stream.Out()));
    ComPtr<IWICBitmapEncoder> encoder;
    ORVO_TRY(factory->CreateEncoder(GUID_ContainerFormatPng, nullptr, encoder.Out()));
    ORVO_TRY(encoder->Initialize(stream.Get(), WICBitmapEncoderNoCache));
    ComPtr<IWICBitmapFrameEncode> frame;
    ComPtr<IPropertyBag2> options;
    ORVO_TRY(encoder->CreateNewFrame(frame.Out(), options.Out()));
    ORVO_TRY(frame->Initialize(options.Get()));
    ORVO_TRY(frame->SetSize(UINT(picture.Width), UINT(picture.Height)));
    WICPixelFormatGUID format = GUID_WICPixelFormat8bppGray;
    ORVO_TRY(frame->SetPixelFormat(&format));
    // The encoder may offer only a nearest format; anything but 8-bit grey would change the
    // stored levels.
    if (!IsEqualGUID(format, GUID_WICPixelFormat8bppGray))
        return WINCODEC_ERR_UNSUPPORTEDPIXELFORMAT;
    const UINT stride = UINT(picture.Width);
    ORVO_TRY(frame->WritePixels(UINT(picture.Height), stride, stride * UINT(picture.Height),
                                const_cast<BYTE*>(picture.Grey.data())));
    ORVO_TRY(frame->Commit());
    ORVO_TRY(encoder->Commit());

    HGLOBAL block = nullptr;
    STATSTG stat{};
    ORVO_TRY(GetHGlobalFromStream(stream.Get(), &block));
    ORVO_TRY(stream->Stat(&stat, STATFLAG_NONAME));
    const auto* bytes = static_cast<const uint8_t*>(GlobalLock(block));
    if (bytes == nullptr) return E_OUTOFMEMORY;
    HRESULT result = S_OK;
    try {
        out.assign(bytes, bytes + stat.cbSize.QuadPart);
    } catch (const std::bad_alloc&) {
        result = E_OUTOFMEMORY;
    }
    GlobalUnlock(block);
    return result;
}

#undef ORVO_TRY

// The system's own text for a failed step, without its line end.
std::string FailureText(HRESULT result) {
    char* text = nullptr;
    const DWORD length =
        FormatMessageA(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                           FORMAT_MESSAGE_IGNORE_INSERTS,
                       nullptr, DWORD(result), 0, reinterpret_cast<char*>(&text), 0, nullptr);
    std::string shown = length > 0 && text != nullptr ? std::string(text, length) : std::string();
    if (text != nullptr) LocalFree(text);
    while (!shown.empty() && (shown.back() == '\n' || shown.back() == '\r' || shown.back() == ' '))
        shown.pop_back();
    if (shown.empty()) {
        char code[32];
        std::snprintf(code, sizeof code, "error 0x%08lX", static_cast<unsigned long>(result));
        shown = code;
    }
    return "The PNG encoder failed: " + shown;
}

}  // namespace

std::vector<uint8_t> EncodePng(const GreyPicture& picture) {
    std::vector<uint8_t> out;
    if (FAILED(Encode(picture, out))) out.clear();
    return out;
}

std::optional<std::string> WritePngFile(const std::string& path, const GreyPicture& picture) {
    std::vector<uint8_t> bytes;
    const HRESULT result = Encode(picture, bytes);
    if (FAILED(result) || bytes.empty())
        return "Cannot create file \"" + path + "\". " + FailureText(result);
    return WriteFileAtomically(path, bytes);
}

}  // namespace orvo
