// The main window driven like a technician would, against the simulated unit.

#include <QCheckBox>
#include <QComboBox>
#include <QFileInfo>
#include <QImageReader>
#include <QLabel>
#include <QRadioButton>
#include <QSignalSpy>
#include <thread>

#include "GuiRig.h"
#include "commands/CaptureDecode.h"

using namespace orvo;
using namespace orvo::gui;
using namespace orvo::gui::test;

namespace {

// One expected point of a shown picture: column X, row Y and the value that red, green and blue
// all must have. The capture test also counts the entries with Grey other than 255, so a row must
// list each dark pixel once and leave none out.
struct Pixel {
    int X, Y;
    int Grey;
};

// Zero-filled payload with head written over its first bytes: Payload(1040, {0x80}) is 0x80
// followed by 1039 zeros. head must not be longer than length, since the copy does not check.
std::vector<uint8_t> Payload(size_t length, std::vector<uint8_t> head) {
    std::vector<uint8_t> payload(length, 0);
    std::copy(head.begin(), head.end(), payload.begin());
    return payload;
}

// The picture the capture view shows on screen, pixel for pixel.
QImage ShownPicture(ImageView& view) {
    // RGB32 makes pixel() comparable with qRgb() and lets two pictures be compared whole, whatever
    // format the pixmap had. The grab is in device pixels, so the size checks below rely on a
    // device pixel ratio of 1.
    QImage image = view.grab().toImage().convertToFormat(QImage::Format_RGB32);
    return image;
}

}  // namespace

// Lets QTest::addColumn and QFETCH carry these types as test data. The macro specialises a Qt
// template, so it has to stand outside the unnamed namespace.
Q_DECLARE_METATYPE(std::vector<uint8_t>)
Q_DECLARE_METATYPE(std::vector<Pixel>)

class MainWindowTest : public QObject {
    Q_OBJECT
  private slots:
    // Qt Test runs each private slot as a test and pairs it with the slot of the same name plus
    // _data, which supplies its rows. Renaming one of a pair without the other leaves the test
    // without its data.
    void Version_ShowsUnitText_OrReportsPort_data();
    void Version_ShowsUnitText_OrReportsPort();
    void Capture_PaintsImage1PixelExact_data();
    void Capture_PaintsImage1PixelExact();
    void Capture_BuiltInPicture_ViewEqualsDecodedPicture();
    void Save_WritesBitmapThroughDialog_data();
    void Save_WritesBitmapThroughDialog();
    void VersionWait_OtherButtonsRunNested();
    void HandlerException_IsShownAndProgramGoesOn();
};

// Column names and types must match the QFETCH lines of the test exactly, because they are looked
// up by name at run time.
void MainWindowTest::Version_ShowsUnitText_OrReportsPort_data() {
    QTest::addColumn<bool>("mapped");
    QTest::addColumn<QByteArray>("version");
    QTest::addColumn<QString>("label");
    QTest::addColumn<QStringList>("messages");
    QTest::newRow("unit on COM1") << true << QByteArray("UNIT X1  v2.07") << "UNIT X1  v2.07"
                                  << QStringList{};
    // Control characters of the unit's text (in its code page) show as U+FFFD, one each.
    QTest::newRow("control characters")
        << true << QByteArray("X\x1b[2J\n\x9d\xe9")
        << QString::fromUtf8("X\uFFFD[2J\uFFFD\uFFFD\u00E9") << QStringList{};
    // The unit still has a version text here, but it must never reach the label: the port warning
    // stays and the click adds one error box.
    QTest::newRow("COM1 maps to nothing")
        << false << QByteArray("UNIT X1  v2.07") << "CHECK PORT SETTINGS!"
        << QStringList{"Error: Could Not Open Serial Port!  Check Settings!"};
}

