#include "gui/qt/SettingsWindow.h"

#include <QEvent>
#include <QMenu>
#include <QRadioButton>
#include <algorithm>
#include "program/Program.h"

#include "gui/qt/Fonts.h"
#include "gui/qt/WindowRegistry.h"

namespace orvo::gui {

SettingsWindow::SettingsWindow(QtApplication& app, TSettingsScreen& screen, QWidget* parent)
    : FormDialog(app, screen, parent), screen_(screen) {
    setObjectName(QStringLiteral("SettingsScreen"));
    // Fixed border with the system menu only.
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                   Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint |
                   Qt::MSWindowsFixedSizeDialogHint);
    // Every control has the window's font.
    const QFont font = WindowQFont(kSettingsWindowName);
    setFont(font);

    auto* comPort = MakeChild<RadioGroupView>(*this, *this, screen.RadioGroupComPort, subs_, font);
    comPort_ = comPort;
    comPort->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(comPort, &QWidget::customContextMenuRequested, this,
            [this](const QPoint& at) { OfferPortMapping(at); });
    for (QRadioButton* radio : comPort->Buttons()) radio->installEventFilter(this);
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

bool SettingsWindow::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::ToolTip) {
        screen_.RefreshPorts();
        ShowPortTargets();
    }
    return FormDialog::eventFilter(watched, event);
}

void SettingsWindow::showEvent(QShowEvent* event) {
    FormDialog::showEvent(event);
    // Each showing starts afresh from the fields FormShow has just put in the controls, the
    // keyboard focus on the first control, the port list, at its checked item: the arrow keys
    // then change the port. Left on the item a user last moved to (which FormShow may have
    // unchecked), they would only move the focus.
    const auto& items = comPort_->Buttons();
    const auto checked =
        std::find_if(items.begin(), items.end(), [](QRadioButton* r) { return r->isChecked(); });
    if (!items.empty()) (checked != items.end() ? *checked : items.front())->setFocus();
}

void SettingsWindow::ShowPortTargets() {
    const auto& buttons = comPort_->Buttons();
    for (size_t i = 0; i < buttons.size() && i < screen_.PortDescriptions.size(); ++i)
        buttons[i]->setToolTip(QString::fromStdString(screen_.PortDescriptions[i]));
    comPort_->setToolTip(QStringLiteral("Right-click to choose the adapter a COM port opens"));
}

void SettingsWindow::OfferPortMapping(const QPoint& at) {
    const auto& buttons = comPort_->Buttons();
    int item = screen_.RadioGroupComPort.ItemIndex();
    for (size_t i = 0; i < buttons.size(); ++i)
        if (buttons[i]->geometry().contains(at)) item = static_cast<int>(i);
    if (item < 0) item = 0;
    screen_.RefreshPorts();
    ShowPortTargets();
    auto* menu = new QMenu(this);
    menu->setObjectName(QStringLiteral("PortMappingMenu"));
    menu->setAttribute(Qt::WA_DeleteOnClose);
    const QString com = QStringLiteral("COM%1").arg(item + 1);
    menu->addSection(com + QStringLiteral(" opens"));
    for (const PortInfo& port : screen_.DetectedPorts) {
        if (!port.HasUart) continue;
        const std::string device = port.StablePath.empty() ? port.DevicePath : port.StablePath;
        QAction* action =
            menu->addAction(QString::fromStdString(port.DevicePath + "  " + DescribePort(port)));
        connect(action, &QAction::triggered, this, [this, item, device] {
            screen_.MapComPort(item, device);
            ShowPortTargets();
        });
    }
    if (screen_.DetectedPorts.empty())
        menu->addAction(QStringLiteral("No adapter found"))->setEnabled(false);
    menu->addSeparator();
    QAction* forget = menu->addAction(QStringLiteral("Default (not in the port map)"));
    connect(forget, &QAction::triggered, this, [this, item] {
        screen_.MapComPort(item, {});
        ShowPortTargets();
    });
    menu->popup(comPort_->mapToGlobal(at));
}

ORVO_GUI_WINDOW(SettingsWindow, [](WindowContext& context) -> std::unique_ptr<QWidget> {
    return std::make_unique<SettingsWindow>(context.App, context.Core.SettingsScreen,
                                            &context.Main);
});

}  // namespace orvo::gui
