#pragma once
// The window program against the simulated unit, for the window tests: a temporary folder
// with the sample configuration, the unit on a pseudo-terminal mapped as COM1, and helpers
// that play the user of message boxes and file dialogs.

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileDialog>
#include <QMessageBox>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "gui/qt/WindowProgram.h"
#include "sim/UnitSim.h"

namespace orvo::gui::test {

struct ShownMessage {
    QString Caption;
    QString Text;
    QString Detail;  // the box's details
};

// Answers every message box as it appears (OK) and hands every file dialog to a script.
class UserPlayer : public QObject {
  public:
    UserPlayer() {
        timer_.setInterval(10);
        QObject::connect(&timer_, &QTimer::timeout, [this] { Look(); });
        timer_.start();
    }
    std::vector<ShownMessage> Messages;
    // Gets the dialog; must accept or reject it.
    std::function<void(QFileDialog&)> OnFileDialog;

  private:
    void Look() {
        for (QWidget* widget : QApplication::topLevelWidgets()) {
            if (!widget->isVisible()) continue;
            if (auto* box = qobject_cast<QMessageBox*>(widget)) {
                Messages.push_back({box->windowTitle(), box->text(), box->detailedText()});
                // A question (the file dialog's "replace it?") is answered Yes.
                QAbstractButton* answer = box->button(QMessageBox::Ok);
                if (answer == nullptr) answer = box->button(QMessageBox::Yes);
                if (answer != nullptr) answer->click();
            } else if (auto* dialog = qobject_cast<QFileDialog*>(widget)) {
                if (OnFileDialog)
                    OnFileDialog(*dialog);
                else
                    dialog->reject();
            }
        }
    }
    QTimer timer_;
};

class GuiRig {
  public:
    // mapCom1: false leaves COM1 pointing at a path that does not exist.
    explicit GuiRig(bool mapCom1 = true, sim::SimConfig config = sim::SimConfig::Quillfern())
        : unit(std::move(config)) {
        QFile::copy(QStringLiteral(ORVO_SOURCE_DIR "/resources/OrvoUpdate.ini"),
                    folder.filePath(QStringLiteral("OrvoUpdate.ini")));
        if (!unit.Start()) qFatal("the simulated unit did not start");
        program = std::make_unique<WindowProgram>();
        auto& main = program->Core.MainScreen;
        main.ConfigPathOverride = folder.filePath(QStringLiteral("OrvoUpdate.ini")).toStdString();
        const std::string path =
            mapCom1 ? unit.SlavePath() : folder.filePath(QStringLiteral("no-port")).toStdString();
        main.PrepareSerial = [path](SerialClass& serial) { serial.MapPort(1, path); };
        created = program->Create();
        if (created) {
            program->Main().show();
            QApplication::processEvents();
        }
    }
    ~GuiRig() {
        program.reset();
        unit.Stop();
    }

    TMainScreen& Screen() { return program->Core.MainScreen; }
    MainWindow& Main() { return program->Main(); }
    template <class W>
    W* Find(const char* name) {
        return Main().findChild<W*>(QString::fromLatin1(name));
    }
    void Click(const char* button) {
        QTest::mouseClick(Find<QPushButton>(button), Qt::LeftButton);
    }

    QTemporaryDir folder;
    sim::UnitSim unit;
    UserPlayer user;
    std::unique_ptr<WindowProgram> program;
    bool created = false;
};

// Runs fn once the event loop turns after ms (inside whatever modal loop then runs).
inline void Later(int ms, std::function<void()> fn) {
    QTimer::singleShot(ms, std::move(fn));
}

}  // namespace orvo::gui::test
