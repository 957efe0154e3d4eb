// The IP routing service module (VIPR): the part of the master agent that
// mirrors the IP layer of every realm (a virtual router, 0 to 254) into the
// NPs: the realm's IP interfaces, its routes, its ARP entries and its IP
// statistics.
//
// The IP layer adds its realm (4436), its interfaces (4416), routes (4420)
// and ARP entries (4426); the module keeps them in realm records and writes
// them to the NPs as objects of the IPPS kinds (aso_ipps_objects.h), which
// the driver's IPPS upcall completes. Routes of prefix length 0 and 1 reach
// the NPs as derived /2 routes that an explicit /2 route eclipses. The
// module publishes "ANVIL_L2L3" in the master agent once its NP is up.
//
// The control-plane packet path (svcmod_vipr_np_pdu.cpp): the IP layer's
// packet signals (3328) go into the NPs or, between realms, up to another
// realm's IP layer; what an NP sends up reaches the realm's IP layer as a
// packet signal that costs one credit (given back by 4445). Only the master
// agent talks to the IP layers: every other agent relays its packets to it
// (4447). IP fragments a classifier rule sends up are reassembled
// (svcmod_vipr_np_frag.h).
//
// Everything runs in the agent process, one event at a time. Traces go to
// SM_VIPR.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <vector>

#include "hal/agent/support/np4gsx/aso/npdd/ts/np_ts.h"
#include "hal/agent/svcmod.h"
#include "hal/agent/svcmod/np4gsx/svcmod_vipr_np_frag.h"
#include "hal/agent/utils/np4gsx/aso_ipps_objects.h"
#include "hw/np4gs3/npdd.h"
#include "ose/ose.h"

namespace hal {

class SvcMod_VIPR_NP;
class SvcMod_VIPR_RealmInfo;

// The layer type of an ifIndex (its top four bits).
enum : uint32_t {
  kViprLayerCorral = 1,
  kViprLayerIp = 4,
  kViprLayerVlan = 5,
  kViprLayerLag = 6,
  kViprLayerEthMgmt = 7,
  kViprLayerEth = 8
};
constexpr uint32_t vipr_layer_type(uint32_t ifIndex) { return ifIndex >> 28; }

// The route action flags the module sets (the route object reads some of
// them under its own names).
enum : uint16_t {
  FWD_ACT_FORWARD = 0x0001,
  FWD_ACT_TO_CP = 0x0004,
  FWD_ACT_FIREWALL = 0x0010,
  FWD_ACT_LOCAL_SUBNET = 0x0040,
  FWD_ACT_INTER_REALM = 0x1000,
  FWD_ACT_ARP_MISS = 0x2000,
  FWD_ACT_VLAN_BCAST = 0x4000,
  FWD_ACT_CORRAL = 0x8000
};

// What made a route object: none (being removed), the IP layer's own route,
// or one derived from the realm's route of prefix length 0 or 1.
enum aso_fwd_entry_type_t : uint32_t {
  FWD_ENTRY_NONE = 0,
  FWD_ENTRY_EXPLICIT = 1,
  FWD_ENTRY_PL_ZERO = 2,
  FWD_ENTRY_PL_ONE = 3
};

// A circular list of objects through their links; a link not in a list has
// no neighbours.
class vipr_list {
 public:
  vipr_list() { head_.next = head_.previous = &head_; }
  vipr_list(const vipr_list&) = delete;
  vipr_list& operator=(const vipr_list&) = delete;

  void append(aso_list_link_s& link, void* object);
  static void unlink(aso_list_link_s& link);
  static bool linked(const aso_list_link_s& link) { return link.next != nullptr; }
  // Unlinks every object, telling none of them.
  void forget();
  bool empty() const { return head_.next == &head_; }
  // The objects in order (a copy: the walk may unlink them).
  template <class Object>
  std::vector<Object*> objects() const {
    std::vector<Object*> all;
    for (const aso_list_link_s* l = head_.next; l != &head_; l = l->next)
      all.push_back(static_cast<Object*>(l->object));
    return all;
  }

