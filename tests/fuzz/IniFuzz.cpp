// The INI reader and the unit table on any configuration text.

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

#include "FuzzFiles.h"
#include "FuzzRig.h"
#include "config/IniFile.h"
#include "config/UnitTable.h"

namespace {

using namespace orvo;

// Runs arbitrary bytes through the INI code by two routes and checks that they agree. The bytes
// are parsed in memory with IniFile::Parse, and also written to a scratch file that
// ReadUnitConfiguration loads into the unit table. The application class here only collects
// message texts, so that a failed load can be matched with a shown message. The first broken
// expectation ends the process through fuzz::Fail.
class QuietApplication : public Application {
  public:
    void ProcessMessages() override {}
    void WaitForEvent(uint32_t) override {}
    void NotifyData() override {}
    void MessageBox(std::string_view text, std::string_view, MsgButtons) override {
        Messages.emplace_back(text);
    }
    void MessageBox(std::string_view text, std::string_view caption, MsgButtons buttons,
                    std::string_view) override {
        MessageBox(text, caption, buttons);
    }
    void Terminate() override {}
    bool Terminated() const override { return false; }
    std::string ExeName() const override { return {}; }
    void ShowModal(Form&) override {}
    bool ExecuteFileDialog(FileDialog&) override { return false; }
    std::vector<std::string> Messages;
};

constexpr const char* kKeys[] = {"Class",
                                 "Type",
                                 "BaudDefault",
                                 "BaudProgram",
                                 "StopBits",
                                 "BlockTransfer",
                                 "BlockTransferEraseTime",
                                 "BlockTransferBlockTime"};

// Changes only ASCII a to z and leaves other bytes as they are, whatever the locale.
char Upper(char c) {
    return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
}

std::string UpperCopy(std::string_view text) {
    std::string out(text);
    for (char& c : out) c = Upper(c);
    return out;
}

void CheckIntegerRoundTrip(int32_t v) {
    int32_t back = 0;
    char hex[16];
    // The cast prints a negative number as its 32-bit pattern: -1 becomes $FFFFFFFF, nine
    // characters and the terminator, which fits the buffer.
    std::snprintf(hex, sizeof hex, "$%X", static_cast<uint32_t>(v));
    if (!ParseIniInteger(std::to_string(v), back) || back != v)
        fuzz::Fail("a decimal integer reads back as itself");
    if (!ParseIniInteger(hex, back) || back != v)
        fuzz::Fail("a hexadecimal 32-bit pattern reads back as itself");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    // The reader keeps its own position, so these four bytes also stay part of the text. They
    // combine high byte first: 0, 0, 1, 0 gives 256.
    if (size >= 4) {
        fuzz::InputReader input(data, size);
        CheckIntegerRoundTrip(static_cast<int32_t>(input.Number(4)));
    }

    const IniFile ini = IniFile::Parse(text);
    for (const std::string& section : ini.SectionNames()) {
        for (const char* key : kKeys) {
            const std::optional<std::string> value = ini.ReadString(section, key);
            int32_t parsed = 0;
            // A missing key and an unparsable value both expect the default, -7.
            const int32_t expected = value && ParseIniInteger(*value, parsed) ? parsed : -7;
            if (ini.ReadInteger(section, key, -7) != expected)
                fuzz::Fail("ReadInteger gives the parsed value or the default");
        }
    }

    // The unit table through the file, as the program reads it.
    const std::string path = fuzz::WriteScratch("OrvoUpdate.ini", data, size);
    QuietApplication app;
    // Static, so records from the previous execution are still here. After three units, an input
    // with one must leave records 1 and 2 empty for the checks below to pass.
    static UnitTable table;
    const bool ok = ReadUnitConfiguration(path, app, table);
    if (ok != app.Messages.empty()) fuzz::Fail("a message box exactly when reading fails");
    size_t units = 0;
    while (units < kMaxUnits && !table[units].UnitName.empty()) ++units;
    for (size_t i = units; i < kMaxUnits; ++i)
        if (!table[i].UnitName.empty()) fuzz::Fail("empty records only after the units");
    if (!ok && units != 0) fuzz::Fail("a failed read leaves the table empty");
    // Strict order also rules out names differing only in case: Ab and AB compare equal and fail.
    for (size_t i = 1; i < units; ++i)
        if (!(UpperCopy(table[i - 1].UnitName) < UpperCopy(table[i].UnitName)))
            fuzz::Fail("units in strictly rising order of their upper-case names");
    for (size_t i = 0; i < units; ++i) {
        const std::string name = table[i].UnitName;
        if (table[i].BlockTransfer != ini.ReadInteger(name, "BlockTransfer", 0))
            fuzz::Fail("a record holds the values of its section");
        const uint32_t found = FindUnitForFile(table, name + ".bin");
        // An earlier unit may match: with AB before ABC, ABC.bin may find AB. Passing this check
        // also keeps found inside the filled records.
        if (found > i) fuzz::Fail("a unit's own file name finds it or a unit before it");
        if (found < i && UpperCopy(name).rfind(UpperCopy(table[found].UnitName), 0) != 0)
            fuzz::Fail("a file name finds only a unit whose name begins it");
    }
    return 0;
}
