#include "gui/qt/WindowProgram.h"

namespace orvo::gui {

WindowProgram::WindowProgram()
    : signalNotifier_(platform::InterruptSignals::Fd(), QSocketNotifier::Read) {
    QObject::connect(&signalNotifier_, &QSocketNotifier::activated, [this] { OnSignal(); });
}

void WindowProgram::OnSignal() {
    // The descriptor stays readable once a signal came: one turn is enough.
    signalNotifier_.setEnabled(false);
    // CANCEL of the window whose transfer runs, even while its button is still grey (a
    // transfer getting ready ends on the flag too); a reply wait of the main window ends on
    // the zero timer, a write on the cut.
    if (Core.UpdateScreen.Busy()) Core.UpdateScreen.CancelBitBtnClick();
    if (Core.UserDataScreen.Busy()) Core.UserDataScreen.CancelBitBtnClick();
    if (SerialClass* serial = Core.MainScreen.Serial.get()) {
        serial->StartTimer(0);
        serial->CutWrite();
    }
    // The message loops end; the handler that runs goes on to its own end (its waits no
    // longer let user events in), then the program closes.
    App.Terminate();
}

}  // namespace orvo::gui
