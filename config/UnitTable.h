#pragma once
// The unit table: one record per unit model of the configuration file, in alphabetical order of
// the unit names. An empty UnitName marks a record that holds no unit.

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace orvo {

class Application;

struct unitID_struct {
    std::string UnitName;
    uint8_t Class = 0;
    uint8_t Type = 0;
    int32_t BaudDefault = 0;
    int32_t BaudProgram = 0;
    int16_t StopBits = 0;
    int32_t BlockTransfer = 0;
    int32_t BlockTransferEraseTime = 0;  // used unsigned
    int32_t BlockTransferBlockTime = 0;
};

inline constexpr uint32_t kMaxUnits = 50;
using UnitTable = std::array<unitID_struct, kMaxUnits>;

// The executable's path with the extension of its file-name part replaced by ".ini" (".ini"
// appended when the file name has no dot).
std::string ConfigPathFor(std::string_view exePath);

// What a reading of the configuration found besides the table, for a front end that tells
// it: the file read, and each line that the reading could not take as written ("FILE:LINE:
// ..."), once, in file order.
struct ConfigReading {
    std::string Path;
    std::vector<std::string> Warnings;
    // A line setting written in the file that no serial port can take: a rate of 0 or less,
    // or stop bits other than 1 and 2. The table keeps the value as written; a job that would
    // open the port with it is refused before, or says which key the failed opening came from.
    struct ImpossibleSetting {
        std::string Unit;  // the record's UnitName
        std::string Key;   // BaudDefault, BaudProgram or StopBits
        int32_t Value = 0;
        size_t Line = 0;  // from 1
    };
    std::vector<ImpossibleSetting> Impossible;
};

// The impossible line settings of a unit that a firmware update of it would open the port
// with: BaudDefault and StopBits always, BaudProgram unless the baud override sends at
// BaudDefault instead.
std::vector<ConfigReading::ImpossibleSetting> ImpossibleSettingsOfUpdate(
    const ConfigReading& reading, const std::string& unit, bool baudOverride);

// "FILE:LINE: Zeph has BaudDefault=0; no serial port takes a rate of 0 baud."
std::string DescribeImpossibleSetting(const ConfigReading& reading,
                                      const ConfigReading::ImpossibleSetting& setting);

// Reads the configuration into table (cleared first) from the first of paths where something
// exists: a file that is there but cannot be read is still the one taken, so that a broken
// configuration is reported rather than passed over for another. On failure shows
// "INI FILE NOT FOUND! (MUST BE SAME NAME AS EXECUTABLE)", with the paths looked at as the
// message's detail, or "TOO MANY UNITS IN .INI FILE!" (caption "Error") through app and
// returns false with the table left empty. Records follow the section names in upper-case byte
// order; of two names equal but for letter case the first in the file names the record and
// supplies its values.
// notFoundHint: a line added to the detail of the not-found message (where a configuration
// goes).
bool ReadUnitConfiguration(const std::vector<std::string>& paths, Application& app,
                           UnitTable& table, ConfigReading* reading = nullptr,
                           std::string_view notFoundHint = {});
// The same for one path.
bool ReadUnitConfiguration(const std::string& configPath, Application& app, UnitTable& table);

// The unit names of the table in its order, separated by ", "; "none" for an empty table.
std::string UnitNameList(const UnitTable& table);

// The first record, in index order and skipping empty names, whose UnitName begins fileName
// without regard to case; kMaxUnits when none matches.
uint32_t FindUnitForFile(const UnitTable& table, std::string_view fileName);

}  // namespace orvo
