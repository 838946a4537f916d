// The window on SIGINT, SIGTERM and SIGHUP: a signal acts as CANCEL and then closes the
// program. A file being written is finished, one being received is never written, and no
// temporary file stays beside it.

#include <poll.h>
#include <signal.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <QDir>
#include <QLabel>
#include <QProgressBar>
#include <atomic>
#include <thread>
#include <utility>

#include "GuiRig.h"
#include "sim/UserDataUnit.h"

using namespace orvo;
using namespace orvo::gui;
using namespace orvo::gui::test;

namespace {

QByteArray Bytes(const std::vector<uint8_t>& block) {
    return QByteArray(reinterpret_cast<const char*>(block.data()), qsizetype(block.size()));
}

QByteArray ReadAll(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Sends sig to this process the moment a file other than `target` appears in folder: the
// temporary file of the save, which is then being written.
class SignalOnTemporaryFile {
  public:
    SignalOnTemporaryFile(const QString& folder, const QString& target, int sig)
        : watch_(inotify_init1(IN_CLOEXEC | IN_NONBLOCK)) {
        inotify_add_watch(watch_, folder.toLocal8Bit().constData(), IN_CREATE);
        thread_ = std::thread([this, target = target.toStdString(), sig] {
            alignas(inotify_event) char events[4096];
            while (!stop_ && !sent_) {
                pollfd p{watch_, POLLIN, 0};
                if (poll(&p, 1, 20) <= 0) continue;
                const ssize_t n = read(watch_, events, sizeof events);
                for (ssize_t at = 0; at < n && !sent_;) {
                    const auto* e = reinterpret_cast<const inotify_event*>(events + at);
                    if (e->len > 0 && std::string(e->name) != target) {
                        kill(getpid(), sig);
                        sent_ = true;
                    }
                    at += static_cast<ssize_t>(sizeof(inotify_event) + e->len);
                }
            }
        });
    }
    ~SignalOnTemporaryFile() {
        stop_ = true;
        thread_.join();
        close(watch_);
    }
    bool Sent() const { return sent_; }

  private:
    int watch_;
    std::atomic<bool> stop_{false};
    std::atomic<bool> sent_{false};
    std::thread thread_;
};

// A closed program has ended every event loop, which stays so until the next exec(): start
// one and end it at once, so that the next row's windows run again.
void LetEventLoopsRunAgain() {
    QTimer::singleShot(0, [] { QCoreApplication::exit(0); });
    QCoreApplication::exec();
}

}  // namespace

class SignalsTest : public QObject {
    Q_OBJECT
  private slots:
    // After each row, passed or not.
    void cleanup() { LetEventLoopsRunAgain(); }
    void SignalDuringASave_CancelsOrFinishesAndClosesTheProgram_data();
    void SignalDuringASave_CancelsOrFinishesAndClosesTheProgram();
};

void SignalsTest::SignalDuringASave_CancelsOrFinishesAndClosesTheProgram_data() {
    QTest::addColumn<int>("sig");
    QTest::addColumn<bool>("whileWriting");  // else while the unit's data comes in
    QTest::addColumn<bool>("existing");      // the file is there and is replaced
    for (const int sig : {SIGTERM, SIGINT, SIGHUP}) {
        const QByteArray name = strsignal(sig);
        QTest::newRow(name + " while writing") << sig << true << false;
        QTest::newRow(name + " while replacing") << sig << true << true;
        QTest::newRow(name + " while receiving") << sig << false << false;
    }
}

void SignalsTest::SignalDuringASave_CancelsOrFinishesAndClosesTheProgram() {
    QFETCH(int, sig);
    QFETCH(bool, whileWriting);
    QFETCH(bool, existing);
    GuiRig rig;
    QVERIFY(rig.created);
    // A large block, the last part of it after a pause: the receive is surely under way
    // when the status says so.
    const std::vector<uint8_t> block = sim::UserDataPattern(600000, 7);
    sim::UserDataUnit userData(rig.unit, {.Block = block,
                                          .PieceSizes = {20000, 20000},
                                          .PausesMs = {whileWriting ? 0u : 400u, 0u}});
    const QString target = rig.folder.filePath(QStringLiteral("unit.usr"));
    if (existing) {
        QFile old(target);
        QVERIFY(old.open(QIODevice::WriteOnly));
        old.write(QByteArray(600000, 'x'));
    }
    rig.user.OnFileDialog = [&](QFileDialog& files) { dialog::Choose(files, target); };
    std::unique_ptr<SignalOnTemporaryFile> onWrite;
    if (whileWriting)
        onWrite = std::make_unique<SignalOnTemporaryFile>(rig.folder.path(), "unit.usr", sig);
    FormDialog* window = rig.program->App.DialogFor(rig.program->Core.UserDataScreen);
    QVERIFY(window);
    QString status;
    WhileShown(
        *window, [&] { rig.Click("UserDataBitBtn"); },
        [&] {
            auto* label = window->findChild<QLabel*>(QStringLiteral("UserDataStatusLabel"));
            auto* bar = window->findChild<QProgressBar*>(QStringLiteral("UserDataProgressBar"));
            QTimer poll;
            poll.setInterval(5);
            bool sent = false;
            // Once the unit's data has begun to come.
            QObject::connect(&poll, &QTimer::timeout, [&] {
                if (whileWriting || sent || label->text() != QStringLiteral("RECEIVING DATA...") ||
                    bar->value() == 0)
                    return;
                sent = true;
                kill(getpid(), sig);
            });
            poll.start();
            QTest::mouseClick(
                window->findChild<QPushButton*>(QStringLiteral("SaveUserDataBitBtn")),
                Qt::LeftButton);
            poll.stop();
            status = label->text();
            // The signal's close reaches the window's loop.
            QTRY_VERIFY_WITH_TIMEOUT(rig.program->App.Terminated(), kShowDeadlineMs);
        });

    QCOMPARE(rig.program->Signal(), sig);
    // Its message loops have ended: the window's modal showing returned.
    QVERIFY2(rig.program->App.Terminated(), "the program was not asked to close");
    if (whileWriting) {
        QCOMPARE(rig.user.FileDialogsShown, 1);
        QVERIFY(onWrite->Sent());
        QCOMPARE(status, QStringLiteral("DONE!"));
        QVERIFY2(ReadAll(target) == Bytes(block), "the file was not finished");
    } else {
        QCOMPARE(status, QStringLiteral("CANCELED!"));
        QVERIFY(!QFileInfo::exists(target));
    }
    onWrite.reset();
    const QStringList left =
        QDir(rig.folder.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
    QCOMPARE(left, whileWriting ? QStringList({"OrvoUpdate.ini", "unit.usr"})
                                : QStringList({"OrvoUpdate.ini"}));
}

QTEST_MAIN(SignalsTest)
#include "tst_signals.moc"
