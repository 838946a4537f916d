#include "cli/UnitHelp.h"

#include <algorithm>
#include <cctype>
#include <vector>

#include "cli/JobCheck.h"
#include "cli/PortBoard.h"
#include "config/ConfigFolders.h"
#include "config/UnitTable.h"
#include "link/UnitTypes.h"
#include "platform/Files.h"
#include "ui/HeadlessApplication.h"
#include "update/UpdateMethods.h"

namespace orvo::cli {

namespace {

std::string Protocol(int32_t blockTransfer) {
    const UpdateMethodRow* method = FindUpdateMethod(blockTransfer);
    return method ? method->Name : "no update protocol";
}

// The unit type whose requests go at the unit's own first rate.
std::string UnitTypeFor(int32_t baudDefault) {
    if (const UnitTypeRow* type = UnitTypeForRate(baudDefault))
        return "--unit-type " + std::string(type->Name);
    return "neither unit type (it talks at " + std::to_string(baudDefault) + ")";
}

// "quillfern talks at 115200, zeph at 9600".
std::string UnitTypeRates() {
    std::string text;
    for (const UnitTypeRow& row : kUnitTypes)
        text += std::string(text.empty() ? "" : ", ") + row.Name +
                (text.empty() ? " talks at " : " at ") + std::to_string(row.RequestBaud);
    return text;
}

std::string Lower(std::string text) {
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

// "a Kestra unit", "an Orvo unit".
std::string AUnit(const std::string& name) {
    const bool vowel = !name.empty() && Lower(name.substr(0, 1)).find_first_of("aeiou") == 0;
    return (vowel ? "an " : "a ") + name + " unit";
}

// Words filled into lines of at most 84 characters, each ended by a line feed.
std::string Wrapped(const std::string& words) {
    constexpr size_t kWidth = 84;
    std::string text, line;
    size_t from = 0;
    while (from < words.size()) {
        size_t end = words.find(' ', from);
        if (end == std::string::npos) end = words.size();
        const std::string word = words.substr(from, end - from);
        if (!line.empty() && line.size() + 1 + word.size() > kWidth) {
            text += line + "\n";
            line.clear();
        }
        line += (line.empty() ? "" : " ") + word;
        from = end + 1;
    }
    return text + line + "\n";
}

}  // namespace

std::string ModelNotUnitType(const std::string& value, const std::string& ini) {
    HeadlessApplication quiet;  // a missing configuration is told by the job itself
    UnitTable table{};
    if (!ReadUnitConfiguration(ConfigPathsFor(ini), quiet, table)) return "";
    for (const unitID_struct& unit : table) {
        if (unit.UnitName.empty() || Lower(unit.UnitName) != Lower(value)) continue;
        const std::string needs = UnitTypeForRate(unit.BaudDefault)
                                      ? " needs " + UnitTypeFor(unit.BaudDefault)
                                      : " talks at " + std::to_string(unit.BaudDefault) +
                                            ", which neither unit type does (" + UnitTypeRates() +
                                            ")";
        return value + " is a unit model, not a unit type: " + AUnit(unit.UnitName) + needs;
    }
    return "";
}

std::string UnitHelp(const std::string& ini) {
    const std::vector<std::string> paths = ConfigPathsFor(ini);
    HeadlessApplication quiet;  // records the not-found message instead of showing it
    UnitTable table{};
    ConfigReading reading;
    if (!ReadUnitConfiguration(paths, quiet, table, &reading,
                               ConfigNameNote(paths, !ini.empty()))) {
        std::string text = "Unit models: none, as no configuration was read";
        if (!quiet.Messages.empty()) text += " (" + quiet.Messages.front().Text + ")";
        if (!quiet.Messages.empty() && !quiet.Messages.front().Detail.empty())
            text += "\n" + quiet.Messages.front().Detail;
        return text + "\n";
    }

    const auto method = [](const unitID_struct& unit) {
        return Protocol(unit.BlockTransfer) + " at " + std::to_string(unit.BaudProgram);
    };
    size_t nameWidth = 0, methodWidth = 0;
    for (const unitID_struct& unit : table) {
        if (unit.UnitName.empty()) continue;
        nameWidth = std::max(nameWidth, unit.UnitName.size());
        methodWidth = std::max(methodWidth, method(unit).size());
    }
    std::string text = "Unit models of " + reading.Path + ":\n";
    bool any = false;
    for (const unitID_struct& unit : table) {
        if (unit.UnitName.empty()) continue;
        any = true;
        text += "  " + Pad(unit.UnitName, nameWidth + 2) + Pad(method(unit), methodWidth + 2) +
                "version, capture, rxtest: " + UnitTypeFor(unit.BaudDefault) + "\n";
    }
    if (!any) return text + "  none: every firmware file is refused\n";
    const std::string first = table[0].UnitName;
    text +=
        "A firmware file belongs to the first of them in this order whose name begins the\n"
        "file's name, letter case aside (" +
        first + "_2.07.bin belongs to " + first + ").\n";
    std::string types;
    for (const UnitTypeRow& row : kUnitTypes) {
        types += std::string(types.empty() ? "" : ", ") + row.Name +
                 (types.empty() ? " (the default)" : "");
        types += row.RequestBaud == row.AnswerBaud
                     ? " talks at " + std::to_string(row.RequestBaud) + " both ways"
                     : " sends at " + std::to_string(row.RequestBaud) +
                           " and hears the answer at " + std::to_string(row.AnswerBaud);
    }
    text += Wrapped("--unit-type sets the rates of version, capture and rxtest: " + types +
                    "; the type that fits a model is the one of its BaudDefault.");
    return text;
}

}  // namespace orvo::cli
