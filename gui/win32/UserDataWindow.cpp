// The user data window: the view of TUserDataScreen. Fixed border with the system menu only,
// centred on the main window and above the other windows.

#include "gui/win32/FormWindow.h"
#include "gui/win32/MainWindow.h"
#include "gui/win32/WindowRegistry.h"
#include "program/Program.h"

namespace orvo::gui {

namespace {

class UserDataWindow : public FormWindow {
  public:
    UserDataWindow(Win32Application& app, TUserDataScreen& screen, HWND owner)
        : FormWindow(app, screen, kUserDataWindowName, owner,
                     {WS_POPUP | WS_CAPTION | WS_SYSMENU, WS_EX_DLGMODALFRAME | WS_EX_TOPMOST}),
          screen_(screen) {
        AddButton(screen.SaveUserDataBitBtn, [this] { screen_.SaveUserDataBitBtnClick(); });
        AddButton(screen.SendUserDataBitBtn, [this] { screen_.SendUserDataBitBtnClick(); });
        AddProgressBar(screen.UserDataProgressBar);
        AddButton(screen.CancelBitBtn, [this] { screen_.CancelBitBtnClick(); });
        AddLabel(screen.UserDataStatusLabel, false, true);
    }

  private:
    TUserDataScreen& screen_;
};

}  // namespace

ORVO_WIN32_WINDOW(UserDataWindow, [](WindowContext& context) -> std::unique_ptr<FormWindow> {
    return std::make_unique<UserDataWindow>(context.App, context.Core.UserDataScreen,
                                            context.Main.Handle());
});

}  // namespace orvo::gui
