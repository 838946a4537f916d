#include "cli/Commands.h"

#include <CLI/CLI.hpp>

namespace orvo::cli {

std::vector<CommandSpec> ExtraCommands(CLI::App& /*cli*/) {
    return {};
}

}  // namespace orvo::cli
