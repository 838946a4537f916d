// The three update protocols end to end: the update window drives the real port on a
// pseudo-terminal, the simulated unit records the image it ends up with and the rate of each
// phase.

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "UpdateRig.h"
#include "link/Frame.h"

namespace orvo::test {
namespace {

using namespace std::chrono_literals;
using sim::ScriptedRequest;
using sim::UpdatePhase;

// Joins name and rate of each phase in the order recorded, with a space after each: "start@19200
// blocks@38400 ". Expected strings therefore end in a space too.
std::string Phases(const sim::UpdateRecord& r) {
    std::string text;
    for (const UpdatePhase& p : r.Phases) text += p.Name + "@" + std::to_string(p.Rate) + " ";
    return text;
}

// Lists block numbers in the order the unit recorded them, each followed by a space, so a repeated
// block shows as in "0 1 0 1 2 ".
std::string Order(const std::vector<uint16_t>& blocks) {
    std::string text;
    for (uint16_t b : blocks) text += std::to_string(b) + " ";
    return text;
}

// The numbered protocols leave the image in whole blocks, filled up with 0xFF.
std::vector<uint8_t> Filled(std::vector<uint8_t> image) {
    // Rounds the size up to a multiple of 1024: 1025 bytes become 2048, 3000 become 3072 with 72
    // filler bytes, and 1024 stay as they are.
    image.resize((image.size() + 1023) / 1024 * 1024, 0xFF);
    return image;
}

// ------------------------------------------------------------------------------------------
// Stream update (BlockTransfer 0)

struct StreamCase {
    // `d` is the unit's default rate and `p` its programming rate. `phases` is the text that
    // Phases must give for the update.
    const char* name;
    int32_t d, p;
    int32_t highestRate;  // 0: the port takes every rate
    size_t size;
    std::string phases;
};
// GoogleTest finds this by argument lookup and uses it to show the parameter, which would
// otherwise be printed as raw bytes.
void PrintTo(const StreamCase& c, std::ostream* os) {
    *os << c.name;
}

class StreamUpdate : public ::testing::TestWithParam<StreamCase> {};

TEST_P(StreamUpdate, UnitProgramsTheFileAtTheExpectedRates) {
    const StreamCase& c = GetParam();
    UpdateRig rig({.BlockTransfer = 0, .BaudDefault = c.d, .BaudProgram = c.p}, c.highestRate);
    rig.Choose(FirmwarePattern(c.size));
    // Returns when the window has ended the update, so the record, the messages and the labels can
    // be read straight afterwards.
    rig.Update();

    const sim::UpdateRecord r = rig.Record();
    EXPECT_EQ(Phases(r), c.phases);
    EXPECT_TRUE(r.Finished) << "faults: " << (r.Faults.empty() ? "" : r.Faults.front());
    EXPECT_EQ(r.Image, rig.Firmware);
    EXPECT_EQ(r.AnnouncedCount, c.size);
    EXPECT_EQ(r.Class, 0x12);
    EXPECT_EQ(r.Type, 0x34);
    ASSERT_EQ(rig.App.Messages.size(), 1u);
    EXPECT_EQ(rig.App.Messages[0].Text, "Programming Successful!");
    EXPECT_EQ(rig.App.Messages[0].Caption, "Program");
    // 25000 bytes give 25002 / 10000 + 2 = 4. The case of 9998 bytes sits right on the step: with
    // the 2 added it reaches 10000 and gives 3, where 4000 bytes give 2.
    EXPECT_EQ(rig.Screen().ProgressBar1.Max(), static_cast<int>((c.size + 2) / 10000 + 2));
    EXPECT_TRUE(rig.Idle());
    // Where the port refused the programming rate, the note says which rate was used and why.
    const bool refused = c.highestRate != 0 && c.p > c.highestRate;
    EXPECT_EQ(rig.Screen().RateNote,
              refused
                  ? "Sent at " + std::to_string(c.d) + " baud instead of " + std::to_string(c.p) +
                        ": the port does not take " + std::to_string(c.p) +
                        "; that is the unit's default rate, so it was told of no other."
                  : "");
}

// With equal rates of 115200 no set-baud request goes out, but with 230400 on both sides one does.
// In the last case the port refuses 460800, so the image goes out at the default 19200 and the
// unit is told of no change.
INSTANTIATE_TEST_SUITE_P(Rates, StreamUpdate,
                         ::testing::Values(StreamCase{"SameRateNoSetBaud", 115200, 115200, 0,
                                                      25000, "program@115200 "},
                                           StreamCase{"SlowerProgramRate", 115200, 57600, 0, 9998,
                                                      "set-baud@115200 program@57600 "},
                                           StreamCase{"HighRateThePortTakes", 115200, 230400, 0,
                                                      4000, "set-baud@115200 program@230400 "},
                                           StreamCase{"HighRateBothSides", 230400, 230400, 0, 4000,
                                                      "set-baud@230400 program@230400 "},
                                           StreamCase{"HighRateThePortRefuses", 19200, 460800,
                                                      115200, 4000, "program@19200 "}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(StreamUpdateFrames, SetBaudFrameAndHeaderBytes) {
    UpdateRig rig({.BlockTransfer = 0, .BaudDefault = 115200, .BaudProgram = 57600});
    rig.Choose({'a', 'b', 'c'});
    rig.Update();
    const std::vector<sim::Request> requests = rig.Sim->Requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].Command(), Command::SetBaud);
    // The programming rate as three bytes, highest first: 0x00E100 is 57600.
    EXPECT_EQ(requests[0].Payload, (std::vector<uint8_t>{0x00, 0xE1, 0x00}));
    EXPECT_TRUE(requests[0].PayloadCrcOk);
    EXPECT_EQ(requests[1].Command(), Command::ProgramImage);
    EXPECT_EQ(requests[1].Length(), 3u);
    EXPECT_EQ(requests[1].Payload, (std::vector<uint8_t>{'a', 'b', 'c'}));
    EXPECT_TRUE(requests[1].PayloadCrcOk);
    // Three bytes are far below one step of 10000, which leaves the fixed part of the bar's
    // maximum, 2.
    EXPECT_EQ(rig.Screen().ProgressBar1.Max(), 2);
}

// Without an acknowledgement, or with a damaged one, the update ends silently.
TEST(StreamUpdateReply, MissingOrDamagedAckShowsNoMessage) {
    // In both cases the unit has taken the whole image and only its answer fails, which is why the
    // image is still compared below.
    for (sim::StreamAck ack : {sim::StreamAck::BadCrc, sim::StreamAck::None}) {
        SCOPED_TRACE(static_cast<int>(ack));
        UpdateRig rig({.BlockTransfer = 0}, 0,
                      {.ProgramTimeMs = 20, .Ack = ack, .EraseTimeMs = 100});
        rig.Choose(FirmwarePattern(3000));
        const auto start = std::chrono::steady_clock::now();
        rig.Update();
        const auto took = std::chrono::steady_clock::now() - start;
        EXPECT_EQ(rig.Record().Image, rig.Firmware);
        EXPECT_TRUE(rig.App.Messages.empty());
        EXPECT_TRUE(rig.Idle());
        // With no answer the window waits out its whole reply time, at least 7 s. A damaged answer
        // ends the wait when it arrives, so that case must stay well below this.
        if (ack == sim::StreamAck::None) {
            EXPECT_GE(took, 7000ms);
        } else {
            EXPECT_LT(took, 5000ms);
        }
    }
}

TEST(StreamUpdateCancel, CancelDuringPiecesOrReplyWait) {
    struct Case {
        const char* name;
        size_t size;
        bool duringWait;
    };
    // 400000 bytes give a bar maximum of 42, so position 3 comes long before the end. The 2000
    // bytes are soon sent, which puts the second cancel into the wait for the reply. The unit is
    // set to send none, so that wait would otherwise last.
    for (const Case& c : {Case{"pieces", 400000, false}, Case{"reply wait", 2000, true}}) {
        SCOPED_TRACE(c.name);
        UpdateRig rig({.BlockTransfer = 0}, 0,
                      {.ProgramTimeMs = 20, .Ack = sim::StreamAck::None, .EraseTimeMs = 100});
        rig.Choose(FirmwarePattern(c.size));
        TUpdateScreen& screen = rig.Screen();
        bool wasBusy = false;
        // Runs at the window's turns while Update is still at work, so it has to be set before the
        // call. It is the one place where the test can press CANCEL during an update.
        rig.App.OnIdle = [&] {
            wasBusy = wasBusy || screen.Busy();
            const bool now = c.duringWait ? screen.StatusLabel.Caption() == kWaitingProgram
                                          : screen.ProgressBar1.Position() >= 3;
            // Checking the button keeps the hook from clicking when the window takes no cancel,
            // since the condition may hold for many turns in a row.
            if (now && screen.CancelBitBtn.Enabled()) screen.CancelBitBtnClick();
        };
        const auto start = std::chrono::steady_clock::now();
        rig.Update();
        // Below the 7 s that an unanswered update waits, so the update ended through CANCEL and
        // not through the reply time running out.
        EXPECT_LT(std::chrono::steady_clock::now() - start, 4000ms);
        EXPECT_TRUE(wasBusy);
        EXPECT_FALSE(screen.Busy());
        // The request has to be cleared at the end, or it would still stand when the next update
        // begins.
        EXPECT_EQ(screen.CancelRequested, 0);
        EXPECT_TRUE(rig.App.Messages.empty());
        EXPECT_TRUE(rig.Idle());
        if (!c.duringWait) {
            // Gives the unit up to a second to record the broken-off request. The result is not
            // checked, because what counts is that the record is not finished.
            rig.Sim->WaitForRequests(1, 1000ms);
            EXPECT_FALSE(rig.Record().Finished);
        }
    }
}

// ------------------------------------------------------------------------------------------
// Paced block update (BlockTransfer 1)

TEST(PacedBlockUpdate, BlocksOfTheFileAtTheProgrammingRate) {
    // 512 bytes are exactly two blocks of 256, and 600 bytes leave a rest of 88. The image must be
    // complete in both cases, although the rest does not add to the progress bar.
    for (size_t size : {size_t{512}, size_t{600}}) {
        SCOPED_TRACE(size);
        UpdateRig rig({.BlockTransfer = 1,
                       .BaudDefault = 19200,
                       .BaudProgram = 38400,
                       .StopBits = 1,
                       .EraseTime = 250,
                       .BlockTime = 20},
                      // The unit needs far less than the pause after each block, so a
                      // loaded machine's late reads do not make a block look early.
                      0, {.EraseTimeMs = 150, .BlockTimeMs = 2});
        rig.Choose(FirmwarePattern(size));
        rig.Update();
        // This protocol has no closing answer. The window ends by its own pauses, so the unit may
        // still be at work and has to be waited for.
        ASSERT_TRUE(rig.WaitFinished()) << rig.Faults();
        const sim::UpdateRecord r = rig.Record();
        EXPECT_EQ(r.StartCommand, Command::PacedBlocks);
        EXPECT_EQ(Phases(r), "start@19200 blocks@38400 ");
        EXPECT_EQ(r.AnnouncedRate, 38400);
        EXPECT_EQ(r.AnnouncedCount, size);
        EXPECT_EQ(r.Image, rig.Firmware);
        EXPECT_TRUE(r.Faults.empty()) << r.Faults.front();
        // Two erase steps (250 ms rounded down) and whole blocks only.
        EXPECT_EQ(rig.Screen().ProgressBar1.Max(), static_cast<int>(2 + size / 256));
        EXPECT_TRUE(rig.App.Messages.empty());
        EXPECT_TRUE(rig.Idle());
    }
}

TEST(PacedBlockUpdate, RatesWithoutAPacedCodeAreRefusedBeforeTheStartFrame) {
    // These rates are usable on a line but have no code in the paced start frame. The refusal has
    // to come before any request, as the unit might otherwise erase itself and then get no blocks.
    for (int32_t rate : {57600, 115200, 14400}) {
        SCOPED_TRACE(rate);
        UpdateRig rig({.BlockTransfer = 1, .BaudDefault = 19200, .BaudProgram = rate});
        rig.Choose(FirmwarePattern(300));
        rig.Update();
        ASSERT_EQ(rig.App.Messages.size(), 1u);
        EXPECT_EQ(rig.App.Messages[0].Text, "INVALID BAUD RATE!  CHECK .INI FILE!");
        EXPECT_EQ(rig.App.Messages[0].Caption, "Settings Error");
        EXPECT_EQ(rig.Sim->Requests().size(), 0u);
        EXPECT_TRUE(rig.Idle());
    }
}

// A negative block time in the configuration counts as no pause, not as one of 71 minutes.
TEST(PacedBlockUpdate, NegativeBlockTimeMakesNoPause) {
    // Taken as an unsigned 32-bit number of microseconds, -5 ms would be 4294962296, which is the
    // 71 minutes. The limit of 2 s below leaves room for the erase wait and the three blocks of
    // the file.
    UpdateRig rig({.BlockTransfer = 1,
                   .BaudDefault = 19200,
                   .BaudProgram = 38400,
                   .StopBits = 1,
                   .EraseTime = 100,
                   .BlockTime = -5},
                  0, {.EraseTimeMs = 50});
    rig.Choose(FirmwarePattern(700));
    const auto start = std::chrono::steady_clock::now();
    rig.Update();
    EXPECT_LT(std::chrono::steady_clock::now() - start, 2000ms);
    ASSERT_TRUE(rig.WaitFinished()) << rig.Faults();
    EXPECT_EQ(rig.Record().Image, rig.Firmware);
    EXPECT_TRUE(rig.Idle());
}

// A negative erase time is no wait, not one of about 49.7 days.
TEST(PacedBlockUpdate, NegativeEraseTimeMakesNoWait) {
    // As an unsigned 32-bit number, -1 ms would be 4294967295 ms. The simulated unit needs no
    // erase time here, so it is ready for blocks that follow the start frame at once.
    UpdateRig rig({.BlockTransfer = 1,
                   .BaudDefault = 19200,
                   .BaudProgram = 38400,
                   .StopBits = 1,
                   .EraseTime = -1,
                   .BlockTime = 5},
                  0, {.EraseTimeMs = 0});
    rig.Choose(FirmwarePattern(300));
    const auto start = std::chrono::steady_clock::now();
    rig.Update();
    EXPECT_LT(std::chrono::steady_clock::now() - start, 5000ms);
    ASSERT_TRUE(rig.WaitFinished()) << rig.Faults();
    EXPECT_EQ(rig.Record().Image, rig.Firmware);
}

// CANCEL ends a long pause after a block at once, in either block protocol. The block time is
// beyond what a count of microseconds in 32 bits holds (4294967 ms), so a product that wrapped
// would make a short pause and send every block.
TEST(BlockUpdateCancel, CancelEndsALongBlockPause) {
    for (const int32_t blockTransfer : {1, 2}) {
        SCOPED_TRACE(blockTransfer);
        // 4300000 ms are 4300000000 microseconds, 5032704 more than 32 bits can count up to before
        // starting again. A wrapped product would therefore pause for about 5 s in place of 72
        // minutes.
        UpdateRig rig({.BlockTransfer = blockTransfer,
                       .BaudDefault = 19200,
                       .BaudProgram = 38400,
                       .StopBits = 1,
                       .EraseTime = 0,
                       .BlockTime = 4300000},
                      0, {.EraseTimeMs = 0});
        rig.Choose(FirmwarePattern(3000));
        TUpdateScreen& screen = rig.Screen();
        std::chrono::steady_clock::time_point cancelled{};
        rig.App.OnIdle = [&] {
            // With an erase time of 0 the first position comes from the first block. The time
            // point still at zero means "not yet cancelled", so the button is pressed once.
            if (screen.ProgressBar1.Position() >= 1 && cancelled.time_since_epoch().count() == 0) {
                cancelled = std::chrono::steady_clock::now();
                screen.CancelBitBtnClick();
            }
        };
        rig.Update();
        // Without a cancel time the difference below would be measured from the clock's epoch and
        // say nothing.
        ASSERT_NE(cancelled.time_since_epoch().count(), 0) << "the first block never went out";
        EXPECT_LT(std::chrono::steady_clock::now() - cancelled, 1000ms)
            << "the pause went on after CANCEL";
        EXPECT_TRUE(rig.Idle());
        // The update has ended: what the unit has once it took the terminal's bytes is all.
        ASSERT_TRUE(rig.Sim->WaitForLineTaken(10s));
        // A paced block is 256 data bytes and 2 more, a numbered one 1024 and 4 more. The 9 added
        // below are the start frame, so the limit allows one block and no second.
        const size_t blockBytes = blockTransfer == 1 ? 258 : 1028;
        EXPECT_LE(rig.Sim->Received().size(), 9 + blockBytes) << "a block went out after CANCEL";
    }
}

// An interrupt (as a signal brings it) ends every wait of a block update within a few ms:
// the steps of the erase wait and of the final wait after the last block, and a block pause
// of 100 ms, are waits like any other. The interrupt comes at a turn of the window inside the
// wait; it must be heard at the next turn, not after the rest of a 100 ms step or pause (and a
// pause of 100 ms must have turns of its own).
TEST(BlockUpdateCancel, InterruptEndsEveryWaitAtOnce) {
    // `inWait` is a plain function pointer, so the conditions have to be lambdas without captures.
    // They get the window and the port as arguments.
    struct Case {
        const char* name;
        UnitModel model;
        size_t image;
        // Whether the window is in the wait the case is about.
        bool (*inWait)(TUpdateScreen&, SerialClass&);
        // Bytes the unit may have received when the update ends (start frame and the blocks
        // that were on their way).
        size_t mostBytes;
    };
    // The last block has left the line (and its pause of 0 ms has passed).
    const auto finalWait = [](TUpdateScreen& s, SerialClass& serial) {
        return s.LabelBlocks.Caption() == "Block: 1/1" &&
               serial.LineIdleAt() < serial.GetClock().PerfCounter();
    };
    // Position 1 means that one erase step is over, so the interrupt comes with most of the 3000
    // ms still ahead.
    const auto eraseWait = [](TUpdateScreen& s, SerialClass&) {
        return s.StatusLabel.Caption() == kWaitingErase && s.ProgressBar1.Position() >= 1;
    };
    // The first block has left the line: its pause runs.
    const auto blockPause = [](TUpdateScreen& s, SerialClass& serial) {
        return s.StatusLabel.Caption() == kTransmitting && s.ProgressBar1.Position() >= 1 &&
               serial.LineIdleAt() < serial.GetClock().PerfCounter();
    };
    // The image sizes leave something to lose. 2000 bytes are 8 paced blocks and 5000 are 5
    // numbered ones, so an update that ignores the interrupt goes past the byte limit. For the
    // erase waits that limit is the 9-byte start frame alone.
    const Case cases[] = {
        {"numbered 9, final wait",
         {.BlockTransfer = 2,
          .BaudDefault = 19200,
          .BaudProgram = 115200,
          .StopBits = 1,
          .EraseTime = 0,
          .BlockTime = 0},
         500,
         finalWait,
         9 + 1028},
        {"numbered 10 at 230400, final wait",
         {.BlockTransfer = 3,
          .BaudDefault = 9600,
          .BaudProgram = 230400,
          .StopBits = 1,
          .EraseTime = 0,
          .BlockTime = 0},
         500,
         finalWait,
         9 + 1028},
        {"numbered, erase wait",
         {.BlockTransfer = 2,
          .BaudDefault = 19200,
          .BaudProgram = 115200,
          .StopBits = 1,
          .EraseTime = 3000,
          .BlockTime = 0},
         500,
         eraseWait,
         9},
        {"paced, erase wait",
         {.BlockTransfer = 1,
          .BaudDefault = 19200,
          .BaudProgram = 38400,
          .StopBits = 1,
          .EraseTime = 3000,
          .BlockTime = 0},
         500,
         eraseWait,
         9},
        {"paced, 100 ms block pause",
         {.BlockTransfer = 1,
          .BaudDefault = 19200,
          .BaudProgram = 38400,
          .StopBits = 1,
          .EraseTime = 0,
          .BlockTime = 100},
         2000,
         blockPause,
         9 + 258},
        {"numbered, 100 ms block pause",
         {.BlockTransfer = 2,
          .BaudDefault = 19200,
          .BaudProgram = 115200,
          .StopBits = 1,
          .EraseTime = 0,
          .BlockTime = 100},
         5000,
         blockPause,
         9 + 1028},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        UpdateRig rig(c.model, 0, {.EraseTimeMs = 0});
        rig.Choose(FirmwarePattern(c.image));
        TUpdateScreen& screen = rig.Screen();
        using Steady = std::chrono::steady_clock;
        // A default time point stands for "has not happened yet" in both variables, and they start
        // afresh for each case.
        Steady::time_point requested{};
        Steady::time_point heard{};
        // Notes when the request is delivered and then cancels as the button would. The time
        // between the two hooks is what the test measures.
        rig.App.OnInterrupt = [&] {
            heard = Steady::now();
            screen.CancelBitBtnClick();
        };
        rig.App.OnIdle = [&] {
            // The first turn inside the wait makes the request, and the check on `requested` keeps
            // later turns from making another one.
            if (requested == Steady::time_point{} && c.inWait(screen, *rig.Main().Serial)) {
                requested = Steady::now();
                rig.App.RequestInterrupt();
            }
        };
        rig.Update();
        // Without both times the difference below means nothing. ADD_FAILURE with `continue` notes
        // the failure and still lets the remaining cases run, where a fatal assertion would end
        // the whole test.
        if (requested == Steady::time_point{} || heard == Steady::time_point{}) {
            ADD_FAILURE() << (requested == Steady::time_point{}
                                  ? "no turn of the window ran in the wait"
                                  : "the interrupt was never heard");
            continue;
        }
        // A 100 ms step or pause that let no turn run shows as 100 ms here.
        EXPECT_LT(heard - requested, 50ms) << "the wait went on after the interrupt";
        EXPECT_TRUE(rig.Idle());
        // Gives a block that was wrongly sent time to reach the unit before its bytes are counted.
        std::this_thread::sleep_for(100ms);
        EXPECT_LE(rig.Sim->Received().size(), c.mostBytes) << "a block went out after it";
    }
}

TEST(PacedBlockUpdate, CancelDuringEraseWaitSendsNoBlock) {
    UpdateRig rig(
        {.BlockTransfer = 1, .BaudDefault = 19200, .BaudProgram = 38400, .EraseTime = 3000});
    rig.Choose(FirmwarePattern(1000));
    TUpdateScreen& screen = rig.Screen();
    rig.App.OnIdle = [&] {
        // The second position lies about 200 ms into a wait of 3000 ms, so an update that ends
        // within 2 s cannot have waited it out.
        if (screen.StatusLabel.Caption() == kWaitingErase && screen.ProgressBar1.Position() >= 2)
            screen.CancelBitBtnClick();
    };
    const auto start = std::chrono::steady_clock::now();
    rig.Update();
    EXPECT_LT(std::chrono::steady_clock::now() - start, 2000ms);
    // Bytes may still be on the terminal when the window ends. Reading the record before the unit
    // has taken them could miss a block that did go out.
    ASSERT_TRUE(rig.Sim->WaitForLineTaken(10s));
    // No "blocks" phase: the unit got the start frame at the default rate and nothing at the
    // programming rate.
    EXPECT_EQ(Phases(rig.Record()), "start@19200 ");
    EXPECT_TRUE(rig.Idle());
}

// ------------------------------------------------------------------------------------------
// Numbered block update (BlockTransfer 2 and 3)

UnitModel Numbered(int32_t blockTransfer = 2, int32_t program = 115200) {
    return {.BlockTransfer = blockTransfer,
            .BaudDefault = 19200,
            .BaudProgram = program,
            .StopBits = 1,
            .EraseTime = 200,
            .BlockTime = 20};
}

TEST(NumberedBlockUpdate, WholeAndFilledBlocks) {
    struct Case {
        size_t size;
        const char* order;
        const char* label;
    };
    // One byte more than a block makes a second block, with that byte and 1023 bytes of 0xFF.
    for (const Case& c : {Case{1024, "0 ", "Block: 1/1"}, Case{1025, "0 1 ", "Block: 2/2"}}) {
        SCOPED_TRACE(c.size);
        UpdateRig rig(Numbered(), 0, {.EraseTimeMs = 100, .BlockTimeMs = 5});
        rig.Choose(FirmwarePattern(c.size));
        rig.Update();
        ASSERT_TRUE(rig.WaitFinished()) << rig.Faults();
        const sim::UpdateRecord r = rig.Record();
        EXPECT_EQ(r.StartCommand, Command::NumberedBlocks);
        EXPECT_EQ(Phases(r), "start@19200 blocks@115200 ");
        EXPECT_EQ(r.AnnouncedRate, 115200);
        // The numbered protocols announce the number of blocks, rounded up, where the stream and
        // paced protocols announce bytes.
        EXPECT_EQ(r.AnnouncedCount, (c.size + 1023) / 1024);
        EXPECT_EQ(r.Image, Filled(rig.Firmware));
        EXPECT_EQ(Order(r.BlockOrder), c.order);
        EXPECT_TRUE(r.Faults.empty()) << r.Faults.front();
        EXPECT_EQ(rig.Screen().LabelBlocks.Caption(), c.label);
        EXPECT_TRUE(rig.Screen().LabelBlocks.Visible());
        EXPECT_EQ(rig.Screen().LabelRetry.Caption(), "Retries Received: 0");
        EXPECT_EQ(rig.Screen().LabelRetryErrors.Caption(), "Retry Errors: 0");
        EXPECT_TRUE(rig.Idle());
    }
}

// Each script gives the number of a block and the bytes the unit sends after it. `order` lists the
// blocks as the unit records them; `retries` and `errors` are the window's label texts.
struct ResendCase {
    const char* name;
    std::vector<ScriptedRequest> scripts;
    int damaged;  // block the line damages once, -1 none
    const char* order;
    const char* retries;
    const char* errors;
};
void PrintTo(const ResendCase& c, std::ostream* os) {
    *os << c.name;
}

class NumberedResend : public ::testing::TestWithParam<ResendCase> {};

TEST_P(NumberedResend, UnitRequestsAreFollowedOrCounted) {
    const ResendCase& c = GetParam();
    UpdateRig rig(Numbered(), 0, {.EraseTimeMs = 100, .BlockTimeMs = 5});
    // Scripts and damage have to be set before Update, because the unit acts on them while the
    // blocks arrive.
    for (const ScriptedRequest& s : c.scripts) rig.Unit->Script(s);
    if (c.damaged >= 0) rig.Unit->DamageBlock(static_cast<uint16_t>(c.damaged));
    // 3000 bytes make three blocks, 0 to 2, which is what the block numbers in the cases are
    // measured against.
    rig.Choose(FirmwarePattern(3000));
    rig.Update();
    ASSERT_TRUE(rig.WaitFinished()) << rig.Faults();
    const sim::UpdateRecord r = rig.Record();
    EXPECT_EQ(r.Image, Filled(rig.Firmware));
    EXPECT_EQ(Order(r.BlockOrder), c.order);
    EXPECT_EQ(rig.Screen().LabelRetry.Caption(), c.retries);
    EXPECT_EQ(rig.Screen().LabelRetryErrors.Caption(), c.errors);
    EXPECT_EQ(rig.Screen().LabelBlocks.Caption(), "Block: 3/3");
    EXPECT_TRUE(rig.App.Messages.empty());
    EXPECT_TRUE(rig.Idle());
}

// Copies the bytes from `from` up to but not including `to`, so the ranges 0 to 12 and 12 to 13
// join without overlap. Both bounds have to lie within the vector.
std::vector<uint8_t> Part(std::vector<uint8_t> bytes, size_t from, size_t to) {
    return {bytes.begin() + static_cast<ptrdiff_t>(from),
            bytes.begin() + static_cast<ptrdiff_t>(to)};
}

// A complete request is 13 bytes long: the 9-byte header, a 2-byte block number and a 2-byte CRC.
const std::vector<uint8_t> kRequest0 = sim::ResendRequest(Command::NumberedBlocks, 0);
const uint8_t kThreeBytes[3] = {0, 0, 0};

// A request sets the sender back to the block named, and it goes on from there: block 0 asked for
// after block 1 gives "0 1 0 1 2 ". Numbers from the block count of 3 up are ignored and counted
// nowhere. A frame with another command or another payload length counts as a retry error and
// changes nothing. Twelve bytes alone do nothing until the thirteenth arrives. A damaged block
// does not appear in the order, so its case still reads "0 1 2 ".
INSTANTIATE_TEST_SUITE_P(
    Requests, NumberedResend,
    ::testing::Values(ResendCase{"MidPass",
                                 {{1, kRequest0}},
                                 -1,
                                 "0 1 0 1 2 ",
                                 "Retries Received: 1",
                                 "Retry Errors: 0"},
                      ResendCase{"BlockZeroAfterTheLast",
                                 {{2, kRequest0}},
                                 -1,
                                 "0 1 2 0 1 2 ",
                                 "Retries Received: 1",
                                 "Retry Errors: 0"},
                      ResendCase{"BlockCountOrHigherIgnored",
                                 {{0, sim::ResendRequest(Command::NumberedBlocks, 3)},
                                  {1, sim::ResendRequest(Command::NumberedBlocks, 0xFFFF)}},
                                 -1,
                                 "0 1 2 ",
                                 "Retries Received: 0",
                                 "Retry Errors: 0"},
                      ResendCase{"OtherCommandIsARetryError",
                                 {{0, sim::ResendRequest(Command::NumberedBlocksAlt, 0)}},
                                 -1,
                                 "0 1 2 ",
                                 "Retries Received: 0",
                                 "Retry Errors: 1"},
                      ResendCase{"ThreeBytePayloadIsARetryError",
                                 {{0, BuildFrame(Command::NumberedBlocks, kThreeBytes, 3)}},
                                 -1,
                                 "0 1 2 ",
                                 "Retries Received: 0",
                                 "Retry Errors: 1"},
                      ResendCase{"TwelveBytesWaitForTheThirteenth",
                                 {{0, Part(kRequest0, 0, 12)}, {1, Part(kRequest0, 12, 13)}},
                                 -1,
                                 "0 1 0 1 2 ",
                                 "Retries Received: 1",
                                 "Retry Errors: 0"},
                      ResendCase{"DamagedBlockIsAskedForAgain",
                                 {},
                                 1,
                                 "0 1 2 ",
                                 "Retries Received: 1",
                                 "Retry Errors: 0"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(NumberedBlockUpdate, HighRateFollowsTheProbe) {
    struct Case {
        int32_t highestRate;
        int32_t blocksAt;
    };
    // When the port refuses 230400, the blocks go out at 115200 and the unit is told so in the
    // start frame. The stream update differs here, as it falls back to the default rate.
    for (const Case& c : {Case{0, 230400}, Case{115200, 115200}}) {
        SCOPED_TRACE(c.highestRate);
        UpdateRig rig(Numbered(2, 230400), c.highestRate, {.EraseTimeMs = 100, .BlockTimeMs = 5});
        rig.Choose(FirmwarePattern(2048));
        rig.Update();
        ASSERT_TRUE(rig.WaitFinished()) << rig.Faults();
        const sim::UpdateRecord r = rig.Record();
        EXPECT_EQ(r.AnnouncedRate, c.blocksAt);
        EXPECT_EQ(Phases(r), "start@19200 blocks@" + std::to_string(c.blocksAt) + " ");
        EXPECT_EQ(r.Image, Filled(rig.Firmware));
        // The port is still at the rate of the blocks after the update.
        EXPECT_EQ(rig.Main().Serial->GetBaud(), c.blocksAt);
        EXPECT_EQ(rig.Screen().RateNote,
                  c.highestRate == 0 ? ""
                                     : "Sent at 115200 baud instead of 230400: the port does not "
                                       "take 230400; the unit was told baud code 4 (115200).");
    }
}

TEST(NumberedBlockUpdate, BlockTransferThreeUsesCommandTen) {
    UpdateRig rig(Numbered(3), 0, {.EraseTimeMs = 100, .BlockTimeMs = 5});
    // The request names command 10, which is the right one for this protocol. Under BlockTransfer
    // 2 the same command counts as a retry error. Block 1 asked for after block 1 sends it twice:
    // "0 1 1 2 ".
    rig.Unit->Script({1, sim::ResendRequest(Command::NumberedBlocksAlt, 1)});
    rig.Choose(FirmwarePattern(2100));
    rig.Update();
    ASSERT_TRUE(rig.WaitFinished()) << rig.Faults();
    const sim::UpdateRecord r = rig.Record();
    EXPECT_EQ(r.StartCommand, Command::NumberedBlocksAlt);
    EXPECT_EQ(r.Image, Filled(rig.Firmware));
    EXPECT_EQ(Order(r.BlockOrder), "0 1 1 2 ");
    EXPECT_EQ(rig.Screen().LabelRetry.Caption(), "Retries Received: 1");
}

TEST(NumberedBlockUpdate, RateWithoutACodeIsRefused) {
    // The default rate of 19200 is fine. The programming rate alone causes the refusal, so no
    // start frame may go out at the default rate either.
    UpdateRig rig(Numbered(2, 14400));
    rig.Choose(FirmwarePattern(100));
    rig.Update();
    ASSERT_EQ(rig.App.Messages.size(), 1u);
    EXPECT_EQ(rig.App.Messages[0].Text, "INVALID BAUD RATE!  CHECK .INI FILE!");
    EXPECT_EQ(rig.Sim->Requests().size(), 0u);
    EXPECT_TRUE(rig.Idle());
}

// ------------------------------------------------------------------------------------------
// Files the start frames cannot announce, and files with nothing to announce

// An empty image would be "programmed" into the unit and leave it without firmware (the
// stream unit even acknowledges it): every protocol refuses it before anything is sent.
TEST(UpdateFileSize, EmptyFileIsRefusedBeforeAnythingIsSent) {
    for (const int32_t blockTransfer : {0, 1, 2, 3}) {
        SCOPED_TRACE(blockTransfer);
        UpdateRig rig({.BlockTransfer = blockTransfer,
                       .BaudDefault = 19200,
                       .BaudProgram = 38400,
                       .EraseTime = 0,
                       .BlockTime = 0},
                      0, {.EraseTimeMs = 0});
        rig.Choose({});
        rig.Update();
        ASSERT_EQ(rig.App.Messages.size(), 1u);
        EXPECT_EQ(rig.App.Messages[0].Text, "FILE IS EMPTY!");
        EXPECT_EQ(rig.App.Messages[0].Caption, "File Error");
        // Waits until the unit has taken whatever the client wrote, so that an empty record means
        // nothing was sent and not that it was read too early.
        ASSERT_TRUE(rig.Sim->WaitForLineTaken(10s));
        EXPECT_TRUE(rig.Sim->Received().empty()) << "bytes went out";
        EXPECT_TRUE(rig.Idle());
        // The user can choose another file and try again without closing the window.
        EXPECT_TRUE(rig.Screen().UpdateBitBtn.Enabled());
    }
}

TEST(UpdateFileSize, TooLargeForTheStartFrameIsRefusedBeforeAnythingIsSent) {
    struct Case {
        int32_t blockTransfer;
        uint64_t size;
        bool refused;
    };
    // The limits follow from the width of the announced count. The stream length has 24 bits, so
    // 16777216 is the first size too large. The paced count has 16 bits: 65535 bytes pass and
    // 65536 do not. The numbered protocol counts blocks in 16 bits, and one byte beyond 65535 full
    // blocks makes a block too many.
    for (const Case& c : {Case{0, 16777216, true}, Case{1, 65536, true}, Case{1, 65535, false},
                          Case{2, uint64_t{65535} * 1024 + 1, true}}) {
        SCOPED_TRACE(std::to_string(c.blockTransfer) + " " + std::to_string(c.size));
        UpdateRig rig({.BlockTransfer = c.blockTransfer,
                       .BaudDefault = 19200,
                       .BaudProgram = 38400,
                       .EraseTime = 0,
                       .BlockTime = 0},
                      0, {.EraseTimeMs = 0});
        rig.ChooseSized(c.size);
        rig.Update();
        if (c.refused) {
            ASSERT_EQ(rig.App.Messages.size(), 1u);
            EXPECT_EQ(rig.App.Messages[0].Text, "FILE TOO LARGE FOR THIS UNIT!");
            EXPECT_EQ(rig.App.Messages[0].Caption, "File Error");
            EXPECT_TRUE(rig.Sim->Requests().empty());
        } else {
            EXPECT_TRUE(rig.App.Messages.empty());
            // The largest size allowed has to go through completely and not merely escape the
            // message, so the test waits until the unit has the whole image.
            ASSERT_TRUE(rig.WaitFinished()) << Phases(rig.Record()) << rig.Faults();
            EXPECT_EQ(rig.Record().Image.size(), c.size);
        }
        EXPECT_TRUE(rig.Idle());
    }
}

}  // namespace
}  // namespace orvo::test
