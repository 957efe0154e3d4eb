// The NP's ports over the fake driver and the model's CAB registers: the
// interface's life and its failures, the settings kept twice and the TLV
// batch (NpPort); the port types' items, PHY commands, TBI registers,
// counters, link and media polls and the notices to the client
// (PortTypes).
#include "hal/agent/hw/np4gsx/npport/npport.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "anvil_fixture.h"
#include "hal/agent/anvil_rc.h"
#include "hal/agent/hal_signals.h"
#include "hal/agent/hw/np4gsx/npport/npport_fe.h"
#include "hal/agent/hw/np4gsx/npport/npport_ge.h"
#include "hal/agent/hw/np4gsx/npport/npport_oc48_koval.h"
#include "hal/agent/testing/dmu_owner.h"
#include "hw/np4gs3/cab.h"
#include "hw/np4gs3/fake_npdd.h"
#include "hw/np4gs3/np_model.h"
#include "hw/np4gs3/np_ports.h"
#include "hw/testing/netns.h"
#include "kos/ddal.h"
#include "ose/bytes.h"

namespace hal::test {
namespace {

namespace npdd = hw::np4gs3;
using npdd::FakeNpdd;
using npdd::NpddCall;
using Bytes = std::vector<uint8_t>;
using State = npport_if_state_t;

// The target blade. It is expected again in the create record, in the message control and as the
// target of the enable request.
constexpr uint16_t kTb = 3;
// Differs from the port ids used here, so a signal or trace that carries the port id in place of
// the interface index is noticed.
constexpr uint32_t kIfIndex = 0x80000005;

// One item of a configure call's list.
struct Tlv {
  // On the wire an item is a 16-bit type, a 16-bit length that counts its own 4-byte header, and
  // then the value.
  uint16_t type;
  Bytes value;  // the bytes after the header
  bool operator==(const Tlv&) const = default;
};
// Lets a failed comparison print the items as type and decimal bytes, for example {41: 0 10 0 0}.
std::ostream& operator<<(std::ostream& out, const Tlv& t) {
  out << "{" << t.type << ":";
  for (uint8_t b : t.value) out << " " << int(b);
  return out << "}";
}

// Cuts a configure call's records into items by stepping from length to length. Two items of 8
// bytes give steps at 0 and 8 and stop at 16, the end of the records.
std::vector<Tlv> items_of(const FakeNpdd::Call& call) {
  std::vector<Tlv> items;
  for (size_t at = 0; at + 4 <= call.records.size();) {
    const uint16_t length = ose::get16(call.records.data(), at + 2);
    // A length below 4 could keep the walk in place for ever, and one past the end would read
    // beyond the records. Either ends the walk with the items found so far.
    if (length < 4 || at + length > call.records.size()) break;
    items.push_back({ose::get16(call.records.data(), at),
                     Bytes(call.records.begin() + long(at) + 4, call.records.begin() + long(at) + length)});
    at += length;
  }
  return items;
}

// An 8-byte item's value with its leading bytes.
Tlv tlv(uint16_t type, Bytes lead) {
  // Fills up with zeros to the 4 value bytes of an 8-byte item: {0, 10} becomes 0 10 0 0. More
  // than four leading bytes would be cut off.
  lead.resize(4);
  return {type, lead};
}
std::vector<uint16_t> types_of(const std::vector<Tlv>& items) {
  std::vector<uint16_t> types;
  for (const Tlv& t : items) types.push_back(t.type);
  return types;
}

// A port type with the PHY the test plays: every command recorded, its
// answer block filled from `outputs`, its result `rc`.
template <class Port>
struct WithPhy : Port {
  using Port::Port;
  // Stands for an open PHY device. A test clears `open` to see that the port then sends no
  // command.
  bool ddalOpen() const override { return open; }
  // Keeps the last input block for each command number and the order of all commands. A command
  // without an entry in `outputs` leaves the caller's answer block untouched, yet still returns
  // `rc`.
  int32_t ddalCommand(uint32_t command, const void* in, uint32_t inBytes, void* out, uint32_t outBytes) override {
    const auto* bytes = static_cast<const uint8_t*>(in);
    commands.push_back(command);
    inputs[command] = Bytes(bytes, bytes + inBytes);
    // The answer block may be null. The copy is bounded by the shorter of the two blocks, so a
    // short prepared answer fills just the front.
    if (auto it = outputs.find(command); it != outputs.end() && out)
      std::memcpy(out, it->second.data(), std::min<size_t>(outBytes, it->second.size()));
    return rc;
  }
  bool open = true;
  int32_t rc = kos::DDAL_SUCCESS;
  std::map<uint32_t, Bytes> outputs;
  std::map<uint32_t, Bytes> inputs;
  std::vector<uint32_t> commands;
};

// The warnings a port raises.
struct Warnings : AgentEventObserver {
  // The cast holds only for events whose data is an ExceptionData, so this observer belongs on a
  // port's exceptionEvent. A null text is kept as an empty string to keep the count right.
  void observeEvent(AgentEvent*, void* data) override {
    const auto* d = static_cast<ExceptionData*>(data);
    texts.push_back(d->text ? d->text : "");
  }
  std::vector<std::string> texts;
};

// Lays the values out in the machine's own byte order, as the PHY's command blocks are compared
// and filled in memory. The items and signals are read with the ose get functions instead.
Bytes words(std::initializer_list<uint32_t> values) {
  Bytes bytes;
  for (uint32_t v : values) {
    const auto* p = reinterpret_cast<const uint8_t*>(&v);
    bytes.insert(bytes.end(), p, p + 4);
  }
  return bytes;
}
Bytes half(uint16_t v) {
  const auto* p = reinterpret_cast<const uint8_t*>(&v);
  return Bytes(p, p + 2);
}

class PortTest : public AnvilTest {
 protected:
  // Runs `body` in a kernel with the fake driver and the model's CAB (one
  // NP), the NP Enabled unless the test says otherwise.
  void run(const std::function<void()>& body) {
    runAgents([&] {
      model = npdd::NpModel::create(1);
      ASSERT_NE(model, nullptr);
      np = model->device(0);
      ASSERT_EQ(npdd::cab_init(npdd::np_cab_base(np), npdd::np_cab_bus_write, npdd::np_cab_bus_read), 0u);
      // The blade and the device state are set before the body, because ports built in it take
      // them from the owner through their DMU.
      owner.tb = kTb;
      owner.deviceState = device_state_t::Enabled;
      FakeNpdd fake;
      // The fake lives on this lambda's stack, so the pointer is valid only while the body runs
      // and is cleared right after.
      driver = &fake;
      body();
      driver = nullptr;
      model.reset();
    });
  }
  // The items of every configure call since the last look, one list each.
  std::vector<std::vector<Tlv>> configured() {
    std::vector<std::vector<Tlv>> lists;
    for (const auto& call : driver->callsOf(NpddCall::ims_interface_configure)) lists.push_back(items_of(call));
    // Drops the calls of all kinds, not just the configures, so a test must look at other calls
    // before it asks for these lists.
    driver->calls.clear();
    return lists;
  }
  // What one group of setters queued, flushed.
  std::vector<Tlv> flushed(NPPort& port) {
    // Forgets earlier calls first, so the list returned is what this flush sent. With nothing
    // pending no configure call is made and the result is empty. Just the first list is returned,
    // so this suits batches that fit one call.
    driver->calls.clear();
    port.writeTlvs();
    const auto lists = configured();
    return lists.empty() ? std::vector<Tlv>{} : lists[0];
  }
  // The next notice to this process within `ms`, or null.
  static ose::SIGNAL* notice(ose::SIGSELECT number, ose::OSTIME ms = 0) { return ose::receive_w_tmo(ms, Sel{number}); }
  // The units' register blocks lie 0x10000 apart: unit 1 with register 0x20 is read at 0x08110020.
  // An address the model cannot answer fails the test and reads as 0.
  uint32_t gigabit(uint32_t dmu, uint32_t reg) const {
    uint32_t value = 0;
    EXPECT_TRUE(npdd::np_cab_value(np, 0x08100000 + dmu * 0x10000 + reg, &value));
    return value;
  }

