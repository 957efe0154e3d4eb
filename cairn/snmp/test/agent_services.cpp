#include "agent_services.h"

namespace cairn {

std::string profileEnum2profileString(uint32_t profile) {
  static const char* const kNames[] = {"systemAdmin", "systemOperator", "vSwitchAdmin", "vSwitchOperator"};
  return profile >= 1 && profile <= 4 ? kNames[profile - 1] : "";
}

bool OverrideUserVrouter(uint32_t localAddress, uint32_t& vrouter) {
  const auto& map = test::testAddressMap();
  auto at = map.find(localAddress);
  if (at == map.end() || at->second == 0xFFFFFFFF) return false;
  vrouter = at->second;
  return true;
}

namespace test {

std::map<uint32_t, uint32_t>& testAddressMap() {
  static std::map<uint32_t, uint32_t> map;
  return map;
}

}  // namespace test
}  // namespace cairn
