#include "app/UnitTable.h"

#include <algorithm>
#include <filesystem>
#include <system_error>
#include <vector>

#include "app/IniFile.h"
#include "platform/Files.h"
#include "ui/Application.h"

namespace orvo {

namespace {

char Upper(char c) {
    return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
}

// Alphabetical order without regard to letter case: the names compared in upper case, byte by
// byte, so that a name always sorts before every longer name it begins.
int CompareNoCase(std::string_view a, std::string_view b) {
    const size_t n = std::min(a.size(), b.size());
    for (size_t i = 0; i < n; ++i) {
        const auto ca = static_cast<unsigned char>(Upper(a[i]));
        const auto cb = static_cast<unsigned char>(Upper(b[i]));
        if (ca != cb) return ca < cb ? -1 : 1;
    }
    if (a.size() == b.size()) return 0;
    return a.size() < b.size() ? -1 : 1;
}

// The unit names in alphabetical order without regard to letter case. The reader gives each
// name once (letter case aside), spelt as it first came in the file.
std::vector<std::string> SortedUnitNames(std::vector<std::string> names) {
    std::sort(names.begin(), names.end(),
              [](const std::string& a, const std::string& b) { return CompareNoCase(a, b) < 0; });
    return names;
}

}  // namespace

std::string ConfigPathFor(std::string_view exePath) {
    const size_t slash = platform::LastSeparator(exePath);
    const size_t nameStart = slash == std::string_view::npos ? 0 : slash + 1;
    const size_t dot = exePath.rfind('.');
    if (dot == std::string_view::npos || dot < nameStart) return std::string(exePath) + ".ini";
    return std::string(exePath.substr(0, dot + 1)) + "ini";
}

bool ReadUnitConfiguration(const std::string& configPath, Application& app, UnitTable& table) {
    return ReadUnitConfiguration(std::vector<std::string>{configPath}, app, table);
}

bool ReadUnitConfiguration(const std::vector<std::string>& paths, Application& app,
                           UnitTable& table) {
    table.fill(unitID_struct{});

    std::string lookedFor = "Looked for: ";
    std::optional<IniFile> ini;
    for (size_t i = 0; i < paths.size(); ++i) {
        if (i > 0) lookedFor += ", ";
        lookedFor += paths[i];
        std::error_code error;
        if (!std::filesystem::exists(platform::FsPath(paths[i]), error)) continue;
        // An existing file that cannot be read is no more use than a missing one.
        ini = IniFile::Load(paths[i], kMaxUnits);
        break;
    }
    if (!ini) {
        app.MessageBox("INI FILE NOT FOUND! (MUST BE SAME NAME AS EXECUTABLE)", "Error",
                       MsgButtons::OK, lookedFor);
        return false;
    }

    // The reader stops at the 51st distinct name: no later line could change the answer.
    if (ini->Truncated()) {
        app.MessageBox("TOO MANY UNITS IN .INI FILE!", "Error", MsgButtons::OK);
        return false;
    }

    const std::vector<std::string> names = SortedUnitNames(ini->SectionNames());
    for (size_t i = 0; i < names.size(); ++i) {
        unitID_struct& unit = table[i];
        const std::string& name = names[i];
        unit.UnitName = name;
        unit.Class = static_cast<uint8_t>(ini->ReadInteger(name, "Class", 0));
        unit.Type = static_cast<uint8_t>(ini->ReadInteger(name, "Type", 0));
        unit.BaudDefault = ini->ReadInteger(name, "BaudDefault", 115200);
        unit.BaudProgram = ini->ReadInteger(name, "BaudProgram", unit.BaudDefault);
        unit.StopBits = static_cast<int16_t>(ini->ReadInteger(name, "StopBits", 2));
        unit.BlockTransfer = ini->ReadInteger(name, "BlockTransfer", 0);
        unit.BlockTransferEraseTime = ini->ReadInteger(name, "BlockTransferEraseTime", 7600);
        unit.BlockTransferBlockTime = ini->ReadInteger(name, "BlockTransferBlockTime", 20);
    }
    return true;
}

uint32_t FindUnitForFile(const UnitTable& table, std::string_view fileName) {
    for (uint32_t i = 0; i < kMaxUnits; ++i) {
        const std::string& name = table[i].UnitName;
        if (name.empty() || fileName.size() < name.size()) continue;
        bool match = true;
        for (size_t k = 0; k < name.size() && match; ++k)
            match = Upper(name[k]) == Upper(fileName[k]);
        if (match) return i;
    }
    return kMaxUnits;
}

}  // namespace orvo
