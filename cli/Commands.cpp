#include "cli/Commands.h"

#include <CLI/CLI.hpp>
#include <memory>

#include "cli/UpdateCommand.h"
#include "cli/UserDataCommand.h"

namespace orvo::cli {

std::vector<CommandSpec> ExtraCommands(CLI::App& cli) {
    std::vector<CommandSpec> commands;

    auto updateFile = std::make_shared<std::string>();
    auto overrideBaud = std::make_shared<bool>(false);
    auto* update = cli.add_subcommand("update", "load the firmware FILE into the unit");
    update->add_option("FILE", *updateFile, "firmware file (.bin) named after its unit")
        ->required();
    update->add_flag("--override-baud", *overrideBaud,
                     "send at the unit's default baud rate instead of its programming rate");
    commands.push_back({update, [updateFile, overrideBaud](
                                    Program& program, HeadlessApplication& app, CliOutput& out) {
                            return RunUpdateCommand(program, app, *updateFile, *overrideBaud, out);
                        }});

    auto* userdata =
        cli.add_subcommand("userdata", "copy the unit's user data to a file and back");
    userdata->require_subcommand(1);
    for (const bool save : {true, false}) {
        auto file = std::make_shared<std::string>();
        auto* sub = userdata->add_subcommand(
            save ? "save" : "send",
            save ? "copy the unit's user data into FILE" : "write FILE into the unit");
        sub->add_option("FILE", *file, "user data file (.usr)")->required();
        commands.push_back(
            {sub, [save, file](Program& program, HeadlessApplication& app, CliOutput& out) {
                 return RunUserDataCommand(program, app, save, *file, out);
             }});
    }
    return commands;
}

}  // namespace orvo::cli
