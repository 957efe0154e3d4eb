// A stand-in for the hardware-abstraction agent "anvil", as the protocol
// layers see it: it runs as "anvil", publishes its services through the name
// service, and answers every request with the same buffer as request + 1,
// the tag and the header's unused bytes unchanged, status 0, or status 1 for
// what the agent refuses. It keeps what the requests build (ports, LAGs,
// policers, VLANs and their members, MAC tables, realms with their routes,
// ARP entries and credit, policy rules), records every signal it gets,
// sends the agent's notices when asked, and can be told to stay silent, to
// answer late or to die in the middle of a request.
//
// It runs as a process of the standalone kernel (start), or as the process
// of a test load module put in place of anvil (run). Its tables are plain
// members: a test of the same Linux process reads and changes them between
// signals. Further requests are served by adding to `handlers`.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "hal/agent/hal_signals.h"
#include "hal/api/fake_hal_corral.h"
#include "hal/api/fake_policy_service.h"
#include "ose/ose.h"

namespace utils {
class Dispatcher;
}
namespace hw {
class FrameLink;
}

namespace hal::test {

// One signal the agent received, as it arrived.
struct FakeRequest {
  ose::SIGSELECT number;
  ose::PROCESS from;
  std::vector<uint8_t> bytes;

  size_t size() const { return bytes.size(); }
  // The field at `off`; 0 when it does not lie inside the signal.
  uint8_t u8(size_t off) const;
  uint16_t u16(size_t off) const;
  uint32_t u32(size_t off) const;
};

// What the agent does with a request it was told about (plan).
enum class Answer {
  normal,
  silent,  // frees it unanswered
  late,    // answers it after a while, serving others meanwhile
  die,     // ends itself, the request unanswered
};

// What a handler decides about a request: the reply's status, return code
// and detail, or no reply at all.
struct Outcome {
  uint8_t status = HalHeader::kStatusOk;
  uint32_t code = 0;
  uint32_t detail = 0;
  bool reply = true;
  static Outcome failed(uint32_t code = 0, uint32_t detail = 0) { return {HalHeader::kStatusFailed, code, detail}; }
  static Outcome none() { return {HalHeader::kStatusOk, 0, 0, false}; }
};

struct FakePort {
  uint32_t portId = 0;
  uint32_t ifIndex = 0;    // 0 while not registered
  ose::PROCESS owner = 0;  // the process that registered it
  bool enabled = false;
  uint8_t media = 0;
  std::vector<uint8_t> config;  // the last configuration record
  uint8_t autoNegComplete = 1, duplex = 1, speed = 2, link = 1;
  std::vector<uint32_t> rxCounters, txCounters;  // from +32 of the statistics replies
};

struct FakeLagMember {
  uint16_t weight = 0;
  uint8_t floodPort = 0;
};
struct FakeLag {
  uint32_t trunk = 0;
  bool enabled = false;
  std::map<uint32_t, FakeLagMember> members;  // by port ifIndex
};

struct FakePolicer {
  hal_tm_policer_parms_s parms;
  uint32_t forwarded1 = 0, forwarded2 = 0, discarded = 0;
};

struct FakeVlanMember {
  uint32_t dnlinkIfIndex = 0;
  uint8_t untagged = 0, groupFilter = 0, learn = 0, forward = 0;
  uint64_t rxFrames = 0, txFrames = 0, rxDiscards = 0, mtuExceeded = 0;
};
struct FakeVlan {
  uint8_t subscriber = 0;
  uint32_t realm = 0, id = 0;
  uint8_t learning = 0, bridgeMode = 0;
  std::map<uint32_t, FakeVlanMember> members;  // by port ifIndex
};

using Mac = std::array<uint8_t, 6>;
// A MAC table is ordered by VLAN id, then address.
using MacKey = std::pair<uint32_t, Mac>;
struct FakeMacEntry {
  uint32_t ifIndex = 0;
  uint32_t type = hal_l2am_mac_entry_s::kLearned;
};

struct FakeIpIf {
  uint32_t reserved = 0, mtu = 0, ipIfId = 0;
  uint8_t encapsulation = 0;
};
struct FakeRoute {
  uint32_t nextHop = 0, ipIfIndex = 0;
};
struct FakeRealm {
  uint8_t subscriber = 0;
  uint32_t ipIfIndex = 0;
  uint32_t credit = 0;       // the packet credit the agent may spend on it
  ose::PROCESS watched = 0;  // the IP layer it watches, 0 for none
  ose::OSATTREF watch = 0;
  bool downloadsSuspended = false;
  std::map<std::pair<uint32_t, uint32_t>, FakeRoute> routes;  // by destination and prefix length
};

struct FakeRule {
  uint8_t subscriber = 0;
  uint32_t realm = 0;
  hal_policy_rule_s rule;
  uint8_t counter = 0;  // the counter was given
  uint32_t value = 0;   // the rule's counter index (0xffffffff: none)
  ose::PROCESS owner = 0;
  uint64_t hits = 0;
};

class FakeHalAgent {
 public:
  FakeHalAgent();

