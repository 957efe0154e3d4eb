// The virtual-service module (CORRAL, id 11): the layer 4-7 data path of
// the NPs. Only the master agent publishes "ANVIL_CORRAL" and owns the NP
// ring; every agent keeps the module's object tables following its NPs.
//
// This file holds the module frame: the tables and index pools of the
// hardware blocks (PCBs, target-table blocks, EPTs, proxy-IP tables), the
// NPs joining and leaving, client registration with its per-subscriber
// state, and the routing of the driver's completions to their objects.
//
// Everything runs in the agent process, one event at a time. Traces go to
// SM_CORRAL.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <type_traits>

#include "hal/agent/handled.h"
#include "hal/agent/svcmod.h"
#include "hal/agent/svcmod/np4gsx/svcmod_corral_cs.h"
#include "hal/agent/svcmod/np4gsx/svcmod_corral_tt.h"
#include "hal/agent/utils/np4gsx/aso_cms_objects.h"
#include "hal/agent/utils/np4gsx/aso_corral_objects.h"
#include "hal/agent/utils/np4gsx/aso_direct_objects.h"
#include "hal/agent/utils/np4gsx/aso_object.h"
#include "hw/np4gs3/npdd.h"
#include "ose/ose.h"

namespace hal {

class SvcMod_CORRAL_NP;

// The lookup mode of every find.
enum class hal_corral_query_type_t : uint32_t { Exact = 0, First = 1, Next = 2 };

// The element of `map` that a find of `id` in `mode` gives, or end: exact,
// the smallest id, or the one after `id` provided `id` itself is present.
// Any other mode is exact.
template <class Map>
typename Map::const_iterator corral_find_at(const Map& map, uint32_t id, uint32_t mode) {
  if (mode == uint32_t(hal_corral_query_type_t::First)) return map.begin();
  auto it = map.find(id);
  if (mode == uint32_t(hal_corral_query_type_t::Next) && it != map.end()) ++it;
  return it;
}
// Its object, or null.
template <class Map>
auto* corral_find(const Map& map, uint32_t id, uint32_t mode) {
  const auto it = corral_find_at(map, id, mode);
  return it == map.end() ? nullptr : &*it->second;
}

// A redundancy group: its mode (1 active) and, while it is not active, the
// peer's address per realm 0..254.
class SvcMod_CORRAL_RG {
 public:
  static constexpr uint32_t kRealms = 255;
  static constexpr uint8_t kActive = 1;

  explicit SvcMod_CORRAL_RG(uint32_t id) : rgID(id) {}
  // 0; -1 for a realm above 254 (nothing stored).
  int setRedirectAddress(uint32_t realm, uint32_t address);
  // 0 for a realm above 254 or without an address.
  uint32_t getRedirectAddress(uint32_t realm) const { return realm < kRealms ? redirect_[realm] : 0; }

  uint32_t rgID;
  uint8_t redundantMode = kActive;

 private:
  uint32_t redirect_[kRealms] = {};
};

// What the module has programmed for one subscriber, and its registered
// client. Created at the subscriber's first registration, emptied by
// deregistration or the client's end, kept for a later registration.
class SvcMod_CORRAL_SubInfo : public Handled<SvcMod_CORRAL_SubInfo> {
 public:
  SvcMod_CORRAL_SubInfo(uint8_t sub, SvcMod_CORRAL_NP* module) : m_sub(sub), m_svcMod(module) {}
  ~SvcMod_CORRAL_SubInfo();
  SvcMod_CORRAL_SubInfo(const SvcMod_CORRAL_SubInfo&) = delete;
  SvcMod_CORRAL_SubInfo& operator=(const SvcMod_CORRAL_SubInfo&) = delete;

