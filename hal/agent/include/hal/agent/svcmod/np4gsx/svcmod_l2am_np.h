// The layer-2 address service module (L2AM): the part of each agent that
// keeps the MAC address tables of the NPs.
//
// It holds the unicast forwarding entries (static ones the protocol layers
// set, learned ones the NPs report, and permanent ones for the port MAC
// addresses of the VLAN members, which the VLAN module gives), the entries
// of the NPs' learn tables, and the multicast entries. It configures the
// NP's address parameters at start, takes the NPs' learn and age events
// into its tables, answers the address requests of the protocol layers
// (4768 to 4788), delivers the bridge PDUs the NPs send up to the process
// listening on their interface (4782 to 4799), and keeps the ARP entries of the IP module on VLAN
// interfaces pointed at the port or LAG behind their MAC address: an ARP
// entry whose MAC has no unicast entry waits, on a list of its VLAN and MAC
// so that a learn finds its own entries at once.
//
// Only NPs 2, 3 and 4 carry the address tables: only those bits of the NP
// masks reach the tables. The sum of unicast and learn-table entries is
// limited to 16384. Everything runs in the agent process, one event at a
// time. Traces go to SM_L2AM.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <unordered_map>
#include <vector>

#include "hal/agent/svcmod.h"
#include "hal/agent/utils/np4gsx/aso_ams_objects.h"
#include "hal/agent/utils/np4gsx/aso_object.h"
#include "hal/agent/utils/np4gsx/aso_tms_objects.h"
#include "hw/np4gs3/npdd.h"
#include "ose/ose.h"

namespace hal {

class SvcMod_VIPR_Arp_Entry;

class SvcMod_L2AM_NP : public SvcMod_NP {
 public:
  static constexpr uint32_t kDispatchEntries = 13;
  static constexpr np_mask_t kAddressNps = 0x3800;  // NPs 2, 3 and 4
  static constexpr uint32_t kMaxMacEntries = 16384;
  static constexpr uint32_t kVlanIds = 4095;  // 0 to 4094
  static constexpr uint32_t kParmsTypes = 4;

  explicit SvcMod_L2AM_NP(AnvilNP* agent);

  int init() override;
  int cleanup() override;
  const utils::dispatch_map_s* getDispatchMap() const override;
  uint32_t getDispatchMapSize() const override { return kDispatchEntries; }
  void addNp(np_mask_t npMask) override;
  void removeNp(np_mask_t npMask) override;

  // The address requests, each taking the signal over.
  bool handleL2AmUcAddReqSig(ose::SIGNAL** sig);
  bool handleL2AmUcRmReqSig(ose::SIGNAL** sig);
  bool handleL2AmUcQueryReqSig(ose::SIGNAL** sig);
  bool handleL2AmUcPurgeReqSig(ose::SIGNAL** sig);
  bool handleL2AmUcLrnAddReqSig(ose::SIGNAL** sig);
  bool handleL2AmUcLrnRmReqSig(ose::SIGNAL** sig);
  bool handleL2AmMcAddReqSig(ose::SIGNAL** sig);
  bool handleL2AmMcRmReqSig(ose::SIGNAL** sig);
  bool handleL2AmMcQueryReqSig(ose::SIGNAL** sig);
  // Bridge PDUs: the sender becomes (stops being) the listener of an
  // interface; a listener's credit for tagged ones; a frame another agent
  // relays.
  bool handleL2AmBridgeAddReqSig(ose::SIGNAL** sig);
  bool handleL2AmBridgeRmReqSig(ose::SIGNAL** sig);
  bool handleL2AmPduCreditReqSig(ose::SIGNAL** sig);
  bool handleL2AmUpcallSig(ose::SIGNAL** sig);