  // Before start or run.
  std::string name = "anvil";
  std::vector<std::string> services{kHalL2L3Service, kHalPolicyService, kHalCorralService};
  uint32_t trunkIds = 8;     // LAGs beyond these many are refused
  bool policyMaster = true;  // false: rule-hit queries are refused
  FakePort& addPort(uint32_t portId);

  // Starts the agent as a process of the caller's block.
  void start(ose::OSPRIORITY priority = 15);
  // Serves in the calling process instead (a test module's process).
  [[noreturn]] void run();
  // Kills it; its tables are kept, replies it held are lost.
  void kill();
  ose::PROCESS pid() const { return pid_; }

  // The next request numbered `number` (0: the next of any number) is
  // answered as `how` says; a late answer `lateBy` ms after it came.
  void plan(ose::SIGSELECT number, Answer how, ose::OSTIME lateBy = 0);

  // How the agent serves a request of a number: the size below which it is
  // refused, and the handler that decides and fills in the reply (it may
  // replace the buffer). Tests and later services add and replace entries.
  using Handler = std::function<Outcome(ose::SIGNAL** sig, ose::PROCESS from)>;
  struct Service {
    ose::OSBUFSIZE size;
    Handler handle;
  };
  std::map<ose::SIGSELECT, Service> handlers;

  // The agent's notices to a port's owner, sent in its name.
  void sendLinkNotice(ose::PROCESS to, uint32_t portIfIndex, uint8_t link, uint8_t duplex, uint8_t speed);
  void sendRegRequest(ose::PROCESS to, uint32_t portId);
  void sendMediaNotice(ose::PROCESS to, uint32_t portRef, uint16_t copperMap);

  // An entry the agent learnt.
  void learn(const Mac& mac, uint32_t vlanId, uint32_t ifIndex, bool multicast = false);

  // Every signal received that is not the name service's, in order.
  std::vector<FakeRequest> requests;
  int count(ose::SIGSELECT number) const;
  const FakeRequest* last(ose::SIGSELECT number) const;

  std::map<uint32_t, FakePort> ports;                            // by port id
  std::map<uint32_t, FakeLag> lags;                              // by LAG ifIndex
  std::map<std::pair<uint8_t, uint32_t>, FakePolicer> policers;  // by subscriber and port ifIndex
  std::map<uint32_t, FakeVlan> vlans;                            // by VLAN ifIndex
  std::map<MacKey, FakeMacEntry> unicast, multicast;
  uint32_t l2Credit = 0;
  std::map<uint32_t, ose::PROCESS> bridges;  // the BPDU listener of each bridge ifIndex
  std::map<uint32_t, FakeRealm> realms;
  std::map<std::pair<uint32_t, uint32_t>, FakeIpIf> ipIfs;  // by realm and lower ifIndex
  std::map<std::pair<uint32_t, uint32_t>, std::array<uint8_t, HalViprArpAddReq::kRecordSize>> arp;  // by realm, address
  std::map<std::pair<uint32_t, uint32_t>, std::pair<uint8_t, uint8_t>> vrrp;  // state and VRID by realm, ifIndex
  std::map<uint32_t, FakeRule> rules;                                         // by handle
  std::map<uint8_t, uint16_t> ruleLimits;                                     // percent by subscriber
  uint32_t lastDownloadId = 0;
  FakePolicy policy;
  std::vector<uint32_t> endedRealms;  // realms dropped because their IP layer ended
  FakeCorral corral;                  // the virtual-services service (fake_hal_corral.h)

  // --- Frames on devices

  // Binds the port registered as `portIfIndex` to `link` (a TAP or UDP
  // frame carrier, platform/hw): a packet signal sent to the agent for the
  // port, or for a LAG whose flood member it is, leaves by the link from
  // its link header on; a frame for 01:80:C2:00:00:00 read on the link goes
  // up, from source 255 and padded to 60 bytes, to the BPDU listener of
  // every VLAN that has the port or its LAG as a member (untagged frames to
  // the VLANs where it is untagged, tagged ones by their VLAN id), addressed
  // to the member. Call it from a process of the kernel: a reader process
  // waits on the link.
  //
  // The port's IP traffic, as the network processor carries it: a frame
  // read there for an IP interface over the port goes up to its realm's IP
  // layer, in the agent's name and within the realm's credit (padded to 60
  // bytes, the Ethernet header in front, the reason at +20): ARP with
  // reason 0 to the interface; IP with options 4; to a multicast group 2
  // (224.0.0.x) or 8; to the limited or a directed broadcast 11; to an
  // address of a redirect rule of the realm 12 (to no interface); with TTL
  // 1 or less 10; without a route 7; else 5 with the next hop to resolve. A
  // bare datagram an IP layer sends (link header length 0) is forwarded by
  // the realm's routes (or to its +8 handle and +12 next hop) and ARP
  // entries, from the MAC the layer sends its own frames with on that port,
  // when that port is bound; without an ARP entry it goes back up with
  // reason 5.
  void bindFrames(uint32_t portIfIndex, const std::shared_ptr<hw::FrameLink>& link);
  std::map<uint32_t, std::shared_ptr<hw::FrameLink>> frameLinks;  // by port ifIndex
  uint32_t droppedForCredit = 0;                                  // frames the realms had no credit for