  // Virtual services of the four kinds, by vsID: the add operations are for
  // ids not in the map (null, traced, without PCB); a delete of a service
  // other than L5 quiesces it and flushes its flows first.
  SvcMod_CORRAL_CS_VS* findVs(uint32_t vsId, uint32_t queryType) const;
  SvcMod_CORRAL_CS_VS* addL4Vs(uint32_t vsId);
  SvcMod_CORRAL_CS_VS* addL5Vs(uint32_t vsId);
  SvcMod_CORRAL_CS_VS* addFWVs(uint32_t vsId);
  SvcMod_CORRAL_CS_VS* addTDVs(uint32_t vsId);
  void deleteVs(uint32_t vsId);

  // Real services, by rsID: find, find or create with its PCB (null,
  // traced) and delete (a server other than L5 has its flows flushed
  // first).
  SvcMod_CORRAL_CS_RS* findRs(uint32_t rsId, uint32_t queryType) const;
  SvcMod_CORRAL_CS_RS* addRs(uint32_t rsId);
  void deleteRs(uint32_t rsId);
  // The address-translation bytes of the L4 bins that name the server
  // rewritten from it.
  void updateRsInfo(uint32_t rsId);
  // The firewall servers of (realm, address) take an ARP change.
  void arpUpdate(uint32_t realm, uint32_t address, uint32_t vlanId, const hal_mac_addr_s& mac);

  // Dynamic NATs and static NAT pairs, by id: find, create with PCBs for
  // ids not in the map (null, traced) and delete (a pair goes whole; an
  // absent id does nothing).
  SvcMod_CORRAL_CS_OUT_DNAT* findDnat(uint32_t dnatId, uint32_t queryType) const;
  SvcMod_CORRAL_CS_OUT_DNAT* addDnat(uint32_t dnatId);
  void deleteDnat(uint32_t dnatId);
  SvcMod_CORRAL_CS_SNAT* findSnat(uint32_t snatId, uint32_t queryType) const;
  SvcMod_CORRAL_CS_SNAT* addSnat(uint32_t snatId);
  void deleteSnat(uint32_t snatId);

  // Proxy-IP pools, by pool id: the existing one, or one made on a block
  // of 65 proxy-IP indexes and added on the NPs of the proxy mask (null,
  // traced, when no block or object can be had).
  SvcMod_ASO_PIP_Object* findPipObject(uint32_t pipId, uint32_t queryType) const;
  SvcMod_ASO_PIP_Object* addPipObject(uint32_t pipId);
  void deletePipObject(uint32_t pipId);
  // The pool's first index (made when absent), or all ones.
  uint32_t getPipIndex(uint32_t pipId);
  // An address added to, removed from or quiesced in a pool, the pool
  // rewritten: 0, or -1.
  int addPip(uint32_t pipId, uint32_t address);
  int rmPip(uint32_t pipId, uint32_t address);
  int quiescePip(uint32_t pipId, uint32_t address);

  // Target tables, by id: find, find or create (null, traced, without
  // memory) and delete. A table goes with its last member.
  SvcMod_CORRAL_TT* findTt(uint32_t ttId, uint32_t queryType) const;
  SvcMod_CORRAL_TT* addTt(uint32_t ttId);
  void deleteTt(uint32_t ttId);

  // Redundancy groups, by id: find, find or create (null, traced, without
  // memory) and delete. A missing group is active without redirect.
  SvcMod_CORRAL_RG* findRg(uint32_t rgId, uint32_t queryType) const;
  SvcMod_CORRAL_RG* addRg(uint32_t rgId);
  void deleteRg(uint32_t rgId);
  uint8_t getRedundantMode(uint32_t rgId) const;
  uint32_t getRedirectAddress(uint32_t rgId, uint32_t realm) const;
  // The virtual services of a group, and their VIPs, follow its mode.
  void updateRgMembers(uint32_t rgId);

  // Everything of the subscriber leaves the NPs; the client is forgotten.
  void cleanup();

