// The update window: the view of TUpdateScreen. Fixed border with the system menu only,
// centred on the main window and above the other windows. UPDATE UNIT's tooltip gives the
// expected duration of the chosen file's update.

#include "gui/win32/FormWindow.h"
#include "gui/win32/MainWindow.h"
#include "gui/win32/WindowRegistry.h"
#include "program/JobRecorder.h"
#include "program/Program.h"

namespace orvo::gui {

namespace {

class UpdateWindow : public FormWindow {
  public:
    UpdateWindow(Win32Application& app, const Program& program, TUpdateScreen& screen, HWND owner)
        : FormWindow(app, screen, kUpdateWindowName, owner,
                     {WS_POPUP | WS_CAPTION | WS_SYSMENU, WS_EX_DLGMODALFRAME | WS_EX_TOPMOST}),
          screen_(screen) {
        AddButton(screen.SelectFileBitBtn, [this] { screen_.SelectFileBitBtnClick(); });
        AddEdit(screen.FileNameEdit);
        // The counters grow with their numbers, as the labels of the platform do.
        AddLabel(screen.LabelRetry, true);
        AddLabel(screen.LabelRetryErrors, true);
        AddLabel(screen.LabelBlocks, true, false, true);
        HWND update = AddButton(screen.UpdateBitBtn, [this] { screen_.UpdateBitBtnClick(); });
        AddButton(screen.CancelBitBtn, [this] { screen_.CancelBitBtnClick(); });
        AddLabel(screen.StatusLabel, false, true);
        AddProgressBar(screen.ProgressBar1);
        AddTooltip(update, [&program] {
            const std::optional<jobs::JobPlan> plan = jobs::PlanChosenUpdate(program);
            return plan ? jobs::EstimateText(*plan) : std::string();
        });
    }

  private:
    TUpdateScreen& screen_;
};

}  // namespace

ORVO_WIN32_WINDOW(UpdateWindow, [](WindowContext& context) -> std::unique_ptr<FormWindow> {
    return std::make_unique<UpdateWindow>(context.App, context.Core, context.Core.UpdateScreen,
                                          context.Main.Handle());
});

}  // namespace orvo::gui
