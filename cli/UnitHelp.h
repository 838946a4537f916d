#pragma once
// The footer of --help: the unit models of the configuration in use, how a firmware file's
// name chooses one, and which --unit-type each needs for the main-screen commands.

#include <string>

namespace orvo::cli {

// Reads the configuration that a command would read (ini, or the usual places when empty) and
// describes its units; says so when there is none. Blocks for the reading of the file.
std::string UnitHelp(const std::string& ini);

// When a --unit-type value is the name of a unit model of that configuration (letter case
// aside) rather than a unit type, the line that says which unit type the model needs; empty
// when it names no model. Blocks for the reading of the file.
std::string ModelNotUnitType(const std::string& value, const std::string& ini);

}  // namespace orvo::cli