  uint32_t m_attachRef = 0;
  uint8_t m_attached = 0;
  ose::PROCESS m_clientPid = 0;
  // The holder of "shcDatabase.<sub>", which writes the target tables.
  ose::PROCESS m_resultsPid = 0;
  uint8_t m_sub;
  // The tables outlive the services that leave them.
  std::map<uint32_t, std::unique_ptr<SvcMod_CORRAL_TT>> m_ttMap;
  std::map<uint32_t, std::unique_ptr<SvcMod_CORRAL_CS_VS>> m_vsMap;
  std::map<uint32_t, std::unique_ptr<SvcMod_CORRAL_CS_RS>> m_rsMap;
  std::map<uint32_t, std::unique_ptr<SvcMod_CORRAL_CS_OUT_DNAT>> m_dnatMap;
  // The outward object of each pair.
  std::map<uint32_t, std::unique_ptr<SvcMod_CORRAL_CS_SNAT>> m_snatMap;
  std::map<uint32_t, SvcMod_ASO_PIP_Object*> m_pipMap;
  std::map<uint32_t, std::unique_ptr<SvcMod_CORRAL_RG>> m_rgMap;
  SvcMod_CORRAL_NP* m_svcMod;
};

class SvcMod_CORRAL_NP : public SvcMod_NP {
 public:
  static constexpr uint32_t kDispatchEntries = 37, kSubscribers = 251;
  static constexpr uint32_t kTtBlocks = 2048, kEpts = 512, kPipIndexes = 2048, kPipBlock = 65;
  static constexpr uint32_t kMaxTtBlocks = 64, kTtBlockEntries = 512;
  // The NPs that carry the ring and the proxy-IP tables; the ring entry
  // the module uses.
  static constexpr np_mask_t kRingNps = 0x3800;
  static constexpr uint16_t kRingEntry = 1;

  explicit SvcMod_CORRAL_NP(AnvilNP* agent);
  ~SvcMod_CORRAL_NP() override;

  int init() override;
  int cleanup() override;
  const utils::dispatch_map_s* getDispatchMap() const override;
  uint32_t getDispatchMapSize() const override { return kDispatchEntries; }
  void addNp(np_mask_t npMask) override;
  void removeNp(np_mask_t npMask) override;

  void registerService();
  void deregisterService();

  // Client registration, its withdrawal and the client's end.
  bool handleRegisterReqSig(ose::SIGNAL** sig);
  bool handleDeregisterReqSig(ose::SIGNAL** sig);
  bool handleCorralAttachSig(ose::SIGNAL** sig);
  // The name server's news of "shcDatabase.<sub>" (user: the state's
  // handle).
  static void resultsPublished(const char* name, const char* path, uint32_t user);
  static void resultsWithdrawn(const char* name, const char* path, uint32_t user);
  // Redundancy groups, flow flushes and the picocode counters.
  bool handleRgAddReqSig(ose::SIGNAL** sig);
  bool handleRgDeleteReqSig(ose::SIGNAL** sig);
  bool handleRgQueryReqSig(ose::SIGNAL** sig);
  bool handleFlowFlushReqSig(ose::SIGNAL** sig);
  // A flow read from this agent's own NP.
  bool handleFlowQueryReqSig(ose::SIGNAL** sig);
  bool handlePicoQueryReqSig(ose::SIGNAL** sig);
  // Virtual services: add (a service of another type replaced), enable,
  // disable (force 0: quiesced only) and delete.
  bool handleVirtualServiceAddReqSig(ose::SIGNAL** sig);
  bool handleVirtualServiceEnableReqSig(ose::SIGNAL** sig);
  bool handleVirtualServiceDisableReqSig(ose::SIGNAL** sig);
  bool handleVirtualServiceDeleteReqSig(ose::SIGNAL** sig);
  // A service found exact, first or next, with its counters.
  bool handleVirtualServiceQueryReqSig(ose::SIGNAL** sig);
  // Target-table bins written (only by the subscriber's results process
  // or its client) and read back.
  bool handleTargetTableWriteReqSig(ose::SIGNAL** sig);
  bool handleTargetTableQueryReqSig(ose::SIGNAL** sig);
  // Service groups and real services: add (stopping at the first failing
  // record), enable, disable (force 0: nothing changes), delete, query.
  bool handleServiceGroupAddReqSig(ose::SIGNAL** sig);
  bool handleServiceGroupDeleteReqSig(ose::SIGNAL** sig);
  bool handleRealServiceAddReqSig(ose::SIGNAL** sig);
  bool handleRealServiceEnableReqSig(ose::SIGNAL** sig);
  bool handleRealServiceDisableReqSig(ose::SIGNAL** sig);
  bool handleRealServiceDeleteReqSig(ose::SIGNAL** sig);
  bool handleRealServiceQueryReqSig(ose::SIGNAL** sig);
  // Proxy-IP pools: addresses added, removed or quiesced by range (the
  // first failing address stops the request), and a pool's counters.
  bool handlePipAddReqSig(ose::SIGNAL** sig);
  bool handlePipDeleteReqSig(ose::SIGNAL** sig);
  bool handlePipQuiesceReqSig(ose::SIGNAL** sig);
  bool handlePipQueryReqSig(ose::SIGNAL** sig);
  // Dynamic NATs: add (or update: new outer address, subnets reconciled),
  // enable, disable, delete and a query with the counters.
  bool handleDnatAddReqSig(ose::SIGNAL** sig);
  bool handleDnatEnableReqSig(ose::SIGNAL** sig);
  bool handleDnatDisableReqSig(ose::SIGNAL** sig);
  bool handleDnatDeleteReqSig(ose::SIGNAL** sig);
  bool handleDnatQueryReqSig(ose::SIGNAL** sig);
  // Static NAT pairs: the same.
  bool handleSnatAddReqSig(ose::SIGNAL** sig);
  bool handleSnatEnableReqSig(ose::SIGNAL** sig);
  bool handleSnatDisableReqSig(ose::SIGNAL** sig);
  bool handleSnatDeleteReqSig(ose::SIGNAL** sig);
  bool handleSnatQueryReqSig(ose::SIGNAL** sig);

