#include "gui/qt/MainWindow.h"

#include <QCloseEvent>
#include <QGuiApplication>
#include <QScreen>

#include "gui/common/DesignLayout.h"
#include "gui/common/MainButtons.h"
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

    for (const MainButton& b : kMainButtons) {
        Button& model = b.Of(screen);
        QPushButton* button =
            MakeButton(*this, model, subs_, ControlQFont(kMainWindowName, model.Name));
        connect(button, &QPushButton::clicked, this,
                [this, b] { Click([this, b] { b.Run(screen_); }); });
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
