// The layout of both windows and the settings dialog's behaviour, through the real widgets.

#include <QCheckBox>
#include <QGroupBox>
#include <QHelpEvent>
#include <QLabel>
#include <QMenu>
#include <QRadioButton>
#include <QScreen>
#include <QStyleOptionButton>
#include <chrono>
#include <filesystem>

#include "GuiRig.h"
#include "gui/common/DesignFonts.h"
#include "gui/common/DesignLayout.h"
#include "gui/qt/ControlViews.h"

using namespace orvo;
using namespace orvo::gui;
using namespace orvo::gui::test;
using namespace std::chrono_literals;

// Each test builds a program of its own through GuiRig and works its real widgets; only the layout
// table shares one. Opening the settings dialog blocks inside the click on SETTINGS until the
// dialog closes, so whatever must happen while it is open is handed over beforehand, through
// WhileShown or Later. The results are then read on both sides: from the widgets, and from the
// fields of the screens behind them.
class SettingsTest : public QObject {
    Q_OBJECT
  private slots:
    // Qt Test calls this by its name after the last test function. The shared rig therefore lives
    // on beside the rigs of the later tests; if no layout row ran, the pointer is null and the
    // reset does nothing.
    void cleanupTestCase() { layoutRig_.reset(); }
    void Layout_MatchesTheListedPlacesSizesAndFonts_data();
    void Layout_MatchesTheListedPlacesSizesAndFonts();
    void Windows_FixedBordersCaptionsAndPlaces();
    void SettingsDialog_TabOrderAndAccessKeys();
    void SettingsDialog_StoresOnOkOnlyAndAlwaysReopens_data();
    void SettingsDialog_StoresOnOkOnlyAndAlwaysReopens();
    void SettingsDialog_ShowsWhatEachComOpensAndMapsAnAdapter();
    void SettingsDialog_ShownAgain_ArrowKeysMoveTheCheckedPort();
    void RadioGroups_ItemsInTheirRowsClearOfTheFrame();
    void VersionBadge_StaysOnItsPlate_data();
    void VersionBadge_StaysOnItsPlate();

  private:
    // Null until the first layout row builds it. The other tests change settings and ports, so
    // they must not use it.
    std::unique_ptr<GuiRig> layoutRig_;
};

// One row for each control, named after it. Places are relative to the control's own window.
// Values stream into a row in the order of the columns, so a new column needs its value at the
// same position in the loop at the end.
void SettingsTest::Layout_MatchesTheListedPlacesSizesAndFonts_data() {
    QTest::addColumn<QString>("window");
    QTest::addColumn<QString>("control");
    QTest::addColumn<QRect>("place");  // width -1: follows the caption
    QTest::addColumn<int>("pixels");   // character height of the font
    QTest::addColumn<bool>("bold");
    // Plain C strings are enough here: Qt Test stores a streamed C string as a QString, which is
    // what the columns declare.
    struct Row {
        const char* window;
        const char* control;
        QRect place;
        int pixels;
        bool bold;
    };
    const Row rows[] = {
        {"main", "Image2", {0, 0, 334, 367}, 11, false},
        {"main", "Image1", {61, 66, 160, 240}, 11, false},
        {"main", "UnitLabel", {56, 8, -1, 24}, 21, true},
        {"main", "SettingsBitBtn", {265, 79, 70, 25}, 11, true},
        {"main", "VersionBitBtn", {265, 149, 70, 25}, 11, true},
        {"main", "UpdateBitBtn", {265, 196, 70, 25}, 11, true},
        {"main", "CaptureBitBtn", {265, 243, 70, 25}, 11, true},
        {"main", "SaveBitBtn", {265, 290, 70, 25}, 11, true},
        {"main", "RXtestBitBtn", {265, 336, 70, 25}, 11, true},
        {"main", "UserDataBitBtn", {8, 336, 89, 25}, 11, true},
        {"settings", "RadioGroupComPort", {16, 8, 49, 113}, 11, false},
        {"settings", "BitBtnCancel", {136, 168, 57, 25}, 11, false},
        {"settings", "BitBtnOK", {48, 168, 57, 25}, 11, false},
        {"settings", "RadioGroupUnitType", {88, 8, 145, 49}, 11, false},
        {"settings", "Label1", {88, 64, 69, 13}, 11, false},
        {"settings", "Label2", {162, 64, 75, 13}, 11, false},
        {"settings", "Label3", {98, 80, 91, 13}, 11, false},
        {"settings", "CheckBoxBaudOverride", {8, 136, 249, 17}, 11, false},
    };
    for (const Row& r : rows)
        QTest::newRow(r.control) << r.window << r.control << r.place << r.pixels << r.bold;
}