  std::unique_ptr<npdd::NpModel> model;
  npdd::NpDevice* np = nullptr;
  FakeNpdd* driver = nullptr;
  testing::TestDmuOwner owner;
};

class NpPort : public PortTest {};
class PortTypes : public PortTest {};

// ---------------------------------------------------------------------------
// NpPort

TEST_F(NpPort, ConstructionNamesThePortByNumberAndDmuAndTheInterfaceIsMadeForIt) {
  run([&] {
    NPDMU_SMII dmu(npdmu_id_t::DMU_C, owner);
    NPPort_Eth port(9, kNpPortTypeFE, dmu);
    // The id is the port's number shifted left by two with the DMU's index below it. Port 9 on DMU
    // C gives 36 + 2 = 38, the number seen in the traces of the tests below.
    EXPECT_EQ(port.getPortId(), 9 << 2 | 2);
    EXPECT_EQ(port.getTB(), kTb);
    EXPECT_EQ(port.getIfState(), State::Down);
    EXPECT_EQ(port.getOperDuplex(), 2);
    EXPECT_EQ(port.msgCtrl().targetBlade, kTb);
    EXPECT_EQ(port.msgCtrl().responseType, 2);
    // Prepares the handle before init, because the port takes its interface handle from the
    // driver's answer to the create call.
    driver->answer(NpddCall::ims_interface_create, [] {
      FakeNpdd::Answer a;
      a.out = 0x4711;
      return a;
    }());
    ASSERT_EQ(port.init(), 0u);
    const auto creates = driver->callsOf(NpddCall::ims_interface_create);
    ASSERT_EQ(creates.size(), 1u);
    // Byte 3 of the create record is the blade and bytes 4 and 5 hold the port id, low byte first.
    EXPECT_EQ(Bytes(creates[0].records.begin(), creates[0].records.begin() + 6), (Bytes{1, 0, 0, kTb, 38, 0}));
    EXPECT_EQ(port.getIfHandle(), 0x4711u);
    // Creating the interface at the driver does not leave Down. That takes initInterface.
    EXPECT_EQ(port.getIfState(), State::Down);
    uint32_t base = 0;
    port.getUnicastQBase(base);
    EXPECT_EQ(base, 38u) << "the defaults recorded";
    NPPort_GE ge(0, dmu);
    EXPECT_EQ(ge.getOperDuplex(), 1);
    EXPECT_EQ(ge.getOperSpeed(), 2);
    // Disabling is state 5, the last one, so 6 shows the text for a value outside the states.
    EXPECT_STREQ(ifStateToText(State(6)), "Unknown");
    EXPECT_STREQ(ifStateToText(State::Disabling), "NPPORT_IF_STATE_DISABLING");
  });
}

// What each group of setters queues on an Ethernet port of an Enabled NP.
TEST_F(NpPort, TheBatchHoldsEachSettingsItems) {
  run([&] {
    NPDMU_SMII dmu(npdmu_id_t::DMU_D, owner);
    // A setter may store something other than it is given. An MTU goes out high byte first (1500
    // is 0x05DC), and VLAN 4095 becomes VLAN 1 with item 39 at 0. Encapsulations 1 and 2 both give
    // 2 and 5 gives 0, while flags of 2 count as off.
    const struct {
      const char* name;
      std::function<void(NPPort&)> set;
      std::vector<Tlv> items;
    } cases[] = {
        {"MTU 1500", [](NPPort& p) { p.setIPIfMTU(1500); }, {{13, {0x05, 0xDC, 0, 12, 0x0A, 0xE0, 0, 0}}}},
        {"MTU 83", [](NPPort& p) { p.setIPIfMTU(83); }, {{13, {0, 83, 0, 0, 0, 0, 0, 0}}}},
        {"default VLAN none", [](NPPort& p) { p.setDefaultVlan(4095); }, {tlv(41, {0, 1}), tlv(39, {0})}},
        {"default VLAN 10", [](NPPort& p) { p.setDefaultVlan(10); }, {tlv(41, {0, 10}), tlv(39, {1})}},
        {"VRRP mask while bridging",
         [](NPPort& p) {
           // Bridging is switched on first, so the mask below queues no VLAN items and item 52
           // stands alone. Without bridging the same mask gives VLAN 3, from the low bits of
           // 0x10003.
           p.setBrouterEnable(1);
           p.setIPVrrpActiveMask(0x10003);
         },
         {tlv(52, {1})}},
        {"VRRP mask", [](NPPort& p) { p.setIPVrrpActiveMask(0x10003); }, {tlv(41, {0, 3}), tlv(39, {1})}},
        {"SAP", [](NPPort& p) { p.setIPIfEncaps(1); }, {tlv(28, {2})}},
        {"SNAP", [](NPPort& p) { p.setIPIfEncaps(2); }, {tlv(28, {2})}},
        {"Eth-attached TTE", [](NPPort& p) { p.setIPIfEncaps(3); }, {tlv(28, {3})}},
        {"encapsulation 5", [](NPPort& p) { p.setIPIfEncaps(5); }, {tlv(28, {0})}},
        {"trunk", [](NPPort& p) { p.setTrunkId(1, 7); }, {tlv(42, {7, 1})}},
        {"trunk flag 2", [](NPPort& p) { p.setTrunkId(2, 7); }, {tlv(42, {7, 0})}},
        {"jumbo 2", [](NPPort& p) { p.setJumboFrames(2); }, {tlv(7, {0})}},
        {"honor pause asked", [](NPPort& p) { p.setHonorPause(1); }, {tlv(8, {0})}},
        {"router MAC",
         [](NPPort& p) {
           // The six address bytes are followed by two zero bytes, so this item is 12 bytes long
           // with its header.
           p.setRouterMacAddress({{2, 0, 0, 0xA, 0xB, 0xC}});
         },
         {{9, {2, 0, 0, 0xA, 0xB, 0xC, 0, 0}}}},
        {"realm 0x1FF", [](NPPort& p) { p.setIPIfRealm(0x1FF); }, {tlv(68, {0xFF})}},
        {"speed, mode, port MAC, ignore VLAN tag: no items",
         [](NPPort& p) {
           // These four settings reach no item of the batch, so the flush finds nothing to send
           // and `flushed` answers an empty list.
           p.setSpeed(1);
           p.setMode(1);
           p.setPortMacAddress({{1, 2, 3, 4, 5, 6}});
           p.setIgnoreVlanTagEnable(1);
         },
         {}},
    };
    for (const auto& c : cases) {
      // A new port for each case, so no recorded setting, such as bridging, carries over into the
      // next one.
      NPPort_Eth port(1, kNpPortTypeFE, dmu);
      c.set(port);
      EXPECT_EQ(flushed(port), c.items) << c.name;
    }
    // IP enabled: broadcast and ARP open, IP open, then the twenty multicast
    // items {1, n}; the common part alone is the last 21.
    NPPort_Eth port(1, kNpPortTypeFE, dmu);
    port.setIPIfEnable(1);
    const std::vector<Tlv> items = flushed(port);
    ASSERT_EQ(items.size(), 23u);
    EXPECT_EQ(items[0], tlv(26, {1}));
    EXPECT_EQ(items[1], tlv(16, {1}));
    EXPECT_EQ(items[2], tlv(14, {1}));
    // The multicast items follow the three single ones, so number 1 is at index 3 and number 20 at
    // index 22.
    for (uint8_t n = 1; n <= 20; ++n) EXPECT_EQ(items[2 + n], tlv(10, {1, n})) << int(n);
    NPPort_POS pos(0, kNpPortTypeOC48, dmu);
    pos.setIPIfEnable(1);
    EXPECT_EQ(flushed(pos).size(), 21u);
    // Switching IP off sends one item and none for the multicast groups, even though the enable
    // before it sent twenty.
    pos.setIPIfEnable(2);
    EXPECT_EQ(flushed(pos), (std::vector<Tlv>{tlv(14, {0})})) << "only 1 enables";
  });
}

TEST_F(NpPort, TheInterfacesItemsComeFirstThenTheSettingsInSlotOrderAndLongBatchesSplit) {
  run([&] {
    NPDMU_SMII dmu(npdmu_id_t::DMU_C, owner);
    NPPort_Eth port(2, kNpPortTypeFE, dmu);
    port.init();
    // Forgets what init sent, so the list checked next holds just what initInterface configures.
    driver->calls.clear();
    port.initInterface();
    auto lists = configured();
    ASSERT_EQ(lists.size(), 1u);
    EXPECT_EQ(types_of(lists[0]),
              (std::vector<uint16_t>{1, 21, 6, 9, 7, 8, 46, 28, 26, 16, 14, 13, 68, 70, 29, 30, 31, 32}));
    EXPECT_EQ(lists[0][0], tlv(1, {2})) << "an Ethernet interface";
    // Port 2 on DMU C has the id 2 << 2 | 2 = 10.
    EXPECT_EQ(lists[0][14], tlv(29, {0, 10})) << "queue base: the port id";
    EXPECT_EQ(port.getIfState(), State::Unregistered);

    // 33 items of 8 bytes: 32 fill the 256 bytes, the 33rd goes alone.
    for (uint16_t i = 0; i < 33; ++i) {
      // Reserves room for one item of 8 bytes and returns where to write it. The caller must fill
      // in the type and the length itself, as the two lines below do.
      uint8_t* item = port.getNextTlvPtr(1, 8);
      ose::put16(item, 0, uint16_t(100 + i));
      ose::put16(item, 2, 8);
    }
    port.writeTlvs();
    const auto calls = driver->callsOf(NpddCall::ims_interface_configure);
    // 33 items need 264 bytes. Reserving the last one finds the 256 bytes full and flushes them,
    // which is the single trace expected below, and writeTlvs then sends the remaining item.
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].count, 32u);
    EXPECT_EQ(calls[1].count, 1u);
    EXPECT_EQ(calls[0].responseType, 2);
    EXPECT_EQ(ringCount("flushing tlvs..."), 1);
    EXPECT_EQ(port.pendingTlvs(), 0u);
    // A refused configure is traced; the batch is emptied all the same.
    driver->answer(NpddCall::ims_interface_configure, FakeNpdd::refuse(npdd::NP_RC_BADPARMS));
    port.setIngressContext(4);
    port.writeTlvs();
    // The index in the trace is 0 because this port was never registered.
    EXPECT_EQ(ringCount("np_ims_interface_configure error, ifindex: 0x00000000, rc: 0x"), 1);
    EXPECT_EQ(port.pendingTlvs(), 0u);
    EXPECT_EQ(port.pendingTlvBytes(), 0u);
  });
}

