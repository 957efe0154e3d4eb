// The layer-2 address module's requests: unicast entries added (static),
// removed, queried and purged, learn-table entries added and removed,
// multicast entries added, removed and queried.

#include <algorithm>
#include <functional>
#include <iterator>

#include "hal/agent/anvil_np.h"
#include "hal/agent/anvil_rc.h"
#include "hal/agent/hal_signals.h"
#include "hal/agent/svcmod/np4gsx/svcmod_l2am_np.h"
#include "ose/bytes.h"
#include "svcmod_l2am_np_internal.h"

namespace hal {
using namespace l2am_internal;
using Mac = SvcMod_ASO_Mac_Object;
using E = hal_l2am_mac_entry_s;

namespace {

// Traces the failure and answers the request with it.
#define L2AM_REFUSE(sig, ...)             \
  do {                                    \
    L2AM_TRACE(HAL_LVL_ERR, __VA_ARGS__); \
    failed(sig);                          \
  } while (0)

// The trees of a purge: the forwarding and the learn table.
constexpr uint16_t kForwardingTree = 16, kLearnTree = 17;
// A learn-table add's types beyond learned and static.
constexpr uint32_t kLearnStatic = 1;

// Goes through void* so that two static casts do the conversion. The offsets used with the result
// count from the start of the signal.
uint8_t* bytes_of(ose::SIGNAL* sig) { return static_cast<uint8_t*>(static_cast<void*>(sig)); }

// Entry n of a list request.
const uint8_t* entry_at(ose::SIGNAL* sig, uint32_t n) {
  // Does no bounds check of its own: n must lie below a count that entryList has accepted, or the
  // pointer runs past the signal.
  return bytes_of(sig) + HalL2AmAddrReq::kEntries + n * E::kSize;
}

// Copies the address out of the signal, so the result stays usable whatever later happens to the
// bytes it was read from.
hal_mac_addr_s entry_mac(const uint8_t* e) {
  hal_mac_addr_s mac;
  std::copy(e + E::kMac, e + E::kMac + E::kMacBytes, mac.addr);
  return mac;
}

// Permanent is tested first because an entry can carry both flags: a learn-table add of type 2
// sets kStatic and kPermanent, and the other order would report it as merely static.
uint32_t entry_type(const Mac& entry) {
  return entry.flags & Mac::kPermanent ? E::kPermanent : entry.flags & Mac::kStatic ? E::kStaticEntry : E::kLearned;
}

// What the visit functions of a purge take.
struct PurgeWalk {
  // Lives on the stack of handleL2AmUcPurgeReqSig, so it is valid for the length of the two visits
  // and must not be kept by a visit function.
  SvcMod_L2AM_NP* module;
  uint32_t vlanId, ifIndex;
};

// Adapts the table's plain function-and-argument visit to the member function. The downcast holds
// because this function is passed to the visit of m_ucMacTable, whose objects are Mac entries.
void purge_uc_mac_table(SvcMod_ASO_Object* object, void* argument) {
  auto* walk = static_cast<PurgeWalk*>(argument);
  if (walk->module) walk->module->purgeUcMacTable(static_cast<Mac*>(object), walk->vlanId, walk->ifIndex);
}

// The same adapter for m_lrnMacTable. It has its own target because a learn-table entry has no
// ARPs to detach and no second entry to remove.
void purge_uc_lrn_mac_table(SvcMod_ASO_Object* object, void* argument) {
  auto* walk = static_cast<PurgeWalk*>(argument);
  if (walk->module) walk->module->purgeUcLrnMacTable(static_cast<Mac*>(object), walk->vlanId, walk->ifIndex);
}

// Whether a purge of (VLAN, ifIndex) takes the entry: a learned one of the
// VLAN, on the interface unless it is 0.
bool purged(const Mac& entry, uint32_t vlanId, uint32_t ifIndex) {
  // Only kStatic protects an entry here. Permanent learn-table entries are spared because their
  // add sets kStatic together with kPermanent. For example, VLAN 100 with ifIndex 0 takes the
  // VLAN's non-static entries whatever their destination.
  return entry.vlanId() == vlanId && !(entry.flags & Mac::kStatic) && (!ifIndex || entry.destination == ifIndex);
}

}  // namespace

// The request signal itself goes back as the answer, so whatever the answer must carry has to be
// written into it before this call.
bool SvcMod_L2AM_NP::succeeded(ose::SIGNAL** sig) {
  returnToSender(sig, 0, 0, 0);
  return true;
}

// Returns true as well: the result says that the request was dealt with, not that it worked. The
// outcome travels in the status of the answer.
bool SvcMod_L2AM_NP::failed(ose::SIGNAL** sig) {
  returnToSender(sig, HalHeader::kStatusFailed, 0, 0);
  return true;
}

// Checks a list request before any entry is read. On false there is nothing left to answer, so the
// caller just returns. On true, entries 0 to count - 1 lie within the signal.
bool SvcMod_L2AM_NP::entryList(ose::SIGNAL** sig, uint32_t* count) {
  // The size asked for here covers the part in front of the entries, which makes the count
  // readable. The entries themselves can be checked only once the count is known.
  if (!acceptRequest(sig, HalL2AmAddrReq::kEntries, HAL_COMP_SM_L2AM)) return false;
  *count = ose::get16(*sig, HalL2AmAddrReq::kCount);
  // An empty list is refused instead of being answered as a success that changed nothing.
  if (*count == 0) {
    L2AM_REFUSE(sig, "numEntries == 0");
    return false;
  }
  // The count comes from the sender and is read as 16 bits, so it can claim up to 65535 entries.
  // Without this comparison entry_at would lead beyond the signal's end.
  if (ose::sigsize(sig) < HalL2AmAddrReq::size(*count)) {
    L2AM_TRACE(HAL_LVL_ERR, "numEntries %u beyond the request's %u bytes", *count, ose::sigsize(sig));
    // INVALID_ARG sets this refusal apart from that of a zero count, which carries 0 in its place.
    returnToSender(sig, HalHeader::kStatusFailed, INVALID_ARG, 0);
    return false;
  }
  return true;
}

// Runs step on the entries in order and sends one answer for the whole list. It stops at the first
// failure and undoes nothing: if the third of five entries fails, the first two stay changed, the
// last two are not looked at and the answer is a failure. invalidVlan is a trace format taking the
// VLAN id; null leaves the range check to the step.
bool SvcMod_L2AM_NP::eachEntry(ose::SIGNAL** sig, const char* handler, const char* invalidVlan, const EntryStep& step) {
  L2AM_TRACE(HAL_LVL_DEBUG, "%s - entry, pSig=0x%x", handler, ose::sender(sig));
  uint32_t count = 0;
  if (!entryList(sig, &count)) return true;
  for (uint32_t n = 0; n < count; ++n) {
    const uint8_t* e = entry_at(*sig, n);
    const uint32_t vlanId = ose::get32(e, E::kVlanId);
    // Steps narrow the id to 16 bits, where 0x10064 would turn into VLAN 100, so the full 32-bit
    // value is tested first. The test comes entry by entry, so entries ahead of a bad one have
    // already been applied.
    if (invalidVlan && vlanId > E::kVlanIdMax) {
      L2AM_REFUSE(sig, invalidVlan, vlanId);
      return true;
    }
    // The step has traced its own reason by now, so the request is failed without another trace.
    if (!step(vlanId, entry_mac(e), e)) return failed(sig);
  }
  return succeeded(sig);
}

bool SvcMod_L2AM_NP::handleL2AmUcAddReqSig(ose::SIGNAL** sig) {
  return eachEntry(sig, "handleL2AmUcAddReqSig", "invalid vlanId: %u",
                   [&](uint32_t vlanId, const hal_mac_addr_s& mac, const uint8_t* e) {
                     // The request's static field is reduced to 0 or 1 here, so a 2 counts the
                     // same as a 1, unlike in the learn-table add.
                     if (learnUcMacAddress(uint16_t(vlanId), mac, ose::get32(e, E::kIfIndex),
                                           ose::get32(e, E::kStatic) ? 1 : 0, 0xFFFF))
                       return true;
                     L2AM_TRACE(HAL_LVL_ERR, "UC MAC Learn failed");
                     return false;
                   });
}

bool SvcMod_L2AM_NP::handleL2AmUcRmReqSig(ose::SIGNAL** sig) {
  // With null for the VLAN text, eachEntry lets an out-of-range id through to the step, which
  // fails it with the same trace as an entry that could not be aged.
  return eachEntry(sig, "handleL2AmUcRmReqSig", nullptr,
                   [&](uint32_t vlanId, const hal_mac_addr_s& mac, const uint8_t*) {
                     // A VLAN id beyond 4094 names no entry; its low bits must not name one.
                     if (vlanId <= E::kVlanIdMax && ageUcMacAddress(uint16_t(vlanId), mac, 1)) return true;
                     L2AM_TRACE(HAL_LVL_ERR, "An error occurred in ageUcMacAddress");
                     return false;
                   });
}

bool SvcMod_L2AM_NP::handleL2AmUcLrnAddReqSig(ose::SIGNAL** sig) {
  return eachEntry(sig, "handleL2AmUcLrnAddReqSig", "invalid vlanId: %u",
                   [&](uint32_t vlanId, const hal_mac_addr_s& mac, const uint8_t* e) {
                     // The entry may be one that was there before, so the flags below are both
                     // cleared and set instead of being taken as fresh.
                     Mac* entry = m_lrnMacTable.add(macKey(vlanId, mac), 1);
                     if (!entry) {
                       L2AM_TRACE(HAL_LVL_ERR, "addObject failed");
                       return false;
                     }
                     entry->flags |= Mac::kUnicast | Mac::kLearning;
                     // Clearing both bits before looking at the type lets a repeated add lower an
                     // entry: one added as static and then again with type 0 ends up learned, and
                     // a purge can take it.
                     entry->flags &= uint8_t(~(Mac::kStatic | Mac::kPermanent));
                     const uint32_t type = ose::get32(e, E::kStatic);
                     // Type 0 stays learned, 1 becomes static, and any higher value becomes static
                     // and permanent.
                     if (type != 0)
                       entry->flags |= type == kLearnStatic ? Mac::kStatic : Mac::kStatic | Mac::kPermanent;
                     L2AM_TRACE(HAL_LVL_DEBUG, "L2 MAC Learn Add, vlan: %u, mac: " MAC_FMT, vlanId, MAC_ARGS(mac));
                     // The flags have to be final before this point, since this call passes the
                     // entry on to the NPs.
                     if (entry->add(kAllNps)) return true;
                     L2AM_TRACE(HAL_LVL_ERR, "UC MAC Lrn add failed");
                     return false;
                   });
}

bool SvcMod_L2AM_NP::handleL2AmUcLrnRmReqSig(ose::SIGNAL** sig) {
  // Unlike the other removals, this one never fails the request for an entry: a missing entry or a
  // failed remove is traced, the step returns true and the rest of the list is still worked
  // through.
  return eachEntry(sig, "handleL2AmUcLrnRmReqSig", nullptr,
                   [&](uint32_t vlanId, const hal_mac_addr_s& mac, const uint8_t*) {
                     // An out-of-range id is turned into "not found" before a key is built from
                     // it.
                     Mac* entry = vlanId > E::kVlanIdMax ? nullptr : m_lrnMacTable.find(macKey(vlanId, mac), 0);
                     if (!entry)
                       L2AM_TRACE(HAL_LVL_ERR, "entry not found in L2 learn table??");
                     else if (!entry->remove(kAllNps))
                       L2AM_TRACE(HAL_LVL_ERR, "objectRemove failed");
                     return true;
                   });
}

bool SvcMod_L2AM_NP::handleL2AmMcAddReqSig(ose::SIGNAL** sig) {
  return eachEntry(sig, "handleL2AmMcAddReqSig", "handleL2AmMcAddReqSig - invalid vlanId: %u",
                   [&](uint32_t vlanId, const hal_mac_addr_s& mac, const uint8_t* e) {
                     Mac* entry = m_mcMacTable.add(macKey(vlanId, mac), 1);
                     if (!entry) {
                       L2AM_TRACE(HAL_LVL_ERR, "addObject failed");
                       return false;
                     }
                     // The add can hand back an existing entry. A permanent one must keep its
                     // multicast id, so the request fails here, before flags or id are touched.
                     if (entry->flags & Mac::kPermanent) {
                       L2AM_TRACE(HAL_LVL_ERR, "Permanent MAC entry already exists for vlan: %u, mac: " MAC_FMT, vlanId,
                                  MAC_ARGS(mac));
                       return false;
                     }
                     // The other flags are kept. The mask arithmetic is done in int, hence the
                     // cast back to the width of the flags.
                     entry->flags = uint8_t((entry->flags & ~Mac::kUnicast) | Mac::kStatic);
                     // A multicast entry carries its MID in the first 16 bits of the field that
                     // holds the ifIndex of a unicast entry. The multicast query writes it back to
                     // the same place.
                     const uint16_t mid = ose::get16(e, E::kIfIndex);
                     entry->setMulticastId(mid);
                     L2AM_TRACE(HAL_LVL_DEBUG, "L2 MC Learn, vlan: %u, mac: " MAC_FMT ", mid: %u", vlanId,
                                MAC_ARGS(mac), mid);
                     if (entry->add(kAllNps)) return true;
                     L2AM_TRACE(HAL_LVL_ERR, "objectAdd failed");
                     return false;
                   });
}

bool SvcMod_L2AM_NP::handleL2AmMcRmReqSig(ose::SIGNAL** sig) {
  return eachEntry(sig, "handleL2AmMcRmReqSig", "handleL2AmMcRmReqSig - invalid vlanId: %u",
                   [&](uint32_t vlanId, const hal_mac_addr_s& mac, const uint8_t*) {
                     Mac* entry = m_mcMacTable.find(macKey(vlanId, mac));
                     // Removing an entry that does not exist counts as done, so a repeated removal
                     // succeeds. A permanent entry, in contrast, fails the request and ends the
                     // list.
                     if (!entry) return true;
                     if (entry->flags & Mac::kPermanent) {
                       L2AM_TRACE(HAL_LVL_ERR, "Permanent MAC entry cannot be removed, vlan: %u, mac: " MAC_FMT, vlanId,
                                  MAC_ARGS(mac));
                       return false;
                     }
                     L2AM_TRACE(HAL_LVL_DEBUG, "L2 mc rm vlan: %u, mac: " MAC_FMT, vlanId, MAC_ARGS(mac));
                     if (entry->remove(kAllNps)) return true;
                     L2AM_TRACE(HAL_LVL_ERR, "objectRemove failed");
                     return false;
                   });
}

// Picks the entry by the request's flags: kFirst wins over kNext, and with neither set the key
// must match exactly. As the answer overwrites the request's VLAN and MAC with those found, a
// sender can walk the table by starting with kFirst and sending each answer back with kNext set.
// Null means there is no such entry.
Mac* SvcMod_L2AM_NP::queried(ose::SIGNAL* sig, SvcMod_ASO_Mac_Object_Table& table) {
  const uint8_t* e = bytes_of(sig) + HalL2AmQueryReq::kEntry;
  const aso_object_key_t k = macKey(ose::get32(e, E::kVlanId), entry_mac(e));
  if (ose::get8(sig, HalL2AmQueryReq::kFirst)) return static_cast<Mac*>(table.getFirst());
  if (ose::get8(sig, HalL2AmQueryReq::kNext)) return static_cast<Mac*>(table.getNext(k));
  return table.find(k, 0);
}

bool SvcMod_L2AM_NP::handleL2AmUcQueryReqSig(ose::SIGNAL** sig) {
  if (!acceptRequest(sig, HalL2AmQueryReq::kSize, HAL_COMP_SM_L2AM)) return true;
  // Points into the request, which is filled in place and becomes the answer. It must not be used
  // after succeeded or failed.
  uint8_t* e = bytes_of(*sig) + HalL2AmQueryReq::kEntry;
  L2AM_TRACE(HAL_LVL_DEBUG, "L2 uc query request: vlan: %u, mac: " MAC_FMT, ose::get32(e, E::kVlanId),
             MAC_ARGS(entry_mac(e)));
  // A VLAN id beyond 4094 names no entry; its low bits must not name one.
  Mac* entry = ose::get32(e, E::kVlanId) > E::kVlanIdMax && !ose::get8(*sig, HalL2AmQueryReq::kFirst) &&
                       !ose::get8(*sig, HalL2AmQueryReq::kNext)
                   ? nullptr
                   : queried(*sig, m_ucMacTable);
  // A missing entry and the end of a walk get the same failed answer.
  if (!entry) return failed(sig);
  const hal_mac_addr_s mac = entry->getMacAddress();
  std::copy(std::begin(mac.addr), std::end(mac.addr), e + E::kMac);
  ose::put32(e, E::kVlanId, entry->vlanId());
  // A permanent entry is reported with ifIndex 0, whatever its destination field holds.
  const uint32_t ifIndex = entry->flags & Mac::kPermanent ? 0 : entry->destination;
  ose::put32(e, E::kIfIndex, ifIndex);
  ose::put32(e, E::kStatic, entry_type(*entry));
  L2AM_TRACE(HAL_LVL_DEBUG, "L2 uc query found: vlan: %u, mac: " MAC_FMT ", ifIndex: 0x%08X", entry->vlanId(),
             MAC_ARGS(mac), ifIndex);
  return succeeded(sig);
}

bool SvcMod_L2AM_NP::handleL2AmMcQueryReqSig(ose::SIGNAL** sig) {
  if (!acceptRequest(sig, HalL2AmQueryReq::kSize, HAL_COMP_SM_L2AM)) return true;
  uint8_t* e = bytes_of(*sig) + HalL2AmQueryReq::kEntry;
  const uint32_t vlanId = ose::get32(e, E::kVlanId);
  // Applies to first and next queries too, whereas the unicast query ignores the VLAN id for
  // those.
  if (vlanId > E::kVlanIdMax) {
    L2AM_REFUSE(sig, "handleL2AmMcQueryReqSig - invalid vlanId: %u", vlanId);
    return true;
  }
  Mac* entry = queried(*sig, m_mcMacTable);
  if (!entry) return failed(sig);
  const hal_mac_addr_s mac = entry->getMacAddress();
  std::copy(std::begin(mac.addr), std::end(mac.addr), e + E::kMac);
  ose::put32(e, E::kVlanId, entry->vlanId());
  // The 32-bit zero clears the two bytes that the 16-bit MID does not cover. It has to come first,
  // or it would wipe the MID.
  ose::put32(e, E::kIfIndex, 0);
  ose::put16(e, E::kIfIndex, entry->multicastId());
  L2AM_TRACE(HAL_LVL_DEBUG, "L2 mc query found: vlan: %u, mac: " MAC_FMT ", MID: %u", entry->vlanId(), MAC_ARGS(mac),
             entry->multicastId());
  return succeeded(sig);
}

// Translates the VLAN and interface into a selection and queues it for both trees. Every check
// comes before the first request is queued, so a false result means that nothing was queued.
bool SvcMod_L2AM_NP::queuePurges(SvcMod_ASO_TmsRABI_Object& rabi, uint32_t vlanId, uint32_t ifIndex) {
  using R = SvcMod_ASO_TmsRABI_Object;
  // These defaults serve ifIndex 0: the whole VLAN, on all NPs.
  uint8_t mode = R::PURGE_VLAN;
  uint16_t id = 0, nps = kAllNps;
  if (ifIndex) {
    // The type is the top four bits of the ifIndex: 0x60000005 gives 6, a LAG, and 0x80000003
    // gives 8, an Ethernet port.
    switch (if_type(ifIndex)) {
      case kTypeLag: {
        auto* lag = static_cast<SvcMod_LAG_NP*>(npAgent->getSvcMod(svcmod_id_t::LAG));
        uint8_t trunk = 0;
        // getLagTrunkId returns non-zero for an unknown LAG. The null test must stay in front of
        // it.
        if (!lag || lag->getLagTrunkId(ifIndex, &trunk)) {
          L2AM_TRACE(HAL_LVL_ERR, "invalid lag if: 0x%08X", ifIndex);
          return false;
        }
        // nps keeps its default, so a trunk is purged on all NPs and not on a single one as a port
        // is.
        mode = R::PURGE_TRUNK, id = trunk;
        break;
      }
      case kTypeEthernet: {
        uint16_t tb = 0;
        uint32_t tp = 0;
        if (npAgent->eth.ifIndexToTbTp(ifIndex, &tb, &tp)) {
          L2AM_TRACE(HAL_LVL_ERR, "invalid port if: 0x%08X", ifIndex);
          return false;
        }
        // A port belongs to one target blade, so the request goes to that blade's NP alone, with
        // the port number as the id.
        mode = R::PURGE_PORT, id = uint16_t(tp), nps = np_bit(tb);
        break;
      }
      default: L2AM_TRACE(HAL_LVL_ERR, "unrecognized interface type: %u ", if_type(ifIndex)); return false;
    }
  }
  // Both trees get the same selection, to match the two table walks that the purge handler makes
  // afterwards.
  rabi.addAmsVlanSelectReq(kForwardingTree, mode, vlanId, id, nps);
  rabi.addAmsVlanSelectReq(kLearnTree, mode, vlanId, id, nps);
  return true;
}

// Purges in two halves: requests queued for the NPs' own trees, then walks over the two software
// tables that drop the matching entries.
bool SvcMod_L2AM_NP::handleL2AmUcPurgeReqSig(ose::SIGNAL** sig) {
  using R = HalL2AmUcPurgeReq;
  if (!acceptRequest(sig, R::kSize, HAL_COMP_SM_L2AM)) return true;
  const uint32_t vlanId = ose::get32(*sig, R::kVlanId), ifIndex = ose::get32(*sig, R::kIfIndex);
  L2AM_TRACE(HAL_LVL_DEBUG, "UC MAC purge for vlan %u, if 0x%08X", vlanId, ifIndex);
  // Beyond 4094 the VLAN id would spill into the walk's selection.
  if (vlanId > E::kVlanIdMax) {
    L2AM_REFUSE(sig, "invalid vlanId: %u", vlanId);
    return true;
  }
  aso_object_key_t k;
  // The key is fixed at 0, 0, so successive purges queue their requests on the same table key.
  setKey(k, 0, 0);
  SvcMod_ASO_TmsRABI_Object* rabi = m_tmsRabiTable.add(k, 1);
  if (!rabi) {
    L2AM_REFUSE(sig, "addObject failed");
    return true;
  }
  // Comes before the walks, so that an interface that cannot be resolved leaves the software
  // tables as they were.
  if (!queuePurges(*rabi, vlanId, ifIndex)) return failed(sig);
  PurgeWalk walk{this, vlanId, ifIndex};
  m_ucMacTable.visit(purge_uc_mac_table, &walk);
  m_lrnMacTable.visit(purge_uc_lrn_mac_table, &walk);
  return succeeded(sig);
}

void SvcMod_L2AM_NP::purgeUcMacTable(Mac* entry, uint32_t vlanId, uint32_t ifIndex) {
  if (!purged(*entry, vlanId, ifIndex)) return;
  // Copied out first, because the steps below still need the address while they take the entry
  // apart.
  const hal_mac_addr_s mac = entry->getMacAddress();
  L2AM_TRACE(HAL_LVL_DEBUG, "L2 uc purge vlan: %u, mac: " MAC_FMT, vlanId, MAC_ARGS(mac));
  // The ARPs are detached while the entry is still whole; giving it up is the last step.
  detachArps(*entry);
  removeMacAddressFromLrnTable(kAllNps, uint16_t(vlanId), mac);
  // The NPs' own purge removed it there.
  entry->removedFromNp(kAllNps);
}

// Handles what the walk of the learn table itself finds, including addresses without an entry in
// m_ucMacTable. No remove is sent, since the queued purge covers the learn tree as well.
void SvcMod_L2AM_NP::purgeUcLrnMacTable(Mac* entry, uint32_t vlanId, uint32_t ifIndex) {
  if (!purged(*entry, vlanId, ifIndex)) return;
  L2AM_TRACE(HAL_LVL_DEBUG, "L2 uc lrn purge vlan: %u, mac: " MAC_FMT, vlanId, MAC_ARGS(entry->getMacAddress()));
  entry->removedFromNp(kAllNps);
}

}  // namespace hal
