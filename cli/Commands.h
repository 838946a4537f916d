#pragma once
// The commands of the command line. Each registers its subcommand on the parser and runs on
// one port's program once its start-up has succeeded.

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "cli/Cli.h"
#include "program/JobRecorder.h"

namespace CLI {
class App;
}

namespace orvo::cli {

// What a command runs with on one port.
struct CommandContext {
    Program& Prog;
    HeadlessApplication& App;
    CliOutput& Out;
    jobs::JobRecorder& Job;
    std::string File;  // the FILE argument with {port} replaced; empty for none
    // Set by the command when the unit itself confirmed the job: a reply it checked (the
    // version, the screen, the save's data) or the stream update's acknowledgement. A job the
    // protocol gives no answer to (paced and numbered updates, the send, the probe) was sent,
    // never confirmed.
    bool Confirmed = false;
    // Lines the command printed beside the messages that belong in the record's details (the
    // rate used where the port refused one).
    std::vector<std::string> Details;
};

struct CommandSpec {
    CLI::App* Subcommand = nullptr;
    jobs::JobKind Kind = jobs::JobKind::Version;
    // The FILE argument as given, or nullptr for a command without one.
    std::shared_ptr<std::string> File;
    // The file is written by the command (one file per port needs {port} in its name).
    bool WritesFile = false;
    std::function<int(CommandContext&)> Run;
};

// Adds every command's subcommand to the parser.
std::vector<CommandSpec> AllCommands(CLI::App& cli);

// Prints the expected duration of the job once its plan is known ("Expected: about 25 s at
// 115200"); false while it is not.
bool PrintEstimate(CommandContext& context);

}  // namespace orvo::cli