TEST_F(NpPort, SettingsOfANpNotEnabledAreOnlyRecordedUntilTheReconfiguration) {
  run([&] {
    // While the NP is not Enabled a setter succeeds but queues nothing. The value goes to the
    // requested settings, and the applied ones follow at the reconfiguration.
    owner.deviceState = device_state_t::Opened;
    NPDMU_SMII dmu(npdmu_id_t::DMU_C, owner);
    NPPort_Eth port(3, kNpPortTypeFE, dmu);
    port.init();
    driver->calls.clear();
    EXPECT_EQ(port.setDefaultVlan(10), 0u);
    EXPECT_EQ(port.setIPIfMTU(9000), 0u);
    EXPECT_EQ(port.setTrunkId(1, 4), 0u);
    EXPECT_EQ(port.setIPVrrpActiveMask(0x3), 0u);
    EXPECT_EQ(port.setHonorPause(1), 0u);
    EXPECT_EQ(port.pendingTlvs(), 0u);
    uint32_t vlan = 0;
    port.getDefaultVlan(vlan);
    EXPECT_EQ(vlan, 10u);
    EXPECT_EQ(port.applied().defaultVlan, 0u);
    // Starts at a value the getter should not give, so the 0 below shows that the getter wrote it.
    uint8_t pause = 9;
    port.getHonorPause(pause);
    EXPECT_EQ(pause, 0) << "pause is never honoured";

    owner.deviceState = device_state_t::Enabled;
    // Sends the recorded settings in one batch and moves them to the applied ones. It must come
    // after the change of device state, or the items would again not be queued.
    port.portReconfigure();
    const auto lists = configured();
    ASSERT_EQ(lists.size(), 1u) << "one batch";
    EXPECT_EQ(types_of(lists[0]), (std::vector<uint16_t>{21, 6,  9,  7,  8,  46, 28, 26, 16, 14, 13, 68, 70,
                                                         29, 30, 31, 32, 42, 52, 36, 37, 38, 40, 41, 39}))
        << "slots 8 to 17 and 19 to 34: the VRRP mask only by its setter";
    EXPECT_EQ(port.applied().defaultVlan, 10u);
    EXPECT_EQ(port.applied().ipIfMTU, 9000u);
    EXPECT_EQ(port.applied().trunkId, 4);
    // The mask recorded above as 3 stays unapplied, since the reconfiguration leaves that slot
    // out.
    EXPECT_EQ(port.applied().ipVrrpActiveMask, 0u);
    // Port 3 on DMU C has the id 3 << 2 | 2 = 14, and the sub number is the port's own number.
    EXPECT_EQ(ringCount("port Reconfigured after Device Enabled, port: 14, sub: 3, (ifIndex: 0x00000000)"), 1);
  });
}