// Compares a control's place and font with its row, then checks that its text fits. The rows only
// read the widgets, so sharing one program cannot let one row disturb another.
void SettingsTest::Layout_MatchesTheListedPlacesSizesAndFonts() {
    QFETCH(QString, window);
    QFETCH(QString, control);
    QFETCH(QRect, place);
    QFETCH(int, pixels);
    QFETCH(bool, bold);
    if (!layoutRig_) layoutRig_ = std::make_unique<GuiRig>();  // one program for the table
    GuiRig& rig = *layoutRig_;
    // The dialog belongs to the settings form and exists before it is first shown, so its layout
    // can be measured without opening it.
    QWidget* parent = window == "main"
                          ? static_cast<QWidget*>(&rig.Main())
                          : rig.program->App.DialogFor(rig.program->Core.SettingsScreen);
    QVERIFY(parent);
    auto* widget = parent->findChild<QWidget*>(control);
    QVERIFY2(widget, "no such control");
    // geometry() is relative to the direct parent. With a panel in between, the listed numbers
    // would be measured from another origin.
    QCOMPARE(widget->parentWidget(), parent);
    const QFont font = widget->font();
    QCOMPARE(font.pixelSize(), pixels);
    QCOMPARE(font.bold(), bold);
    QFontMetrics metrics(font);
    const QString text = ShownText(*widget);
    // Only UnitLabel has width -1. Its expected width is the advance of the text it shows now, in
    // its own font, so it holds for whatever font the machine supplies.
    if (place.width() < 0) place.setWidth(metrics.horizontalAdvance(text));
    QCOMPARE(widget->geometry(), place);

    // Nothing is clipped: every caption, radio item and label fits its room.
    std::vector<QWidget*> captioned{widget};
    // The items of a radio group are separate widgets with captions of their own. For the other
    // controls this normally adds nothing.
    for (auto* radio : widget->findChildren<QRadioButton*>()) captioned.push_back(radio);
    for (QWidget* w : captioned) {
        const QString shown = ShownText(*w);
        // Pictures and other controls without a caption have nothing to clip.
        if (shown.isEmpty()) continue;
        const QFontMetrics m(w->font());
        QVERIFY2(m.horizontalAdvance(shown) <= TextRoom(*w),
                 qPrintable(QStringLiteral("\"%1\" needs %2 px, has %3 (font %4)")
                                .arg(shown)
                                .arg(m.horizontalAdvance(shown))
                                .arg(TextRoom(*w))
                                .arg(QFontInfo(w->font()).family())));
        // One pixel of excess is accepted: the labels 13 pixels high pass with an ascent and
        // descent of up to 14 together.
        if (qobject_cast<QLabel*>(w))
            QVERIFY2(m.ascent() + m.descent() <= w->height() + 1, qPrintable(shown));
        // The items of a group are held to the group's own size as well, since the row gives only
        // one.
        QCOMPARE(w->font().pixelSize(), pixels);  // narrowed at most, never made smaller
    }
    // Image2 lies below everything else.
    if (control == "Image2") QCOMPARE(parent->children().indexOf(widget), 0);
}

