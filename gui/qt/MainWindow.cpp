#include "gui/qt/MainWindow.h"

#include <QCloseEvent>
#include <QGuiApplication>
#include <QScreen>

#include "gui/common/DesignLayout.h"
#include "gui/qt/Fonts.h"

namespace orvo::gui {

MainWindow::MainWindow(QtApplication& app, TMainScreen& screen)
    : QWidget(nullptr, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                           Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                           Qt::WindowCloseButtonHint | Qt::MSWindowsFixedSizeDialogHint),
      app_(app),
      screen_(screen) {
    setObjectName(QStringLiteral("MainScreen"));
    setWindowTitle(ToQString(screen.Caption));
    setFixedSize(screen.ClientWidth, screen.ClientHeight);
    setFont(WindowQFont(kMainWindowName));

    // Image2 first: the lowest in the drawing order.
    auto* background =
        MakeChild<PictureView>(*this, *this, QPixmap(QStringLiteral(":/orvo/background.png")));
    background->setObjectName(ToQString(screen.Image2.Name));
    background->setGeometry(0, 0, screen.ClientWidth, screen.ClientHeight);
    image1_ = MakeChild<ImageView>(*this, *this, screen.Image1, subs_);
    MakeLabel(*this, screen.UnitLabel, subs_, ControlQFont(kMainWindowName, screen.UnitLabel.Name),
              true, AutoSizeRightEdge(kMainWindowName, screen.UnitLabel.Name));

    TMainScreen& s = screen;
    const std::pair<Button*, std::function<void()>> buttons[] = {
        {&s.SettingsBitBtn, [&s] { s.SettingsBitBtnClick(); }},
        {&s.VersionBitBtn, [&s] { s.VersionBitBtnClick(); }},
        {&s.UpdateBitBtn, [&s] { s.UpdateBitBtnClick(); }},
        {&s.CaptureBitBtn, [&s] { s.CaptureBitBtnClick(); }},
        {&s.SaveBitBtn, [&s] { s.SaveBitBtnClick(); }},
        {&s.RXtestBitBtn, [&s] { s.RXtestBitBtnClick(); }},
        {&s.UserDataBitBtn, [&s] { s.UserDataBitBtnClick(); }},
    };
    for (const auto& [model, handler] : buttons) {
        QPushButton* button =
            MakeButton(*this, *model, subs_, ControlQFont(kMainWindowName, model->Name));
        connect(button, &QPushButton::clicked, this, [this, h = handler] { Click(h); });
    }
}

void MainWindow::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    if (centred_) return;
    // Centred on the screen, frame included, once the window system knows the frame.
    centred_ = true;
    if (QScreen* shown = screen()) {
        const QRect frame = frameGeometry();
        move(pos() + shown->availableGeometry().center() - frame.center());
    }
}

MainWindow::~MainWindow() = default;

void MainWindow::Click(const std::function<void()>& handler) {
    ++running_;
    app_.Forward(screen_, handler);
    --running_;
    if (running_ == 0 && closePending_) {
        closePending_ = false;
        close();
    }
}

void MainWindow::closeEvent(QCloseEvent* event) {
    // Closing ends the program; while a command runs, the close waits for it to finish so
    // the port is released after its last use.
    if (running_ > 0) {
        closePending_ = true;
        event->ignore();
        return;
    }
    event->accept();
}

}  // namespace orvo::gui
