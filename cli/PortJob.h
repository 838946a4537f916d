#pragma once
// One job on one port: its own application, program (screens, port object, receive thread) and
// job record, run on the calling thread. Several of them run at once on their own threads and
// share nothing mutable but the display and the report file, which take one write each.

#include <cstdint>
#include <string>

#include "cli/Commands.h"

namespace orvo::cli {

// A port as the technician named it, with what it opens.
struct PortTarget {
    std::string Name;        // "COM3" or "/dev/ttyUSB0"
    uint16_t Number = 1;     // COMn; a device path is mapped onto COM1 of its own program
    std::string DevicePath;  // empty for COMn
    // What {port} in a file name stands for: COMn, or the device path's last component.
    std::string Token() const;
};

// Replaces every {port} in text by the port's token.
std::string ForPort(const std::string& text, const PortTarget& port);

struct RunSettings {
    std::string UnitType = "quillfern";
    bool OverrideBaud = false;
    std::string Ini;
    std::string Trace;  // as given, {port} not yet replaced; "-" for stderr
    int ReportFd = -1;  // an O_APPEND descriptor, or -1
    bool Json = false;  // the record on stdout
    // Ask the unit for its version before the job and run the job only when it answers.
    bool CheckUnit = false;
};

struct PortOutcome {
    int Status = kExitDone;
    double Seconds = 0;
    std::string Result;
};

// The record's and the summary's word for an exit status.
std::string ResultText(int status);

PortOutcome RunOnPort(const RunSettings& settings, const PortTarget& port,
                      const CommandSpec& command, CliOutput& out);

}  // namespace orvo::cli