// Each lifecycle call from each state: its code, whether it reached the
// driver, the state after.
TEST_F(NpPort, EachCallOfTheLifeIsTakenInItsStatesOnly) {
  run([&] {
    NPDMU_SMII dmu(npdmu_id_t::DMU_C, owner);
    using Step = std::function<uint32_t(NPPort&)>;
    const Step toUnregistered = [](NPPort& p) { return p.init() | p.initInterface(); };
    const Step toDisabled = [&](NPPort& p) { return toUnregistered(p) | p.reg(kIfIndex, nullptr); };
    const Step toEnabled = [&](NPPort& p) { return toDisabled(p) | p.enable() | p.ifEnableComplete(0, 0); };
    // Stops short of ifEnableComplete, so the port waits in Enabling. The completion is what turns
    // an accepted request into Enabled.
    const Step toEnabling = [&](NPPort& p) { return toDisabled(p) | p.enable(); };
    const Step toDisabling = [&](NPPort& p) { return toEnabled(p) | p.disable(); };
    const Step none = [](NPPort&) { return 0u; };
    // One row for each call and starting state. `before` brings a new port into the state, `call`
    // is what is tested, and `trace` is null where the call is accepted silently. A call that
    // finds the port already where it should go answers 0 without asking the driver.
    const struct {
      const char* name;
      Step before, call;
      uint32_t rc;
      NpddCall reached;  // create for none
      State after;
      const char* trace;
    } cases[] = {
        {"enable Enabled", toEnabled, [](NPPort& p) { return p.enable(); }, 0, NpddCall::ims_interface_create,
         State::Enabled, nullptr},
        {"enable Enabling", toEnabling, [](NPPort& p) { return p.enable(); }, 0, NpddCall::ims_interface_create,
         State::Enabling, nullptr},
        {"enable Disabling", toDisabling, [](NPPort& p) { return p.enable(); }, 0, NpddCall::ims_interface_enable,
         State::Enabling, nullptr},
        {"enable Down", none, [](NPPort& p) { return p.enable(); }, PORT_WRONG_STATE, NpddCall::ims_interface_create,
         State::Down,
         "PortId: 38, enable occurred in unexpected state: expected NPPORT_IF_STATE_DISABLED (3) or "
         "NPPORT_IF_STATE_DISABLING (5), is: NPPORT_IF_STATE_DOWN (0)"},
        {"disable Unregistered", toUnregistered, [](NPPort& p) { return p.disable(); }, PORT_WRONG_STATE,
         NpddCall::ims_interface_create, State::Unregistered,
         "PortId: 38, disable occurred in unexpected state: expected NPPORT_IF_STATE_ENABLED (2) or "
         "NPPORT_IF_STATE_ENABLING (4), is: NPPORT_IF_STATE_UNREGISTERED (1)"},
        {"disable Disabled", toDisabled, [](NPPort& p) { return p.disable(); }, 0, NpddCall::ims_interface_create,
         State::Disabled, nullptr},
        {"disable Enabling", toEnabling, [](NPPort& p) { return p.disable(); }, 0, NpddCall::ims_interface_disable,
         State::Disabling, nullptr},
        {"register again", toDisabled, [](NPPort& p) { return p.reg(kIfIndex, nullptr); }, 0,
         NpddCall::ims_interface_create, State::Disabled, nullptr},
        {"register another while Disabled", toDisabled, [](NPPort& p) { return p.reg(kIfIndex + 1, nullptr); },
         PORT_WRONG_STATE, NpddCall::ims_interface_create, State::Disabled,
         "PortId: 38, register occurred in unexpected state: expected NPPORT_IF_STATE_UNREGISTERED (1), is: "
         "NPPORT_IF_STATE_DISABLED (3)"},
        {"deregister Enabled", toEnabled, [](NPPort& p) { return p.dereg(); }, PORT_WRONG_STATE,
         NpddCall::ims_interface_create, State::Enabled,
         "PortId: 38, deregister occurred in unexpected state: expected NPPORT_IF_STATE_DISABLED (3), is: "
         "NPPORT_IF_STATE_ENABLED (2)"},
        {"deregister Disabled", toDisabled, [](NPPort& p) { return p.dereg(); }, 0, NpddCall::ims_interface_deregister,
         State::Unregistered, nullptr},
        {"init Unregistered", toUnregistered, [](NPPort& p) { return p.init(); }, PORT_WRONG_STATE,
         NpddCall::ims_interface_create, State::Unregistered,
         "PortId: 38, init occurred in unexpected state: expected NPPORT_IF_STATE_DOWN (0), is: "
         "NPPORT_IF_STATE_UNREGISTERED (1)"},
        {"cleanup Disabled", toDisabled, [](NPPort& p) { return p.cleanup(); }, PORT_WRONG_STATE,
         NpddCall::ims_interface_create, State::Disabled,
         "PortId: 38, cleanup occurred in unexpected state: expected NPPORT_IF_STATE_UNREGISTERED (1), is: "
         "NPPORT_IF_STATE_DISABLED (3)"},
        {"cleanup Unregistered", toUnregistered, [](NPPort& p) { return p.cleanup(); }, 0,
         NpddCall::ims_interface_delete, State::Down, nullptr},
    };
    for (const auto& c : cases) {
      NPPort_Eth port(9, kNpPortTypeFE, dmu);
      ASSERT_EQ(c.before(port), 0u) << c.name;
      // Drops the calls made on the way to the starting state, so the counts below belong to the
      // tested call.
      driver->calls.clear();
      // The trace ring is not emptied between cases, so the text is counted before and after and
      // must have grown by one.
      const int traced = c.trace ? ringCount(c.trace) : 0;
      EXPECT_EQ(c.call(port), c.rc) << c.name;
      EXPECT_EQ(port.getIfState(), c.after) << c.name;
      // Configure calls are left out of the count, so a flushed batch does not pass for a
      // lifecycle request.
      const size_t interfaceCalls = driver->calls.size() - driver->callsOf(NpddCall::ims_interface_configure).size();
      // Create stands for no driver call at all here, since no row expects a real one.
      if (c.reached == NpddCall::ims_interface_create) {
        EXPECT_EQ(interfaceCalls, 0u) << c.name;
      } else {
        ASSERT_EQ(driver->callsOf(c.reached).size(), 1u) << c.name;
      }
      if (c.trace) {
        EXPECT_EQ(ringCount(c.trace), traced + 1) << c.name;
      }
    }
    // The enable and disable requests carry response type 1 and correlator 0.
    NPPort_Eth port(9, kNpPortTypeFE, dmu);
    // The handle is set before the enable, which carries it as the user handle so that the
    // driver's answer can be told apart.
    port.setIMSHandle(0x77);
    toDisabled(port);
    port.enable();
    const auto enables = driver->callsOf(NpddCall::ims_interface_enable);
    ASSERT_FALSE(enables.empty());
    EXPECT_EQ(enables.back().userHandle, 0x77u);
    EXPECT_EQ(enables.back().responseType, 1);
    EXPECT_EQ(enables.back().correlator, 0u);
    EXPECT_EQ(enables.back().target, kTb);
  });
}

