// SELECT FILE chooses the unit by the beginning of the file's name; UPDATE UNIT, CANCEL and the
// window's close outside an update.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "UpdateRig.h"
#include "config/UnitTable.h"

namespace orvo::test {
namespace {

using namespace std::chrono_literals;

// Units of the configuration, each with its own default rate so that the copied settings show
// which one was chosen.
struct NamedUnit {
    std::string Name;
    int32_t BaudDefault;
    int32_t BlockTransfer = 2;
};

std::string IniOf(const std::vector<NamedUnit>& units) {
    std::string text;
    for (const NamedUnit& u : units) {
        text +=
            "[" + u.Name + "]\nClass=1\nType=2\nBaudDefault=" + std::to_string(u.BaudDefault) +
            "\nBaudProgram=115200\nStopBits=1\nBlockTransfer=" + std::to_string(u.BlockTransfer) +
            "\nBlockTransferEraseTime=300\nBlockTransferBlockTime=7\n";
    }
    return text;
}

// The program with a configuration and no unit on COM1; the file dialog answers from a list
// of choices (an empty string cancels it).
class Selection {
  public:
    explicit Selection(const std::vector<NamedUnit>& units) {
        program_.MainScreen.ConfigPathOverride = dir_.Write("OrvoUpdate.ini", IniOf(units));
        const std::string noPort = dir_.File("no-port");
        program_.MainScreen.PrepareSerial = [noPort](SerialClass& s) { s.MapPort(1, noPort); };
        if (!program_.Create()) throw std::runtime_error("program did not start");
        App.Messages.clear();  // the start-up report of the missing port
        App.OnFileDialog = [this](FileDialog& dialog) {
            const std::string choice = choices_.front();
            choices_.erase(choices_.begin());
            if (choice.empty()) return false;
            dialog.FileName = choice;
            return true;
        };
    }

    // A file in a folder of its own, so that only its name, not the folder, can match.
    std::string File(const std::string& folder, const std::string& name) {
        std::filesystem::create_directories(dir_.Path() / folder);
        return dir_.Write(folder + "/" + name, "firmware");
    }
    void Select(const std::string& choice) {
        choices_ = {choice};
        Screen().SelectFileBitBtnClick();
    }
    TUpdateScreen& Screen() { return program_.UpdateScreen; }
    TMainScreen& Main() { return program_.MainScreen; }

    HeadlessApplication App;

