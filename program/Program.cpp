#include "program/Program.h"

namespace orvo {

Program::Program(Application& app, Clock& clock)
    : MainScreen(app, clock),
      SettingsScreen(app, MainScreen),
      UpdateScreen(app, MainScreen),
      UserDataScreen(app, MainScreen),
      app_(app) {
    MainScreen.SettingsScreen = &SettingsScreen;
    MainScreen.UpdateScreen = &UpdateScreen;
    MainScreen.UserDataScreen = &UserDataScreen;
}

Program::~Program() {
    MainScreen.FormDestroy();
}

bool Program::Create() {
    if (!created_) {
        created_ = true;
        MainScreen.FormCreate();
        UpdateScreen.FormCreate();
        UserDataScreen.FormCreate();
        // The other windows are created even when the main window's start-up failed; the
        // program then ends at the message loop's first turn.
    }
    return !app_.Terminated();
}

}  // namespace orvo