void MainWindowTest::Version_ShowsUnitText_OrReportsPort() {
    QFETCH(bool, mapped);
    QFETCH(QByteArray, version);
    QFETCH(QString, label);
    QFETCH(QStringList, messages);
    GuiRig rig(mapped);
    QVERIFY(rig.created);
    rig.unit.SetVersionText(version.toStdString());
    auto* unitLabel = rig.Find<QLabel>("UnitLabel");
    // Start-up: hidden when the port opened, the port warning (and no message) when not.
    QCOMPARE(unitLabel->isVisible(), !mapped);
    // Only the unmapped case has a text to check before the click; with the port open the label is
    // still hidden.
    if (!mapped) QCOMPARE(unitLabel->text(), QStringLiteral("CHECK PORT SETTINGS!"));
    QVERIFY(rig.user.Messages.empty());

    rig.Click("VersionBitBtn");
    QTRY_COMPARE(unitLabel->text(), label);
    QVERIFY(unitLabel->isVisible());
    // Auto-sized: the label is as wide as its text.
    QCOMPARE(unitLabel->width(), QFontMetrics(unitLabel->font()).horizontalAdvance(label));
    // Caption and text are joined so that one comparison covers number, order and wording of the
    // boxes: caption "Error" and its text become "Error: Could Not Open...".
    QStringList shown;
    for (const auto& m : rig.user.Messages) shown << m.Caption + ": " + m.Text;
    QCOMPARE(shown, messages);
    // The device and what to do about it stand under the stated text.
    if (!mapped)
        QCOMPARE(rig.user.Messages[0].Detail,
                 rig.folder.filePath(QStringLiteral("no-port")) +
                     QStringLiteral(": No such device (is the adapter plugged in? "
                                    "\"OrvoUpdate ports\" lists the ports)"));
    QVERIFY(rig.Find<QPushButton>("VersionBitBtn")->isEnabled());
}

// A payload's length selects the format: 19200 bytes are 160x240 at 4 bits, 5544 are 132x168 at 2
// bits, 1040 are 65x128 at 1 bit. Bytes run down the columns and zero bits are white, so only the
// bytes set in a row give dark pixels.
void MainWindowTest::Capture_PaintsImage1PixelExact_data() {
    QTest::addColumn<std::vector<uint8_t>>("payload");
    QTest::addColumn<QSize>("size");
    QTest::addColumn<std::vector<Pixel>>("pixels");
    QTest::newRow("4 bit, high half is the upper pixel")
        << Payload(19200, {0x0F}) << QSize(160, 240)
        << std::vector<Pixel>{{0, 0, 255}, {0, 1, 0}, {1, 0, 255}, {0, 2, 255}};
    QTest::newRow("4 bit, byte 120 starts column 1")
        << Payload(19200, std::vector<uint8_t>(121, 0)) << QSize(160, 240)
        << std::vector<Pixel>{{0, 0, 255}};
    {
        auto payload = Payload(19200, {});
        // 240 rows at two per byte fill 120 bytes, so byte 120 is the top of column 1. Its high
        // half 7 gives 255 - 7 * 17 = 136, its low half 15 gives 0.
        payload[120] = 0x7F;
        QTest::newRow("4 bit, second column")
            << payload << QSize(160, 240) << std::vector<Pixel>{{1, 0, 136}, {1, 1, 0}};
    }
    // Two bytes cover eight rows: the second holds rows 0 to 3 from its low pair up, the first
    // rows 4 to 7, which puts row 7 in the first byte's high pair.
    QTest::newRow("2 bit, second byte low pair is the top row")
        << Payload(5544, {0x00, 0x03}) << QSize(132, 168)
        << std::vector<Pixel>{{0, 0, 0}, {0, 1, 255}, {0, 7, 255}};
    QTest::newRow("2 bit, first byte high pair is row 7")
        << Payload(5544, {0xC0, 0x00}) << QSize(132, 168)
        << std::vector<Pixel>{{0, 7, 0}, {0, 0, 255}};
    // 0x09 is 1001 in binary: the low pair 01 gives 204 in row 0, the next pair 10 gives 102 in
    // row 1. Even steps would have given 170 and 85.
    QTest::newRow("2 bit, uneven grey table") << Payload(5544, {0x00, 0x09}) << QSize(132, 168)
                                              << std::vector<Pixel>{{0, 0, 204}, {0, 1, 102}};
    QTest::newRow("1 bit, bit 7 is the top row")
        << Payload(1040, {0x80}) << QSize(65, 128)
        << std::vector<Pixel>{{0, 0, 0}, {0, 1, 255}, {0, 7, 255}};
    QTest::newRow("1 bit, bit 0 is row 7")
        << Payload(1040, {0x01}) << QSize(65, 128) << std::vector<Pixel>{{0, 7, 0}, {0, 0, 255}};
}

