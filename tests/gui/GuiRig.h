#pragma once
// The window program against the simulated unit, for the window tests: a temporary folder
// with the sample configuration, the unit on a pseudo-terminal mapped as COM1, and the user of
// message boxes and file dialogs, who answers each one once it is shown and has the keyboard
// focus, with the keys and clicks a technician would use.

#include <QApplication>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QPointer>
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

// How long a shown window may take to become the active one: only a fault reaches it.
constexpr int kShowDeadlineMs = 20000;

// Fails the running test with what went wrong in a window.
inline void FailWith(const QString& what) {
    QTest::qFail(qPrintable(what), __FILE__, __LINE__);
}

// Closes a window a test has finished with, or one left open by a fault: a dialog is
// rejected, so that its modal loop returns.
inline void CloseWindow(QWidget& window) {
    if (auto* dialog = qobject_cast<QDialog*>(&window))
        dialog->reject();
    else
        window.close();
}

// The file dialog as the user works it: the name field, its file type box and its buttons.
// Each step fails the test with a message when the dialog does not let it be done.
namespace dialog {

inline QLineEdit* NameField(QFileDialog& d) {
    return d.findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
}

inline QPushButton* Button(QFileDialog& d, QDialogButtonBox::ButtonRole role) {
    auto* box = d.findChild<QDialogButtonBox*>(QStringLiteral("buttonBox"));
    if (!box) return nullptr;
    for (QAbstractButton* b : box->buttons())
        if (box->buttonRole(b) == role) return qobject_cast<QPushButton*>(b);
    return nullptr;
}

// Types name over whatever the name field shows (Ctrl+A, then the keys), and puts away the
// completion list the keys may have opened.
inline bool TypeName(QFileDialog& d, const QString& name) {
    QLineEdit* field = NameField(d);
    if (!field || !field->hasFocus()) {
        FailWith(QStringLiteral("the file dialog's name field does not have the focus"));
        return false;
    }
    QTest::keyClick(field, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClicks(field, name);
    if (QWidget* list = QApplication::activePopupWidget()) QTest::keyClick(list, Qt::Key_Escape);
    if (field->text() != name) {
        FailWith(QStringLiteral("the name field shows \"%1\" after \"%2\" was typed")
                     .arg(field->text(), name));
        return false;
    }
    return true;
}

// Chooses filter in the file type box with the arrow keys, as the keyboard does.
inline bool ChooseType(QFileDialog& d, const QString& filter) {
    auto* types = d.findChild<QComboBox*>(QStringLiteral("fileTypeCombo"));
    const int wanted = types ? types->findText(filter) : -1;
    if (wanted < 0) {
        FailWith(QStringLiteral("the file dialog offers no type \"%1\"").arg(filter));
        return false;
    }
    while (types->currentIndex() != wanted) {
        const int before = types->currentIndex();
        QTest::keyClick(types, before < wanted ? Qt::Key_Down : Qt::Key_Up);
        if (types->currentIndex() == before) {
            FailWith(QStringLiteral("the file type box does not move to \"%1\"").arg(filter));
            return false;
        }
    }
    if (d.selectedNameFilter() != filter) {
        FailWith(QStringLiteral("the file dialog took \"%1\" for \"%2\"")
                     .arg(d.selectedNameFilter(), filter));
        return false;
    }
    return true;
}

inline bool Press(QFileDialog& d, QDialogButtonBox::ButtonRole role, const char* which) {
    QPushButton* button = Button(d, role);
    if (!button || !button->isEnabled()) {
        FailWith(QStringLiteral("the file dialog's %1 button cannot be pressed")
                     .arg(QLatin1String(which)));
        return false;
    }
    QTest::mouseClick(button, Qt::LeftButton);
    return true;
}

// Its Save or Open button.
inline bool Accept(QFileDialog& d) {
    return Press(d, QDialogButtonBox::AcceptRole, "Save/Open");
}
inline bool Cancel(QFileDialog& d) {
    return Press(d, QDialogButtonBox::RejectRole, "Cancel");
}
// The name typed, then Save or Open.
inline bool Choose(QFileDialog& d, const QString& name) {
    return TypeName(d, name) && Accept(d);
}

}  // namespace dialog

struct ShownMessage {
    QString Caption;
    QString Text;
    QString Detail;  // the box's details
};

// Answers every message box (OK) and hands every file dialog to a script, each once it is
// shown and has the keyboard focus. Whatever a script leaves open is closed and fails the
// test, so that no window stays up with nobody to answer it.
class UserPlayer : public QObject {
  public:
    UserPlayer() { QCoreApplication::instance()->installEventFilter(this); }
    ~UserPlayer() override { QCoreApplication::instance()->removeEventFilter(this); }
    UserPlayer(const UserPlayer&) = delete;
    UserPlayer& operator=(const UserPlayer&) = delete;

