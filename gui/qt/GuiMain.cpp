#include "gui/qt/GuiMain.h"

#include <QApplication>
#include <QIcon>
#include <QMessageBox>
#include <exception>
#include <optional>

#include "gui/qt/WindowProgram.h"

int RunWindowProgram(int argc, char** argv) {
    QApplication application(argc, argv);
    QApplication::setApplicationName(QStringLiteral("OrvoUpdate"));
    QApplication::setWindowIcon(QIcon(QStringLiteral(":/orvo/orvoupdate.png")));
    std::optional<orvo::gui::WindowProgram> program;
    try {
        program.emplace();
        if (!program->Create()) return 0;
        program->Main().show();
        QApplication::exec();
        // Closed by a signal: the status says which, as for the command line.
        if (program->Signal() != 0) return orvo::platform::InterruptSignals::ExitStatus();
    } catch (const std::exception& e) {
        // Start-up or the message loop itself failed: show it, then the program ends.
        QMessageBox::critical(nullptr, QApplication::applicationName(),
                              QString::fromUtf8(e.what()));
    }
    return 0;
}

int OrvoRunWindowProgram(int argc, char** argv) {
    return RunWindowProgram(argc, argv);
}