// A failed driver call: its code, its trace, the state left as it was.
TEST_F(NpPort, EachRefusedDriverCallAnswersItsCodeAndLeavesTheState) {
  run([&] {
    NPDMU_SMII dmu(npdmu_id_t::DMU_C, owner);
    // Takes a port step by step along its life and stops at the wanted state. It knows Down,
    // Unregistered and Disabled; anything else ends in Enabled.
    const auto upTo = [&](NPPort& p, State s) {
      if (s == State::Down) return;
      p.init();
      p.initInterface();
      if (s == State::Unregistered) return;
      p.reg(kIfIndex, nullptr);
      if (s == State::Disabled) return;
      p.enable();
      p.ifEnableComplete(0, 0);
    };
    // Each row starts in a state where the call is allowed, so the error comes from the driver's
    // refusal and not from the state check.
    const struct {
      NpddCall call;
      State from;
      std::function<uint32_t(NPPort&)> op;
      uint32_t rc;
      const char* trace;
    } cases[] = {
        {NpddCall::ims_interface_create, State::Down, [](NPPort& p) { return p.init(); }, IMS_IF_CREATE_FAIL,
         "np_ims_interface_create failed, portId: 38, rc: 0x00000002"},
        {NpddCall::ims_interface_delete, State::Unregistered, [](NPPort& p) { return p.cleanup(); }, IMS_IF_DELETE_FAIL,
         "np_ims_interface_delete failed, portId: 38, rc: 0x00000002"},
        {NpddCall::ims_interface_register, State::Unregistered, [](NPPort& p) { return p.reg(kIfIndex, nullptr); },
         IMS_IF_REG_FAIL, "np_ims_interface_register failed, ifindex: 0x80000005, rc: 0x00000002"},
        {NpddCall::ims_interface_deregister, State::Disabled, [](NPPort& p) { return p.dereg(); }, IMS_IF_DEREG_FAIL,
         "np_ims_interface_deregister failed, ifindex: 0x80000005, rc: 0x00000002"},
        {NpddCall::ims_interface_enable, State::Disabled, [](NPPort& p) { return p.enable(); }, IMS_IF_ENABLE_FAIL,
         "np_ims_interface_enable failed, ifindex: 0x80000005, rc: 0x00000002"},
        {NpddCall::ims_interface_disable, State::Enabled, [](NPPort& p) { return p.disable(); }, IMS_IF_DISABLE_FAIL,
         "np_ims_interface_disable failed, ifindex: 0x80000005, rc: 0x00000002"},
    };
    for (const auto& c : cases) {
      NPPort_Eth port(9, kNpPortTypeFE, dmu);
      upTo(port, c.from);
      // Refuses just the next call of this kind, with the code 2 that the trace must show. It is
      // set after upTo, whose own calls must succeed.
      driver->answerNext(c.call, FakeNpdd::refuse(2));
      const int traced = ringCount(c.trace);
      EXPECT_EQ(c.op(port), c.rc) << c.trace;
      // The state moves only after the driver has accepted, so a refused call can be tried again
      // from the same state.
      EXPECT_EQ(port.getIfState(), c.from) << c.trace;
      EXPECT_EQ(ringCount(c.trace), traced + 1) << c.trace << ring();
      // A refused registration is the one failure here that leaves a wish behind, for the port to
      // ask the client again later.
      EXPECT_EQ(port.registrationWanted(), c.call == NpddCall::ims_interface_register) << c.trace;
    }
  });
}

TEST_F(NpPort, ARegistrationRefusedBeforeTheInterfaceIsAskedForAgainWhenItIsMade) {
  run([&] {
    NPDMU_SMII dmu(npdmu_id_t::DMU_C, owner);
    NPPort_Eth port(9, kNpPortTypeFE, dmu);
    port.init();
    port.setClientPid(ose::current_process());
    // The port has been through init but not initInterface, so it is still Down and refuses. It
    // notes that a registration is wanted.
    EXPECT_EQ(port.reg(kIfIndex, nullptr), PORT_WRONG_STATE);
    EXPECT_TRUE(port.registrationWanted());
    // Nothing is sent yet: asking the client before the interface is made would only bring another
    // refusal.
    EXPECT_EQ(notice(HalEthRegRequestSig::kNumber), nullptr);
    port.initInterface();
    ose::SIGNAL* sig = notice(HalEthRegRequestSig::kNumber, 100);
    ASSERT_NE(sig, nullptr);
    EXPECT_EQ(ose::sigsize(&sig), HalEthRegRequestSig::kSize);
    EXPECT_EQ(ose::get32(sig, HalHeader::kVersion), 0u);
    // Both words hold the port id, since the client has no registered index to go by yet.
    EXPECT_EQ(ose::get32(sig, 24), 38u);
    EXPECT_EQ(ose::get32(sig, 28), 38u);
    ose::free_buf(&sig);
    // Sending the request clears the wish, which is why the second initInterface below stays
    // quiet.
    EXPECT_FALSE(port.registrationWanted());
    port.initInterface();
    EXPECT_EQ(notice(HalEthRegRequestSig::kNumber, 100), nullptr) << "asked once";
    // The wish being cleared does not block the client: its answer to the request is an ordinary
    // registration, now from Unregistered.
    EXPECT_EQ(port.reg(kIfIndex, nullptr), 0u);
    EXPECT_EQ(port.getIfIndex(), kIfIndex);
  });
}

// ---------------------------------------------------------------------------
// PortTypes

