#include "cli/Cli.h"

#include <CLI/CLI.hpp>
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <optional>
#include <string_view>
#include <thread>

#include "cli/Commands.h"
#include "cli/JobCheck.h"
#include "cli/PortBoard.h"
#include "cli/PortJob.h"
#include "cli/PortsCommand.h"
#include "cli/Station.h"
#include "cli/UnitHelp.h"
#include "config/PortMap.h"
#include "link/UnitTypes.h"
#include "platform/Files.h"
#include "platform/Interrupts.h"

namespace orvo::cli {

namespace {

constexpr uint16_t kPortCount = 6;
constexpr std::string_view kAllMapped = "all-mapped";

#ifdef _WIN32
constexpr uint32_t kHighestPort = 256;
constexpr const char* kPortHelp =
    "COM1..COM256, or a device name such as \\\\.\\COM1 (default COM1); repeated or a comma "
    "list for several units at once, all-mapped for every mapped COMn";
constexpr const char* kPortChoices = "use COM1..COM256 or a device name.";
constexpr std::string_view kPortsMapNeeds =
    "a port and the device it is to open (ports map COM3 \\\\.\\COM12)";
constexpr const char* kIniHelp = "configuration file (default: OrvoUpdate.ini beside the program)";
#else
constexpr uint32_t kHighestPort = 6;
constexpr const char* kPortHelp =
    "COM1..COM6, or a device path such as /dev/ttyUSB0 (default COM1); repeated or a comma "
    "list for several units at once, all-mapped for every mapped COMn";
constexpr const char* kPortChoices = "use COM1..COM6 or a device path.";
constexpr std::string_view kPortsMapNeeds =
    "a port and the device it is to open (ports map COM1 /dev/ttyUSB0)";
constexpr const char* kIniHelp =
    "configuration file (default: the first of OrvoUpdate.ini beside the executable, in "
    "$XDG_CONFIG_HOME/OrvoUpdate, in /etc/orvoupdate)";
#endif

// COM1..COM6 by number, anything else with a slash is a device path mapped onto COM1. On
// Windows the higher port numbers and the device namespace's own names (\\.\COM12) are such
// paths.
std::optional<PortTarget> ParsePort(const std::string& text) {
    if (text.size() >= 4 && text.size() <= 6 &&
        (text.rfind("COM", 0) == 0 || text.rfind("com", 0) == 0) && text[3] >= '1' &&
        text[3] <= '9') {
        uint32_t number = 0;
        for (size_t i = 3; i < text.size(); ++i) {
            if (text[i] < '0' || text[i] > '9') return std::nullopt;
            number = number * 10 + uint32_t(text[i] - '0');
        }
        const std::string name = "COM" + text.substr(3);
        if (number <= 6) return PortTarget{name, static_cast<uint16_t>(number), {}};
        if (number <= kHighestPort)
            return PortTarget{name, 1, "\\\\.\\COM" + std::to_string(number)};
        return std::nullopt;
    }
#ifdef _WIN32
    if (text.rfind("\\\\.\\", 0) == 0) return PortTarget{text, 1, text};
#endif
    if (text.find('/') != std::string::npos) return PortTarget{text, 1, text};
    return std::nullopt;
}

// Every COMn the port mapping names ($ORVO_COMn, or the user's port map).
std::vector<std::string> MappedPorts() {
    std::vector<std::string> ports;
    const PortMap stored = PortMap::Load(PortMap::DefaultFile());
    for (uint16_t n = 1; n <= kPortCount; ++n) {
        const std::string variable = "ORVO_COM" + std::to_string(n);
        const char* path = std::getenv(variable.c_str());
        if ((path && *path) || stored.Lookup(n)) ports.push_back("COM" + std::to_string(n));
    }
    return ports;
}

// The ports of the run, in the order given; nothing after a message when one is not a port.
std::optional<std::vector<PortTarget>> ResolvePorts(const std::vector<std::string>& given) {
    std::vector<std::string> names;
    for (const std::string& text : given) {
        if (text == kAllMapped) {
            const std::vector<std::string> mapped = MappedPorts();
            if (mapped.empty()) {
                std::cerr << "No port is mapped: all-mapped names no port." << std::endl;
                return std::nullopt;
            }
            names.insert(names.end(), mapped.begin(), mapped.end());
        } else if (!text.empty()) {
            names.push_back(text);
        }
    }
    if (names.empty()) names.push_back("COM1");
    std::vector<PortTarget> ports;
    for (const std::string& name : names) {
        std::optional<PortTarget> port = ParsePort(name);
        if (!port) {
            std::cerr << "Unknown port " << name << ": " << kPortChoices << std::endl;
            return std::nullopt;
        }
        const auto same = [&](const PortTarget& p) { return p.Name == port->Name; };
        if (std::any_of(ports.begin(), ports.end(), same)) {
            std::cerr << "Port " << port->Name << " is given twice." << std::endl;
            return std::nullopt;
        }
        ports.push_back(std::move(*port));
    }
    return ports;
}

// A word where a command belongs that names none, or no command at all: say so and list the
// commands there, instead of asking for one. An option the program does not know is named.
// True when it did.
// The innermost command given, and its words followed by a blank ("userdata save "; empty at
// the top).
const CLI::App* InnermostCommand(const CLI::App& cli, std::string& path) {
    const CLI::App* at = &cli;
    path.clear();
    for (bool deeper = true; deeper;) {
        deeper = false;
        for (const CLI::App* sub : at->get_subcommands({})) {
            if (!sub->parsed()) continue;
            at = sub;
            path += sub->get_name() + " ";
            deeper = true;
            break;
        }
    }
    return at;
}

bool ReportUnknownCommand(const CLI::App& cli) {
    // The innermost command given; a word it does not take falls through to the top.
    std::string path;
    const CLI::App* at = InnermostCommand(cli, path);
    const std::vector<std::string> remaining = cli.remaining(true);
    for (const std::string& word : remaining) {
        if (word.size() < 2 || word[0] != '-') continue;
        std::cerr << "Unknown option \"" << word << "\" (OrvoUpdate --help lists the options)."
                  << std::endl;
        break;
    }
    const std::vector<const CLI::App*> subs = at->get_subcommands({});
    if (subs.empty()) return !remaining.empty();
    std::string names;
    for (const CLI::App* sub : subs) names += (names.empty() ? "" : ", ") + sub->get_name();
    const std::string list = std::string(" The commands") +
                             (path.empty() ? "" : " of " + path.substr(0, path.size() - 1)) +
                             " are: " + names + " (OrvoUpdate --help).";
    for (const std::string& word : remaining) {
        if (word.empty() || word[0] == '-') continue;
        std::cerr << "Unknown command \"" << path << word << "\"." << list << std::endl;
        return true;
    }
    std::cerr << "No command given." << list << std::endl;
    return true;
}

// Why the --unit-type value is none of the two, empty when it is one. A unit model's name (the
// technician chose by the unit in hand) gets the type that model needs.
std::string UnitTypeRefusal(const RunSettings& settings) {
    const std::string type = CLI::detail::to_lower(settings.UnitType);
    if (FindUnitType(type)) return "";
    const std::string model = ModelNotUnitType(settings.UnitType, settings.Ini);
    if (!model.empty()) return model + ".";
    std::string names;
    for (const UnitTypeRow& row : kUnitTypes)
        names += (names.empty() ? "" : ",") + std::string(row.Name);
    return "--unit-type: " + settings.UnitType + " not in {" + names +
           "}\nRun with --help for more information.";
}

// A command given without the words it needs: one line naming the command and what it takes,
// instead of the parser's "FILE is required". True when it said so. A station's job is named
// with the station ("station capture needs ...").
bool ReportMissingArgument(const CLI::App& cli) {
    struct Need {
        std::string_view Command;
        std::string_view Text;
    };
    static constexpr Need kNeeds[] = {
        {"capture", "a file name (FILE.bmp or FILE.png)"},
        {"update", "a firmware file name (FILE.bin, named after its unit model)"},
        {"userdata save", "the name of the file to copy the unit's user data into (FILE.usr)"},
        {"userdata send", "the name of the user data file to write into the unit (FILE.usr)"},
        {"ports map", kPortsMapNeeds},
        {"ports unmap", "the port whose stored device is to be forgotten (ports unmap COM1)"},
    };
    std::string path;
    InnermostCommand(cli, path);
    if (path.empty()) return false;
    path.pop_back();
    constexpr std::string_view kStation = "station ";
    const std::string_view job =
        path.rfind(kStation, 0) == 0 ? std::string_view(path).substr(kStation.size()) : path;
    for (const Need& need : kNeeds) {
        if (need.Command != job) continue;
        std::cerr << path << " needs " << need.Text << "." << std::endl;
        return true;
    }
    return false;
}

int RunSeveral(const RunSettings& settings, const std::vector<PortTarget>& ports,
               const CommandSpec& command) {
    std::vector<std::string> names;
    for (const PortTarget& port : ports) names.push_back(port.Name);
    PortBoard board(names, platform::StandardErrorIsTerminal(), !settings.Json);
    std::vector<PortBoard::Outcome> outcomes(ports.size());
    std::vector<int> statuses(ports.size(), kExitDone);
    {
        std::vector<std::jthread> threads;
        for (size_t i = 0; i < ports.size(); ++i)
            threads.emplace_back([&, i] {
                CliOutput out(board, i);
                const PortOutcome outcome = RunOnPort(settings, ports[i], command, out);
                statuses[i] = outcome.Status;
                outcomes[i] = {outcome.Result, outcome.Seconds};
                board.Finished(i, outcome.Result);
            });
    }
    board.Summary(outcomes);
    return *std::max_element(statuses.begin(), statuses.end());
}

}  // namespace

int RunCli(int argc, char** argv) {
    CLI::App cli{"OrvoUpdate: service tool for the units on a serial cable", "OrvoUpdate"};
    cli.fallthrough();
    // Options are --word only, on every system: a path such as /shots/a.bmp is a path, not a
    // Windows-style /option. Set before the commands are added, which take it over.
    cli.allow_windows_style_options(false);
    cli.require_subcommand(1);
    RunSettings settings;
    std::vector<std::string> portNames;
    std::string report;
    cli.set_version_flag("-V,--version", std::string("OrvoUpdate ") + ORVO_VERSION,
                         "print the program's version and exit");
    // One value per --port, so that a word after it is the command.
    cli.add_option("--port", portNames, kPortHelp)
        ->delimiter(',')
        ->expected(1)
        ->allow_extra_args(false)
        ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
    // Judged once the options are all in (UnitTypeRefusal): a model's name is told by the
    // configuration that --ini, wherever it stands, names.
    cli.add_option("--unit-type", settings.UnitType,
                   std::string(kUnitTypes[0].Name) + " (default) or " + kUnitTypes[1].Name);
    cli.add_flag("--override-baud", settings.OverrideBaud,
                 "send firmware at the unit's default baud rate");
    cli.add_option("--ini", settings.Ini, kIniHelp);
    cli.add_option("--trace", settings.Trace,
                   "timestamped hex dump of the wire traffic (- for "
                   "stderr)");
    CLI::Option* reportOption =
        cli.add_option("--report", report,
                       "append a JSON line per port and job to FILE (several runs may share it)");
    cli.add_flag("--report-required", settings.ReportRequired,
                 "a job whose record cannot be written to the --report file fails (exit 1)")
        ->needs(reportOption);
    cli.add_flag("--json", settings.Json, "print the job's record on stdout");
    cli.add_flag("--check-unit", settings.CheckUnit,
                 "ask the unit for its version first and run the job only when it answers (the "
                 "paced and numbered updates and the user data send get no answer of their own)");
    // Read when --help is asked for, after the options: the configuration --ini names.
    cli.footer([&settings] { return UnitHelp(settings.Ini); });
    std::vector<CommandSpec> commands = AllCommands(cli);
    const PortsCommand portsCommand(cli);
    const StationCommand station(cli);

    try {
        cli.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        const bool commandMissing = dynamic_cast<const CLI::RequiredError*>(&e) != nullptr ||
                                    dynamic_cast<const CLI::ExtrasError*>(&e) != nullptr;
        if (commandMissing && ReportUnknownCommand(cli)) return kExitBadInput;
        if (dynamic_cast<const CLI::RequiredError*>(&e) != nullptr && ReportMissingArgument(cli))
            return kExitBadInput;
        const int code = cli.exit(e);
        return code == 0 ? kExitDone : kExitBadInput;
    }

    if (const std::string refusal = UnitTypeRefusal(settings); !refusal.empty()) {
        std::cerr << refusal << std::endl;
        return kExitBadInput;
    }
    const std::optional<std::vector<PortTarget>> ports = ResolvePorts(portNames);
    if (!ports) return kExitBadInput;
    // The port list and map need neither the configuration nor a port.
    if (portsCommand.Parsed())
        return portsCommand.Run(ports->front().Number, ports->front().DevicePath);
    // A station's job is any job of the command line, checked as that job is.
    const CommandSpec* command = station.Parsed() ? station.Job() : nullptr;
    for (const CommandSpec& c : commands)
        if (c.Subcommand->parsed()) command = &c;
    if (command == nullptr) return kExitBadInput;

    // A station's job is judged as its first unit on each port would run it.
    if (!CheckJob(settings, *ports, station.Parsed() ? station.FirstUnitJob() : *command))
        return kExitBadInput;
    if (station.Parsed() && !station.Check(settings, *ports)) return kExitBadInput;

    int reportFd = -1;
    if (!report.empty()) {
        reportFd = platform::OpenForAppending(report);
        if (reportFd < 0) {
            std::cerr << "Cannot open report file " << report << ": " << WriteFailureReason(errno)
                      << std::endl;
            return kExitBadInput;
        }
    }
    settings.ReportFd = reportFd;

    int status;
    {
        platform::InterruptSignals signals;
        if (station.Parsed()) {
            status = station.Run(settings, *ports);
        } else if (ports->size() == 1) {
            CliOutput out(platform::StandardErrorIsTerminal(), !settings.Json);
            status = RunOnPort(settings, ports->front(), *command, out).Status;
        } else {
            status = RunSeveral(settings, *ports, *command);
        }
    }
    platform::CloseFd(reportFd);
    return status;
}

}  // namespace orvo::cli
