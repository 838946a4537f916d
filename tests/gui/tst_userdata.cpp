// The user data window driven like a technician would, against the simulated unit.

#include <QFileInfo>
#include <QLabel>
#include <QProgressBar>

#include "GuiRig.h"
#include "gui/qt/UserDataWindow.h"
#include "sim/UserDataUnit.h"

using namespace orvo;
using namespace orvo::gui;
using namespace orvo::gui::test;

namespace {

QByteArray Pattern(uint32_t n) {
    const std::vector<uint8_t> block = sim::UserDataPattern(n);
    return QByteArray(reinterpret_cast<const char*>(block.data()), qsizetype(block.size()));
}

QByteArray ReadAll(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

}  // namespace

class UserDataWindowTest : public QObject {
    Q_OBJECT
  private slots:
    void Window_CaptionPlacesFontsAndBorder();
    void Save_EndsInTheStatusAndFileOfItsEnd_data();
    void Save_EndsInTheStatusAndFileOfItsEnd();
    void CloseDuringSave_WaitsForTheSaveToEnd();
};

// Shows the user data window from the main window and runs play inside it once it is shown;
// the window closes after play unless play left a close pending.
static void WithUserDataWindow(GuiRig& rig, std::function<void(FormDialog&)> play) {
    FormDialog* window = rig.program->App.DialogFor(rig.program->Core.UserDataScreen);
    QVERIFY(window);
    WhileShown(
        *window, [&rig] { rig.Click("UserDataBitBtn"); }, [window, play] { play(*window); });
}

void UserDataWindowTest::Window_CaptionPlacesFontsAndBorder() {
    GuiRig rig;
    QVERIFY(rig.created);
    bool looked = false;
    WithUserDataWindow(rig, [&](FormDialog& w) {
        looked = true;
        QCOMPARE(w.windowTitle(), QStringLiteral("User Data"));
        QCOMPARE(w.size(), QSize(371, 144));
        QVERIFY(w.isModal());
        QVERIFY(w.windowFlags() & Qt::WindowStaysOnTopHint);
        QVERIFY(!(w.windowFlags() & Qt::WindowMinMaxButtonsHint));
        const QPoint mainCentre = rig.Main().mapToGlobal(rig.Main().rect().center());
        const QPoint centre = w.mapToGlobal(w.rect().center());
        QVERIFY2((mainCentre - centre).manhattanLength() <= 4, "centred on the main window");

        struct Row {
            const char* name;
            QRect place;
            int pixels;
            bool bold;
        };
        const Row rows[] = {
            {"SaveUserDataBitBtn", {56, 8, 177, 25}, 11, true},
            {"SendUserDataBitBtn", {56, 48, 177, 25}, 11, true},
            {"UserDataProgressBar", {0, 112, 369, 32}, -1, false},
            {"CancelBitBtn", {264, 24, 89, 33}, 24, true},
            {"UserDataStatusLabel", {0, 88, 369, 25}, 19, true},  // black weight
        };
        for (const Row& r : rows) {
            auto* widget = w.findChild<QWidget*>(QString::fromLatin1(r.name));
            QVERIFY2(widget, r.name);
            QCOMPARE(widget->geometry(), r.place);
            if (r.pixels < 0) continue;
            QCOMPARE(widget->font().pixelSize(), r.pixels);
            QCOMPARE(widget->font().bold(), r.bold);
        }
        auto* cancel = w.findChild<QPushButton*>(QStringLiteral("CancelBitBtn"));
        QVERIFY(!cancel->isEnabled());
        QCOMPARE(cancel->palette().color(QPalette::Active, QPalette::ButtonText),
                 QColor(255, 0, 0));
        auto* status = w.findChild<QLabel*>(QStringLiteral("UserDataStatusLabel"));
        QVERIFY(status->alignment() & Qt::AlignHCenter);
        QCOMPARE(status->text(), QString());
    });
    QVERIFY(looked);
}

void UserDataWindowTest::Save_EndsInTheStatusAndFileOfItsEnd_data() {
    QTest::addColumn<bool>("choose");
    QTest::addColumn<QString>("status");
    QTest::addColumn<QColor>("colour");
    QTest::newRow("saved") << true << "DONE!" << QColor(0, 128, 0);
    QTest::newRow("dialog dismissed") << false << "RECEIVING DATA..." << QColor(255, 255, 0);
}

void UserDataWindowTest::Save_EndsInTheStatusAndFileOfItsEnd() {
    QFETCH(bool, choose);
    QFETCH(QString, status);
    QFETCH(QColor, colour);
    GuiRig rig;
    QVERIFY(rig.created);
    const QString target = rig.folder.filePath(QStringLiteral("data.usr"));
    QStringList seen;
    rig.user.OnFileDialog = [&](QFileDialog& dialog) {
        // The default name "data" with the default extension.
        seen << dialog.windowTitle() << dialog.nameFilters().join(';') << dialog.defaultSuffix()
             << QFileInfo(dialog.selectedFiles().value(0)).fileName();
        if (choose)
            dialog::Choose(dialog, target);
        else
            dialog::Cancel(dialog);
    };
    const QString previous = QDir::currentPath();
    QDir::setCurrent(rig.folder.path());
    WithUserDataWindow(rig, [&](FormDialog& w) {
        QTest::mouseClick(w.findChild<QPushButton*>(QStringLiteral("SaveUserDataBitBtn")),
                          Qt::LeftButton);
        auto* label = w.findChild<QLabel*>(QStringLiteral("UserDataStatusLabel"));
        QCOMPARE(label->text(), status);
        QCOMPARE(label->palette().color(QPalette::Window), colour);
        QCOMPARE(w.findChild<QProgressBar*>(QStringLiteral("UserDataProgressBar"))->value(), 0);
        QVERIFY(w.findChild<QPushButton*>(QStringLiteral("SaveUserDataBitBtn"))->isEnabled());
        QVERIFY(w.findChild<QPushButton*>(QStringLiteral("SendUserDataBitBtn"))->isEnabled());
        QVERIFY(!w.findChild<QPushButton*>(QStringLiteral("CancelBitBtn"))->isEnabled());
    });
    QDir::setCurrent(previous);

    QCOMPARE(rig.user.FileDialogsShown, 1);
    QCOMPARE(seen, (QStringList{"Save User Data As", "User Data (*.usr)", "usr", "data.usr"}));
    QVERIFY(rig.user.Messages.empty());
    if (choose)
        QCOMPARE(ReadAll(target), Pattern(1000));
    else
        QVERIFY(!QFileInfo::exists(target));
}

// The close box during a save is held: the save runs to its end, then the window closes.
void UserDataWindowTest::CloseDuringSave_WaitsForTheSaveToEnd() {
    sim::SimConfig config = sim::SimConfig::Quillfern();
    config.ProcessingDelayMs = 300;
    GuiRig rig(true, config);
    QVERIFY(rig.created);
    const QString target = rig.folder.filePath(QStringLiteral("kept.usr"));
    rig.user.OnFileDialog = [&](QFileDialog& files) { dialog::Choose(files, target); };
    bool closedWhileReceiving = false;
    bool openAfterClose = false;
    WithUserDataWindow(rig, [&](FormDialog& w) {
        auto* label = w.findChild<QLabel*>(QStringLiteral("UserDataStatusLabel"));
        QTimer poll;
        poll.setInterval(5);
        QObject::connect(&poll, &QTimer::timeout, [&] {
            if (closedWhileReceiving || label->text() != QStringLiteral("RECEIVING DATA..."))
                return;
            closedWhileReceiving = true;
            w.close();
            openAfterClose = w.isVisible();
        });
        poll.start();
        QTest::mouseClick(w.findChild<QPushButton*>(QStringLiteral("SaveUserDataBitBtn")),
                          Qt::LeftButton);
        poll.stop();
        QCOMPARE(label->text(), QStringLiteral("DONE!"));
    });
    QVERIFY(closedWhileReceiving);
    QVERIFY2(openAfterClose, "the window stays while the save runs");
    QVERIFY(!rig.program->App.DialogFor(rig.program->Core.UserDataScreen)->isVisible());
    QCOMPARE(rig.user.FileDialogsShown, 1);
    QCOMPARE(ReadAll(target), Pattern(1000));
}

QTEST_MAIN(UserDataWindowTest)
#include "tst_userdata.moc"
