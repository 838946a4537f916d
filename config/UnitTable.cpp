#include "config/UnitTable.h"

#include <algorithm>
#include <filesystem>
#include <system_error>
#include <vector>

#include "config/IniFile.h"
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
                           UnitTable& table, ConfigReading* reading,
                           std::string_view notFoundHint) {
    table.fill(unitID_struct{});
    ConfigReading read;

    std::string lookedFor = "Looked for: ";
    std::optional<IniFile> ini;
    for (size_t i = 0; i < paths.size(); ++i) {
        if (i > 0) lookedFor += ", ";
        lookedFor += paths[i];
        std::error_code error;
        if (!std::filesystem::exists(platform::FsPath(paths[i]), error)) continue;
        // An existing file that cannot be read is no more use than a missing one.
        ini = IniFile::Load(paths[i], kMaxUnits);
        read.Path = paths[i];
        break;
    }
    if (!ini) {
        if (!notFoundHint.empty()) lookedFor.append("\n").append(notFoundHint);
        app.MessageBox("INI FILE NOT FOUND! (MUST BE SAME NAME AS EXECUTABLE)", "Error",
                       MsgButtons::OK, lookedFor);
        return false;
    }

    // The reader stops at the 51st distinct name: no later line could change the answer.
    if (ini->Truncated()) {
        app.MessageBox("TOO MANY UNITS IN .INI FILE!", "Error", MsgButtons::OK);
        return false;
    }

    // Line by line: the lines that do not parse, and the values of the keys read that are no
    // number, each with what the reading made of it.
    std::vector<std::pair<size_t, std::string>> warnings;
    const auto warn = [&warnings](size_t line, std::initializer_list<std::string_view> parts) {
        std::string text;
        for (const std::string_view part : parts) text.append(part);
        warnings.emplace_back(line, std::move(text));
    };
    for (const IniProblem& p : ini->Problems())
        warn(p.Line, {"\"", p.Text, "\" does not parse (", p.Why, "); the line is ignored."});
    const auto read32 = [&](const std::string& name, const char* key, int32_t def) {
        int32_t value = def;  // a value that is no number leaves it so
        const std::optional<std::string> text = ini->ReadString(name, key);
        if (text && !ParseIniInteger(*text, value))
            warn(ini->LineOf(name, key),
                 {"\"", key, "=", *text, "\" is no number within 32 bits; ", name, " has ", key,
                  " ", std::to_string(value), "."});
        return value;
    };

    const std::vector<std::string> names = SortedUnitNames(ini->SectionNames());
    for (size_t i = 0; i < names.size(); ++i) {
        unitID_struct& unit = table[i];
        const std::string& name = names[i];
        unit.UnitName = name;
        unit.Class = static_cast<uint8_t>(read32(name, "Class", 0));
        unit.Type = static_cast<uint8_t>(read32(name, "Type", 0));
        unit.BaudDefault = read32(name, "BaudDefault", 115200);
        unit.BaudProgram = read32(name, "BaudProgram", unit.BaudDefault);
        unit.StopBits = static_cast<int16_t>(read32(name, "StopBits", 2));
        unit.BlockTransfer = read32(name, "BlockTransfer", 0);
        unit.BlockTransferEraseTime = read32(name, "BlockTransferEraseTime", 7600);
        unit.BlockTransferBlockTime = read32(name, "BlockTransferBlockTime", 20);
        // Only keys written count: a BaudProgram left out takes BaudDefault's value and fault.
        const auto impossible = [&](const char* key, int32_t value, bool possible) {
            const size_t line = ini->LineOf(name, key);
            if (!possible && line != 0) read.Impossible.push_back({name, key, value, line});
        };
        impossible("BaudDefault", unit.BaudDefault, unit.BaudDefault > 0);
        impossible("BaudProgram", unit.BaudProgram, unit.BaudProgram > 0);
        impossible("StopBits", unit.StopBits, unit.StopBits == 1 || unit.StopBits == 2);
    }
    if (reading) {
        std::stable_sort(warnings.begin(), warnings.end(),
                         [](const auto& a, const auto& b) { return a.first < b.first; });
        for (const auto& [line, text] : warnings)
            read.Warnings.push_back(read.Path + ":" + std::to_string(line) + ": " + text);
        *reading = std::move(read);
    }
    return true;
}

std::vector<ConfigReading::ImpossibleSetting> ImpossibleSettingsOfUpdate(
    const ConfigReading& reading, const std::string& unit, bool baudOverride) {
    std::vector<ConfigReading::ImpossibleSetting> found;
    for (const ConfigReading::ImpossibleSetting& setting : reading.Impossible)
        if (setting.Unit == unit && !(baudOverride && setting.Key == "BaudProgram"))
            found.push_back(setting);
    return found;
}

std::string DescribeImpossibleSetting(const ConfigReading& reading,
                                      const ConfigReading::ImpossibleSetting& setting) {
    const std::string value = std::to_string(setting.Value);
    return reading.Path + ":" + std::to_string(setting.Line) + ": " + setting.Unit + " has " +
           setting.Key + "=" + value + "; " +
           (setting.Key == "StopBits" ? "a serial line has 1 or 2 stop bits."
                                      : "no serial port takes a rate of " + value + " baud.");
}

std::string UnitNameList(const UnitTable& table) {
    std::string list;
    for (const unitID_struct& unit : table)
        if (!unit.UnitName.empty()) list += (list.empty() ? "" : ", ") + unit.UnitName;
    return list.empty() ? "none" : list;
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
