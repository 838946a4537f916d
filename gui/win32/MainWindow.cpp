#include "gui/win32/MainWindow.h"

#include <vector>

#include "gui/common/MainButtons.h"
#include "gui/win32/Win32Application.h"

namespace orvo::gui {

namespace {

constexpr wchar_t kImageClass[] = L"OrvoUpdate.Image";

// A grey picture as a top-down 8-bit DIB with a grey palette, one byte per pixel.
struct GreyDib {
    BITMAPINFOHEADER Header{};
    RGBQUAD Palette[256]{};
};

}  // namespace

MainWindow::MainWindow(Win32Application& app, TMainScreen& screen)
    : FormWindow(app, screen, kMainWindowName, nullptr,
                 {WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX, 0}),
      screen_(screen) {
    HINSTANCE instance = GetModuleHandleW(nullptr);
    WNDCLASSEXW imageClass{};
    if (!GetClassInfoExW(instance, kImageClass, &imageClass)) {
        imageClass.cbSize = sizeof imageClass;
        imageClass.lpfnWndProc = ImageProc;
        imageClass.hInstance = instance;
        imageClass.hCursor = LoadCursorW(nullptr, MAKEINTRESOURCEW(32512));
        imageClass.lpszClassName = kImageClass;
        RegisterClassExW(&imageClass);
    }
    background_ = static_cast<HBITMAP>(
        LoadImageW(instance, L"Background", IMAGE_BITMAP, 0, 0, LR_CREATEDIBSECTION));

    // Image1 first among the controls: the lowest in the drawing order above the background.
    image1_ = AddCustom(screen.Image1, kImageClass, screen.Image1.Bounds);
    SetWindowLongPtrW(image1_, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
    const size_t handle = screen.Image1.Subscribe([this] {
        const Rect b = screen_.Image1.Bounds;
        MoveControl(image1_, {b.Left, b.Top, screen_.Image1.Width(), screen_.Image1.Height()});
        InvalidateRect(image1_, nullptr, FALSE);
    });
    imageSubscription_ = handle;
    AddLabel(screen.UnitLabel, true);

    for (const MainButton& b : kMainButtons)
        AddButton(b.Of(screen), [this, b] { b.Run(screen_); });
}

MainWindow::~MainWindow() {
    screen_.Image1.Unsubscribe(imageSubscription_);
    if (image1_) SetWindowLongPtrW(image1_, GWLP_USERDATA, 0);
    if (stretched_) DeleteObject(stretched_);
    if (background_) DeleteObject(background_);
}

void MainWindow::Click(const std::function<void()>& handler) {
    ++running_;
    App().Forward(screen_, handler);
    --running_;
    if (running_ == 0 && closePending_) {
        closePending_ = false;
        RequestClose();
    }
}

void MainWindow::RequestClose() {
    if (running_ > 0) {
        closePending_ = true;
        return;
    }
    DestroyWindow(Handle());
}

void MainWindow::OnDpiChanged() {
    if (stretched_) DeleteObject(stretched_);
    stretched_ = nullptr;
}

bool MainWindow::OnMessage(UINT message, WPARAM wParam, LPARAM, LRESULT& result) {
    switch (message) {
        case WM_ERASEBKGND: {
            RECT client{};
            GetClientRect(Handle(), &client);
            PaintBackground(reinterpret_cast<HDC>(wParam), 0, 0, client.right, client.bottom);
            result = 1;
            return true;
        }
        case WM_DESTROY:
            PostQuitMessage(0);
            result = 0;
            return true;
        default:
            return false;
    }
}

void MainWindow::PaintBackground(HDC dc, int left, int top, int width, int height) {
    RECT client{};
    GetClientRect(Handle(), &client);
    if (!background_) {
        RECT area{0, 0, width, height};
        FillRect(dc, &area, GetSysColorBrush(COLOR_BTNFACE));
        return;
    }
    if (!stretched_ || stretchedSize_.cx != client.right || stretchedSize_.cy != client.bottom) {
        if (stretched_) DeleteObject(stretched_);
        HDC screenDc = GetDC(Handle());
        stretched_ = CreateCompatibleBitmap(screenDc, client.right, client.bottom);
        HDC from = CreateCompatibleDC(screenDc);
        HDC to = CreateCompatibleDC(screenDc);
        HGDIOBJ oldFrom = SelectObject(from, background_);
        HGDIOBJ oldTo = SelectObject(to, stretched_);
        BITMAP picture{};
        GetObjectW(background_, sizeof picture, &picture);
        SetStretchBltMode(to, HALFTONE);
        SetBrushOrgEx(to, 0, 0, nullptr);
        StretchBlt(to, 0, 0, client.right, client.bottom, from, 0, 0, picture.bmWidth,
                   picture.bmHeight, SRCCOPY);
        SelectObject(from, oldFrom);
        SelectObject(to, oldTo);
        DeleteDC(from);
        DeleteDC(to);
        ReleaseDC(Handle(), screenDc);
        stretchedSize_ = {client.right, client.bottom};
    }
    HDC from = CreateCompatibleDC(dc);
    HGDIOBJ old = SelectObject(from, stretched_);
    BitBlt(dc, 0, 0, width, height, from, left, top, SRCCOPY);
    SelectObject(from, old);
    DeleteDC(from);
}

void MainWindow::PaintImage(HWND image) {
    PAINTSTRUCT paint{};
    HDC dc = BeginPaint(image, &paint);
    RECT area{};
    GetClientRect(image, &area);
    // Where there is no picture the background shows through.
    POINT at{0, 0};
    MapWindowPoints(image, Handle(), &at, 1);
    PaintBackground(dc, at.x, at.y, area.right, area.bottom);
    if (const auto& picture = screen_.Image1.Picture()) {
        GreyDib dib;
        dib.Header.biSize = sizeof dib.Header;
        dib.Header.biWidth = picture->Width;
        dib.Header.biHeight = -picture->Height;  // top-down
        dib.Header.biPlanes = 1;
        dib.Header.biBitCount = 8;
        dib.Header.biCompression = BI_RGB;
        dib.Header.biClrUsed = 256;
        for (int i = 0; i < 256; ++i) {
            const auto grey = static_cast<BYTE>(i);
            dib.Palette[i] = {grey, grey, grey, 0};
        }
        // Rows of a DIB are whole 32-bit words.
        const int stride = (picture->Width + 3) & ~3;
        std::vector<uint8_t> rows(static_cast<size_t>(stride) *
                                  static_cast<size_t>(picture->Height));
        for (int y = 0; y < picture->Height; ++y)
            for (int x = 0; x < picture->Width; ++x)
                rows[static_cast<size_t>(y) * static_cast<size_t>(stride) +
                     static_cast<size_t>(x)] = picture->At(x, y);
        // One screen pixel per picture pixel at 96 DPI; larger scales repeat pixels, never blur.
        SetStretchBltMode(dc, COLORONCOLOR);
        StretchDIBits(dc, 0, 0, Scale(picture->Width), Scale(picture->Height), 0, 0,
                      picture->Width, picture->Height, rows.data(),
                      reinterpret_cast<const BITMAPINFO*>(&dib), DIB_RGB_COLORS, SRCCOPY);
    }
    EndPaint(image, &paint);
}

LRESULT CALLBACK MainWindow::ImageProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    auto* self = reinterpret_cast<MainWindow*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
    if (self && message == WM_PAINT) {
        self->PaintImage(hwnd);
        return 0;
    }
    if (message == WM_ERASEBKGND) return 1;  // painted whole in WM_PAINT
    return DefWindowProcW(hwnd, message, wParam, lParam);
}

}  // namespace orvo::gui
