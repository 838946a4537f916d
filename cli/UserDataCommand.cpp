#include "cli/UserDataCommand.h"

#include <functional>
#include <utility>

#include "app/Program.h"
#include "userdata/UserDataForm.h"

namespace orvo::cli {

int RunUserDataCommand(Program& program, HeadlessApplication& app, bool save,
                       const std::string& file, CliOutput& out) {
    TUserDataScreen& screen = program.UserDataScreen;
    out.WatchStatus(screen.UserDataStatusLabel);
    out.WatchProgress(screen.UserDataProgressBar);
    app.OnFileDialog = [&file](FileDialog& dialog) {
        dialog.FileName = file;
        return true;
    };

    // An interrupt is the technician's CANCEL: clicked at once when the button is enabled,
    // else as soon as it becomes so (it stays grey while the baud is detected).
    bool cancelWanted = false;
    const auto clickCancel = [&] {
        if (cancelWanted && screen.CancelBitBtn.Enabled() && !screen.CancelRequested)
            screen.CancelBitBtnClick();
    };
    const size_t watch = screen.CancelBitBtn.Subscribe(clickCancel);
    std::function<void()> previous = std::move(app.OnInterrupt);
    app.OnInterrupt = [&, previous] {
        if (previous) previous();
        cancelWanted = true;
        clickCancel();
    };

    if (save)
        screen.SaveUserDataBitBtnClick();
    else
        screen.SendUserDataBitBtnClick();

    screen.CancelBitBtn.Unsubscribe(watch);
    app.OnInterrupt = previous;
    out.FinishBar();

    if (const int status = ExitStatusFor(app.Messages); status != kExitDone) return status;
    const std::string& result = screen.UserDataStatusLabel.Caption();
    if (result == kStatusDone) {
        out.Line(save ? "User data saved to " + file : "User data sent from " + file);
        return kExitDone;
    }
    if (result == kStatusCanceled || cancelWanted) return kExitInterrupted;
    return kExitFailed;
}

}  // namespace orvo::cli
