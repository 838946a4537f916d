#pragma once
// The update window: the view of TUpdateScreen, shown modally by UPDATE. A close request while
// an update runs is held until the update has ended (the screen is Busy), then the window
// closes.

#include "gui/ControlViews.h"
#include "gui/QtApplication.h"
#include "update/UpdateForm.h"

namespace orvo::gui {

class UpdateWindow : public FormDialog {
    Q_OBJECT
  public:
    UpdateWindow(QtApplication& app, TUpdateScreen& screen, QWidget* parent);
    ~UpdateWindow() override;

  private:
    TUpdateScreen& screen_;
    Subscriptions subs_;
};

}  // namespace orvo::gui