  // The VIP of a (realm, address), or null; a service joins the VIP of its
  // realm and lower address, made and installed with its first service (1;
  // 0 without PCB), and leaves it, the VIP going with its last service (1;
  // 0 when it was in none).
  SvcMod_CORRAL_CS_VIP* findVip(uint32_t realm, uint32_t address) const;
  int addVsToVip(SvcMod_CORRAL_CS_VS* vs);
  int removeVsFromVip(SvcMod_CORRAL_CS_VS* vs);

  // The subscriber's state, or null (none yet, or above 250).
  SvcMod_CORRAL_SubInfo* subInfo(uint32_t sub) const;

  // A real service of a record (`rec`, kSize bytes; its PCB index written
  // into it) made or updated and enabled: 1, or 0 (traced).
  uint32_t addRealService(uint8_t sub, uint8_t* rec);
  // The RIP of a (realm, address), or null; a real service joins the RIP
  // of its realm and lower address, made and installed with its first
  // server (1; 0 when it cannot be made), and leaves it, the RIP going
  // with its last server (1; 0 when it was in none).
  SvcMod_CORRAL_CS_RIP* findRip(uint32_t realm, uint32_t address) const;
  int addRsToRip(SvcMod_CORRAL_CS_RS* rs);
  int removeRsFromRip(SvcMod_CORRAL_CS_RS* rs);
  void updateRsInfo(uint32_t sub, uint32_t rsId);

  // A new PCB object on all NPs (type 15 until its owner builds it), or
  // null; its index back and the object removed.
  SvcMod_ASO_PCB_Object* getPcb();
  void freePcb(SvcMod_ASO_PCB_Object* pcb);
  // A run of *numBlocks target-table blocks (at most 64), each an object of
  // 512 entries on all NPs, into blocks[0..]; *address the first entry.
  // 1, or 0 with *numBlocks and *address 0 (nothing taken).
  uint32_t allocTtBlocks(uint8_t sub, uint32_t* numBlocks, SvcMod_ASO_TT_Object* blocks[kMaxTtBlocks],
                         uint16_t* address);
  void freeTtBlocks(uint8_t sub, SvcMod_ASO_TT_Object* blocks[kMaxTtBlocks]);
  // A new EPT with its counters cleared, or null; its index back and the
  // object removed.
  SvcMod_ASO_EPT_Object* getEpt();
  void freeEpt(SvcMod_ASO_EPT_Object* ept);
  // Clears `count` counters of a set on every NP: false when its reset
  // object cannot be made.
  bool resetCounter(uint32_t block, uint32_t set, uint32_t count);

