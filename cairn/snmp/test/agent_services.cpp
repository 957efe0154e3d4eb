/*
 * Looks a local address up in a map the test fills; a missing address and the value 0xFFFFFFFF
 * both leave `vrouter` untouched.
 */
#include "agent_services.h"

namespace cairn {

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
