// orvo-unitsim: a simulated unit on a pseudo-terminal. Prints the slave path as its first line,
// serves until SIGINT or SIGTERM, then removes its link and ends.

#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "link/UnitTypes.h"
#include "sim/UnitSim.h"

namespace {

using orvo::sim::Fault;
using orvo::sim::SimConfig;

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

bool ParseNumber(const std::string& text, long min, long max, long& out) {
    char* end = nullptr;
    const long v = std::strtol(text.c_str(), &end, 10);
    if (text.empty() || *end != '\0' || v < min || v > max) return false;
    out = v;
    return true;
}

// "A[:B[:C]]": up to three numbers, the first at least 1; missing ones stay as given.
bool ParseCounts(const std::string& text, long& a, long& b, long& c) {
    long* out[3] = {&a, &b, &c};
    size_t start = 0;
    for (int i = 0; i < 3; ++i) {
        const size_t colon = text.find(':', start);
        if (!ParseNumber(text.substr(start, colon - start), i == 0 ? 1 : 0, 100000000, *out[i]))
            return false;
        if (colon == std::string::npos) return true;
        start = colon + 1;
    }
    return false;
}

// The unit hears and answers at the line's speed unless told otherwise.
SimConfig Paced(SimConfig c) {
    c.Pace = true;
    c.PaceInput = true;
    return c;
}

struct Options {
    SimConfig Config = Paced(SimConfig{});
    std::vector<std::pair<Fault, int>> Faults;
    bool Quiet = false;
};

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

// False (after a message on stderr) on a bad command line.
bool ParseOptions(int argc, char** argv, Options& o) {
    std::vector<std::string> args(argv + 1, argv + argc);
    // The unit type first, so that the other options refine its preset in any order.
    for (size_t i = 0; i + 1 < args.size(); ++i) {
        if (args[i] != "--unit-type") continue;
        // The program's unit types, and a Halvek unit by its own name.
        const orvo::UnitTypeRow* type =
            orvo::FindUnitType(args[i + 1] == "halvek" ? "zeph" : args[i + 1]);
        if (!type) {
            std::fprintf(stderr, "orvo-unitsim: unknown unit type '%s'\n", args[i + 1].c_str());
            return false;
        }
        o.Config = Paced(Preset(type->Type));
    }
    bool listenGiven = false;
    bool instant = false;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        auto value = [&](std::string& out) {
            if (i + 1 >= args.size()) return false;
            out = args[++i];
            return true;
        };
        std::string v;
        long n = 0;
        if (a == "--instant") {
            instant = true;
        } else if (a == "--pace") {
            // The default; still taken from scripts written when it was not.
        } else if (a == "--quiet") {
            o.Quiet = true;
        } else if (a == "--help" || a == "-h") {
            std::fputs(kUsage, stdout);
            std::exit(0);
        } else if (!value(v)) {
            std::fprintf(stderr, "orvo-unitsim: '%s' needs a value or is unknown\n%s", a.c_str(),
                         kUsage);
            return false;
        } else if (a == "--unit-type") {
            // taken above
        } else if (a == "--listen" && ParseNumber(v, 1, 4000000, n)) {
            if (!listenGiven) o.Config.ListenRates.clear();
            listenGiven = true;
            o.Config.ListenRates.push_back(static_cast<int32_t>(n));
        } else if (a == "--answer" && ParseNumber(v, 1, 4000000, n)) {
            o.Config.AnswerRate = static_cast<int32_t>(n);
        } else if (a == "--version-text") {
            o.Config.VersionText = v;
        } else if (a == "--capture" && ParseNumber(v, 0, 0xFFFFFF, n)) {
            o.Config.CaptureLength = static_cast<uint32_t>(n);
        } else if (a == "--capture-file") {
            std::ifstream in(v, std::ios::binary);
            if (!in) {
                std::fprintf(stderr, "orvo-unitsim: cannot read '%s'\n", v.c_str());
                return false;
            }
            o.Config.CapturePayload.assign(std::istreambuf_iterator<char>(in), {});
        } else if (a == "--user-data") {
            std::ifstream in(v, std::ios::binary);
            if (!in) {
                std::fprintf(stderr, "orvo-unitsim: cannot read '%s'\n", v.c_str());
                return false;
            }
            o.Config.UserData = std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
        } else if (a == "--sequence") {
            std::string text = v;
            if (!text.empty() && text[0] == '@') {
                std::ifstream in(text.substr(1), std::ios::binary);
                if (!in) {
                    std::fprintf(stderr, "orvo-unitsim: cannot read '%s'\n", text.c_str() + 1);
                    return false;
                }
                text.assign(std::istreambuf_iterator<char>(in), {});
            }
            std::string error;
            if (!orvo::sim::ParseUnitSequence(text, o.Config.Sequence, error)) {
                std::fprintf(stderr, "orvo-unitsim: --sequence: %s\n", error.c_str());
                return false;
            }
        } else if (a == "--delay" && ParseNumber(v, 0, 60000, n)) {
            o.Config.ProcessingDelayMs = static_cast<uint32_t>(n);
        } else if (a == "--vanish-after" || a == "--stop-reading-after" || a == "--flood-after") {
            long bytes = 0, ms = 0, duration = 0;
            if (!ParseCounts(v, bytes, ms, duration)) {
                std::fprintf(stderr, "orvo-unitsim: bad count '%s'\n%s", v.c_str(), kUsage);
                return false;
            }
            SimConfig& c = o.Config;
            if (a == "--vanish-after") {
                c.VanishAfterBytes = static_cast<uint64_t>(bytes);
                c.VanishDelayMs = static_cast<uint32_t>(ms);
            } else if (a == "--stop-reading-after") {
                c.StopReadingAfterBytes = static_cast<uint64_t>(bytes);
            } else {
                c.FloodAfterBytes = static_cast<uint64_t>(bytes);
                c.FloodDelayMs = static_cast<uint32_t>(ms);
                c.FloodMs = static_cast<uint32_t>(duration);
            }
        } else if (a == "--link") {
            o.Config.LinkPath = v;
        } else if (a == "--fault") {
            const size_t colon = v.find(':');
            Fault f{};
            long count = 1;
            if (!orvo::sim::ParseFault(v.substr(0, colon), f) ||
                (colon != std::string::npos &&
                 !ParseNumber(v.substr(colon + 1), 1, 1000000, count))) {
                std::fprintf(stderr, "orvo-unitsim: bad fault '%s'\n%s", v.c_str(), kUsage);
                return false;
            }
            o.Faults.emplace_back(f, static_cast<int>(count));
        } else {
            std::fprintf(stderr, "orvo-unitsim: bad option '%s %s'\n%s", a.c_str(), v.c_str(),
                         kUsage);
            return false;
        }
    }
    if (instant) {
        o.Config.Pace = false;
        o.Config.PaceInput = false;
    }
    return true;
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
    pthread_sigmask(SIG_BLOCK, &stop, nullptr);

    orvo::sim::UnitSim sim(options.Config);
    for (const auto& [fault, count] : options.Faults) sim.SetFault(fault, count);
    if (!options.Quiet) {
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
    std::fflush(stdout);

    int signal = 0;
    sigwait(&stop, &signal);
    sim.Stop();
    return 0;
}
