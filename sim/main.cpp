// orvo-unitsim: a simulated unit on a pseudo-terminal. Prints the slave path as its first line,
// serves until SIGINT or SIGTERM, then removes its link and ends.

#include <signal.h>

#include <CLI/CLI.hpp>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "link/UnitTypes.h"
#include "sim/UnitSim.h"

namespace {

using orvo::sim::Fault;
using orvo::sim::SimConfig;

// Turns the command line into a SimConfig and a list of faults, then runs one UnitSim with them
// until a stop signal comes. ParseOptions makes two passes, the first for the unit type and the
// second for the rest, and the small parsers below check the numbers. main then blocks the
// signals, builds the simulation, attaches faults and observers, and only then starts it. The exit
// status is 2 for a bad command line, 1 when the start fails and 0 after a normal stop.
constexpr const char* kUsage =
    "usage: orvo-unitsim [--unit-type quillfern|zeph] [--listen RATE]... [--answer RATE]\n"
    "                    [--version-text TEXT] [--capture 19200|5544|1040]\n"
    "                    [--capture-file FILE] [--user-data FILE] [--delay MS] [--instant]\n"
    "                    [--link PATH] [--sequence STEPS|@FILE] [--fault NAME[:COUNT]]...\n"
    "                    [--quiet]\n"
    "                    [--vanish-after BYTES[:MS]] [--stop-reading-after BYTES]\n"
    "                    [--flood-after BYTES[:MS]:DURATION_MS]\n"
    "the line carries bytes at its speed both ways; --instant carries them at once\n"
    "sequence of units: steps separated by ';': absent MS | unit [MS] [version=TEXT]\n"
    "[data=FILE] | repeat (last); e.g. 'absent 2000; unit 5000 version=\"QF 1\"; absent 1000'\n"
    "faults: no-answer wrong-command bad-crc8 bad-crc16 leading-bytes long-payload\n"
    "line faults, counted in bytes received: vanish (the terminal closes MS later), stop\n"
    "reading, flood (random bytes at the line's pace, MS later, for DURATION_MS)\n";

// Takes the whole text as one decimal number within min and max, and leaves out untouched on
// failure.
bool ParseNumber(const std::string& text, long min, long max, long& out) {
    char* end = nullptr;
    const long v = std::strtol(text.c_str(), &end, 10);
    // The empty check is needed because strtol accepts an empty text as 0 with nothing left over.
    // The end check refuses "12x". A number too big for long comes back as the largest long, which
    // the range check then refuses as long as max is smaller.
    if (text.empty() || *end != '\0' || v < min || v > max) return false;
    out = v;
    return true;
}

// "A[:B[:C]]": up to three numbers, the first at least 1; missing ones stay as given.
bool ParseCounts(const std::string& text, long& a, long& b, long& c) {
    // "500:20" sets a to 500 and b to 20 and leaves c as the caller set it. Numbers are written as
    // they are read, so after a failure the earlier ones may already have changed.
    long* out[3] = {&a, &b, &c};
    size_t start = 0;
    for (int i = 0; i < 3; ++i) {
        const size_t colon = text.find(':', start);
        // Without a further colon the length passed to substr is huge, and substr cuts it to the
        // rest of the text. An empty part, as in "5:", fails in ParseNumber.
        if (!ParseNumber(text.substr(start, colon - start), i == 0 ? 1 : 0, 100000000, *out[i]))
            return false;
        if (colon == std::string::npos) return true;
        start = colon + 1;
    }
    // Reached only when a colon follows the third number, so a fourth part is refused.
    return false;
}

// "NAME[:COUNT]": a fault and how many requests it spoils (1 unless given).
bool ParseFaultCount(const std::string& text, Fault& fault, int& count) {
    const size_t colon = text.find(':');
    long n = 1;
    if (!orvo::sim::ParseFault(text.substr(0, colon), fault)) return false;
    if (colon != std::string::npos && !ParseNumber(text.substr(colon + 1), 1, 1000000, n))
        return false;
    count = static_cast<int>(n);
    return true;
}

// The unit hears and answers at the line's speed unless told otherwise.
SimConfig Paced(SimConfig c) {
    c.Pace = true;
    c.PaceInput = true;
    return c;
}

// Faults are kept apart from Config because they are set on the UnitSim, which exists only after
// parsing.
struct Options {
    SimConfig Config = Paced(SimConfig{});
    std::vector<std::pair<Fault, int>> Faults;
    bool Quiet = false;
};

// The program's unit types, and a Halvek unit by its own name; nullptr for none of them.
const orvo::UnitTypeRow* FindSimUnitType(const std::string& name) {
    return orvo::FindUnitType(name == "halvek" ? "zeph" : name);
}

// The simulated unit of each of the program's unit types.
SimConfig Preset(orvo::UnitType type) {
    switch (type) {
        case orvo::UnitType::Quillfern:
            return SimConfig::Quillfern();
        case orvo::UnitType::Zeph:
            return SimConfig::ZephHalvek();
    }
    return SimConfig::Quillfern();
}

// Reads a whole file given on the command line; false (after a message) if it cannot.
template <typename Bytes>
bool ReadFile(const std::string& path, Bytes& out) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        std::fprintf(stderr, "orvo-unitsim: cannot read '%s'\n", path.c_str());
        return false;
    }
    out.assign(std::istreambuf_iterator<char>(in), {});
    return true;
}