    std::vector<ShownMessage> Messages;
    // Plays the user in the dialog (with the steps of orvo::gui::test::dialog); without a
    // script the dialog is cancelled.
    std::function<void(QFileDialog&)> OnFileDialog;
    int FileDialogsShown = 0;

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (!watched->isWidgetType() || !static_cast<QWidget*>(watched)->isWindow()) return false;
        auto* window = static_cast<QWidget*>(watched);
        if (event->type() == QEvent::Hide) {
            GiveBackFocus(*window);
            return false;
        }
        if (event->type() != QEvent::Show) return false;
        // Played once the modal loop that shows the window runs.
        if (auto* box = qobject_cast<QMessageBox*>(window))
            QMetaObject::invokeMethod(
                this, [this, box = QPointer<QMessageBox>(box)] { Answer(box); },
                Qt::QueuedConnection);
        else if (auto* files = qobject_cast<QFileDialog*>(window))
            QMetaObject::invokeMethod(
                this, [this, files = QPointer<QFileDialog>(files)] { Play(files); },
                Qt::QueuedConnection);
        return false;
    }

  private:
    // A window manager makes the window below a closing dialog the active one; the offscreen
    // platform leaves the focus on the hidden window, and the next window shown in its place
    // would never become active.
    static void GiveBackFocus(QWidget& hidden) {
        QWidget* below = hidden.parentWidget() ? hidden.parentWidget()->window() : nullptr;
        if (below && below->isVisible() && hidden.windowHandle() &&
            QGuiApplication::focusWindow() == hidden.windowHandle())
            below->activateWindow();
    }

    // True once window is the active window (and focus, where given, has the focus).
    static bool ReadyForKeys(QWidget* shown, QWidget* focus = nullptr) {
        const QPointer<QWidget> window(shown);
        return QTest::qWaitFor(
            [&] { return window && window->isActiveWindow() && (!focus || focus->hasFocus()); },
            kShowDeadlineMs);
    }

    void Answer(const QPointer<QMessageBox>& box) {
        if (!box || !box->isVisible()) return;
        Messages.push_back({box->windowTitle(), box->text(), box->detailedText()});
        // A question (the file dialog's "replace it?") is answered Yes.
        QAbstractButton* ok = box->button(QMessageBox::Ok);
        if (!ok) ok = box->button(QMessageBox::Yes);
        if (!ok) {
            FailWith(QStringLiteral("a message box without OK or Yes: ") + box->text());
        } else if (!ReadyForKeys(box)) {
            FailWith(QStringLiteral("the message box never had the focus: ") + box->text());
        } else {
            QTest::mouseClick(ok, Qt::LeftButton);
        }
        if (box && box->isVisible()) {
            if (ok) FailWith(QStringLiteral("OK left the message box open: ") + box->text());
            CloseWindow(*box);
        }
    }

    void Play(const QPointer<QFileDialog>& files) {
        if (!files || !files->isVisible()) return;
        ++FileDialogsShown;
        QLineEdit* field = dialog::NameField(*files);
        if (!field) {
            FailWith(QStringLiteral("the file dialog has no name field"));
        } else if (!ReadyForKeys(files, field)) {
            FailWith(QStringLiteral("the file dialog's name field never had the focus"));
        } else if (OnFileDialog) {
            OnFileDialog(*files);
            if (files && files->isVisible())
                FailWith(QStringLiteral("the file dialog was left open (its name field shows "
                                        "\"%1\")")
                             .arg(field->text()));
        } else {
            dialog::Cancel(*files);
        }
        if (files && files->isVisible()) CloseWindow(*files);
    }
};

// Watches a window of the program for its showing: play runs once it is shown and is the
// active window, inside its modal loop.
class WhenShown : public QObject {
  public:
    WhenShown(QWidget& window, std::function<void()> play) : window_(&window), play_(play) {
        window.installEventFilter(this);
    }
    bool Shown() const { return queued_; }
    bool Played() const { return played_; }

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched == window_ && event->type() == QEvent::Show && !queued_) {
            queued_ = true;
            QMetaObject::invokeMethod(
                this, [this] { Play(); }, Qt::QueuedConnection);
        }
        return false;
    }

  private:
    void Play() {
        if (!window_ || !window_->isVisible()) return;
        const QString title = window_->windowTitle();
        if (!QTest::qWaitFor([this] { return window_ && window_->isActiveWindow(); },
                             kShowDeadlineMs)) {
            FailWith(title + QStringLiteral(" never became the active window"));
        } else {
            played_ = true;
            play_();
        }
        // A window the script leaves open closes now; a close the window holds while it is
        // busy stays pending and is carried out when the running handler ends.
        auto* form = qobject_cast<FormDialog*>(window_.data());
        if (window_ && window_->isVisible() && !(form && form->ClosePending()))
            CloseWindow(*window_);
    }

    QPointer<QWidget> window_;
    std::function<void()> play_;
    bool queued_ = false;
    bool played_ = false;
};

// open() is the user's click that shows window modally (it returns once the window has
// closed); play is the user's work in it. False, with the test failed, when the window did
// not show.
inline bool WhileShown(QWidget& window, const std::function<void()>& open,
                       const std::function<void()>& play) {
    WhenShown watch(window, play);
    open();
    if (!watch.Shown()) FailWith(window.windowTitle() + QStringLiteral(" was not shown"));
    return watch.Played();
}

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
