#pragma once
// The unit types: the two families of line rates a unit talks at for VERSION, CAPTURE and the
// receive test. The settings dialog lists them in this order (its UnitType is the index), the
// command line's --unit-type names them, the simulated unit plays them.

#include <array>
#include <cstdint>
#include <string_view>

namespace orvo {

enum class UnitType { Quillfern, Zeph };

struct UnitTypeRow {
    UnitType Type;
    const char* Name;     // as --unit-type names it
    const char* Models;   // the units of this type, as the settings dialog names them
    int32_t RequestBaud;  // DefaultBaud: the rate the requests go at
    int32_t AnswerBaud;   // AltBaud: the rate the answer is heard at
};

inline constexpr std::array<UnitTypeRow, 2> kUnitTypes{{
    {UnitType::Quillfern, "quillfern", "Quillfern", 115200, 115200},
    {UnitType::Zeph, "zeph", "Zeph/Halvek", 9600, 38400},
}};

// The row of a --unit-type name (as written, lower case); nullptr for none. Does not block.
constexpr const UnitTypeRow* FindUnitType(std::string_view name) {
    for (const UnitTypeRow& row : kUnitTypes)
        if (name == row.Name) return &row;
    return nullptr;
}

// The type whose requests go at `requestBaud` (a model's BaudDefault); nullptr for none. Does
// not block.
constexpr const UnitTypeRow* UnitTypeForRate(int32_t requestBaud) {
    for (const UnitTypeRow& row : kUnitTypes)
        if (row.RequestBaud == requestBaud) return &row;
    return nullptr;
}

}  // namespace orvo
