// The update window driven like a technician would, against the simulated unit.

#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <cstdlib>

#include "GuiRig.h"
#include "gui/qt/Fonts.h"
#include "gui/qt/UpdateWindow.h"
#include "sim/UpdateUnit.h"

using namespace orvo;
using namespace orvo::gui;
using namespace orvo::gui::test;
using namespace std::chrono_literals;

namespace {

std::vector<uint8_t> Pattern(size_t n) {
    std::vector<uint8_t> bytes(n);
    for (size_t i = 0; i < n; ++i) bytes[i] = static_cast<uint8_t>((i * 31 + 7) ^ (i >> 8));
    return bytes;
}

// A firmware file for the sample configuration's Quillfern (a stream update at 115200).
QString WriteFirmware(GuiRig& rig, const std::vector<uint8_t>& bytes) {
    const QString path = rig.folder.filePath(QStringLiteral("Quillfern_fw.bin"));
    QFile file(path);
    if (file.open(QIODevice::WriteOnly))
        file.write(reinterpret_cast<const char*>(bytes.data()), qsizetype(bytes.size()));
    return path;
}

// Shows the update window from the main window and runs play inside it once it is shown; the
// window closes after play unless play left a close pending.
void WithUpdateWindow(GuiRig& rig, std::function<void(FormDialog&)> play) {
    FormDialog* window = rig.program->App.DialogFor(rig.program->Core.UpdateScreen);
    QVERIFY(window);
    WhileShown(
        *window, [&rig] { rig.Click("UpdateBitBtn"); }, [window, play] { play(*window); });
}

// The file dialog of SELECT FILE gets path typed into its name field.
void Choose(GuiRig& rig, const QString& path) {
    rig.user.OnFileDialog = [path](QFileDialog& files) { dialog::Choose(files, path); };
}

template <class W>
W* Child(FormDialog& w, const char* name) {
    return w.findChild<W*>(QString::fromLatin1(name));
}

}  // namespace

class UpdateWindowTest : public QObject {
    Q_OBJECT
  private slots:
    void Window_CaptionBorderAndPlace();
    void Controls_AtTheirPlacesWithTheirFonts_data();
    void Controls_AtTheirPlacesWithTheirFonts();
    void Update_RunsFromTheWindow();
    void CloseDuringUpdate_WaitsForTheUpdateToEnd();
    void Cancel_CutsAWriteToAUnitThatStoppedReading();
};

void UpdateWindowTest::Window_CaptionBorderAndPlace() {
    GuiRig rig;
    QVERIFY(rig.created);
    bool looked = false;
    WithUpdateWindow(rig, [&](FormDialog& w) {
        looked = true;
        QCOMPARE(w.windowTitle(), QStringLiteral("Update Unit"));
        QCOMPARE(w.size(), QSize(401, 121));
        QCOMPARE(w.minimumSize(), w.maximumSize());
        QVERIFY(w.isModal());
        QVERIFY(w.windowFlags() & Qt::WindowStaysOnTopHint);
        QVERIFY(w.windowFlags() & Qt::WindowSystemMenuHint);
        QVERIFY(!(w.windowFlags() & Qt::WindowMinMaxButtonsHint));
        const QPoint offset = w.geometry().center() - rig.Main().geometry().center();
        QVERIFY2(std::abs(offset.x()) <= 2 && std::abs(offset.y()) <= 2,
                 qPrintable(QStringLiteral("%1,%2 from the main window's centre")
                                .arg(offset.x())
                                .arg(offset.y())));
        QCOMPARE(Child<QLineEdit>(w, "FileNameEdit")->text(), QStringLiteral("(NONE SELECTED)"));
        QVERIFY(Child<QLineEdit>(w, "FileNameEdit")->isReadOnly());
        QVERIFY(!Child<QPushButton>(w, "UpdateBitBtn")->isEnabled());
        QVERIFY(!Child<QPushButton>(w, "CancelBitBtn")->isEnabled());
        for (const char* counter : {"LabelRetry", "LabelRetryErrors", "LabelBlocks"})
            QVERIFY2(!Child<QLabel>(w, counter)->isVisible(), counter);
    });
    QVERIFY(looked);
}

