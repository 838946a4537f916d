#include "sim/Exchanges.h"

namespace orvo::sim {

void InstallExchanges(UnitSim& sim) {
    InstallStandardExchanges(sim);
    // Firmware update and user data exchanges install themselves here.
}

}  // namespace orvo::sim
