#include "cli/Commands.h"

#include <CLI/CLI.hpp>
#include <memory>

#include "cli/UpdateCommand.h"
#include "cli/UserDataCommand.h"
#include "program/Program.h"
#include "ui/ShownText.h"

namespace orvo::cli {

namespace {

int RunVersion(CommandContext& c) {
    TMainScreen& main = c.Prog.MainScreen;
    main.VersionBitBtnClick();
    if (const int status = ExitStatusFor(c.App.Messages); status != kExitDone) return status;
    // The unit's text, with its control characters shown as \xNN so that none reaches the
    // terminal (or whatever later shows the output) as a command, and it stays one line.
    c.Out.Result(EscapeControls(main.UnitLabel.Caption()));
    c.Confirmed = true;
    return kExitDone;
}

int RunCapture(CommandContext& c) {
    TMainScreen& main = c.Prog.MainScreen;
    main.CaptureBitBtnClick();
    if (const int status = ExitStatusFor(c.App.Messages); status != kExitDone) return status;
    if (!main.Image1.Picture()) {
        c.Out.Line("The unit's screen has an unrecognised format; no file written.");
        return kExitFailed;
    }
    c.App.OnFileDialog = [&c](FileDialog& dialog) {
        dialog.FileName = c.File;
        return true;
    };
    main.SaveBitBtnClick();
    if (!c.App.Messages.empty()) return kExitBadInput;
    c.Out.Line("Screen saved to " + c.File);
    c.Confirmed = true;
    return kExitDone;
}

int RunRxTest(CommandContext& c) {
    c.Prog.MainScreen.RXtestBitBtnClick();
    if (const int status = ExitStatusFor(c.App.Messages); status != kExitDone) return status;
    // The program only sends: the unit itself shows whether the probe reached it.
    c.Out.Line("Probe request sent; the unit shows whether it heard it.");
    return kExitDone;
}

}  // namespace

bool PrintEstimate(CommandContext& context) {
    const std::optional<jobs::JobPlan> plan = context.Job.Plan();
    if (!plan) return false;
    context.Out.Line("Expected: " + jobs::EstimateText(*plan));
    return true;
}

std::vector<CommandSpec> AllCommands(CLI::App& cli) {
    std::vector<CommandSpec> commands;

    auto* version = cli.add_subcommand("version", "print the unit's version text on stdout");
    commands.push_back({version, jobs::JobKind::Version, nullptr, false, RunVersion});

    auto captureFile = std::make_shared<std::string>();
    auto* capture = cli.add_subcommand("capture",
                                       "capture the unit's screen and save it as a "
                                       "bitmap, or as PNG when FILE ends in .png");
    capture->add_option("FILE", *captureFile, "bitmap file (.bmp) or PNG file (.png)")->required();
    commands.push_back({capture, jobs::JobKind::Capture, captureFile, true, RunCapture});

    auto* rxtest = cli.add_subcommand(
        "rxtest",
        "send the probe request (receive test) and nothing else: the program hears no answer; "
        "the unit's screen shows whether the probe reached it");
    commands.push_back({rxtest, jobs::JobKind::RxTest, nullptr, false, RunRxTest});

    auto updateFile = std::make_shared<std::string>();
    auto overrideBaud = std::make_shared<bool>(false);
    auto* update = cli.add_subcommand("update", "load the firmware FILE into the unit");
    update->add_option("FILE", *updateFile, "firmware file (.bin) named after its unit")
        ->required();
    update->add_flag("--override-baud", *overrideBaud,
                     "send at the unit's default baud rate instead of its programming rate");
    commands.push_back(
        {update, jobs::JobKind::Update, updateFile, false,
         [overrideBaud](CommandContext& c) { return RunUpdateCommand(c, *overrideBaud); }});

    auto* userdata =
        cli.add_subcommand("userdata", "copy the unit's user data to a file and back");
    userdata->require_subcommand(1);
    for (const bool save : {true, false}) {
        auto file = std::make_shared<std::string>();
        auto* sub = userdata->add_subcommand(
            save ? "save" : "send",
            save ? "copy the unit's user data into FILE" : "write FILE into the unit");
        sub->add_option("FILE", *file, "user data file (.usr)")->required();
        commands.push_back({sub, save ? jobs::JobKind::UserDataSave : jobs::JobKind::UserDataSend,
                            file, save,
                            [save](CommandContext& c) { return RunUserDataCommand(c, save); }});
    }
    return commands;
}

}  // namespace orvo::cli