void UpdateWindowTest::Controls_AtTheirPlacesWithTheirFonts_data() {
    QTest::addColumn<QRect>("place");  // width -1: follows the caption
    QTest::addColumn<int>("pixels");
    QTest::addColumn<bool>("bold");
    QTest::newRow("SelectFileBitBtn") << QRect(0, 2, 89, 25) << 11 << true;
    QTest::newRow("FileNameEdit") << QRect(96, 4, 313, 21) << 11 << false;
    QTest::newRow("LabelRetry") << QRect(0, 26, -1, 13) << 11 << false;
    QTest::newRow("LabelRetryErrors") << QRect(0, 39, -1, 13) << 11 << false;
    QTest::newRow("LabelBlocks") << QRect(0, 51, -1, 13) << 11 << false;
    QTest::newRow("UpdateBitBtn") << QRect(152, 35, 105, 25) << 11 << true;
    QTest::newRow("CancelBitBtn") << QRect(280, 35, 105, 25) << 11 << true;
    QTest::newRow("StatusLabel") << QRect(0, 67, 409, 27) << 19 << true;
    QTest::newRow("ProgressBar1") << QRect(-8, 96, 409, 25) << -1 << false;
}

void UpdateWindowTest::Controls_AtTheirPlacesWithTheirFonts() {
    QFETCH(QRect, place);
    QFETCH(int, pixels);
    QFETCH(bool, bold);
    GuiRig rig;
    QVERIFY(rig.created);
    const QString name = QString::fromLatin1(QTest::currentDataTag());
    WithUpdateWindow(rig, [&](FormDialog& w) {
        auto* widget = w.findChild<QWidget*>(name);
        QVERIFY2(widget, "no such control");
        QCOMPARE(widget->parentWidget(), &w);
        if (place.width() < 0) place.setWidth(widget->width());
        QCOMPARE(widget->geometry(), place);
        if (pixels > 0) {
            QCOMPARE(widget->font().pixelSize(), pixels);
            // "Arial Black" is a heavy face of its own; its weight is the font's.
            if (name != QStringLiteral("StatusLabel")) QCOMPARE(widget->font().bold(), bold);
        }
        if (auto* label = qobject_cast<QLabel*>(widget)) {
            const bool transparent = name == QStringLiteral("LabelBlocks");
            QCOMPARE(label->autoFillBackground(), !transparent);
            if (name == QStringLiteral("StatusLabel")) {
                QVERIFY(label->alignment() & Qt::AlignHCenter);
                const QFont face = WindowFont(Face::ArialBlack, 19);
                QCOMPARE(label->font().family(), face.family());
                QCOMPARE(label->font().weight(), face.weight());
            }
        }
    });
}

// SELECT FILE through the Qt file dialog, UPDATE UNIT, the success message, and the status
// colour while the update works.
void UpdateWindowTest::Update_RunsFromTheWindow() {
    // The unit reads at the line's speed, so that its programming time starts when the line has
    // carried the image: an instant reader would have answered before the window shows that it
    // waits for the unit.
    sim::SimConfig config = sim::SimConfig::Quillfern();
    config.PaceInput = true;
    GuiRig rig(true, config);
    QVERIFY(rig.created);
    sim::UpdateUnit unit(rig.unit, {.ProgramTimeMs = 300});
    const std::vector<uint8_t> firmware = Pattern(25000);
    const QString path = WriteFirmware(rig, firmware);
    Choose(rig, path);
    QColor busyColour;
    WithUpdateWindow(rig, [&](FormDialog& w) {
        QTest::mouseClick(Child<QPushButton>(w, "SelectFileBitBtn"), Qt::LeftButton);
        QCOMPARE(rig.user.FileDialogsShown, 1);
        QCOMPARE(Child<QLineEdit>(w, "FileNameEdit")->text(), QFileInfo(path).absoluteFilePath());
        auto* update = Child<QPushButton>(w, "UpdateBitBtn");
        QVERIFY(update->isEnabled());
        // Header, 25000 bytes and their CRC, the shortest acknowledgement at 115200 with 2 stop
        // bits, and the 500 ms after the header.
        QCOMPARE(update->toolTip(), QStringLiteral("about 2.9 s at 115200"));
        auto* status = Child<QLabel>(w, "StatusLabel");
        QTimer poll;
        poll.setInterval(5);
        QObject::connect(&poll, &QTimer::timeout, [&] {
            if (status->text() == QStringLiteral("WAITING FOR UNIT TO PROGRAM..."))
                busyColour = status->palette().color(QPalette::Window);
        });
        poll.start();
        QTest::mouseClick(update, Qt::LeftButton);
        poll.stop();
        QVERIFY(status->text().isEmpty());
        QVERIFY(update->isEnabled());
        QVERIFY(!Child<QPushButton>(w, "CancelBitBtn")->isEnabled());
        QCOMPARE(Child<QProgressBar>(w, "ProgressBar1")->value(), 0);
    });
    QCOMPARE(busyColour, QColor(255, 0, 0));
    QCOMPARE(unit.Record().Image, firmware);
    QCOMPARE(rig.user.Messages.size(), size_t{1});
    QCOMPARE(rig.user.Messages[0].Text, QStringLiteral("Programming Successful!"));
    QCOMPARE(rig.user.Messages[0].Caption, QStringLiteral("Program"));
}

