#include "sim/Exchanges.h"

namespace orvo::sim {

void InstallExchanges(UnitSim& sim) {
    InstallStandardExchanges(sim);
    InstallUserDataExchanges(sim);
    InstallUpdateExchanges(sim);
    // Firmware update and user data exchanges install themselves here.
}

}  // namespace orvo::sim