 private:
  aso_list_link_s head_;
};

// One route as the IP layer gives it (hal_vipr_fwd_entry_add_s).
struct vipr_fwd_entry_s {
  uint32_t address = 0;
  uint32_t prefixLength = 0;
  uint32_t nextHop = 0;
  uint32_t ifIndex = 0;  // 0: the control point
  uint8_t subnetBroadcast = 0;
};

// A route of prefix length 0 or 1 the realm holds, kept to reinstate the
// /2 routes it derives.
struct vipr_short_route_s {
  uint8_t present = 0;
  vipr_fwd_entry_s entry;
};

struct arp_key_t {
  uint32_t address = 0;
  uint32_t ifIndex = 0;
};
struct ltArpkey {
  bool operator()(const arp_key_t& a, const arp_key_t& b) const {
    return a.address != b.address ? a.address < b.address : a.ifIndex < b.ifIndex;
  }
};
struct fwd_key_t {
  uint32_t address = 0;
  uint16_t prefixLength = 0;
};
struct ltFwdkey {
  bool operator()(const fwd_key_t& a, const fwd_key_t& b) const {
    return a.address != b.address ? a.address < b.address : a.prefixLength < b.prefixLength;
  }
};

// A firewall route service: routes through its address carry its PCB.
struct route_service_t {
  uint16_t pcbIndex = 0;
};

// One IP interface of a realm on its lower interface (port, LAG or VLAN).
class SvcMod_VIPR_If_Entry {
 public:
  SvcMod_VIPR_If_Entry(uint32_t ifIndex, SvcMod_VIPR_RealmInfo* realm, AnvilNP* agent)
      : m_ifIndex(ifIndex), m_realmInfo(realm), m_agent(agent) {}

  // The IP settings to the lower interface's module (0, or 10 when it
  // refuses); nothing for an interface without one.
  uint32_t enable();
  uint32_t disable();
  // VRRP router vrid (1 to 16) active or standby: 10 for another id.
  uint32_t setVrrpState(uint8_t active, uint8_t vrid);

  uint32_t m_ifIndex;
  uint32_t m_viprIfId = 0;  // its low 12 bits are the interface context
  uint32_t m_mtu = 1500;
  uint8_t m_encaps = 0;
  uint32_t m_vrrpActiveMask = 0;  // bit n - 1: router n active
  SvcMod_VIPR_RealmInfo* m_realmInfo;
  AnvilNP* m_agent;

 private:
  uint32_t configIP(bool on);
  // Through the port or LAG module; `offMtu` is the MTU a disable passes.
  template <class Module>
  uint32_t configLowerIP(Module& module, bool on, uint32_t offMtu);
};

// One ARP entry of a realm, written to the NPs as one ARP object per port
// it resolves to.
class SvcMod_VIPR_Arp_Entry {
 public:
  SvcMod_VIPR_Arp_Entry(AnvilNP* agent, SvcMod_VIPR_RealmInfo* realm, uint32_t ipAddr, uint32_t ifIndex)
      : m_agent(agent), m_ifIndex(ifIndex), m_ipAddr(ipAddr), m_realmInfo(realm) {}
  // Its NP objects removed; its routes go to the control point (host
  // routes of a directly attached subnet are removed).
  ~SvcMod_VIPR_Arp_Entry();
  SvcMod_VIPR_Arp_Entry(const SvcMod_VIPR_Arp_Entry&) = delete;
  SvcMod_VIPR_Arp_Entry& operator=(const SvcMod_VIPR_Arp_Entry&) = delete;

  // 0, or 10 (traced) when the entry's interface cannot take it.
  uint32_t addAsoArpEntries();
  uint32_t addAsoArpEntry(uint32_t portIfIndex);
  uint32_t removeAsoArpEntry(uint32_t portIfIndex);
  uint32_t removeAsoArpEntries();
  bool addLagMember(uint32_t portIfIndex);
  bool removeLagMember(uint32_t portIfIndex);
  // A VLAN entry's MAC is now behind this port or LAG (0: none known): its
  // ARP objects and the routes it resolves follow. 0.
  uint32_t moveAsoArpEntries(uint32_t newIf);
  // Its routes follow m_outItfHandle: to the port, or to the control point
  // as ARP misses.
  void moveAsoFwdEntries(uint32_t newIf);
  // The NP's copy read into the request (4431): false (traced) when it
  // cannot be asked; else the query answers it.
  bool queryAsoArpEntry(ose::SIGNAL** request);
  uint32_t getRealm() const;
  // Lets go of its routes and ARP objects without touching the NPs (the
  // realm's tables go with it).
  void forget();