void MainWindowTest::Capture_PaintsImage1PixelExact() {
    QFETCH(std::vector<uint8_t>, payload);
    QFETCH(QSize, size);
    QFETCH(std::vector<Pixel>, pixels);
    GuiRig rig;
    rig.unit.SetCapturePayload(payload);
    QVERIFY(!rig.Find<QPushButton>("SaveBitBtn")->isEnabled());

    rig.Click("CaptureBitBtn");
    // The description may be evaluated even when the check passes, so it must not index an empty
    // list.
    QVERIFY2(rig.user.Messages.empty(),
             qPrintable(rig.user.Messages.empty() ? "" : rig.user.Messages[0].Text));
    ImageView& view = rig.Main().CaptureView();
    QCOMPARE(view.geometry(), QRect(QPoint(61, 66), size));
    const QImage shown = ShownPicture(view);
    QCOMPARE(shown.size(), size);
    for (const Pixel& p : pixels)
        QVERIFY2(shown.pixel(p.X, p.Y) == qRgb(p.Grey, p.Grey, p.Grey),
                 qPrintable(QStringLiteral("pixel %1,%2 should be grey %3, is %4")
                                .arg(p.X)
                                .arg(p.Y)
                                .arg(p.Grey)
                                .arg(qGray(shown.pixel(p.X, p.Y)))));
    // Every other pixel of these payloads is white.
    int dark = 0;
    // The listed pixels alone would not reveal a stray one elsewhere, so all non-white pixels are
    // counted and compared with the row's own number; for 0x0F that is 1 of its four entries.
    for (int y = 0; y < shown.height(); ++y)
        for (int x = 0; x < shown.width(); ++x) dark += shown.pixel(x, y) != qRgb(255, 255, 255);
    int expectedDark = 0;
    for (const Pixel& p : pixels) expectedDark += p.Grey != 255;
    QCOMPARE(dark, expectedDark);
    QVERIFY(rig.Find<QPushButton>("SaveBitBtn")->isEnabled());
    QVERIFY(rig.Find<QPushButton>("CaptureBitBtn")->isEnabled());
}

void MainWindowTest::Capture_BuiltInPicture_ViewEqualsDecodedPicture() {
    // The unit's own test picture in each format, through the whole window: what the view
    // shows is the decoded picture exactly, also when a smaller format follows a larger one.
    GuiRig rig;
    // One rig serves all three lengths, largest picture first, so that remains of the earlier
    // picture or a view that did not shrink would show up.
    for (uint32_t length : {19200u, 5544u, 1040u}) {
        rig.unit.SetCaptureLength(length);
        rig.Click("CaptureBitBtn");
        QVERIFY(rig.user.Messages.empty());
        const auto& picture = rig.Screen().Image1.Picture();
        QVERIFY(picture.has_value());
        const QImage shown = ShownPicture(rig.Main().CaptureView());
        QCOMPARE(shown.size(), QSize(rig.Screen().Image1.Width(), rig.Screen().Image1.Height()));
        for (int y = 0; y < shown.height(); ++y)
            for (int x = 0; x < shown.width(); ++x) {
                const int grey = picture->At(x, y);
                // The text is built only for a pixel that differs, and QFAIL ends the test at the
                // first one.
                if (shown.pixel(x, y) != qRgb(grey, grey, grey))
                    QFAIL(qPrintable(QStringLiteral("length %1: pixel %2,%3 differs")
                                         .arg(length)
                                         .arg(x)
                                         .arg(y)));
            }
    }
}