// A fixed border shows as equal minimum and maximum sizes, together with the absence of a maximize
// button.
void SettingsTest::Windows_FixedBordersCaptionsAndPlaces() {
    GuiRig rig;
    MainWindow& main = rig.Main();
    QCOMPARE(main.windowTitle(), QStringLiteral("OrvoWare 2004 - v1.40, 03/02/2005"));
    QCOMPARE(main.size(), QSize(334, 367));
    QCOMPARE(main.minimumSize(), main.maximumSize());
    QVERIFY(main.windowFlags() & Qt::WindowMinimizeButtonHint);
    QVERIFY(main.windowFlags() & Qt::WindowSystemMenuHint);
    QVERIFY(!(main.windowFlags() & Qt::WindowMaximizeButtonHint));
    const QPoint screenCentre = main.screen()->availableGeometry().center();
    // Centres are whole pixels, so an even size such as 334 has no exact one and rounding can
    // shift it. Two pixels in all, across and down together, are accepted.
    QVERIFY2((main.frameGeometry().center() - screenCentre).manhattanLength() <= 2,
             qPrintable(QStringLiteral("centre %1,%2, screen centre %3,%4")
                            .arg(main.frameGeometry().center().x())
                            .arg(main.frameGeometry().center().y())
                            .arg(screenCentre.x())
                            .arg(screenCentre.y())));

    FormDialog* settings = rig.program->App.DialogFor(rig.program->Core.SettingsScreen);
    QVERIFY(settings);
    QVERIFY(!settings->isVisible());  // hidden until SETTINGS shows it
    // A failed check inside the lambda returns from the lambda only, and a lambda that never ran
    // cannot fail at all. This flag proves that it was entered.
    bool seen = false;
    WhileShown(
        *settings, [&] { rig.Click("SettingsBitBtn"); },
        [&] {
            seen = true;
            QCOMPARE(settings->windowTitle(), QStringLiteral("Settings"));
            QCOMPARE(settings->size(), QSize(258, 202));
            QCOMPARE(settings->minimumSize(), settings->maximumSize());
            QVERIFY(settings->isModal());
            QVERIFY(!(settings->windowFlags() & Qt::WindowMinimizeButtonHint));
            QVERIFY(!(settings->windowFlags() & Qt::WindowMaximizeButtonHint));
            QVERIFY((settings->geometry().center() - main.geometry().center()).manhattanLength() <=
                    2);
            // Ends the modal showing, and with it the click on SETTINGS that is still waiting for
            // it.
            settings->close();
        });
    QVERIFY(seen);
    QVERIFY(!settings->isVisible());
}

// Follows Qt's focus chain instead of sending Tab keys, then closes the dialog through an access
// key.
void SettingsTest::SettingsDialog_TabOrderAndAccessKeys() {
    GuiRig rig;
    FormDialog* settings = rig.program->App.DialogFor(rig.program->Core.SettingsScreen);
    // Names in the order they are reached, with neighbouring repeats merged.
    QStringList order;
    WhileShown(
        *settings, [&] { rig.Click("SettingsBitBtn"); },
        [&] {
            // Walk the focus chain from the first COM radio button once round.
            QWidget* first = settings->findChild<QWidget*>("RadioGroupComPort_0");
            QWidget* w = first;
            do {
                // The chain also holds widgets that Tab skips, such as labels, so only those
                // accepting focus by Tab count.
                if (w->focusPolicy() & Qt::TabFocus) {
                    // The items RadioGroupComPort_0 to RadioGroupComPort_5 all shorten to
                    // RadioGroupComPort and give one entry. If another control stood between them,
                    // the group would be listed twice and the comparison would fail.
                    QString name = w->objectName().section('_', 0, 0);
                    if (order.isEmpty() || order.back() != name) order << name;
                }
                w = w->nextInFocusChain();
            } while (w && w != first);
            // Alt+O is OK's access key: it stores and closes.
            rig.program->Core.SettingsScreen.RadioGroupUnitType.SetItemIndex(1);
            QTest::keyClick(settings, Qt::Key_O, Qt::AltModifier);
            // The button's click follows its access key at once, as pressed and let go.
            QTRY_VERIFY(!settings->isVisible());
        });
    QCOMPARE(order, (QStringList{"RadioGroupComPort", "BitBtnCancel", "BitBtnOK",
                                 "RadioGroupUnitType", "CheckBoxBaudOverride"}));
    // The unit was changed only in the dialog's control, so a 1 in the main screen's field shows
    // that the key took the storing path and did not merely close the window.
    QCOMPARE(rig.Screen().UnitType, uint8_t(1));
    QVERIFY(!settings->isVisible());
    // The ampersand marks C as the access key, which makes Alt+C work for CANCEL.
    QCOMPARE(settings->findChild<QPushButton*>("BitBtnCancel")->text(), QStringLiteral("&CANCEL"));
    // Here the ampersand belongs to the wording, so the text is compared as the user sees it.
    QCOMPARE(ShownText(*settings->findChild<QLabel*>("Label3")),
             QStringLiteral("Capture & RX Test."));
}