  // A subscriber's group's mode (1 without state or group) and redirect
  // address (0 without).
  uint8_t getRedundantMode(uint32_t sub, uint32_t rgId) const;
  uint32_t getRedirectAddress(uint32_t sub, uint32_t rgId, uint32_t realm) const;
  // The flows of a PCB index deleted on every NP: 0, or -1 without the
  // software-action object; an all-ones index flushes nothing.
  int flushFlows(uint32_t pcbIndex);
  // A firewall's MAC on a VLAN naming a PCB on every NP: 1, or 0 (traced).
  uint32_t addFwMacAdd(const hal_mac_addr_s& mac, uint32_t vlan, uint32_t pcbIndex);
  // Its removal, when present: 1.
  uint32_t rmFwMacAdd(const hal_mac_addr_s& mac, uint32_t vlan);

  // The proxy-IP pool of a subscriber (the counter reads name it by its
  // subscriber), or null.
  SvcMod_ASO_PIP_Object* findPipObject(uint32_t sub, uint32_t pipId, uint32_t queryType);
  // A pool's table block goes back to the proxy-IP block pool.
  void freeBlockToPool(uint32_t blockIndex, uint32_t count);

  // The IP routing module's news of an ARP entry (a zero MAC: removed).
  // Every subscriber's firewall servers on that address follow it.
  void arpUpdate(uint32_t realm, uint32_t address, uint32_t vlanId, const hal_mac_addr_s& mac);
  // The IP routing module's ARP look-up, the MAC zeroed first.
  int ipToMacAddr(uint32_t realm, uint32_t address, uint32_t* vlanId, hal_mac_addr_s* mac);
  // A firewall route service enabled or disabled: to the IP routing module.
  int addRouteService(uint32_t realm, uint32_t address, uint16_t pcbIndex);
  int removeRouteService(uint32_t realm, uint32_t address);

  // The driver's completions, routed to their objects. 0.
  uint32_t mms_upcall(const hw::np4gs3::np_upcall_s& upcall);
  uint32_t msg_upcall(const hw::np4gs3::np_upcall_s& upcall);

  SvcMod_Index_Block_Pool m_pipBlockPool{0};
  uint32_t m_mmsHandle = 0;
  uint32_t m_msgHandle = 0;
  SvcMod_ASO_FwMac_Object_Table m_fwMacTable;
  SvcMod_ASO_FlowQuery_Object_Table m_flowQueryTable;
  SvcMod_ASO_CounterSetQuery_Object_Table m_counterSetQueryTable;
  SvcMod_Index_Block_Pool m_ttBlockPool{0};
  SvcMod_Index_Pool m_eptPool{0};
  SvcMod_ASO_Software_Action_Object_Table m_swActionTable;
  SvcMod_ASO_PCB_Object_Table m_pcbTable;
  SvcMod_ASO_TT_Object_Table m_ttTable;
  // The EPTs outlive the proxy-IP pools that give them back.
  SvcMod_ASO_EPT_Object_Table m_eptTable;
  SvcMod_ASO_NpRing_Object_Table m_npRingTable;
  SvcMod_ASO_NpRing_Object* m_npRing = nullptr;
  SvcMod_ASO_PIP_Object_Table m_pipTable{this};
  // The VIPs, by {realm, address}; they outlive the services that leave them.
  std::map<std::pair<uint32_t, uint32_t>, std::unique_ptr<SvcMod_CORRAL_CS_VIP>> m_vipMap;
  // The RIPs, by {realm, address}.
  std::map<std::pair<uint32_t, uint32_t>, std::unique_ptr<SvcMod_CORRAL_CS_RIP>> m_ripMap;
  std::unique_ptr<SvcMod_CORRAL_SubInfo> m_subInfo[kSubscribers];
  uint8_t m_registered = 0;