  // The agent's reasons for the IP packets it passes up.
  static constexpr uint32_t kReasonArp = 0, kReasonReservedMulticast = 2, kReasonOptions = 4, kReasonArpMiss = 5,
                            kReasonUnicastMiss = 7, kReasonMulticast = 8, kReasonTtl = 10, kReasonIsCp = 11,
                            kReasonPolicyIsCp = 12;

 private:
  struct Plan {
    ose::SIGSELECT number;
    Answer how;
    ose::OSTIME lateBy;
  };
  struct Held {
    ose::SIGNAL* reply;
    ose::PROCESS to;
  };

  // A new life watches none of the clients its last life watched.
  void forgetWatches();
  void serve(ose::SIGNAL* sig);
  void answer(ose::SIGNAL* sig, ose::PROCESS from, const Service& service, Plan plan);
  bool ownSignal(ose::SIGNAL* sig, ose::PROCESS from);
  Plan takePlan(ose::SIGSELECT number);
  void hold(ose::SIGNAL* reply, ose::PROCESS to, ose::OSTIME lateBy);
  void notify(ose::SIGNAL* sig, ose::PROCESS to);
  void watchRuleOwner(ose::PROCESS owner);
  void sendFrame(ose::SIGNAL* pdu);
  void transmit(uint32_t port, const uint8_t* frame, size_t length);
  void forwardDatagram(ose::SIGNAL* pdu);
  bool isDirectedBroadcast(const FakeRealm& realm, uint32_t address) const;
  void deliverFrame(uint32_t portIfIndex, const uint8_t* frame, size_t length);
  void deliverBpdu(uint32_t portIfIndex, const uint8_t* frame, size_t length);
  std::pair<uint32_t, uint32_t> classify(uint32_t realm, const uint8_t* ip) const;
  // A packet up to the realm's IP layer: `data` a frame (`framed`) or a
  // bare datagram.
  void passUp(uint32_t realm, uint32_t ipIf, uint32_t reason, uint32_t nextHop, const uint8_t* data, size_t length,
              bool framed);

  FakePort* portByIfIndex(uint32_t ifIndex);
  FakeVlanMember* member(ose::SIGNAL* sig, size_t vlanAt, size_t portAt);
  Outcome onPortQuery(ose::SIGNAL** sig);
  Outcome onPortReg(ose::SIGNAL* sig, ose::PROCESS from);
  Outcome onPortStats(ose::SIGNAL* sig, bool receive);
  Outcome onPortState(ose::SIGNAL* sig);
  Outcome onLag(ose::SIGNAL* sig);
  Outcome onLagMember(ose::SIGNAL* sig);
  Outcome onPolicerStats(ose::SIGNAL* sig);
  Outcome onVlanAdd(ose::SIGNAL* sig);
  Outcome onVlanQuery(ose::SIGNAL* sig);
  Outcome onAddresses(ose::SIGNAL* sig);
  Outcome onAddressQuery(ose::SIGNAL* sig);
  Outcome onPurge(ose::SIGNAL* sig);
  Outcome onRealmAdd(ose::SIGNAL* sig, ose::PROCESS from);
  Outcome onRealmRm(ose::SIGNAL* sig);
  Outcome onRouteAdd(ose::SIGNAL* sig);
  Outcome onRouteQuery(ose::SIGNAL* sig);
  const FakeRoute* routeFor(const FakeRealm& realm, uint32_t address, uint32_t longest = 32) const;
  uint32_t ipIfOf(uint32_t realm, uint32_t handle) const;
  // The policy service's handlers (fake_policy_service.cpp).
  void addPolicyService();
  Outcome onRuleAdd(ose::SIGNAL* sig, ose::PROCESS from);
  Outcome onRuleRm(ose::SIGNAL* sig);
  Outcome onManageDownload(ose::SIGNAL* sig);
  Outcome onPolicyStats(ose::SIGNAL* sig);
  Outcome onRuleHits(ose::SIGNAL* sig);

  ose::PROCESS pid_ = 0;
  utils::Dispatcher* dispatcher_ = nullptr;
  std::vector<Plan> plans_;
  std::map<uint32_t, Held> held_;  // late replies by their timer's id
  uint32_t nextHeld_ = 1;
  uint32_t nextHandle_ = 1;
  std::set<ose::PROCESS> ruleOwners_;  // the rule owners it watches
  std::map<uint32_t, Mac> portMacs_;   // the address an IP layer sends from, by port
};

// On the simulator's platform a layer looks for its agent once, when it is
// built: one built before the test module's agent existed runs without it.
// Called by a process of that module, which starts after its agent: when one
// of `clients` (the layers' processes) is there already, it may have been
// built too early, so the process asks the test to restart their module (the
// file "/ftl0/restart" of its card) and waits for the end of that client.
void await_clients_built_after_agent(std::initializer_list<const char*> clients);

}  // namespace hal::test