// The first three columns are what the user chooses, closeBy is how the dialog is left, and the
// rest is what must hold afterwards. Items count from 0 and ports from 1: comItem 2 is COM 3, so
// comPort is 3.
void SettingsTest::SettingsDialog_StoresOnOkOnlyAndAlwaysReopens_data() {
    QTest::addColumn<int>("comItem");
    QTest::addColumn<int>("unitItem");
    QTest::addColumn<bool>("tick");
    QTest::addColumn<QString>("closeBy");  // OK, CANCEL or the close box
    QTest::addColumn<int>("comPort");
    QTest::addColumn<int>("defaultBaud");
    QTest::addColumn<int>("altBaud");
    QTest::addColumn<bool>("override");
    QTest::addColumn<bool>("portOpen");
    // Unit item 1 brings a default rate of 9600, and the tick sets the other rate to 38400.
    QTest::newRow("OK Zeph/Halvek with override")
        << 0 << 1 << true << "BitBtnOK" << 1 << 9600 << 38400 << true << true;
    // The choice is stored although the port cannot be opened. Without the tick both rates are the
    // same, 115200.
    QTest::newRow("OK COM3 with nothing there")
        << 2 << 0 << false << "BitBtnOK" << 3 << 115200 << 115200 << false << false;
    // The expected values are those from before the dialog, yet the port must be open: abandoning
    // the changes still reopens it.
    QTest::newRow("CANCEL after changing everything")
        << 3 << 1 << true << "BitBtnCancel" << 1 << 115200 << 115200 << false << true;
    QTest::newRow("close box after changing everything")
        << 3 << 1 << true << "close" << 1 << 115200 << 115200 << false << true;
}

