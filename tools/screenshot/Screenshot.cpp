// Renders the windows offscreen to PNG files:
//   orvo-screenshot <output folder> <configuration file>
// writes main-window.png (the main window after a capture from the simulated unit),
// settings.png and update.png (the dialogs as they open) and userdata.png (the user data
// window as a save shows it).

#include <QApplication>
#include <QTimer>
#include <cstdio>

#include "gui/qt/QtApplication.h"
#include "gui/qt/WindowProgram.h"
#include "sim/UnitSim.h"

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: orvo-screenshot <output folder> <configuration file>\n");
        return 2;
    }
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);
    QApplication::setApplicationName(QStringLiteral("OrvoUpdate"));
    const QString folder = QString::fromLocal8Bit(argv[1]);

    orvo::sim::UnitSim unit(orvo::sim::SimConfig::Quillfern());
    if (!unit.Start()) {
        std::fprintf(stderr, "the simulated unit could not start\n");
        return 1;
    }
    orvo::gui::WindowProgram program;
    program.Core.MainScreen.ConfigPathOverride = std::string(argv[2]);
    const std::string slave = unit.SlavePath();
    program.Core.MainScreen.PrepareSerial = [slave](orvo::SerialClass& serial) {
        serial.MapPort(1, slave);
    };
    if (!program.Create()) return 1;
    orvo::gui::MainWindow& main = program.Main();
    main.show();
    program.Core.MainScreen.CaptureBitBtnClick();
    program.Core.MainScreen.VersionBitBtnClick();
    QApplication::processEvents();
    bool ok = main.grab().save(folder + QStringLiteral("/main-window.png"));

    // The dialogs: each grabbed while it is shown, then closed.
    const auto grabDialog = [&](orvo::Form& form, const QString& name) {
        orvo::gui::FormDialog* dialog = program.App.DialogFor(form);
        QTimer::singleShot(0, dialog, [&, dialog, name] {
            QApplication::processEvents();
            ok = dialog->grab().save(folder + QStringLiteral("/") + name) && ok;
            dialog->RequestClose();
        });
        program.App.ShowModal(form);
    };
    grabDialog(program.Core.SettingsScreen, QStringLiteral("settings.png"));
    grabDialog(program.Core.UpdateScreen, QStringLiteral("update.png"));
    // The user data window as a save shows it: the status, and CANCEL ready.
    program.Core.UserDataScreen.UserDataStatusLabel.SetCaption(orvo::kReceivingData);
    program.Core.UserDataScreen.UserDataStatusLabel.SetColour(orvo::clYellow);
    program.Core.UserDataScreen.CancelBitBtn.SetEnabled(true);
    program.Core.UserDataScreen.UserDataProgressBar.SetPosition(40);
    grabDialog(program.Core.UserDataScreen, QStringLiteral("userdata.png"));
    if (!ok) std::fprintf(stderr, "could not write the pictures into %s\n", argv[1]);
    return ok ? 0 : 1;
}