 private:
  // The tables that follow the NPs, in the order they join.
  SvcMod_ASO_Object_Table* const m_npTables[9];
  // The message completion of a guided write, by its command and table.
  void guidedUpcall(const hw::np4gs3::np_upcall_s& upcall);
  // The state of a request's subscriber, or null after answering it
  // "bad subscriber" (status 1).
  SvcMod_CORRAL_SubInfo* requestSubInfo(ose::SIGNAL** sig);
  // A query of `counters` counters of the set (block, set) for the request,
  // or null after answering the request as failed.
  SvcMod_ASO_CounterSetQuery_Object* counterQuery(ose::SIGNAL** sig, uint32_t block, uint32_t set, uint32_t counters);
  // Hands the request to its query, which answers it once the NPs of `nps`
  // answered.
  template <class Query>
  static void runQuery(Query* q, ose::SIGNAL** sig, np_mask_t nps) {
    q->requestSig = *sig;
    *sig = nullptr;
    q->query(nps);
  }
  // The same for a target-table write, refused to any process but the
  // subscriber's results process and client.
  SvcMod_CORRAL_SubInfo* requestTtWriter(ose::SIGNAL** sig);
  // The holder of the subscriber's "shcDatabase.<sub>" followed through
  // the name server, from its first registration to the module's end.
  void watchResults(SvcMod_CORRAL_SubInfo& info);
  void unwatchResults(SvcMod_CORRAL_SubInfo& info);
  // The request's service, or null after answering it "bad vsid" (status
  // 1).
  SvcMod_CORRAL_CS_VS* requestVs(ose::SIGNAL** sig, uint32_t vsId);
  // The same for a real service ("could not find rs").
  SvcMod_CORRAL_CS_RS* requestRs(ose::SIGNAL** sig, uint32_t rsId);
  // An add request's service of a kind prepared (made when `vs` is null)
  // and enabled: 0, or -1 (traced).
  int addVirtualService(SvcMod_CORRAL_SubInfo& info, SvcMod_CORRAL_CS_VS* vs, uint8_t serviceType, ose::SIGNAL* sig);
  // The records of a group or real-service add, in order, up to the first
  // failing one: the reply's status.
  uint8_t addRealServices(uint8_t sub, ose::SIGNAL* sig, size_t at, uint32_t count);
  // A pool request's ranges, address by address, through `step`: the
  // reply's status, or kNoReply when the subscriber check answered.
  using PipStep = int (SvcMod_CORRAL_SubInfo::*)(uint32_t pipId, uint32_t address);
  static constexpr uint8_t kNoReply = 0xFF;
  uint8_t applyPipRanges(ose::SIGNAL** sig, size_t poolIdAt, size_t countAt, PipStep step);
  // The request's DNAT or SNAT (exact), or null after answering it not
  // found (status 1).
  SvcMod_CORRAL_CS_OUT_DNAT* requestDnat(ose::SIGNAL** sig);
  SvcMod_CORRAL_CS_SNAT* requestSnat(ose::SIGNAL** sig);
  // An enable or disable of the request's DNAT or SNAT (`kind`): `apply`
  // on it (its result not checked), traced as `done`, status 0.
  template <class Nat>
  bool switchNat(ose::SIGNAL** sig, Nat* (SvcMod_CORRAL_NP::*request)(ose::SIGNAL**),
                 std::type_identity_t<int (Nat::*)()> apply, const char* kind, const char* done);
  // A delete of the request's id through `remove`, unknown ids ignored.
  bool deleteNat(ose::SIGNAL** sig, void (SvcMod_CORRAL_SubInfo::*remove)(uint32_t), const char* kind);
  // The end of the attach on a subscriber's client.
  static void detachClient(SvcMod_CORRAL_SubInfo& info);
};

}  // namespace hal