// A check of one option's value: the message for a bad one, or empty. The first message is
// kept, because the command line's parser words its own errors around it.
class Checks {
  public:
    CLI::Validator Check(std::function<std::string(const std::string&)> check) {
        return CLI::Validator(
            [this, check](std::string& value) {
                std::string message = check(value);
                if (!message.empty() && first_.empty()) first_ = message;
                return message;
            },
            "", "");
    }
    // A whole number from min to max; "bad option 'NAME VALUE'" otherwise.
    CLI::Validator Number(const std::string& name, long min, long max) {
        return Check([name, min, max](const std::string& value) {
            long n = 0;
            return ParseNumber(value, min, max, n)
                       ? std::string()
                       : "bad option '" + name + " " + value + "'\n" + kUsage;
        });
    }
    const std::string& First() const { return first_; }

  private:
    std::string first_;
};

// The values exactly as the command line gave them, before they refine the unit's preset.
struct Given {
    std::string UnitType;
    std::vector<long> Listen;
    long Answer = 0, Capture = 0, Delay = 0;
    std::string VersionText, CaptureFile, UserData, Sequence, Link;
    std::string VanishAfter, StopReadingAfter, FloodAfter;
    std::vector<std::string> Faults;
    bool Instant = false, Quiet = false;
};

// The words for a command line the parser refused.
std::string Refusal(const CLI::ParseError& e, const CLI::App& app, const Checks& checks) {
    if (!checks.First().empty()) return checks.First();
    std::string option = e.what();
    if (dynamic_cast<const CLI::ExtrasError*>(&e)) {
        const std::vector<std::string> extra = app.remaining();
        if (extra.size() >= 2) return "bad option '" + extra[0] + " " + extra[1] + "'\n" + kUsage;
        option = extra.empty() ? option : extra[0];
    } else if (dynamic_cast<const CLI::ArgumentMismatch*>(&e)) {
        option = option.substr(0, option.find(':'));
    }
    return "'" + option + "' needs a value or is unknown\n" + kUsage;
}

// The options refine the unit's preset; false (after a message) if a file they name cannot be
// read or the sequence is not one.
bool Apply(const Given& g, const CLI::App& app, Options& o) {
    // The unit type first, so that the other options refine its preset.
    if (!g.UnitType.empty()) o.Config = Paced(Preset(FindSimUnitType(g.UnitType)->Type));
    SimConfig& c = o.Config;
    if (!g.Listen.empty()) c.ListenRates.assign(g.Listen.begin(), g.Listen.end());
    if (app.count("--answer")) c.AnswerRate = static_cast<int32_t>(g.Answer);
    if (app.count("--version-text")) c.VersionText = g.VersionText;
    if (app.count("--capture")) c.CaptureLength = static_cast<uint32_t>(g.Capture);
    if (app.count("--capture-file") && !ReadFile(g.CaptureFile, c.CapturePayload)) return false;
    if (app.count("--user-data")) {
        std::vector<uint8_t> data;
        if (!ReadFile(g.UserData, data)) return false;
        c.UserData = std::move(data);
    }
    if (app.count("--sequence")) {
        std::string text = g.Sequence;
        if (!text.empty() && text[0] == '@' && !ReadFile(text.substr(1), text)) return false;
        std::string error;
        if (!orvo::sim::ParseUnitSequence(text, c.Sequence, error)) {
            std::fprintf(stderr, "orvo-unitsim: --sequence: %s\n", error.c_str());
            return false;
        }
    }
    if (app.count("--delay")) c.ProcessingDelayMs = static_cast<uint32_t>(g.Delay);
    long bytes = 0, ms = 0, duration = 0;
    if (app.count("--vanish-after") && ParseCounts(g.VanishAfter, bytes, ms, duration)) {
        c.VanishAfterBytes = static_cast<uint64_t>(bytes);
        c.VanishDelayMs = static_cast<uint32_t>(ms);
    }
    if (app.count("--stop-reading-after") && ParseCounts(g.StopReadingAfter, bytes, ms, duration))
        c.StopReadingAfterBytes = static_cast<uint64_t>(bytes);
    if (app.count("--flood-after") && ParseCounts(g.FloodAfter, bytes, ms, duration)) {
        c.FloodAfterBytes = static_cast<uint64_t>(bytes);
        c.FloodDelayMs = static_cast<uint32_t>(ms);
        c.FloodMs = static_cast<uint32_t>(duration);
    }
    if (app.count("--link")) c.LinkPath = g.Link;
    for (const std::string& v : g.Faults) {
        Fault f{};
        int count = 0;
        if (ParseFaultCount(v, f, count)) o.Faults.emplace_back(f, count);
    }
    o.Quiet = g.Quiet;
    if (g.Instant) {
        c.Pace = false;
        c.PaceInput = false;
    }
    return true;
}

