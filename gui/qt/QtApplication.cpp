#include "gui/qt/QtApplication.h"

#include <QApplication>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QEventLoop>
#include <QFileDialog>
#include <QFileInfo>
#include <QKeyEvent>
#include <QMessageBox>
#include <QPointer>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <exception>
#include <mutex>

#include "gui/qt/FileFilter.h"

namespace orvo::gui {

namespace {

// Events after which a wait returns: what a technician does with mouse and keyboard, and
// closing a window.
bool IsUserEvent(QEvent::Type type) {
    switch (type) {
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonRelease:
        case QEvent::MouseButtonDblClick:
        case QEvent::KeyPress:
        case QEvent::KeyRelease:
        case QEvent::Wheel:
        case QEvent::Shortcut:
        case QEvent::Close:
            return true;
        default:
            return false;
    }
}

QString FromUtf8(std::string_view text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

}  // namespace

QtApplication::QtApplication() {
    QCoreApplication::instance()->installEventFilter(this);
}

QtApplication::~QtApplication() {
    if (auto* core = QCoreApplication::instance()) core->removeEventFilter(this);
}

void QtApplication::ProcessMessages() {
    QCoreApplication::processEvents();
}

void QtApplication::WaitForEvent(uint32_t timeoutMs) {
    // A byte that arrived since the last wait is served at once.
    if (dataPending_.exchange(false)) return;
    if (timeoutMs == 0) {
        QCoreApplication::processEvents();
        return;
    }
    QEventLoop loop;
    QTimer deadline;
    deadline.setSingleShot(true);
    deadline.setTimerType(Qt::PreciseTimer);
    connect(&deadline, &QTimer::timeout, &loop, &QEventLoop::quit);
    deadline.start(static_cast<int>(std::min<uint32_t>(timeoutMs, INT32_MAX)));
    waits_.push_back(&loop);
    // The receive thread may have stored a byte between the test above and this push; its
    // wake-up is queued and ends the loop below at its first turn.
    if (dataPending_.load()) loop.quit();
    if (loop.exec() == -1) {
        // The application is quitting and event loops no longer run: block on the data
        // notification alone until the deadline, so the handler still ends as it would.
        std::unique_lock lock(wakeLock_);
        wakeSignal_.wait_for(lock, std::chrono::milliseconds(deadline.remainingTime()),
                             [this] { return dataPending_.load(); });
    }
    waits_.erase(std::find(waits_.begin(), waits_.end(), &loop));
    dataPending_.store(false);
}

void QtApplication::NotifyData() {
    // One queued wake-up per arrival that the user-interface thread has not yet seen.
    if (dataPending_.exchange(true)) return;
    QMetaObject::invokeMethod(this, &QtApplication::WakeWait, Qt::QueuedConnection);
    std::lock_guard lock(wakeLock_);
    wakeSignal_.notify_all();
}

void QtApplication::WakeWait() {
    if (!waits_.empty()) waits_.back()->quit();
}

bool QtApplication::eventFilter(QObject* watched, QEvent* event) {
    // The loop ends after the event has been delivered: quit only marks it.
    if (!waits_.empty() && watched->isWidgetType() && IsUserEvent(event->type()))
        waits_.back()->quit();
    return QObject::eventFilter(watched, event);
}

QWidget* QtApplication::Owner() const {
    if (QWidget* active = QApplication::activeModalWidget()) return active;
    if (QWidget* active = QApplication::activeWindow()) return active;
    return MainWindow;
}

void QtApplication::MessageBox(std::string_view text, std::string_view caption,
                               MsgButtons buttons) {
    MessageBox(text, caption, buttons, {});
}

void QtApplication::MessageBox(std::string_view text, std::string_view caption, MsgButtons buttons,
                               std::string_view detail) {
    QMessageBox box(
        QMessageBox::NoIcon, FromUtf8(caption), FromUtf8(text),
        buttons == MsgButtons::OKCancel ? QMessageBox::Ok | QMessageBox::Cancel : QMessageBox::Ok,
        Owner());
    box.setTextFormat(Qt::PlainText);
    if (!detail.empty()) box.setDetailedText(FromUtf8(detail));
    box.setWindowModality(Qt::ApplicationModal);
    box.exec();
}

void QtApplication::Terminate() {
    terminated_ = true;
    // Takes effect when the message loop next runs; before it runs, the entry looks at
    // Terminated() and does not start it.
    QMetaObject::invokeMethod(
        QCoreApplication::instance(), [] { QCoreApplication::exit(0); }, Qt::QueuedConnection);
}

std::string QtApplication::ExeName() const {
    return QCoreApplication::applicationFilePath().toStdString();
}

void QtApplication::RegisterDialog(Form& form, FormDialog& dialog) {
    dialogs_[&form] = &dialog;
}

void QtApplication::UnregisterDialog(Form& form) {
    dialogs_.erase(&form);
}

FormDialog* QtApplication::DialogFor(const Form& form) const {
    auto found = dialogs_.find(&form);
    return found == dialogs_.end() ? nullptr : found->second;
}

void QtApplication::ShowModal(Form& form) {
    FormDialog* dialog = DialogFor(form);
    if (!dialog) return;  // a window the front end does not show
    form.ResetClose();
    form.FormShow();
    // FormShow may already have asked to close.
    if (!form.CloseRequested()) dialog->exec();
    form.ResetClose();
    form.FormClose();
}

void QtApplication::ShowException(const char* what) {
    QMessageBox box(QMessageBox::Critical, QCoreApplication::applicationName(),
                    QString::fromUtf8(what), QMessageBox::Ok, Owner());
    box.setTextFormat(Qt::PlainText);
    box.exec();
}

void QtApplication::Forward(Form& form, const std::function<void()>& handler) {
    QPointer<FormDialog> dialog = DialogFor(form);
    try {
        handler();
    } catch (const std::exception& e) {
        ShowException(e.what());
    }
    if (dialog) dialog->AfterHandler();
}

bool QtApplication::ExecuteFileDialog(FileDialog& model) {
    const bool save = model.DialogKind == FileDialog::Kind::Save;
    QFileDialog dialog(Owner(), FromUtf8(model.Title));
    dialog.setOption(QFileDialog::DontUseNativeDialog, true);
    dialog.setAcceptMode(save ? QFileDialog::AcceptSave : QFileDialog::AcceptOpen);
    dialog.setFileMode(save || !model.DialogOptions.FileMustExist ? QFileDialog::AnyFile
                                                                  : QFileDialog::ExistingFile);
    dialog.setOption(QFileDialog::DontConfirmOverwrite,
                     !(save && model.DialogOptions.OverwritePrompt));
    dialog.setNameFilters(QtNameFilters(model.Filter));
    if (!model.DefaultExt.empty()) {
        dialog.setDefaultSuffix(FromUtf8(model.DefaultExt));
        // A name typed without an extension takes the one of the filter the user chose.
        QObject::connect(&dialog, &QFileDialog::filterSelected, &dialog,
                         [&dialog, fallback = FromUtf8(model.DefaultExt)](const QString& f) {
                             const QString suffix = FirstPatternSuffix(f);
                             dialog.setDefaultSuffix(suffix.isEmpty() ? fallback : suffix);
                         });
    }
    const QString dir =
        QFileInfo(FromUtf8(model.InitialDir.empty() ? std::string(".") : model.InitialDir))
            .absoluteFilePath();
    dialog.setDirectory(dir);
    if (!model.FileName.empty()) dialog.selectFile(FromUtf8(model.FileName));
    if (dialog.exec() != QDialog::Accepted) return false;
    const QStringList chosen = dialog.selectedFiles();
    if (chosen.isEmpty()) return false;
    model.FileName = QFileInfo(chosen.front()).absoluteFilePath().toStdString();
    return true;
}

FormDialog::FormDialog(QtApplication& app, Form& form, QWidget* parent)
    : QDialog(parent), app_(app), form_(form) {
    setWindowTitle(QString::fromStdString(form.Caption));
    setFixedSize(form.ClientWidth, form.ClientHeight);
    setModal(true);
    app_.RegisterDialog(form_, *this);
}

FormDialog::~FormDialog() {
    app_.UnregisterDialog(form_);
}

void FormDialog::RequestClose() {
    if (form_.Busy()) {
        closePending_ = true;
        return;
    }
    closePending_ = false;
    if (isVisible()) done(QDialog::Rejected);
}

void FormDialog::AfterHandler() {
    if (form_.CloseRequested() || closePending_) RequestClose();
}

void FormDialog::closeEvent(QCloseEvent* event) {
    event->ignore();  // the dialog closes through RequestClose only
    RequestClose();
}

void FormDialog::keyPressEvent(QKeyEvent* event) {
    // Escape does not close a window of this program; only its buttons and close box do.
    if (event->key() == Qt::Key_Escape) {
        event->accept();
        return;
    }
    QDialog::keyPressEvent(event);
}

void FormDialog::showEvent(QShowEvent* event) {
    // Centred on the window that shows it.
    if (QWidget* owner = parentWidget()) {
        const QPoint centre = owner->mapToGlobal(owner->rect().center());
        move(centre - QPoint(width() / 2, height() / 2));
    }
    closePending_ = false;
    QDialog::showEvent(event);
}

}  // namespace orvo::gui
