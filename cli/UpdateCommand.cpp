#include "cli/UpdateCommand.h"

#include <functional>
#include <utility>

#include "program/Program.h"
#include "update/UpdateForm.h"
#include "update/UpdateMethods.h"

namespace orvo::cli {

namespace {
bool Acknowledged(const std::vector<MessageRecord>& messages) {
    for (const MessageRecord& m : messages)
        if (m.Text == kProgrammingSuccessful) return true;
    return false;
}
}  // namespace

int RunUpdateCommand(CommandContext& context, bool overrideBaud) {
    HeadlessApplication& app = context.App;
    CliOutput& out = context.Out;
    const std::string& file = context.File;
    TUpdateScreen& screen = context.Prog.UpdateScreen;
    TMainScreen& main = context.Prog.MainScreen;
    if (overrideBaud) main.BaudOverride = true;

    // The file was looked at before the port opened (CheckJob), as the window's dialog only
    // offers files that exist.
    app.OnFileDialog = [&file](FileDialog& dialog) {
        dialog.FileName = file;
        return true;
    };
    screen.SelectFileBitBtnClick();
    if (!screen.UpdateBitBtn.Enabled()) {
        const int status = ExitStatusFor(app.Messages);
        return status == kExitDone ? kExitBadInput : status;
    }
    const UpdateMethodRow* method = FindUpdateMethod(main.SelBlockTransfer);
    if (!method) {
        out.Line("BlockTransfer " + std::to_string(main.SelBlockTransfer) +
                 " of this unit selects no update protocol.");
        return kExitBadInput;
    }

    out.WatchStatus(screen.StatusLabel);
    out.WatchProgress(screen.ProgressBar1);
    out.WatchCounter(screen.LabelRetry);
    out.WatchCounter(screen.LabelRetryErrors);
    out.WatchCounter(screen.LabelBlocks);

    PrintEstimate(context);
    CancelOnInterrupt cancel(app, screen.CancelBitBtn, screen.CancelRequested,
                             [&screen] { screen.CancelBitBtnClick(); });
    const size_t before = app.Messages.size();
    screen.UpdateBitBtnClick();

    out.FinishBar();
    // The rate the port refused, and the one the update went at instead.
    if (!screen.RateNote.empty()) {
        out.Line(screen.RateNote);
        context.Details.push_back(screen.RateNote);
    }

    const std::vector<MessageRecord> during(app.Messages.begin() + static_cast<ptrdiff_t>(before),
                                            app.Messages.end());
    if (const int status = ExitStatusFor(during); status != kExitDone) return status;
    if (cancel.Wanted()) return kExitInterrupted;
    if (method->Confirmed) {
        if (!Acknowledged(during)) {
            out.Line("The unit did not acknowledge the firmware image: it may not be programmed.");
            return kExitFailed;
        }
        context.Confirmed = true;
        return kExitDone;
    }
    // Every byte went to a live port; whether the unit took them, these protocols never say.
    out.Line("Update sent; this method has no confirmation from the unit.");
    return kExitDone;
}

}  // namespace orvo::cli
