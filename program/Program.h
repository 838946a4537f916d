#pragma once
// The program's windows, created once in the order of the program entry: the main window (its
// FormCreate runs at once), the settings dialog, the update window, the user data window.
// Both front ends build one of these; the message loop is theirs.

#include <memory>

#include "app/MainForm.h"
#include "app/SettingsForm.h"
#include "link/Clock.h"
#include "ui/Application.h"
#include "update/UpdateForm.h"
#include "userdata/UserDataForm.h"

namespace orvo {

class Program {
  public:
    explicit Program(Application& app, Clock& clock = SystemClock());
    ~Program();  // the main window's FormDestroy
    Program(const Program&) = delete;
    Program& operator=(const Program&) = delete;

    // Start-up choices that must be in place before the main window's FormCreate runs
    // (configuration path, port object factory, port preparation) are set on MainScreen
    // between construction and Create.
    // Runs FormCreate of each window in order. False when start-up failed (the application
    // was asked to end after the message box).
    bool Create();

    TMainScreen MainScreen;
    TSettingsScreen SettingsScreen;
    TUpdateScreen UpdateScreen;
    TUserDataScreen UserDataScreen;

  private:
    Application& app_;
    bool created_ = false;
};

}  // namespace orvo