  // A MAC learned (or set static) on a port or LAG: false when refused.
  bool learnUcMacAddress(uint16_t vlanId, const hal_mac_addr_s& mac, uint32_t ifIndex, uint8_t isStatic,
                         uint16_t sourceNp);
  // A MAC aged out (static 0) or removed (static 1): false when refused.
  bool ageUcMacAddress(uint16_t vlanId, const hal_mac_addr_s& mac, uint8_t isStatic);
  // A VLAN member's port MAC address as a permanent entry.
  bool addPortMacAddress(uint16_t vlanId, const hal_mac_addr_s& mac);
  bool rmPortMacAddress(uint16_t vlanId, const hal_mac_addr_s& mac);
  // Deletes the learn-table entry of (VLAN, MAC) on the NPs of the mask.
  bool removeMacAddressFromLrnTable(uint16_t npMask, uint16_t vlanId, const hal_mac_addr_s& mac);
  // 0 with the unicast entry's ifIndex, or 10 when it has none.
  uint32_t findMacAddress(uint32_t vlanId, const hal_mac_addr_s& mac, uint32_t* ifIndex);
  // The ARP entry follows the MAC's entry, or waits for it: 0, or 10 when
  // the entry is bound already or the VLAN id is beyond 4094.
  uint32_t bindArpToMac(SvcMod_VIPR_Arp_Entry* arp, uint32_t vlanId, const hal_mac_addr_s& mac);
  // The ARP entry leaves the list it is on (the IP module deletes it).
  void unbindArp(SvcMod_VIPR_Arp_Entry* arp);
  // A port joined or left the LAG of the trunk: the ARP entries behind the
  // LAG's MACs in the VLAN follow its members. 1.
  uint32_t lagMembershipChange(uint32_t vlanId, uint8_t trunkId);
  void arpUpdateUcMacTable(SvcMod_ASO_Mac_Object* entry, uint32_t vlanId, uint32_t ifIndex);
  // The purge steps of one entry of the unicast and learn tables.
  void purgeUcMacTable(SvcMod_ASO_Mac_Object* entry, uint32_t vlanId, uint32_t ifIndex);
  void purgeUcLrnMacTable(SvcMod_ASO_Mac_Object* entry, uint32_t vlanId, uint32_t ifIndex);
  // A redirected layer-2 frame from the port module, delivered here on the
  // master agent and relayed to it (4799) on the others; the buffer stays
  // the caller's. 0.
  uint32_t if_data_upcall(uint32_t ifIndex, uint8_t* rbuf, uint8_t headerType, uint8_t component, uint8_t reason,
                          const uint8_t* redirection);
  // The delivery itself: a BPDU to the listener of its interface (its
  // VLAN's, tagged, while a credit is left). 0.
  uint32_t local_if_data_upcall(uint32_t ifIndex, uint8_t* rbuf, uint8_t headerType, uint8_t component, uint8_t reason,
                                const uint8_t* redirection);
  // One listener an interface: 0 (a new one replaces the old); 0, or 10
  // when there is none; 0.
  uint32_t addBpduListener(uint32_t ifIndex, ose::PROCESS process);
  uint32_t findBpduListener(uint32_t ifIndex, ose::PROCESS* process) const;
  uint32_t rmBpduListener(uint32_t ifIndex);

  // The driver's upcalls. 0.
  uint32_t ams_upcall(const hw::np4gs3::np_upcall_s& upcall);
  uint32_t msg_upcall(const hw::np4gs3::np_upcall_s& upcall);

  static aso_object_key_t macKey(uint32_t vlanId, const hal_mac_addr_s& mac);
  // The same key as one word.
  static uint64_t macWord(uint32_t vlanId, const hal_mac_addr_s& mac);
  // The ARP entries waiting for the MAC in the VLAN, in the order they came.
  const std::vector<SvcMod_VIPR_Arp_Entry*>& waitingArps(uint32_t vlanId, const hal_mac_addr_s& mac) const;
  // The (VLAN, MAC) pairs with ARP entries waiting.
  size_t waitingMacCount() const { return m_waitingArps.size(); }

  uint32_t amsHandle() const { return m_amsHandle; }
  uint32_t msgHandle() const { return m_msgHandle; }