void MainWindowTest::Save_WritesBitmapThroughDialog_data() {
    QTest::addColumn<QString>("filter");  // empty: the one the dialog opens with
    QTest::addColumn<QString>("typed");   // "-": the user cancels
    QTest::addColumn<QString>("written");
    QTest::newRow("name without extension gets .bmp") << ""
                                                      << "shot"
                                                      << "shot.bmp";
    // With both fields empty the script only presses Save, which tests the name the dialog itself
    // offers.
    QTest::newRow("offered name") << ""
                                  << ""
                                  << "image.bmp";
    QTest::newRow("cancel writes nothing") << ""
                                           << "-"
                                           << "";
    QTest::newRow("PNG filter: name without extension gets .png") << "PNG (*.png)"
                                                                  << "shot"
                                                                  << "shot.png";
    // The bitmap filter stays selected here, so the typed extension alone has to decide the
    // format.
    QTest::newRow("a .png name is saved as PNG") << ""
                                                 << "shot.png"
                                                 << "shot.png";
}

void MainWindowTest::Save_WritesBitmapThroughDialog() {
    QFETCH(QString, filter);
    QFETCH(QString, typed);
    QFETCH(QString, written);
    GuiRig rig;
    rig.unit.SetCaptureLength(1040);
    rig.Click("CaptureBitBtn");
    QVERIFY(rig.Find<QPushButton>("SaveBitBtn")->isEnabled());

    // The dialog opens in the current folder; run there.
    const QString previous = QDir::currentPath();
    // The current folder belongs to the whole process, so it is put back right after the click,
    // before any check can leave the function.
    QDir::setCurrent(rig.folder.path());
    QStringList seen;
    rig.user.OnFileDialog = [&](QFileDialog& dialog) {
        // Recorded before the script touches the dialog, since choosing a type or typing a name
        // changes these values. The six entries are therefore the same for every row.
        seen << dialog.nameFilters().join(';') << dialog.selectedNameFilter()
             << dialog.defaultSuffix() << QDir(dialog.directory()).absolutePath()
             << (dialog.testOption(QFileDialog::DontConfirmOverwrite) ? "no prompt" : "prompt")
             << QFileInfo(dialog.selectedFiles().value(0)).fileName();
        // Inside this lambda the parameter hides the namespace of the same name, but a name before
        // :: is looked up among namespaces and types only, so dialog:: still reaches the helpers.
        if (typed == "-") {
            dialog::Cancel(dialog);
            return;
        }
        // A step that returns false has already failed the test; returning leaves the dialog open,
        // and UserPlayer then closes it so that the click on SAVE can return.
        if (!filter.isEmpty() && !dialog::ChooseType(dialog, filter)) return;
        if (!typed.isEmpty() && !dialog::TypeName(dialog, typed)) return;
        dialog::Accept(dialog);
    };
    rig.Click("SaveBitBtn");
    QDir::setCurrent(previous);
    QCOMPARE(rig.user.FileDialogsShown, 1);

    QCOMPARE(seen, (QStringList{"Bitmap (*.bmp);PNG (*.png)", "Bitmap (*.bmp)", "bmp",
                                QDir(rig.folder.path()).absolutePath(), "prompt", "image.bmp"}));
    // Both extensions are listed so that a second file or one with the wrong extension is noticed;
    // the configuration file in the same folder is filtered out.
    const QStringList files =
        QDir(rig.folder.path())
            .entryList({QStringLiteral("*.bmp"), QStringLiteral("*.png")}, QDir::Files);
    QCOMPARE(files, written.isEmpty() ? QStringList{} : QStringList{written});
    if (!written.isEmpty()) {
        // Read by its content: a .png name must hold a PNG file, any other a bitmap.
        QImageReader reader(rig.folder.filePath(written));
        reader.setDecideFormatFromContent(true);
        QCOMPARE(reader.format(),
                 written.endsWith(".png") ? QByteArray("png") : QByteArray("bmp"));
        const QImage saved = reader.read();
        QCOMPARE(saved.size(), QSize(65, 128));
        QCOMPARE(saved.convertToFormat(QImage::Format_RGB32),
                 ShownPicture(rig.Main().CaptureView()));
    }
    // An overwrite question would have been answered and recorded here too, so this also shows
    // that none appeared.
    QVERIFY(rig.user.Messages.empty());
}

