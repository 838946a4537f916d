#pragma once
// The settings dialog: the view of TSettingsScreen, shown modally by SETTINGS.

#include "app/SettingsForm.h"
#include "gui/ControlViews.h"
#include "gui/QtApplication.h"

namespace orvo::gui {

class SettingsWindow : public FormDialog {
    Q_OBJECT
  public:
    SettingsWindow(QtApplication& app, TSettingsScreen& screen, QWidget* parent);
    ~SettingsWindow() override;

  private:
    TSettingsScreen& screen_;
    Subscriptions subs_;
};

}  // namespace orvo::gui
