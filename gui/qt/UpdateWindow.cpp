#include "gui/qt/UpdateWindow.h"

#include <QLineEdit>
#include <QProgressBar>
#include <algorithm>

#include "gui/qt/Fonts.h"
#include "gui/qt/WindowRegistry.h"
#include "program/JobRecorder.h"
#include "program/Program.h"

namespace orvo::gui {

namespace {

// The read-only edit box: its text follows the model.
QLineEdit* MakeEditBox(QWidget& parent, Edit& model, Subscriptions& subs, const QFont& font) {
    auto* edit = MakeChild<QLineEdit>(parent);
    edit->setObjectName(ToQString(model.Name));
    const Rect b = model.Bounds;
    edit->setGeometry(b.Left, b.Top, b.Width, b.Height);
    edit->setFont(font);
    edit->setReadOnly(model.ReadOnly);
    subs.Watch(model, [edit, &model] { edit->setText(ToQString(model.Text())); });
    return edit;
}

// A progress bar whose range and position follow the model; a maximum at the minimum shows an
// empty bar rather than Qt's busy indicator.
QProgressBar* MakeBar(QWidget& parent, ProgressBar& model, Subscriptions& subs) {
    auto* bar = MakeChild<QProgressBar>(parent);
    bar->setObjectName(ToQString(model.Name));
    const Rect b = model.Bounds;
    bar->setGeometry(b.Left, b.Top, b.Width, b.Height);
    bar->setTextVisible(false);
    subs.Watch(model, [bar, &model] {
        const int min = model.Min();
        bar->setRange(min, std::max(model.Max(), min + 1));
        bar->setValue(model.Max() > min ? std::clamp(model.Position(), min, model.Max()) : min);
    });
    return bar;
}

}  // namespace

UpdateWindow::UpdateWindow(QtApplication& app, const Program& program, TUpdateScreen& screen,
                           QWidget* parent)
    : FormDialog(app, screen, parent), screen_(screen) {
    setObjectName(QStringLiteral("UpdateScreen"));
    // Fixed border with the system menu only, above the other windows.
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                   Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint |
                   Qt::MSWindowsFixedSizeDialogHint | Qt::WindowStaysOnTopHint);
    const QFont font = WindowQFont(kUpdateWindowName);
    setFont(font);
    const auto fontOf = [](const Control& c) { return ControlQFont(kUpdateWindowName, c.Name); };

    QPushButton* select =
        MakeButton(*this, screen.SelectFileBitBtn, subs_, fontOf(screen.SelectFileBitBtn));
    QLineEdit* fileName =
        MakeEditBox(*this, screen.FileNameEdit, subs_, fontOf(screen.FileNameEdit));
    // The counters grow with their numbers, as the labels of the platform do.
    MakeLabel(*this, screen.LabelRetry, subs_, fontOf(screen.LabelRetry), true);
    MakeLabel(*this, screen.LabelRetryErrors, subs_, fontOf(screen.LabelRetryErrors), true);
    QLabel* blocks = MakeLabel(*this, screen.LabelBlocks, subs_, fontOf(screen.LabelBlocks), true);
    blocks->setAutoFillBackground(false);  // transparent
    QPushButton* update =
        MakeButton(*this, screen.UpdateBitBtn, subs_, fontOf(screen.UpdateBitBtn));
    QPushButton* cancel =
        MakeButton(*this, screen.CancelBitBtn, subs_, fontOf(screen.CancelBitBtn));
    QLabel* status =
        MakeLabel(*this, screen.StatusLabel, subs_, fontOf(screen.StatusLabel), false);
    status->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    QProgressBar* bar = MakeBar(*this, screen.ProgressBar1, subs_);

    // The expected duration of the chosen file's update, on UPDATE UNIT's tooltip: the window
    // keeps its stated controls and texts. Renewed whenever the choice or the button changes.
    const auto estimate = [update, &program] {
        const std::optional<jobs::JobPlan> plan = jobs::PlanChosenUpdate(program);
        update->setToolTip(plan ? ToQString(jobs::EstimateText(*plan)) : QString());
    };
    subs_.Watch(screen.FileNameEdit, estimate);
    subs_.Watch(screen.UpdateBitBtn, estimate);

    connect(select, &QPushButton::clicked, this,
            [this] { App().Forward(screen_, [this] { screen_.SelectFileBitBtnClick(); }); });
    connect(update, &QPushButton::clicked, this,
            [this] { App().Forward(screen_, [this] { screen_.UpdateBitBtnClick(); }); });
    connect(cancel, &QPushButton::clicked, this,
            [this] { App().Forward(screen_, [this] { screen_.CancelBitBtnClick(); }); });

    setTabOrder(select, fileName);
    setTabOrder(fileName, update);
    setTabOrder(update, cancel);
    setTabOrder(cancel, bar);
}

UpdateWindow::~UpdateWindow() = default;

ORVO_GUI_WINDOW(UpdateWindow, [](WindowContext& context) -> std::unique_ptr<QWidget> {
    return std::make_unique<UpdateWindow>(context.App, context.Core, context.Core.UpdateScreen,
                                          &context.Main);
});

}  // namespace orvo::gui