void SettingsTest::SettingsDialog_StoresOnOkOnlyAndAlwaysReopens() {
    QFETCH(int, comItem);
    QFETCH(int, unitItem);
    QFETCH(bool, tick);
    QFETCH(QString, closeBy);
    QFETCH(int, comPort);
    QFETCH(int, defaultBaud);
    QFETCH(int, altBaud);
    QFETCH(bool, override);
    QFETCH(bool, portOpen);
    GuiRig rig;
    TMainScreen& screen = rig.Screen();
    FormDialog* settings = rig.program->App.DialogFor(rig.program->Core.SettingsScreen);
    // Bytes the program has not read yet: a reopening of the port drops them.
    rig.unit.Post([](sim::UnitContext& unit) { unit.SendRaw({1, 2, 3}, 115200, 0ms); });
    // Waits for the bytes to arrive while events keep running. Without this the later check for an
    // empty buffer could pass merely because nothing had come in yet.
    QTRY_COMPARE(screen.Serial->BytesAvailable(), 3u);

    QStringList shownAtOpen;
    // Notes what the dialog shows before touching it, then either makes the row's changes and
    // leaves by closeBy, or just closes it. The same steps thus serve both showings.
    auto playUser = [&](bool change) {
        auto radio = [&](const char* group, int i) {
            return settings->findChild<QRadioButton*>(QStringLiteral("%1_%2").arg(group).arg(i));
        };
        auto* box = settings->findChild<QCheckBox*>("CheckBoxBaudOverride");
        for (int i = 0; i < 6; ++i)
            if (radio("RadioGroupComPort", i)->isChecked())
                shownAtOpen << QString("COM %1").arg(i + 1);
        for (int i = 0; i < 2; ++i)
            if (radio("RadioGroupUnitType", i)->isChecked())
                shownAtOpen << radio("RadioGroupUnitType", i)->text();
        shownAtOpen << (box->isChecked() ? "ticked" : "not ticked");
        if (!change) {
            settings->close();
            return;
        }
        QTest::mouseClick(radio("RadioGroupComPort", comItem), Qt::LeftButton);
        QTest::mouseClick(radio("RadioGroupUnitType", unitItem), Qt::LeftButton);
        // A click toggles the box, so it is clicked only when its state differs from the wanted
        // one.
        if (box->isChecked() != tick) QTest::mouseClick(box, Qt::LeftButton);
        // Any value other than "close" is the object name of the button to press.
        if (closeBy == "close")
            settings->close();
        else
            QTest::mouseClick(settings->findChild<QPushButton*>(closeBy), Qt::LeftButton);
    };
    WhileShown(
        *settings, [&] { rig.Click("SettingsBitBtn"); }, [&] { playUser(true); });
    QVERIFY(!settings->isVisible());
    // The starting point every row relies on: COM 1, the first unit type and no override.
    QCOMPARE(shownAtOpen, (QStringList{"COM 1", "Quillfern", "not ticked"}));

    QCOMPARE(int(screen.ComPort), comPort);
    QCOMPARE(screen.DefaultBaud, defaultBaud);
    QCOMPARE(screen.AltBaud, altBaud);
    QCOMPARE(screen.BaudOverride, override);
    // The unit type has no column of its own: it follows from the rate, 9600 for item 1 and 115200
    // for item 0.
    QCOMPARE(int(screen.UnitType), defaultBaud == 9600 ? 1 : 0);
    QCOMPARE(screen.Serial->IsOpen(), portOpen);
    // The three bytes were waiting before the dialog opened. That they are gone after CANCEL and
    // the close box too shows that the port was reopened there as well.
    QCOMPARE(screen.Serial->BytesAvailable(), 0u);
    auto* label = rig.Find<QLabel>("UnitLabel");
    // The label serves as the warning: hidden while the port is open, shown with the message when
    // it is not.
    QCOMPARE(label->isVisible(), !portOpen);
    if (!portOpen) QCOMPARE(label->text(), QStringLiteral("CHECK PORT SETTINGS!"));
    // Asks the simulated unit which rate it sees, which may take a moment to follow. With the
    // override ticked this is still the default 9600, not 38400.
    if (portOpen) QTRY_COMPARE(rig.unit.CurrentRate(), defaultBaud);

    // The next showing starts from the fields as they are now.
    shownAtOpen.clear();
    // After CANCEL or the close box the original choices must be back, so nothing of the abandoned
    // ones may linger in the widgets.
    WhileShown(
        *settings, [&] { rig.Click("SettingsBitBtn"); }, [&] { playUser(false); });
    QCOMPARE(shownAtOpen, (QStringList{QString("COM %1").arg(comPort),
                                       defaultBaud == 9600 ? "Zeph/Halvek" : "Quillfern",
                                       override ? "ticked" : "not ticked"}));
}

