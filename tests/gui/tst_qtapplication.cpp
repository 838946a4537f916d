// The Qt Application's waits and modal showing, which every window relies on.

#include <QApplication>
#include <QElapsedTimer>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <thread>

#include "gui/qt/QtApplication.h"

using namespace orvo;
using namespace orvo::gui;

namespace {

// A form whose handler can run as a transfer (Busy) that waits on the application.
class TransferForm : public Form {
  public:
    explicit TransferForm(Application& app) : Form(app, "Transfer", 200, 100) {}
    bool Busy() const override { return busy; }
    void FormShow() override { ++shows; }
    void FormClose() override { ++closes; }
    bool busy = false;
    int shows = 0, closes = 0;
};

}  // namespace

class QtApplicationTest : public QObject {
    Q_OBJECT
  private slots:
    void WaitForEvent_ReturnsOnDataInputOrDeadline_data();
    void WaitForEvent_ReturnsOnDataInputOrDeadline();
    void ShowModal_HoldsCloseWhileBusyAndClosesOnFormClose();
    void MessageBox_ShowsTheDetailAsTheBoxsDetails();
};

void QtApplicationTest::WaitForEvent_ReturnsOnDataInputOrDeadline_data() {
    QTest::addColumn<QString>("wake");
    QTest::addColumn<int>("atLeastMs");
    QTest::addColumn<int>("belowMs");
    // Generous upper limits: they tell a wake-up from a deadline, not how fast a machine is.
    QTest::newRow("nothing happens: the deadline") << "none" << 300 << 5000;
    QTest::newRow("data before the wait: at once") << "before" << 0 << 250;
    QTest::newRow("data from the receive thread") << "thread" << 0 << 250;
    QTest::newRow("a key press") << "key" << 0 << 250;
}

void QtApplicationTest::WaitForEvent_ReturnsOnDataInputOrDeadline() {
    QFETCH(QString, wake);
    QFETCH(int, atLeastMs);
    QFETCH(int, belowMs);
    QtApplication app;
    QWidget window;
    window.show();
    std::thread receiver;
    if (wake == "before") app.NotifyData();
    if (wake == "thread")
        receiver = std::thread([&app] {
            std::this_thread::sleep_for(std::chrono::milliseconds(30));
            app.NotifyData();
        });
    if (wake == "key")
        QTimer::singleShot(30, &window, [&] { QTest::keyClick(&window, Qt::Key_A); });
    const uint32_t deadline = wake == "none" ? 300 : 2000;
    QElapsedTimer clock;
    clock.start();
    app.WaitForEvent(deadline);
    const qint64 took = clock.elapsed();
    if (receiver.joinable()) receiver.join();
    QVERIFY2(took >= atLeastMs && took < belowMs, qPrintable(QString::number(took) + " ms"));
    // A notification is used up by the wait it ended: the next wait runs to its deadline.
    if (wake == "before" || wake == "thread") {
        QCoreApplication::processEvents();
        clock.restart();
        app.WaitForEvent(100);
        QVERIFY2(clock.elapsed() >= 90, qPrintable(QString::number(clock.elapsed()) + " ms"));
    }
}

void QtApplicationTest::ShowModal_HoldsCloseWhileBusyAndClosesOnFormClose() {
    QtApplication app;
    TransferForm form(app);
    FormDialog dialog(app, form, nullptr);
    QCOMPARE(app.DialogFor(form), &dialog);

    bool visibleAfterHeldClose = false;
    QTimer::singleShot(30, &dialog, [&] {
        // A handler runs a transfer; the user clicks the close box meanwhile.
        app.Forward(form, [&] {
            form.busy = true;
            QTimer::singleShot(20, &dialog, [&] { dialog.close(); });
            app.WaitForEvent(200);
            app.WaitForEvent(50);
            visibleAfterHeldClose = dialog.isVisible();
            form.busy = false;
        });
    });
    app.ShowModal(form);  // returns once the held close has been carried out
    QVERIFY(visibleAfterHeldClose);
    QVERIFY(!dialog.isVisible());
    QCOMPARE(form.shows, 1);
    QCOMPARE(form.closes, 1);

    // The form's own Close (an OK button) ends the next showing.
    QTimer::singleShot(30, &dialog, [&] { app.Forward(form, [&] { form.Close(); }); });
    app.ShowModal(form);
    QCOMPARE(form.closes, 2);
    QVERIFY(!form.CloseRequested());
}

void QtApplicationTest::MessageBox_ShowsTheDetailAsTheBoxsDetails() {
    QtApplication app;
    QString text, details;
    QTimer::singleShot(20, [&] {
        for (QWidget* widget : QApplication::topLevelWidgets()) {
            if (auto* box = qobject_cast<QMessageBox*>(widget); box && box->isVisible()) {
                text = box->text();
                details = box->detailedText();
                box->button(QMessageBox::Ok)->click();
            }
        }
    });
    app.MessageBox("INI FILE NOT FOUND! (MUST BE SAME NAME AS EXECUTABLE)", "Error",
                   MsgButtons::OK, "Looked for: /usr/bin/OrvoUpdate.ini");
    QCOMPARE(text, QStringLiteral("INI FILE NOT FOUND! (MUST BE SAME NAME AS EXECUTABLE)"));
    QCOMPARE(details, QStringLiteral("Looked for: /usr/bin/OrvoUpdate.ini"));
}

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QtApplicationTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_qtapplication.moc"
