#include "gui/SettingsWindow.h"

#include "app/Program.h"
#include "gui/Fonts.h"
#include "gui/WindowRegistry.h"

namespace orvo::gui {

SettingsWindow::SettingsWindow(QtApplication& app, TSettingsScreen& screen, QWidget* parent)
    : FormDialog(app, screen, parent), screen_(screen) {
    setObjectName(QStringLiteral("SettingsScreen"));
    // Fixed border with the system menu only.
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                   Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint |
                   Qt::MSWindowsFixedSizeDialogHint);
    const QFont font = WindowFont(Face::MsSansSerif, 11);
    setFont(font);

    auto* comPort = MakeChild<RadioGroupView>(*this, *this, screen.RadioGroupComPort, subs_, font);
    QPushButton* cancel = MakeButton(*this, screen.BitBtnCancel, subs_, font);
    QPushButton* ok = MakeButton(*this, screen.BitBtnOK, subs_, font);
    auto* unitType =
        MakeChild<RadioGroupView>(*this, *this, screen.RadioGroupUnitType, subs_, font);
    MakeLabel(*this, screen.Label1, subs_, font, false);
    MakeLabel(*this, screen.Label2, subs_, font, false);
    MakeLabel(*this, screen.Label3, subs_, font, false);
    QCheckBox* override = MakeCheckBox(*this, screen.CheckBoxBaudOverride, subs_, font);

    connect(ok, &QPushButton::clicked, this,
            [this] { App().Forward(screen_, [this] { screen_.BitBtnOKClick(); }); });
    connect(cancel, &QPushButton::clicked, this,
            [this] { App().Forward(screen_, [this] { screen_.BitBtnCancelClick(); }); });

    // Tab order: COM port, CANCEL, OK, unit type, override.
    std::vector<QWidget*> order;
    for (auto* radio : comPort->Buttons()) order.push_back(radio);
    order.push_back(cancel);
    order.push_back(ok);
    for (auto* radio : unitType->Buttons()) order.push_back(radio);
    order.push_back(override);
    for (size_t i = 1; i < order.size(); ++i) setTabOrder(order[i - 1], order[i]);
}

SettingsWindow::~SettingsWindow() = default;

ORVO_GUI_WINDOW(SettingsWindow, [](WindowContext& context) -> std::unique_ptr<QWidget> {
    return std::make_unique<SettingsWindow>(context.App, context.Core.SettingsScreen,
                                            &context.MainWindow);
});

}  // namespace orvo::gui
