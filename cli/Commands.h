#pragma once
// The commands that come with the update and user data windows. Each registers its subcommand
// on the parser and runs it on the program once the start-up has succeeded.

#include <functional>
#include <string>
#include <vector>

#include "cli/Cli.h"

namespace CLI {
class App;
}

namespace orvo::cli {

struct CommandSpec {
    CLI::App* Subcommand = nullptr;
    std::function<int(Program&, HeadlessApplication&, CliOutput&)> Run;
};

// Adds the subcommands of the update and user data commands to the parser.
std::vector<CommandSpec> ExtraCommands(CLI::App& cli);

}  // namespace orvo::cli