  private:
    TempDir dir_;
    Program program_{App};
    std::vector<std::string> choices_;
};

TEST(UpdateSelection, FileNameChoosesTheFirstUnitItBeginsWith) {
    struct Step {
        const char* folder;  // "" for a cancelled dialog
        const char* file;
    };
    struct Case {
        const char* name;
        std::vector<NamedUnit> units;
        std::vector<Step> steps;
        int32_t chosenBaud;  // BaudDefault of the chosen unit, 0 for none
        bool valid;          // UPDATE UNIT enabled, the path shown
        bool invalidShown;   // the last selection showed the invalid-file message
    };
    const std::vector<Case> cases = {
        {"CaseIsIgnored", {{"abc", 9600}}, {{"x", "ABC123.bin"}}, 9600, true, false},
        {"WholeNameMatches", {{"ABC123", 19200}}, {{"x", "ABC123.bin"}}, 19200, true, false},
        {"LongerUnitNameDoesNotMatch",
         {{"ABC1234", 19200}},
         {{"ABC1234", "ABC123.bin"}},
         0,
         false,
         true},
        // The table is in alphabetical order whatever the file's order: AB stands first.
        {"FirstOfTwoPrefixesWins",
         {{"ABC", 38400}, {"AB", 19200}},
         {{"x", "ABC.bin"}},
         19200,
         true,
         false},
        // The entries behind the last unit have no name; they must not match every file.
        {"EmptyNamesAreSkipped", {{"ZZZ", 9600}}, {{"x", "abc.bin"}}, 0, false, true},
        {"NoUnitsMakeEveryFileInvalid", {}, {{"x", "ABC.bin"}}, 0, false, true},
        // An invalid file disables UPDATE UNIT but keeps the settings of the valid one.
        {"InvalidAfterValid",
         {{"ABC", 38400}},
         {{"x", "ABC.bin"}, {"y", "QQQ.bin"}},
         38400,
         false,
         true},
        {"CancelledDialogKeepsThePreviousChoice",
         {{"ABC", 38400}},
         {{"x", "ABC.bin"}, {"", ""}},
         38400,
         true,
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Selection sel(c.units);
        std::string lastPath;
        for (const Step& s : c.steps) {
            const std::string path = *s.folder ? sel.File(s.folder, s.file) : "";
            if (!path.empty()) lastPath = path;
            sel.App.Messages.clear();
            sel.Select(path);
        }
        TUpdateScreen& screen = sel.Screen();
        EXPECT_EQ(screen.UpdateBitBtn.Enabled(), c.valid);
        EXPECT_EQ(screen.FileNameEdit.Text(), c.valid ? lastPath : std::string(kNoneSelected));
        if (c.valid) {
            EXPECT_LT(screen.UnitIndex, kMaxUnits);
        }
        if (c.invalidShown) {
            EXPECT_EQ(screen.UnitIndex, kMaxUnits);
            ASSERT_EQ(sel.App.Messages.size(), 1u);
            EXPECT_EQ(sel.App.Messages[0].Text, "INVALID FILE:  UNIT NAME NOT RECOGNIZED!");
            EXPECT_EQ(sel.App.Messages[0].Caption, "ERROR");
        } else {
            EXPECT_TRUE(sel.App.Messages.empty());
        }
        if (c.chosenBaud != 0) {
            EXPECT_EQ(sel.Main().SelBaudDefault, c.chosenBaud);
            EXPECT_EQ(sel.Main().SelBaudProgram, 115200);
            EXPECT_EQ(sel.Main().SelStopBits, 1);
            EXPECT_EQ(sel.Main().SelBlockTransfer, 2);
            EXPECT_EQ(sel.Main().SelEraseTime, 300);
            EXPECT_EQ(sel.Main().SelBlockTime, 7);
        }
    }
}

// A BlockTransfer value that names no protocol: UPDATE UNIT opens nothing and shows nothing.
TEST(UpdateSelection, BlockTransferWithoutAProtocolDoesNothing) {
    for (int32_t blockTransfer : {4, -1}) {
        SCOPED_TRACE(blockTransfer);
        Selection sel({{"ABC", 9600, blockTransfer}});
        sel.Select(sel.File("x", "ABC.bin"));
        ASSERT_TRUE(sel.Screen().UpdateBitBtn.Enabled());
        sel.Main().UnitLabel.Hide();
        sel.App.Messages.clear();
        sel.Screen().UpdateBitBtnClick();
        EXPECT_TRUE(sel.App.Messages.empty());
        EXPECT_FALSE(sel.Main().UnitLabel.Visible());  // not even the port report
        EXPECT_TRUE(sel.Screen().StatusLabel.Caption().empty());
        EXPECT_TRUE(sel.Screen().UpdateBitBtn.Enabled());
        EXPECT_TRUE(sel.Screen().SelectFileBitBtn.Enabled());
        EXPECT_FALSE(sel.Screen().CancelBitBtn.Enabled());
    }
}

// A fifo named like firmware is chosen by its name, but UPDATE UNIT refuses it at once with the
// loader's message instead of waiting for a writer.
TEST(UpdateSelection, FirmwareThatIsNoPlainFileIsRefused) {
    UpdateRig rig({.BlockTransfer = 2, .BaudDefault = 19200}, 0, {.EraseTimeMs = 50});
    rig.ChooseFifo();
    ASSERT_TRUE(rig.Screen().UpdateBitBtn.Enabled());
    rig.App.Messages.clear();
    rig.Update();
    ASSERT_EQ(rig.App.Messages.size(), 1u);
    EXPECT_EQ(rig.App.Messages[0].Text, kCouldNotOpenFile);
    EXPECT_EQ(rig.App.Messages[0].Caption, "File Error");
    EXPECT_TRUE(rig.Screen().UpdateBitBtn.Enabled());
    EXPECT_FALSE(rig.Main().Serial->IsOpen());
    EXPECT_TRUE(rig.Record().Phases.empty());
}

// CANCEL or a close while no update runs only sets the flag; the next update clears it first
// and runs to its end.
TEST(UpdateSelection, CancelOrCloseWhenIdleOnlySetsTheFlag) {
    UpdateRig rig({.BlockTransfer = 2,
                   .BaudDefault = 19200,
                   .BaudProgram = 115200,
                   .StopBits = 1,
                   .EraseTime = 100,
                   .BlockTime = 5},
                  0, {.EraseTimeMs = 50});
    rig.Choose(FirmwarePattern(1500));
    TUpdateScreen& screen = rig.Screen();
    const bool portOpen = rig.Main().Serial->IsOpen();
    for (int closing = 0; closing < 2; ++closing) {
        screen.CancelRequested = 0;
        if (closing != 0) {
            screen.FormClose();
        } else {
            screen.CancelBitBtnClick();
        }
        EXPECT_EQ(screen.CancelRequested, 1);
        EXPECT_TRUE(screen.UpdateBitBtn.Enabled());
        EXPECT_TRUE(screen.SelectFileBitBtn.Enabled());
        EXPECT_FALSE(screen.CancelBitBtn.Enabled());
        EXPECT_TRUE(screen.StatusLabel.Caption().empty());
        EXPECT_EQ(rig.Main().Serial->IsOpen(), portOpen);
        EXPECT_TRUE(rig.App.Messages.empty());
    }
    rig.Update();
    EXPECT_EQ(screen.CancelRequested, 0);
    ASSERT_TRUE(rig.WaitFinished());
    EXPECT_EQ(rig.Record().Image, [&] {
        std::vector<uint8_t> image = rig.Firmware;
        image.resize(2048, 0xFF);
        return image;
    }());
    EXPECT_EQ(screen.LabelBlocks.Caption(), "Block: 2/2");
}

// A rate or stop bits of the chosen unit that no port takes: the opening fails with the port
// message, and its detail names the file, line and key instead of the port's own reason.
TEST(UpdateSelection, ImpossibleLineSettingIsNamedByItsKey) {
    struct Case {
        const char* name;
        UnitModel model;
        const char* line;  // the key's line of UpdateRig::Ini
    };
    const Case cases[] = {
        {"BaudDefaultZero", {.BlockTransfer = 0, .BaudDefault = 0}, "4: Orvo has BaudDefault=0;"},
        {"BaudProgramNegative",
         {.BlockTransfer = 0, .BaudProgram = -1},
         "5: Orvo has BaudProgram=-1;"},
        {"StopBitsThree", {.BlockTransfer = 0, .StopBits = 3}, "6: Orvo has StopBits=3;"},
        {"StopBitsZeroNumbered", {.BlockTransfer = 2, .StopBits = 0}, "6: Orvo has StopBits=0;"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        UpdateRig rig(c.model);
        rig.Choose(FirmwarePattern(300));
        rig.App.Messages.clear();
        rig.Update();
        ASSERT_FALSE(rig.App.Messages.empty());
        const MessageRecord& shown = rig.App.Messages.back();
        EXPECT_EQ(shown.Text, kCouldNotOpenPort);
        EXPECT_EQ(shown.Caption, "Error");
        EXPECT_NE(shown.Detail.find("OrvoUpdate.ini:" + std::string(c.line)), std::string::npos)
            << shown.Detail;
        EXPECT_EQ(rig.Main().UnitLabel.Caption(), kCheckPortSettings);
    }
}

}  // namespace
}  // namespace orvo::test