// Follows one mapping from end to end: the tooltip before it, the choice in the context menu, the
// tooltip after it, the stored file, and finally an answer from the unit at the other end.
void SettingsTest::SettingsDialog_ShowsWhatEachComOpensAndMapsAnAdapter() {
    GuiRig rig;
    TMainScreen& screen = rig.Screen();
    // The map goes into the rig's own folder, so the test writes to no real configuration.
    screen.PortMapFile = rig.folder.filePath(QStringLiteral("config/ports.ini")).toStdString();
    // A second unit on an adapter that udev would list, with its stable by-id link.
    sim::UnitSim adapterUnit(sim::SimConfig::Quillfern());
    QVERIFY(adapterUnit.Start());
    // A text of its own tells this unit's answer apart from that of the rig's first unit.
    adapterUnit.SetVersionText("ON THE ADAPTER");
    const std::string stable =
        rig.folder.filePath(QStringLiteral("usb-FTDI_Cable_X1-if00-port0")).toStdString();
    std::filesystem::create_symlink(adapterUnit.SlavePath(), stable);
    PortInfo adapter;
    adapter.DevicePath = adapterUnit.SlavePath();
    adapter.StablePath = stable;
    adapter.Driver = "ftdi_sio";
    adapter.VendorId = "0403";
    adapter.ProductId = "6001";
    adapter.Manufacturer = "FTDI";
    adapter.Product = "Cable";
    adapter.SerialNumber = "X1";
    // Replaces the machine's real port list, so the menu offers the same adapter everywhere. The
    // adapter is captured by copy because the rig, declared earlier, outlives the local variable.
    rig.program->Core.SettingsScreen.PortLister = [adapter] {
        return std::vector<PortInfo>{adapter};
    };
    FormDialog* settings = rig.program->App.DialogFor(rig.program->Core.SettingsScreen);
    const QRect groupPlace(16, 8, 49, 113);

    QStringList tips;
    // The tooltip as the user's pointer resting on the entry brings it up.
    auto tip = [&](int i) {
        auto* radio =
            settings->findChild<QRadioButton*>(QStringLiteral("RadioGroupComPort_%1").arg(i));
        QHelpEvent hover(QEvent::ToolTip, radio->rect().center(),
                         radio->mapToGlobal(radio->rect().center()));
        // The text is read only after the event has been delivered, so a tooltip filled in by the
        // hover is the one returned.
        QApplication::sendEvent(radio, &hover);
        return radio->toolTip();
    };
    WhileShown(
        *settings, [&] { rig.Click("SettingsBitBtn"); },
        [&] {
            auto* group = settings->findChild<QGroupBox*>("RadioGroupComPort");
            // Both are taken before the mapping: COM1 opens the port given on the command line,
            // COM2 its usual device.
            tips << tip(0) << tip(1);
            // The context menu on COM2's entry offers the detected adapter.
            auto* com2 = settings->findChild<QRadioButton*>("RadioGroupComPort_1");
            // Raises the signal directly, in place of a right click. The position is in the
            // group's coordinates, as is the geometry of its radio button.
            emit group->customContextMenuRequested(com2->geometry().center());
            // The next steps run while the menu is up, so the handler must show it without waiting
            // for a choice. A menu that blocked would stop the test here.
            auto* menu = settings->findChild<QMenu*>("PortMappingMenu");
            QVERIFY(menu);
            QAction* offered = nullptr;
            // An entry is recognised by the device path it starts with; what follows the path is
            // left open.
            for (QAction* action : menu->actions())
                if (action->text().startsWith(QString::fromStdString(adapter.DevicePath)))
                    offered = action;
            QVERIFY(offered);
            // Triggering the action from code does not take the menu down as a user's click would,
            // so it is closed separately.
            offered->trigger();
            menu->close();
            tips << tip(1);
            QTest::mouseClick(com2, Qt::LeftButton);
            QTest::mouseClick(settings->findChild<QPushButton*>("BitBtnOK"), Qt::LeftButton);
        });
    // Guards the indexing below, and shows that the steps in the dialog got past the mapping.
    QCOMPARE(tips.size(), 3);
    QCOMPARE(tips[0], QString::fromStdString("COM1 opens " + rig.unit.SlavePath() + " [--port]"));
    // Only the beginning is fixed; the whole text is printed on a mismatch.
    QVERIFY2(tips[1].startsWith("COM2 opens /dev/ttyS1"), qPrintable(tips[1]));
    QCOMPARE(tips[2], QString::fromStdString("COM2 opens " + stable + " (" + adapter.DevicePath +
                                             "): FTDI Cable (0403:6001, serial X1) [port map]"));
    // Stored by its stable name; the list's place did not move.
    QFile file(QString::fromStdString(screen.PortMapFile));
    QVERIFY(file.open(QIODevice::ReadOnly));
    // The entry must hold the link and not the device path, which can change when an adapter is
    // plugged in again.
    QVERIFY(file.readAll().contains(QByteArray("COM2=") + QByteArray::fromStdString(stable)));
    QCOMPARE(settings->findChild<QGroupBox*>("RadioGroupComPort")->geometry(), groupPlace);

    // OK with COM2: the port opens through the map and reaches the unit on the adapter.
    QCOMPARE(int(screen.ComPort), 2);
    QVERIFY(screen.Serial->IsOpen());
    // The menu has gone; the next click is the technician's on VERSION.
    QTRY_VERIFY(QApplication::activePopupWidget() == nullptr);
    rig.Click("VersionBitBtn");
    QTRY_COMPARE(rig.Find<QLabel>("UnitLabel")->text(), QStringLiteral("ON THE ADAPTER"));
    // The whole way from mapping to answer must not have raised a message box.
    QVERIFY(rig.user.Messages.empty());
}

