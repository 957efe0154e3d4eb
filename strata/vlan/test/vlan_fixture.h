// Running the VLAN module in a test: the Ethernet module of a Trelis board
// (its ports are the VLANs' members), one fake HAL agent that serves the
// ports and the layer-2 service, the fake broker with the VLAN tables, and
// the VLAN module "vlan.0" of vSwitch 0 and vRouter 0, whose steps the test
// runs inside the module's process. Upper IP layers and LAGs are played by
// the test.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "cairn/embmgt/signal_buffer.h"
#include "eth_fixture.h"
#include "strata/vlan/vlan.h"
#include "strata/vlan/vlan_mod.h"

namespace strata::test {

// The module with a step hook, and what the test watches of it.
class TestVlanMod : public VlanMod {
 public:
  using VlanMod::l_attachments;
  using VlanMod::l_realmUp;
  using VlanMod::VlanMod;
  bool l_rxSig(ose::SIGNAL** sig, ose::PROCESS sender) override;
  int l_cairnInited(ose::SIGNAL* sig, ose::PROCESS sender) override;
  std::function<void()> step;
  // At the vlanId replay's end: the VLANs then, and how many had started
  // their management.
  size_t vlansAtReplayEnd = 0, startedAtReplayEnd = 0;
};

// A row's fields in tag order, as the broker keeps them.
struct Fields {
  Fields& named(const std::string& name, uint32_t index = cairn::cairn_NamedIndex_t::kNoIndex);
  Fields& u32(uint32_t v);
  Fields& flag(bool v);
  Fields& mac(const std::vector<uint8_t>& mac);
  Fields& skip() {
    ++tag;
    return *this;
  }
  std::vector<uint8_t> area() const;
  void fill(cairn::cairn_SignalBuffer& b) const;

  uint32_t tag = 256;
  std::vector<std::function<void(cairn::cairn_SignalBuffer&)>> puts;
};

class VlanTest : public EthTest {
 protected:
  // The Trelis board with its agent on processor 0 (ports 1, 2, 5-24): the
  // agent, the Ethernet module and the broker start; `vlans` start the
  // VLAN module.
  void runVlan(const std::function<void()>& body);
  void startAgent();
  void startVlanModule();
  // Runs `what` in the VLAN module's process and waits until it is done.
  void inVlan(const std::function<void()>& what);

  // A request to the VLAN module for `table`, as the broker routes it.
  RowAnswer ask(ose::SIGSELECT op, const std::string& table, const Fields& fields, uint32_t requestId = 7);
  // Sends the request without waiting for its answer.
  void post(ose::SIGSELECT op, const std::string& table, const Fields& fields, uint32_t requestId);
  // Creates VLAN `name` with `id` (the vlanId row), answered 0.
  void createVlan(const std::string& name, uint32_t id, uint32_t index);
  // Adds port `port` of slot 1 to the VLAN (the vlanIfAdd row): the answer.
  RowAnswer addMember(const std::string& vlan, uint32_t index, uint16_t port);
  // The agent's link notice for port `port`: the link, and when up its
  // duplex (1 full) and speed (0 10 Mb/s, 1 100 Mb/s).
  void link(uint16_t port, uint8_t up, uint8_t duplex = 1, uint8_t speed = 1);

  Vlan* vlan(uint16_t id) const { return vlanModule->get_vlan(id); }
  static LayerIfIndex vlanIndex(uint16_t id, LayerIfId lif = 0) { return makeIfIndex(makeLayerId(kVlan, id), lif); }
  // The agent's requests of `number` since `from`.
  std::vector<hal::test::FakeRequest> sent(ose::SIGSELECT number, size_t from = 0) const;
  size_t mark() const { return agent->requests.size(); }

  FakeHalAgent* agent = nullptr;
  TestVlanMod* vlanModule = nullptr;
  ose::PROCESS vlanPid = 0;
};

}  // namespace strata::test
