// The settings dialog: the view of TSettingsScreen. Fixed border with the system menu only,
// centred on the main window. Each COM port's tooltip says what that port opens on this
// machine.

#include "gui/win32/FormWindow.h"
#include "gui/win32/MainWindow.h"
#include "gui/win32/WindowRegistry.h"
#include "program/Program.h"

namespace orvo::gui {

namespace {

class SettingsWindow : public FormWindow {
  public:
    SettingsWindow(Win32Application& app, TSettingsScreen& screen, HWND owner)
        : FormWindow(app, screen, kSettingsWindowName, owner,
                     {WS_POPUP | WS_CAPTION | WS_SYSMENU, WS_EX_DLGMODALFRAME}),
          screen_(screen) {
        // Tab order: COM port, CANCEL, OK, unit type, override.
        const std::vector<HWND> ports = AddRadioGroup(screen.RadioGroupComPort);
        AddButton(screen.BitBtnCancel, [this] { screen_.BitBtnCancelClick(); });
        AddButton(screen.BitBtnOK, [this] { screen_.BitBtnOKClick(); });
        AddRadioGroup(screen.RadioGroupUnitType);
        AddLabel(screen.Label1, false);
        AddLabel(screen.Label2, false);
        AddLabel(screen.Label3, false);
        AddCheckBox(screen.CheckBoxBaudOverride);
        for (size_t i = 0; i < ports.size(); ++i)
            AddTooltip(ports[i], [this, i] {
                screen_.RefreshPorts();
                return i < screen_.PortDescriptions.size() ? screen_.PortDescriptions[i]
                                                           : std::string();
            });
    }

  private:
    TSettingsScreen& screen_;
};

}  // namespace

ORVO_WIN32_WINDOW(SettingsWindow, [](WindowContext& context) -> std::unique_ptr<FormWindow> {
    return std::make_unique<SettingsWindow>(context.App, context.Core.SettingsScreen,
                                            context.Main.Handle());
});

}  // namespace orvo::gui