// The close box during an update is held: the update runs to its end (the unit has the whole
// image), then the window closes.
void UpdateWindowTest::CloseDuringUpdate_WaitsForTheUpdateToEnd() {
    GuiRig rig;
    QVERIFY(rig.created);
    sim::UpdateUnit unit(rig.unit, {.ProgramTimeMs = 1500});
    const std::vector<uint8_t> firmware = Pattern(40000);
    Choose(rig, WriteFirmware(rig, firmware));
    bool closedWhileBusy = false;
    bool openAfterClose = false;
    bool imageCompleteWhenClosed = false;
    FormDialog* window = rig.program->App.DialogFor(rig.program->Core.UpdateScreen);
    QVERIFY(window);
    QObject::connect(window, &QDialog::finished, [&] {
        imageCompleteWhenClosed = unit.Record().Finished && unit.Record().Image == firmware;
    });
    WithUpdateWindow(rig, [&](FormDialog& w) {
        QTest::mouseClick(Child<QPushButton>(w, "SelectFileBitBtn"), Qt::LeftButton);
        QCOMPARE(rig.user.FileDialogsShown, 1);
        auto* status = Child<QLabel>(w, "StatusLabel");
        QTimer poll;
        poll.setInterval(5);
        QObject::connect(&poll, &QTimer::timeout, [&] {
            if (closedWhileBusy || status->text() != QStringLiteral("TRANSMITTING DATA..."))
                return;
            closedWhileBusy = true;
            w.close();
            openAfterClose = w.isVisible();
        });
        poll.start();
        QTest::mouseClick(Child<QPushButton>(w, "UpdateBitBtn"), Qt::LeftButton);
        poll.stop();
    });
    QVERIFY(closedWhileBusy);
    QVERIFY2(openAfterClose, "the window stays while the update runs");
    QVERIFY(!window->isVisible());
    QVERIFY2(imageCompleteWhenClosed, "the window closed before the update had ended");
    QCOMPARE(rig.user.Messages.size(), size_t{1});
    QCOMPARE(rig.user.Messages[0].Text, QStringLiteral("Programming Successful!"));
    // FormClose ran once the window had closed.
    QCOMPARE(rig.program->Core.UpdateScreen.CancelRequested, uint8_t{1});
}

// A unit that has stopped reading holds the firmware's write; the window stays live and its
// CANCEL ends the write and the update.
void UpdateWindowTest::Cancel_CutsAWriteToAUnitThatStoppedReading() {
    sim::SimConfig config = sim::SimConfig::Quillfern();
    config.StopReadingAfterBytes = 20000;
    GuiRig rig(true, config);
    QVERIFY(rig.created);
    sim::UpdateUnit unit(rig.unit, {.Ack = sim::StreamAck::None});
    Choose(rig, WriteFirmware(rig, Pattern(2000000)));
    QElapsedTimer sinceClick;
    WithUpdateWindow(rig, [&](FormDialog& w) {
        QTest::mouseClick(Child<QPushButton>(w, "SelectFileBitBtn"), Qt::LeftButton);
        QCOMPARE(rig.user.FileDialogsShown, 1);
        auto* cancel = Child<QPushButton>(w, "CancelBitBtn");
        QElapsedTimer transmitting;
        QTimer poll;
        poll.setInterval(10);
        QObject::connect(&poll, &QTimer::timeout, [&] {
            if (sinceClick.isValid() || !cancel->isEnabled()) return;
            if (!transmitting.isValid()) transmitting.start();
            // By then the pieces have filled the terminal and a write waits for room.
            if (transmitting.elapsed() < 500) return;
            sinceClick.start();
            QTest::mouseClick(cancel, Qt::LeftButton);
        });
        poll.start();
        QTest::mouseClick(Child<QPushButton>(w, "UpdateBitBtn"), Qt::LeftButton);
        poll.stop();
        QVERIFY2(sinceClick.isValid(), "the window did not answer during the write");
        QVERIFY2(sinceClick.elapsed() < 1000, "CANCEL did not end the write");
        QVERIFY(Child<QLabel>(w, "StatusLabel")->text().isEmpty());
    });
    QVERIFY(rig.user.Messages.empty());
    QVERIFY(!unit.Record().Finished);
}

QTEST_MAIN(UpdateWindowTest)
#include "tst_update.moc"
