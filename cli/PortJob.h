#pragma once
// One job on one port: its own application, program (screens, port object, receive thread) and
// job record, run on the calling thread. Several of them run at once on their own threads and
// share nothing mutable but the display and the report file, which take one write each.

#include <cstdint>
#include <string>
#include <vector>

#include "cli/Commands.h"

namespace orvo {
class TMainScreen;
}

namespace orvo::cli {

// A port as the technician named it, with what it opens.
struct PortTarget {
    std::string Name;        // "COM3" or "/dev/ttyUSB0"
    uint16_t Number = 1;     // COMn; a device path is mapped onto COM1 of its own program
    std::string DevicePath;  // empty for COMn
    // What {port} in a file name stands for: COMn, or the device path's last component.
    std::string Token() const;
};

// Replaces every token ("{port}", "{n}") in text by `by`.
std::string ReplaceToken(const std::string& text, std::string_view token, const std::string& by);
// Replaces every {port} in text by the port's token.
std::string ForPort(const std::string& text, const PortTarget& port);

struct RunSettings {
    std::string UnitType = "quillfern";
    bool OverrideBaud = false;
    std::string Ini;
    std::string Trace;  // as given, {port} not yet replaced; "-" for stderr
    int ReportFd = -1;  // an O_APPEND descriptor, or -1
    // A record that cannot be written fails a job that succeeded (exit 1); else it is only said.
    bool ReportRequired = false;
    bool Json = false;  // the record on stdout
    // Ask the unit for its version before the job and run the job only when it answers.
    bool CheckUnit = false;
};

struct PortOutcome {
    int Status = kExitDone;
    double Seconds = 0;
    std::string Result;
    // Why it did not succeed: its last message box, else the last line it printed.
    std::string Reason;
};

// A unit the station found on the port before the job: what the job's record tells of it.
struct ArrivedUnit {
    uint32_t Index = 0;   // its count on the port, from 1
    std::string Version;  // the version text it answered with
    // Why its job may not run (a file it would write exists), as a "File Error" box says it
    // with its detail; empty when it may. A refused job opens no port and sends nothing.
    std::string Refusal;
    std::string RefusalDetail;
};

// The command line's settings on a program, made before its Create: the configuration file, the
// device a port path stands for, and the unit type and baud override as the settings dialog's OK
// would set them before the port is first opened.
void ApplySettings(TMainScreen& main, const RunSettings& settings, const PortTarget& port);

// The record's and the summary's word for an exit status.
std::string ResultText(int status);

// The job on the port, from the trace file's creation to its record. arrived: the unit the
// station found there, for the record; nullptr for a job typed by hand.
PortOutcome RunOnPort(const RunSettings& settings, const PortTarget& port,
                      const CommandSpec& command, CliOutput& out,
                      const ArrivedUnit* arrived = nullptr);

}  // namespace orvo::cli
