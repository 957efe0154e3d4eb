// The VLAN service module: VLANs added and removed with their multicast ids
// and counters, their members (ports and LAGs) and their settings, the
// queries, the look-ups of the other modules and the driver's completions.

#include "hal/agent/svcmod/np4gsx/svcmod_vlan_np.h"

#include <algorithm>
#include <functional>
#include <vector>

#include "hal/agent/anvil_np.h"
#include "hal/agent/anvil_rc.h"
#include "hal/agent/hal_signals.h"
#include "hal/agent/haltrace.h"
#include "hal/agent/utils/np4gsx/aso_text.h"
#include "ose/bytes.h"

namespace hal {
namespace npdd = hw::np4gs3;

namespace {

// Logs under the VLAN component, so the calls below give just a level and a printf-style format
// with its arguments.
#define VLAN_TRACE(level, ...) HALTRACE(HAL_COMP_SM_VLAN, level, __VA_ARGS__)
// Traces the failure and answers the request with it.
#define VLAN_REFUSE(sig, ...)             \
  do {                                    \
    VLAN_TRACE(HAL_LVL_ERR, __VA_ARGS__); \
    failed(sig);                          \
  } while (0)

using Vlan = SvcMod_ASO_Vlan_Object;
using VlanIf = SvcMod_ASO_VlanIf_Object;
using Query = SvcMod_ASO_VlanIfQuery_Object;

// Interface types, as held in the top four bits of an ifIndex. The member requests branch on these
// two values to choose between the LAG path and the single-port path.
constexpr uint32_t kTypeLag = 6, kTypeEthernet = 8;
// Completion types compared with upcall.type. The VMS and IMS values are separate number spaces:
// kVmsUpdate and kImsConfigure are both 2, and only the callback that receives the value tells
// them apart.
constexpr uint16_t kVmsAdd = 1, kVmsUpdate = 2, kVmsCounters = 4, kVmsRemove = 5, kImsConfigure = 2;
// One record of a VMS add, update or remove completion: the completion code at byte 0 and the
// 16-bit VLAN id at byte 2.
constexpr uint32_t kVmsRecordBytes = 4;
// The counter request's fields.
constexpr uint32_t kCounterSet = 4, kCounterType = 8, kCounterHandle = 12, kReadOption = 16, kWholeSet = 17;
// A counter answer names its set at 4 and its type at 8.
constexpr uint32_t kAnswerKeyBytes = 9;

// Shifting out the low 28 bits leaves the type: 0x80000003 gives 8, an Ethernet port, and
// 0x60000001 gives 6, a LAG.
uint32_t type_of(uint32_t ifIndex) { return ifIndex >> 28; }

// The VLAN table and the VLAN interface table share this key form, with the ifIndex first and 0
// second. That is why key.first of a VLAN can be read back as its ifIndex in the add request and
// the look-ups.
aso_object_key_t vlan_key(uint32_t vlanIfIndex) {
  aso_object_key_t k;
  setKey(k, vlanIfIndex, 0);
  return k;
}

// The driver takes a plain function, so init registers this one together with the module's own
// pointer, which comes back as user and is cast to the same type here. A null user yields 0
// without touching the module.
uint32_t svcmod_vlan_vms_upcall(void* user, const npdd::np_upcall_s& upcall) {
  return user ? static_cast<SvcMod_VLAN_NP*>(user)->vms_upcall(upcall) : 0;
}

uint32_t svcmod_vlan_ims_upcall(void* user, const npdd::np_upcall_s& upcall) {
  return user ? static_cast<SvcMod_VLAN_NP*>(user)->ims_upcall(upcall) : 0;
}

// The handler is a template argument, so each row gets its own instantiation of svcmod_dispatch
// with the member function fixed at compile time, and the map needs to hold no member pointers.
template <bool (SvcMod_VLAN_NP::*handler)(ose::SIGNAL**)>
constexpr utils::dispatch_map_s entry(ose::SIGSELECT number) {
  return {number, svcmod_dispatch<SvcMod_VLAN_NP, handler>};
}

using M = SvcMod_VLAN_NP;
// The array has a fixed size from the header: more rows than kDispatchEntries do not compile, and
// fewer leave value-initialised rows at the end. Change the constant together with the rows.
const utils::dispatch_map_s svcmod_vlan_dispatch_map[SvcMod_VLAN_NP::kDispatchEntries] = {
    entry<&M::handleVlanAddReqSig>(HalVlanAddReq::kNumber),
    entry<&M::handleVlanRmReqSig>(HalVlanRmReq::kNumber),
    entry<&M::handleVlanAddIfReqSig>(HalVlanAddIfReq::kNumber),
    entry<&M::handleVlanSetIfReqSig>(HalVlanSetIfReq::kNumber),
    entry<&M::handleVlanRmIfReqSig>(HalVlanRmIfReq::kNumber),
    entry<&M::handleVlanQueryIfReqSig>(HalVlanQueryIfReq::kNumber),
    entry<&M::handleVlanQueryReqSig>(HalVlanQueryReq::kNumber),
};

// Clears every setting of a port in the VLAN.
void clear_port(Vlan& vlan, uint16_t tb, uint32_t tp) {
  // Changes just the bits held in the object. removePort and removeLag rely on the remove handler
  // calling vlan->add(kAllNps) afterwards to pass the cleared state on.
  vlan.setMember(tb, tp, 0);
  vlan.setUntagged(tb, tp, 0);
  vlan.setLearning(tb, tp, 0);
  vlan.setForwarding(tb, tp, 0);
  vlan.setGroupFilter(tb, tp, 0);
}

}  // namespace

// The pool deals in whole blocks of counters, not single ones. The add request turns a block
// number into a counter base by multiplying by kCountersPerBlock, and the remove request divides
// to get it back.
SvcMod_VLAN_NP::SvcMod_VLAN_NP(AnvilNP* agent) : SvcMod_NP(svcmod_id_t::VLAN, agent) {
  vlanCounterPool.setPoolSize(kCounterBlocks);
}

const utils::dispatch_map_s* SvcMod_VLAN_NP::getDispatchMap() const { return svcmod_vlan_dispatch_map; }

// Order matters: each registration yields the handle that the tables filled right after it need,
// the VMS handle for VLANs and counter queries and the IMS handle for VLAN interfaces. The first
// failure ends the method, so the base class is initialised only when both registrations and the
// L2AM look-up worked.
int SvcMod_VLAN_NP::init() {
  if (const uint32_t rc = npdd::np_vms_rcvCtrl_register(this, svcmod_vlan_vms_upcall, &vmsHandle_)) {
    VLAN_TRACE(HAL_LVL_ERR, "np_vms_rcvCtrl_register rc: 0x%0X (%s)", rc, asoRcToText(rc));
    return VMS_RCV_CTRL_REG_FAIL;
  }
  vlanTable.userHandle = vlanIfQueryTable.userHandle = vmsHandle_;
  // This pointer is fetched once and kept, unlike the LAG and MID modules, which are looked up on
  // each use. The agent must therefore already be able to return the L2AM module when init runs.
  vlanTable.l2am = static_cast<SvcMod_L2AM_NP*>(npAgent->getSvcMod(svcmod_id_t::L2AM));
  if (!vlanTable.l2am) {
    VLAN_TRACE(HAL_LVL_ERR, "can't get eth or l2am svcmod???");
    return VMS_RCV_CTRL_REG_FAIL;
  }
  if (const uint32_t rc = npdd::np_ims_rcvCtrl_register(this, svcmod_vlan_ims_upcall, &imsHandle_)) {
    VLAN_TRACE(HAL_LVL_ERR, "np_ims_rcvCtrl_register rc: 0x%0X (%s)", rc, asoRcToText(rc));
    return IMS_RCV_CTRL_REG_FAIL;
  }
  vlanIfTable.userHandle = imsHandle_;
  return SvcMod_NP::init();
}

// Deregisters in the reverse order of init. A failure returns at once with its own code, and the
// steps after it, including the base class cleanup, do not run.
int SvcMod_VLAN_NP::cleanup() {
  if (const uint32_t rc = npdd::np_rcvCtrl_deregister(imsHandle_)) {
    VLAN_TRACE(HAL_LVL_ERR, "np_ims_rcvCtrl_deregister rc: 0x%0X(%s)", rc, asoRcToText(rc));
    return IMS_RCV_CTRL_DEREG_FAIL;
  }
  if (const uint32_t rc = npdd::np_rcvCtrl_deregister(vmsHandle_)) {
    VLAN_TRACE(HAL_LVL_ERR, "np_vms_rcvCtrl_deregister rc: 0x%0X(%s)", rc, asoRcToText(rc));
    return VMS_RCV_CTRL_DEREG_FAIL;
  }
  return SvcMod_NP::cleanup();
}

// Each of the three tables is told separately which NPs exist, so a table added to this class
// needs a line both here and in removeNp.
void SvcMod_VLAN_NP::addNp(np_mask_t npMask) {
  vlanTable.addNp(npMask);
  vlanIfTable.addNp(npMask);
  vlanIfQueryTable.addNp(npMask);
}

void SvcMod_VLAN_NP::removeNp(np_mask_t npMask) {
  vlanTable.removeNp(npMask);
  vlanIfTable.removeNp(npMask);
  vlanIfQueryTable.removeNp(npMask);
}

// ---------------------------------------------------------------------------
// Helpers

bool SvcMod_VLAN_NP::succeeded(ose::SIGNAL** sig) {
  // The true returned here and in failed means that the request has been answered, not that it
  // worked. The request handlers return true on each of their paths, and the outcome travels in
  // the status of the returned signal.
  returnToSender(sig, 0, 0, 0);
  return true;
}

bool SvcMod_VLAN_NP::failed(ose::SIGNAL** sig) {
  returnToSender(sig, HalHeader::kStatusFailed, 0, 0);
  return true;
}

Vlan* SvcMod_VLAN_NP::vlanOf(uint32_t vlanIfIndex) { return vlanTable.find(vlan_key(vlanIfIndex), 0); }

// Turns a port ifIndex into the target blade and port that index the VLAN bitmaps. The limits are
// inclusive, and the setters in this module take positions that came through here. The outputs may
// be written even when the result is false, so use them only after true.
bool SvcMod_VLAN_NP::memberPort(uint32_t portIfIndex, uint16_t* tb, uint32_t* tp) {
  if (npAgent->eth.ifIndexToTbTp(portIfIndex, tb, tp)) return false;
  if (*tb <= kMaxTargetBlade && *tp <= kMaxTargetPort) return true;
  VLAN_TRACE(HAL_LVL_ERR, "port 0x%08X: target blade %u, port %u beyond the VLAN bitmaps", portIfIndex, *tb, *tp);
  return false;
}

// False covers both a missing LAG module and an ifIndex that the module does not know.
// untaggedMember uses that to tell a LAG from a port.
bool SvcMod_VLAN_NP::trunkIdOf(uint32_t lagIfIndex, uint8_t* trunkId) {
  auto* lag = lagModule();
  return lag && lag->getLagTrunkId(lagIfIndex, trunkId) == 0;
}

// Copies the address out, so callers keep no pointer into the port table. The output is left
// untouched when the port is unknown.
bool SvcMod_VLAN_NP::portMacOf(uint32_t portIfIndex, hal_mac_addr_s* mac) {
  const IfIndexTableEntry* entry = npAgent->eth.ifIndexTableGet(portIfIndex);
  if (!entry) return false;
  *mac = entry->portMac;
  return true;
}

SvcMod_LAG_NP* SvcMod_VLAN_NP::lagModule() { return static_cast<SvcMod_LAG_NP*>(npAgent->getSvcMod(svcmod_id_t::LAG)); }

SvcMod_MID_NP* SvcMod_VLAN_NP::midModule() { return static_cast<SvcMod_MID_NP*>(npAgent->getSvcMod(svcmod_id_t::MID)); }

// Applies one operation to the VLAN's two multicast ids, the plain flood id and the one that also
// reaches the CP port. The result is true only when both calls return 0, and it is false without a
// MID module. An id may be 0 here, so an operation that must skip unallocated ids has to test for
// that itself.
bool SvcMod_VLAN_NP::onBothMids(const Vlan& vlan, const std::function<uint32_t(SvcMod_MID_NP&, uint32_t mid)>& op) {
  SvcMod_MID_NP* mids = midModule();
  if (!mids) return false;
  // Each is tried, whatever the other's result.
  const uint32_t flood = op(*mids, vlan.floodMid());
  const uint32_t withCp = op(*mids, vlan.cpFloodMid());
  return flood == 0 && withCp == 0;
}

// Runs change for each port of a LAG. On an unusable port it answers the request before returning
// false, so callers must just pass the false on and not answer again.
bool SvcMod_VLAN_NP::forLagPorts(ose::SIGNAL** sig, uint32_t lagIfIndex,
                                 const std::function<void(uint16_t tb, uint32_t tp)>& change) {
  auto* lag = lagModule();
  // port is the cursor of the walk: it starts at 0, getNextLagMember moves it to the next member,
  // and a non-zero result ends the loop. With no LAG module the body does not run and the method
  // returns true, as it does for an empty LAG.
  for (uint32_t port = 0; lag && lag->getNextLagMember(lagIfIndex, &port) == 0;) {
    uint16_t tb = 0;
    uint32_t tp = 0;
    if (!memberPort(port, &tb, &tp)) {
      VLAN_REFUSE(sig, "physPortIfIndex 0x%08X not valid??", port);
      return false;
    }
    change(tb, tp);
  }
  return true;
}

// Has already answered the request when it returns false. The MAC is removed under the VLAN's id,
// matching how addPort and addLag entered it.
bool SvcMod_VLAN_NP::forgetPortMac(ose::SIGNAL** sig, const Vlan& vlan, uint32_t portIfIndex) {
  hal_mac_addr_s mac;
  if (!portMacOf(portIfIndex, &mac)) {
    VLAN_REFUSE(sig, "portIfIndex 0x%08X not valid??", portIfIndex);
    return false;
  }
  vlanTable.l2am->rmPortMacAddress(uint16_t(vlan.vlanId()), mac);
  return true;
}

// ---------------------------------------------------------------------------
// VLANs

bool SvcMod_VLAN_NP::handleVlanAddReqSig(ose::SIGNAL** sig) {
  using R = HalVlanAddReq;
  // No field is read before this call, which is given the expected size. When it turns the signal
  // down, the handler neither answers nor touches the signal again. The other handlers start the
  // same way.
  if (!acceptRequest(sig, R::kSize, HAL_COMP_SM_VLAN)) return true;
  const uint32_t vlanId = ose::get32(*sig, R::kVlanId), ifIndex = ose::get32(*sig, R::kVlanIfIndex);
  const uint32_t realm = ose::get32(*sig, R::kRealm);
  const uint8_t subscriber = ose::get8(*sig, R::kSubscriber), learning = ose::get8(*sig, R::kLearning);
  const uint8_t bridgeMode = ose::get8(*sig, R::kBridgeMode);
  VLAN_TRACE(HAL_LVL_DEBUG,
             "handleVlanAddReqSig: vlanId: %u, ifIndex: 0x%08X, realm: %u, sub: %u, lrning: %u, bridgeMode: %u", vlanId,
             ifIndex, realm, subscriber, learning, bridgeMode);
  if (vlanId >= R::kVlanIdLimit) {
    VLAN_REFUSE(sig, "handleVlanAddReqSig - invalid vlanId: %u", vlanId);
    return true;
  }
  // An id belongs to one ifIndex. Repeating an add with the same pair goes on with the existing
  // VLAN and refreshes its settings, while the same id with another ifIndex is refused.
  Vlan* vlan = vlanTable.findVlanById(vlanId);
  if (vlan && vlan->key.first != ifIndex) {
    VLAN_REFUSE(sig, "vlanId: %u already exists but with ifIndex 0x%08X, this add specified 0x%08X", vlanId,
                vlan->key.first, ifIndex);
    return true;
  }
  // The id is new, but the ifIndex may already have an object carrying a different id. If the
  // ifIndex holds VLAN 10 and the request says 20, the search for 20 finds nothing, add returns
  // the object, and the comparison of 10 with 20 refuses the change.
  if (!vlan) {
    vlan = vlanTable.add(vlan_key(ifIndex), 1);
    if (!vlan) {
      VLAN_REFUSE(sig, "addObject failed");
      return true;
    }
    if (vlan->vlanId() != Vlan::kNoVlanId && vlan->vlanId() != vlanId) {
      VLAN_REFUSE(sig, "Attempt to change a vlan's ID, ifIndex 0x%08X, curr vlanId: %u, new vlanId: %u", ifIndex,
                  vlan->vlanId(), vlanId);
      return true;
    }
    // The id must be in place before vlan->add below, because vms_upcall finds the VLAN for a
    // completion by its id. It is set through the table, which also serves that look-up.
    vlanTable.setVlanId(*vlan, vlanId);
  }
  // The sense is inverted: the request carries learning on as non-zero, the object stores learning
  // off.
  vlan->learningDisabled = learning == 0;
  if (!allocateMids(sig, *vlan)) return true;
  // A repeated add keeps the block it has. An exhausted pool does not fail the request: the base
  // stays at kNoCounterBase, the VLAN works without counters, and a later per-member counter query
  // is refused. As an example of the arithmetic, block 3 gives a base of 3 * kCountersPerBlock.
  if (vlan->counterBase == Vlan::kNoCounterBase) {
    const uint32_t block = vlanCounterPool.allocFromPool();
    if (block != SvcMod_Index_Pool::kNoIndex) vlan->counterBase = block * kCountersPerBlock;
  }
  if (!vlan->add(kAllNps)) {
    VLAN_REFUSE(sig, "objectAdd failed");
    return true;
  }
  // A VLAN is kept as two objects under the same key: the Vlan with membership and flooding, and
  // the VlanIf with realm, bridging and IP settings. The interface is created only after the
  // VLAN's own add was accepted.
  VlanIf* vlanIf = vlanIfTable.add(vlan_key(ifIndex), 1);
  if (!vlanIf) {
    VLAN_REFUSE(sig, "addObject failed");
    return true;
  }
  // The same rule as for the Vlan object, checked again because the interface object lives in its
  // own table with its own copy of the id.
  if (vlanIf->vlanId != Vlan::kNoVlanId && vlanIf->vlanId != vlanId) {
    VLAN_REFUSE(sig, "Attempt to change a vlan's ID, ifIndex 0x%08X, curr vlanId: %u, new vlanId: %u", ifIndex,
                vlanIf->vlanId, vlanId);
    return true;
  }
  // These are overwritten on a repeated add too. configIP later compares its realm and subscriber
  // with the values stored here.
  vlanIf->vlanId = vlanId;
  vlanIf->realm = realm;
  vlanIf->subscriber = subscriber;
  vlanIf->bridgeMode = bridgeMode;
  if (!vlanIf->add(kAllNps)) {
    VLAN_REFUSE(sig, "objectAdd failed");
    return true;
  }
  return succeeded(sig);
}

bool SvcMod_VLAN_NP::allocateMids(ose::SIGNAL** sig, Vlan& vlan) {
  // An id of 0 means none is allocated. When both are present, nothing is allocated and the CP
  // port is not added a second time.
  if (vlan.floodMid() && vlan.cpFloodMid()) return true;
  auto* mids = midModule();
  if (!mids) {
    VLAN_REFUSE(sig, "can't get mid svcmod???");
    return false;
  }
  // An id already allocated stays when the other cannot be had.
  uint32_t flood = vlan.floodMid(), cpFlood = vlan.cpFloodMid();
  // midAlloc returns non-zero on failure. The short-circuits ask only for what is missing and stop
  // at the first failure: with flood 7 and cpFlood 0 just the second id is requested, and if both
  // are 0 and the first request fails, the second is not tried.
  const bool allocFailed = (!flood && mids->midAlloc(&flood)) || (!cpFlood && mids->midAlloc(&cpFlood));
  // Stored before the failure is examined, so an id that was obtained is recorded on the VLAN and
  // can be reused by a repeated add.
  vlanTable.setFloodMids(vlan, flood, cpFlood);
  if (allocFailed) {
    VLAN_REFUSE(sig, "cannot allocate mid");
    return false;
  }
  // The CP port is what sets the two ids apart: member ports go into both, the CP port only into
  // this one.
  if (mids->midAddCpPort(vlan.cpFloodMid())) {
    VLAN_REFUSE(sig, "cannot add CP port to mid");
    return false;
  }
  return true;
}

bool SvcMod_VLAN_NP::handleVlanRmReqSig(ose::SIGNAL** sig) {
  if (!acceptRequest(sig, HalVlanRmReq::kSize, HAL_COMP_SM_VLAN)) return true;
  const uint32_t ifIndex = ose::get32(*sig, HalVlanRmReq::kVlanIfIndex);
  VLAN_TRACE(HAL_LVL_DEBUG, "handleVlanRmReqSig: ifIndex: 0x%08X", ifIndex);
  // Removing an unknown VLAN is not an error: both look-ups find nothing and the request still
  // succeeds.
  if (Vlan* vlan = vlanOf(ifIndex)) {
    // The division undoes the multiplication made when the block was allocated, and it needs the
    // base before the next line resets it.
    if (vlan->counterBase != Vlan::kNoCounterBase) vlanCounterPool.freeToPool(vlan->counterBase / kCountersPerBlock);
    vlan->counterBase = Vlan::kNoCounterBase;
    if (vlan->floodMid()) {
      if (!midModule())
        VLAN_TRACE(HAL_LVL_ERR, "can't get mid svcmod???");
      else if (!onBothMids(*vlan, [](SvcMod_MID_NP& mids, uint32_t m) { return m ? mids.midFree(m) : 0; }))
        VLAN_TRACE(HAL_LVL_ERR, "cannot free mid");
      // The ids are dropped from the VLAN even when freeing them failed, so that it does not go on
      // using ids it has given up.
      vlanTable.setFloodMids(*vlan, 0, 0);
    }
    // The completion comes in later through vms_upcall, which looks the VLAN up by its id and
    // calls removeUpcall.
    vlan->remove(kAllNps);
  }
  // Looked up separately, so the interface object is removed even when the VLAN object is absent.
  if (VlanIf* vlanIf = vlanIfTable.find(vlan_key(ifIndex), 0)) vlanIf->remove(kAllNps);
  return succeeded(sig);
}

// ---------------------------------------------------------------------------
// Members

bool SvcMod_VLAN_NP::handleVlanAddIfReqSig(ose::SIGNAL** sig) {
  using R = HalVlanAddIfReq;
  if (!acceptRequest(sig, R::kSize, HAL_COMP_SM_VLAN)) return true;
  const uint32_t vlanIfIndex = ose::get32(*sig, R::kVlanIfIndex), member = ose::get32(*sig, R::kPortIfIndex);
  const uint32_t vlanSide = ose::get32(*sig, R::kDnlinkIfIndex);
  const uint8_t untagged = ose::get8(*sig, R::kUntagged), groupFilter = ose::get8(*sig, R::kGroupFilter);
  VLAN_TRACE(HAL_LVL_DEBUG, "vlan ifIndex: 0x%08X, port ifIndex: 0x%08X, untagged: %u, groupFilter: %u", vlanIfIndex,
             member, untagged, groupFilter);
  Vlan* vlan = vlanOf(vlanIfIndex);
  if (!vlan) {
    VLAN_REFUSE(sig, "VLAN 0x%08X not defined??", vlanIfIndex);
    return true;
  }
  // Checked before anything changes, because addLag and addPort then use l2am without testing it.
  if (!npAgent->getSvcMod(svcmod_id_t::ETH) || !vlanTable.l2am) {
    VLAN_REFUSE(sig, "can't get eth or l2am svcmod???");
    return true;
  }
  // The two helpers answer the request themselves when they return false. A member of another type
  // is just traced: no bitmap changes, but the multicast ids and the mapping below are still
  // handled.
  if (type_of(member) == kTypeLag) {
    if (!addLag(sig, *vlan, member, untagged, groupFilter)) return true;
  } else if (type_of(member) == kTypeEthernet) {
    if (!addPort(sig, *vlan, member, untagged, groupFilter)) return true;
  } else {
    VLAN_TRACE(HAL_LVL_ERR, "IfAdd, unrecognized interface type: %u ", type_of(member));
  }
  // A failure here is traced and the request carries on, so a successful answer does not prove
  // that the multicast ids contain the port.
  if (!onBothMids(*vlan, [&](SvcMod_MID_NP& mids, uint32_t m) { return mids.midAddPort(m, member); }))
    VLAN_TRACE(HAL_LVL_ERR, "cannot add port: 0x%08X to mid: %u or midPlusCp: %u", member, vlan->floodMid(),
               vlan->cpFloodMid());
  if (!vlan->add(kAllNps)) {
    VLAN_REFUSE(sig, "objectAdd failed");
    return true;
  }
  // Recorded last, once the object's add was accepted. getVlanInterfaceIfIndex and
  // getUntaggedVlanId read this map, so they do not see the member before that point. Adding the
  // same member again replaces its VLAN-side ifIndex.
  vlan->interfaceMap[member] = vlanSide;
  VLAN_TRACE(HAL_LVL_DEBUG, "Added mapping of lower-layer IF: 0x%08X to VLAN IF: 0x%08X", member, vlanSide);
  return succeeded(sig);
}

bool SvcMod_VLAN_NP::addLag(ose::SIGNAL** sig, Vlan& vlan, uint32_t lagIfIndex, uint8_t untagged, uint8_t groupFilter) {
  // Used further down without a null test: trunkIdOf returns true only if the LAG module was
  // found.
  auto* lag = lagModule();
  uint8_t trunkId = 0;
  if (!trunkIdOf(lagIfIndex, &trunkId)) {
    VLAN_REFUSE(sig, "Can't get trunkid for LAG: 0x%08X", lagIfIndex);
    return false;
  }
  // A LAG is recorded twice, as bits for each of its ports and as bits for its trunk id. Both must
  // be kept in step, here and in setLag and removeLag. The trunk bits are set only after every
  // port has proved valid.
  const bool ported = forLagPorts(sig, lagIfIndex, [&](uint16_t tb, uint32_t tp) {
    vlan.setMember(tb, tp, 1);
    vlan.setUntagged(tb, tp, untagged);
    vlan.setGroupFilter(tb, tp, groupFilter);
  });
  if (!ported) return false;
  vlan.setLagMember(trunkId, 1);
  vlan.setLagUntagged(trunkId, untagged);
  // Only the flood port's MAC is entered for the whole LAG. A LAG without a flood port, or with
  // one that has no table entry, still becomes a member, just with no MAC entered.
  uint32_t floodPort = 0;
  hal_mac_addr_s mac;
  if (lag->getLagFloodPort(lagIfIndex, &floodPort) == 0 && portMacOf(floodPort, &mac))
    vlanTable.l2am->addPortMacAddress(uint16_t(vlan.vlanId()), mac);
  return true;
}

bool SvcMod_VLAN_NP::addPort(ose::SIGNAL** sig, Vlan& vlan, uint32_t portIfIndex, uint8_t untagged,
                             uint8_t groupFilter) {
  uint16_t tb = 0;
  uint32_t tp = 0;
  hal_mac_addr_s mac;
  // The position and the MAC are both obtained before the first bit is set, so a refused port
  // leaves the VLAN unchanged.
  if (!memberPort(portIfIndex, &tb, &tp) || !portMacOf(portIfIndex, &mac)) {
    VLAN_REFUSE(sig, "portIfIndex 0x%08X not valid??", portIfIndex);
    return false;
  }
  vlan.setMember(tb, tp, 1);
  vlan.setUntagged(tb, tp, untagged);
  vlan.setGroupFilter(tb, tp, groupFilter);
  vlanTable.l2am->addPortMacAddress(uint16_t(vlan.vlanId()), mac);
  return true;
}

bool SvcMod_VLAN_NP::handleVlanSetIfReqSig(ose::SIGNAL** sig) {
  using R = HalVlanSetIfReq;
  if (!acceptRequest(sig, R::kSize, HAL_COMP_SM_VLAN)) return true;
  const uint32_t vlanIfIndex = ose::get32(*sig, R::kVlanIfIndex), member = ose::get32(*sig, R::kPortIfIndex);
  const uint8_t learn = ose::get8(*sig, R::kLearn), forward = ose::get8(*sig, R::kForward);
  VLAN_TRACE(HAL_LVL_DEBUG, "vlan ifIndex: 0x%08X, port ifIndex: 0x%08X, lrn: %u, fwd: %u", vlanIfIndex, member, learn,
             forward);
  Vlan* vlan = vlanOf(vlanIfIndex);
  if (!vlan) {
    VLAN_REFUSE(sig, "VLAN 0x%08X not defined??", vlanIfIndex);
    return true;
  }
  if (type_of(member) == kTypeLag) {
    if (!setLag(sig, *vlan, member, learn, forward)) return true;
  } else if (type_of(member) == kTypeEthernet) {
    if (!setPort(sig, *vlan, member, learn, forward)) return true;
  } else {
    VLAN_TRACE(HAL_LVL_ERR, "IfSet, unrecognized interface type: %u ", type_of(member));
  }
  // The same add call serves creation and change. vms_upcall likewise hands add and update
  // completions to the same addUpcall.
  if (!vlan->add(kAllNps)) {
    VLAN_REFUSE(sig, "objectAdd failed");
    return true;
  }
  return succeeded(sig);
}

bool SvcMod_VLAN_NP::setLag(ose::SIGNAL** sig, Vlan& vlan, uint32_t lagIfIndex, uint8_t learn, uint8_t forward) {
  uint8_t trunkId = 0;
  if (!trunkIdOf(lagIfIndex, &trunkId)) {
    VLAN_REFUSE(sig, "Can't get trunkid for LAG 0x%08X", lagIfIndex);
    return false;
  }
  // Learning and forwarding are set only for existing members, so the add request has to come
  // first. setPort applies the same rule to single ports.
  if (!vlan.isLagMember(trunkId)) {
    VLAN_REFUSE(sig, "LAG 0x%08X not a member of vlan %u (0x%08X)??", lagIfIndex, vlan.vlanId(), vlan.key.first);
    return false;
  }
  vlan.setLagLearning(trunkId, learn);
  vlan.setLagForwarding(trunkId, forward);
  // The result can be returned directly, because forLagPorts has answered the request if it is
  // false.
  return forLagPorts(sig, lagIfIndex, [&](uint16_t tb, uint32_t tp) {
    vlan.setLearning(tb, tp, learn);
    vlan.setForwarding(tb, tp, forward);
  });
}

bool SvcMod_VLAN_NP::setPort(ose::SIGNAL** sig, Vlan& vlan, uint32_t portIfIndex, uint8_t learn, uint8_t forward) {
  uint16_t tb = 0;
  uint32_t tp = 0;
  if (!memberPort(portIfIndex, &tb, &tp)) {
    VLAN_REFUSE(sig, "portIfIndex 0x%08X not valid??", portIfIndex);
    return false;
  }
  if (!vlan.isMember(tb, tp)) {
    VLAN_REFUSE(sig, "portIfIndex 0x%08X not a member of vlan %u (0x%08X)??", portIfIndex, vlan.vlanId(),
                vlan.key.first);
    return false;
  }
  vlan.setLearning(tb, tp, learn);
  vlan.setForwarding(tb, tp, forward);
  return true;
}

bool SvcMod_VLAN_NP::handleVlanRmIfReqSig(ose::SIGNAL** sig) {
  using R = HalVlanRmIfReq;
  if (!acceptRequest(sig, R::kSize, HAL_COMP_SM_VLAN)) return true;
  const uint32_t vlanIfIndex = ose::get32(*sig, R::kVlanIfIndex), member = ose::get32(*sig, R::kPortIfIndex);
  VLAN_TRACE(HAL_LVL_DEBUG, "handleVlanRmIfReqSig: vlan ifIndex: 0x%08X, port ifIndex: 0x%08X", vlanIfIndex, member);
  Vlan* vlan = vlanOf(vlanIfIndex);
  if (!vlan) {
    VLAN_REFUSE(sig, "VLAN 0x%08X not defined??", vlanIfIndex);
    return true;
  }
  // erase returns the number of entries removed, so a member without a mapping gives 0 and is not
  // an error. The mapping goes first, and the member look-ups stop finding it from here on.
  if (vlan->interfaceMap.erase(member)) VLAN_TRACE(HAL_LVL_DEBUG, "Removed mapping of 0x%08X", member);
  if (!vlanTable.l2am) {
    VLAN_REFUSE(sig, "can't get eth svcmod???");
    return true;
  }
  if (type_of(member) == kTypeLag) {
    if (!removeLag(sig, *vlan, member)) return true;
  } else if (type_of(member) == kTypeEthernet) {
    if (!removePort(sig, *vlan, member)) return true;
  } else {
    VLAN_TRACE(HAL_LVL_ERR, "unrecognized interface type: %u ", type_of(member));
  }
  if (!onBothMids(*vlan, [&](SvcMod_MID_NP& mids, uint32_t m) { return mids.midRmPort(m, member); }))
    VLAN_TRACE(HAL_LVL_ERR, "cannot remove port: 0x%08X from mid: %u or midPlusCp: %u", member, vlan->floodMid(),
               vlan->cpFloodMid());
  if (!vlan->add(kAllNps)) {
    VLAN_REFUSE(sig, "objectAdd failed");
    return true;
  }
  return succeeded(sig);
}

bool SvcMod_VLAN_NP::removeLag(ose::SIGNAL** sig, Vlan& vlan, uint32_t lagIfIndex) {
  uint8_t trunkId = 0;
  // A LAG the LAG module no longer knows leaves the bitmaps as they are.
  if (!trunkIdOf(lagIfIndex, &trunkId)) return true;
  if (!vlan.isLagMember(trunkId)) {
    VLAN_REFUSE(sig, "trunkIf 0x%08X not a member of VLAN %u (0x%08X)??", lagIfIndex, vlan.vlanId(), vlan.key.first);
    return false;
  }
  if (!forLagPorts(sig, lagIfIndex, [&](uint16_t tb, uint32_t tp) { clear_port(vlan, tb, tp); })) return false;
  // The trunk's own bits follow those of its ports, so that no setting is left behind for a later
  // LAG that gets the same trunk id.
  vlan.setLagMember(trunkId, 0);
  vlan.setLagUntagged(trunkId, 0);
  vlan.setLagLearning(trunkId, 0);
  vlan.setLagForwarding(trunkId, 0);
  uint32_t floodPort = 0;
  auto* lag = lagModule();
  if (lag->getLagFloodPort(lagIfIndex, &floodPort)) {
    VLAN_REFUSE(sig, "can't get flood port for lag 0x%08X??", lagIfIndex);
    return false;
  }
  return forgetPortMac(sig, vlan, floodPort);
}

bool SvcMod_VLAN_NP::removePort(ose::SIGNAL** sig, Vlan& vlan, uint32_t portIfIndex) {
  uint16_t tb = 0;
  uint32_t tp = 0;
  if (!memberPort(portIfIndex, &tb, &tp)) {
    VLAN_REFUSE(sig, "portIfIndex 0x%08X not valid??", portIfIndex);
    return false;
  }
  // Tested before clearing, so a port outside the VLAN is refused with no change to the bitmaps or
  // the MAC entries.
  if (!vlan.isMember(tb, tp)) {
    VLAN_REFUSE(sig, "portIfIndex 0x%08X not a member of VLAN %u (0x%08X)??", portIfIndex, vlan.vlanId(),
                vlan.key.first);
    return false;
  }
  clear_port(vlan, tb, tp);
  return forgetPortMac(sig, vlan, portIfIndex);
}

// ---------------------------------------------------------------------------
// Counters and the query

aso_object_key_t SvcMod_VLAN_NP::setIfQueryKey(uint8_t counterType, uint16_t tb, uint32_t counterSet) {
  // The type sits above the 16-bit blade number, so the two cannot overlap. Type 1, blade 2 and
  // set 0x105 give a first word of 0x10002 and a second of 0x105. The request and its completion
  // both build the key here and must agree on it.
  aso_object_key_t k;
  setKey(k, uint32_t(counterType) << 16 | tb, counterSet);
  return k;
}

bool SvcMod_VLAN_NP::handleVlanQueryIfReqSig(ose::SIGNAL** sig) {
  using R = HalVlanQueryIfSig;
  if (!acceptRequest(sig, R::kSize, HAL_COMP_SM_VLAN)) return true;
  const uint32_t vlanIfIndex = ose::get32(*sig, R::kVlanIfIndex), member = ose::get32(*sig, R::kPortIfIndex);
  const uint8_t readOption = ose::get8(*sig, R::kQueryFlag);
  VLAN_TRACE(HAL_LVL_DEBUG, "handleVlanQueryIfStatsReqSig: vlan ifIndex: 0x%08X, portIfIndex: 0x%08X", vlanIfIndex,
             member);
  uint8_t counterType = 0;
  uint32_t counterBase = 0;
  // Without the per-member flag, type and base stay 0, the VLAN is not looked up, and the counter
  // set is simply the port number. With it, the set lies within the VLAN's own counter block.
  if (ose::get8(*sig, R::kPerMember)) {
    const Vlan* vlan = vlanOf(vlanIfIndex);
    if (!vlan) {
      VLAN_REFUSE(sig, "VLAN 0x%08X doesn't exist??", vlanIfIndex);
      return true;
    }
    if (vlan->counterBase == Vlan::kNoCounterBase) {
      VLAN_REFUSE(sig, "No counter for this VLAN");
      return true;
    }
    counterType = 1;
    counterBase = vlan->counterBase;
  }
  // The request signal is reused as the reply, so its counter fields are cleared in 8-byte steps
  // before any query can start.
  for (uint32_t at = R::kRxFrames; at < Query::kReplyQueries; at += 8) ose::put64(*sig, at, 0);
  if (type_of(member) == kTypeEthernet) {
    // Counts the queries still to end for this request; a single port has one.
    ose::put32(*sig, Query::kReplyQueries, 1);
    if (!startVlanQueryIf(*sig, member, counterType, counterBase, readOption)) {
      VLAN_REFUSE(sig, "startVlanQueryIf failed");
      return true;
    }
    *sig = nullptr;  // the query answers it
    return true;
  }
  if (type_of(member) != kTypeLag) {
    VLAN_REFUSE(sig, "unrecognized interface type: %u ", type_of(member));
    return true;
  }
  auto* lag = lagModule();
  if (!lag) {
    VLAN_REFUSE(sig, "can't get lag svcmod??");
    return true;
  }
  std::vector<uint32_t> ports;
  // The ports are collected before any query starts, because the shared count must be complete
  // first. Otherwise the first query to end could take itself for the last one.
  for (uint32_t port = 0; lag->getNextLagMember(member, &port) == 0;) ports.push_back(port);
  ose::put32(*sig, Query::kReplyQueries, uint32_t(ports.size()));
  // With no query to wait for, the request is answered here with the zeroed counters.
  if (ports.empty()) {
    VLAN_TRACE(HAL_LVL_DEBUG, "no ports in LAG 0x%08X", member);
    return succeeded(sig);
  }
  // Each port's query shares the request; the last one to end answers it.
  ose::SIGNAL* request = *sig;
  *sig = nullptr;
  // A port whose query cannot start is taken off the count. With three ports and one failure the
  // count goes from 3 to 2, and the running queries answer. If the failure brings it to 0, no
  // query is left to do so and the answer is sent here, through the local pointer because *sig is
  // already null.
  for (uint32_t port : ports) {
    if (startVlanQueryIf(request, port, counterType, counterBase, readOption)) continue;
    VLAN_TRACE(HAL_LVL_ERR, "startVlanQueryIf failed");
    const uint32_t left = ose::get32(request, Query::kReplyQueries) - 1;
    ose::put32(request, Query::kReplyQueries, left);
    if (left == 0) return succeeded(&request);
  }
  return true;
}

// False means that no query was started and the request was not answered; the caller still has to
// deal with it.
bool SvcMod_VLAN_NP::startVlanQueryIf(ose::SIGNAL* request, uint32_t portIfIndex, uint8_t counterType,
                                      uint32_t counterBase, uint8_t readOption) {
  uint32_t handle = 0;
  uint16_t tb = 0;
  uint32_t tp = 0;
  // Both forms of the port are needed: the interface handle goes into the counter request, while
  // blade and port choose the NP and the counter set.
  if (npAgent->eth.ifIndexToIfHandle(portIfIndex, &handle) || !memberPort(portIfIndex, &tb, &tp)) {
    VLAN_TRACE(HAL_LVL_ERR, "invalid port id 0x%08X", portIfIndex);
    return false;
  }
  // The port's own counter set: the NP's answer names it, and the key must
  // match the answer.
  const uint32_t counterSet = counterBase + tp;
  Query* query = vlanIfQueryTable.add(setIfQueryKey(counterType, tb, counterSet));
  if (!query) {
    VLAN_TRACE(HAL_LVL_ERR, "addObject failed");
    return false;
  }
  // The request is filled in at fixed offsets. The set and type written here are the values the
  // completion handler reads from the answer to rebuild the key.
  uint8_t* r = query->counterRequest;
  ose::put32(r, kCounterSet, counterSet);
  ose::put8(r, kCounterType, counterType);
  ose::put32(r, kCounterHandle, handle);
  ose::put8(r, kReadOption, readOption);
  ose::put8(r, kWholeSet, 1);
  // Set before the query is sent, so that the object knows which signal it belongs to when the
  // answer arrives.
  query->requestSig = request;
  // Only the NP of the port's blade is asked. Its completion carries that number as sourceNp,
  // which takes the place of tb in the key.
  query->query(np_bit(tb));
  return true;
}

bool SvcMod_VLAN_NP::handleVlanQueryReqSig(ose::SIGNAL** sig) {
  using R = HalVlanQueryReq;
  if (!acceptRequest(sig, R::kSize, HAL_COMP_SM_VLAN)) return true;
  const uint32_t ifIndex = ose::get32(*sig, R::kVlanIfIndex);
  VLAN_TRACE(HAL_LVL_DEBUG, "Query vlan ifIndex: 0x%08X", ifIndex);
  const Vlan* vlan = vlanOf(ifIndex);
  if (!vlan) {
    VLAN_REFUSE(sig, "VLAN 0x%08X doesn't exist??", ifIndex);
    return true;
  }
  // The answer is written into the request's own buffer, the VLAN part first and the interface
  // part once that object has been found.
  uint8_t* reply = reinterpret_cast<uint8_t*>(*sig);
  vlan->vlanQuery(reply + R::kVlan);
  const VlanIf* vlanIf = vlanIfTable.find(vlan_key(ifIndex), 0);
  if (!vlanIf) {
    VLAN_REFUSE(sig, "VLAN-IF 0x%08X doesn't exist??", ifIndex);
    return true;
  }
  vlanIf->vlanIfQuery(reply + R::kVlanIf);
  return succeeded(sig);
}

// ---------------------------------------------------------------------------
// LAG membership and the look-ups

void SvcMod_VLAN_NP::addLagMember(uint32_t lagIfIndex, uint32_t portIfIndex) {
  VLAN_TRACE(HAL_LVL_DEBUG, "addLagMember, LAG: 0x%08X, port: 0x%08X", lagIfIndex, portIfIndex);
  uint8_t trunkId = 0;
  uint16_t tb = 0;
  uint32_t tp = 0;
  // An unknown LAG or an unusable port is skipped, as there is no request to answer. The table
  // gets the trunk id and the port's position instead of the two ifIndexes.
  if (trunkIdOf(lagIfIndex, &trunkId) && memberPort(portIfIndex, &tb, &tp)) vlanTable.addLagMember(trunkId, tb, tp);
}

void SvcMod_VLAN_NP::removeLagMember(uint32_t lagIfIndex, uint32_t portIfIndex) {
  VLAN_TRACE(HAL_LVL_DEBUG, "removeLagMember, LAG: 0x%08X, port: 0x%08X", lagIfIndex, portIfIndex);
  uint8_t trunkId = 0;
  uint16_t tb = 0;
  uint32_t tp = 0;
  // The trunk id comes from the LAG module, so this has to be called while that module can still
  // resolve the LAG; otherwise nothing is changed.
  if (trunkIdOf(lagIfIndex, &trunkId) && memberPort(portIfIndex, &tb, &tp)) vlanTable.removeLagMember(trunkId, tb, tp);
}

uint32_t SvcMod_VLAN_NP::getUntagged(uint32_t vlanIfIndex, uint16_t tb, uint32_t tp, uint8_t* untagged) {
  const Vlan* vlan = vlanOf(vlanIfIndex);
  // The position comes straight from the caller and not through memberPort, so the same bitmap
  // limits are applied here. The output is written only on success.
  if (!vlan || tb > kMaxTargetBlade || tp > kMaxTargetPort) return UNEXPECTED_ERROR;
  *untagged = vlan->getUntagged(tb, tp);
  return 0;
}

// Returns 0 even when an id has not been allocated, in which case the caller receives 0 for that
// id.
uint32_t SvcMod_VLAN_NP::getVlanMids(uint32_t vlanIfIndex, uint32_t* mid, uint32_t* midPlusCp) {
  const Vlan* vlan = vlanOf(vlanIfIndex);
  if (!vlan) return UNEXPECTED_ERROR;
  *mid = vlan->floodMid();
  *midPlusCp = vlan->cpFloodMid();
  return 0;
}

uint32_t SvcMod_VLAN_NP::ifIndexToVlanId(uint32_t vlanIfIndex, uint32_t* vlanId) {
  const Vlan* vlan = vlanOf(vlanIfIndex);
  if (!vlan) return UNEXPECTED_ERROR;
  *vlanId = vlan->vlanId();
  return 0;
}

uint32_t SvcMod_VLAN_NP::vlanIdToIfIndex(uint32_t vlanId, uint32_t* vlanIfIndex) {
  const Vlan* vlan = vlanTable.findVlanById(vlanId);
  if (!vlan) return UNEXPECTED_ERROR;
  *vlanIfIndex = vlan->key.first;
  return 0;
}

uint32_t SvcMod_VLAN_NP::midToIfIndex(uint32_t mid, uint32_t* vlanIfIndex) {
  const Vlan* vlan = vlanTable.findVlanByMid(mid);
  if (!vlan) return UNEXPECTED_ERROR;
  *vlanIfIndex = vlan->key.first;
  return 0;
}

// Fails both when the VLAN id is unknown and when the member has no mapping in that VLAN.
uint32_t SvcMod_VLAN_NP::getVlanInterfaceIfIndex(uint32_t vlanId, uint32_t memberIfIndex, uint32_t* vlanSideIfIndex) {
  const Vlan* vlan = vlanTable.findVlanById(vlanId);
  if (!vlan) return UNEXPECTED_ERROR;
  auto it = vlan->interfaceMap.find(memberIfIndex);
  if (it == vlan->interfaceMap.end()) return UNEXPECTED_ERROR;
  *vlanSideIfIndex = it->second;
  return 0;
}

uint32_t SvcMod_VLAN_NP::getUntaggedVlanId(uint32_t memberIfIndex, uint32_t* vlanId) {
  // kNoVlanId serves as the starting upper bound and as the mark for nothing found. A VLAN that
  // has no id yet fails the strict comparison and is passed over.
  uint32_t lowest = Vlan::kNoVlanId;
  for (const auto& [key, object] : vlanTable.objects) {
    const Vlan& vlan = *static_cast<const Vlan*>(object);
    // The lowest matching id wins, so the result does not depend on the order of the table: a
    // member untagged in VLANs 30 and 10 gives 10. The number comparison comes first and spares
    // the map and module look-ups for VLANs that could not win.
    if (vlan.vlanId() < lowest && vlan.interfaceMap.count(memberIfIndex) && untaggedMember(vlan, memberIfIndex))
      lowest = vlan.vlanId();
  }
  if (lowest == Vlan::kNoVlanId) return UNEXPECTED_ERROR;
  *vlanId = lowest;
  return 0;
}

bool SvcMod_VLAN_NP::untaggedMember(const Vlan& vlan, uint32_t memberIfIndex) {
  // A member that resolves to a trunk id is judged by the LAG bits, anything else as a port. An
  // ifIndex that is neither counts as not untagged.
  if (uint8_t trunkId = 0; trunkIdOf(memberIfIndex, &trunkId)) return vlan.getLagUntagged(trunkId);
  uint16_t tb = 0;
  uint32_t tp = 0;
  return memberPort(memberIfIndex, &tb, &tp) && vlan.getUntagged(tb, tp);
}

uint32_t SvcMod_VLAN_NP::configIP(uint32_t vlanIfIndex, uint8_t enable, uint32_t mtu, uint8_t encapsulation,
                                  uint32_t realm, uint8_t subscriber, uint16_t ingressContext,
                                  uint32_t vrrpActiveMask) {
  VlanIf* vlanIf = vlanIfTable.find(vlan_key(vlanIfIndex), 0);
  if (!vlanIf) {
    VLAN_TRACE(HAL_LVL_ERR, "VLAN interface 0x%08X not defined??", vlanIfIndex);
    return UNEXPECTED_ERROR;
  }
  vlanIf->ipEnable = enable;
  if (enable == 1) {
    // Realm and subscriber belong to the VLAN and were set by its add request. The IP
    // configuration has to name the same pair and cannot change it.
    if (realm != vlanIf->realm || subscriber != vlanIf->subscriber) {
      VLAN_TRACE(HAL_LVL_ERR, "VLAN interface sub/realm mismatch?? vlan sub: %u, realm: %u; vipr sub: %u, realm: %u",
                 vlanIf->subscriber, vlanIf->realm, subscriber, realm);
      return UNEXPECTED_ERROR;
    }
    vlanIf->mtu = mtu;
    vlanIf->ingressContext = ingressContext;
    vlanIf->encapsulation = encapsulation;
    vlanIf->vrrpActiveMask = vrrpActiveMask;
  } else {
    // With any enable value other than 1, the settings passed in are ignored: the MTU goes back to
    // 1500 and the rest to 0.
    vlanIf->mtu = 1500;
    vlanIf->ingressContext = 0;
    vlanIf->encapsulation = 0;
    vlanIf->vrrpActiveMask = 0;
  }
  if (!vlanIf->add(kAllNps)) {
    VLAN_TRACE(HAL_LVL_ERR, "VLANIf add failed");
    return UNEXPECTED_ERROR;
  }
  return 0;
}

// ---------------------------------------------------------------------------
// Completions

uint32_t SvcMod_VLAN_NP::vms_upcall(const npdd::np_upcall_s& upcall) {
  const np_mask_t bit = np_bit(upcall.sourceNp);
  VLAN_TRACE(HAL_LVL_DEBUG, "vms_upcall: sourceNp: %u (mask 0x%0X)", upcall.sourceNp, bit);
  switch (upcall.type) {
    case kVmsAdd:
    case kVmsUpdate:
    case kVmsRemove: {
      // Only the whole records the answer holds.
      const uint32_t records = std::min<uint32_t>(upcall.count, upcall.bytes / kVmsRecordBytes);
      // The smaller of the announced count and what the bytes hold bounds the loop: a count of 5
      // with 18 bytes gives 4 records, and the 2 bytes left over are not read.
      for (uint32_t k = 0; k < records; ++k) {
        const uint8_t* record = upcall.data + k * kVmsRecordBytes;
        const uint8_t cc = record[0];
        const uint16_t vlanId = ose::get16(record, 2);
        VLAN_TRACE(HAL_LVL_DEBUG,
                   upcall.type == kVmsRemove ? "remove vlan %u cc: 0x%0X (%s)" : "add vlan %u cc: 0x%0X (%s)", vlanId,
                   cc, asoCcToText(cc));
        // VMS records name the VLAN by id, whereas the table is keyed by ifIndex, hence the
        // look-up by id. An unknown id skips just its own record and the rest are still handled.
        Vlan* vlan = vlanTable.findVlanById(vlanId);
        if (!vlan) {
          VLAN_TRACE(HAL_LVL_ERR, "vms upcall for unknown vlan %u", vlanId);
          continue;
        }
        if (upcall.type == kVmsRemove)
          vlan->removeUpcall(bit, upcall.correlator, cc);
        else
          vlan->addUpcall(bit, upcall.correlator, cc);
      }
      return 0;
    }
    case kVmsCounters: {
      VLAN_TRACE(HAL_LVL_DEBUG, "query vlan counter upcall");
      // The key needs the 4-byte set at offset 4 and the type byte at offset 8, so fewer than 9
      // bytes cannot be matched to a query.
      if (upcall.bytes < kAnswerKeyBytes) {
        VLAN_TRACE(HAL_LVL_ERR, "vms counter upcall of %u bytes", upcall.bytes);
        return 0;
      }
      // Rebuilds the key that startVlanQueryIf stored, with the answering NP in place of the blade
      // number.
      const aso_object_key_t k =
          setIfQueryKey(upcall.data[kCounterType], upcall.sourceNp, ose::get32(upcall.data, kCounterSet));
      // An answer that matches no pending query is dropped without a trace.
      if (Query* query = vlanIfQueryTable.find(k)) {
        // An answer with fewer or more counters than expected is passed on as a failed query, so
        // that the query can still end.
        const uint8_t cc = upcall.count == upcall.expected ? 0 : SvcMod_ASO_Query_Object::kQueryFailed;
        query->queryUpcall(bit, upcall.correlator, cc, upcall.bytes, upcall.data);
      }
      return 0;
    }
    default: VLAN_TRACE(HAL_LVL_ERR, "unexpected vms upcall %u", upcall.type); return 0;
  }
}

uint32_t SvcMod_VLAN_NP::ims_upcall(const npdd::np_upcall_s& upcall) {
  VLAN_TRACE(HAL_LVL_DEBUG, "ims_upcall: sourceNp: %u (mask 0x%0X)", upcall.sourceNp, np_bit(upcall.sourceNp));
  if (upcall.type != kImsConfigure) {
    VLAN_TRACE(HAL_LVL_ERR, "unexpected ims upcall, type = %d", int(upcall.type));
    return 0;
  }
  // {completion code (8), 3 bytes, the VLAN ifIndex (32)}: the code is read
  // as the port module reads it.
  if (upcall.bytes < 8) {
    VLAN_TRACE(HAL_LVL_ERR, "ims_upcall: short completion of %u bytes", upcall.bytes);
    return 0;
  }
  const uint8_t cc = upcall.data[0];
  const uint32_t ifIndex = ose::get32(upcall.data, 4);
  VLAN_TRACE(HAL_LVL_DEBUG, "if config vlan 0x%08X; cc: 0x%0X (%s)", ifIndex, cc, asoCcToText(cc));
  // IMS completions name the interface by ifIndex, so the table key can be built directly, without
  // the look-up by id that vms_upcall needs. A completion for an interface not in the table is
  // ignored.
  if (VlanIf* vlanIf = vlanIfTable.find(vlan_key(ifIndex)))
    vlanIf->addUpcall(np_bit(upcall.sourceNp), upcall.correlator, cc);
  return 0;
}

}  // namespace hal
