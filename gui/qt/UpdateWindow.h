#pragma once
// The update window: the view of TUpdateScreen, shown modally by UPDATE. A close request while
// an update runs is held until the update has ended (the screen is Busy), then the window
// closes.

#include "gui/qt/ControlViews.h"
#include "gui/qt/QtApplication.h"
#include "update/UpdateForm.h"

namespace orvo {
class Program;
}

namespace orvo::gui {

class UpdateWindow : public FormDialog {
    Q_OBJECT
  public:
    // program: for the expected duration that UPDATE UNIT's tooltip shows.
    UpdateWindow(QtApplication& app, const Program& program, TUpdateScreen& screen,
                 QWidget* parent);
    ~UpdateWindow() override;

  private:
    TUpdateScreen& screen_;
    Subscriptions subs_;
};

}  // namespace orvo::gui