  SvcMod_ASO_AmsParms_Object_Table m_amsParmsTable;
  SvcMod_ASO_Mac_Object_Table m_ucMacTable;
  SvcMod_ASO_Mac_Object_Table m_lrnMacTable;
  SvcMod_ASO_Mac_Object_Table m_mcMacTable;
  SvcMod_ASO_TmsRABI_Object_Table m_tmsRabiTable;

  // The tagged BPDUs that may still be delivered.
  struct PduCreditStore {
    static constexpr uint32_t kInitial = 120;
    uint32_t credit = kInitial;
    bool usePduCredit();
    // Saturates rather than wrap to a small credit.
    void addPduCredit(uint32_t increment);
  };
  using ifLessThan = std::less<uint32_t>;
  std::map<uint32_t, ose::PROCESS, ifLessThan> m_bpduListeners;
  PduCreditStore m_pduCredits;

 private:
  // The answer of a request: status 0, or 1 with return code 0. True.
  bool succeeded(ose::SIGNAL** sig);
  bool failed(ose::SIGNAL** sig);
  // The entry count of a list request, when the request holds them all;
  // false with the request answered.
  bool entryList(ose::SIGNAL** sig, uint32_t* count);
  // Runs `step` on each entry of a list request in order (a VLAN id beyond
  // 4094 refused first with `invalidVlan`, when given); the first entry it
  // refuses (traced by it) answers status 1, the earlier ones staying. True.
  using EntryStep = std::function<bool(uint32_t vlanId, const hal_mac_addr_s& mac, const uint8_t* entry)>;
  bool eachEntry(ose::SIGNAL** sig, const char* handler, const char* invalidVlan, const EntryStep& step);
  // Writes the four parameter objects to the own NP; false on a failure.
  bool configureParms();
  // The ARP entry joins the end of a list.
  static void bindTo(std::vector<SvcMod_VIPR_Arp_Entry*>& list, SvcMod_VIPR_Arp_Entry* arp);
  // The ARP entry joins the end of the entries waiting for the MAC.
  void waitFor(uint64_t key, SvcMod_VIPR_Arp_Entry* arp);
  // The bound ARP entries of a MAC entry wait for it again, with no port.
  void detachArps(SvcMod_ASO_Mac_Object& entry);
  // The NP interface handle of a port or LAG; false (traced) when unknown.
  bool ifHandleOf(uint32_t ifIndex, uint32_t* handle);
  // The entry of the query's key, or the first, or the one after the key.
  SvcMod_ASO_Mac_Object* queried(ose::SIGNAL* sig, SvcMod_ASO_Mac_Object_Table& table);
  // Queues the purge walks of both trees; false (traced) for an interface
  // it cannot purge.
  bool queuePurges(SvcMod_ASO_TmsRABI_Object& rabi, uint32_t vlanId, uint32_t ifIndex);
  uint32_t macEntryCount() const { return m_ucMacTable.objectCount + m_lrnMacTable.objectCount; }
  // The interface a frame arrived on: the port, or its LAG; false (traced)
  // when neither is known.
  bool arrivalInterface(uint32_t ifIndex, uint32_t* arrival);
  // The listener and VLAN-side interface of a tagged BPDU on VLAN
  // `vlanId`: false (traced) when it is not delivered.
  bool vlanListener(uint32_t vlanId, uint32_t arrival, ose::PROCESS* listener, uint32_t* vlanSide);
  // An untagged BPDU without a listener of its arrival interface, to the
  // listener of the VLAN it is an untagged member of: 0.
  uint32_t untaggedVlanBpdu(const uint8_t* frame, uint32_t length, uint32_t arrival);
  // Sends the frame to the listener as a packet signal; false when no
  // signal can be had.
  bool sendBpdu(ose::PROCESS listener, const uint8_t* frame, uint32_t length, uint32_t dstIf, uint32_t arrival,
                uint8_t vlanId);

  uint32_t m_amsHandle = 0;
  uint32_t m_msgHandle = 0;
  // The ARP entries waiting for their MAC, by the (VLAN, MAC) of macWord;
  // a pair leaves with its last entry.
  std::unordered_map<uint64_t, std::vector<SvcMod_VIPR_Arp_Entry*>> m_waitingArps;
};

}  // namespace hal
