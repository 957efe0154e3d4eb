// The layer-2 address module: its tables and parameters, learning and
// ageing, the permanent entries of the VLAN members, the binding of the IP
// module's VLAN ARP entries to their MAC addresses, and the driver's
// upcalls.

#include "hal/agent/svcmod/np4gsx/svcmod_l2am_np.h"

#include <algorithm>

#include "hal/agent/anvil_np.h"
#include "hal/agent/anvil_rc.h"
#include "hal/agent/hal_signals.h"
#include "hal/agent/utils/np4gsx/aso_text.h"
#include "ose/bytes.h"
#include "svcmod_l2am_np_internal.h"

namespace hal {
namespace npdd = hw::np4gs3;
using namespace l2am_internal;
using Mac = SvcMod_ASO_Mac_Object;

namespace {

// The unsolicited message (upcall type 0) and its kinds.
constexpr uint16_t kUnsolicited = 0, kParmsConfigured = 22;
// Byte offsets in the record. The completion code at 25 is the last byte read, so 26 bytes is the
// least a message must have.
constexpr uint32_t kUnsolType = 0, kUnsolMac = 4, kUnsolBridge = 12, kUnsolContext = 16, kUnsolVlan = 20,
                   kUnsolFlags = 22, kUnsolSourceNp = 23, kUnsolSourcePort = 24, kUnsolCc = 25, kUnsolBytes = 26;
constexpr uint32_t kLearned = 1, kAged = 2;
// Affects the trace only: with it set, the source port byte is shown as a trunk id.
constexpr uint8_t kFromTrunk = 0x20;
// A completion of entry writes: 12 bytes per entry.
constexpr uint32_t kCompletionBytes = 12, kCompletionBridge = 6, kCompletionVlan = 8, kCompletionCc = 10;
// The parameter record and its completion.
constexpr uint32_t kParmsType = 0, kParmsLength = 2, kParmsAttribute = 4, kParmsBlade = 6, kParmsPort = 8,
                   kParmsCode = 10, kParmsValue = 12, kParmsCompletionBytes = 3;
// The message service's answer of a tree walk: a purge that ran to its end.
constexpr uint8_t kTreeSearchResponse = 0x55, kTreeWalkDone = 24;
constexpr uint32_t kMsgResponseBytes = 2;

// The user pointer is the module that init() registered. An upcall without one is ignored and
// answered with 0.
uint32_t svcmod_l2am_ams_upcall(void* user, const npdd::np_upcall_s& upcall) {
  return user ? static_cast<SvcMod_L2AM_NP*>(user)->ams_upcall(upcall) : 0;
}

uint32_t svcmod_l2am_msg_upcall(void* user, const npdd::np_upcall_s& upcall) {
  return user ? static_cast<SvcMod_L2AM_NP*>(user)->msg_upcall(upcall) : 0;
}

template <bool (SvcMod_L2AM_NP::*handler)(ose::SIGNAL**)>
constexpr utils::dispatch_map_s entry(ose::SIGSELECT number) {
  // The handler is a template argument, so each entry gets a plain function pointer with the
  // member function built in.
  return {number, svcmod_dispatch<SvcMod_L2AM_NP, handler>};
}

using M = SvcMod_L2AM_NP;
// The array's size is fixed by kDispatchEntries. When a handler is added, that count has to grow
// too, and a count larger than the list would leave zeroed entries at the end without any message
// from the compiler.
const utils::dispatch_map_s svcmod_l2am_dispatch_map[SvcMod_L2AM_NP::kDispatchEntries] = {
    entry<&M::handleL2AmUcAddReqSig>(HalL2AmAddrReq::kUcAdd),
    entry<&M::handleL2AmUcRmReqSig>(HalL2AmAddrReq::kUcRm),
    entry<&M::handleL2AmUcQueryReqSig>(HalL2AmQueryReq::kUc),
    entry<&M::handleL2AmUcPurgeReqSig>(HalL2AmUcPurgeReq::kNumber),
    entry<&M::handleL2AmUcLrnAddReqSig>(HalL2AmAddrReq::kLrnAdd),
    entry<&M::handleL2AmUcLrnRmReqSig>(HalL2AmAddrReq::kLrnRm),
    entry<&M::handleL2AmMcAddReqSig>(HalL2AmAddrReq::kMcAdd),
    entry<&M::handleL2AmMcRmReqSig>(HalL2AmAddrReq::kMcRm),
    entry<&M::handleL2AmMcQueryReqSig>(HalL2AmQueryReq::kMc),
    entry<&M::handleL2AmBridgeAddReqSig>(HalL2AmBridgeReq::kAdd),
    entry<&M::handleL2AmBridgeRmReqSig>(HalL2AmBridgeReq::kRm),
    entry<&M::handleL2AmPduCreditReqSig>(HalL2AmPduCreditReq::kNumber),
    entry<&M::handleL2AmUpcallSig>(kHalL2AmUpcallSig),
};

// The four parameters: {attribute, code, value} by type.
struct Parms {
  uint16_t attribute, code;
  uint32_t value;
};
// Indexed by the parameter type, so the order matters. Type 1, for example, is written with
// attribute 2, code 0x82 and value 2.
constexpr Parms kParms[SvcMod_L2AM_NP::kParmsTypes] = {{1, 0x80, 0}, {2, 0x82, 2}, {2, 0, 1}, {0, 0, 0}};

const char* unsol_type_to_text(uint32_t type) {
  switch (type) {
    case 1: return "LRND";
    case 2: return "AGED";
    case 3: return "FWD_MISS";
    case 4: return "LRN_MISS";
    default: return "UNKOWN";
  }
}

bool zero_mac(const hal_mac_addr_s& mac) {
  return std::all_of(std::begin(mac.addr), std::end(mac.addr), [](uint8_t b) { return b == 0; });
}

// Reads six bytes without a length, so callers check the record's size first.
hal_mac_addr_s mac_at(const uint8_t* bytes) {
  hal_mac_addr_s mac;
  std::copy(bytes, bytes + sizeof mac.addr, mac.addr);
  return mac;
}

// What the visit functions of the LAG walk take.
struct LagWalk {
  // Lives on the stack of lagMembershipChange() and is valid only during that visit.
  SvcMod_L2AM_NP* module;
  uint32_t vlanId, ifIndex;
};

void arp_update_uc_mac_table(SvcMod_ASO_Object* object, void* argument) {
  auto* walk = static_cast<LagWalk*>(argument);
  if (walk->module) walk->module->arpUpdateUcMacTable(static_cast<Mac*>(object), walk->vlanId, walk->ifIndex);
}

}  // namespace

// The limit is set on the unicast and the learn table, each by itself. learnUcMacAddress() also
// holds macEntryCount() against the same limit.
SvcMod_L2AM_NP::SvcMod_L2AM_NP(AnvilNP* agent) : SvcMod_NP(svcmod_id_t::L2AM, agent) {
  m_ucMacTable.maxObjectCount = kMaxMacEntries;
  m_lrnMacTable.maxObjectCount = kMaxMacEntries;
}

const utils::dispatch_map_s* SvcMod_L2AM_NP::getDispatchMap() const { return svcmod_l2am_dispatch_map; }

// The VLAN id is cut to 16 bits, so a larger one would name another VLAN's entry: 65537 becomes 1.
// Callers that take a 32-bit id from outside have to check its range first.
aso_object_key_t SvcMod_L2AM_NP::macKey(uint32_t vlanId, const hal_mac_addr_s& mac) {
  aso_object_key_t k;
  setMacKey(k, uint16_t(vlanId), mac);
  return k;
}

// The table key as one number, for use in the map of waiting ARP entries. The first word is the
// upper half, so the words 1 and 2 give 0x0000000100000002.
uint64_t SvcMod_L2AM_NP::macWord(uint32_t vlanId, const hal_mac_addr_s& mac) {
  const aso_object_key_t k = macKey(vlanId, mac);
  return uint64_t(k.first) << 32 | k.second;
}

// The order counts. Each table needs the handle of the service it talks to, and configureParms()
// already writes through one of the tables, so it can run only after the address service is
// registered and its handle handed out. The base class comes last and is not reached if a step
// fails.
int SvcMod_L2AM_NP::init() {
  if (const uint32_t rc = npdd::np_ams_rcvCtrl_register(this, svcmod_l2am_ams_upcall, &m_amsHandle)) {
    L2AM_TRACE(HAL_LVL_ERR, "np_ams_rcvCtrl_register rc: 0x%0X (%s)", rc, asoRcToText(rc));
    return AMS_RCV_CTRL_REG_FAIL;
  }
  m_amsParmsTable.userHandle = m_ucMacTable.userHandle = m_lrnMacTable.userHandle = m_mcMacTable.userHandle =
      m_amsHandle;
  if (const uint32_t rc = npdd::np_msg_rcvCtrl_register(this, svcmod_l2am_msg_upcall, &m_msgHandle)) {
    L2AM_TRACE(HAL_LVL_ERR, "np_msg_rcvCtrl_register rc: 0x%0X (%s)", rc, asoRcToText(rc));
    return MMS_RCV_CTRL_REG_FAIL;
  }
  m_tmsRabiTable.userHandle = m_msgHandle;
  if (!configureParms()) return UNEXPECTED_ERROR;
  return SvcMod_NP::init();
}

// If the deregistration fails, the base class's cleanup is not run.
int SvcMod_L2AM_NP::cleanup() {
  if (const uint32_t rc = npdd::np_rcvCtrl_deregister(m_amsHandle)) {
    L2AM_TRACE(HAL_LVL_ERR, "np_ams_rcvCtrl_deregister rc: 0x%0X (%s)", rc, asoRcToText(rc));
    return AMS_RCV_CTRL_DEREG_FAIL;
  }
  return SvcMod_NP::cleanup();
}

// Writes one record per parameter type, for the agent's own NP only. Other NPs come in through
// addNp(). The first failure ends the loop and makes init() fail.
bool SvcMod_L2AM_NP::configureParms() {
  const np_mask_t own = np_bit(npAgent->np.getMyTB());
  for (uint32_t type = 0; type < kParmsTypes; ++type) {
    aso_object_key_t k;
    setKey(k, type, 0);
    SvcMod_ASO_AmsParms_Object* p = m_amsParmsTable.add(k);
    if (!p) {
      L2AM_TRACE(HAL_LVL_ERR, "addObject failed");
      return false;
    }
    uint8_t* r = p->parms;
    ose::put16(r, kParmsType, uint16_t(type));
    ose::put16(r, kParmsLength, uint16_t(SvcMod_ASO_AmsParms_Object::kParmsBytes));
    ose::put16(r, kParmsAttribute, kParms[type].attribute);
    // Every record names the control point's blade and port, whatever its type.
    ose::put16(r, kParmsBlade, npAgent->agentNet.cpTargetBlade);
    ose::put8(r, kParmsPort, npAgent->agentNet.cpTargetPort);
    ose::put16(r, kParmsCode, kParms[type].code);
    ose::put32(r, kParmsValue, kParms[type].value);
    // The record must be complete before this call, which sends it on.
    if (!p->add(own)) {
      L2AM_TRACE(HAL_LVL_ERR, "objectAdd failed");
      return false;
    }
  }
  return true;
}

// Bits outside kAddressNps are dropped, and a mask with none left does nothing. A new table has to
// be named here and in removeNp(), and needs its user handle set in init().
void SvcMod_L2AM_NP::addNp(np_mask_t npMask) {
  npMask &= kAddressNps;
  if (!npMask) return;
  for (SvcMod_ASO_Object_Table* t : std::initializer_list<SvcMod_ASO_Object_Table*>{
           &m_amsParmsTable, &m_ucMacTable, &m_lrnMacTable, &m_mcMacTable, &m_tmsRabiTable})
    t->addNp(npMask);
}

void SvcMod_L2AM_NP::removeNp(np_mask_t npMask) {
  npMask &= kAddressNps;
  if (!npMask) return;
  for (SvcMod_ASO_Object_Table* t : std::initializer_list<SvcMod_ASO_Object_Table*>{
           &m_amsParmsTable, &m_ucMacTable, &m_lrnMacTable, &m_mcMacTable, &m_tmsRabiTable})
    t->removeNp(npMask);
}

// ---------------------------------------------------------------------------
// ARP entries

void SvcMod_L2AM_NP::bindTo(std::vector<SvcMod_VIPR_Arp_Entry*>& list, SvcMod_VIPR_Arp_Entry* arp) {
  // The ARP entry remembers the address of the list it is on, so unbindArp() can take it off
  // without knowing whether it is bound or waiting. The list must therefore stay at its address
  // for as long as an entry is on it.
  list.push_back(arp);
  arp->m_macBinding = &list;
}

void SvcMod_L2AM_NP::waitFor(uint64_t key, SvcMod_VIPR_Arp_Entry* arp) {
  bindTo(m_waitingArps[key], arp);
  // Kept so that unbindArp() can find the map's list again and drop it once it is empty.
  arp->m_macBindingKey = key;
}

// Takes an ARP entry off whichever list holds it. An entry on no list is left alone, so the call
// may be repeated.
void SvcMod_L2AM_NP::unbindArp(SvcMod_VIPR_Arp_Entry* arp) {
  if (!arp->m_macBinding) return;
  auto& list = *arp->m_macBinding;
  // Relies on the entry being on the list its pointer names. Anything that moves an entry between
  // lists has to change the pointer in the same step.
  list.erase(std::find(list.begin(), list.end(), arp));
  arp->m_macBinding = nullptr;
  if (!list.empty()) return;
  const auto waiting = m_waitingArps.find(arp->m_macBindingKey);
  // The key alone is not enough. An entry that once waited and was then bound to a MAC keeps its
  // old key, and other entries may be waiting under that key by now. Comparing the list's address
  // makes sure that only the list just emptied is erased.
  if (waiting != m_waitingArps.end() && &waiting->second == &list) m_waitingArps.erase(waiting);
}

const std::vector<SvcMod_VIPR_Arp_Entry*>& SvcMod_L2AM_NP::waitingArps(uint32_t vlanId,
                                                                       const hal_mac_addr_s& mac) const {
  // A shared empty list, so that the function can return a reference even when nobody waits.
  static const std::vector<SvcMod_VIPR_Arp_Entry*> none;
  const auto waiting = m_waitingArps.find(macWord(vlanId, mac));
  return waiting == m_waitingArps.end() ? none : waiting->second;
}

// Puts all ARP entries of a MAC entry back to waiting for the same VLAN and address, and moves
// each to destination 0. A later learn of the address picks them up again. Callers run it before
// the MAC entry is removed, as the entries would otherwise keep a pointer to a list that no longer
// exists.
void SvcMod_L2AM_NP::detachArps(Mac& entry) {
  // The list is moved out first, because waitFor() puts each entry on a different list during the
  // loop.
  const std::vector<SvcMod_VIPR_Arp_Entry*> bound = std::move(entry.arpList);
  entry.arpList.clear();
  const uint64_t key = macWord(entry.vlanId(), entry.getMacAddress());
  for (SvcMod_VIPR_Arp_Entry* arp : bound) {
    waitFor(key, arp);
    arp->moveAsoArpEntries(0);
  }
}

// Attaches an ARP entry to its MAC address. If the address is known, the entry goes on that MAC's
// list and is pointed at its destination at once. If not, it waits until learnUcMacAddress() sees
// the address. Both cases return 0, so success does not mean that a destination is known.
uint32_t SvcMod_L2AM_NP::bindArpToMac(SvcMod_VIPR_Arp_Entry* arp, uint32_t vlanId, const hal_mac_addr_s& mac) {
  L2AM_TRACE(HAL_LVL_DEBUG, "bindArpToMac ipAddress: " IP_FMT ", vlan: %u, mac: " MAC_FMT, IP_ARGS(arp->m_ipAddr),
             vlanId, MAC_ARGS(mac));
  // An entry has one list pointer and can be on one list only. Binding it again would leave it
  // behind on the first list, so the caller has to unbind it first.
  if (arp->m_macBinding) {
    L2AM_TRACE(HAL_LVL_ERR, "bindArpToMac arpentry already bound???, ipAddress: " IP_FMT ", vlan: %u, mac: " MAC_FMT,
               IP_ARGS(arp->m_ipAddr), vlanId, MAC_ARGS(mac));
    return UNEXPECTED_ERROR;
  }
  // Checked here because macKey() keeps only 16 bits of the id.
  if (vlanId >= kVlanIds) {
    L2AM_TRACE(HAL_LVL_ERR, "invalid vlanId: %u", vlanId);
    return UNEXPECTED_ERROR;
  }
  if (Mac* entry = m_ucMacTable.find(macKey(vlanId, mac), 0)) {
    L2AM_TRACE(HAL_LVL_DEBUG, "arpEntry bound to mac, ipAddress: " IP_FMT ", vlan: %u, mac: " MAC_FMT,
               IP_ARGS(arp->m_ipAddr), vlanId, MAC_ARGS(mac));
    bindTo(entry->arpList, arp);
    arp->moveAsoArpEntries(entry->destination);
    return 0;
  }
  L2AM_TRACE(HAL_LVL_DEBUG, "arpEntry on unattached list, ipAddress: " IP_FMT ", vlan: %u, mac: " MAC_FMT,
             IP_ARGS(arp->m_ipAddr), vlanId, MAC_ARGS(mac));
  waitFor(macWord(vlanId, mac), arp);
  return 0;
}

// Moves the ARP entries behind a trunk again after its members in a VLAN have changed. The result
// is 1 on every path, also when the trunk is unknown and nothing is walked.
uint32_t SvcMod_L2AM_NP::lagMembershipChange(uint32_t vlanId, uint8_t trunkId) {
  L2AM_TRACE(HAL_LVL_DEBUG, "lagMembershipChange vlan: %u, trunk: %u", vlanId, unsigned(trunkId));
  auto* lag = static_cast<SvcMod_LAG_NP*>(npAgent->getSvcMod(svcmod_id_t::LAG));
  uint32_t lagIfIndex = 0;
  if (!lag || lag->getLagIfIndex(trunkId, &lagIfIndex)) return 1;
  LagWalk walk{this, vlanId, lagIfIndex};
  m_ucMacTable.visit(arp_update_uc_mac_table, &walk);
  return 1;
}

void SvcMod_L2AM_NP::arpUpdateUcMacTable(Mac* entry, uint32_t vlanId, uint32_t ifIndex) {
  // The visit passes every unicast entry, so the choice is made here: the right VLAN, pointing at
  // this trunk, and not a port's own permanent address.
  if (entry->vlanId() != vlanId || entry->destination != ifIndex || (entry->flags & Mac::kPermanent)) return;
  const hal_mac_addr_s mac = entry->getMacAddress();
  L2AM_TRACE(HAL_LVL_DEBUG, "L2 add LAG: %u, mac: " MAC_FMT ", LAG: 0x%08X", vlanId, MAC_ARGS(mac), ifIndex);
  // Runs over a copy, so that moving an entry may change the original list without upsetting the
  // loop.
  for (SvcMod_VIPR_Arp_Entry* arp : std::vector<SvcMod_VIPR_Arp_Entry*>(entry->arpList))
    arp->moveAsoArpEntries(ifIndex);
}

// ---------------------------------------------------------------------------
// Learning and ageing

bool SvcMod_L2AM_NP::ifHandleOf(uint32_t ifIndex, uint32_t* handle) {
  // Turns an interface index into the handle the NP forwards to. Trunks are asked of the LAG
  // module and ports of the port module. A missing LAG module counts as an unknown trunk, and any
  // other interface type is refused.
  switch (if_type(ifIndex)) {
    case kTypeLag: {
      auto* lag = static_cast<SvcMod_LAG_NP*>(npAgent->getSvcMod(svcmod_id_t::LAG));
      if (lag && lag->ifIndexToIfHandle(ifIndex, handle) == 0) return true;
      L2AM_TRACE(HAL_LVL_ERR, "invalid lag if: 0x%08X", ifIndex);
      return false;
    }
    case kTypeEthernet:
      if (npAgent->eth.ifIndexToIfHandle(ifIndex, handle) == 0) return true;
      L2AM_TRACE(HAL_LVL_ERR, "invalid port if: 0x%08X", ifIndex);
      return false;
    default: L2AM_TRACE(HAL_LVL_ERR, "unrecognized interface type: %u ", if_type(ifIndex)); return false;
  }
}

bool SvcMod_L2AM_NP::learnUcMacAddress(uint16_t vlanId, const hal_mac_addr_s& mac, uint32_t ifIndex, uint8_t isStatic,
                                       uint16_t sourceNp) {
  // ARP entries wait in VLANs 0 to 4094 only.
  if (vlanId >= kVlanIds) {
    L2AM_TRACE(HAL_LVL_ERR, "invalid vlanId: %u", vlanId);
    return false;
  }
  // An all-zero address is refused before anything is added.
  if (zero_mac(mac)) {
    L2AM_TRACE(HAL_LVL_ERR, "ignoring zero MAC address learn in vlan %u", vlanId);
    return false;
  }
  if (macEntryCount() >= kMaxMacEntries) {
    L2AM_TRACE(HAL_LVL_ERR, "ignoring learn since we've maxed out our total mac addresses (%u)", macEntryCount());
    return false;
  }
  const aso_object_key_t k = macKey(vlanId, mac);
  // Returns the entry that is already there, if any, so the checks that follow look at the state
  // left by an earlier learn. A new entry has no flags and destination 0.
  Mac* entry = m_ucMacTable.add(k, 1);
  if (!entry) {
    L2AM_TRACE(HAL_LVL_ERR, "addObject failed");
    return false;
  }
  if (entry->flags & Mac::kPermanent) {
    L2AM_TRACE(HAL_LVL_ERR, "Permanent MAC entry already exists, vlan: %u, mac: " MAC_FMT, vlanId, MAC_ARGS(mac));
    return false;
  }
  // A learned address does not displace a static one. The other way round is allowed: a static
  // request takes over a learned entry and marks it static below.
  if (!isStatic && (entry->flags & Mac::kStatic)) {
    L2AM_TRACE(HAL_LVL_DEBUG, "Static MAC entry already exists, vlan: %u, mac: " MAC_FMT, vlanId, MAC_ARGS(mac));
    return false;
  }
  entry->flags = isStatic ? entry->flags | Mac::kStatic : entry->flags & ~Mac::kStatic;
  // The address has moved to another interface. The other NPs may still have it in their learn
  // tables from before, so it is removed there; the NP that reported the move is left out, as it
  // has just learned it. Destination 0 means a new entry, with nothing to clear.
  if (entry->destination && entry->destination != ifIndex)
    removeMacAddressFromLrnTable(uint16_t(kAllNps & ~np_bit(sourceNp)), vlanId, mac);
  entry->flags |= Mac::kUnicast;
  entry->destination = ifIndex;
  uint32_t handle = 0;
  if (!ifHandleOf(ifIndex, &handle)) {
    // Its ARP entries wait for the MAC again rather than point at a gone
    // entry.
    detachArps(*entry);
    m_ucMacTable.rmObject(k);
    return false;
  }
  entry->forwardingTarget = handle;
  L2AM_TRACE(HAL_LVL_DEBUG, "L2 UC Learn, vlan: %u, mac: " MAC_FMT ", if: 0x%08X", vlanId, MAC_ARGS(mac), ifIndex);
  // The MAC entry goes to the NPs before any ARP entry is pointed at its destination. If this
  // fails, the waiting ARP entries stay on their waiting list.
  if (!entry->add(kAllNps)) {
    L2AM_TRACE(HAL_LVL_ERR, "objectAdd failed");
    return false;
  }
  // Takes the whole waiting list out of the map in one step. The extracted node keeps the list
  // alive while bindTo() turns each entry's pointer to the MAC's own list, and the map is left
  // with no empty list for this address.
  if (auto waiting = m_waitingArps.extract(macWord(vlanId, mac)))
    for (SvcMod_VIPR_Arp_Entry* arp : waiting.mapped()) {
      L2AM_TRACE(HAL_LVL_DEBUG, "found unattached ARP entry");
      bindTo(entry->arpList, arp);
    }
  // Covers the entries just bound as well as those bound before, since the destination may have
  // changed for them.
  for (SvcMod_VIPR_Arp_Entry* arp : std::vector<SvcMod_VIPR_Arp_Entry*>(entry->arpList))
    arp->moveAsoArpEntries(ifIndex);
  return true;
}

// Removes an address that has aged out or been withdrawn. An unknown address counts as success,
// because the aim is already met. Permanent entries stay.
bool SvcMod_L2AM_NP::ageUcMacAddress(uint16_t vlanId, const hal_mac_addr_s& mac, uint8_t isStatic) {
  if (vlanId >= kVlanIds) {
    L2AM_TRACE(HAL_LVL_ERR, "invalid vlanId: %u", vlanId);
    return false;
  }
  Mac* entry = m_ucMacTable.find(macKey(vlanId, mac), 0);
  if (!entry) return true;
  if (entry->flags & Mac::kPermanent) {
    L2AM_TRACE(HAL_LVL_ERR, "Permanent MAC entry cannot be removed, vlan: %u, mac: " MAC_FMT, vlanId, MAC_ARGS(mac));
    return false;
  }
  const uint8_t entryStatic = entry->flags & Mac::kStatic ? 1 : 0;
  // The caller has to name the kind of entry it means. Ageing reports come in with isStatic 0, so
  // they cannot remove a static address, and a static removal does not hit a learned one.
  if (entryStatic != (isStatic ? 1 : 0)) {
    L2AM_TRACE(HAL_LVL_ERR, "isStatic mismatch, vlan: %u, mac: " MAC_FMT ", obj->isStatic: %u, isStatic: %u", vlanId,
               MAC_ARGS(mac), entryStatic, isStatic);
    return false;
  }
  L2AM_TRACE(HAL_LVL_DEBUG, "L2 uc rm vlan: %u, mac: " MAC_FMT, vlanId, MAC_ARGS(mac));
  // Done while the entry and its list surely still exist, before the removal.
  detachArps(*entry);
  if (!entry->remove(kAllNps)) {
    L2AM_TRACE(HAL_LVL_ERR, "objectRemove failed");
    return false;
  }
  return true;
}

// Adds a port's own address to both tables: one entry for forwarding and one for learning. Both
// are permanent, so learnUcMacAddress() and ageUcMacAddress() refuse to touch the forwarding one.
bool SvcMod_L2AM_NP::addPortMacAddress(uint16_t vlanId, const hal_mac_addr_s& mac) {
  if (zero_mac(mac)) {
    L2AM_TRACE(HAL_LVL_ERR, "zero Port MAC address specified for vlan %u!!", vlanId);
    return false;
  }
  const aso_object_key_t k = macKey(vlanId, mac);
  Mac* forwarding = m_ucMacTable.add(k, 1);
  if (!forwarding) {
    L2AM_TRACE(HAL_LVL_ERR, "addObject failed");
    return false;
  }
  // The flags are added to what is there, so an address learned earlier turns into a permanent
  // entry.
  forwarding->flags |= Mac::kStatic | Mac::kUnicast | Mac::kPermanent;
  forwarding->setPermanentTarget(0, 0);
  L2AM_TRACE(HAL_LVL_DEBUG, "L2 Port MAC Fwd add, vlan: %u, mac: " MAC_FMT, vlanId, MAC_ARGS(mac));
  if (!forwarding->add(kAllNps)) {
    L2AM_TRACE(HAL_LVL_ERR, "objectAdd failed");
    return false;
  }
  Mac* learn = m_lrnMacTable.add(k, 1);
  if (!learn) {
    L2AM_TRACE(HAL_LVL_ERR, "addObject failed");
    return false;
  }
  learn->flags |= Mac::kStatic | Mac::kUnicast | Mac::kPermanent | Mac::kLearning;
  L2AM_TRACE(HAL_LVL_DEBUG, "L2 Port MAC Lrn add, vlan: %u, mac: " MAC_FMT, vlanId, MAC_ARGS(mac));
  if (!learn->add(kAllNps)) {
    L2AM_TRACE(HAL_LVL_ERR, "objectAdd failed");
    return false;
  }
  return true;
}

// Takes the address out of both tables. Each is handled by itself, so one missing entry or failed
// removal does not keep the other from being removed. The result is always true; problems show
// only in the trace.
bool SvcMod_L2AM_NP::rmPortMacAddress(uint16_t vlanId, const hal_mac_addr_s& mac) {
  const aso_object_key_t k = macKey(vlanId, mac);
  for (SvcMod_ASO_Mac_Object_Table* table : {&m_ucMacTable, &m_lrnMacTable}) {
    Mac* entry = table->find(k, 0);
    if (!entry) continue;
    if (!(entry->flags & Mac::kPermanent))
      L2AM_TRACE(HAL_LVL_ERR, "MAC entry not permanent??, vlan: %u, mac: " MAC_FMT, vlanId, MAC_ARGS(mac));
    detachArps(*entry);
    if (!entry->remove(kAllNps)) L2AM_TRACE(HAL_LVL_ERR, "objectRemove failed");
  }
  return true;
}

bool SvcMod_L2AM_NP::removeMacAddressFromLrnTable(uint16_t npMask, uint16_t vlanId, const hal_mac_addr_s& mac) {
  // Uses add() rather than find(), because the entry may not be known here and there still has to
  // be an object to send the removal with.
  Mac* entry = m_lrnMacTable.add(macKey(vlanId, mac), 1);
  if (!entry) {
    L2AM_TRACE(HAL_LVL_ERR, "addObject failed");
    return false;
  }
  // The static and permanent marks are dropped, so that the object describes a plain learned
  // address.
  entry->flags = uint8_t((entry->flags & ~(Mac::kStatic | Mac::kPermanent)) | Mac::kUnicast | Mac::kLearning);
  // The NPs wrote the entry themselves: the removal goes to them.
  entry->installed |= npMask & m_lrnMacTable.npMask;
  L2AM_TRACE(HAL_LVL_DEBUG, "Removing learned MAC, tbs: %04x, vlan: %u, mac: " MAC_FMT, npMask, vlanId, MAC_ARGS(mac));
  if (!entry->remove(npMask)) {
    L2AM_TRACE(HAL_LVL_ERR, "object remove failed");
    return false;
  }
  return true;
}

// An unknown address leaves *ifIndex as it was, so the caller has to look at the result first.
uint32_t SvcMod_L2AM_NP::findMacAddress(uint32_t vlanId, const hal_mac_addr_s& mac, uint32_t* ifIndex) {
  Mac* entry = m_ucMacTable.find(macKey(vlanId, mac), 0);
  if (!entry) return UNEXPECTED_ERROR;
  *ifIndex = entry->destination;
  return 0;
}

// ---------------------------------------------------------------------------
// Upcalls

uint32_t SvcMod_L2AM_NP::ams_upcall(const npdd::np_upcall_s& upcall) {
  const np_mask_t bit = np_bit(upcall.sourceNp);
  L2AM_TRACE(HAL_LVL_DEBUG, "ams_upcall: sourceNp: %u (mask 0x%0X), upcall_type: %u", upcall.sourceNp, bit,
             upcall.type);
  const uint8_t* d = upcall.data;
  if (upcall.type == kUnsolicited) {
    // Checked before any field is read, since the fields are taken from fixed places up to byte
    // 25.
    if (upcall.bytes < kUnsolBytes) {
      L2AM_TRACE(HAL_LVL_ERR, "unsol msg of %u bytes dropped", upcall.bytes);
      return 0;
    }
    const uint32_t type = ose::get32(d, kUnsolType);
    const hal_mac_addr_s mac = mac_at(d + kUnsolMac);
    const uint16_t vlanId = ose::get16(d, kUnsolVlan);
    const uint8_t flags = d[kUnsolFlags], cc = d[kUnsolCc];
    if (flags & kFromTrunk)
      L2AM_TRACE(HAL_LVL_DEBUG,
                 "unsol msg: type: %u(%s), vlan %u; mac = " MAC_FMT
                 "; bridge %u, flags: 0x%0X, itfContext: 0x%0X, TrunkID: %u, cc: 0x%0X (%s)",
                 type, unsol_type_to_text(type), vlanId, MAC_ARGS(mac), d[kUnsolBridge], flags,
                 ose::get32(d, kUnsolContext), d[kUnsolSourcePort], cc, asoCcToText(cc));
    else
      L2AM_TRACE(HAL_LVL_DEBUG,
                 "unsol msg: type: %u(%s), vlan %u; mac = " MAC_FMT
                 "; bridge %u, flags: 0x%0X, itfContext: 0x%0X, sourceNp: %u, sourcePort: %u, cc: 0x%0X (%s)",
                 type, unsol_type_to_text(type), vlanId, MAC_ARGS(mac), d[kUnsolBridge], flags,
                 ose::get32(d, kUnsolContext), d[kUnsolSourceNp], d[kUnsolSourcePort], cc, asoCcToText(cc));
    if (type == kLearned) {
      // The lowest bit of the first byte marks a group address: 01:00:5E:00:00:01 is skipped,
      // 00:00:5E:00:00:01 is learned.
      if (mac.addr[0] & 1)
        L2AM_TRACE(HAL_LVL_DEBUG, "not learning multicast address");
      else
        learnUcMacAddress(vlanId, mac, ose::get32(d, kUnsolContext), 0, d[kUnsolSourceNp]);
    } else if (type == kAged) {
      // Other message types, such as the two kinds of miss, are traced above and change nothing.
      ageUcMacAddress(vlanId, mac, 0);
    }
    return 0;
  }
  if (upcall.type == kParmsConfigured) {
    if (upcall.bytes < kParmsCompletionBytes) {
      L2AM_TRACE(HAL_LVL_ERR, "config ams parms upcall of %u bytes dropped", upcall.bytes);
      return 0;
    }
    const uint8_t cc = d[2];
    L2AM_TRACE(cc ? HAL_LVL_ERR : HAL_LVL_DEBUG, "config ams parms upcall cc: 0x%0X (%s)", cc, asoCcToText(cc));
    aso_object_key_t k;
    setKey(k, ose::get16(d, kParmsType), 0);
    // The type in the completion is the key configureParms() used. A type with no record is
    // ignored.
    if (SvcMod_ASO_AmsParms_Object* p = m_amsParmsTable.find(k)) p->addUpcall(bit, upcall.correlator, cc);
    return 0;
  }
  // The entry writes' completions: table, completion, trace by type.
  struct Completion {
    // The table and the member function to call are chosen once, so that one loop serves add,
    // update and remove in all three tables.
    SvcMod_ASO_Mac_Object_Table* table;
    void (SvcMod_ASO_Persistent_Object::*done)(np_mask_t, uint32_t, uint8_t);
    // The formats must all take the same arguments, as the loop passes them without knowing the
    // type.
    const char* text;
  };
  using P = SvcMod_ASO_Persistent_Object;
  Completion c{};
  switch (upcall.type) {
    case 1:
      c = {&m_ucMacTable, &P::addUpcall, "add uc mac, vlan %u; mac = " MAC_FMT "; bridge %u, cc: 0x%0X (%s)"};
      break;
    case 2:
      c = {&m_ucMacTable, &P::modifyUpcall, "update uc mac, vlan %u; mac = " MAC_FMT "; bridge %u, cc: 0x%0X (%s)"};
      break;
    case 3:
      c = {&m_ucMacTable, &P::removeUpcall, "rm uc mac, vlan %u; mac = " MAC_FMT "; bridge %u, cc: 0x%0X (%s)"};
      break;
    case 7:
      c = {&m_lrnMacTable, &P::addUpcall, "add lrn mac, vlan %u; mac = " MAC_FMT "; bridge %u, cc: 0x%0X (%s)"};
      break;
    case 8:
      c = {&m_lrnMacTable, &P::modifyUpcall, "update lrn mac, vlan %u; mac = " MAC_FMT "; bridge %u, cc: 0x%0X (%s)"};
      break;
    case 9:
      c = {&m_lrnMacTable, &P::removeUpcall, "rm lrn mac, vlan %u; mac = " MAC_FMT "; bridge %u, cc: 0x%0X (%s)"};
      break;
    case 13:
      c = {&m_mcMacTable, &P::addUpcall, "add mc mac, vlan %u; mac = " MAC_FMT "; bridge %u, cc: 0x%0X (%s)"};
      break;
    case 14:
      c = {&m_mcMacTable, &P::modifyUpcall, "update mc mac, vlan %u; mac = " MAC_FMT "; bridge %u, cc: 0x%0X (%s)"};
      break;
    case 15:
      c = {&m_mcMacTable, &P::removeUpcall, "rm mc mac, vlan %u; mac = " MAC_FMT "; bridge %u, cc: 0x%0X (%s)"};
      break;
    default: L2AM_TRACE(HAL_LVL_ERR, "unexpected ams upcall %u", upcall.type); return 0;
  }
  // Only the whole records the answer holds.
  const uint32_t records = std::min<uint32_t>(upcall.count, upcall.bytes / kCompletionBytes);
  // With a count of 5 but only 40 bytes, three records of 12 are read and the last 4 bytes are
  // left alone.
  for (uint32_t n = 0; n < records; ++n) {
    const uint8_t* r = d + n * kCompletionBytes;
    const hal_mac_addr_s mac = mac_at(r);
    const uint16_t vlanId = ose::get16(r, kCompletionVlan);
    const uint8_t cc = r[kCompletionCc];
    L2AM_TRACE(cc ? HAL_LVL_ERR : HAL_LVL_DEBUG, c.text, vlanId, MAC_ARGS(mac), r[kCompletionBridge], cc,
               asoCcToText(cc));
    Mac* entry = c.table->find(macKey(vlanId, mac), 0);
    // The entry may have been dropped between the write and its completion. The remaining records
    // still have to be delivered, so the loop goes on.
    if (!entry) {
      L2AM_TRACE(HAL_LVL_ERR, "ams completion for unknown entry, vlan %u; mac = " MAC_FMT, vlanId, MAC_ARGS(mac));
      continue;
    }
    (entry->*c.done)(bit, upcall.correlator, cc);
  }
  return 0;
}

// Takes the answer to a purge, which is run as a tree walk on the NP. A wrong type, a short
// message or another command is traced and dropped; 0 is returned in every case.
uint32_t SvcMod_L2AM_NP::msg_upcall(const npdd::np_upcall_s& upcall) {
  const np_mask_t bit = np_bit(upcall.sourceNp);
  L2AM_TRACE(HAL_LVL_DEBUG, "msg_upcall: upcall_type: %u sourceNp: %u (mask 0x%0X)", upcall.type, upcall.sourceNp, bit);
  if (upcall.type != 1) {
    L2AM_TRACE(HAL_LVL_ERR, "unexpected msg upcall %u", upcall.type);
    return 0;
  }
  if (upcall.bytes < kMsgResponseBytes) {
    L2AM_TRACE(HAL_LVL_ERR, "msg response of %u bytes dropped", upcall.bytes);
    return 0;
  }
  const uint8_t command = upcall.data[0];
  uint8_t cc = upcall.data[1];
  L2AM_TRACE(cc ? HAL_LVL_ERR : HAL_LVL_DEBUG, "cmd_type 0x%0X, cc: 0x%0X (%s)", command, cc, asoCcToText(cc));
  if (command != kTreeSearchResponse) {
    L2AM_TRACE(HAL_LVL_ERR, "unexpected cmd type %u", command);
    return 0;
  }
  // Code 24 says that the walk reached its end, which is how a purge finishes well, so it is
  // passed on as success. Other codes go through unchanged.
  if (cc == kTreeWalkDone) cc = 0;
  aso_object_key_t k;
  setKey(k, 0, 0);
  if (auto* rabi = m_tmsRabiTable.find(k)) rabi->queryUpcall(bit, upcall.correlator, cc, 0, nullptr);
  return 0;
}

}  // namespace hal
