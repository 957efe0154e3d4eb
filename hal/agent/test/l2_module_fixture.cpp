// The multicast-id, VLAN and LAG modules over the fake driver, and their
// requests.
#include "l2_module_fixture.h"

#include <algorithm>

#include "ose/bytes.h"
#include "ose/test_kernel.h"
#include "utils/fmt.h"

namespace hal::test {
namespace {

// The answer of a MID call, as the NPs give it: {MID, completion code}.
void mid_answer(const FakeNpdd::Call& call, uint32_t, FakeNpdd::Upcall& upcall) {
  // The two egress calls that add or modify carry the MID in their first argument. The other MID
  // calls carry it in the first word of their records.
  const bool byArgument =
      call.call == NpddCall::mid_add_egress_request || call.call == NpddCall::mid_modify_egress_request;
  // Records shorter than one word give MID 0, so nothing is read past their end.
  const uint32_t mid = byArgument ? call.args[0] : call.records.size() >= 4 ? ose::get32(call.records.data(), 0) : 0;
  upcall.data.assign(5, 0);
  ose::put32(upcall.data.data(), 0, mid);
  // The completion code is the one already set in the upcall's fields, so a scripted refusal shows
  // in the data as well.
  upcall.data[4] = upcall.fields.completion;
}

// The answer of a MAC entry call, as the NPs give it: per entry {MAC,
// bridge, reserved, VLAN id, completion code, reserved}.
void mac_answer(const FakeNpdd::Call& call, uint32_t, FakeNpdd::Upcall& upcall) {
  constexpr uint32_t kEntryBytes = 24, kRecordBytes = 12;
  // Integer division drops a trailing partial entry: 60 bytes of records give 2 entries and 24
  // bytes of answer.
  const uint32_t entries = uint32_t(call.records.size()) / kEntryBytes;
  upcall.data.assign(entries * kRecordBytes, 0);
  for (uint32_t n = 0; n < entries; ++n) {
    const uint8_t* e = call.records.data() + n * kEntryBytes;
    uint8_t* r = upcall.data.data() + n * kRecordBytes;
    std::copy(e, e + 6, r);
    // The VLAN id lies at bytes 8 and 9 in both the entry and the record. Bytes 6, 7 and 11 of the
    // record keep the zeros from the assign.
    r[8] = e[8], r[9] = e[9];
    r[10] = upcall.fields.completion;
  }
  // The count must match the records built above, since a reader may walk the data by it.
  upcall.fields.count = uint16_t(entries);
}

}  // namespace

// Drains the queue of whichever process calls it. The timeout is 0, so it never waits: settings
// not yet delivered are missed, and the caller has to let the agent settle first.
std::vector<std::string> forwardedPortSettings() {
  std::vector<std::string> lines;
  // The longest line, configIP with each field at its widest, takes 70 characters and the
  // terminator.
  char line[96];
  while (ose::SIGNAL* sig = ose::receive_w_tmo(0, ose::kAnySignal)) {
    // The interface index is read before the signal's type is known, which relies on both signals
    // keeping it at the same offset.
    const uint32_t ifIndex = ose::get32(sig, HalEthPortConfigIPSig::kIfIndex);
    // Any number other than the trunk signal's is formatted as an IP setting, so no unrelated
    // signal may be waiting for the caller.
    if (ose::get32(sig, 0) == HalEthPortConfigTrunkIdSig::kNumber) {
      using T = HalEthPortConfigTrunkIdSig;
      utils::snprintf(line, sizeof line, "configTrunkId 0x%08X %u %u", ifIndex, ose::get8(sig, T::kTrunkFlag),
                      ose::get8(sig, T::kTrunkId));
    } else {
      using I = HalEthPortConfigIPSig;
      utils::snprintf(line, sizeof line, "configIP 0x%08X %u %u %u %u %u %u 0x%X", ifIndex, ose::get8(sig, I::kEnable),
                      ose::get32(sig, I::kMtu), ose::get8(sig, I::kEncaps), ose::get32(sig, I::kRealm),
                      ose::get8(sig, I::kSubscriber), ose::get16(sig, I::kIngressContext),
                      ose::get32(sig, I::kVrrpMask));
    }
    lines.push_back(line);
    ose::free_buf(&sig);
  }
  return lines;
}

// The dispatcher is set before the first init, and the ports are entered before any NP is added,
// so a module brought up on the NPs already finds them.
L2Modules::L2Modules(utils::Dispatcher* dispatcher, uint32_t np) : agent(np, agent_plat_type_t::Vorn) {
  agent.dispatcher_ = dispatcher;
  agent.eth.init();
  agent.l2am.init();
  agent.mid.init();
  agent.vlan.init();
  agent.lag.init();
  for (const KnownPort& p : {kPortA, kPortB, kPortC, kPortD, kPortWide}) {
    IfIndexTableEntry& e = *agent.eth.ifIndexTableAdd(p.ifIndex);
    // The handle depends on the port alone: kPortA (blade 2, port 5) and kPortC (blade 3, port 5)
    // both get 0x9005, and only the blade and the MAC tell them apart. kPortWide, port 60, gets
    // 0x903C.
    e.ifHandle = 0x9000 + p.tp;
    e.targetBlade = p.tb;
    e.targetPort = p.tp;
    e.portMac.addr[0] = 2;
    e.portMac.addr[4] = uint8_t(p.tb);
    e.portMac.addr[5] = uint8_t(p.tp);
  }
  // Both NPs are added whichever one the agent itself runs on.
  agent.l2am.addNp(kNp2 | kNp3);
  agent.mid.addNp(kNp2 | kNp3);
  agent.vlan.addNp(kNp2 | kNp3);
  agent.lag.addNp(kNp2 | kNp3);
}

L2Modules::~L2Modules() {
  // The modules end in the reverse order of their init, the port module last.
  agent.lag.cleanup();
  agent.vlan.cleanup();
  agent.mid.cleanup();
  agent.l2am.cleanup();
  agent.eth.cleanup();
}

FakeNpdd::Answer L2ModuleTest::midAnswer() {
  FakeNpdd::Answer a;
  a.build = mid_answer;
  return a;
}

// The `modules` pointer is set only while the body runs, so mid(), vlan(), lag() and l2am() may be
// used only there. A fatal assertion in the body returns from the body alone; the modules are
// still ended below.
void L2ModuleTest::runModules(const std::function<void()>& body, uint32_t np) {
  runAso([&] {
    // The answers are in place before the modules are built, because building them adds NPs and
    // may already call the driver.
    const FakeNpdd::Answer mids = midAnswer();
    for (NpddCall call :
         {NpddCall::mid_add_ingress_request, NpddCall::mid_delete_ingress_request, NpddCall::mid_add_egress_request,
          NpddCall::mid_modify_egress_request, NpddCall::mid_delete_egress_request})
      driver->answer(call, mids);
    // An interface's configuration is answered with its registered ifIndex.
    FakeNpdd::Answer configured;
    FakeNpdd* fake = driver;
    configured.build = [fake](const FakeNpdd::Call& call, uint32_t, FakeNpdd::Upcall& upcall) {
      // The completion code goes to byte 0 and the ifIndex to bytes 4 to 7. The ifIndex stays 0
      // when the handle was never registered.
      upcall.data.assign(8, 0);
      upcall.data[0] = upcall.fields.completion;
      // A trunk's handle leads its descriptor.
      const uint32_t handle =
          call.call == NpddCall::ims_trunk_configure ? ose::get32(call.records.data(), 0) : call.args[0];
      // The call log is searched at answer time, so registrations made during the body count.
      // There is no break: if a handle was registered twice, the later ifIndex wins.
      for (const FakeNpdd::Call& c : fake->calls)
        if (c.call == NpddCall::ims_interface_register && c.args[0] == handle)
          ose::put32(upcall.data.data(), 4, c.args[1]);
    };
    for (NpddCall call : {NpddCall::ims_interface_configure, NpddCall::ims_trunk_configure,
                          NpddCall::ims_interface_enable, NpddCall::ims_interface_disable})
      driver->answer(call, configured);
    FakeNpdd::Answer macs;
    macs.build = mac_answer;
    for (NpddCall call : kMacCalls) driver->answer(call, macs);
    act([&] { modules = std::make_unique<L2Modules>(process->dispatcher, np); });
    settle();
    body();
    // Work the body left pending finishes before the modules go away.
    settle();
    act([&] { modules.reset(); });
  });
}

ose::SIGNAL* L2ModuleTest::request(ose::SIGSELECT number, ose::OSBUFSIZE size,
                                   const std::function<void(ose::SIGNAL*)>& fill) {
  return ose::test::ask(process->pid, number, size, number + 1, fill);
}

int L2ModuleTest::status(ose::SIGSELECT number, ose::OSBUFSIZE size, const std::function<void(ose::SIGNAL*)>& fill) {
  ose::SIGNAL* reply = request(number, size, fill);
  if (!reply) return 9;
  const int s = ose::get8(reply, HalHeader::kStatus);
  ose::free_buf(&reply);
  return s;
}

uint32_t L2ModuleTest::allocMid() {
  ose::SIGNAL* reply = request(HalMidReq::kAlloc, HalMidReq::kSize);
  if (!reply) return 0;
  // A refusal and a missing reply both give 0; use status() where a test must tell them apart.
  const uint32_t mid = ose::get8(reply, HalHeader::kStatus) ? 0 : ose::get32(reply, HalMidReq::kMid);
  ose::free_buf(&reply);
  return mid;
}

int L2ModuleTest::freeMid(uint32_t mid) {
  return status(HalMidReq::kFree, HalMidReq::kSize, [&](ose::SIGNAL* sig) { ose::put32(sig, HalMidReq::kMid, mid); });
}

// Serves both adding and removing a port, chosen by `number`, as the two requests share one
// layout.
int L2ModuleTest::midPort(ose::SIGSELECT number, uint32_t mid, uint32_t ifIndex) {
  return status(number, HalMidReq::kPortSize, [&](ose::SIGNAL* sig) {
    ose::put32(sig, HalMidReq::kMid, mid);
    ose::put32(sig, HalMidReq::kIfIndex, ifIndex);
  });
}

int L2ModuleTest::addVlan(uint32_t ifIndex, uint32_t vlanId, uint8_t learning) {
  using R = HalVlanAddReq;
  return status(R::kNumber, R::kSize, [&](ose::SIGNAL* sig) {
    // Subscriber 4, realm 3 and bridge mode 1 are the same for each VLAN added here, so tests that
    // check what the agent passes on depend on these values.
    ose::put8(sig, R::kSubscriber, 4);
    ose::put32(sig, R::kRealm, 3);
    ose::put32(sig, R::kVlanIfIndex, ifIndex);
    ose::put32(sig, R::kVlanId, vlanId);
    ose::put8(sig, R::kLearning, learning);
    ose::put8(sig, R::kBridgeMode, 1);
  });
}

int L2ModuleTest::removeVlan(uint32_t ifIndex) {
  return status(HalVlanRmReq::kNumber, HalVlanRmReq::kSize,
                [&](ose::SIGNAL* sig) { ose::put32(sig, HalVlanRmReq::kVlanIfIndex, ifIndex); });
}

int L2ModuleTest::addMember(uint32_t vlanIfIndex, uint32_t member, uint8_t untagged, uint8_t groupFilter,
                            uint32_t vlanSide) {
  using R = HalVlanAddIfReq;
  return status(R::kNumber, R::kSize, [&](ose::SIGNAL* sig) {
    ose::put32(sig, R::kVlanIfIndex, vlanIfIndex);
    ose::put32(sig, R::kPortIfIndex, member);
    // The VLAN side of the member travels as the downlink interface.
    ose::put32(sig, R::kDnlinkIfIndex, vlanSide);
    ose::put8(sig, R::kUntagged, untagged);
    ose::put8(sig, R::kGroupFilter, groupFilter);
  });
}

void L2ModuleTest::putLag(uint32_t lagIfIndex, uint8_t trunkId, uint32_t floodPort,
                          const std::vector<uint32_t>& members, uint32_t interfaceHandle) {
  SvcMod_ASO_LagInterface_Object* lag = this->lag().interfaces->add(key(lagIfIndex), 1);
  lag->interfaceHandle = interfaceHandle;
  lag->trunkId = trunkId;
  lag->floodPort = floodPort;
  // Clearing all slots first leaves those past the given members empty, whatever the object held
  // before.
  for (auto& m : lag->members) m = {};
  // The index is not bounded here, so the caller passes no more members than the LAG has slots.
  // The values follow the slot's field order.
  for (size_t i = 0; i < members.size(); ++i) lag->members[i] = {1, 1, 0, members[i], 0};
}

void L2ModuleTest::forgetLags() {
  std::vector<SvcMod_ASO_Persistent_Object*> lags;
  for (const auto& [k, object] : lag().interfaces->objects)
    lags.push_back(static_cast<SvcMod_ASO_Persistent_Object*>(object));
  // The LAGs are collected first because removing one may change the map that the loop above
  // walks.
  for (SvcMod_ASO_Persistent_Object* lag : lags) lag->remove(kAllNps);
}

int L2ModuleTest::setMember(uint32_t vlanIfIndex, uint32_t member, uint8_t learn, uint8_t forward) {
  using R = HalVlanSetIfReq;
  // Both flags are sent on each call, so a test that changes one must repeat the other.
  return status(R::kNumber, R::kSize, [&](ose::SIGNAL* sig) {
    ose::put32(sig, R::kVlanIfIndex, vlanIfIndex);
    ose::put32(sig, R::kPortIfIndex, member);
    ose::put8(sig, R::kLearn, learn);
    ose::put8(sig, R::kForward, forward);
  });
}

int L2ModuleTest::removeMember(uint32_t vlanIfIndex, uint32_t member) {
  using R = HalVlanRmIfReq;
  return status(R::kNumber, R::kSize, [&](ose::SIGNAL* sig) {
    ose::put32(sig, R::kVlanIfIndex, vlanIfIndex);
    ose::put32(sig, R::kPortIfIndex, member);
  });
}

}  // namespace hal::test
