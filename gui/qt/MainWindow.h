#pragma once
// The main window: the view of TMainScreen. Its buttons run the screen's handlers; everything
// it shows comes from the screen's controls.

#include <QWidget>
#include <functional>

#include "app/MainForm.h"
#include "gui/qt/ControlViews.h"
#include "gui/qt/QtApplication.h"

namespace orvo::gui {

class MainWindow : public QWidget {
    Q_OBJECT
  public:
    MainWindow(QtApplication& app, TMainScreen& screen);
    ~MainWindow() override;

    TMainScreen& Screen() { return screen_; }
    ImageView& CaptureView() { return *image1_; }

  protected:
    void closeEvent(QCloseEvent* event) override;
    void showEvent(QShowEvent* event) override;

  private:
    // Forwards a click; a click while another handler waits runs nested inside that wait,
    // as the platform's message processing does.
    void Click(const std::function<void()>& handler);

    QtApplication& app_;
    TMainScreen& screen_;
    Subscriptions subs_;
    ImageView* image1_ = nullptr;
    int running_ = 0;  // handlers now running, nested ones included
    bool closePending_ = false;
    bool centred_ = false;
};

}  // namespace orvo::gui
