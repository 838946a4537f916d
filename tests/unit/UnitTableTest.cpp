#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "config/UnitTable.h"
#include "support/TestSupport.h"
#include "ui/HeadlessApplication.h"

namespace orvo {
namespace {

constexpr const char* kNotFound = "INI FILE NOT FOUND! (MUST BE SAME NAME AS EXECUTABLE)";
constexpr const char* kTooMany = "TOO MANY UNITS IN .INI FILE!";

// Only what follows the last dot of the last path part is replaced, so "Orvo.Update.bin" keeps
// "Orvo.Update". A name without a dot gets .ini added, and a bare final dot counts as an empty
// extension.
TEST(UnitTable, ConfigPathFor_ReplacesTheFileNameExtension) {
    const std::pair<const char*, const char*> cases[] = {
        {"/opt/orvo/OrvoUpdate", "/opt/orvo/OrvoUpdate.ini"},
        {"/opt/orvo/OrvoUpdate.exe", "/opt/orvo/OrvoUpdate.ini"},
        {"/opt/x.y/OrvoUpdate", "/opt/x.y/OrvoUpdate.ini"},  // a dot in a folder is no extension
        {"/opt/x.y/Orvo.Update.bin", "/opt/x.y/Orvo.Update.ini"},
        {"OrvoUpdate", "OrvoUpdate.ini"},
        {"./OrvoUpdate.", "./OrvoUpdate.ini"},
    };
    for (const auto& [exe, ini] : cases) EXPECT_EQ(ConfigPathFor(exe), ini) << exe;
}

// Numbering from 100 keeps three digits in every name, so text order equals number order and
// record i must be Unit(100 + i). The first name, Unit100, is the one that tests repeat as
// UNIT100.
std::string Sections(int count) {
    std::string text;
    for (int i = 0; i < count; ++i) text += "[Unit" + std::to_string(100 + i) + "]\n";
    return text;
}

struct ConfigCase {
    const char* Name;
    std::string Text;
    bool Ok;
    std::vector<std::string> Units;  // expected names in table order
};

// Names are sorted and compared without regard to letter case, and the limit of 50 counts distinct
// names. In the last case the 50 names are followed by a repeat, which is passed over, and then by
// Last, which is one too many; a reader that stopped at 50 would miss it.
TEST(UnitTable, ReadUnitConfiguration_BuildsTheSortedTable) {
    const ConfigCase cases[] = {
        {"no sections", "; nothing\n", true, {}},
        {"zeta Alpha beta", "[zeta]\n[Alpha]\n[beta]\n", true, {"Alpha", "beta", "zeta"}},
        {"case duplicates keep the first spelling",
         "[Zeph]\n[ZEPH]\n[zeph]\n[AB]\n",
         true,
         {"AB", "Zeph"}},
        {"prefix sorts first", "[ABC]\n[AB]\n[ABD]\n", true, {"AB", "ABC", "ABD"}},
        {"51 sections", Sections(51), false, {}},
        {"a repeat does not count, the 51st name at the end does",
         Sections(50) + "[UNIT100]\n[Last]\n",
         false,
         {}},
    };
    for (const ConfigCase& c : cases) {
        SCOPED_TRACE(c.Name);
        test::TempDir dir;
        HeadlessApplication app;
        UnitTable table{};
        // The last record is one that no accepted case fills, so the old name goes only if the
        // whole table is cleared first.
        table[49].UnitName = "stale";
        const bool ok = ReadUnitConfiguration(dir.Write("OrvoUpdate.ini", c.Text), app, table);
        EXPECT_EQ(ok, c.Ok);
        if (!c.Ok) {
            // Stops the test if there is no message, since the next lines index the first one.
            ASSERT_EQ(app.Messages.size(), 1u);
            EXPECT_EQ(app.Messages[0].Text, kTooMany);
            EXPECT_EQ(app.Messages[0].Caption, "Error");
            EXPECT_EQ(app.Messages[0].Buttons, MsgButtons::OK);
            // Too many units leaves no record at all, not the 50 that would have fitted.
            for (const unitID_struct& u : table) EXPECT_EQ(u.UnitName, "") << "record filled";
            continue;
        }
        EXPECT_TRUE(app.Messages.empty());
        // Runs over all 50 records, so anything left behind the last expected name fails as well.
        for (size_t i = 0; i < kMaxUnits; ++i)
            EXPECT_EQ(table[i].UnitName, i < c.Units.size() ? c.Units[i] : "") << i;
    }
}

TEST(UnitTable, ReadUnitConfiguration_FiftyDistinctSectionsAllLoad) {
    test::TempDir dir;
    HeadlessApplication app;
    UnitTable table{};
    // 51 sections, but one repeats a name in other letter case: 50 units.
    const std::string text = Sections(50) + "[UNIT100]\nClass=9\n";
    ASSERT_TRUE(ReadUnitConfiguration(dir.Write("OrvoUpdate.ini", text), app, table));
    EXPECT_TRUE(app.Messages.empty());
    // The repeated section sets Class=9. Unit100 sets none, so it must keep the default 0 and take
    // nothing from its repeat.
    EXPECT_EQ(table[0].Class, 0) << "the first of two case-equal sections supplies the values";
    for (uint32_t i = 0; i < kMaxUnits; ++i)
        EXPECT_EQ(table[i].UnitName, "Unit" + std::to_string(100 + i));
}

// The sections stand in alphabetical order already, so records 0 to 3 are Empty, Halvek, Odd and
// Wide. Empty has no keys and shows every default. The other three show how numbers are read and
// what happens to those too large for their field.
TEST(UnitTable, ReadUnitConfiguration_StoresKeysWithDefaultsAndTruncation) {
    test::TempDir dir;
    const std::string path = dir.Write("OrvoUpdate.ini",
                                       "[Empty]\n"
                                       "[Halvek]\n"
                                       "BaudDefault=38400\n"
                                       "[Odd]\n"
                                       "Class=300\nType=0x1F\nStopBits=$1\nBlockTransfer=fast\n"
                                       "BlockTransferEraseTime=$FFFFFFFF\n"
                                       "BaudDefault=9600\nBaudProgram=-0x10\n"
                                       "[Wide]\n"
                                       "StopBits=70000\nType=-1\nBlockTransferBlockTime=-5\n");
    HeadlessApplication app;
    UnitTable table{};
    ASSERT_TRUE(ReadUnitConfiguration(path, app, table));

    const unitID_struct& empty = table[0];
    EXPECT_EQ(empty.UnitName, "Empty");
    EXPECT_EQ(empty.Class, 0);
    EXPECT_EQ(empty.Type, 0);
    EXPECT_EQ(empty.BaudDefault, 115200);
    EXPECT_EQ(empty.BaudProgram, 115200);
    EXPECT_EQ(empty.StopBits, 2);
    EXPECT_EQ(empty.BlockTransfer, 0);
    EXPECT_EQ(empty.BlockTransferEraseTime, 7600);
    EXPECT_EQ(empty.BlockTransferBlockTime, 20);

    const unitID_struct& halvek = table[1];
    EXPECT_EQ(halvek.BaudDefault, 38400);
    EXPECT_EQ(halvek.BaudProgram, 38400) << "BaudProgram defaults to this section's BaudDefault";

    const unitID_struct& odd = table[2];
    // The field keeps the low 8 bits: 300 - 256 = 44. Nothing is reported and the default is not
    // used.
    EXPECT_EQ(odd.Class, 44);
    EXPECT_EQ(odd.Type, 31);
    // A leading $ marks a hex number, just as 0x does for Type above.
    EXPECT_EQ(odd.StopBits, 1);
    // "fast" is no number, so the key counts as absent and gives the default 0.
    EXPECT_EQ(odd.BlockTransfer, 0);
    // All 32 bits are kept. The cast compares them as unsigned, whatever sign the field gives
    // them.
    EXPECT_EQ(uint32_t(odd.BlockTransferEraseTime), 0xFFFFFFFFu);
    // The fallback is this section's 9600, neither the general default 115200 nor -16.
    EXPECT_EQ(odd.BaudProgram, 9600) << "a signed hex value is no number";

    const unitID_struct& wide = table[3];
    // The low 16 bits remain: 70000 - 65536 = 4464.
    EXPECT_EQ(wide.StopBits, int16_t(70000 & 0xFFFF));
    // A minus sign is accepted on a decimal number. In this field -1 becomes 255, while the block
    // time below can hold -5 as it is.
    EXPECT_EQ(wide.Type, 0xFF);
    EXPECT_EQ(wide.BlockTransferBlockTime, -5);
    EXPECT_EQ(table[4].UnitName, "");
}

// A missing file, a folder and a file without read permission must all end the same way, with one
// message and an empty table. The folder matters because Linux lets it be opened for reading and
// only the read itself fails.
TEST(UnitTable, ReadUnitConfiguration_MissingOrUnreadableFileFails) {
    test::TempDir dir;
    std::vector<std::string> paths = {dir.File("OrvoUpdate.ini"), dir.Path().string()};
    if (geteuid() != 0) {  // root reads a file whatever its mode
        const std::string locked = dir.Write("Locked.ini", "[Zeph]\n");
        chmod(locked.c_str(), 0);
        paths.push_back(locked);
    }
    for (const std::string& path : paths) {
        SCOPED_TRACE(path);
        HeadlessApplication app;
        UnitTable table{};
        // An old record must be gone even though no file could be read, so clearing cannot wait
        // until the file is open.
        table[0].UnitName = "stale";
        EXPECT_FALSE(ReadUnitConfiguration(path, app, table));
        ASSERT_EQ(app.Messages.size(), 1u);
        EXPECT_EQ(app.Messages[0].Text, kNotFound);
        EXPECT_EQ(app.Messages[0].Caption, "Error");
        EXPECT_EQ(app.Messages[0].Buttons, MsgButtons::OK);
        EXPECT_EQ(table[0].UnitName, "") << "the table stays empty";
    }
}

// The sample the build puts beside the program: each update protocol has a model, and each
// model can be chosen by a file named after it.
TEST(UnitTable, ShippedSampleDescribesEachUpdateProtocol) {
    // The sample is looked for one folder above the one holding the test program, so /b/tests/x
    // leads to /b/OrvoUpdate.ini. The working directory plays no part.
    const std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe");
    const std::string path = (exe.parent_path().parent_path() / "OrvoUpdate.ini").string();
    if (!std::filesystem::exists(path)) GTEST_SKIP() << "no " << path;
    HeadlessApplication app;
    UnitTable table{};
    ASSERT_TRUE(ReadUnitConfiguration(path, app, table));
    bool kinds[4] = {};
    for (const unitID_struct& u : table) {
        if (u.UnitName.empty()) continue;
        // These two checks stop the test at once because BlockTransfer is the index into kinds on
        // the next lines; a value outside 0 to 3 would write past the array.
        ASSERT_GE(u.BlockTransfer, 0) << u.UnitName;
        ASSERT_LE(u.BlockTransfer, 3) << u.UnitName;
        kinds[u.BlockTransfer] = true;
        EXPECT_GT(u.BaudDefault, 0) << u.UnitName;
        EXPECT_GE(u.BaudProgram, u.BaudDefault) << u.UnitName;
    }
    for (int k = 0; k < 4; ++k) EXPECT_TRUE(kinds[k]) << "no model with BlockTransfer " << k;
    // The first match wins, so a model whose name begins another's would take that model's files.
    // With AB and ABC in the table, "ABC_v2.bin" would go to AB.
    for (uint32_t i = 0; i < kMaxUnits; ++i) {
        if (table[i].UnitName.empty()) continue;
        EXPECT_EQ(FindUnitForFile(table, table[i].UnitName + "_v2.bin"), i)
            << table[i].UnitName << " files are taken by another model";
    }
}

// The first record whose whole name begins the file name wins, in either letter case, even if a
// later name fits more of it. No match gives kMaxUnits, which is no valid index and must be
// checked before use.
TEST(UnitTable, FindUnitForFile_FirstUnitWhoseNameBeginsTheFileName) {
    // Filled by hand, with a gap at record 2. An empty name begins every file name, so if the gap
    // were not skipped, "XYZ.bin" would find it.
    UnitTable table{};
    table[0].UnitName = "AB";
    table[1].UnitName = "ABC";
    table[3].UnitName = "abc";  // record 2 is empty and skipped
    table[4].UnitName = "ABC123";
    const std::pair<const char*, uint32_t> cases[] = {
        {"ABC.bin", 0},    // AB stands first
        {"ab", 0},         // exactly the name
        {"a", kMaxUnits},  // shorter than every name
        {"", kMaxUnits},  {"XYZ.bin", kMaxUnits},
    };
    for (const auto& [file, index] : cases) EXPECT_EQ(FindUnitForFile(table, file), index) << file;

    // Blanking the matching record each time makes the search go on to the next one. "ABC123.bin"
    // has a dot where ABC1234 has its 4, so that last record never matches.
    UnitTable models{};
    models[0].UnitName = "abc";
    models[1].UnitName = "ABC123";
    models[2].UnitName = "ABC1234";
    EXPECT_EQ(FindUnitForFile(models, "ABC123.bin"), 0u);
    models[0].UnitName = "";
    EXPECT_EQ(FindUnitForFile(models, "abc123.bin"), 1u) << "matches ABC123, not ABC1234";
    models[1].UnitName = "";
    EXPECT_EQ(FindUnitForFile(models, "ABC123.bin"), kMaxUnits) << "ABC1234 is longer";
}

}  // namespace
}  // namespace orvo
