// The IP routing service module of a test agent over the fake driver: it
// serves in the object process, its requests dispatched there; the test
// process is the IP layer that asks.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "aso_fixture.h"
#include "hal/agent/hal_signals.h"
#include "hal/agent/svcmod/np4gsx/svcmod_vipr_np.h"
#include "hal/agent/testing/vipr_testing.h"

namespace hal::test {

using hal::testing::kHandle1;
using hal::testing::kHandle2;
using hal::testing::kHandle3;
using hal::testing::kPort1;
using hal::testing::kPort2;
using hal::testing::kPort3;
using hal::testing::RouteOf;
using hal::testing::ViprModule;

constexpr uint32_t ip(uint32_t a, uint32_t b, uint32_t c, uint32_t d) { return a << 24 | b << 16 | c << 8 | d; }

// A request's answer: its header's status, code and detail.
struct ViprAnswer {
  uint8_t status;
  uint32_t rc, detail;
  bool operator==(const ViprAnswer&) const = default;
};
std::ostream& operator<<(std::ostream& out, const ViprAnswer& a);
inline constexpr ViprAnswer kOk{0, 0, 0}, kRefused{1, 0, 0};

// An IP layer that adds a supervised realm (credit 120) and lives until
// told to end.
class IpLayer {
 public:
  static constexpr ose::SIGSELECT kEnd = 0x7E60;
  IpLayer(const char* name, ose::PROCESS agent, uint32_t realmNo);
  // Whether it ended within a second (virtual).
  bool end();
  ose::PROCESS pid = 0;
};

// The bytes the process holds on its heap (the sanitizer's count, or
// mallinfo2's without it).
size_t allocatedBytes();

class ViprTest : public AsoTest {
 protected:
  // Runs `body` with the module of an agent of `np` on `platform`; the
  // driver answers every route and ARP remove as an NP does.
  void runVipr(const std::function<void()>& body, uint32_t np = 2,
               agent_plat_type_t platform = agent_plat_type_t::Vorn);
  SvcMod_VIPR_NP& vipr() { return module->agent.vipr; }
  // In a step: the realm's record.
  SvcMod_VIPR_RealmInfo* realm(uint32_t number) { return vipr().realm(number); }

  // A request of `size` to the module (in `agentPid` when set), filled by
  // `fill`; its answer (request + 1) or null. The caller frees it.
  ose::SIGNAL* request(ose::SIGSELECT number, ose::OSBUFSIZE size, const std::function<void(ose::SIGNAL*)>& fill = {});
  // The header of the answer, freed; {9, 9, 9} for none.
  ViprAnswer answer(ose::SIGSELECT number, ose::OSBUFSIZE size, const std::function<void(ose::SIGNAL*)>& fill = {});
  static ViprAnswer header(ose::SIGNAL* reply);
  // Sends the request `sig` to the module: the header of its answer.
  ViprAnswer answer(ose::SIGNAL* sig);

  ViprAnswer realmAdd(uint32_t number, uint8_t subscriber = 0, uint32_t credit = 120, uint8_t supervise = 0,
                      uint32_t ipIfIndex = 0x40000000);
  ViprAnswer realmRm(uint32_t number);
  ViprAnswer ifAdd(uint32_t realmNo, uint32_t ifIndex, uint32_t viprIfId);
  // Routes added (4420) or removed (4422), the prefix length written as a
  // 32-bit word.
  ViprAnswer routesAdd(uint32_t realmNo, const std::vector<RouteOf>& routes);
  ViprAnswer routesRm(uint32_t realmNo, const std::vector<RouteOf>& routes);
  ViprAnswer arpAdd(uint32_t realmNo, uint32_t address, uint32_t ifIndex, uint8_t macLast);
  ViprAnswer arpRm(uint32_t realmNo, uint32_t address, uint32_t ifIndex);

  // Every NP answers every counter it was asked for with the value NP × 1000
  // + id, after `delayMs`, leaving out the last `dropRecords`.
  void answerCounters(ose::OSTIME delayMs = 0, uint16_t dropRecords = 0);
  // The global statistics of a realm (the answer, or null).
  ose::SIGNAL* globalStats(uint32_t realmNo, uint8_t clear);

  // The realm's route objects, "a.b.c.d/len t<type> f<flags> on <NPs>" in
  // key order, after the NPs' answers.
  std::vector<std::string> routeTable(uint32_t realmNo);

  std::unique_ptr<ViprModule> module;
  // The process the requests go to: the object process's module unless an
  // agent of its own is set.
  ose::PROCESS agentPid = 0;
};

}  // namespace hal::test