  vipr_list m_routes;   // routes whose next hop it resolves
  vipr_list m_asoArps;  // its ARP objects
  // A VLAN entry's place in the address module: the ARP list of its MAC's
  // entry or the list of the entries waiting for that (VLAN, MAC) (null:
  // neither), and the key of that VLAN and MAC.
  std::vector<SvcMod_VIPR_Arp_Entry*>* m_macBinding = nullptr;
  uint64_t m_macBindingKey = 0;
  AnvilNP* m_agent;
  uint32_t m_ifIndex;
  uint32_t m_ipAddr;
  hal_mac_addr_s m_macAddr;
  SvcMod_VIPR_RealmInfo* m_realmInfo;
  uint32_t m_vlanId = 0;
  uint32_t m_outItfHandle = 0;
  uint8_t m_encaps = 0;

 private:
  // The ARP objects and the handle of the port or LAG; false (traced) when
  // it is unknown.
  bool attachTo(uint32_t newIf);
};

// A directly attached subnet on a VLAN interface, with the host routes the
// packet path makes for it.
class SvcMod_VIPR_DASVI_Fwd_Entry {
 public:
  SvcMod_VIPR_DASVI_Fwd_Entry(uint32_t address, uint16_t prefixLength, SvcMod_VIPR_RealmInfo* realm)
      : m_address(address), m_prefixLength(prefixLength), m_realmInfo(realm) {}
  // Its host routes removed.
  ~SvcMod_VIPR_DASVI_Fwd_Entry();
  SvcMod_VIPR_DASVI_Fwd_Entry(const SvcMod_VIPR_DASVI_Fwd_Entry&) = delete;
  SvcMod_VIPR_DASVI_Fwd_Entry& operator=(const SvcMod_VIPR_DASVI_Fwd_Entry&) = delete;

  // A host of the subnet whose ARP entry is known gets its /32 route.
  void addHostFwdEntry(SvcMod_VIPR_Arp_Entry* arp, SvcMod_ASO_Fwd_Object* subnetRoute);
  // Removes the host routes that address/prefixLength strictly contains.
  void deleteContainedHosts(uint32_t address, uint32_t prefixLength);

  uint32_t m_address;
  uint16_t m_prefixLength;
  SvcMod_VIPR_RealmInfo* m_realmInfo;
  vipr_list m_hosts;
};

// The realm's software counters of the control-plane packet path.
struct vipr_realm_counters_s {
  uint64_t halViprPdus = 0;  // packets sent up to the IP layer
  uint64_t viprHalPdus = 0;  // packets from the IP layer
  uint64_t noCredits = 0;    // packets dropped for lack of credit
  uint64_t noCreditsBurst = 0;
  uint64_t noCreditsRun = 0;  // the current run of such drops (not reported)
};

// One realm: its object tables, interfaces, ARP entries, DASVI subnets,
// route services and counters. Made at its first add, kept until the
// module ends (a realm remove empties it).
class SvcMod_VIPR_RealmInfo {
 public:
  static constexpr uint32_t kSubscriberObjects = 4096, kSystemObjects = 0x20000;

  SvcMod_VIPR_RealmInfo(uint32_t realm, AnvilNP* agent);
  ~SvcMod_VIPR_RealmInfo();
  SvcMod_VIPR_RealmInfo(const SvcMod_VIPR_RealmInfo&) = delete;
  SvcMod_VIPR_RealmInfo& operator=(const SvcMod_VIPR_RealmInfo&) = delete;

  // Its four object tables, with the driver's handle: 0, or 10.
  uint32_t init(uint32_t ippsHandle, SvcMod_VIPR_NP* module);
  // Empties the realm: DASVI subnets, ARP entries, routes and interfaces.
  void cleanup(SvcMod_VIPR_NP* module);
  // A non-zero subscriber gets 4096 routes and ARP objects, 0 131072.
  void setSubscriber(uint8_t subscriber);

  SvcMod_VIPR_If_Entry* findIfEntry(uint32_t ifIndex);
  // The first in ifIndex order whose id has that context.
  SvcMod_VIPR_If_Entry* findIfEntryFromContext(uint16_t context);
  SvcMod_VIPR_If_Entry* createIfEntry(uint32_t ifIndex, AnvilNP* agent);
  void deleteIfEntry(uint32_t ifIndex);
  bool usePduCredit();
  // Credits back, saturating at the largest credit.
  void addPduCredit(uint32_t increment);
  void addNp(np_mask_t mask);
  void removeNp(np_mask_t mask);

