#pragma once
// The user data window: the view of TUserDataScreen, shown modally by USER DATA.

#include <QProgressBar>

#include "gui/qt/ControlViews.h"
#include "gui/qt/QtApplication.h"
#include "userdata/UserDataForm.h"

namespace orvo::gui {

class UserDataWindow : public FormDialog {
    Q_OBJECT
  public:
    UserDataWindow(QtApplication& app, TUserDataScreen& screen, QWidget* parent);
    ~UserDataWindow() override;

  private:
    TUserDataScreen& screen_;
    Subscriptions subs_;
};

// A progress bar whose range and position follow the model. A maximum at the minimum (a
// block of fewer than 100 bytes) shows an empty bar, not Qt's busy indicator.
QProgressBar* MakeProgressBar(QWidget& parent, ProgressBar& model, Subscriptions& subs);

}  // namespace orvo::gui
