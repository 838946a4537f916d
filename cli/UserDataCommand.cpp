#include "cli/UserDataCommand.h"

#include <functional>
#include <utility>

#include "program/Program.h"
#include "userdata/UserDataForm.h"

namespace orvo::cli {

int RunUserDataCommand(CommandContext& context, bool save) {
    HeadlessApplication& app = context.App;
    CliOutput& out = context.Out;
    const std::string& file = context.File;
    TUserDataScreen& screen = context.Prog.UserDataScreen;
    out.WatchStatus(screen.UserDataStatusLabel);
    out.WatchProgress(screen.UserDataProgressBar);
    // The expected duration, once the transfer proper begins: a send knows its rate then, a
    // save also needs the length the unit's reply announces.
    bool estimated = false;
    const auto estimate = [&] {
        if (!estimated &&
            screen.UserDataStatusLabel.Caption() == (save ? kReceivingData : kSendingData))
            estimated = PrintEstimate(context);
    };
    const size_t statusWatch = screen.UserDataStatusLabel.Subscribe(estimate);
    const size_t barWatch = screen.UserDataProgressBar.Subscribe(estimate);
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
    screen.UserDataStatusLabel.Unsubscribe(statusWatch);
    screen.UserDataProgressBar.Unsubscribe(barWatch);

    if (const int status = ExitStatusFor(app.Messages); status != kExitDone) return status;
    const std::string& result = screen.UserDataStatusLabel.Caption();
    if (result == kStatusDone) {
        // The save's data came in a frame whose checksums held; the send gets no answer.
        if (save)
            out.Line("User data saved to " + file);
        else
            out.Line("User data from " + file +
                     " sent; this method has no confirmation from the unit.");
        context.Confirmed = save;
        return kExitDone;
    }
    if (result == kStatusCanceled || cancel.Wanted()) return kExitInterrupted;
    return kExitFailed;
}

}  // namespace orvo::cli