  SvcMod_VIPR_DASVI_Fwd_Entry* createDasviFwdEntry(uint32_t address, uint16_t prefixLength);
  SvcMod_VIPR_DASVI_Fwd_Entry* findDasviFwdEntry(uint32_t address, uint16_t prefixLength);
  void deleteDasviFwdEntry(uint32_t address, uint16_t prefixLength);
  void deleteContainedDasviHosts(uint32_t address, uint32_t prefixLength);
  SvcMod_VIPR_DASVI_Fwd_Entry* findBestDasviFwdEntry(uint32_t host);

  // 0, or -1 without memory; remove: -1 when absent.
  int addRouteService(uint32_t address, uint16_t pcbIndex);
  int removeRouteService(uint32_t address);
  route_service_t* findRouteService(uint32_t address);

  SvcMod_VIPR_Arp_Entry* findArpEntry(uint32_t address, uint32_t ifIndex);

  std::unique_ptr<SvcMod_ASO_Fwd_Object_Table> m_fwdTable;
  std::unique_ptr<SvcMod_ASO_Arp_Object_Table> m_arpTable;
  std::unique_ptr<SvcMod_ASO_FwdQuery_Object_Table> m_fwdQueryTable;
  std::unique_ptr<SvcMod_ASO_ArpQuery_Object_Table> m_arpQueryTable;
  ose::PROCESS m_viprPid = 0;
  uint32_t m_viprIfIndex = 0;
  ose::OSATTREF m_attachRef = 0;
  uint8_t m_attached = 0;
  // The processes whose end the realm's attach signals announce: only an
  // attach signal from one of them empties the realm.
  std::vector<ose::PROCESS> m_supervisors;
  std::map<arp_key_t, std::unique_ptr<SvcMod_VIPR_Arp_Entry>, ltArpkey> m_arpEntries;
  std::map<fwd_key_t, std::unique_ptr<SvcMod_VIPR_DASVI_Fwd_Entry>, ltFwdkey> m_dasviEntries;
  vipr_list m_arpMissRoutes;
  vipr_realm_counters_s m_counters;
  IpFragCounters m_fragCounters;
  vipr_short_route_s m_plZero, m_plOneLow, m_plOneHigh;
  uint32_t m_realm;
  uint8_t m_subscriber = 0;
  uint32_t m_pduCredit = 0;
  std::map<uint32_t, std::unique_ptr<SvcMod_VIPR_If_Entry>> m_ifEntries;
  std::map<uint32_t, route_service_t> m_routeServices;

 private:
  AnvilNP* agent_;
};

// The NP senders of the packet path (np_ts.h, hw/np4gs3/npdd.h); a test
// may put recorders in their place.
struct vipr_transmit_s {
  uint32_t (*rawItf)(uint8_t* rbuf, const uint8_t* itf) = hw::np4gs3::np_ts_sndData_raw_itf;
  uint32_t (*raw)(uint8_t* rbuf, const uint32_t* block) = np_ts_sndData_raw;
  uint32_t (*prot)(uint8_t* rbuf, const np_ts_prot_parms_s* parms) = np_ts_sndData_prot;
  uint32_t (*protItf)(uint8_t* rbuf, const np_ts_prot_itf_parms_s* parms) = np_ts_sndData_prot_itf;
};

class SvcMod_VIPR_NP : public SvcMod_NP, public IpFragOwner {
 public:
  static constexpr uint32_t kDispatchEntries = 17, kRealms = 255;

  explicit SvcMod_VIPR_NP(AnvilNP* agent);
  ~SvcMod_VIPR_NP() override;

  // The fragment ager (10 when it cannot start), the IPPS upcall (44
  // IPPS_RCV_CTRL_REG_FAIL when refused) and the forwarding parameters (10
  // when they cannot be made), then the framework's registration.
  int init() override;
  int cleanup() override;
  const utils::dispatch_map_s* getDispatchMap() const override;
  uint32_t getDispatchMapSize() const override { return kDispatchEntries; }
  // The NPs to every table; the master agent publishes its service.
  void addNp(np_mask_t mask) override;
  void removeNp(np_mask_t mask) override;