TEST_F(PortTypes, TheEthernetPortsDefaultsAndItsCounterBlocks) {
  run([&] {
    // With the NP not Enabled the defaults can be read as requested without being queued for the
    // driver.
    owner.deviceState = device_state_t::Opened;
    NPDMU_SMII dmu(npdmu_id_t::DMU_C, owner);
    NPPort_Eth port(1, kNpPortTypeFE, dmu);
    port.init();
    const npport_settings_s& r = port.requested();
    EXPECT_EQ(r.duplex, 1);
    EXPECT_EQ(r.autoneg, 1);
    EXPECT_EQ(r.defaultVlan, 4095u);
    EXPECT_EQ(r.ipIfMTU, 1500u);
    // Both queue bases default to the port id, here 1 << 2 | 2 = 6.
    EXPECT_EQ(r.unicastQBase, 6u);
    EXPECT_EQ(r.multicastQBase, 6u);
    NPPort_OC48_Koval koval(dmu);
    koval.init();
    EXPECT_EQ(koval.requested().ipIfEnable, 1);
    EXPECT_EQ(koval.requested().defaultVlan, 0u) << "no Ethernet defaults";
    EXPECT_EQ(koval.getInterfaceType(), kNpIfTypePos);

    // The Ethernet port reads blocks 1 and 2 and the POS port 3 and 4, receive first. Receive and
    // transmit share one failure text in each port type, so the loop counts it relative to what is
    // already traced.
    const struct {
      NPPort* port;
      bool rx;
      uint32_t block;
      const char* failure;
    } cases[] = {
        {&port, true, 1, "np_ims_get_counter_block error, ifindex: 0x00000000, rc 0x00000002"},
        {&port, false, 2, "np_ims_get_counter_block error, ifindex: 0x00000000, rc 0x00000002"},
        {&koval, true, 3, "NPPort_POS: np_ims_get_counter_block error: 0x00000002"},
        {&koval, false, 4, "NPPort_POS: np_ims_get_counter_block error: 0x00000002"},
    };
    for (const auto& c : cases) {
      driver->calls.clear();
      EXPECT_EQ(c.rx ? c.port->queryRxCounters(0x1234) : c.port->queryTxCounters(0x1234), 0u);
      const auto reads = driver->callsOf(NpddCall::ims_get_counter_block);
      ASSERT_EQ(reads.size(), 1u);
      EXPECT_EQ(reads[0].args[1], c.block);
      // The caller's number travels as the correlator, so the answer that comes later can be
      // matched to its query.
      EXPECT_EQ(reads[0].correlator, 0x1234u);
      EXPECT_EQ(reads[0].responseType, 1);
      // The first query of each case succeeds and the second meets this refusal, which must come
      // back as the port's own error code.
      driver->answerNext(NpddCall::ims_get_counter_block, FakeNpdd::refuse(2));
      const int traced = ringCount(c.failure);
      EXPECT_EQ(c.rx ? c.port->queryRxCounters(1) : c.port->queryTxCounters(1), IMS_GET_COUNTER_BLOCK_FAIL);
      EXPECT_EQ(ringCount(c.failure), traced + 1) << c.failure;
    }
  });
}

TEST_F(PortTypes, TheFastEthernetPhyTakesDuplexSpeedAutonegotiationAndLoopback) {
  run([&] {
    NPDMU_SMII dmu(npdmu_id_t::DMU_C, owner);
    WithPhy<NPPort_FE> port(0, dmu);
    port.setDuplex(0, 1);
    // Duplex and speed go out together in one command, duplex first. A setter for one of them
    // therefore sends the recorded value of the other, as setSpeed(0) does below.
    EXPECT_EQ(port.inputs[NPPort_FE::kCmdDuplexSpeed], words({0, 1}));
    port.setSpeed(0);
    EXPECT_EQ(port.inputs[NPPort_FE::kCmdDuplexSpeed], words({0, 0}));
    // The parameters' codes: 0 and 1 kept, anything else 2 (second) or 3
    // (third); the remote fault 1 for any non-zero flag.
    const struct {
      // The last three arguments of setAutoneg. The block holds the enable word first: {7, 9, 0}
      // is sent as 1, 2, 3, 0.
      uint8_t p2, p3, p4;
      Bytes block;
    } codes[] = {{0, 0, 0, words({1, 0, 0, 0})}, {1, 1, 5, words({1, 1, 1, 1})}, {7, 9, 0, words({1, 2, 3, 0})}};
    for (const auto& c : codes) {
      port.setAutoneg(1, c.p2, c.p3, c.p4);
      EXPECT_EQ(port.inputs[NPPort_FE::kCmdAutoneg], c.block) << int(c.p2);
    }
    // Autonegotiation off: only the enable word changes, and the port
    // reports what it was given.
    port.setDuplex(1, 1);
    port.setAutoneg(0);
    // The 2 and 3 are left from the last row above: the call switches the first word off and keeps
    // the rest of the block.
    EXPECT_EQ(port.inputs[NPPort_FE::kCmdAutoneg], words({0, 2, 3, 0}));
    EXPECT_EQ(port.getOperDuplex(), 1);
    EXPECT_EQ(port.getOperSpeed(), 1);
    port.commands.clear();
    port.setMode(1);
    port.setMode(0);
    port.impResetPort();
    // For this PHY command 1 sets loopback, 2 clears it and 0 is the reset.
    EXPECT_EQ(port.commands, (std::vector<uint32_t>{1, 2, 0}));
    // A failed command is a warning; the items are queued all the same.
    Warnings warnings;
    port.exceptionEvent.addObserver(&warnings);
    port.rc = kos::DDAL_FAILURE;
    // Empties the batch first, so the count of 1 below is the duplex item alone and setMode is
    // seen to queue none.
    port.writeTlvs();
    port.setDuplex(1);
    port.setMode(1);
    EXPECT_EQ(warnings.texts,
              (std::vector<std::string>{"ddal_sync_ioctl - set duplex", "ddal_sync_ioctl - set loopback on"}));
    EXPECT_EQ(port.pendingTlvs(), 1u) << "fdx_hdx";
    // No open device: no command at all.
    port.open = false;
    port.commands.clear();
    port.setDuplex(0);
    port.setAutoneg(1);
    port.setMode(0);
    EXPECT_EQ(port.queryLinkState(), 0);
    EXPECT_TRUE(port.commands.empty());
  });
}

