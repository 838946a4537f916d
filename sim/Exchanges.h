#pragma once
// The exchanges the simulated unit serves, each installed by its own file. UnitSim's
// constructor calls InstallExchanges; a new exchange file adds its Install function here and
// one call in Exchanges.cpp.

namespace orvo::sim {

class UnitSim;

void InstallExchanges(UnitSim& sim);

// Version (0), screen capture (1) and probe (4): sim/StandardExchanges.cpp.
void InstallStandardExchanges(UnitSim& sim);

}  // namespace orvo::sim
