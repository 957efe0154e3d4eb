// Stand-ins of the server selection's calls from the configuration: each
// records itself and changes nothing.
#include "duza/fastpath/scpifulcrum.h"

namespace duza {

std::vector<std::string> scpifulcrum_standinCalls;

bool scpi_fulcrum::clearSgWeightTable(uint32_t sgId) {
  scpifulcrum_standinCalls.push_back("clearSgWeightTable " + std::to_string(sgId));
  return false;
}

int scpi_fulcrum::updateRsAllHashEntries(rsHshTypes_t type, uint32_t key, uint32_t rsId) {
  scpifulcrum_standinCalls.push_back("updateRsAllHashEntries " + std::to_string(type) + " " + std::to_string(key) +
                                     " " + std::to_string(rsId));
  return 1;
}

void scpi_fulcrum::removeRsAllHashEntries(rsHshTypes_t type, uint32_t key, uint32_t rsId) {
  scpifulcrum_standinCalls.push_back("removeRsAllHashEntries " + std::to_string(type) + " " + std::to_string(key) +
                                     " " + std::to_string(rsId));
}

void scpifulcrum_registerForShcSgUpdates(fp_GlobalData*) {
  scpifulcrum_standinCalls.push_back("registerForShcSgUpdates");
}

}  // namespace duza
