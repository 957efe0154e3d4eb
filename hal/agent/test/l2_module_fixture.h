// The multicast-id, VLAN, layer-2 address and LAG modules of a Vorn agent
// of NP 2 over the fake driver, serving in the object process with NPs 2
// and 3 present; the port module knows the ports the tests name. The driver
// answers the MID calls with the MID and the NP's completion code, the MAC
// entry calls with one completion record per entry, and the interface
// configurations with the interface's registered ifIndex, as the NPs do.
// The test process sends the requests.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "aso_fixture.h"
#include "hal/agent/hal_signals.h"

namespace hal::test {

// The ports the port module knows: {ifIndex, blade, port}, each with the
// port MAC 02:00:00:00:<blade>:<port> and interface handle 0x9000 + port.
struct KnownPort {
  uint32_t ifIndex;
  uint16_t tb;
  uint32_t tp;
};
inline constexpr KnownPort kPortA{0x80000001, 2, 5}, kPortB{0x80000002, 2, 7}, kPortC{0x80000003, 3, 5},
    kPortD{0x80000004, 3, 9}, kPortWide{0x80000005, 2, 60};

// The driver's MAC entry calls.
inline constexpr NpddCall kMacCalls[] = {
    NpddCall::ams_add_fwd_ucMACEntry, NpddCall::ams_update_fwd_ucMACEntry, NpddCall::ams_delete_fwd_ucMACEntry,
    NpddCall::ams_add_lrn_ucMACEntry, NpddCall::ams_update_lrn_ucMACEntry, NpddCall::ams_delete_lrn_ucMACEntry,
    NpddCall::ams_add_mcMACEntry,     NpddCall::ams_update_mcMACEntry,     NpddCall::ams_delete_mcMACEntry};
// The trunk and IP settings the port module forwarded to the calling
// process, the ports' owner, one line each in order ("configTrunkId
// 0x80000001 1 4"); every signal waiting there is taken.
std::vector<std::string> forwardedPortSettings();

struct L2Modules {
  // The agent of NP `np` (2 is the master).
  explicit L2Modules(utils::Dispatcher* dispatcher, uint32_t np = 2);
  ~L2Modules();
  TestAnvil agent;
};

class L2ModuleTest : public AsoTest {
 protected:
  // The driver's standing answer of the MID calls: {MID, completion code}.
  static FakeNpdd::Answer midAnswer();
  // Runs `body` with the modules of the agent of NP `np` built in the
  // object process and ended there afterwards.
  void runModules(const std::function<void()>& body, uint32_t np = 2);
  SvcMod_MID_NP& mid() { return modules->agent.mid; }
  SvcMod_VLAN_NP& vlan() { return modules->agent.vlan; }
  SvcMod_LAG_NP& lag() { return modules->agent.lag; }
  SvcMod_L2AM_NP& l2am() { return modules->agent.l2am; }

  // A request of `size` bytes filled by `fill`; its answer (request + 1),
  // or null. The caller frees it.
  ose::SIGNAL* request(ose::SIGSELECT number, ose::OSBUFSIZE size, const std::function<void(ose::SIGNAL*)>& fill = {});
  // Its answer's status (9: none), the answer freed.
  int status(ose::SIGSELECT number, ose::OSBUFSIZE size, const std::function<void(ose::SIGNAL*)>& fill = {});

  // The MID requests: a new MID (0 when refused), and the statuses.
  uint32_t allocMid();
  int freeMid(uint32_t mid);
  int midPort(ose::SIGSELECT number, uint32_t mid, uint32_t ifIndex);

  // The VLAN requests' statuses.
  int addVlan(uint32_t ifIndex, uint32_t vlanId, uint8_t learning = 1);
  int removeVlan(uint32_t ifIndex);
  int addMember(uint32_t vlanIfIndex, uint32_t member, uint8_t untagged = 0, uint8_t groupFilter = 0,
                uint32_t vlanSide = 0x30000001);
  int setMember(uint32_t vlanIfIndex, uint32_t member, uint8_t learn, uint8_t forward);
  int removeMember(uint32_t vlanIfIndex, uint32_t member);

  // The LAG module's LAG as a test needs it, written into its tables (no
  // NP, no module told): trunk id, flood port and members in slot order,
  // each of weight 1, and the driver's interface handle.
  void putLag(uint32_t lagIfIndex, uint8_t trunkId, uint32_t floodPort, const std::vector<uint32_t>& members,
              uint32_t interfaceHandle = 0);
  // The LAG module forgets every LAG at once, telling no module.
  void forgetLags();

  std::unique_ptr<L2Modules> modules;
};

}  // namespace hal::test
