#pragma once
// The exchanges the simulated unit serves, each installed by its own file. UnitSim's
// constructor calls InstallExchanges; a new exchange file adds its Install function here and
// one call in Exchanges.cpp.

#include <cstdint>

namespace orvo::sim {

class UnitSim;

void InstallExchanges(UnitSim& sim);

// Version (0), screen capture (1) and probe (4): sim/StandardExchanges.cpp.
void InstallStandardExchanges(UnitSim& sim);

// User data read (7) and write (8) with a 1000-byte block: sim/UserDataExchanges.cpp.
void InstallUserDataExchanges(UnitSim& sim);

// Firmware update: set baud (5), stream image (2), paced blocks (6), numbered blocks (9, 10):
// sim/UpdateUnit.cpp.
void InstallUpdateExchanges(UnitSim& sim);

}  // namespace orvo::sim
