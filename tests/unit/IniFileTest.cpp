#include <gtest/gtest.h>

#include <string>

#include "config/IniFile.h"

namespace orvo {
namespace {

struct IntegerCase {
    const char* Text;
    bool Ok;
    int32_t Value;
};

TEST(IniFile, ParseIniInteger_AcceptsDecimalAndHexWithin32Bits) {
    const IntegerCase cases[] = {
        {"0", true, 0},
        {"115200", true, 115200},
        {"+7", true, 7},
        {"-20", true, -20},
        {"2147483647", true, INT32_MAX},
        {"-2147483648", true, INT32_MIN},
        {"2147483648", false, 0},
        {"-2147483649", false, 0},
        {"99999999999999999999", false, 0},
        {"0x1F", true, 31},
        {"0X1f", true, 31},
        {"$1", true, 1},
        {"$FFFFFFFF", true, -1},
        {"0x80000000", true, INT32_MIN},
        {"0x000000010", true, 16},  // leading zeros beyond 8 digits, value fits
        {"$100000000", false, 0},
        // A sign belongs to decimal numbers only.
        {"-0x10", false, 0},
        {"+$10", false, 0},
        {"", false, 0},
        {"-", false, 0},
        {"0x", false, 0},
        {"$", false, 0},
        {"fast", false, 0},
        {"12abc", false, 0},
        {"1 2", false, 0},
        {"0x1G", false, 0},
        {"1.5", false, 0},
    };
    for (const IntegerCase& c : cases) {
        int32_t value = 12345;
        const bool ok = ParseIniInteger(c.Text, value);
        EXPECT_EQ(ok, c.Ok) << "\"" << c.Text << "\"";
        EXPECT_EQ(value, c.Ok ? c.Value : 12345) << "\"" << c.Text << "\"";
    }
}

TEST(IniFile, Parse_FindsSectionsAndKeysWithoutRegardToCase) {
    const IniFile ini = IniFile::Parse("[Halvek]\nBaudDefault=9600\n[zeph]\nTYPE=0x20\n");
    EXPECT_EQ(ini.SectionNames(), (std::vector<std::string>{"Halvek", "zeph"}));
    EXPECT_EQ(ini.ReadString("HALVEK", "bauddefault"), "9600");
    EXPECT_EQ(ini.ReadInteger("Zeph", "Type", 0), 32);
    EXPECT_EQ(ini.ReadInteger("Halvek", "Type", 7), 7) << "key of another section leaked";
    EXPECT_EQ(ini.ReadInteger("Nope", "BaudDefault", -1), -1);
}

TEST(IniFile, Parse_HandlesCommentsBlanksCrlfBomAndStrayLines) {
    const std::string text =
        "\xEF\xBB\xBF"
        "Stray=1\r\n"  // outside any section
        "; a comment\r\n"
        "  [ Unit ]  \r\n"  // blanks around the name
        "# Class=9\r\n"     // comment, not a key
        "\tClass \t=\t 0x10 \t\r\n"
        "no equals sign here\r\n"
        "=5\r\n"          // no key name
        "Type=\r\n"       // empty value
        "StopBits = $1";  // last line without a line end
    const IniFile ini = IniFile::Parse(text);
    ASSERT_EQ(ini.SectionNames(), (std::vector<std::string>{"Unit"}));
    EXPECT_EQ(ini.ReadInteger("Unit", "Class", 0), 16);
    EXPECT_EQ(ini.ReadString("Unit", "Type"), "");
    EXPECT_EQ(ini.ReadInteger("Unit", "Type", 3), 3);
    EXPECT_EQ(ini.ReadInteger("Unit", "StopBits", 2), 1);
    EXPECT_FALSE(ini.ReadString("Unit", "Stray"));
}

TEST(IniFile, Parse_FirstOfRepeatedKeysAndSectionsWins) {
    const IniFile ini = IniFile::Parse(
        "[Alpha]\nClass=1\nClass=2\n"
        "[ALPHA]\nClass=3\nType=4\n"  // the same section again: adds nothing
        "[Beta]\nClass=5\n");
    EXPECT_EQ(ini.SectionNames(), (std::vector<std::string>{"Alpha", "Beta"}));
    EXPECT_EQ(ini.ReadInteger("alpha", "Class", 0), 1);
    EXPECT_EQ(ini.ReadInteger("alpha", "Type", 0), 0);
    EXPECT_EQ(ini.ReadInteger("beta", "Class", 0), 5);
}

// Reading stops at the first name beyond the limit: repeats do not count, and nothing after
// that name is read.
TEST(IniFile, Parse_StopsAtTheFirstDistinctNameBeyondTheLimit) {
    const std::string text = "[a]\nClass=1\n[B]\n[A]\nClass=2\n[c]\nClass=3\n[d]\n";
    const IniFile four = IniFile::Parse(text, 4);
    EXPECT_FALSE(four.Truncated());
    EXPECT_EQ(four.SectionNames().size(), 4u);
    const IniFile two = IniFile::Parse(text, 2);
    EXPECT_TRUE(two.Truncated());
    EXPECT_EQ(two.SectionNames(), (std::vector<std::string>{"a", "B", "c"}));
    EXPECT_EQ(two.ReadInteger("A", "Class", 0), 1);
    EXPECT_EQ(two.ReadInteger("c", "Class", 0), 0) << "read past the limit";
}

TEST(IniFile, Load_MissingFileOrFolderGivesNothing) {
    EXPECT_FALSE(IniFile::Load("/nonexistent/OrvoUpdate.ini"));
    EXPECT_FALSE(IniFile::Load("/tmp")) << "a folder is not a configuration file";
}

}  // namespace
}  // namespace orvo