  // The requests, each taking the signal over.
  bool handleIfAddReqSig(ose::SIGNAL** sig);
  bool handleIfRmReqSig(ose::SIGNAL** sig);
  bool handleIfSetVrrpStateReqSig(ose::SIGNAL** sig);
  bool handleFwdEntryAddReqSig(ose::SIGNAL** sig);
  bool handleFwdEntryRmReqSig(ose::SIGNAL** sig);
  bool handleFwdEntryQueryReqSig(ose::SIGNAL** sig);
  bool handleArpEntryAddReqSig(ose::SIGNAL** sig);
  bool handleArpEntryRmReqSig(ose::SIGNAL** sig);
  bool handleArpEntryQueryReqSig(ose::SIGNAL** sig);
  bool handleQueryIpGlobalStatsReqSig(ose::SIGNAL** sig);
  bool handleQueryIpIntfStatsReqSig(ose::SIGNAL** sig);
  bool handleRealmAddReqSig(ose::SIGNAL** sig);
  bool handleRealmRmReqSig(ose::SIGNAL** sig);
  bool handlePduCreditReqSig(ose::SIGNAL** sig);
  bool handleViprAttachSig(ose::SIGNAL** sig);
  // A packet of the IP layer into the NPs or to another realm.
  bool handlePacketSendSig(ose::SIGNAL** sig);
  // A packet another agent relayed (4447), from one of its peers.
  bool handleViprUpcallSig(ose::SIGNAL** sig);
  // A packet an NP sent up (from the port module, or from another realm):
  // processed here in the master agent, else relayed to it. The buffer
  // stays the caller's. 0.
  uint32_t if_data_upcall(uint32_t ifIndex, uint8_t* rbuf, uint8_t headerType, uint8_t component, uint8_t reason,
                          const uint8_t* redirection);
  // The packet to its realm's IP layer as a packet signal. 0.
  uint32_t local_if_data_upcall(uint32_t ifIndex, uint8_t* rbuf, uint8_t headerType, uint8_t component, uint8_t reason,
                                const uint8_t* redirection);
  // The Internet checksum of `length` bytes (0 over a correct message).
  static uint32_t icmp_cksum(const uint8_t* message, uint32_t length);

  // The reassembly's view of the module.
  IpFragCounters& fragCounters(uint8_t number) override;
  uint8_t fragSubscriber(uint8_t number) override;
  uint32_t fragSend(uint8_t* rbuf, const np_ts_prot_parms_s& parms) override;

  // The driver's IPPS completions, to the object of each. 0.
  uint32_t ipps_upcall(const hw::np4gs3::np_upcall_s& upcall);

  // The realm's record once added (null for 255 and above, or never added).
  SvcMod_VIPR_RealmInfo* realm(uint32_t number) const;
  // The record of a realm add, made (its tables initialised) or reused;
  // null (traced) when it cannot be made.
  SvcMod_VIPR_RealmInfo* addRealm(uint32_t number);

  uint8_t getSubscriber(uint32_t number);
  SvcMod_VIPR_If_Entry* findIfEntryFromContext(uint32_t number, uint16_t context);
  SvcMod_ASO_Fwd_Object* findFwdObject(uint32_t number, uint32_t address, uint32_t prefixLength);

  // One route of the realm, of a type (aso_fwd_entry_type_t).
  bool addFwdEntry(SvcMod_VIPR_RealmInfo* realm, const vipr_fwd_entry_s& entry, uint32_t type);
  bool rmFwdEntry(SvcMod_VIPR_RealmInfo* realm, const vipr_fwd_entry_s& entry, uint32_t type);
  // Unlinked and removed from every NP.
  void deleteFwdObject(SvcMod_ASO_Fwd_Object* route);
  // a/la strictly contains b/lb.
  static bool routeContainsRoute(uint32_t a, uint32_t la, uint32_t b, uint32_t lb);

  // The firewall route services of the virtual-services module: 0, -1
  // (no memory; remove: absent), 10 for a realm not added.
  int addRouteService(uint32_t number, uint32_t address, uint16_t pcbIndex);
  int removeRouteService(uint32_t number, uint32_t address);
  route_service_t* findRouteService(uint32_t number, uint32_t address);

