// The processes of the agent's box test: the fake agent in a module that a
// profile puts in place of anvil, and a client in a module of its own that
// binds to it across the hub, asks it, and notes what it gets in
// "/ftl0/hal_client.log".

#include <string>

#include "hal/api/fake_hal_agent.h"
#include "hal/api/hal_eth_api.h"
#include "hal/api/hal_l2am_api.h"
#include "hal/api/halapi.h"
#include "loadmod/lmdef.h"
#include "ose/bytes.h"
#include "ose/files.h"
#include "utils/dispatch.h"
#include "utils/ezns.h"

namespace hal_box {
namespace {

using namespace loadmod;

void anvil_main(int, char**) {
  static hal::test::FakeHalAgent agent;
  // The service name and both ports are set before run starts to serve, so the client's first
  // request already meets the complete agent.
  agent.services.push_back(hal::kHalPortServiceSim);
  agent.addPort(1);
  agent.addPort(2);
  agent.run();
}

void note(const std::string& line) {
  int fd = ose::open("/ftl0/hal_client.log", ose::EFS_O_WRONLY | ose::EFS_O_CREAT | ose::EFS_O_APPEND, 0644);
  // The joined string is a temporary that lives until the write returns, so its data pointer stays
  // valid; the extra 1 counts the newline.
  ose::write(fd, (line + "\n").data(), line.size() + 1);
  ose::close(fd);
}

ose::PROCESS g_service = 0;

// With no hunt signal given, the hunt only looks the path up now. A non-zero g_service is what
// ends the loop in find_service.
void published(const char*, const char* path, uint32_t) { ose::hunt(path, 0, &g_service, nullptr); }
void withdrawn(const char*, const char*, uint32_t) {}

// The agent's layer-2 and layer-3 service, as the layers find it.
ose::PROCESS find_service() {
  utils::Dispatcher* dispatcher = nullptr;
  utils::EZNS* ezns = nullptr;
  utils::dispatch_Init(&dispatcher);
  utils::ezns_Init(&ezns, dispatcher);
  utils::ezns_SubscribeName(ezns, hal::kHalL2L3Service, published, withdrawn, 0);
  // The published callback runs from inside the dispatcher, so signals must be fed to it until the
  // service is known. Those it does not consume remain this loop's to free.
  while (!g_service) {
    ose::SIGNAL* sig = ose::receive(ose::kAnySignal);
    uint8_t consumed = 0;
    utils::dispatch_DispatchSignal(dispatcher, sig, &consumed);
    if (!consumed) ose::free_buf(&sig);
  }
  return g_service;
}

void client_main(int, char**) {
  ose::PROCESS agent = 0;
  while (hal::halapi_init(&agent)) ose::delay(20);
  note(find_service() == agent ? "bound, the service is the agent" : "bound, the service is elsewhere");

  hal::hal_l2am_mac_entry_s entry;
  entry.bytes[0] = 0x02;
  ose::put32(entry.bytes, entry.kVlanId, 100);
  uint8_t aborted = 0;
  // The attach signal that halapi_init armed serves as the abort signal: if the agent ends during
  // the wait, the request returns 1 at once instead of after 5000 ms.
  note("unicast add " +
       std::to_string(hal::halapi_umac_add_req(0, 1, &entry, agent, hal::HALAPI_ATTACH_SIG, &aborted)));
  // 4095 is a reserved VLAN id in 802.1Q. A refusal by the agent, a non-zero status, is logged as
  // 1.
  ose::put32(entry.bytes, entry.kVlanId, 4095);
  note("unicast add of VLAN 4095 " +
       std::to_string(hal::halapi_umac_add_req(0, 1, &entry, agent, hal::HALAPI_ATTACH_SIG, &aborted)));

  hal::halapi_eth_query(agent);
  const ose::SIGSELECT ports[] = {1, hal::HalEthIfQuerySig::kNumber};
  // The port query does not wait, so the client collects the reply itself, taking only that number
  // and only from the agent.
  ose::SIGNAL* reply = ose::receive_from(5000, ports, agent);
  note(reply ? "ports " + std::to_string(ose::get32(reply, hal::HalEthIfQuerySig::kCount)) : "no port list");
  if (reply) ose::free_buf(&reply);
  // Every request is finished before this line, so an agent ended after it shows up in the receive
  // below and not as an aborted request.
  note("ready");

  const ose::SIGSELECT end[] = {1, hal::HALAPI_ATTACH_SIG};
  ose::SIGNAL* ended = ose::receive(end);
  note(ose::sender(&ended) == agent ? "the agent ended" : "another process ended");
  ose::free_buf(&ended);
  for (;;) {
    ose::SIGNAL* sig = ose::receive(ose::kAnySignal);
    ose::free_buf(&sig);
  }
}

constexpr uint32_t At(uint32_t i) { return VAZI_ANCHOR_ADDRESS + 0x30 * i; }

}  // namespace

VAZI_POCDEF(anvil_main, At(1), "anvil", "1.0", 0, anvil_main, 16384, 20, 0, 262144, vazi_default_sigsizes, 65536, 0,
            "%p");
VAZI_POCDEF(client_main, At(2), "halClient", "1.0", 0, client_main, 16384, 20, 0, 65536, vazi_default_sigsizes, 32768,
            0, "%p");

}  // namespace hal_box
