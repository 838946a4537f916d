// The command line as a technician's script runs it: the real executable against the
// simulated unit, its output and its exit statuses.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <thread>

#include "commands/BitmapFile.h"
#include "commands/CaptureDecode.h"
#include "sim/UnitSim.h"
#include "support/Subprocess.h"
#include "support/TestSupport.h"

namespace orvo {
namespace {

using test::RunResult;

class CommandLine : public ::testing::Test {
  protected:
    void StartUnit(sim::SimConfig config = sim::SimConfig::Quillfern()) {
        unit = std::make_unique<sim::UnitSim>(std::move(config));
        ASSERT_TRUE(unit->Start());
    }
    RunResult Run(std::vector<std::string> args) {
        args.insert(args.begin(), {"--ini", ini});
        return test::Run(ORVO_EXE, args);
    }
    std::vector<std::string> WithPort(std::vector<std::string> args) {
        args.push_back("--port");
        args.push_back(unit->SlavePath());
        return args;
    }

    test::TempDir dir;
    std::string ini = dir.Write("OrvoUpdate.ini", "[Quillfern]\n");
    std::unique_ptr<sim::UnitSim> unit;
};

TEST_F(CommandLine, Version_PrintsTheTextOnStdout) {
    StartUnit();
    unit->SetVersionText("QF 2.07");
    const RunResult r = Run(WithPort({"version"}));
    EXPECT_EQ(r.ExitCode, 0) << r.Err;
    EXPECT_EQ(r.Out, "QF 2.07\n");
}

// A unit's text cannot clear the screen, set the window title or split its line: control
// characters are printed as \xNN, the rest byte for byte.
TEST_F(CommandLine, Version_ControlCharactersAreEscaped) {
    StartUnit();
    unit->SetVersionText("QF\x1b[2J \x1b]0;t\x07 2\n07 \x9d\xe9");
    const RunResult r = Run(WithPort({"version"}));
    EXPECT_EQ(r.ExitCode, 0) << r.Err;
    EXPECT_EQ(r.Out, "QF\\x1b[2J \\x1b]0;t\\x07 2\\x0a07 \\x9d\xC3\xA9\n");
}

TEST_F(CommandLine, Version_ZephUnitWithOptionsBeforeTheCommand) {
    StartUnit(sim::SimConfig::ZephHalvek());
    const RunResult r = Run({"--unit-type", "zeph", "--port", unit->SlavePath(), "version"});
    EXPECT_EQ(r.ExitCode, 0) << r.Err;
    EXPECT_EQ(r.Out, "ZEPH/HALVEK SIM V1.40\n");
}

TEST_F(CommandLine, ExitStatusesAndTexts) {
    StartUnit();
    ini = dir.Write("OrvoUpdate.ini",
                    "[Quillfern]\n[Kestra]\nBaudDefault=9600\n"
                    "[Orvo]\nBaudDefault=19200\n");
    struct {
        const char* name;
        std::vector<std::string> args;
        int exitCode;
        std::string err;  // must appear on stderr
    } cases[] = {
        {"PortMissing",
         {"version", "--port", dir.File("no-tty")},
         3,
         "Could Not Open Serial Port!  Check Settings!\n" + dir.File("no-tty") +
             ": No such device (is the adapter plugged in? \"OrvoUpdate ports\" lists the "
             "ports)\n"},
        {"UnknownPortName", {"version", "--port", "COM9"}, 2, "COM9"},
        {"UnknownUnitType", WithPort({"version", "--unit-type", "halvek"}), 2, "unit-type"},
        {"UnknownCommand", WithPort({"flash"}), 2,
         "Unknown command \"flash\". The commands are: version, capture, rxtest, update, "
         "userdata"},
        {"UnknownUserDataCommand", WithPort({"userdata", "load", "x.usr"}), 2,
         "Unknown command \"userdata load\". The commands of userdata are: save, send"},
        {"NoCommand", WithPort({}), 2, "No command given. The commands are: version,"},
        {"WordAfterPort",
         {"--port", unit->SlavePath(), "station"},
         2,
         "No command given. The commands of station are: version,"},
        {"UnknownOptionAlone",
         {"--bogus"},
         2,
         "Unknown option \"--bogus\" (OrvoUpdate --help lists the options).\nNo command "
         "given. The commands are: version,"},
        // A model's name where the unit type belongs: the type that model needs.
        {"UnitTypeIsAModel", WithPort({"version", "--unit-type", "kestra"}), 2,
         "kestra is a unit model, not a unit type: a Kestra unit needs --unit-type zeph.\n"},
        {"UnitTypeIsAModelOfNeitherType",
         {"--unit-type", "ORVO", "capture", "x.bmp"},
         2,
         "ORVO is a unit model, not a unit type: an Orvo unit talks at 19200, which neither "
         "unit type does (quillfern talks at 115200, zeph at 9600).\n"},
        // A command without the words it needs names itself and what it takes.
        {"CaptureWithoutFile", WithPort({"capture"}), 2,
         "capture needs a file name (FILE.bmp or FILE.png).\n"},
        {"UpdateWithoutFile", {"update"}, 2, "update needs a firmware file name (FILE.bin"},
        {"SaveWithoutFile",
         {"userdata", "save"},
         2,
         "userdata save needs the name of the file to copy the unit's user data into "
         "(FILE.usr).\n"},
        {"SendWithoutFile",
         {"userdata", "send"},
         2,
         "userdata send needs the name of the user data file to write into the unit "
         "(FILE.usr).\n"},
        {"StationJobWithoutFile",
         {"station", "--units", "1", "capture"},
         2,
         "station capture needs a file name (FILE.bmp or FILE.png).\n"},
        {"RxTest", WithPort({"rxtest"}), 0,
         "Probe request sent; the unit shows whether it heard it.\n"},
    };
    for (const auto& c : cases) {
        const RunResult r = Run(c.args);
        EXPECT_EQ(r.ExitCode, c.exitCode) << c.name << "\n" << r.Err;
        EXPECT_NE(r.Err.find(c.err), std::string::npos) << c.name << "\n" << r.Err;
    }
}

TEST_F(CommandLine, VersionOption_PrintsTheProgramsVersion) {
    for (const char* option : {"--version", "-V"}) {
        const RunResult r = test::Run(ORVO_EXE, {option});
        EXPECT_EQ(r.ExitCode, 0) << option << "\n" << r.Err;
        EXPECT_EQ(r.Out, "OrvoUpdate 1.40\n") << option;
    }
}

// --help ends with the unit models of the configuration in use, in the order in which a file
// name is matched, and the --unit-type each needs.
TEST_F(CommandLine, Help_ListsTheUnitsOfTheConfigurationInUse) {
    ini = dir.Write("units.ini",
                    "[zeph]\nBaudDefault=9600\nBaudProgram=115200\nBlockTransfer=2\n"
                    "[Alpha]\nBlockTransfer=1\nBaudProgram=57600\n");
    const RunResult r = Run({"--help"});
    EXPECT_EQ(r.ExitCode, 0) << r.Err;
    EXPECT_NE(
        r.Out.find("Unit models of " + ini +
                   ":\n"
                   "  Alpha  paced blocks at 57600      version, capture, rxtest: "
                   "--unit-type quillfern\n"
                   "  zeph   numbered blocks at 115200  version, capture, rxtest: "
                   "--unit-type zeph\n"
                   "A firmware file belongs to the first of them in this order whose name "
                   "begins the\nfile's name, letter case aside (Alpha_2.07.bin belongs to Alpha)"),
        std::string::npos)
        << r.Out;
    ini = dir.File("none.ini");
    EXPECT_NE(Run({"--help"}).Out.find("Unit models: none, as no configuration was read"),
              std::string::npos);
}

// What cannot be right is refused with exit 2 before the port opens: nothing reaches the unit,
// and no end line tells the figures of a transfer that never was.
TEST_F(CommandLine, RefusedBeforeThePortOpens) {
    StartUnit();
    const std::string link = dir.File("unit-link");
    std::filesystem::create_symlink(unit->SlavePath(), link);
    const std::string missing = dir.File("none.usr");
    const std::string jpeg = dir.File("screen.jpg");
    struct {
        const char* name;
        std::vector<std::string> args;
        std::string err;  // the whole of stderr
    } cases[] = {
        {"SendFileMissing", WithPort({"userdata", "send", missing}),
         "Could Not Open File!\n" + missing + ": No such file or directory\n"},
        {"SendFileAFolder", WithPort({"userdata", "send", dir.Path().string()}),
         "Could Not Open File!\n" + dir.Path().string() +
             ": not a plain file (a folder, device or fifo)\n"},
        {"FirmwareMissing", WithPort({"update", dir.File("Quillfern.bin")}),
         "Could Not Open File!\n" + dir.File("Quillfern.bin") + ": No such file or directory\n"},
        {"CaptureAsJpeg", WithPort({"capture", jpeg}),
         "Cannot save the screen as " + jpeg +
             ": the name must end in .bmp (a bitmap) or .png (a PNG file).\n"},
        {"OneDeviceByTwoNames",
         {"--port", unit->SlavePath(), "--port", link, "version"},
         "Ports " + unit->SlavePath() + " and " + link + " are one device, " + unit->SlavePath() +
             ": give each unit's port once.\n"},
    };
    for (const auto& c : cases) {
        const RunResult r = Run(c.args);
        EXPECT_EQ(r.ExitCode, 2) << c.name << "\n" << r.Err;
        EXPECT_EQ(r.Err, c.err) << c.name;
    }
    EXPECT_TRUE(unit->Received().empty()) << "a refused job sent bytes to the unit";
    EXPECT_FALSE(std::filesystem::exists(jpeg));

    // A COM name and the device it is mapped to are one port too.
    const RunResult r = test::Run(
        ORVO_EXE, {"--ini", ini, "--port", "COM2", "--port", unit->SlavePath(), "version"},
        {{"ORVO_COM2", link}});
    EXPECT_EQ(r.ExitCode, 2) << r.Err;
    EXPECT_EQ(r.Err, "Ports COM2 and " + unit->SlavePath() + " are one device, " +
                         unit->SlavePath() + ": give each unit's port once.\n");
}

// "Timeout/Error Receiving Data!" is the one message of every reply fault; the line after it
// says which, and for no answer at all what to check.
TEST_F(CommandLine, Version_ReplyFaults_TheDetailLineSaysWhich) {
    const std::string kMessage = "Timeout/Error Receiving Data!\n";
    const std::string kTrace = " --trace FILE records the bytes.\n";
    struct {
        const char* name;
        std::optional<sim::Fault> fault;
        std::string versionText;
        std::string detail;
    } cases[] = {
        {"NoAnswer", sim::Fault::NoAnswer, "",
         "No answer at all within 1000 ms at 115200 baud: is the cable in and the unit switched "
         "on? A Zeph/Halvek unit needs --unit-type zeph.\n"},
        {"BadHeaderCrc", sim::Fault::BadHeaderCrc, "",
         "An answer with a bad checksum at 115200 baud (its header's CRC-8). A Zeph/Halvek unit "
         "needs --unit-type zeph." +
             kTrace},
        {"BadPayloadCrc", sim::Fault::BadPayloadCrc, "",
         "An answer with a bad checksum at 115200 baud (the CRC-16 of its 14 bytes of payload)." +
             kTrace},
        {"NoFrame", sim::Fault::LeadingBytes, "",
         "Bytes that were no frame at 115200 baud (a frame begins with AA 55). A Zeph/Halvek "
         "unit needs --unit-type zeph." +
             kTrace},
        {"TooLong", std::nullopt, std::string(100, 'V'),
         "An answer too long: command 0 announces 100 bytes of payload, room for 99." + kTrace},
        {"OtherCommand", sim::Fault::WrongCommand, "",
         "An answer with command 1, which does not answer this request." + kTrace},
    };
    StartUnit();
    for (const auto& c : cases) {
        unit->SetVersionText(c.versionText.empty() ? "ORVO SIM V1.40" : c.versionText);
        if (c.fault) unit->SetFault(*c.fault);
        const RunResult r = Run(WithPort({"version"}));
        EXPECT_EQ(r.ExitCode, 1) << c.name;
        EXPECT_EQ(r.Err, kMessage + c.detail) << c.name;
        EXPECT_EQ(r.Out, "") << c.name;
    }
}

// A reply longer than the 99 bytes a version text may have: the trace keeps the full story.
TEST_F(CommandLine, Version_TooLongReply_TheTraceExplains) {
    StartUnit();
    unit->SetVersionText(std::string(100, 'V'));
    const std::string trace = dir.File("wire.txt");
    const RunResult r = Run(WithPort({"version", "--trace", trace}));
    EXPECT_EQ(r.ExitCode, 1);
    std::ifstream in(trace);
    const std::string text((std::istreambuf_iterator<char>(in)), {});
    EXPECT_NE(
        text.find("FRAME  reply too long: command 0 announces 100 payload bytes, room for 99"),
        std::string::npos)
        << text;
}

// Lines of the configuration that do not read as written are warned of, once each, with the
// file and the line; the values are those the rules give, and the job runs.
TEST_F(CommandLine, ConfigurationLinesThatDoNotParse_AreWarnedOfOnce) {
    StartUnit();
    ini = dir.Write("OrvoUpdate.ini",
                    "; units\n[Quillfern]\nBaudDefault=abc\nStopBits = 1\n[[[\nClass=3\n"
                    "stray words\n[Zeph]\n=4\n");
    const std::string warnings =
        "Warning: " + ini +
        ":3: \"BaudDefault=abc\" is no number within 32 bits; Quillfern has "
        "BaudDefault 115200.\nWarning: " +
        ini +
        ":5: \"[[[\" does not parse (no ] closes the "
        "section name); the line is ignored.\nWarning: " +
        ini +
        ":6: \"Class=3\" does not parse "
        "(a key of the section line above, which does not parse); the line is "
        "ignored.\nWarning: " +
        ini +
        ":7: \"stray words\" does not parse (neither a [section] nor a key = value line); "
        "the line is ignored.\nWarning: " +
        ini +
        ":9: \"=4\" does not parse (a value without a "
        "key name); the line is ignored.\n";
    RunResult r = Run(WithPort({"version"}));
    EXPECT_EQ(r.ExitCode, 0) << r.Err;
    EXPECT_EQ(r.Err, warnings);
    // Several ports read the file each: it is still told once.
    r = Run({"--port", unit->SlavePath() + "," + dir.File("no-tty"), "version"});
    size_t count = 0;
    for (size_t at = 0; (at = r.Err.find("does not parse (no ]", at)) != std::string::npos; ++at)
        ++count;
    EXPECT_EQ(count, 1u) << r.Err;
}

TEST_F(CommandLine, MissingConfiguration_ExitsTwoWithoutOpeningThePort) {
    StartUnit();
    // A fifo counts as missing, and is not waited on for a writer that never comes. The
    // message's bracket is the system's; the line after the file says it does not bind --ini.
    const struct {
        std::string path;
        std::string why;
    } cases[] = {
        {dir.File("absent.ini"), dir.File("absent.ini") + " is not there."},
        {dir.Fifo("fifo.ini"), dir.File("fifo.ini") + " is no readable file."},
        {"absent-here.ini",
         "absent-here.ini (in " + std::filesystem::current_path().string() + ") is not there."},
    };
    for (const auto& c : cases) {
        ini = c.path;
        const RunResult r = Run(WithPort({"version"}));
        EXPECT_EQ(r.ExitCode, 2) << c.path;
        EXPECT_TRUE(r.Err.starts_with(
            "INI FILE NOT FOUND! (MUST BE SAME NAME AS EXECUTABLE)\nLooked for: " + ini +
            "\nA file named with --ini may bear any name, but " + c.why +
            "\nA configuration of your own goes in "))
            << r.Err;
    }
    EXPECT_TRUE(unit->Received().empty());
}

TEST_F(CommandLine, WithoutAFileBesideIt_ReadsTheUsersConfigurationFolder) {
    // An installed copy: the executable alone in its folder.
    const std::filesystem::path exe = dir.Path() / "bin" / "OrvoUpdate";
    std::filesystem::create_directories(exe.parent_path());
    std::filesystem::copy_file(ORVO_EXE, exe);
    StartUnit();
    const struct {
        const char* name;
        std::map<std::string, std::string> env;
        std::string file;
    } cases[] = {
        {"XdgConfigHome", {{"XDG_CONFIG_HOME", dir.File("xdg")}}, "xdg/OrvoUpdate/OrvoUpdate.ini"},
        {"HomeWhenXdgIsEmpty",
         {{"XDG_CONFIG_HOME", ""}, {"HOME", dir.File("home")}},
         "home/.config/OrvoUpdate/OrvoUpdate.ini"},
    };
    for (const auto& c : cases) {
        std::filesystem::create_directories((dir.Path() / c.file).parent_path());
        // A unit only this file has, with a protocol number that stops the update before it
        // talks to the unit: the message names it only when the firmware's unit was found.
        dir.Write(c.file, "[Zorro]\nBlockTransfer=7\n");
        const std::string firmware = dir.Write("Zorro-1.bin", "fw");
        const RunResult r = test::Run(exe.string(), WithPort({"update", firmware}), c.env);
        EXPECT_EQ(r.ExitCode, 2) << c.name;
        EXPECT_NE(r.Err.find("BlockTransfer 7 of this unit"), std::string::npos) << c.name << "\n"
                                                                                 << r.Err;
        std::filesystem::remove(dir.Path() / c.file);
    }
}

TEST_F(CommandLine, PortNotOpened_DetailLineNamesTheDeviceTheReasonAndTheFix) {
    StartUnit();
    // Another program holds the simulated unit's port.
    const int holder = open(unit->SlavePath().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(holder, 0);
    ASSERT_EQ(flock(holder, LOCK_EX | LOCK_NB), 0);
    const std::string plainFile = dir.Write("plain.txt", "not a port");
    struct {
        std::string path;
        std::string detail;
    } cases[] = {
        {dir.File("gone"), dir.File("gone") + ": No such device (is the adapter plugged in? "
                                              "\"OrvoUpdate ports\" lists the ports)"},
        {unit->SlavePath(), unit->SlavePath() + ": another program holds it"},
        {plainFile, plainFile + ": not a serial port: "},
    };
    for (const auto& c : cases) {
        const RunResult r = Run({"version", "--port", c.path, "--trace", "-"});
        EXPECT_EQ(r.ExitCode, 3) << r.Err;
        EXPECT_NE(r.Err.find("Could Not Open Serial Port!  Check Settings!\n" + c.detail),
                  std::string::npos)
            << r.Err;
        // Start-up and the command both try the port: the trace says the failure once.
        const size_t first = r.Err.find("FAIL");
        ASSERT_NE(first, std::string::npos) << r.Err;
        EXPECT_EQ(r.Err.find("FAIL", first + 1), std::string::npos) << r.Err;
    }
    close(holder);
}

// A refused open names the fix that fits the node: the serial group to join where the node
// belongs to it, else its owner, group and mode. Run as an ordinary user (root opens anything).
TEST_F(CommandLine, PermissionDenied_AdviceFitsTheNode) {
    if (geteuid() != 0 || !std::filesystem::exists("/usr/bin/setpriv"))
        GTEST_SKIP() << "needs root to make a node another user may not open";
    StartUnit();
    std::filesystem::permissions(dir.Path(), std::filesystem::perms(0755));
    std::filesystem::permissions(ini, std::filesystem::perms(0644));
    const std::string tty = unit->SlavePath();
    const gid_t dialout = 20;  // Debian's fixed id of the group
    struct {
        gid_t group;
        mode_t mode;
        std::string detail;
    } cases[] = {
        {dialout, 0660,
         tty + ": Permission denied (add the user to the \"dialout\" group and log in again)\n"},
        {0, 0600,
         tty + ": Permission denied (owner root, group root, mode 0600, for no serial group: a "
               "udev rule can give the device to the \"dialout\" group)\n"},
    };
    for (const auto& c : cases) {
        ASSERT_EQ(chown(tty.c_str(), 0, c.group), 0);
        ASSERT_EQ(chmod(tty.c_str(), c.mode), 0);
        const RunResult r =
            test::Run("/usr/bin/setpriv", {"--reuid=65534", "--regid=65534", "--clear-groups",
                                           ORVO_EXE, "--ini", ini, "--port", tty, "version"});
        EXPECT_EQ(r.ExitCode, 3) << r.Err;
        EXPECT_EQ(r.Err, "Could Not Open Serial Port!  Check Settings!\n" + c.detail);
    }
}

// COM1 that opens its default device, because nothing maps it, says so when that fails: the
// unit is likely on an adapter instead.
TEST_F(CommandLine, ComPortOnItsDefaultDevice_SaysHowToMapAnAdapter) {
    const std::string note =
        "COM6 opens /dev/ttyS5 by default; \"OrvoUpdate ports\" lists the adapters, "
        "\"OrvoUpdate ports map COM6 DEVICE\" maps one.\n";
    RunResult r =
        test::Run(ORVO_EXE, {"--ini", ini, "--port", "COM6", "version"}, {{"ORVO_COM6", ""}});
    // Where the machine has that port, nothing answers on it.
    EXPECT_TRUE(r.ExitCode == 3 || r.ExitCode == 1) << r.Err;
    EXPECT_TRUE(r.Err.ends_with(note)) << r.Err;
    // Mapped, the device is the one named: no such line.
    r = test::Run(ORVO_EXE, {"--ini", ini, "--port", "COM6", "version"},
                  {{"ORVO_COM6", dir.File("gone")}});
    EXPECT_EQ(r.ExitCode, 3) << r.Err;
    EXPECT_EQ(r.Err.find("by default"), std::string::npos) << r.Err;
}

TEST_F(CommandLine, NoDisplay_SaysSoInsteadOfAborting) {
    // No command and nothing to show a window on; a platform that needs a display is no help.
    for (const char* platform : {"", "xcb", "wayland;xcb"}) {
        const RunResult r =
            test::Run(ORVO_EXE, {},
                      {{"DISPLAY", ""}, {"WAYLAND_DISPLAY", ""}, {"QT_QPA_PLATFORM", platform}});
        EXPECT_EQ(r.ExitCode, 2) << platform << "\n" << r.Err;
#ifdef ORVO_TEST_WITH_GUI
        EXPECT_EQ(r.Err,
                  "No display: start it in a desktop session, or give a command "
                  "(OrvoUpdate --help)\n")
            << platform;
#endif
    }
}

// A display that is named but does not answer: the window framework would abort (134); the
// program says so, names the display, and exits 2.
TEST_F(CommandLine, SilentDisplay_SaysSoInsteadOfAborting) {
    for (const char* platform : {"", "xcb", "xcb;wayland"}) {
        const RunResult r = test::Run(
            ORVO_EXE, {},
            {{"DISPLAY", ":9871"}, {"WAYLAND_DISPLAY", ""}, {"QT_QPA_PLATFORM", platform}});
        EXPECT_EQ(r.ExitCode, 2) << platform << "\n" << r.Err;
#ifdef ORVO_TEST_WITH_GUI
        EXPECT_EQ(r.Err,
                  "No display: start it in a desktop session, or give a command "
                  "(OrvoUpdate --help)\nDISPLAY=:9871: the display does not answer.\n")
            << platform;
#endif
    }
}

// The shared objects a running process has mapped, one path each.
std::vector<std::string> MappedFiles(pid_t pid) {
    std::ifstream maps("/proc/" + std::to_string(pid) + "/maps");
    std::vector<std::string> files;
    for (std::string line; std::getline(maps, line);) {
        const size_t slash = line.find('/');
        if (slash != std::string::npos) files.push_back(line.substr(slash));
    }
    return files;
}

// The first mapped file whose name holds one of the parts, or "".
std::string MappedAny(const std::vector<std::string>& files,
                      std::initializer_list<const char*> parts) {
    for (const std::string& file : files)
        for (const char* part : parts)
            if (file.find(part) != std::string::npos) return file;
    return {};
}

// A command runs without any of the window's libraries: the window framework, the display's
// client libraries, the graphics and text stacks, the window module.
TEST_F(CommandLine, ACommandMapsNoWindowLibrary) {
    sim::SimConfig config = sim::SimConfig::Quillfern();
    config.ProcessingDelayMs = 700;  // long enough to look at the waiting program
    StartUnit(config);
    std::vector<std::string> args = WithPort({"version"});
    args.insert(args.begin(), {"--ini", ini});
    test::Child child(ORVO_EXE, args);
    ASSERT_TRUE(unit->WaitForRequests(1, std::chrono::seconds(10)));
    const std::vector<std::string> files = MappedFiles(child.Pid());
    ASSERT_FALSE(files.empty());
    EXPECT_EQ(MappedAny(files, {"libQt", "libX11", "libxcb", "libGL", "libEGL", "libicu",
                                "libfontconfig", "libfreetype", "libglib", "libdbus",
                                "libxkbcommon", "orvoupdate-window"}),
              "")
        << "mapped by a command";
    const RunResult r = child.Wait();
    EXPECT_EQ(r.ExitCode, 0) << r.Err;
}

#ifdef ORVO_TEST_WITH_GUI
// Without a command the window opens from its module beside the program (here with no port to
// open, so it only says CHECK PORT SETTINGS!), and a signal closes it as it closes a command.
TEST_F(CommandLine, NoCommand_TheWindowOpensFromItsModule) {
    test::Child child(ORVO_EXE, {}, {{"QT_QPA_PLATFORM", "offscreen"}});
    std::string module;
    for (int i = 0; i < 1000 && module.empty() && !child.EndsWithin(std::chrono::milliseconds(10));
         ++i)
        module = MappedAny(MappedFiles(child.Pid()), {"orvoupdate-window"});
    EXPECT_NE(module, "") << "the window module was not loaded";
    EXPECT_NE(MappedAny(MappedFiles(child.Pid()), {"libQt6Widgets"}), "");
    // Once the window program handles SIGTERM, the signal asks it to close: it ends the way
    // it ends on a signal, with 128 + the signal's number, and not by the signal.
    ASSERT_TRUE(child.CatchesWithin(SIGTERM, std::chrono::seconds(20)));
    child.Signal(SIGTERM);
    const RunResult r = child.Wait();
    EXPECT_EQ(r.ExitCode, 128 + SIGTERM) << r.Ending() << "\n" << r.Err;
    EXPECT_EQ(r.Err.find("cannot be opened"), std::string::npos) << r.Err;
}

// A copy of the program without its window module still runs every command, and says why
// the window cannot come up.
TEST_F(CommandLine, NoCommand_WithoutTheModule_SaysSo) {
    const std::filesystem::path exe = dir.Path() / "alone" / "OrvoUpdate";
    std::filesystem::create_directories(exe.parent_path());
    std::filesystem::copy_file(ORVO_EXE, exe);
    const RunResult r = test::Run(exe.string(), {}, {{"QT_QPA_PLATFORM", "offscreen"}});
    EXPECT_EQ(r.ExitCode, 2) << r.Err;
    EXPECT_EQ(r.Err.rfind("The window cannot be opened (", 0), 0u) << r.Err;
    EXPECT_NE(r.Err.find("orvoupdate-window.so: not found); give a command (OrvoUpdate --help)"),
              std::string::npos)
        << r.Err;
}

// A window module cut short would be mapped past its end, and the program would die of SIGBUS
// at the first touch of a missing page: it is found damaged before it is loaded, wherever the
// cut falls (in its code, its data or its section headers at the end), and the program says so.
TEST_F(CommandLine, NoCommand_WithATruncatedModule_SaysItIsDamaged) {
    const std::filesystem::path module =
        std::filesystem::path(ORVO_EXE).parent_path() / "orvoupdate-window.so";
    std::ifstream in(module, std::ios::binary);
    const std::string whole((std::istreambuf_iterator<char>(in)),
                            std::istreambuf_iterator<char>());
    ASSERT_GT(whole.size(), 100000u);
    const std::filesystem::path exe = dir.Path() / "cut" / "OrvoUpdate";
    std::filesystem::create_directories(exe.parent_path());
    std::filesystem::copy_file(ORVO_EXE, exe);
    for (const double part : {0.05, 0.3, 0.7, 0.999}) {
        const size_t kept = static_cast<size_t>(static_cast<double>(whole.size()) * part);
        SCOPED_TRACE(kept);
        std::ofstream(exe.parent_path() / "orvoupdate-window.so",
                      std::ios::binary | std::ios::trunc)
            .write(whole.data(), static_cast<std::streamsize>(kept));
        const RunResult r = test::Run(exe.string(), {}, {{"QT_QPA_PLATFORM", "offscreen"}});
        EXPECT_EQ(r.ExitCode, 2) << r.Err;
        EXPECT_EQ(r.Err.rfind("The window cannot be opened (", 0), 0u) << r.Err;
        EXPECT_NE(r.Err.find("orvoupdate-window.so: the module is damaged: it holds " +
                             std::to_string(kept) + " bytes"),
                  std::string::npos)
            << r.Err;
    }
}
#endif

TEST_F(CommandLine, Capture_WritesTheBitmap_OrNothingForAnOddLength) {
    StartUnit();
    unit->SetCaptureLength(5544);
    const std::string file = dir.File("screen.bmp");
    RunResult r = Run(WithPort({"capture", file}));
    EXPECT_EQ(r.ExitCode, 0) << r.Err;
    const auto picture = ReadBitmapFile(file);
    ASSERT_TRUE(picture.has_value());
    EXPECT_EQ(picture->Width, 132);
    EXPECT_EQ(picture->Height, 168);

    unit->SetCapturePayload(std::vector<uint8_t>(77, 1));
    const std::string odd = dir.File("odd.bmp");
    r = Run(WithPort({"capture", odd}));
    EXPECT_EQ(r.ExitCode, 1);
    EXPECT_FALSE(std::filesystem::exists(odd));

    unit->SetCaptureLength(1040);
    r = Run(WithPort({"capture", dir.File("missing-folder/x.bmp")}));
    EXPECT_EQ(r.ExitCode, 2);
    EXPECT_NE(r.Err.find("Cannot create file"), std::string::npos) << r.Err;
}

// The file's pixels as an independent PNG reader sees them: "MODE WIDTH HEIGHT HEX".
std::string DecodePngWithPil(const std::string& path) {
    const RunResult r =
        test::Run("/usr/bin/python3", {"-c",
                                       "import sys\n"
                                       "from PIL import Image\n"
                                       "im = Image.open(sys.argv[1])\n"
                                       "print(im.format, im.mode, im.width, im.height, "
                                       "im.tobytes().hex())",
                                       path});
    EXPECT_EQ(r.ExitCode, 0) << r.Err;
    return r.Out;
}

std::string Hex(const std::vector<uint8_t>& bytes) {
    static const char* digits = "0123456789abcdef";
    std::string out;
    for (uint8_t b : bytes) {
        out += digits[b >> 4];
        out += digits[b & 15];
    }
    return out;
}

TEST_F(CommandLine, Capture_ToPng_KeepsEveryGreyLevelExactly) {
    StartUnit();
    const struct {
        uint32_t length;
        const char* name;
    } cases[] = {{19200, "screen.png"}, {5544, "screen.PNG"}, {1040, "screen.Png"}};
    for (const auto& c : cases) {
        unit->SetCaptureLength(c.length);
        const std::string file = dir.File(std::to_string(c.length) + c.name);
        const RunResult r = Run(WithPort({"capture", file}));
        ASSERT_EQ(r.ExitCode, 0) << c.name << "\n" << r.Err;

        sim::CaptureFormat format{};
        ASSERT_TRUE(sim::FindCaptureFormat(c.length, format));
        const std::vector<uint8_t> payload =
            sim::EncodeCapture(format, sim::TestPictureValues(format));
        const std::optional<GreyPicture> expected =
            DecodeCapture(payload.data(), uint32_t(payload.size()));
        ASSERT_TRUE(expected);
        EXPECT_EQ(DecodePngWithPil(file), "PNG L " + std::to_string(expected->Width) + " " +
                                              std::to_string(expected->Height) + " " +
                                              Hex(expected->Grey) + "\n")
            << c.name;
    }
    const std::string missing = dir.File("missing-folder/x.png");
    const RunResult r = Run(WithPort({"capture", missing}));
    EXPECT_EQ(r.ExitCode, 2);
    EXPECT_NE(r.Err.find("Cannot create file \"" + missing + "\""), std::string::npos) << r.Err;
}

TEST_F(CommandLine, Trace_RecordsOpenWriteAndRead) {
    StartUnit();
    const std::string trace = dir.File("wire.txt");
    const RunResult r = Run(WithPort({"version", "--trace", trace}));
    ASSERT_EQ(r.ExitCode, 0) << r.Err;
    std::ifstream in(trace);
    const std::string text((std::istreambuf_iterator<char>(in)), {});
    EXPECT_NE(text.find("115200,N,8,2,"), std::string::npos) << text;
    EXPECT_NE(text.find("AA 55 00 00 00 00 00 00 63"), std::string::npos) << text;
    EXPECT_NE(text.find("CLOSE"), std::string::npos) << text;
}

// A full disk ends the trace with one report on stderr; the command itself goes on.
TEST_F(CommandLine, Trace_OnAFullDiskSaysSoOnceAndTheCommandGoesOn) {
    StartUnit();
    unit->SetVersionText("QF 2.07");
    const RunResult r = Run(WithPort({"version", "--trace", "/dev/full"}));
    EXPECT_EQ(r.ExitCode, 0) << r.Err;
    EXPECT_EQ(r.Out, "QF 2.07\n");
    EXPECT_EQ(r.Err,
              "Cannot write the trace to /dev/full: No space left on device. The trace ends "
              "here; the command goes on.\n");
}

// The trace never writes through a symbolic link, nor waits for a fifo's reader.
TEST_F(CommandLine, Trace_RefusesASymbolicLinkAndAFifoWithoutReader) {
    StartUnit();
    const std::string kept = dir.Write("kept.txt", "keep me");
    std::filesystem::create_symlink(kept, dir.File("link.txt"));
    for (const std::string& trace : {dir.File("link.txt"), dir.Fifo("fifo.txt")}) {
        const RunResult r = Run(WithPort({"version", "--trace", trace}));
        EXPECT_EQ(r.ExitCode, 2) << trace << "\n" << r.Err;
        EXPECT_NE(r.Err.find("Cannot create trace file " + trace), std::string::npos) << r.Err;
    }
    std::ifstream in(kept);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "keep me");
    EXPECT_TRUE(unit->Received().empty());
}

TEST_F(CommandLine, Interrupt_ExitsWith130) {
    StartUnit();
    unit->SetFault(sim::Fault::NoAnswer);
    std::vector<std::string> args = WithPort({"version"});
    args.insert(args.begin(), {"--ini", ini});
    test::Child child(ORVO_EXE, args);
    // The request is out: the program waits for an answer that never comes.
    ASSERT_TRUE(unit->WaitForRequests(1, std::chrono::seconds(20)));
    child.Signal(SIGINT);
    const RunResult r = child.Wait();
    // The program's own ending, not death by the signal.
    EXPECT_EQ(r.Signal, 0) << r.Ending();
    EXPECT_EQ(r.ExitCode, 130) << r.Ending() << "\n" << r.Err;
    EXPECT_NE(r.Err.find("Interrupted."), std::string::npos) << r.Err;
}

}  // namespace
}  // namespace orvo
