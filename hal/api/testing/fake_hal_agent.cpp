/*
 * Plays the HAL agent for tests. The constructor fills a table from request number to minimum size
 * and handler; serve() records a request and answer() applies the planned behaviour, runs the
 * handler against in-memory tables and returns the request's own buffer as the reply. Packets to
 * transmit go through sendFrame() instead, and frames read from bound devices enter by
 * deliverFrame() and reach the layers through passUp() or deliverBpdu(). The tables belong to the
 * object and outlast the process, so a restarted agent still has its ports, VLANs and routes.
 * Notices carry pid_ as sender and therefore need start() first.
 */
#include "hal/api/fake_hal_agent.h"

#include <sys/epoll.h>

#include <algorithm>
#include <cstring>

#include "hw/frame_link.h"
#include "ose/bytes.h"
#include "ose/files.h"
#include "utils/dispatch.h"
#include "utils/ezns.h"

namespace hal::test {
namespace {

// The agent's own signals: a late reply's timer (+4 its id) and the attach
// toward a rule owner.
constexpr ose::SIGSELECT kLateReply = 0x7E40, kRuleOwnerEnded = 0x7E41;

uint8_t* bytes(ose::SIGNAL* sig) { return reinterpret_cast<uint8_t*>(sig); }

// handlePacketSendSig: the layers' packet signal, sent for transmission.
constexpr ose::SIGSELECT kPacketSignal = 0x0d00;

// Clears the buffer from `off` to its end: the counters of a reply.
void clear_from(ose::SIGNAL* sig, size_t off) {
  // A reply reuses the request's buffer, so fields not cleared would carry request bytes back. An
  // offset past the end does nothing; the unsigned subtraction would otherwise wrap, as with size
  // 8 and offset 12.
  const size_t size = ose::sigsize(&sig);
  if (off < size) std::memset(bytes(sig) + off, 0, size - off);
}

Mac mac_at(ose::SIGNAL* sig, size_t off) {
  Mac mac;
  std::memcpy(mac.data(), bytes(sig) + off, mac.size());
  return mac;
}

MacKey key_at(ose::SIGNAL* sig, size_t entry) {
  // The VLAN id comes first, so the address tables sort by VLAN and then by MAC. onAddressQuery()
  // walks them in that order.
  return {ose::get32(sig, entry + hal_l2am_mac_entry_s::kVlanId), mac_at(sig, entry + hal_l2am_mac_entry_s::kMac)};
}

// The requests with the one-word payload of `off`, answered after `change`.
FakeHalAgent::Service word(ose::OSBUFSIZE size, size_t off, const std::function<Outcome(uint32_t)>& change) {
  // Both the offset and the function are captured by value because the service outlives this call.
  // The size is the least answer() accepts, so it has to cover the word at the offset.
  return {size, [off, change](ose::SIGNAL** sig, ose::PROCESS) { return change(ose::get32(*sig, off)); }};
}

// Callers pass a pointer or an erase count as well as a bool: a null pointer or nothing erased
// becomes a refusal.
Outcome refused_unless(bool ok) { return ok ? Outcome{} : Outcome::failed(); }

}  // namespace

// Reads beyond the recorded bytes give 0, so a test may probe a field that a short request lacks.
// With 10 bytes recorded, u32(6) reads the last four and u32(7) gives 0.
uint8_t FakeRequest::u8(size_t off) const { return off + 1 <= bytes.size() ? bytes[off] : 0; }
uint16_t FakeRequest::u16(size_t off) const { return off + 2 <= bytes.size() ? ose::get16(bytes.data(), off) : 0; }
uint32_t FakeRequest::u32(size_t off) const { return off + 4 <= bytes.size() ? ose::get32(bytes.data(), off) : 0; }

// NOLINTNEXTLINE(readability-function-cognitive-complexity): the fake agent's handlers, one case each
FakeHalAgent::FakeHalAgent() {
  // Ports.
  handlers[HalEthIfQueryReq::kNumber] = {HalEthIfQueryReq::kSize,
                                         [this](ose::SIGNAL** sig, ose::PROCESS) { return onPortQuery(sig); }};
  handlers[HalEthIfRegReq::kNumber] = {HalEthIfRegReq::kSize,
                                       [this](ose::SIGNAL** sig, ose::PROCESS from) { return onPortReg(*sig, from); }};
  // Deregistering takes the interface index away but keeps the port in the table, so it can be
  // registered again. A refusal carries the index that was not found.
  handlers[HalEthIfDeregReq::kNumber] = word(HalEthIfDeregReq::kSize, HalEthIfDeregReq::kIfIndex, [this](uint32_t i) {
    FakePort* port = portByIfIndex(i);
    if (!port) return Outcome::failed(0, i);
    port->ifIndex = 0;
    port->enabled = false;
    return Outcome{};
  });
  handlers[HalEthIfConfigReq::kNumber] = {HalEthIfConfigReq::kSize, [this](ose::SIGNAL** sig, ose::PROCESS) {
                                            FakePort* port =
                                                portByIfIndex(ose::get32(*sig, HalEthIfConfigReq::kIfIndex));
                                            if (!port) return Outcome::failed();
                                            const uint8_t* record = bytes(*sig) + HalEthIfConfigReq::kConfig;
                                            port->config.assign(record, record + HalEthIfConfigReq::kConfigSize);
                                            return Outcome{};
                                          }};
  for (ose::SIGSELECT n : {HalEthIfEnableReq::kEnable, HalEthIfEnableReq::kDisable}) {
    // The request number is captured by value: the loop variable is gone by the time the handler
    // runs, and the number is what tells enable from disable.
    handlers[n] = word(HalEthIfEnableReq::kSize, HalEthIfEnableReq::kIfIndex, [this, n](uint32_t i) {
      FakePort* port = portByIfIndex(i);
      if (port) port->enabled = n == HalEthIfEnableReq::kEnable;
      return refused_unless(port);
    });
  }
  handlers[HalEthIfMediaChangeReq::kNumber] = {
      HalEthIfMediaChangeReq::kSize, [this](ose::SIGNAL** sig, ose::PROCESS) {
        // This request has no reply in either case, so an unknown port goes unnoticed by the
        // sender.
        if (FakePort* port = portByIfIndex(ose::get32(*sig, HalEthIfMediaChangeReq::kIfIndex)))
          port->media = ose::get8(*sig, HalEthIfMediaChangeReq::kMediaType);
        return Outcome::none();
      }};
  handlers[HalEthIfQueryRxStatsReq::kNumber] = {
      HalEthIfQueryRxStatsReq::kSize, [this](ose::SIGNAL** sig, ose::PROCESS) { return onPortStats(*sig, true); }};
  handlers[HalEthIfQueryTxStatsReq::kNumber] = {
      HalEthIfQueryTxStatsReq::kSize, [this](ose::SIGNAL** sig, ose::PROCESS) { return onPortStats(*sig, false); }};
  handlers[HalEthIfQueryPortStateReq::kNumber] = {
      HalEthIfQueryPortStateReq::kSize, [this](ose::SIGNAL** sig, ose::PROCESS) { return onPortState(*sig); }};

  // Link aggregation.
  for (ose::SIGSELECT n : {HalLagReq::kAdd, HalLagReq::kRm, HalLagReq::kEnable, HalLagReq::kDisable})
    handlers[n] = {HalLagReq::kSize, [this](ose::SIGNAL** sig, ose::PROCESS) { return onLag(*sig); }};
  for (ose::SIGSELECT n : {HalLagIfReq::kAdd, HalLagIfReq::kRm})
    handlers[n] = {HalLagIfReq::kSize, [this](ose::SIGNAL** sig, ose::PROCESS) { return onLagMember(*sig); }};

  // Policers.
  handlers[HalTmPolicerAddReq::kNumber] = {
      HalTmPolicerAddReq::kSize, [this](ose::SIGNAL** sig, ose::PROCESS) {
        // A second add for the same subscriber and port replaces the parameters and leaves the
        // policer's counters as they were.
        FakePolicer& p = policers[{ose::get8(*sig, HalTmPolicerAddReq::kSubscriber),
                                   ose::get32(*sig, HalTmPolicerAddReq::kPortIfIndex)}];
        std::memcpy(p.parms.bytes, bytes(*sig) + HalTmPolicerAddReq::kParms, sizeof p.parms.bytes);
        return Outcome{};
      }};
  handlers[HalTmPolicerRmReq::kNumber] = {
      HalTmPolicerRmReq::kSize, [this](ose::SIGNAL** sig, ose::PROCESS) {
        // Removing a policer that does not exist is refused, whereas removing an unknown VLAN or
        // IP interface below succeeds.
        return refused_unless(policers.erase(
            {ose::get8(*sig, HalTmPolicerRmReq::kSubscriber), ose::get32(*sig, HalTmPolicerRmReq::kPortIfIndex)}));
      }};
  handlers[HalTmPolicerStatsReq::kNumber] = {HalTmPolicerStatsReq::kSize,
                                             [this](ose::SIGNAL** sig, ose::PROCESS) { return onPolicerStats(*sig); }};

  // VLANs.
  handlers[HalVlanAddReq::kNumber] = {HalVlanAddReq::kSize,
                                      [this](ose::SIGNAL** sig, ose::PROCESS) { return onVlanAdd(*sig); }};
  handlers[HalVlanRmReq::kNumber] = word(HalVlanRmReq::kSize, HalVlanRmReq::kVlanIfIndex, [this](uint32_t i) {
    // Erasing the VLAN takes its members with it.
    vlans.erase(i);
    return Outcome{};
  });
  handlers[HalVlanAddIfReq::kNumber] = {HalVlanAddIfReq::kSize, [this](ose::SIGNAL** sig, ose::PROCESS) {
                                          auto vlan = vlans.find(ose::get32(*sig, HalVlanAddIfReq::kVlanIfIndex));
                                          // The VLAN has to exist first. Its member is created on
                                          // demand, and adding it again overwrites these three
                                          // fields and keeps its learn and forward settings and
                                          // counters.
                                          if (vlan == vlans.end()) return Outcome::failed();
                                          FakeVlanMember& m =
                                              vlan->second.members[ose::get32(*sig, HalVlanAddIfReq::kPortIfIndex)];
                                          m.dnlinkIfIndex = ose::get32(*sig, HalVlanAddIfReq::kDnlinkIfIndex);
                                          m.untagged = ose::get8(*sig, HalVlanAddIfReq::kUntagged);
                                          m.groupFilter = ose::get8(*sig, HalVlanAddIfReq::kGroupFilter);
                                          return Outcome{};
                                        }};
  handlers[HalVlanRmIfReq::kNumber] = {HalVlanRmIfReq::kSize, [this](ose::SIGNAL** sig, ose::PROCESS) {
                                         auto vlan = vlans.find(ose::get32(*sig, HalVlanRmIfReq::kVlanIfIndex));
                                         if (vlan != vlans.end())
                                           vlan->second.members.erase(ose::get32(*sig, HalVlanRmIfReq::kPortIfIndex));
                                         return Outcome{};
                                       }};
  handlers[HalVlanSetIfReq::kNumber] = {HalVlanSetIfReq::kSize, [this](ose::SIGNAL** sig, ose::PROCESS) {
                                          FakeVlanMember* m = member(*sig, HalVlanSetIfReq::kVlanIfIndex,
                                                                     HalVlanSetIfReq::kPortIfIndex);
                                          // Unlike the add, this does not create the member:
                                          // setting the state of a port outside the VLAN is
                                          // refused.
                                          if (!m) return Outcome::failed();
                                          m->learn = ose::get8(*sig, HalVlanSetIfReq::kLearn);
                                          m->forward = ose::get8(*sig, HalVlanSetIfReq::kForward);
                                          return Outcome{};
                                        }};
  handlers[HalVlanQueryIfReq::kNumber] = {HalVlanQueryIfReq::kSize,
                                          [this](ose::SIGNAL** sig, ose::PROCESS) { return onVlanQuery(*sig); }};

  // Layer-2 addresses.
  for (ose::SIGSELECT n :
       {HalL2AmAddrReq::kUcAdd, HalL2AmAddrReq::kUcRm, HalL2AmAddrReq::kMcAdd, HalL2AmAddrReq::kMcRm})
    handlers[n] = {HalL2AmAddrReq::size(0), [this](ose::SIGNAL** sig, ose::PROCESS) { return onAddresses(*sig); }};
  for (ose::SIGSELECT n : {HalL2AmQueryReq::kUc, HalL2AmQueryReq::kMc})
    handlers[n] = {HalL2AmQueryReq::kSize, [this](ose::SIGNAL** sig, ose::PROCESS) { return onAddressQuery(*sig); }};
  handlers[HalL2AmUcPurgeReq::kNumber] = {HalL2AmUcPurgeReq::kSize,
                                          [this](ose::SIGNAL** sig, ose::PROCESS) { return onPurge(*sig); }};
  for (ose::SIGSELECT n : {HalL2AmBridgeReq::kAdd, HalL2AmBridgeReq::kRm}) {
    handlers[n] = {HalL2AmBridgeReq::kSize, [this, n](ose::SIGNAL** sig, ose::PROCESS from) {
                     const uint32_t bridge = ose::get32(*sig, HalL2AmBridgeReq::kIfIndex);
                     if (n == HalL2AmBridgeReq::kAdd) {
                       // The sender becomes the process that deliverBpdu() sends this VLAN
                       // interface's BPDUs to. A later add from another process takes its place.
                       bridges[bridge] = from;
                     } else {
                       bridges.erase(bridge);
                     }
                     return Outcome{};
                   }};
  }
  handlers[HalL2AmPduCreditReq::kNumber] =
      word(HalL2AmPduCreditReq::kSize, HalL2AmPduCreditReq::kCredit, [this](uint32_t credit) {
        // Credit is a grant on top of what is left, not a new total, and it is not acknowledged.
        l2Credit += credit;
        return Outcome::none();
      });

  // IP.
  handlers[HalViprIfAddReq::kNumber] = {
      HalViprIfAddReq::kSize, [this](ose::SIGNAL** sig, ose::PROCESS) {
        // The key holds the handle by which the agent and its routes know the interface, while
        // ipIfId is the IP layer's own number for it. ipIfOf() translates the first into the
        // second.
        FakeIpIf& i = ipIfs[{ose::get32(*sig, HalViprIfAddReq::kRealm), ose::get32(*sig, HalViprIfAddReq::kIfIndex)}];
        i.reserved = ose::get32(*sig, HalViprIfAddReq::kReserved);
        i.mtu = ose::get32(*sig, HalViprIfAddReq::kMtu);
        i.encapsulation = ose::get8(*sig, HalViprIfAddReq::kEncapsulation);
        i.ipIfId = ose::get32(*sig, HalViprIfAddReq::kIpIfId);
        return Outcome{};
      }};
  handlers[HalViprIfRmReq::kNumber] = {
      HalViprIfRmReq::kSize, [this](ose::SIGNAL** sig, ose::PROCESS) {
        ipIfs.erase({ose::get32(*sig, HalViprIfRmReq::kRealm), ose::get32(*sig, HalViprIfRmReq::kIfIndex)});
        return Outcome{};
      }};
  handlers[HalViprFwdAddReq::kNumber] = {HalViprFwdAddReq::kSize,
                                         [this](ose::SIGNAL** sig, ose::PROCESS) { return onRouteAdd(*sig); }};
  handlers[HalViprFwdRmReq::kNumber] = {
      HalViprFwdRmReq::kSize, [this](ose::SIGNAL** sig, ose::PROCESS) {
        auto realm = realms.find(ose::get32(*sig, HalViprFwdRmReq::kRealm));
        // One entry is read per request. A count of 0 or an unknown realm changes nothing, and the
        // reply is a success all the same.
        if (realm != realms.end() && ose::get16(*sig, HalViprFwdRmReq::kCount)) {
          constexpr size_t e = HalViprFwdRmReq::kEntry;
          realm->second.routes.erase({ose::get32(*sig, e + hal_vipr_fwd_entry_rm_s::kDestination),
                                      ose::get32(*sig, e + hal_vipr_fwd_entry_rm_s::kPrefixLength)});
        }
        return Outcome{};
      }};
  handlers[HalViprFwdQueryReq::kNumber] = {HalViprFwdQueryReq::kSize,
                                           [this](ose::SIGNAL** sig, ose::PROCESS) { return onRouteQuery(*sig); }};
  handlers[HalViprArpAddReq::kNumber] = {
      HalViprArpAddReq::kSize, [this](ose::SIGNAL** sig, ose::PROCESS) {
        if (!ose::get16(*sig, HalViprArpAddReq::kCount)) return Outcome::failed();
        const uint8_t* record = bytes(*sig) + HalViprArpAddReq::kRecord;
        // The record starts with the IP address, which together with the realm is the key. The
        // bytes are stored as they came; forwardDatagram() later reads the port at +4 and the MAC
        // at +8.
        auto& entry = arp[{ose::get32(*sig, HalViprArpAddReq::kRealm), ose::get32(record, 0)}];
        std::memcpy(entry.data(), record, entry.size());
        return Outcome{};
      }};
  handlers[HalViprArpRmReq::kNumber] = {
      HalViprArpRmReq::kSize, [this](ose::SIGNAL** sig, ose::PROCESS) {
        return refused_unless(
            ose::get16(*sig, HalViprArpRmReq::kCount) &&
            arp.erase({ose::get32(*sig, HalViprArpRmReq::kRealm), ose::get32(*sig, HalViprArpRmReq::kRecord)}));
      }};
  handlers[HalViprGlobalStatsReq::kNumber] = {HalViprGlobalStatsReq::kSize, [](ose::SIGNAL** sig, ose::PROCESS) {
                                                // No IP statistics are kept: the counters read as
                                                // zero, and the fields before them go back as the
                                                // client sent them.
                                                clear_from(*sig, HalViprGlobalStatsReq::kCounters);
                                                return Outcome{};
                                              }};
  handlers[HalViprIntfStatsReq::kNumber] = {HalViprIntfStatsReq::kSize, [](ose::SIGNAL** sig, ose::PROCESS) {
                                              clear_from(*sig, HalViprQueryIpIntfStatsSig::kCounters);
                                              return Outcome{};
                                            }};
  handlers[HalViprRealmAddReq::kNumber] = {
      HalViprRealmAddReq::kSize, [this](ose::SIGNAL** sig, ose::PROCESS from) { return onRealmAdd(*sig, from); }};
  handlers[HalViprRealmRmReq::kNumber] = {HalViprRealmRmReq::kSize,
                                          [this](ose::SIGNAL** sig, ose::PROCESS) { return onRealmRm(*sig); }};
  handlers[HalViprVrrpStateReq::kNumber] = {
      HalViprVrrpStateReq::kSize, [this](ose::SIGNAL** sig, ose::PROCESS) {
        vrrp[{ose::get32(*sig, HalViprVrrpStateReq::kRealm), ose::get32(*sig, HalViprVrrpStateReq::kIfIndex)}] = {
            ose::get8(*sig, HalViprVrrpStateReq::kState), ose::get8(*sig, HalViprVrrpStateReq::kVrid)};
        return Outcome{};
      }};
  handlers[HalViprPduCreditReq::kNumber] = {HalViprPduCreditReq::kSize, [this](ose::SIGNAL** sig, ose::PROCESS) {
                                              // passUp() spends one unit of this credit per
                                              // packet. A grant for an unknown realm is dropped
                                              // without a reply.
                                              auto realm = realms.find(ose::get32(*sig, HalViprPduCreditReq::kRealm));
                                              if (realm != realms.end())
                                                realm->second.credit += ose::get32(*sig, HalViprPduCreditReq::kCredit);
                                              return Outcome::none();
                                            }};

  addPolicyService();
  add_corral_service(*this);
}

FakePort& FakeHalAgent::addPort(uint32_t portId) {
  // Calling this again with a known id returns the same port with its state kept.
  FakePort& port = ports[portId];
  port.portId = portId;
  return port;
}

// ---------------------------------------------------------------------------
// The process

void FakeHalAgent::start(ose::OSPRIORITY priority) {
  // OSE creates a process stopped, hence the separate start below. The process runs on this
  // object, which must outlive it.
  pid_ = ose::create_process(
      ose::OS_PRI_PROC, name.c_str(), [this] { run(); }, 0, priority, 0, 0, nullptr, 0, 0);
  ose::start(pid_);
}

void FakeHalAgent::kill() {
  // A plan of Answer::die may have ended the process already, so one that is only a zombie is not
  // killed again.
  if (pid_ && ose::get_ptype(pid_) != ose::OS_ZOOMBIE) ose::kill_proc(pid_);
  // The held replies were buffers of the process that is now gone, so their entries are dropped
  // and not freed here.
  held_.clear();
  ruleOwners_.clear();
  pid_ = 0;
}

void FakeHalAgent::run() {
  pid_ = ose::current_process();
  // The last life may have ended by Answer::die, without kill(), and left entries that mean
  // nothing to this process.
  held_.clear();
  ruleOwners_.clear();
  // This has to precede the first request: onRealmAdd() and onRealmRm() detach a non-zero watch,
  // and one from an earlier life is no longer valid.
  forgetWatches();
  utils::EZNS* ezns = nullptr;
  utils::dispatch_Init(&dispatcher_);
  utils::ezns_Init(&ezns, dispatcher_);
  // The names are registered anew in each life, so clients can find a restarted agent.
  for (const std::string& service : services) utils::ezns_RegisterName(ezns, service.c_str());
  for (;;) serve(ose::receive(ose::kAnySignal));
}

void FakeHalAgent::forgetWatches() {
  // An earlier life's attaches ended with it: detaching one is an error of
  // this life, and a client that registers again is watched afresh.
  for (auto& [id, realm] : realms) realm.watched = 0, realm.watch = 0;
  for (auto& [subscriber, v] : corral.vSwitches) v.watched = 0, v.watch = 0;
}

void FakeHalAgent::serve(ose::SIGNAL* sig) {
  const ose::PROCESS from = ose::sender(&sig);
  // Timers and attach signals are taken out first, so that they are neither recorded as requests
  // nor answered. When this returns true the signal has already been freed.
  if (ownSignal(sig, from)) return;
  const ose::SIGSELECT number = ose::get32(sig, HalHeader::kNumber);
  auto service = handlers.find(number);
  if (service == handlers.end()) {
    // sendFrame() only reads the packet. It stays here to be recorded and freed below.
    if (number == kPacketSignal) sendFrame(sig);
    uint8_t consumed = 0;
    // Signals without a service are offered to the dispatcher, which the name service also uses.
    // Those it has no handler for are recorded, so tests can find packets and unexpected signals.
    if (utils::dispatch_DispatchSignal(dispatcher_, sig, &consumed) == utils::DISPATCH_NO_HANDLER) {
      requests.push_back({number, from, std::vector<uint8_t>(bytes(sig), bytes(sig) + ose::sigsize(&sig))});
    }
    // A consumed signal no longer belongs to this process, and freeing it here would free it
    // twice.
    if (!consumed) ose::free_buf(&sig);
    return;
  }
  // The copy is taken before answering because the handler writes its reply into the same buffer,
  // and because a planned death would leave no later moment to record the request.
  requests.push_back({number, from, std::vector<uint8_t>(bytes(sig), bytes(sig) + ose::sigsize(&sig))});
  answer(sig, from, service->second, takePlan(number));
}

// The request's buffer becomes the reply, with its number raised by one: 0x12a6 is answered by
// 0x12a7. The order matters: the plan to die or stay silent comes first, then the size and version
// checks, then the handler.
void FakeHalAgent::answer(ose::SIGNAL* sig, ose::PROCESS from, const Service& service, Plan plan) {
  if (plan.how == Answer::die) ose::kill_proc(ose::current_process());
  const ose::OSBUFSIZE size = ose::sigsize(&sig);
  // Without a whole header there are no flags or version to read and no room for a status, so the
  // signal is dropped unanswered.
  if (size < HalHeader::kSize || plan.how == Answer::silent) {
    ose::free_buf(&sig);
    return;
  }
  // The flag is read before the handler runs, since the handler may overwrite, resize or shorten
  // the buffer.
  const bool noReply = ose::get8(sig, HalHeader::kFlags) & HalHeader::kFlagNoReply;
  Outcome outcome;
  // The handler is skipped for a short request, because it reads its fields at fixed offsets
  // without checking them again.
  if (size < service.size) {
    outcome = Outcome::failed();
  } else if (ose::get32(sig, HalHeader::kVersion) != 0) {
    outcome = Outcome::failed(HalHeader::kVersionMismatch, 0);
  } else {
    outcome = service.handle(&sig, from);
  }
  // The handler has done its work by now: a client that wants no reply still gets its change made.
  if (!outcome.reply || noReply) {
    ose::free_buf(&sig);
    return;
  }
  // A handler may have cut the reply shorter than its header: what lies
  // beyond is not written.
  ose::put32(sig, HalHeader::kNumber, ose::get32(sig, HalHeader::kNumber) + 1);
  if (ose::sigsize(&sig) >= HalHeader::kSize) {
    ose::put8(sig, HalHeader::kStatus, outcome.status);
    ose::put32(sig, HalHeader::kReturnCode, outcome.code);
    ose::put32(sig, HalHeader::kDetail, outcome.detail);
  }
  if (plan.how == Answer::late) {
    hold(sig, from, plan.lateBy);
  } else {
    ose::send(&sig, from);
  }
}

// The agent's own signals: late replies, and the ends of the processes it
// watches.
bool FakeHalAgent::ownSignal(ose::SIGNAL* sig, ose::PROCESS from) {
  const ose::SIGSELECT number = ose::get32(sig, HalHeader::kNumber);
  // A timer comes back from the process that requested it, so the same number from another sender
  // is not taken for one.
  if (number == kLateReply && from == pid_) {
    auto held = held_.find(ose::get32(sig, 4));
    // The timer carries an id and not a pointer, so a timer whose entry is gone finds nothing and
    // is merely freed.
    if (held != held_.end()) {
      ose::send(&held->second.reply, held->second.to);
      held_.erase(held);
    }
  } else if (number == kRuleOwnerEnded && ruleOwners_.count(from)) {
    ruleOwners_.erase(from);
    // Rules last as long as the process that installed them; the others' rules stay.
    std::erase_if(rules, [from](const auto& rule) { return rule.second.owner == from; });
  } else if (number == HalViprAttachSig::kNumber && ose::sigsize(&sig) >= HalViprAttachSig::kSize) {
    auto realm = realms.find(ose::get32(sig, HalViprAttachSig::kRealm));
    // Returning false leaves the signal to serve(), which treats it like one from outside. This
    // covers an attach signal for a realm removed meanwhile or taken over by another client.
    if (realm == realms.end() || realm->second.watched != from) return false;
    // The id is noted before the erase, which destroys the entry it is read from. The realm's
    // routes go with it.
    endedRealms.push_back(realm->first);
    realms.erase(realm);
  } else {
    return false;
  }
  ose::free_buf(&sig);
  return true;
}

FakeHalAgent::Plan FakeHalAgent::takePlan(ose::SIGSELECT number) {
  // The earliest matching plan wins, and a plan for number 0 matches whatever comes. With plans
  // for A and then 0, a request B takes the second and leaves the first waiting for A.
  auto plan = std::find_if(plans_.begin(), plans_.end(),
                           [number](const Plan& p) { return p.number == number || p.number == 0; });
  if (plan == plans_.end()) return {number, Answer::normal, 0};
  Plan taken = *plan;
  // A plan serves one request, so two late replies need two plans, and the request after them is
  // answered normally.
  plans_.erase(plan);
  return taken;
}

void FakeHalAgent::plan(ose::SIGSELECT number, Answer how, ose::OSTIME lateBy) {
  plans_.push_back({number, how, lateBy});
}

void FakeHalAgent::hold(ose::SIGNAL* reply, ose::PROCESS to, ose::OSTIME lateBy) {
  // Each held reply has its own id, so several can be pending at once, even to the same client,
  // and come due in a different order.
  const uint32_t id = nextHeld_++;
  held_[id] = {reply, to};
  ose::SIGNAL* timer = ose::alloc(8, kLateReply);
  ose::put32(timer, 4, id);
  // The kernel returns the timer signal to the agent after the delay. The agent goes on serving
  // other requests meanwhile, and ownSignal() sends the reply when the timer arrives.
  ose::request_tmo(lateBy, &timer);
}

int FakeHalAgent::count(ose::SIGSELECT number) const {
  return int(
      std::count_if(requests.begin(), requests.end(), [number](const FakeRequest& r) { return r.number == number; }));
}

const FakeRequest* FakeHalAgent::last(ose::SIGSELECT number) const {
  // The search runs backwards for the newest match. The result points into the record itself and
  // is not a copy.
  for (auto r = requests.rbegin(); r != requests.rend(); ++r)
    if (r->number == number) return &*r;
  return nullptr;
}

// ---------------------------------------------------------------------------
// Notices

void FakeHalAgent::notify(ose::SIGNAL* sig, ose::PROCESS to) { ose::send_w_s(&sig, pid_, to); }

// Whichever process calls this, notify() sends with the agent's pid as sender, so the client sees
// a signal from the agent.
void FakeHalAgent::sendLinkNotice(ose::PROCESS to, uint32_t portIfIndex, uint8_t link, uint8_t duplex, uint8_t speed) {
  ose::SIGNAL* sig = ose::alloc(HalEthLinkNoticeSig::kSize, HalEthLinkNoticeSig::kNumber);
  clear_from(sig, 4);
  ose::put32(sig, HalEthLinkNoticeSig::kIfIndex, portIfIndex);
  ose::put8(sig, HalEthLinkNoticeSig::kLink, link);
  ose::put8(sig, HalEthLinkNoticeSig::kDuplex, duplex);
  ose::put8(sig, HalEthLinkNoticeSig::kSpeed, speed);
  notify(sig, to);
}

void FakeHalAgent::sendRegRequest(ose::PROCESS to, uint32_t portId) {
  ose::SIGNAL* sig = ose::alloc(HalEthRegRequestSig::kSize, HalEthRegRequestSig::kNumber);
  clear_from(sig, 4);
  // The fake uses the port id as its reference too, so a later media notice can name the port by
  // the same value.
  ose::put32(sig, HalEthRegRequestSig::kPortRef, portId);
  ose::put32(sig, HalEthRegRequestSig::kPortId, portId);
  notify(sig, to);
}

void FakeHalAgent::sendMediaNotice(ose::PROCESS to, uint32_t portRef, uint16_t copperMap) {
  ose::SIGNAL* sig = ose::alloc(HalEthMediaNoticeSig::kSize, HalEthMediaNoticeSig::kNumber);
  clear_from(sig, 4);
  ose::put32(sig, HalEthMediaNoticeSig::kPortRef, portRef);
  ose::put16(sig, HalEthMediaNoticeSig::kCopperMap, copperMap);
  notify(sig, to);
}

// The entry is marked as learned, so onPurge() can remove it, and an existing entry for the same
// VLAN and address is replaced. No client is told.
void FakeHalAgent::learn(const Mac& mac, uint32_t vlanId, uint32_t ifIndex, bool multicast) {
  (multicast ? this->multicast : unicast)[{vlanId, mac}] = {ifIndex, hal_l2am_mac_entry_s::kLearned};
}

// ---------------------------------------------------------------------------
// Ports

FakePort* FakeHalAgent::portByIfIndex(uint32_t ifIndex) {
  // Index 0 marks a port that is not registered. Without this check a lookup of 0 would return the
  // first such port as if it had been found.
  if (!ifIndex) return nullptr;
  for (auto& [id, port] : ports)
    if (port.ifIndex == ifIndex) return &port;
  return nullptr;
}

Outcome FakeHalAgent::onPortQuery(ose::SIGNAL** sig) {
  const size_t needed = HalEthIfQuerySig::kEntries + HalEthIfQuerySig::kEntrySize * ports.size();
  // The buffer only grows: a request with room for more ports than there are keeps its length, and
  // the count tells how many entries are filled.
  if (needed > ose::sigsize(sig)) ose::resize(sig, ose::OSBUFSIZE(needed));
  // Everything from the count on is zeroed, so the entry fields besides the port id read as 0.
  clear_from(*sig, HalEthIfQuerySig::kCount);
  ose::put32(*sig, HalEthIfQuerySig::kCount, uint32_t(ports.size()));
  size_t at = HalEthIfQuerySig::kEntries;
  for (const auto& [id, port] : ports) {
    ose::put32(*sig, at + HalEthIfQuerySig::kEntryPortId, id);
    at += HalEthIfQuerySig::kEntrySize;
  }
  return {};
}

Outcome FakeHalAgent::onPortReg(ose::SIGNAL* sig, ose::PROCESS from) {
  const uint32_t id = ose::get32(sig, HalEthIfRegReq::kPortId);
  const uint32_t ifIndex = ose::get32(sig, HalEthIfRegReq::kIfIndex);
  auto port = ports.find(id);
  if (port == ports.end()) return Outcome::failed(HalHeader::kUnknownPort, id);
  FakePort* holder = portByIfIndex(ifIndex);
  // Two ports may not share an index. A port may repeat its own registration or move to a free
  // index, and the latest sender becomes its owner.
  if (!ifIndex || (holder && holder != &port->second)) return Outcome::failed(HalHeader::kIfTableRefused);
  port->second.ifIndex = ifIndex;
  port->second.owner = from;
  return {};
}

Outcome FakeHalAgent::onPortStats(ose::SIGNAL* sig, bool receive) {
  // The receive request's offsets serve the transmit query as well, so the two layouts must agree.
  FakePort* port = portByIfIndex(ose::get32(sig, HalEthIfQueryRxStatsReq::kIfIndex));
  if (!port) return Outcome::failed();
  clear_from(sig, HalEthIfQueryRxStatsSig::kCounters);
  const std::vector<uint32_t>& counters = receive ? port->rxCounters : port->txCounters;
  const size_t size = ose::sigsize(&sig);
  // A counter is written only if all four of its bytes fit. With 10 bytes after the header, two
  // counters go in and the third, which would end at 12, is left out.
  for (size_t i = 0; i < counters.size() && HalEthIfQueryRxStatsSig::kCounters + 4 * (i + 1) <= size; ++i)
    ose::put32(sig, HalEthIfQueryRxStatsSig::kCounters + 4 * i, counters[i]);
  return {};
}

Outcome FakeHalAgent::onPortState(ose::SIGNAL* sig) {
  using S = HalEthIfQueryPortStateSig;
  FakePort* port = portByIfIndex(ose::get32(sig, HalEthIfQueryPortStateReq::kIfIndex));
  if (!port) return Outcome::failed();
  clear_from(sig, S::kAutoNegComplete);
  ose::put8(sig, S::kAutoNegComplete, port->autoNegComplete);
  ose::put8(sig, S::kDuplex, port->duplex);
  ose::put8(sig, S::kSpeed, port->speed);
  ose::put8(sig, S::kLink, port->link);
  return {};
}

// ---------------------------------------------------------------------------
// Link aggregation and policers

Outcome FakeHalAgent::onLag(ose::SIGNAL* sig) {
  // Four requests share this handler, and the number still in the buffer tells them apart;
  // answer() raises it afterwards.
  const ose::SIGSELECT number = ose::get32(sig, HalHeader::kNumber);
  const uint32_t lagIfIndex = ose::get32(sig, HalLagReq::kLagIfIndex);
  if (number == HalLagReq::kRm) {
    lags.erase(lagIfIndex);
    return {};
  }
  if (number == HalLagReq::kAdd) {
    // Adding a known LAG again succeeds and keeps its trunk id and members.
    if (lags.count(lagIfIndex)) return {};
    // The lowest free id is taken: with trunks 0 and 2 in use the next LAG gets 1. The entry is
    // created once an id is found, so a refusal for lack of ids leaves nothing behind.
    for (uint32_t trunk = 0; trunk < trunkIds; ++trunk) {
      if (std::none_of(lags.begin(), lags.end(), [trunk](const auto& l) { return l.second.trunk == trunk; })) {
        lags[lagIfIndex].trunk = trunk;
        return {};
      }
    }
    return Outcome::failed();
  }
  auto lag = lags.find(lagIfIndex);
  if (lag == lags.end()) return Outcome::failed();
  // Two requests are left at this point, so whatever is not enable is disable.
  lag->second.enabled = number == HalLagReq::kEnable;
  return {};
}

Outcome FakeHalAgent::onLagMember(ose::SIGNAL* sig) {
  auto lag = lags.find(ose::get32(sig, HalLagIfReq::kLagIfIndex));
  if (lag == lags.end()) return Outcome::failed();
  const bool add = ose::get32(sig, HalHeader::kNumber) == HalLagIfReq::kAdd;
  const uint16_t count = ose::get16(sig, HalLagIfReq::kCount);
  for (uint16_t i = 0; i < count; ++i) {
    const size_t m = HalLagIfReq::kMember + i * hal_lag_if_member_s::kSize;
    // Each member is checked against the buffer as it is reached, so the members before one that
    // does not fit have already been applied when the request is refused.
    if (m + hal_lag_if_member_s::kSize > ose::sigsize(&sig)) return Outcome::failed();
    const uint32_t port = ose::get32(sig, m + hal_lag_if_member_s::kPortIfIndex);
    if (add) {
      // Adding a present member again replaces its weight and flood flag.
      lag->second.members[port] = {ose::get16(sig, m + hal_lag_if_member_s::kWeight),
                                   ose::get8(sig, m + hal_lag_if_member_s::kFloodPort)};
    } else {
      lag->second.members.erase(port);
    }
  }
  return {};
}

Outcome FakeHalAgent::onPolicerStats(ose::SIGNAL* sig) {
  using S = HalTmPolicerStatsSig;
  // The request can select a policer in different ways; the fake answers the one by subscriber and
  // port, which is how its table is keyed.
  if (ose::get8(sig, HalTmPolicerStatsReq::kSelector) != HalTmPolicerStatsReq::kBySubscriberAndPort)
    return Outcome::failed();
  auto policer = policers.find(
      {ose::get8(sig, HalTmPolicerStatsReq::kSubscriber), ose::get32(sig, HalTmPolicerStatsReq::kPortIfIndex)});
  if (policer == policers.end()) return Outcome::failed();
  clear_from(sig, S::kForwarded1);
  ose::put32(sig, S::kForwarded1, policer->second.forwarded1);
  ose::put32(sig, S::kForwarded2, policer->second.forwarded2);
  ose::put32(sig, S::kDiscarded, policer->second.discarded);
  return {};
}

// ---------------------------------------------------------------------------
// VLANs and layer-2 addresses

FakeVlanMember* FakeHalAgent::member(ose::SIGNAL* sig, size_t vlanAt, size_t portAt) {
  // The offsets are parameters because the requests place these fields differently. A missing VLAN
  // and a missing member both give null.
  auto vlan = vlans.find(ose::get32(sig, vlanAt));
  if (vlan == vlans.end()) return nullptr;
  auto m = vlan->second.members.find(ose::get32(sig, portAt));
  return m == vlan->second.members.end() ? nullptr : &m->second;
}

Outcome FakeHalAgent::onVlanAdd(ose::SIGNAL* sig) {
  using R = HalVlanAddReq;
  const uint32_t ifIndex = ose::get32(sig, R::kVlanIfIndex), id = ose::get32(sig, R::kVlanId);
  if (id >= R::kVlanIdLimit) return Outcome::failed();
  // A VLAN id belongs to one interface, and below an interface keeps its id. With VLAN 100 on
  // interface A, a request for 100 on B or for 200 on A is refused, while 100 on A again updates
  // the settings and keeps the members.
  for (const auto& [other, vlan] : vlans)
    if (vlan.id == id && other != ifIndex) return Outcome::failed();
  auto bound = vlans.find(ifIndex);
  if (bound != vlans.end() && bound->second.id != id) return Outcome::failed();
  FakeVlan& vlan = vlans[ifIndex];
  vlan.subscriber = ose::get8(sig, R::kSubscriber);
  vlan.realm = ose::get32(sig, R::kRealm);
  vlan.id = id;
  vlan.learning = ose::get8(sig, R::kLearning);
  vlan.bridgeMode = ose::get8(sig, R::kBridgeMode);
  return {};
}

Outcome FakeHalAgent::onVlanQuery(ose::SIGNAL* sig) {
  using S = HalVlanQueryIfSig;
  FakeVlanMember* m = member(sig, S::kVlanIfIndex, S::kPortIfIndex);
  if (!m) return Outcome::failed();
  clear_from(sig, S::kRxFrames);
  ose::put64(sig, S::kRxFrames, m->rxFrames);
  ose::put64(sig, S::kTxFrames, m->txFrames);
  ose::put64(sig, S::kRxDiscards, m->rxDiscards);
  ose::put64(sig, S::kMtuExceeded, m->mtuExceeded);
  return {};
}

Outcome FakeHalAgent::onAddresses(ose::SIGNAL* sig) {
  using E = hal_l2am_mac_entry_s;
  const ose::SIGSELECT number = ose::get32(sig, HalHeader::kNumber);
  const uint16_t count = ose::get16(sig, HalL2AmAddrReq::kCount);
  // The table's minimum size covers no entries, so the real length is checked here against the
  // count the request claims.
  if (!count || HalL2AmAddrReq::size(count) > ose::sigsize(&sig)) return Outcome::failed();
  // Every entry is checked before the first change, so a request with one bad VLAN id, such as
  // 4095, changes nothing at all.
  for (uint16_t i = 0; i < count; ++i)
    if (ose::get32(sig, HalL2AmAddrReq::kEntries + i * E::kSize + E::kVlanId) > E::kVlanIdMax) return Outcome::failed();
  const bool isUnicast = number == HalL2AmAddrReq::kUcAdd || number == HalL2AmAddrReq::kUcRm;
  const bool add = number == HalL2AmAddrReq::kUcAdd || number == HalL2AmAddrReq::kMcAdd;
  std::map<MacKey, FakeMacEntry>& table = isUnicast ? unicast : multicast;
  for (uint16_t i = 0; i < count; ++i) {
    const size_t e = HalL2AmAddrReq::kEntries + i * E::kSize;
    if (add) {
      // An existing entry is overwritten, so a learned address can become static and the other way
      // round.
      table[key_at(sig, e)] = {ose::get32(sig, e + E::kIfIndex),
                               ose::get32(sig, e + E::kStatic) ? E::kStaticEntry : E::kLearned};
    } else {
      table.erase(key_at(sig, e));
    }
  }
  return {};
}

Outcome FakeHalAgent::onAddressQuery(ose::SIGNAL* sig) {
  using E = hal_l2am_mac_entry_s;
  using R = HalL2AmQueryReq;
  const std::map<MacKey, FakeMacEntry>& table = ose::get32(sig, HalHeader::kNumber) == R::kUc ? unicast : multicast;
  // The key is copied out first because the reply is written over the same entry.
  const MacKey key = key_at(sig, R::kEntry);
  // A full walk asks for the first entry and then for the next after each one returned, until a
  // refusal marks the end. The next entry is the first one greater than the key, so the walk goes
  // on even if the key has been removed meanwhile.
  auto found = ose::get8(sig, R::kFirst)  ? table.begin()
               : ose::get8(sig, R::kNext) ? table.upper_bound(key)
                                          : table.find(key);
  if (found == table.end()) return Outcome::failed();
  // The whole entry is zeroed first, so no bytes of the request's key remain between the fields
  // written below.
  std::memset(bytes(sig) + R::kEntry, 0, E::kSize);
  std::memcpy(bytes(sig) + R::kEntry + E::kMac, found->first.second.data(), E::kMacBytes);
  ose::put32(sig, R::kEntry + E::kVlanId, found->first.first);
  ose::put32(sig, R::kEntry + E::kIfIndex, found->second.ifIndex);
  ose::put32(sig, R::kEntryType, found->second.type);
  return {};
}

Outcome FakeHalAgent::onPurge(ose::SIGNAL* sig) {
  const uint32_t vlanId = ose::get32(sig, HalL2AmUcPurgeReq::kVlanId);
  const uint32_t ifIndex = ose::get32(sig, HalL2AmUcPurgeReq::kIfIndex);
  std::erase_if(unicast, [&](const auto& e) {
    // Static entries survive a purge. Interface 0 stands for every interface: VLAN 100 with 0
    // removes all learned addresses of VLAN 100, and with a port just those learned there.
    return e.first.first == vlanId && e.second.type == hal_l2am_mac_entry_s::kLearned &&
           (ifIndex == 0 || e.second.ifIndex == ifIndex);
  });
  return {};
}

// ---------------------------------------------------------------------------
// IP

Outcome FakeHalAgent::onRealmAdd(ose::SIGNAL* sig, ose::PROCESS from) {
  using R = HalViprRealmAddReq;
  const uint32_t id = ose::get32(sig, R::kRealm);
  if (id >= R::kRealmLimit) return Outcome::failed();
  FakeRealm& realm = realms[id];
  // Adding a realm again keeps its routes but starts a new watch. The old attach is undone first,
  // so a former client's end cannot remove the realm from its new one.
  if (realm.watch) ose::detach(&realm.watch);
  realm.subscriber = ose::get8(sig, R::kSubscriber);
  realm.ipIfIndex = ose::get32(sig, R::kIpIfIndex);
  // Here the credit is set, while a later credit request adds to it.
  realm.credit = ose::get32(sig, R::kCredit);
  // Without the attach flag the realm stays unwatched, and passUp() then has no process to send
  // its packets to.
  realm.watched = 0;
  if (ose::get8(sig, R::kAttach)) {
    ose::SIGNAL* watch = ose::alloc(HalViprAttachSig::kSize, HalViprAttachSig::kNumber);
    clear_from(watch, 4);
    // The attach signal carries the realm's id, which is how ownSignal() knows what ended, since
    // one client may have several realms.
    ose::put32(watch, HalViprAttachSig::kRealm, id);
    realm.watched = from;
    // The returned reference is kept because detaching needs it.
    realm.watch = ose::attach(&watch, from);
  }
  return {};
}

Outcome FakeHalAgent::onRealmRm(ose::SIGNAL* sig) {
  auto realm = realms.find(ose::get32(sig, HalViprRealmRmReq::kRealm));
  if (realm != realms.end()) {
    // Detaching comes before the erase, since the reference is stored in the entry that is about
    // to go.
    if (realm->second.watch) ose::detach(&realm->second.watch);
    realms.erase(realm);
  }
  return {};
}

Outcome FakeHalAgent::onRouteAdd(ose::SIGNAL* sig) {
  using R = HalViprFwdAddReq;
  using E = hal_vipr_fwd_entry_add_s;
  auto realm = realms.find(ose::get32(sig, R::kRealm));
  if (!ose::get16(sig, R::kCount) || realm == realms.end()) return Outcome::failed();
  // The key holds the destination as sent, without masking, so 0x0A010203/8 and 0x0A000000/8 are
  // two entries although they cover the same addresses.
  realm->second.routes[{ose::get32(sig, R::kEntry + E::kDestination), ose::get32(sig, R::kEntry + E::kPrefixLength)}] =
      {ose::get32(sig, R::kEntry + E::kNextHop), ose::get32(sig, R::kEntry + E::kIpIfIndex)};
  return {};
}

// The longest prefix of `realm` that holds `address`, among those no
// longer than `longest`; none when there is none.
const FakeRoute* FakeHalAgent::routeFor(const FakeRealm& realm, uint32_t address, uint32_t longest) const {
  const FakeRoute* best = nullptr;
  uint32_t bestLength = 0;
  for (const auto& [key, route] : realm.routes) {
    const auto [destination, length] = key;
    // Length 8 gives ~0x00FFFFFF, which is 0xFF000000. Lengths from 32 up are handled apart,
    // because shifting a 32-bit value by 32 is undefined.
    const uint32_t mask = length == 0 ? 0 : length >= 32 ? ~0u : ~(~0u >> length);
    // For 0x0A020304 with routes 0x0A000000/8 and 0x0A020000/16, a limit of 32 picks the /16 and a
    // limit of 15 the /8. Between equal lengths the later one in key order wins.
    if (length <= longest && (address & mask) == (destination & mask) && (!best || length >= bestLength)) {
      best = &route;
      bestLength = length;
    }
  }
  return best;
}

// The IP layer's interface whose agent handle is `handle` (the routes name
// interfaces by their handle), or the handle itself when none is
// registered under it.
uint32_t FakeHalAgent::ipIfOf(uint32_t realm, uint32_t handle) const {
  auto it = ipIfs.find({realm, handle});
  return it == ipIfs.end() ? handle : it->second.ipIfId;
}

// A prefix length of 0 asks for a host route's 32.
Outcome FakeHalAgent::onRouteQuery(ose::SIGNAL* sig) {
  using R = HalViprFwdQueryReq;
  const uint32_t realmId = ose::get32(sig, R::kRealm);
  auto realm = realms.find(realmId);
  if (realm == realms.end()) return Outcome::failed();
  const uint32_t longest = ose::get16(sig, R::kPrefixLength) ? ose::get16(sig, R::kPrefixLength) : 32;
  const FakeRoute* best = routeFor(realm->second, ose::get32(sig, R::kAddress), longest);
  // The realm, address and prefix length stay as asked. A lookup without a match is a success with
  // next hop and interface 0; the refusal is for an unknown realm.
  clear_from(sig, R::kPrefixLength + 2);
  if (best) {
    ose::put32(sig, R::kNextHop, best->nextHop);
    ose::put32(sig, R::kIfIndex, ipIfOf(realmId, best->ipIfIndex));
  }
  return {};
}

// ---------------------------------------------------------------------------
// Policy

void FakeHalAgent::watchRuleOwner(ose::PROCESS owner) {
  // One attach per owner is enough for all its rules. A second one would deliver a second end
  // signal, which ownSignal() would no longer recognise.
  if (!ruleOwners_.insert(owner).second) return;
  // The signal needs no payload, because its sender tells which process ended.
  ose::SIGNAL* watch = ose::alloc(4, kRuleOwnerEnded);
  ose::attach(&watch, owner);
}

// ---------------------------------------------------------------------------
// Frames on devices

namespace {

// The packet signal of the layers: +8 the interface it is for, +12 the next
// hop, +16 the source, +20 the agent's reason, +24 u8 the vRouter, +26 u8
// the link header's length and +27 its offset, +28 the frame's kind, +36 u8
// the header room, +48 the end offset, the data from +52 and the guard word
// after it.
constexpr size_t kPduDest = 8, kPduNextHop = 12, kPduSource = 16, kPduReason = 20, kPduVRouter = 24,
                 kPduLinkLength = 26, kPduLinkOffset = 27, kPduFlags = 28, kPduRoom = 36, kPduEnd = 48, kPduData = 52;
// 255 << 16 is 0x00FF0000, whose top four bits are 0, so the agent's own mark is not read as an IP
// layer source, which needs 4 there.
constexpr uint32_t kPduGuard = 0xEEEEEEEE, kAgentSource = 255u << 16;
constexpr uint32_t kIpLayerType = 4;
uint32_t PduLayerType(uint32_t index) { return index >> 28; }
// Shorter frames are padded with zeros to the minimum on their way up; the maximum sizes the
// readers' buffers.
constexpr size_t kMinFrame = 60, kMaxFrame = 1518;
constexpr uint8_t kBpduGroup[6] = {0x01, 0x80, 0xC2, 0x00, 0x00, 0x00};

}  // namespace

void FakeHalAgent::bindFrames(uint32_t portIfIndex, const std::shared_ptr<hw::FrameLink>& link) {
  // The link is kept for transmit(), and the reader below holds its own shared reference, so the
  // link lives as long as either needs it.
  frameLinks[portIfIndex] = link;
  const std::string name = "anvil_frames:" + std::to_string(portIfIndex);
  // Reading gets a process of its own because it blocks on the descriptor, while the agent's loop
  // blocks on signals.
  ose::PROCESS reader = ose::create_process(
      ose::OS_PRI_PROC, name.c_str(),
      [this, portIfIndex, link] {
        std::vector<uint8_t> buf(kMaxFrame);
        for (;;) {
          ose::wait_fd(link->fd(), EPOLLIN);
          ssize_t n;
          // The device is emptied before the next wait. A frame reported longer than the buffer is
          // skipped, since passing on its length would read past the end.
          while ((n = link->receive(buf.data(), buf.size())) > 0)
            if (size_t(n) <= buf.size()) deliverFrame(portIfIndex, buf.data(), size_t(n));
        }
      },
      0, 15, 0, 0, nullptr, 0, 0);
  ose::start(reader);
}

// What the agent does with a packet to send: one with its link header
// leaves by the port its +8 names; a bare datagram of an IP layer (link
// header length 0) is forwarded as the network processor forwards it, by
// the realm's routes and ARP entries.
void FakeHalAgent::sendFrame(ose::SIGNAL* pdu) {
  const ose::OSBUFSIZE size = ose::sigsize(&pdu);
  if (size < kPduData) return;
  const uint32_t end = ose::get32(pdu, kPduEnd);
  // The end offset counts from the start of the data and comes from the sender, so it is checked
  // against the real buffer before anything is read by it.
  if (kPduData + size_t(end) > size) return;
  const uint32_t linkLength = ose::get8(pdu, kPduLinkLength), linkOffset = ose::get8(pdu, kPduLinkOffset);
  if (linkLength == 0 && PduLayerType(ose::get32(pdu, kPduSource)) == kIpLayerType) return forwardDatagram(pdu);
  // Both MAC addresses must be present, because the source address is read below at +6.
  if (linkOffset + 12 > end) return;
  // The upper half of the interface index names the port: 0x80010100 becomes 0x80010000. Frame
  // links for this path must therefore be bound under an index whose lower half is 0.
  uint32_t port = ose::get32(pdu, kPduDest) & 0xFFFF0000;
  // A LAG has no device of its own, so the frame leaves by a member marked as flood port. Without
  // one the index stays the LAG's, and transmit() drops the frame unless a link is bound to it.
  auto lag = lags.find(port);
  if (lag != lags.end())
    for (const auto& [member, m] : lag->second.members)
      if (m.floodPort) port = member;
  // The address the IP layer sends from is the port's.
  std::memcpy(portMacs_[port].data(), bytes(pdu) + kPduData + linkOffset + 6, 6);
  transmit(port, bytes(pdu) + kPduData + linkOffset, end - linkOffset);
}

void FakeHalAgent::transmit(uint32_t port, const uint8_t* frame, size_t length) {
  // A port without a bound device drops the frame silently, so tests that bind none need no setup.
  auto link = frameLinks.find(port);
  if (link != frameLinks.end()) link->second->send(frame, length);
}

void FakeHalAgent::forwardDatagram(ose::SIGNAL* pdu) {
  const uint32_t realmId = ose::get8(pdu, kPduVRouter);
  auto realm = realms.find(realmId);
  const uint32_t room = ose::get8(pdu, kPduRoom);
  const uint32_t end = ose::get32(pdu, kPduEnd);
  // At least the 20 bytes of a plain IPv4 header must follow the header room, so that the
  // destination at +16 can be read.
  if (realm == realms.end() || room + 20 > end) return;
  const uint8_t* ip = bytes(pdu) + kPduData + room;
  const uint32_t dst = ose::get32(ip, 16);
  uint32_t port = ose::get32(pdu, kPduDest), nextHop = ose::get32(pdu, kPduNextHop);
  // A packet that names its interface skips the route lookup, and a next hop it brings along is
  // kept even when a route is used.
  if (!port) {
    const FakeRoute* route = routeFor(realm->second, dst);
    if (!route || !route->ipIfIndex) return;
    port = route->ipIfIndex;
    // A route with next hop 0 is directly attached, so the destination itself is the address to
    // resolve.
    if (!nextHop) nextHop = route->nextHop ? route->nextHop : dst;
  }
  if (!nextHop) nextHop = dst;
  // Only a port bound to a device carries traffic.
  if (!frameLinks.count(port)) return;
  std::vector<uint8_t> frame(14 + end - room);
  auto entry = arp.find({realmId, nextHop});
  // Broadcasts come before the ARP lookup, since they go to the all-ones address and have no entry
  // to find.
  if (dst == 0xFFFFFFFF || isDirectedBroadcast(realm->second, dst)) {
    std::memset(frame.data(), 0xFF, 6);
  } else if (entry != arp.end()) {
    std::memcpy(frame.data(), entry->second.data() + 8, 6);
    // The ARP entry names the port its neighbour is reached by, and that replaces the one from the
    // route or the packet.
    port = ose::get32(entry->second.data(), 4);
  } else {
    // No ARP entry: the IP layer is to resolve the next hop.
    passUp(realmId, ipIfOf(realmId, port), kReasonArpMiss, nextHop, bytes(pdu) + kPduData + room, end - room, false);
    return;
  }
  // The source address was noted by sendFrame() from an earlier framed packet on this port. Until
  // one has been sent it is all zeros.
  std::memcpy(frame.data() + 6, portMacs_[port].data(), 6);
  ose::put16(frame.data(), 12, 0x0800);
  std::memcpy(frame.data() + 14, ip, end - room);
  transmit(port, frame.data(), frame.size());
}

bool FakeHalAgent::isDirectedBroadcast(const FakeRealm& realm, uint32_t address) const {
  for (const auto& [key, route] : realm.routes) {
    const auto [destination, length] = key;
    // Prefixes of 31 and 32 bits have no broadcast address, and a default route describes no
    // network of its own.
    if (length == 0 || length >= 31 || !route.ipIfIndex) continue;
    const uint32_t mask = ~(~0u >> length);
    // For 0x0A020000/16, 0x0A02FFFF has all its host bits set and matches, while 0x0A020304 does
    // not.
    if ((address & mask) == (destination & mask) && (address | mask) == 0xFFFFFFFF) return true;
  }
  return false;
}

void FakeHalAgent::deliverFrame(uint32_t portIfIndex, const uint8_t* frame, size_t length) {
  if (length < 14) return;
  // BPDUs go to the bridge listeners and are handled before the IP interfaces are searched, so
  // they need none on the port.
  if (std::memcmp(frame, kBpduGroup, 6) == 0) return deliverBpdu(portIfIndex, frame, length);
  // The IP interface over the port, and its realm.
  for (const auto& [key, ipIf] : ipIfs) {
    if (key.second != portIfIndex) continue;
    const uint16_t type = ose::get16(frame, 12);
    if (type == 0x0806) {
      passUp(key.first, ipIf.ipIfId, kReasonArp, 0, frame, length, true);
    } else if (type == 0x0800 && length >= 34) {
      const auto [reason, nextHop] = classify(key.first, frame + 14);
      // A datagram for the layer itself has no interface named: the layer
      // finds it by the destination.
      passUp(key.first, reason == kReasonPolicyIsCp ? 0 : ipIf.ipIfId, reason, nextHop, frame, length, true);
    }
    // The first IP interface over the port decides, so a frame goes to one realm, and a frame of
    // another type is dropped.
    return;
  }
}

// The reason the network processor gives for a datagram it passes up (the
// IP layer's codes), with the next hop to resolve.
std::pair<uint32_t, uint32_t> FakeHalAgent::classify(uint32_t realmId, const uint8_t* ip) const {
  const uint32_t dst = ose::get32(ip, 16);
  // The low four bits count the header in 32-bit words. More than 5, as in 0x46, means that
  // options follow.
  if ((ip[0] & 0x0F) > 5) return {kReasonOptions, 0};
  // Addresses starting with 0xE are multicast, and those in 0xE00000xx are the reserved block:
  // 0xE0000005 is reserved, 0xE1000001 is not.
  if ((dst >> 28) == 0xE) return {(dst & 0xFFFFFF00) == 0xE0000000 ? kReasonReservedMulticast : kReasonMulticast, 0};
  auto realm = realms.find(realmId);
  if (dst == 0xFFFFFFFF || (realm != realms.end() && isDirectedBroadcast(realm->second, dst))) return {kReasonIsCp, 0};
  // The layer's own addresses are the destinations of its redirect rules
  // (to the control point, action type 3).
  constexpr uint32_t kRedirectToCp = 3;
  for (const auto& [handle, rule] : rules) {
    if (rule.realm != realmId || ose::get32(rule.rule.bytes, 32) != kRedirectToCp) continue;
    const uint8_t* r = rule.rule.bytes;
    // The range includes both ends, so a rule for a single address has the two equal. This check
    // precedes the TTL check, so a datagram for the layer itself is delivered even with a TTL of
    // 1.
    if (ose::get32(r, 8) <= dst && dst <= ose::get32(r, 12)) return {kReasonPolicyIsCp, 0};
  }
  // A datagram that would have to be forwarded with a TTL of 1 or 0 cannot be, and goes up
  // instead.
  if (ip[8] <= 1) return {kReasonTtl, 0};
  const FakeRoute* route = realm == realms.end() ? nullptr : routeFor(realm->second, dst);
  if (!route || !route->ipIfIndex) return {kReasonUnicastMiss, 0};
  // A datagram with a route is not forwarded here. It goes up as an ARP miss naming the address to
  // resolve: the route's next hop, or the destination when the route is direct.
  return {kReasonArpMiss, route->nextHop ? route->nextHop : dst};
}

void FakeHalAgent::passUp(uint32_t realmId, uint32_t ipIf, uint32_t reason, uint32_t nextHop, const uint8_t* data,
                          size_t length, bool framed) {
  auto realm = realms.find(realmId);
  // A realm without a watched client is left before the credit check, so its packets do not count
  // as dropped for credit.
  if (realm == realms.end() || !realm->second.watched) return;
  // Each packet costs one unit. With a credit of 2 the third packet is counted and dropped, until
  // the client grants more.
  if (realm->second.credit == 0) {
    ++droppedForCredit;
    return;
  }
  --realm->second.credit;
  // A bare datagram gets the room of the link header the layer builds.
  const size_t link = framed ? 14 : 0, room = 14;
  // A framed packet already holds the 14 bytes of link header, a bare datagram gets them as room
  // in front. A 42-byte ARP frame is padded to 60, and a bare datagram of 100 bytes takes 114.
  const size_t padded = std::max(length + room - link, kMinFrame);
  ose::SIGNAL* pdu = ose::alloc(ose::OSBUFSIZE(kPduData + padded + 8), kPacketSignal);
  // Everything after the signal number is zeroed, which also fills the padding and the fields not
  // set below.
  std::memset(bytes(pdu) + 4, 0, kPduData + padded + 4);
  ose::put32(pdu, kPduDest, ipIf);
  ose::put32(pdu, kPduNextHop, nextHop);
  ose::put32(pdu, kPduSource, kAgentSource);
  ose::put32(pdu, kPduReason, reason);
  ose::put8(pdu, kPduVRouter, uint8_t(realmId));
  ose::put8(pdu, kPduLinkLength, uint8_t(link));
  ose::put8(pdu, kPduRoom, uint8_t(room));
  const bool arpFrame = reason == kReasonArp;
  uint32_t kind = arpFrame ? 0x80000000 : 0x40000000;
  // Broadcast is tested first, because its first byte also has the group bit that marks multicast.
  // A bare datagram has no MAC address to look at and gets neither mark.
  if (framed && std::memcmp(data, "\xFF\xFF\xFF\xFF\xFF\xFF", 6) == 0)
    kind |= 0x10000000;
  else if (framed && (data[0] & 1))
    kind |= 0x20000000;
  ose::put32(pdu, kPduFlags, kind);
  ose::put32(pdu, kPduEnd, uint32_t(padded));
  // A framed packet is copied to the start of the data and a bare one 14 bytes in, so the IP
  // header lies at the same offset in both.
  std::memcpy(bytes(pdu) + kPduData + room - link, data, length);
  ose::put32(pdu, kPduData + padded, kPduGuard);
  // A device's reader process may be the one running this, so the agent's pid is given as sender
  // explicitly.
  ose::send_w_s(&pdu, pid_, realm->second.watched);
}

void FakeHalAgent::deliverBpdu(uint32_t portIfIndex, const uint8_t* frame, size_t length) {
  const bool tagged = ose::get16(frame, 12) == 0x8100;
  // The VLAN id is the low 12 bits of the tag: 0x6064 gives 0x064, which is 100. The bits above it
  // are dropped.
  const uint32_t vlanId = tagged && length >= 16 ? ose::get16(frame, 14) & 0x0FFF : 0;
  // The member the frame reaches a VLAN by: the port, or the LAG it is in.
  uint32_t via = portIfIndex;
  // VLANs list a LAG as their member and not the ports inside it, so a frame from such a port is
  // looked up under the LAG's index.
  for (const auto& [lagIndex, l] : lags)
    if (l.members.count(portIfIndex)) via = lagIndex;
  const size_t padded = std::max(length, kMinFrame);
  for (const auto& [vlanIndex, vlan] : vlans) {
    auto listener = bridges.find(vlanIndex);
    auto member = vlan.members.find(via);
    // A copy needs both a process registered for the VLAN's interface and the port, or its LAG,
    // among the members.
    if (listener == bridges.end() || member == vlan.members.end()) continue;
    // A tagged frame reaches the VLAN with its id. An untagged one reaches each VLAN in which the
    // member is untagged, so it may be delivered more than once.
    if (tagged ? vlan.id != vlanId : !member->second.untagged) continue;
    // Each listener gets a buffer of its own, since sending gives the buffer away.
    ose::SIGNAL* pdu = ose::alloc(ose::OSBUFSIZE(kPduData + padded + 8), kPacketSignal);
    std::memset(bytes(pdu) + 4, 0, kPduData + padded + 4);
    ose::put32(pdu, kPduDest, member->second.dnlinkIfIndex);
    ose::put32(pdu, kPduSource, kAgentSource);
    ose::put32(pdu, kPduEnd, uint32_t(padded));
    std::memcpy(bytes(pdu) + kPduData, frame, length);
    ose::put32(pdu, kPduData + padded, kPduGuard);
    ose::send(&pdu, listener->second);
  }
}

void await_clients_built_after_agent(std::initializer_list<const char*> clients) {
  constexpr ose::SIGSELECT kClientEnded = 0x7E4F;
  for (const char* client : clients) {
    ose::PROCESS early = 0;
    // The hunt looks without waiting; a client that is not running yet needs nothing and is passed
    // over.
    if (!ose::hunt(client, 0, &early, nullptr)) continue;
    ose::SIGNAL* ended = ose::alloc(4, kClientEnded);
    // The attach comes before the restart is asked for, so the end of the client is reported to
    // this process.
    ose::attach(&ended, early);
    // Creating the file is the whole request; nothing is written to it.
    ose::close(ose::open("/ftl0/restart", ose::EFS_O_WRONLY | ose::EFS_O_CREAT, 0644));
    const ose::SIGSELECT endedSel[] = {1, kClientEnded};
    // There is no time limit here: the call returns when the client has ended. Clients later in
    // the list are not looked at after that.
    ose::SIGNAL* back = ose::receive(endedSel);
    ose::free_buf(&back);
    return;
  }
}

}  // namespace hal::test