void MainWindowTest::VersionWait_OtherButtonsRunNested() {
    // VERSION gets no answer and waits; meanwhile the window repaints, its own button is
    // disabled and a click on CAPTURE runs that handler inside the wait.
    GuiRig rig;
    rig.unit.SetCaptureLength(1040);
    rig.unit.SetFault(sim::Fault::NoAnswer, 1);
    // Set inside the timer call and checked after it, because a failing QVERIFY in the lambda
    // would return from the lambda only.
    bool versionDisabled = false, captureRan = false, captureEnabledAfter = false;
    // Queued before the click, since the click on VERSION does not return until its wait is over.
    // The 150 ms must fall within that wait.
    Later(150, [&] {
        versionDisabled = !rig.Find<QPushButton>("VersionBitBtn")->isEnabled();
        rig.Click("CaptureBitBtn");  // runs the whole capture now, nested
        captureRan = rig.Screen().Image1.Picture().has_value();
        // This reads the SAVE button, which a finished capture enables even though VERSION is
        // still waiting.
        captureEnabledAfter = rig.Find<QPushButton>("SaveBitBtn")->isEnabled();
    });
    rig.Click("VersionBitBtn");
    QVERIFY(versionDisabled);
    QVERIFY(captureRan);
    QVERIFY(captureEnabledAfter);
    QCOMPARE(rig.Main().CaptureView().size(), QSize(65, 128));
    // The version query ends with its own time-out report.
    QCOMPARE(rig.user.Messages.size(), size_t(1));
    // Being the only message, it also shows that the nested capture reported no error and did not
    // disturb the outer wait.
    QCOMPARE(rig.user.Messages[0].Text, QStringLiteral("Timeout/Error Receiving Data!"));
    QVERIFY(rig.Find<QPushButton>("VersionBitBtn")->isEnabled());
}

void MainWindowTest::HandlerException_IsShownAndProgramGoesOn() {
    GuiRig rig;
    // Forward has to catch the exception and show its text as a message box. The box is already
    // answered when Forward returns, so the checks need no waiting.
    rig.program->App.Forward(rig.Screen(), [] { throw std::runtime_error("disk on fire"); });
    QCOMPARE(rig.user.Messages.size(), size_t(1));
    QCOMPARE(rig.user.Messages[0].Text, QStringLiteral("disk on fire"));
    QCOMPARE(rig.user.Messages[0].Caption, QApplication::applicationName());
    rig.unit.SetVersionText("STILL HERE");
    rig.Click("VersionBitBtn");
    QTRY_COMPARE(rig.Find<QLabel>("UnitLabel")->text(), QStringLiteral("STILL HERE"));
}

// Written out so that the application name is set before a test runs, as the exception test
// expects it as caption. The QApplication must exist before any GuiRig, whose UserPlayer installs
// itself on it. The exit code is 0 only when all tests pass.
int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("OrvoUpdate"));
    MainWindowTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_mainwindow.moc"
