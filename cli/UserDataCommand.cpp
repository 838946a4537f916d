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

    CancelOnInterrupt cancel(app, screen.CancelBitBtn, screen.CancelRequested,
                             [&screen] { screen.CancelBitBtnClick(); });

    if (save)
        screen.SaveUserDataBitBtnClick();
    else
        screen.SendUserDataBitBtnClick();

    out.FinishBar();

    if (const int status = ExitStatusFor(app.Messages); status != kExitDone) return status;
    const std::string& result = screen.UserDataStatusLabel.Caption();
    if (result == kStatusDone) {
        out.Line(save ? "User data saved to " + file : "User data sent from " + file);
        return kExitDone;
    }
    if (result == kStatusCanceled || cancel.Wanted()) return kExitInterrupted;
    return kExitFailed;
}

}  // namespace orvo::cli
