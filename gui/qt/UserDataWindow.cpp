#include "gui/qt/UserDataWindow.h"

#include <algorithm>

#include "gui/qt/Fonts.h"
#include "gui/qt/WindowRegistry.h"
#include "program/Program.h"

namespace orvo::gui {

QProgressBar* MakeProgressBar(QWidget& parent, ProgressBar& model, Subscriptions& subs) {
    auto* bar = MakeChild<QProgressBar>(parent);
    bar->setObjectName(ToQString(model.Name));
    const Rect b = model.Bounds;
    bar->setGeometry(b.Left, b.Top, b.Width, b.Height);
    bar->setTextVisible(false);
    subs.Watch(model, [bar, &model] {
        const int min = model.Min();
        const int max = std::max(model.Max(), min + 1);
        bar->setRange(min, max);
        bar->setValue(model.Max() > min ? model.Position() : min);
    });
    return bar;
}

UserDataWindow::UserDataWindow(QtApplication& app, TUserDataScreen& screen, QWidget* parent)
    : FormDialog(app, screen, parent), screen_(screen) {
    setObjectName(QStringLiteral("UserDataScreen"));
    // Fixed border with the system menu only, above the other windows.
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                   Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint |
                   Qt::MSWindowsFixedSizeDialogHint | Qt::WindowStaysOnTopHint);
    setFont(WindowQFont(kUserDataWindowName));
    const auto fontOf = [](const Control& c) { return ControlQFont(kUserDataWindowName, c.Name); };

    QPushButton* save =
        MakeButton(*this, screen.SaveUserDataBitBtn, subs_, fontOf(screen.SaveUserDataBitBtn));
    QPushButton* send =
        MakeButton(*this, screen.SendUserDataBitBtn, subs_, fontOf(screen.SendUserDataBitBtn));
    QProgressBar* bar = MakeProgressBar(*this, screen.UserDataProgressBar, subs_);
    QPushButton* cancel =
        MakeButton(*this, screen.CancelBitBtn, subs_, fontOf(screen.CancelBitBtn));
    // Its own text colour while it can be clicked; greyed like any other button while
    // disabled.
    if (const auto colour =
            DesignControlFont(kUserDataWindowName, screen.CancelBitBtn.Name).TextColour) {
        QPalette palette = cancel->palette();
        for (const auto group : {QPalette::Active, QPalette::Inactive})
            palette.setColor(group, QPalette::ButtonText, QColor(colour->R, colour->G, colour->B));
        cancel->setPalette(palette);
    }
    QLabel* status = MakeLabel(*this, screen.UserDataStatusLabel, subs_,
                               fontOf(screen.UserDataStatusLabel), false);
    status->setAlignment(Qt::AlignHCenter | Qt::AlignTop);

    connect(save, &QPushButton::clicked, this,
            [this] { App().Forward(screen_, [this] { screen_.SaveUserDataBitBtnClick(); }); });
    connect(send, &QPushButton::clicked, this,
            [this] { App().Forward(screen_, [this] { screen_.SendUserDataBitBtnClick(); }); });
    connect(cancel, &QPushButton::clicked, this,
            [this] { App().Forward(screen_, [this] { screen_.CancelBitBtnClick(); }); });

    setTabOrder(save, send);
    setTabOrder(send, bar);
    setTabOrder(bar, cancel);
}

UserDataWindow::~UserDataWindow() = default;

ORVO_GUI_WINDOW(UserDataWindow, [](WindowContext& context) -> std::unique_ptr<QWidget> {
    return std::make_unique<UserDataWindow>(context.App, context.Core.UserDataScreen,
                                            &context.Main);
});

}  // namespace orvo::gui