// False (after a message on stderr) on a bad command line.
bool ParseOptions(int argc, char** argv, Options& o) {
    CLI::App app{"", "orvo-unitsim"};
    app.set_help_flag("-h,--help");
    app.allow_extras();
    // A repeated option counts once, as its last word, except those that add up.
    app.option_defaults()->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
    Checks checks;
    Given g;
    app.add_option("--unit-type", g.UnitType)->check(checks.Check([](const std::string& v) {
        return FindSimUnitType(v) ? std::string() : "unknown unit type '" + v + "'\n";
    }));
    app.add_option("--listen", g.Listen)
        ->check(checks.Number("--listen", 1, 4000000))
        ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
    app.add_option("--answer", g.Answer)->check(checks.Number("--answer", 1, 4000000));
    app.add_option("--version-text", g.VersionText);
    app.add_option("--capture", g.Capture)->check(checks.Number("--capture", 0, 0xFFFFFF));
    app.add_option("--capture-file", g.CaptureFile);
    app.add_option("--user-data", g.UserData);
    app.add_option("--sequence", g.Sequence);
    app.add_option("--delay", g.Delay)->check(checks.Number("--delay", 0, 60000));
    const CLI::Validator counts = checks.Check([](const std::string& v) {
        long bytes = 0, ms = 0, duration = 0;
        return ParseCounts(v, bytes, ms, duration) ? std::string()
                                                   : "bad count '" + v + "'\n" + kUsage;
    });
    app.add_option("--vanish-after", g.VanishAfter)->check(counts);
    app.add_option("--stop-reading-after", g.StopReadingAfter)->check(counts);
    app.add_option("--flood-after", g.FloodAfter)->check(counts);
    app.add_option("--link", g.Link);
    app.add_option("--fault", g.Faults)
        ->check(checks.Check([](const std::string& v) {
            Fault f{};
            int count = 0;
            return ParseFaultCount(v, f, count) ? std::string()
                                                : "bad fault '" + v + "'\n" + kUsage;
        }))
        ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
    app.add_flag("--instant", g.Instant);
    // The default; still taken from scripts written when it was not.
    app.add_flag("--pace");
    app.add_flag("--quiet", g.Quiet);
    try {
        app.parse(argc, argv);
        if (!app.remaining().empty()) throw CLI::ExtrasError(app.remaining());
    } catch (const CLI::CallForHelp&) {
        std::fputs(kUsage, stdout);
        std::exit(0);
    } catch (const CLI::ParseError& e) {
        std::fprintf(stderr, "orvo-unitsim: %s", Refusal(e, app, checks).c_str());
        return false;
    }
    return Apply(g, app, o);
}

}  // namespace

int main(int argc, char** argv) {
    Options options;
    if (!ParseOptions(argc, argv, options)) return 2;

    // Block the stop signals before the thread starts, so that only sigwait takes them.
    sigset_t stop;
    sigemptyset(&stop);
    sigaddset(&stop, SIGINT);
    sigaddset(&stop, SIGTERM);
    // Threads inherit the mask of the thread that creates them. If another thread left these
    // signals open, their default action could end the process before sim.Stop runs.
    pthread_sigmask(SIG_BLOCK, &stop, nullptr);

    orvo::sim::UnitSim sim(options.Config);
    // Faults and observers are in place before Start, so they apply from the first request on.
    for (const auto& [fault, count] : options.Faults) sim.SetFault(fault, count);
    if (!options.Quiet) {
        // Reports go to stderr, leaving stdout to the slave path that a calling script reads.
        sim.SetRequestObserver([](const orvo::sim::Request& r) {
            std::fprintf(stderr, "request command %u length %u at %d baud, %u stop bits: %s\n",
                         r.Command(), r.Length(), r.Rate, r.StopBits,
                         r.Heard ? "heard" : "ignored");
        });
        sim.OnStep([](const orvo::sim::UnitStep& step, orvo::sim::UnitContext& ctx) {
            const std::string lasting =
                step.Ms != 0 ? " for " + std::to_string(step.Ms) + " ms" : "";
            if (step.Present) {
                std::fprintf(stderr, "unit present%s: version text '%s'\n", lasting.c_str(),
                             ctx.Sim().Config().VersionText.c_str());
            } else {
                std::fprintf(stderr, "no unit on the line%s\n", lasting.c_str());
            }
        });
    }
    if (!sim.Start()) {
        std::fprintf(stderr, "orvo-unitsim: cannot open a pseudo-terminal or make the link\n");
        return 1;
    }
    std::printf("%s\n", sim.SlavePath().c_str());
    // Into a pipe stdout is buffered in full, so without the flush a waiting script would not see
    // the path while main sits in sigwait.
    std::fflush(stdout);

    int signal = 0;
    // A stop signal that came since the mask was set is still pending and is taken here at once.
    sigwait(&stop, &signal);
    sim.Stop();
    return 0;
}
