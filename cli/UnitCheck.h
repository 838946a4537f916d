#pragma once
// Whether a unit is on the line: VERSION's own exchange (the request at the unit type's
// default rate, the reply awaited at its reply rate), played without showing its message box.
// It asks for nothing that changes a unit. --check-unit asks it once before a job; the station
// watches its ports for arriving units with it.

#include <string>
#include <vector>

#include "ui/HeadlessApplication.h"

namespace orvo {
class Program;
}

namespace orvo::cli {

struct UnitAnswer {
    bool Answered = false;
    std::string Version;  // the unit's text as it sent it (UTF-8) when it answered
    // What VERSION showed other than its time-out: the port could not be opened. Not shown yet.
    std::vector<MessageRecord> Messages;
};

// One version request on the program's port (opened at the default rate when closed). Blocks
// for the exchange, at most about a second; an interrupt or a failed port ends it at once.
UnitAnswer AskUnitVersion(Program& program, HeadlessApplication& app);

// The line after "Timeout/Error Receiving Data!" when nothing answered: "no unit answered a
// version request on COM3 at 115200: is it connected and switched on, is --unit-type right?"
std::string NoUnitDetail(const std::string& port, int32_t rate);

// Shows why no unit answered: the port's message boxes, or "Timeout/Error Receiving Data!" with
// NoUnitDetail when the request went out and nothing came back. Blocks on the message boxes.
void ReportNoUnit(HeadlessApplication& app, const UnitAnswer& answer, const std::string& port,
                  int32_t rate);

}  // namespace orvo::cli