TEST_F(PortTypes, TheFastEthernetPortReportsWhatItsPhySettled) {
  run([&] {
    NPDMU_SMII dmu(npdmu_id_t::DMU_C, owner);
    WithPhy<NPPort_FE> port(0, dmu);
    port.init();
    port.initInterface();
    port.reg(kIfIndex, nullptr);
    port.setClientPid(ose::current_process());
    // Autonegotiation complete at half duplex, 100 Mb/s, link up.
    port.outputs[NPPort_FE::kCmdQuery] = words({0x8000, 0, 1, 1, 0x55, 0x66778899});
    // Drops the calls of init, initInterface and reg, so the configure found after the poll is the
    // poll's own.
    driver->calls.clear();
    port.pollerTimeout(0);
    ose::SIGNAL* sig = notice(HalEthLinkNoticeSig::kNumber, 100);
    ASSERT_NE(sig, nullptr);
    EXPECT_EQ(ose::get32(sig, 24), kIfIndex);
    EXPECT_EQ(ose::get32(sig, 28), kIfIndex);
    EXPECT_EQ(ose::get8(sig, 32), 1);
    EXPECT_EQ(ose::get8(sig, 33), 0) << "the duplex the PHY settled";
    EXPECT_EQ(ose::get8(sig, 34), 1);
    ose::free_buf(&sig);
    const auto lists = configured();
    // The poll does not wait for a later flush: the duplex differs from the recorded one, so item
    // 6 is written straight away.
    ASSERT_EQ(lists.size(), 1u) << "the settled duplex written at once";
    EXPECT_EQ(lists[0], (std::vector<Tlv>{tlv(6, {0})}));
    port.pollerTimeout(0);
    EXPECT_EQ(notice(HalEthLinkNoticeSig::kNumber, 100), nullptr) << "no change, no notice";
    EXPECT_TRUE(configured().empty());

    uint8_t reply[NPPort::kPortStateReplyBytes] = {};
    // Marks the block, so a byte the port leaves alone would still read 0xEE. The zeros at offset
    // 44 are therefore written by the port.
    std::memset(reply, 0xEE, sizeof reply);
    port.queryPortState(reply);
    // The order differs from the PHY's: complete, duplex, speed, then the fifth word's 0x55, then
    // the link. The sixth word goes to offset 40.
    EXPECT_EQ(Bytes(reply + 32, reply + 37), (Bytes{1, 0, 1, 0x55, 1}));
    EXPECT_EQ(ose::get32(reply, 40), 0x66778899u);
    EXPECT_EQ(ose::get32(reply, 44), 0u);
    // The PHY now says duplex 1 but autonegotiation is not complete, so its value is not taken
    // over and the reply keeps the earlier 0.
    port.outputs[NPPort_FE::kCmdQuery] = words({0, 1, 1, 0, 0, 0});
    port.queryPortState(reply);
    EXPECT_EQ(reply[32], 0) << "not complete";
    EXPECT_EQ(reply[33], 0) << "kept";

    // With autonegotiation off the next notice carries the recorded values.
    port.setDuplex(1, 1);
    port.setAutoneg(0);
    // The link word has been 0 since the last prepared answer while the port remembers 1, so this
    // poll sees a change and sends the notice.
    port.pollerTimeout(0);
    sig = notice(HalEthLinkNoticeSig::kNumber, 100);
    ASSERT_NE(sig, nullptr);
    EXPECT_EQ(ose::get8(sig, 32), 0);
    EXPECT_EQ(ose::get8(sig, 33), 1);
    EXPECT_EQ(ose::get8(sig, 34), 1);
    ose::free_buf(&sig);
    // Without a client nothing is sent, and the state is kept.
    port.setClientPid(0);
    port.outputs[NPPort_FE::kCmdQuery] = words({0, 1, 1, 1, 0, 0});
    port.pollerTimeout(0);
    // The state is updated even with nobody to tell, so a client that comes later is not sent this
    // old change.
    EXPECT_EQ(port.getLastLinkState(), 1);
    EXPECT_EQ(notice(HalEthLinkNoticeSig::kNumber, 100), nullptr);
  });
}

TEST_F(PortTypes, TheGigabitPortProgramsItsDmusTbiRegistersAndReadsTheirStatus) {
  run([&] {
    NPDMU_TBI dmu(npdmu_id_t::DMU_B, owner);
    WithPhy<NPPort_GE> port(0, dmu);
    // Each setting resets the unit's autonegotiation (bit 31), then writes
    // the advertised duplex (21 full, 22 half; the pause bits 23 and 24
    // never) and the control (28 and 25 autonegotiation, 24 full duplex).
    const struct {
      std::function<void()> set;
      uint32_t control, advert;
    } writes[] = {
        {[&] { port.setDuplex(1); }, 0x81000000, 1u << 21},     {[&] { port.setAutoneg(1); }, 0x93000000, 1u << 21},
        {[&] { port.setHonorPause(1); }, 0x93000000, 1u << 21}, {[&] { port.setDuplex(0); }, 0x92000000, 1u << 22},
        {[&] { port.setSpeed(2); }, 0x92000000, 1u << 22},
    };
    for (const auto& w : writes) {
      w.set();
      EXPECT_EQ(gigabit(1, 0x00), w.control);
      EXPECT_EQ(gigabit(1, 0x20), w.advert);
    }
    port.commands.clear();
    port.setMode(1);
    port.setMode(0);
    // The Gigabit PHY has its own numbers: 0 sets loopback and 1 clears it, where the Fast
    // Ethernet PHY takes 1 and 2.
    EXPECT_EQ(port.commands, (std::vector<uint32_t>{0, 1}));

    // The status bits: 21 autonegotiation complete, 18 link, 20 clear the
    // third indication; without autonegotiation signal detect answers.
    const struct {
      uint8_t autoneg;
      uint32_t status;
      uint16_t signal;
      Bytes fields;  // reply bytes 32 to 36
    } cases[] = {
        {1, 1u << 21 | 1u << 18, 1, {1, 0xEE, 0xEE, 1, 1}},
        {1, 1u << 20, 0, {0, 0xEE, 0xEE, 0, 0}},
        {1, 1u << 18 | 1u << 20, 1, {0, 0xEE, 0xEE, 0, 1}},
        {0, 1u << 21 | 1u << 18, 0, {0, 0xEE, 0xEE, 0, 1}},
        {0, 0, 1, {0, 0xEE, 0xEE, 0, 0}},
    };
    for (const auto& c : cases) {
      port.setAutoneg(c.autoneg);
      // The status is put in place after setAutoneg, which resets the unit and writes its
      // registers.
      ASSERT_TRUE(npdd::np_cab_define(np, 0x08110010, c.status));
      port.outputs[NPPort_GE::kCmdSignalDetect] = half(c.signal);
      uint8_t reply[NPPort::kPortStateReplyBytes];
      std::memset(reply, 0xEE, sizeof reply);
      port.queryPortState(reply);
      EXPECT_EQ(Bytes(reply + 32, reply + 37), c.fields) << std::hex << c.status << " " << int(c.autoneg);
      port.outputs[NPPort_GE::kCmdSignalDetect] = half(c.signal);
      // The plain link query must agree with the last field of the full reply for the same status.
      EXPECT_EQ(port.queryLinkState(), c.fields[4]) << std::hex << c.status;
    }
    // The LED follows a changed link; enable and disable switch the PHY's
    // port first.
    port.setAutoneg(1);
    ASSERT_TRUE(npdd::np_cab_define(np, 0x08110010, 1u << 18));
    port.commands.clear();
    port.pollerTimeout(0);
    ASSERT_TRUE(npdd::np_cab_define(np, 0x08110010, 0));
    port.pollerTimeout(0);
    port.pollerTimeout(0);
    // Three polls but two commands: 3 when the link comes up, 4 when it goes, and none for the
    // last poll, which finds no change.
    EXPECT_EQ(port.commands, (std::vector<uint32_t>{3, 4}));
    port.init();
    port.initInterface();
    port.reg(kIfIndex, nullptr);
    port.commands.clear();
    EXPECT_EQ(port.enable(), 0u);
    port.ifEnableComplete(0, 0);
    EXPECT_EQ(port.disable(), 0u);
    // Command 6 belongs to the enable and 5 to the disable. The completion in between sends
    // nothing to the PHY.
    EXPECT_EQ(port.commands, (std::vector<uint32_t>{6, 5}));
  });
}

