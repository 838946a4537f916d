// The user data window against the simulated unit on a pseudo-terminal: baud detection, the
// save into a .usr file and the send back into the unit, with their end states.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <mutex>
#include <optional>
#include <thread>

#include "app/MainForm.h"
#include "link/Frame.h"
#include "program/Program.h"
#include "sim/UnitSim.h"
#include "sim/UserDataUnit.h"
#include "support/TestSupport.h"
#include "ui/HeadlessApplication.h"
#include "userdata/UserDataForm.h"

namespace orvo {
namespace {

using namespace std::chrono_literals;
using sim::ReadFault;
using sim::UserDataPattern;
using Bytes = std::vector<uint8_t>;

Bytes ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
}

void WriteFile(const std::string& path, const Bytes& bytes) {
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

// The bytes of a trace line's hex dump ("AA 55 08").
Bytes ParseHex(std::string_view text) {
    Bytes out;
    for (size_t i = 0; i + 1 < text.size(); i += 3)
        out.push_back(
            static_cast<uint8_t>(std::stoi(std::string(text.substr(i, 2)), nullptr, 16)));
    return out;
}

// The simulated unit (listening at the given rates, 2 stop bits) and the program's windows on
// the other end of its pseudo-terminal. Every write of the program is recorded from the link.
class UserDataOnSim : public ::testing::Test {
  protected:
    void Start(std::vector<int32_t> listenRates, sim::UserDataSettings data = {}) {
        sim::SimConfig config = sim::SimConfig::Quillfern();
        config.ListenRates = std::move(listenRates);
        config.StopBits = 2;
        unit = std::make_unique<sim::UnitSim>(config);
        ASSERT_TRUE(unit->Start());
        userData = std::make_unique<sim::UserDataUnit>(*unit, std::move(data));
        program = std::make_unique<Program>(app);
        program->MainScreen.ConfigPathOverride = dir.Write("OrvoUpdate.ini", "[Quillfern]\n");
        program->MainScreen.PrepareSerial = [this](SerialClass& serial) {
            serial.MapPort(1, unit->SlavePath());
            serial.SetTrace([this](uint32_t tick, TraceEvent event, std::string_view text) {
                std::lock_guard lock(writesMu);
                events.emplace_back(tick, event);
                if (event == TraceEvent::Write) writes.push_back(ParseHex(text));
            });
        };
        ASSERT_TRUE(program->Create());
        app.OnFileDialog = [this](FileDialog& dialog) {
            dialogs.push_back(dialog.Title);
            if (answer.empty()) return false;
            dialog.FileName = answer;
            return true;
        };
    }
    void TearDown() override {
        program.reset();  // closes the port before the unit goes
        userData.reset();
        if (unit) unit->Stop();
    }

    TUserDataScreen& Screen() { return program->UserDataScreen; }
    SerialClass& Serial() { return *program->MainScreen.Serial; }
    std::vector<Bytes> Writes() {
        std::lock_guard lock(writesMu);
        return writes;
    }
    // The program's clock (ms) at the last traced event of a kind, if there was one.
    std::optional<uint32_t> LastTick(TraceEvent event) {
        std::lock_guard lock(writesMu);
        std::optional<uint32_t> tick;
        for (const auto& [t, e] : events)
            if (e == event) tick = t;
        return tick;
    }
    // Requests of a command the unit saw, heard or not.
    std::vector<sim::Request> RequestsOf(uint8_t command) {
        std::vector<sim::Request> out;
        for (const sim::Request& r : unit->Requests())
            if (r.Command() == command) out.push_back(r);
        return out;
    }
    // The end state every transfer returns to: one transfer at a time, and neither running.
    void ExpectIdle() {
        EXPECT_TRUE(Screen().SaveUserDataBitBtn.Enabled());
        EXPECT_TRUE(Screen().SendUserDataBitBtn.Enabled());
        EXPECT_FALSE(Screen().CancelBitBtn.Enabled());
        EXPECT_FALSE(Screen().Busy());
        EXPECT_FALSE(sawOtherButtonEnabled) << "the other transfer button stayed usable";
    }
    // Watches, at every turn of the message loop, that the other button is grey.
    void WatchButtons(std::function<void()> more = {}) {
        app.OnIdle = [this, more] {
            if (Screen().Busy() &&
                (Screen().SaveUserDataBitBtn.Enabled() || Screen().SendUserDataBitBtn.Enabled()))
                sawOtherButtonEnabled = true;
            if (more) more();
        };
    }
    void ExpectMessages(std::vector<std::pair<std::string, std::string>> expected) {
        std::vector<std::pair<std::string, std::string>> got;
        for (const MessageRecord& m : app.Messages) got.emplace_back(m.Text, m.Caption);
        EXPECT_EQ(got, expected);
    }
    void ExpectStatus(const std::string& text, Colour colour) {
        EXPECT_EQ(Screen().UserDataStatusLabel.Caption(), text);
        EXPECT_EQ(Screen().UserDataStatusLabel.Color(), colour) << "status " << text;
    }

    test::TempDir dir;
    HeadlessApplication app;
    std::unique_ptr<sim::UnitSim> unit;
    std::unique_ptr<sim::UserDataUnit> userData;
    std::unique_ptr<Program> program;
    std::mutex writesMu;
    std::vector<Bytes> writes;
    std::vector<std::pair<uint32_t, TraceEvent>> events;
    std::vector<std::string> dialogs;
    std::string answer;
    bool sawOtherButtonEnabled = false;
};

// ---------------------------------------------------------------------------------------------
// Baud detection, seen through a send whose file dialog is dismissed: the port then stays as
// the detection left it.

enum class ProbeReply { Good, TwoBytes, WrongCommandAt9600 };

struct DetectCase {
    const char* name;
    std::vector<int32_t> listen;
    ProbeReply reply;
    bool detected;
    int32_t rate;  // of the port afterwards
    bool silentAt9600;
};

void PrintTo(const DetectCase& c, std::ostream* os) {
    *os << c.name;
}

class DetectUnitBaudTest : public UserDataOnSim,
                           public ::testing::WithParamInterface<DetectCase> {};

TEST_P(DetectUnitBaudTest, FindsTheRateTheUnitAnswersAt) {
    const DetectCase& c = GetParam();
    // The probe is written after the switch to its rate: only that rate may hear it.
    Start(c.listen);
    if (c.reply != ProbeReply::Good) {
        const ProbeReply reply = c.reply;
        unit->RegisterHandler(Command::Probe, [reply](const sim::Request& r,
                                                      sim::UnitContext& ctx) {
            if (reply == ProbeReply::TwoBytes)
                ctx.ReplyAt(r.Rate, Command::Probe, {1, 2});
            else
                ctx.ReplyAt(r.Rate, r.Rate == 9600 ? Command::ReadUserData : Command::Probe, {1});
        });
    }
    WatchButtons();
    Screen().SendUserDataBitBtnClick();

    const std::vector<sim::Request> probes = RequestsOf(Command::Probe);
    if (c.detected) {
        EXPECT_TRUE(app.Messages.empty());
        ASSERT_EQ(dialogs, std::vector<std::string>{"User Data to Send to Unit"});
        ExpectStatus(kDetectingBaud, clYellow);
    } else {
        ExpectMessages({{kTimeoutError, "Error"}});
        EXPECT_TRUE(dialogs.empty());
        ExpectStatus("", clBtnFace);
    }
    EXPECT_TRUE(Serial().IsOpen());
    EXPECT_EQ(Serial().GetBaud(), c.rate);
    EXPECT_EQ(Serial().GetStopBits(), 2);
    ExpectIdle();

    // One probe per rate tried, 9600 first, each after the full wait of the one before.
    ASSERT_GE(probes.size(), 1u);
    EXPECT_EQ(probes[0].Rate, 9600);
    const size_t tries = c.detected && c.rate == 9600 ? 1 : 2;
    ASSERT_EQ(probes.size(), tries);
    if (tries == 2) {
        EXPECT_EQ(probes[1].Rate, 115200);
    }
    if (c.silentAt9600) {
        EXPECT_GE(probes[1].LastByte - probes[0].LastByte, 740ms) << "the 750 ms wait at 9600";
    }
    for (const sim::Request& p : probes) EXPECT_EQ(p.Param(), kProbeWord);
    // A dismissed dialog sends nothing beyond the probes.
    EXPECT_EQ(Writes().size(), tries);
}

INSTANTIATE_TEST_SUITE_P(
    UserData, DetectUnitBaudTest,
    ::testing::Values(
        DetectCase{"At9600Only", {9600}, ProbeReply::Good, true, 9600, false},
        DetectCase{"At115200Only", {115200}, ProbeReply::Good, true, 115200, true},
        DetectCase{
            "TwoByteReplyIsNoAnswer", {9600, 115200}, ProbeReply::TwoBytes, false, 115200, false},
        DetectCase{"OtherCommandIsNoAnswer",
                   {9600, 115200},
                   ProbeReply::WrongCommandAt9600,
                   true,
                   115200,
                   false},
        DetectCase{"NoAnswerAtEitherRate", {}, ProbeReply::Good, false, 115200, true}),
    [](const auto& info) { return std::string(info.param.name); });

// A cancel while CANCEL is still grey (the command line's interrupt, a signal to the window)
// ends the detection in its 9600 wait, before 115200 is tried.
TEST_F(UserDataOnSim, CancelDuringTheDetectionEndsItBeforeTheNextRate) {
    Start({115200});
    WatchButtons([this] {
        if (!RequestsOf(Command::Probe).empty() && Screen().CancelRequested == 0)
            Screen().CancelBitBtnClick();
    });
    const auto start = std::chrono::steady_clock::now();
    Screen().SaveUserDataBitBtnClick();
    EXPECT_LT(std::chrono::steady_clock::now() - start, 600ms) << "the 750 ms wait ran on";
    // The job has ended: what the unit has once it took the terminal's bytes is all.
    ASSERT_TRUE(unit->WaitForLineTaken(10s));
    const std::vector<sim::Request> probes = RequestsOf(Command::Probe);
    ASSERT_EQ(probes.size(), 1u) << "a probe went out after the cancel";
    EXPECT_EQ(probes[0].Rate, 9600);
    EXPECT_TRUE(app.Messages.empty());
    ExpectStatus(kStatusCanceled, clRed);
    EXPECT_FALSE(Serial().IsOpen());
    ExpectIdle();
}

TEST_F(UserDataOnSim, PortThatCannotBeOpenedGivesOneMessageAndSendsNothing) {
    Start({115200});
    Serial().Close();
    Serial().MapPort(1, dir.File("no-such-port"));
    WatchButtons();
    Screen().SaveUserDataBitBtnClick();

    ExpectMessages({{kCouldNotOpenPort, "Error"}});
    EXPECT_EQ(program->MainScreen.UnitLabel.Caption(), kCheckPortSettings);
    EXPECT_TRUE(program->MainScreen.UnitLabel.Visible());
    ExpectStatus("", clBtnFace);
    EXPECT_FALSE(Serial().IsOpen());
    EXPECT_TRUE(Writes().empty());
    ExpectIdle();
}

// ---------------------------------------------------------------------------------------------
// Save.

enum class Cancel { Never, BeforeHeader, DuringPayload };
enum class Target { Fresh, Dismissed, Existing, MissingFolder, Folder };

struct SaveCase {
    const char* name;
    uint32_t size;
    ReadFault fault = ReadFault::None;
    std::vector<uint32_t> pieces = {};
    std::vector<uint32_t> pauses = {};
    Cancel cancel = Cancel::Never;
    Target target = Target::Fresh;
    // Expected end.
    const char* status = kStatusDone;
    Colour colour = clGreen;
    const char* message = nullptr;
    const char* caption = nullptr;
    bool dialogShown = true;
    bool fileWritten = true;
};

void PrintTo(const SaveCase& c, std::ostream* os) {
    *os << c.name;
}

// The end of a save whose reply is refused: the message, the status cleared, no dialog, no file.
SaveCase ReceiveFails(SaveCase c) {
    c.status = "";
    c.colour = clBtnFace;
    c.message = kTimeoutError;
    c.caption = "Error";
    c.dialogShown = false;
    c.fileWritten = false;
    return c;
}

// A reply of `total` bytes cut into pieces of `size`. A pseudo-terminal carries bytes far
// faster than a line: pauses between large pieces keep the unit from outrunning the receive
// ring the way no unit at 115200 baud could.
std::vector<uint32_t> Pieces(uint32_t total, uint32_t size) {
    return std::vector<uint32_t>((total + size - 1) / size, size);
}

class SaveTest : public UserDataOnSim, public ::testing::WithParamInterface<SaveCase> {};

TEST_P(SaveTest, EndsAsTheUnitAndTheOperatorDecide) {
    const SaveCase& c = GetParam();
    const Bytes block = UserDataPattern(c.size, 3);
    Start({115200},
          {.Block = block, .Fault = c.fault, .PieceSizes = c.pieces, .PausesMs = c.pauses});
    if (c.cancel == Cancel::BeforeHeader)
        unit->UpdateConfig([](sim::SimConfig& s) { s.ProcessingDelayMs = 400; });

    const Bytes before(5000, 'x');
    std::string target = dir.File("data.usr");
    switch (c.target) {
        case Target::Dismissed:
            target.clear();
            break;
        case Target::Existing:
            WriteFile(target, before);
            break;
        case Target::MissingFolder:
            target = dir.File("missing/data.usr");
            break;
        case Target::Folder:
            std::filesystem::create_directory(target);
            WriteFile(target + "/inside", before);
            break;
        case Target::Fresh:
            break;
    }
    answer = target;

    // CANCEL before the header comes while the unit prepares its reply (400 ms): once it has
    // the request. A click while the line still carried the request would cut it there.
    bool cancelled = false;
    WatchButtons([&] {
        TUserDataScreen& s = Screen();
        if (cancelled || !s.CancelBitBtn.Enabled()) return;
        if ((c.cancel == Cancel::BeforeHeader && !RequestsOf(Command::ReadUserData).empty()) ||
            (c.cancel == Cancel::DuringPayload && s.UserDataProgressBar.Position() > 0)) {
            cancelled = true;
            s.CancelBitBtnClick();
        }
    });
    Screen().SaveUserDataBitBtnClick();

    ExpectStatus(c.status, c.colour);
    if (c.message)
        ExpectMessages({{c.message, c.caption}});
    else
        ExpectMessages({});
    // A file that could not be written is named with the system's reason.
    if (c.message == kSaveFileNotWritten && !app.Messages.empty()) {
        const std::string& detail = app.Messages[0].Detail;
        EXPECT_TRUE(detail.find("No such file or directory.") != std::string::npos ||
                    detail.find("Is a directory.") != std::string::npos)
            << detail;
    }
    EXPECT_EQ(dialogs.size(), c.dialogShown ? 1u : 0u);
    EXPECT_FALSE(Serial().IsOpen());
    EXPECT_EQ(Screen().UserDataProgressBar.Position(), 0);
    ExpectIdle();
    if (c.cancel != Cancel::Never) {
        EXPECT_TRUE(cancelled);
    }

    // The unit records a request just after its handler has run.
    ASSERT_TRUE(unit->WaitForCommand(Command::ReadUserData, 10s));
    const std::vector<sim::Request> read = RequestsOf(Command::ReadUserData);
    ASSERT_EQ(read.size(), 1u);
    EXPECT_EQ(Bytes(read[0].Header.begin(), read[0].Header.end()),
              (Bytes{0xAA, 0x55, 0x07, 0, 0, 0, 0, 0, 0xE6}));

    if (c.fileWritten) {
        EXPECT_EQ(ReadFile(target), block) << "the file must hold the block byte for byte";
        EXPECT_EQ(Screen().UserDataProgressBar.Max(), int32_t(c.size / 100));
    } else if (c.target == Target::Fresh) {
        EXPECT_FALSE(std::filesystem::exists(target));
    }
    if (c.target == Target::Folder) {
        EXPECT_TRUE(std::filesystem::is_directory(target));
        EXPECT_EQ(ReadFile(target + "/inside"), before);
    }
    // Nothing is left beside the target, whatever the end.
    for (const auto& entry : std::filesystem::directory_iterator(dir.Path())) {
        const std::string name = entry.path().filename().string();
        EXPECT_TRUE(name == "OrvoUpdate.ini" || name == "data.usr") << "left behind: " << name;
    }
}

INSTANTIATE_TEST_SUITE_P(
    UserData, SaveTest,
    ::testing::Values(
        SaveCase{.name = "EmptyBlock", .size = 0}, SaveCase{.name = "Block1000", .size = 1000},
        SaveCase{.name = "Block150000",
                 .size = 150000,
                 .pieces = Pieces(150011, 25000),
                 .pauses = std::vector<uint32_t>(6, 10)},
        SaveCase{.name = "Block600000",
                 .size = 600000,
                 .pieces = Pieces(600011, 25000),
                 .pauses = std::vector<uint32_t>(24, 10)},
        ReceiveFails({.name = "Announced600001", .size = 1000, .fault = ReadFault::TooLong}),
        ReceiveFails({.name = "BadPayloadCrc", .size = 1000, .fault = ReadFault::BadCrc}),
        ReceiveFails(
            {.name = "WrongReplyCommand", .size = 1000, .fault = ReadFault::WrongCommand}),
        // Once payload bytes have come after the header, pauses below progressTimeout are
        // served and one above it ends the wait.
        SaveCase{.name = "PausesOf900msServed",
                 .size = 3000,
                 .pieces = {9, 1000, 1000},
                 .pauses = {100, 900, 900}},
        ReceiveFails({.name = "PauseOf1100msEndsTheSave",
                      .size = 3000,
                      .pieces = {9, 1000},
                      .pauses = {100, 1100}}),
        // The header alone in time is not enough: the payload must begin within 750 ms.
        ReceiveFails({.name = "PayloadLaterThanHeaderTimeout",
                      .size = 1000,
                      .pieces = {9},
                      .pauses = {850}}),
        ReceiveFails({.name = "CancelBeforeHeader", .size = 1000, .cancel = Cancel::BeforeHeader}),
        SaveCase{.name = "CancelDuringPayload",
                 .size = 20000,
                 .pieces = {9, 5000},
                 .pauses = {50, 500},
                 .cancel = Cancel::DuringPayload,
                 .status = kStatusCanceled,
                 .colour = clRed,
                 .dialogShown = false,
                 .fileWritten = false},
        SaveCase{.name = "DialogDismissed",
                 .size = 1000,
                 .target = Target::Dismissed,
                 .status = kReceivingData,
                 .colour = clYellow,
                 .fileWritten = false},
        SaveCase{.name = "ExistingFileReplaced", .size = 1000, .target = Target::Existing},
        SaveCase{.name = "FolderMissing",
                 .size = 1000,
                 .target = Target::MissingFolder,
                 .status = "",
                 .colour = clBtnFace,
                 .message = kSaveFileNotWritten,
                 .caption = kFileErrorCaption,
                 .fileWritten = false},
        SaveCase{.name = "TargetIsAFolder",
                 .size = 1000,
                 .target = Target::Folder,
                 .status = "",
                 .colour = clBtnFace,
                 .message = kSaveFileNotWritten,
                 .caption = kFileErrorCaption,
                 .fileWritten = false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(UserDataOnSim, SaveDialogAsksBeforeOverwriting) {
    Start({115200});
    const FileDialog& d = Screen().SaveUserDataDialog;
    EXPECT_EQ(d.DialogKind, FileDialog::Kind::Save);
    EXPECT_EQ(d.Title, "Save User Data As");
    EXPECT_EQ(d.Filter, "User Data (*.usr)|*.usr");
    EXPECT_EQ(d.FileName, "data");
    EXPECT_TRUE(d.DialogOptions.OverwritePrompt);
    const FileDialog& o = Screen().OpenUserDataDialog;
    EXPECT_EQ(o.DialogKind, FileDialog::Kind::Open);
    EXPECT_EQ(o.Title, "User Data to Send to Unit");
    EXPECT_TRUE(o.DialogOptions.FileMustExist);
}

// ---------------------------------------------------------------------------------------------
// Send.

struct SendCase {
    const char* name;
    Bytes file;
    Bytes header;
    std::vector<size_t> pieces;  // sizes of the writes after the header
    int32_t barMax;
    std::optional<Bytes> wire = std::nullopt;  // the bytes after the header, when pinned
};

Bytes HeaderFor(uint32_t n) {
    const FrameHeader h = Completed(HeaderTemplate(Command::WriteUserData, n));
    return Bytes(h.begin(), h.end());
}

std::vector<size_t> PiecesOf(size_t total) {
    std::vector<size_t> p(total / 100, 100);
    if (total % 100) p.push_back(total % 100);
    return p;
}

void PrintTo(const SendCase& c, std::ostream* os) {
    *os << c.name;
}

class SendTest : public UserDataOnSim, public ::testing::WithParamInterface<SendCase> {};

TEST_P(SendTest, SendsOneFrameInPiecesOf100Bytes) {
    const SendCase& c = GetParam();
    Start({115200}, {.Block = UserDataPattern(10, 9)});
    answer = dir.File("send.usr");
    WriteFile(answer, c.file);
    WatchButtons();
    Screen().SendUserDataBitBtnClick();

    ExpectStatus(kStatusDone, clGreen);
    ExpectMessages({});
    EXPECT_FALSE(Serial().IsOpen());
    EXPECT_EQ(Screen().UserDataProgressBar.Position(), 0);
    EXPECT_EQ(Screen().UserDataProgressBar.Max(), c.barMax);
    ExpectIdle();

    // The probes, then the header alone, then the pieces.
    const std::vector<Bytes> w = Writes();
    size_t at = 0;
    while (at < w.size() && w[at].size() == 9 && w[at][2] == Command::Probe) ++at;
    ASSERT_LT(at, w.size());
    EXPECT_EQ(w[at], c.header);
    std::vector<size_t> pieces;
    Bytes sent;
    for (size_t i = at + 1; i < w.size(); ++i) {
        pieces.push_back(w[i].size());
        sent.insert(sent.end(), w[i].begin(), w[i].end());
    }
    EXPECT_EQ(pieces, c.pieces);
    Bytes expected = c.file;
    const uint16_t crc = Crc16(c.file.data(), uint32_t(c.file.size()));
    expected.push_back(uint8_t(crc >> 8));
    expected.push_back(uint8_t(crc & 0xFF));
    if (c.wire) expected = *c.wire;
    EXPECT_EQ(sent, expected);

    // The unit's record of the frame, byte for byte, and the block it stored.
    ASSERT_TRUE(unit->WaitForCommand(Command::WriteUserData, 10s));
    const std::vector<sim::Request> frames = RequestsOf(Command::WriteUserData);
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_TRUE(frames[0].Complete);
    EXPECT_TRUE(frames[0].PayloadCrcOk);
    EXPECT_TRUE(frames[0].Payload == c.file) << "the unit must receive the file unchanged";
    // The port closes (putting back its first setting) only once the line has carried the
    // last byte, so even a long frame is heard whole at the rate it was sent at.
    EXPECT_TRUE(frames[0].Heard);
    ASSERT_TRUE(userData->WaitFor([](const auto& r) { return r.Writes == 1; }, 30s));
    EXPECT_EQ(userData->Record().Stored, c.file) << "the unit must store the file unchanged";
}

INSTANTIATE_TEST_SUITE_P(
    UserData, SendTest,
    ::testing::Values(
        SendCase{"EmptyFile", {}, {0xAA, 0x55, 0x08, 0, 0, 0, 0, 0, 0xC2}, {2}, 1, Bytes{0, 0}},
        SendCase{"Abc",
                 {'a', 'b', 'c'},
                 {0xAA, 0x55, 0x08, 0, 0, 3, 0, 0, 0x26},
                 {5},
                 1,
                 Bytes{0x61, 0x62, 0x63, 0x97, 0x38}},
        SendCase{"Bytes98", UserDataPattern(98), HeaderFor(98), {100}, 2},
        SendCase{"Bytes99", UserDataPattern(99), HeaderFor(99), {100, 1}, 2},
        SendCase{"Bytes250", UserDataPattern(250), HeaderFor(250), {100, 100, 52}, 3},
        SendCase{"Bytes600000",
                 UserDataPattern(600000),
                 {0xAA, 0x55, 0x08, 0x09, 0x27, 0xC0, 0, 0, 0x94},
                 PiecesOf(600002),
                 6001}),
    [](const auto& info) { return std::string(info.param.name); });

// A file that cannot be sent is refused before the header: the port closes, the status stays.
struct RefusedCase {
    const char* name;
    std::function<std::string(const test::TempDir&)> make;
    const char* message;
    MsgButtons buttons;
};

void PrintTo(const RefusedCase& c, std::ostream* os) {
    *os << c.name;
}

class RefusedSendTest : public UserDataOnSim, public ::testing::WithParamInterface<RefusedCase> {};

TEST_P(RefusedSendTest, SendsNothingAfterTheProbe) {
    const RefusedCase& c = GetParam();
    const Bytes stored = UserDataPattern(10, 9);
    Start({115200}, {.Block = stored});
    answer = c.make(dir);
    WatchButtons();
    Screen().SendUserDataBitBtnClick();

    ASSERT_EQ(app.Messages.size(), 1u);
    EXPECT_EQ(app.Messages[0].Text, c.message);
    EXPECT_EQ(app.Messages[0].Caption, kFileErrorCaption);
    EXPECT_EQ(app.Messages[0].Buttons, c.buttons);
    ExpectStatus(kDetectingBaud, clYellow);
    EXPECT_FALSE(Serial().IsOpen());
    ExpectIdle();
    for (const Bytes& w : Writes()) EXPECT_EQ(w[2], Command::Probe) << "only probes may go out";
    EXPECT_EQ(userData->Record().Stored, stored);
}

INSTANTIATE_TEST_SUITE_P(
    UserData, RefusedSendTest,
    ::testing::Values(
        RefusedCase{"MissingFile", [](const test::TempDir& d) { return d.File("gone.usr"); },
                    kSendFileNotOpened, MsgButtons::OKCancel},
        RefusedCase{"Folder",
                    [](const test::TempDir& d) {
                        std::filesystem::create_directory(d.File("folder.usr"));
                        return d.File("folder.usr");
                    },
                    kSendFileNotOpened, MsgButtons::OKCancel},
        // Opening a fifo the ordinary way waits for a writer that never comes.
        RefusedCase{"Fifo", [](const test::TempDir& d) { return d.Fifo("fifo.usr"); },
                    kSendFileNotOpened, MsgButtons::OKCancel},
        // One byte more than a unit's block: a save could never read it back.
        RefusedCase{"LargerThanAUnitHolds",
                    [](const test::TempDir& d) {
                        const std::string path = d.File("large.usr");
                        WriteFile(path, UserDataPattern(600001));
                        return path;
                    },
                    kSendFileTooLarge, MsgButtons::OK},
        // 2^24 bytes no longer fit the frame's 24-bit length (a sparse file costs no disk).
        RefusedCase{"TooLargeForTheLengthField",
                    [](const test::TempDir& d) {
                        const std::string path = d.File("huge.usr");
                        WriteFile(path, {});
                        std::filesystem::resize_file(path, 16777216);
                        return path;
                    },
                    kSendFileTooLarge, MsgButtons::OK}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(UserDataOnSim, CancelDuringSendStopsBeforeTheNextPiece) {
    const Bytes stored = UserDataPattern(10, 9);
    Start({115200}, {.Block = stored});
    answer = dir.File("send.usr");
    WriteFile(answer, UserDataPattern(600000));
    int32_t piecesAtClick = -1;
    WatchButtons([&] {
        TUserDataScreen& s = Screen();
        if (piecesAtClick < 0 && s.UserDataProgressBar.Position() >= 20) {
            piecesAtClick = s.UserDataProgressBar.Position();
            s.CancelBitBtnClick();
        }
    });
    Screen().SendUserDataBitBtnClick();

    ExpectStatus(kStatusCanceled, clRed);
    ExpectMessages({});
    EXPECT_FALSE(Serial().IsOpen());
    EXPECT_EQ(Screen().UserDataProgressBar.Position(), 0);
    ExpectIdle();
    const std::vector<Bytes> w = Writes();
    ASSERT_GT(piecesAtClick, 0);
    // The probes, the header, and exactly the pieces written before the click.
    size_t pieces = 0;
    bool header = false;
    for (const Bytes& b : w) {
        if (header) ++pieces;
        if (b.size() == 9 && b[2] == Command::WriteUserData) header = true;
    }
    EXPECT_TRUE(header);
    EXPECT_EQ(pieces, size_t(piecesAtClick));
    // The unit gives the frame up as incomplete (after its frame gap) and keeps its block.
    ASSERT_TRUE(unit->WaitForCommand(Command::WriteUserData, 10s));
    const std::vector<sim::Request> frames = RequestsOf(Command::WriteUserData);
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_FALSE(frames[0].Complete);
    EXPECT_EQ(userData->Record().Stored, stored);
    EXPECT_EQ(userData->Record().Writes, 0u);
}

// The unit talks during a send: nothing is taken from the receive ring after the header.
TEST_F(UserDataOnSim, SendReadsNothingFromTheUnit) {
    Start({115200});
    answer = dir.File("send.usr");
    const Bytes file = UserDataPattern(20000);
    WriteFile(answer, file);
    const Bytes chatter(50, 0x5A);
    bool told = false;
    uint32_t waiting = 0;
    WatchButtons([&] {
        if (Screen().UserDataStatusLabel.Caption() != kSendingData) return;
        if (!told && Screen().UserDataProgressBar.Position() >= 1) {
            told = true;
            unit->Post([chatter](sim::UnitContext& ctx) {
                ctx.SendRaw(chatter, 115200, std::chrono::milliseconds(0));
            });
            // Wait, boundedly, until the unit's bytes lie in the ring.
            for (int i = 0; i < 1000 && Serial().BytesAvailable() < chatter.size(); ++i)
                std::this_thread::sleep_for(1ms);
        }
        waiting = Serial().BytesAvailable();
    });
    Screen().SendUserDataBitBtnClick();

    ExpectStatus(kStatusDone, clGreen);
    EXPECT_TRUE(told);
    EXPECT_EQ(waiting, chatter.size()) << "the send must leave the unit's bytes unread";
    ASSERT_TRUE(userData->WaitFor([](const auto& r) { return r.Writes == 1; }, 30s));
    EXPECT_EQ(userData->Record().Stored, file);
}

// ---------------------------------------------------------------------------------------------
// A pulled cable: the transfer ends at once as failed, never "DONE!".

TEST_F(UserDataOnSim, SendToAVanishedUnitIsNotDone) {
    Start({9600});
    // More than the terminal holds, so the send is still writing when the cable goes.
    answer = dir.File("big.usr");
    WriteFile(answer, UserDataPattern(200000));
    unit->UpdateConfig([](sim::SimConfig& config) { config.VanishAfterBytes = 9 + 9 + 20000; });
    Screen().SendUserDataBitBtnClick();
    ExpectMessages({{kTimeoutError, "Error"}});
    ExpectStatus("", clBtnFace);
    EXPECT_EQ(Screen().UserDataProgressBar.Position(), 0);
    EXPECT_FALSE(Serial().IsOpen());
    ExpectIdle();
    EXPECT_EQ(userData->Record().Writes, 0u);
}

TEST_F(UserDataOnSim, SaveEndsWhenTheUnitVanishesMidReply) {
    // The unit is still sending, at the line speed of 9600 baud (the block would take over a
    // minute), when the cable goes.
    Start({9600}, {.Block = UserDataPattern(60000)});
    answer = dir.File("saved.usr");
    unit->UpdateConfig([](sim::SimConfig& config) {
        config.Pace = true;
        config.VanishAfterBytes = 9 + 9;
        config.VanishDelayMs = 300;
    });
    Screen().SaveUserDataBitBtnClick();
    ExpectMessages({{kTimeoutError, "Error"}});
    ExpectStatus("", clBtnFace);
    EXPECT_FALSE(Serial().IsOpen());
    ExpectIdle();
    EXPECT_FALSE(std::filesystem::exists(answer));
    EXPECT_TRUE(unit->Stats().Vanished);

    // The save ended on the hang-up, not on the progress time-out, which runs from the last
    // bytes that came: they came until the cable went. On the program's own clock, with half
    // the time-out to spare for a loaded machine.
    const std::optional<uint32_t> lastRead = LastTick(TraceEvent::Read);
    const std::optional<uint32_t> hangup = LastTick(TraceEvent::Hangup);
    const std::optional<uint32_t> closed = LastTick(TraceEvent::Close);
    ASSERT_TRUE(lastRead && hangup && closed) << "the reply began, the port hung up and closed";
    EXPECT_GE(*closed, *hangup);
    EXPECT_LT(*closed - *lastRead, kUserDataProgressTimeoutMs / 2)
        << "waited for the progress time-out";
}

}  // namespace
}  // namespace orvo