// The test object is declared after the application and so destroyed before it, as widgets must
// not outlive the QApplication.
int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("OrvoUpdate"));
    SettingsTest test;
    return QTest::qExec(&test, argc, argv);
}

// The items stand in the classic toolkit's rows, and each radio's indicator lies inside the
// frame, clear of its lines.
// A keyboard user: Down twice chooses COM 3, Alt+C abandons it (an access key leaves the focus
// on COM 3's item). The next showing checks COM 1 again, and the focus is there too: Down then
// chooses COM 2, where on the abandoned item it would only have moved the focus.
void SettingsTest::SettingsDialog_ShownAgain_ArrowKeysMoveTheCheckedPort() {
    // Two showings of the same dialog object, since the focus left over from the first is what
    // could mislead the second.
    GuiRig rig;
    FormDialog* settings = rig.program->App.DialogFor(rig.program->Core.SettingsScreen);
    const auto item = [&](int i) {
        return settings->findChild<QRadioButton*>(QStringLiteral("RadioGroupComPort_%1").arg(i));
    };
    // Keys go where a user's go: to the widget with the keyboard focus.
    const auto type = [](Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
        // The widget is looked up anew for each key, because the key before may have moved the
        // focus.
        QTest::keyClick(QApplication::focusWidget(), key, modifiers);
    };
    // What one showing looked like to a keyboard user; the pointers stay null if the dialog never
    // got the keyboard.
    struct Showing {
        bool active = false;
        QWidget* focusAtOpen = nullptr;
        QWidget* focusAtClose = nullptr;
    };
    // Opens the dialog, types the keys and returns once it has closed. The last key must be the
    // one that closes it, and the list must not be empty, since its last element is always taken.
    const auto show = [&](const std::vector<std::pair<Qt::Key, Qt::KeyboardModifiers>>& keys) {
        Showing seen;
        // Queued before the click, because the click returns only after the dialog has closed. For
        // the same reason the reference to the local result is still valid when this runs.
        Later(0, [&] {
            // The dialog has the keyboard once one of its controls has the focus.
            seen.active = QTest::qWaitFor(
                [&] { return settings->isAncestorOf(QApplication::focusWidget()); });
            // Closing the dialog here lets the waiting click return, so the test reports a failure
            // instead of hanging.
            if (!seen.active) {
                settings->close();
                return;
            }
            seen.focusAtOpen = QApplication::focusWidget();
            // Types all keys but the last, so the focus can be noted while the dialog is still
            // open. For Down, Down, Alt+C it is noted after the second Down.
            for (size_t i = 0; i + 1 < keys.size(); ++i) type(keys[i].first, keys[i].second);
            seen.focusAtClose = QApplication::focusWidget();
            type(keys.back().first, keys.back().second);
        });
        rig.Click("SettingsBitBtn");
        return seen;
    };

    const Showing first = show({{Qt::Key_Down, Qt::NoModifier},
                                {Qt::Key_Down, Qt::NoModifier},
                                {Qt::Key_C, Qt::AltModifier}});
    QVERIFY2(first.active, "the dialog never took the keyboard");
    QCOMPARE(first.focusAtOpen, item(0));
    // Two steps down from item 0 lead to item 2, which is COM 3.
    QCOMPARE(first.focusAtClose, item(2));
    QVERIFY(!settings->isVisible());
    // Alt+C abandoned COM 3, so the stored port is still COM 1.
    QCOMPARE(int(rig.Screen().ComPort), 1);

    const Showing again = show({{Qt::Key_Down, Qt::NoModifier}, {Qt::Key_O, Qt::AltModifier}});
    QVERIFY2(again.active, "the dialog never took the keyboard");
    QCOMPARE(again.focusAtOpen, item(0));
    // One step down from the checked item 0. Had the focus stayed on item 2, the key would have
    // started from there.
    QCOMPARE(again.focusAtClose, item(1));
    QCOMPARE(int(rig.Screen().ComPort), 2);
}

