#pragma once
// Units that come and go on one line: a sequence of steps, each either a gap with no unit on
// the cable (nothing answers and nothing is heard, as with the cable pulled; the line still
// carries what the program writes) or a unit, with its own version text and user data, for as
// long as the step lasts.
//
// As text (orvo-unitsim --sequence), steps are separated by ';' or new lines, '#' starts a
// comment to the end of its line:
//   absent MS                        no unit for MS milliseconds
//   unit [MS] [version=TEXT] [data=FILE]
//                                    a unit for MS milliseconds (none: until the end); TEXT is
//                                    a word or "quoted text" (\" and \\ inside); FILE holds its
//                                    user data block
//   repeat                           as the last step: the sequence starts over
// A step without a time can only be the last one, and not before a repeat. After the last
// step with a time (and no repeat) the line stays without a unit.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace orvo::sim {

struct UnitStep {
    bool Present = false;
    uint32_t Ms = 0;  // how long it lasts; 0: until the unit stops
    // A present unit's version text (empty: the one the simulation is configured with) and its
    // stored user data (none: the block the user data exchange holds goes on).
    std::string VersionText;
    std::optional<std::vector<uint8_t>> UserData;
};

struct UnitSequence {
    std::vector<UnitStep> Steps;
    bool Repeat = false;  // after the last step, the first again
};

// Parses the text form; false with a message naming the step on an error (a FILE that cannot
// be read is one).
bool ParseUnitSequence(const std::string& text, UnitSequence& sequence, std::string& error);

}  // namespace orvo::sim