  // The VLAN id and MAC of the realm's first ARP entry of the address: 0,
  // -1 when none, 10 for a realm not added.
  int ipToMacAddr(uint32_t number, uint32_t address, uint32_t* vlanId, hal_mac_addr_s* mac);
  // A LAG gained or lost a member: the ARP entries on the LAG follow.
  void addLagMember(uint32_t lagIfIndex, uint32_t memberIfIndex);
  void removeLagMember(uint32_t lagIfIndex, uint32_t memberIfIndex);

  bool serviceRegistered() const { return m_serviceRegistered != 0; }
  // Every query takes a correlator range of its own, so that an answer
  // names the request it answers.
  void seedCorrelator(SvcMod_ASO_Query_Object* query);

  uint32_t m_ippsHandle = 0;
  std::unique_ptr<SvcMod_ASO_FwdParms_Object_Table> m_fwdParmsTable;
  std::unique_ptr<SvcMod_ASO_CounterQuery_Object_Table> m_counterQueryTable;
  std::unique_ptr<SvcMod_ASO_EntryCounterQuery_Object_Table> m_entryCounterQueryTable;
  std::unique_ptr<SvcMod_VIPR_RealmInfo> m_realms[kRealms];
  // Never sized: every route has no counter.
  SvcMod_Index_Pool m_counterIndexPool{0};
  np_mask_t m_npMask = 0;
  uint8_t m_serviceRegistered = 0;
  vipr_transmit_s m_transmit;
  IpFragReassembly m_frags{*this};

 private:
  bool configureFwdParms();
  void registerService();
  void deregisterService();
  // The common steps of a request: the reply number, the version (unless
  // `version` is false) and the size (status 1, INVALID_ARG); false when it
  // was answered or freed.
  bool accepted(ose::SIGNAL** sig, ose::OSBUFSIZE size, bool version = true);
  // The realm named at +28, or null when the request was answered failed.
  SvcMod_VIPR_RealmInfo* requestRealm(ose::SIGNAL** sig);
  // The entry count at +32 of a batch of `entryBytes` entries: 0 when the
  // request was answered failed (no entries, or more than it holds).
  uint32_t batchCount(ose::SIGNAL** sig, uint32_t entryBytes);
  // The route request of a batch entry: false (answered failed) for a
  // prefix length above 32.
  bool readFwdEntry(ose::SIGNAL** sig, uint32_t at, bool add, vipr_fwd_entry_s& entry);
  // One route of a remove request, with what it eclipsed reinstated:
  // false when it cannot be removed.
  bool rmRequestedRoute(SvcMod_VIPR_RealmInfo* r, const vipr_fwd_entry_s& e);
  // A prefix-length-1 route's two quarters, the default's reinstated.
  bool rmHalfRoute(SvcMod_VIPR_RealmInfo* r, const vipr_fwd_entry_s& e);
  void reinstate(SvcMod_VIPR_RealmInfo* realm, const vipr_short_route_s& route, uint32_t address, uint32_t type,
                 const char* name);
  // The route's fields toward the interface the entry names; false when
  // the route is to be dropped.
  bool routeTo(SvcMod_VIPR_RealmInfo* realm, SvcMod_ASO_Fwd_Object* route, const vipr_fwd_entry_s& entry);
  // Toward an Ethernet port, or a LAG when `lag`.
  bool routeToPort(SvcMod_VIPR_RealmInfo* realm, SvcMod_ASO_Fwd_Object* route, const vipr_fwd_entry_s& entry, bool lag);
  // The query of the table that awaits this answer, by its correlator.
  SvcMod_ASO_Query_Object* queryAnswered(SvcMod_ASO_Object_Table& table, const hw::np4gs3::np_upcall_s& upcall);
  void routeUpcall(const hw::np4gs3::np_upcall_s& upcall);
  void arpUpcall(const hw::np4gs3::np_upcall_s& upcall);
  void realmQueryUpcall(const hw::np4gs3::np_upcall_s& upcall, bool route);
  bool queryIpStats(ose::SIGNAL** sig, const aso_object_key_t& key, uint32_t context, np_mask_t npMask);

