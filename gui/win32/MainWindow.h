#pragma once
// The main window: the view of TMainScreen. Its buttons run the screen's handlers; everything
// it shows comes from the screen's controls. The background picture (Image2) is stretched
// over the client area; the captured screen (Image1) is painted pixel for pixel at its place,
// and where it has no picture the background shows through.

#include <memory>

#include "app/MainForm.h"
#include "gui/win32/FormWindow.h"

namespace orvo::gui {

class MainWindow : public FormWindow {
  public:
    MainWindow(Win32Application& app, TMainScreen& screen);
    ~MainWindow() override;

    TMainScreen& Screen() { return screen_; }
    // Closing ends the program; while a command runs, the close waits for it to finish so the
    // port is released after its last use.
    void RequestClose() override;

  protected:
    // A click while another handler waits runs nested inside that wait, as the platform's
    // message processing does.
    void Click(const std::function<void()>& handler) override;
    bool OnMessage(UINT message, WPARAM wParam, LPARAM lParam, LRESULT& result) override;
    void OnDpiChanged() override;

  private:
    static LRESULT CALLBACK ImageProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
    // The background, stretched to the client area once per size.
    void PaintBackground(HDC dc, int left, int top, int width, int height);
    void PaintImage(HWND image);

    TMainScreen& screen_;
    HWND image1_ = nullptr;
    HBITMAP background_ = nullptr;  // the picture as loaded
    HBITMAP stretched_ = nullptr;
    SIZE stretchedSize_{};
    size_t imageSubscription_ = 0;
    int running_ = 0;  // handlers now running, nested ones included
    bool closePending_ = false;
};

}  // namespace orvo::gui