TEST_F(PortTypes, AGigabitPortOnCopperReadsItsPhyEveryTwentiethPollAndItsMediaAgainAfter3600Kicks) {
  run([&] {
    NPDMU_TBI dmu(npdmu_id_t::DMU_A, owner);
    WithPhy<NPPort_GE> port(0, dmu);
    // Selects copper, where the link comes from the PHY's signal detect and not from the unit's
    // status register.
    port.mediaChange(1);
    port.outputs[NPPort_GE::kCmdSignalDetect] = half(0);
    std::vector<uint8_t> links;
    for (int poll = 0; poll < 41; ++poll) {
      // The signal changes right after the first read. Polls 1 to 19 must still report the old
      // link, and poll 20 is the first to see it gone.
      if (poll == 1) port.outputs[NPPort_GE::kCmdSignalDetect] = half(1);
      port.pollerTimeout(0);
      links.push_back(port.getLastLinkState());
    }
    int reads = 0;
    for (uint32_t c : port.commands) reads += c == NPPort_GE::kCmdSignalDetect;
    EXPECT_EQ(reads, 3) << "polls 0, 20 and 40";
    EXPECT_EQ(links[0], 1);
    EXPECT_EQ(links[19], 1) << "the last state in between";
    EXPECT_EQ(links[20], 0);
    port.mediaChange(0);
    EXPECT_FALSE(port.copperSelected());

    // The media code is sent when it changes, and once more after 3600
    // kicks of the agent's Gigabit ports.
    port.setClientPid(ose::current_process());
    port.outputs[NPPort_GE::kCmdMediaCode] = half(0x21);
    // Starts the owner's count just short of the limit, so three kicks are enough to reach the
    // repeat. After it the count is back at 0.
    owner.kicks = 3598;
    // The first kick sends because the code 0x21 is new to the port, not because of the count.
    port.kickPoller();
    ose::SIGNAL* sig = notice(HalEthMediaNoticeSig::kNumber, 100);
    ASSERT_NE(sig, nullptr);
    EXPECT_EQ(ose::get16(sig, 28), 0x21);
    ose::free_buf(&sig);
    port.kickPoller();
    EXPECT_EQ(notice(HalEthMediaNoticeSig::kNumber, 100), nullptr) << "kick 3599: unchanged";
    port.kickPoller();
    sig = notice(HalEthMediaNoticeSig::kNumber, 100);
    ASSERT_NE(sig, nullptr) << "kick 3600: sent again";
    ose::free_buf(&sig);
    EXPECT_EQ(owner.kicks, 0u);
    // A port whose device is not open reads nothing.
    port.open = false;
    port.commands.clear();
    port.kickPoller();
    port.mediaChange(1);
    port.pollerTimeout(0);
    port.enable();
    EXPECT_TRUE(port.commands.empty());
  });
}

// The port's Linux device taken down and up: the registering client hears
// it on the first poll after the NP's TBI status shows it. The test stands
// in for the port service, whose poller ticks every 50 ms.
TEST_F(PortTypes, AGigabitPortsLinkFollowsItsLinuxDeviceWithinOnePoll) {
  hw::testing::TestNetns netns("nplnk");
  // Creating the namespace may need rights the machine does not give, in which case the test is
  // skipped and not failed.
  if (!netns.made()) GTEST_SKIP() << "no namespace for the TAP: " << netns.why();
  run([&] {
    NPDMU_TBI dmu(npdmu_id_t::DMU_B, owner);
    // The plain port without the played PHY: with the status register as its source, the link here
    // comes from the model.
    NPPort_GE port(0, dmu);
    ASSERT_EQ(port.init(), 0u);
    port.initInterface();
    ASSERT_EQ(port.reg(kIfIndex, nullptr), 0u);
    port.setClientPid(ose::current_process());
    // The process id keeps the device name apart from that of another run, and the short prefix
    // keeps it within Linux's limit of 15 characters.
    const std::string tap = "npl" + std::to_string(::getpid());
    std::string error;
    std::vector<npdd::NpPortLink> links;
    links.push_back({0, port.getPortId(), hw::FrameLink::open_tap(tap, &error, netns.name())});
    ASSERT_NE(links[0].link, nullptr) << error;
    ASSERT_EQ(netns.run("ip link set dev " + tap + " up"), 0);
    // Takes over the TAP with the moved list. It refers to the model, and being local to the body
    // it is gone before `run` releases the model.
    npdd::NpPorts ports(*model, std::move(links));
    // Polls every 50 ms (real time: the model's thread runs in it): the
    // notice of the poll that heard the change, at the latest the first
    // poll after the status register's link bit became `link`; else null.
    const auto pollUntil = [&](bool link) -> ose::SIGNAL* {
      // The limit is on the steady clock, so a change of the system time cannot cut the wait
      // short. It bounds a test whose link bit never changes.
      const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
      while (std::chrono::steady_clock::now() < deadline) {
        // Read before the poll on purpose. If the bit already shows the new link, the poll that
        // follows must report it. Read afterwards, a change between the two would look like a
        // missed notice.
        const bool shown = bool(gigabit(1, 0x10) & NPPort_GE::kStatLink) == link;
        port.pollerTimeout(0);
        if (ose::SIGNAL* sig = notice(HalEthLinkNoticeSig::kNumber)) return sig;
        // The register had the new state and the poll said nothing, so the null makes the caller's
        // ASSERT fail at once instead of waiting for the deadline.
        if (shown) return nullptr;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
      }
      return nullptr;
    };
    // The port starts with no link seen, so the first `true` already gives a notice. The three
    // steps then cover both directions and a return after a loss.
    for (const bool link : {true, false, true}) {
      ASSERT_EQ(netns.run("ip link set dev " + tap + (link ? " up" : " down")), 0);
      ose::SIGNAL* sig = pollUntil(link);
      ASSERT_NE(sig, nullptr) << "link " << link;
      EXPECT_EQ(ose::get32(sig, 24), kIfIndex);
      EXPECT_EQ(ose::get32(sig, 28), kIfIndex);
      EXPECT_EQ(ose::get8(sig, 32), link ? 1 : 0);
      EXPECT_EQ(ose::get8(sig, 33), 1) << "full duplex";
      EXPECT_EQ(ose::get8(sig, 34), 2) << "1 Gb/s";
      // The received signal belongs to the test and is freed in each round.
      ose::free_buf(&sig);
    }
  });
}

}  // namespace
}  // namespace hal::test