  // The packet path (svcmod_vipr_np_pdu.cpp). A packet signal's parts, read
  // once its fields were checked against its size.
  struct PduParts;
  void sendMacFrame(const PduParts& pdu);
  void sendMacFrameToVlan(const PduParts& pdu);
  // The NP interface handle of a LAG's flood port, 0 (traced) when none.
  uint32_t lagFloodPortHandle(uint32_t lagIfIndex);
  // The handle a packet toward an NP interface handle leaves by: the
  // handle itself, or a trunk's flood port; 0 (traced) when none.
  uint32_t sendingHandle(uint32_t itfHandle);
  // The interface context of the realm's IP interface on the VLAN of a
  // multicast id: false (traced) when there is none.
  bool vlanContext(uint32_t number, uint32_t mid, uint16_t& context);
  // True when the signal went to an IP layer (a local ARP miss).
  bool sendIpPacket(ose::SIGNAL** sig, const PduParts& pdu);
  bool sendIpToVlan(ose::SIGNAL** sig, const PduParts& pdu, uint8_t* rbuf);
  // The port that `ifIndex` names: itself, or the port of its layer when
  // the table has no entry of its own (a VLAN member's uplink).
  uint32_t portLayerOf(uint32_t ifIndex);
  // The LAG that `ifIndex` names, likewise (a VLAN member's peer is the
  // LAG's uplink).
  uint32_t lagLayerOf(uint32_t ifIndex);
  // The NP interface handle of a port's ifIndex, 0 (traced) when none.
  uint32_t portHandle(uint32_t ifIndex);
  // A transmit buffer holding `bytes` followed by zeros up to `length`,
  // null (traced) when none can be had.
  static uint8_t* transmitBuffer(const uint8_t* bytes, uint32_t count, uint32_t length);
  // The buffer to another realm's IP layer as if an NP had sent it up.
  void toRealm(uint32_t dstIf, uint8_t* rbuf, uint8_t headerType, uint8_t reason, uint8_t l3stake);
  // The realm, interface context and l3stake of redirection data `d`:
  // false (traced) when the packet is dropped.
  bool redirectedTo(const uint8_t* d, const uint8_t* data, uint32_t length, uint8_t headerType, uint32_t& number,
                    uint16_t& context, uint32_t& l3stake);
  void relayToMaster(uint32_t ifIndex, uint8_t* rbuf, uint8_t headerType, uint8_t component, uint8_t reason,
                     const uint8_t* redirection);
  // Sends the signal to the realm's IP layer, or frees it and gives its
  // credit back when the realm has no live receiver.
  void deliver(SvcMod_VIPR_RealmInfo* r, ose::SIGNAL** pdu);

  // A packet of an IPv4 component and an ARP-miss reason: true when it
  // was finished here, not for the IP layer.
  bool finishedArpMiss(SvcMod_VIPR_RealmInfo* r, ose::SIGNAL* pdu, const uint8_t* rbuf, uint8_t component,
                       uint8_t reason, const uint8_t* redirection, uint32_t ifIndex);
  // ARP misses (svcmod_vipr_np_arp_miss.cpp), on ingress and on egress:
  // true when the packet signal, its next hop and interface set, is for the
  // IP layer; false when the packet was finished here (the caller frees the
  // signal and gives the credit back). The receive buffer's data start at
  // the IPv4 header.
  bool ingressArpMiss(SvcMod_VIPR_RealmInfo* r, ose::SIGNAL* pdu, const uint8_t* rbuf, bool forward);
  bool egressArpMiss(SvcMod_VIPR_RealmInfo* r, ose::SIGNAL* pdu, const uint8_t* redirection, uint32_t ifIndex);
  // The packet out of the interface of the host's resolved ARP entry.
  void forwardToDasviHost(SvcMod_VIPR_RealmInfo* r, const SvcMod_VIPR_DASVI_Fwd_Entry& subnet,
                          const SvcMod_VIPR_Arp_Entry& arp, const uint8_t* rbuf);
  // The packet flooded on the VLAN of the host's unresolved ARP entry.
  void floodToDasviHost(ose::SIGNAL* pdu, const SvcMod_VIPR_Arp_Entry& arp);
  // The viprIfId of the realm's IP interface on a lower interface, 0 when
  // it has none.
  static uint32_t viprIfIdOf(SvcMod_VIPR_RealmInfo* r, uint32_t ifIndex);

  uint32_t nextCorrelatorBase_ = 0;
};

// The function the driver calls for the module's IPPS upcalls: the module
// is the user value.
uint32_t svcmod_vipr_ipps_upcall(void* user, const hw::np4gs3::np_upcall_s& upcall);

}  // namespace hal