// Checks each item twice: its place against the shared layout calculation, and its indicator as
// the running style would draw it.
void SettingsTest::RadioGroups_ItemsInTheirRowsClearOfTheFrame() {
    GuiRig rig;
    QWidget* settings = rig.program->App.DialogFor(rig.program->Core.SettingsScreen);
    QVERIFY(settings);
    const auto groups = settings->findChildren<RadioGroupView*>();
    QCOMPARE(groups.size(), 2);
    for (RadioGroupView* group : groups) {
        // Uses the group's actual size and font height, so the expected rows follow the font in
        // use.
        const std::vector<Rect> places =
            RadioItemPlaces(group->width(), group->height(), int(group->Buttons().size()),
                            QFontMetrics(group->font()).height());
        for (size_t i = 0; i < group->Buttons().size(); ++i) {
            QRadioButton* radio = group->Buttons()[i];
            const Rect& p = places[i];
            QCOMPARE(radio->geometry(), QRect(p.Left, p.Top, p.Width, p.Height));
            QStyleOptionButton option;
            option.initFrom(radio);
            // The style gives the indicator relative to the radio button. Moving it by the
            // button's position puts it in the group's coordinates, where the frame is measured.
            const QRect indicator =
                radio->style()
                    ->subElementRect(QStyle::SE_RadioButtonIndicator, &option, radio)
                    .translated(radio->pos());
            const QString where = QStringLiteral("%1 item %2: indicator %3,%4 %5x%6, frame top %7")
                                      .arg(group->objectName())
                                      .arg(i)
                                      .arg(indicator.x())
                                      .arg(indicator.y())
                                      .arg(indicator.width())
                                      .arg(indicator.height())
                                      .arg(group->FrameTop());
            // Two pixel rows or columns stay free at each side checked. In the group 49 high, the
            // indicator's last row must be above 47, so 46 at the latest; at the left it may start
            // at column 2.
            QVERIFY2(indicator.top() > group->FrameTop() + 1, qPrintable(where));
            QVERIFY2(indicator.bottom() < group->height() - 2, qPrintable(where));
            QVERIFY2(indicator.left() > 1, qPrintable(where));
        }
    }
}

void SettingsTest::VersionBadge_StaysOnItsPlate_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("whole");  // shown as it is, without an ellipsis
    QTest::newRow("design caption") << QStringLiteral("VERSION") << true;
    QTest::newRow("a unit's text") << QStringLiteral("QUILLFERN SIM V1.40") << true;
    // Too long for the plate even when narrowed, so it must be cut.
    QTest::newRow("longer") << QStringLiteral("QUILLFERN SIM V1.40 BUILD 2026-12-21 RC7") << false;
    // A run of wide letters, as the extreme case.
    QTest::newRow("99 bytes") << QString(99, QLatin1Char('W')) << false;
}

// The badge grows with its text up to the plate's edge; a longer text is narrowed, then cut,
// and the tooltip holds it whole. The ink of the text never leaves the silver box.
void SettingsTest::VersionBadge_StaysOnItsPlate() {
    QFETCH(QString, text);
    QFETCH(bool, whole);
    GuiRig rig;
    // The caption is set on the program's control, not on the widget, so the path from one to the
    // other is tested too.
    rig.program->Core.MainScreen.UnitLabel.SetCaption(text.toStdString());
    rig.program->Core.MainScreen.UnitLabel.Show();
    auto* badge = rig.Main().findChild<QLabel*>("UnitLabel");
    QVERIFY(badge);
    // The limit comes from the layout's own lookup, so the test follows if the plate changes.
    const int edge = *AutoSizeRightEdge(kMainWindowName, "UnitLabel");
    // right() is the last column inside the badge, so it may touch the edge but not cover it.
    QVERIFY2(badge->geometry().right() < edge,
             qPrintable(QStringLiteral("right edge %1").arg(badge->geometry().right())));
    // The badge grows to the right only: its left side stays at the 56 of the layout table.
    QCOMPARE(badge->geometry().left(), 56);
    const QFontMetrics metrics(badge->font());
    // Ink and advance are checked separately, because a glyph can reach beyond its advance.
    QVERIFY(metrics.boundingRect(badge->text()).right() < badge->width());
    QVERIFY(metrics.horizontalAdvance(badge->text()) <= badge->width());
    // A cut text differs from the full one, so equality means it was shown whole. Only then is the
    // tooltip empty.
    QCOMPARE(badge->text() == text, whole);
    QCOMPARE(badge->toolTip(), whole ? QString() : text);
}

#include "tst_settings.moc"
