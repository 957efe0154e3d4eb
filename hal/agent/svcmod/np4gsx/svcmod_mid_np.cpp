// The multicast-id service module: MIDs handed out and freed, their member
// ports on the ingress and egress entries, the requests and the driver's
// completions.

#include "hal/agent/svcmod/np4gsx/svcmod_mid_np.h"

#include "hal/agent/anvil_np.h"
#include "hal/agent/anvil_rc.h"
#include "hal/agent/hal_signals.h"
#include "hal/agent/haltrace.h"
#include "hal/agent/utils/np4gsx/aso_text.h"
#include "ose/bytes.h"

namespace hal {
namespace npdd = hw::np4gs3;

namespace {

#define MID_TRACE(level, ...) HALTRACE(HAL_COMP_SM_MID, level, __VA_ARGS__)

// The ifIndex types the module takes as members.
constexpr uint32_t kTypeLag = 6, kTypeEthernet = 8;
// The driver's completion types.
constexpr uint16_t kIngressAdd = 1, kIngressRemove = 2, kEgressAdd = 3, kEgressModify = 4, kEgressRemove = 5;

// Turns the driver's plain callback into a member call on the module that init registered as the
// user pointer.
uint32_t svcmod_mid_mid_upcall(void* user, const npdd::np_upcall_s& upcall) {
  return user ? static_cast<SvcMod_MID_NP*>(user)->mid_upcall(upcall) : 0;
}

template <bool (SvcMod_MID_NP::*handler)(ose::SIGNAL**)>
constexpr utils::dispatch_map_s entry(ose::SIGSELECT number) {
  return {number, svcmod_dispatch<SvcMod_MID_NP, handler>};
}

using M = SvcMod_MID_NP;
// Sized by the class's kDispatchEntries: a request added here needs that constant raised too, and
// a constant set too high leaves zeroed slots.
const utils::dispatch_map_s svcmod_mid_dispatch_map[SvcMod_MID_NP::kDispatchEntries] = {
    entry<&M::handleMidAllocReqSig>(HalMidReq::kAlloc),
    entry<&M::handleMidFreeReqSig>(HalMidReq::kFree),
    entry<&M::handleMidAddPortReqSig>(HalMidReq::kAddPort),
    entry<&M::handleMidRmPortReqSig>(HalMidReq::kRmPort),
};

// A MID has one ingress object for all NPs, so the second half of the key stays 0.
aso_object_key_t ingress_key(uint32_t mid) {
  aso_object_key_t k;
  setKey(k, mid, 0);
  return k;
}

// Egress entries differ from NP to NP, so the NP is part of the key in addition to choosing the
// table.
aso_object_key_t egress_key(uint32_t mid, uint32_t np) {
  aso_object_key_t k;
  setKey(k, mid, np);
  return k;
}

}  // namespace

SvcMod_MID_NP::SvcMod_MID_NP(AnvilNP* agent) : SvcMod_NP(svcmod_id_t::MID, agent) {}

const utils::dispatch_map_s* SvcMod_MID_NP::getDispatchMap() const { return svcmod_mid_dispatch_map; }

// The handle from the registration is needed first: the tables use it, and so do the requests that
// allocate and free labels. A failed registration ends init before the tables are given one.
int SvcMod_MID_NP::init() {
  if (const uint32_t rc = npdd::np_mid_rcvCtrl_register(this, svcmod_mid_mid_upcall, &userHandle)) {
    MID_TRACE(HAL_LVL_ERR, "np_mid_rcvCtrl_register rc: 0x%0X (%s)", rc, asoRcToText(rc));
    return MID_RCV_CTRL_REG_FAIL;
  }
  ingress.userHandle = userHandle;
  for (auto& table : egress) table.userHandle = userHandle;
  return SvcMod_NP::init();
}

int SvcMod_MID_NP::cleanup() {
  // On failure the base cleanup is skipped and the error is returned.
  if (const uint32_t rc = npdd::np_rcvCtrl_deregister(userHandle)) {
    MID_TRACE(HAL_LVL_ERR, "np_mid_rcvCtrl_deregister rc: 0x%0X (%s)", rc, asoRcToText(rc));
    return MID_RCV_CTRL_DEREG_FAIL;
  }
  return SvcMod_NP::cleanup();
}

// The ingress table takes the whole mask, but each egress table belongs to one NP and is told of
// that NP alone. With NPs 0 and 2 in the mask, egress[0] and egress[2] are called and the others
// are not.
void SvcMod_MID_NP::addNp(np_mask_t npMask) {
  ingress.addNp(npMask);
  for (uint32_t np = 0; np < kEgressTables; ++np)
    if (npMask & np_bit(np)) egress[np].addNp(np_bit(np));
}

void SvcMod_MID_NP::removeNp(np_mask_t npMask) {
  ingress.removeNp(npMask);
  for (uint32_t np = 0; np < kEgressTables; ++np)
    if (npMask & np_bit(np)) egress[np].removeNp(np_bit(np));
  // Entries an NP took with it are gone for good.
  returnFreedLabels();
}

// ---------------------------------------------------------------------------
// Requests

bool SvcMod_MID_NP::answer(ose::SIGNAL** sig, uint32_t rc, const char* failedText) {
  // A null failedText adds no trace of its own; midAlloc, for one, has already traced what went
  // wrong.
  if (rc == 0) {
    returnToSender(sig, 0, 0, 0);
    return true;
  }
  if (failedText) MID_TRACE(HAL_LVL_ERR, "%s", failedText);
  returnToSender(sig, HalHeader::kStatusFailed, 0, 0);
  return true;
}

bool SvcMod_MID_NP::handleMidAllocReqSig(ose::SIGNAL** sig) {
  if (!acceptRequest(sig, HalMidReq::kSize, HAL_COMP_SM_MID, true, false)) return true;
  MID_TRACE(HAL_LVL_DEBUG, "handleMidAllocReqSig - entry");
  // Cleared first, so that a failed answer carries 0 and not whatever the sender left in the
  // field.
  ose::put32(*sig, HalMidReq::kMid, 0);
  uint32_t mid = 0;
  const uint32_t rc = midAlloc(&mid);
  if (rc == 0) ose::put32(*sig, HalMidReq::kMid, mid);
  return answer(sig, rc, nullptr);
}

bool SvcMod_MID_NP::handleMidFreeReqSig(ose::SIGNAL** sig) {
  if (!acceptRequest(sig, HalMidReq::kSize, HAL_COMP_SM_MID, true, false)) return true;
  MID_TRACE(HAL_LVL_DEBUG, "handleMidFreeReqSig - entry");
  return answer(sig, midFree(ose::get32(*sig, HalMidReq::kMid)), "midFree failed");
}

bool SvcMod_MID_NP::handleMidAddPortReqSig(ose::SIGNAL** sig) {
  // Asks for kPortSize instead of kSize because the ifIndex is read as well as the MID.
  if (!acceptRequest(sig, HalMidReq::kPortSize, HAL_COMP_SM_MID, true, false)) return true;
  MID_TRACE(HAL_LVL_DEBUG, "handleMidAddPortReqSig - entry");
  return answer(sig, midAddPort(ose::get32(*sig, HalMidReq::kMid), ose::get32(*sig, HalMidReq::kIfIndex)),
                "midAddPort failed");
}

bool SvcMod_MID_NP::handleMidRmPortReqSig(ose::SIGNAL** sig) {
  if (!acceptRequest(sig, HalMidReq::kPortSize, HAL_COMP_SM_MID, true, false)) return true;
  MID_TRACE(HAL_LVL_DEBUG, "handleMidRmPortsReqSig - entry");
  return answer(sig, midRmPort(ose::get32(*sig, HalMidReq::kMid), ose::get32(*sig, HalMidReq::kIfIndex)),
                "midRmPort failed");
}

// ---------------------------------------------------------------------------
// Operations

uint32_t SvcMod_MID_NP::midAlloc(uint32_t* mid) {
  // The label that the driver hands out becomes the MID and the key of its ingress entry.
  uint32_t label = 0;
  if (const uint32_t rc = npdd::np_mid_allocate_label_request(userHandle, 0, &label)) {
    MID_TRACE(HAL_LVL_ERR, "np_mid_allocate_label_request rc: 0x%0X (%s)", rc, asoRcToText(rc));
    return UNEXPECTED_ERROR;
  }
  SvcMod_ASO_IngMid_Object* entry = ingress.add(ingress_key(label), 1);
  if (!entry) {
    MID_TRACE(HAL_LVL_ERR, "addObject failed");
    // Without an entry midFree could never find this label again, so it goes back to the driver at
    // once.
    npdd::np_mid_free_label_request(userHandle, label);
    return UNEXPECTED_ERROR;
  }
  entry->add(kAllNps);
  *mid = label;
  return 0;
}

// Starts the removal on all NPs but does not give the label back straight away: it waits in freed_
// until returnFreedLabels finds no object left for it.
uint32_t SvcMod_MID_NP::midFree(uint32_t mid) {
  SvcMod_ASO_IngMid_Object* entry = ingress.find(ingress_key(mid));
  if (!entry) {
    MID_TRACE(HAL_LVL_ERR, "findObject failed");
    return UNEXPECTED_ERROR;
  }
  MID_TRACE(HAL_LVL_DEBUG, "MID free MID:%u", mid);
  // Recorded ahead of the removals, so that whichever completion turns out to be the last one
  // finds the label waiting.
  freed_.insert(mid);
  entry->remove(kAllNps);
  // Only NPs that had member ports have an egress entry, so a table without one is simply passed
  // over.
  for (uint32_t np = 0; np < kEgressTables; ++np)
    if (SvcMod_ASO_EgMid_Object* e = egress[np].find(egress_key(mid, np), 0)) e->remove(kAllNps);
  // Covers a MID whose objects are gone already, for which no later completion would trigger the
  // return.
  returnFreedLabels();
  return 0;
}

// Gives back the labels whose objects have all gone. If a label went back earlier, the driver
// could hand it out again while an NP still held the old entry. It runs after a free, after each
// kind of remove completion and when NPs are taken away, as any of these can drop the last holder.
void SvcMod_MID_NP::returnFreedLabels() {
  // The loop header does not advance the iterator: a label still held steps on, and an erased one
  // continues from what erase returns.
  for (auto it = freed_.begin(); it != freed_.end();) {
    const uint32_t mid = *it;
    // One remaining object, ingress or egress on any NP, is enough to hold the label, so the
    // egress scan stops at the first it finds.
    bool held = ingress.getObject(ingress_key(mid)) != nullptr;
    for (uint32_t np = 0; np < kEgressTables && !held; ++np) held = egress[np].getObject(egress_key(mid, np));
    if (held) {
      ++it;
      continue;
    }
    MID_TRACE(HAL_LVL_DEBUG, "MID %u gone from every NP: label given back", mid);
    // A failure is only traced. The label leaves the set either way and is not tried again.
    if (const uint32_t rc = npdd::np_mid_free_label_request(userHandle, mid))
      MID_TRACE(HAL_LVL_ERR, "np_mid_free_label_request rc: 0x%0X (%s)", rc, asoRcToText(rc));
    it = freed_.erase(it);
  }
}

// A LAG joins a MID in two ways: as a trunk on the ingress entry, and through its flood port as an
// ordinary Ethernet member.
uint32_t SvcMod_MID_NP::changeLag(uint32_t mid, uint32_t lagIfIndex, bool add) {
  auto* lag = static_cast<SvcMod_LAG_NP*>(npAgent->getSvcMod(svcmod_id_t::LAG));
  uint8_t trunkId = 0;
  // An unknown LAG is refused before the MID's entry is touched. The null test guards the call
  // after it.
  if (!lag || lag->getLagTrunkId(lagIfIndex, &trunkId)) {
    MID_TRACE(HAL_LVL_ERR, "can't get trunk ID for LAG 0x%0X?", lagIfIndex);
    return UNEXPECTED_ERROR;
  }
  SvcMod_ASO_IngMid_Object* entry = ingress.find(ingress_key(mid), 0);
  if (!entry) {
    MID_TRACE(HAL_LVL_ERR, "no ingMidObject for mid %u???", mid);
    return UNEXPECTED_ERROR;
  }
  entry->setLagMember(trunkId, add);
  // Stays 0 if the LAG has no flood port, in which case only the trunk membership changes.
  uint32_t floodPort = 0;
  // A LAG without a flood port joins with its first one.
  if (lag->getLagFloodPort(lagIfIndex, &floodPort) == 0 && floodPort) changeEthPort(mid, floodPort, add);
  return 0;
}

// Sorts by the top four bits of the ifIndex: 0x80000003 is an Ethernet port, 0x60000005 a LAG, and
// other types are refused.
uint32_t SvcMod_MID_NP::changePort(uint32_t mid, uint32_t ifIndex, bool add) {
  const uint32_t type = ifIndex >> 28;
  if (type == kTypeEthernet) return changeEthPort(mid, ifIndex, add);
  if (type == kTypeLag) return changeLag(mid, ifIndex, add);
  MID_TRACE(HAL_LVL_ERR, "unrecognized interface type: %u ", type);
  return UNEXPECTED_ERROR;
}

uint32_t SvcMod_MID_NP::changeEthPort(uint32_t mid, uint32_t ifIndex, bool add) {
  MID_TRACE(HAL_LVL_DEBUG, add ? "midAddEthPort, MID: %u, ifIndex: 0x%0X" : "midRmEthPort, MID: %u, ifIndex: 0x%0X",
            mid, ifIndex);
  uint16_t tb = 0;
  uint32_t tp = 0;
  // Non-zero means that the ifIndex has no blade and port; tb and tp are used only after a zero
  // result.
  if (npAgent->eth.ifIndexToTbTp(ifIndex, &tb, &tp)) {
    MID_TRACE(HAL_LVL_ERR, "ifindex 0x%0X not valid??", ifIndex);
    return UNEXPECTED_ERROR;
  }
  return add ? midAddTbTp(mid, tb, tp) : midRmTbTp(mid, tb, tp);
}

// The control port has no ifIndex to resolve here, so its blade and port come from the agent and
// go straight to midAddTbTp.
uint32_t SvcMod_MID_NP::midAddCpPort(uint32_t mid) {
  MID_TRACE(HAL_LVL_DEBUG, "midAddCpPort, MID: %u", mid);
  return midAddTbTp(mid, npAgent->np.getMyTB(), npAgent->np.getCpPort());
}

uint32_t SvcMod_MID_NP::midRmCpPort(uint32_t mid) {
  MID_TRACE(HAL_LVL_DEBUG, "midRmCpPort, MID: %u", mid);
  return midRmTbTp(mid, npAgent->np.getMyTB(), npAgent->np.getCpPort());
}

namespace {

// Whether the blade and port lie within the module's tables and maps.
bool in_range(uint16_t tb, uint32_t tp) {
  // Both limits are inclusive. Callers need this before they index egress[tb], as the blade number
  // is used as the table index.
  if (tb <= SvcMod_MID_NP::kMaxTargetBlade && tp <= SvcMod_MID_NP::kMaxTargetPort) return true;
  MID_TRACE(HAL_LVL_ERR, "target blade %u, port %u out of range", tb, tp);
  return false;
}

}  // namespace

// Puts the port on the blade's egress entry and then makes sure that the ingress entry sends to
// that blade. The egress side comes first, so the blade has its port list under way before traffic
// is pointed at it.
uint32_t SvcMod_MID_NP::midAddTbTp(uint32_t mid, uint16_t tb, uint32_t tp) {
  MID_TRACE(HAL_LVL_DEBUG, "midAddTbTp, MID: %u, tb: %u, tp: %u", mid, tb, tp);
  if (!in_range(tb, tp)) return UNEXPECTED_ERROR;
  // An entry that exists is changed by modify and a new one goes out by add; the driver reports
  // the two with different completion types.
  if (SvcMod_ASO_EgMid_Object* e = egress[tb].find(egress_key(mid, tb), 0)) {
    e->addPort(tp);
    e->modify(kAllNps);
  } else {
    e = egress[tb].add(egress_key(mid, tb));
    if (!e) {
      MID_TRACE(HAL_LVL_ERR, "addObject failed");
      return UNEXPECTED_ERROR;
    }
    // The port is set before the add, so that the entry goes out with its first member.
    e->addPort(tp);
    e->add(kAllNps);
  }
  SvcMod_ASO_IngMid_Object* entry = ingress.find(ingress_key(mid), 0);
  if (!entry) {
    MID_TRACE(HAL_LVL_ERR, "no ingMidObject for mid %u???", mid);
    return UNEXPECTED_ERROR;
  }
  // Only the first port on a blade changes the ingress entry. With ports 3 and 7 added on blade 2,
  // the first sets the blade's bit and writes the entry, and the second finds the bit set and
  // leaves it alone.
  if (!(entry->memberNps & np_bit(tb))) {
    entry->memberNps |= np_bit(tb);
    entry->add(kAllNps);
  }
  return 0;
}

// Mirrors midAddTbTp: the port leaves the egress entry, and the blade leaves the ingress entry
// once it has no ports.
uint32_t SvcMod_MID_NP::midRmTbTp(uint32_t mid, uint16_t tb, uint32_t tp) {
  MID_TRACE(HAL_LVL_DEBUG, "midRmTbTp, MID: %u, tb: %u, tp: %u:", mid, tb, tp);
  if (!in_range(tb, tp)) return UNEXPECTED_ERROR;
  SvcMod_ASO_EgMid_Object* e = egress[tb].find(egress_key(mid, tb));
  if (!e) {
    MID_TRACE(HAL_LVL_ERR, "findObject failed");
    return UNEXPECTED_ERROR;
  }
  e->removePort(tp);
  // An entry without ports is still only modified, not removed. It stays in the table for a later
  // add, and midFree removes it.
  e->modify(kAllNps);
  // Other ports on the blade still need the traffic, so its ingress bit must stay until the last
  // one has gone.
  if (e->hasMembers()) return 0;
  SvcMod_ASO_IngMid_Object* entry = ingress.find(ingress_key(mid), 0);
  if (!entry) {
    MID_TRACE(HAL_LVL_ERR, "no ingMidObject for mid %u???", mid);
    return UNEXPECTED_ERROR;
  }
  entry->memberNps &= np_mask_t(~np_bit(tb));
  entry->add(kAllNps);
  return 0;
}

// Moves the multicast membership along when a LAG's flood port changes. The ingress table does the
// work, given the LAG's trunk id and both ports.
uint32_t SvcMod_MID_NP::newLagFloodPort(uint32_t lagIfIndex, uint32_t oldPort, uint32_t newPort) {
  MID_TRACE(HAL_LVL_DEBUG, "newLagFloodPort, LAG: 0x%08X, from 0x%08X to 0x%08X", lagIfIndex, oldPort, newPort);
  auto* lag = static_cast<SvcMod_LAG_NP*>(npAgent->getSvcMod(svcmod_id_t::LAG));
  uint8_t trunkId = 0;
  // An unknown LAG has no trunk id to search by, so there is nothing to move and the result is
  // still 0.
  if (!lag || lag->getLagTrunkId(lagIfIndex, &trunkId)) return 0;
  ingress.newLagFloodPort(this, trunkId, oldPort, newPort);
  return 0;
}

// ---------------------------------------------------------------------------
// Completions

uint32_t SvcMod_MID_NP::mid_upcall(const npdd::np_upcall_s& upcall) {
  const np_mask_t bit = np_bit(upcall.sourceNp);
  MID_TRACE(HAL_LVL_DEBUG, "mid_upcall: sourceNp: %u (mask 0x%0X)", upcall.sourceNp, bit);
  // {MID (32), completion code (8)}.
  if (upcall.bytes < 5) {
    MID_TRACE(HAL_LVL_ERR, "mid_upcall: short completion of %u bytes", upcall.bytes);
    return 0;
  }
  // The MID fills bytes 0 to 3 and the completion code is byte 4, which is why fewer than five
  // bytes were refused above.
  const uint32_t mid = ose::get32(upcall.data, 0);
  const uint8_t cc = upcall.data[4];
  const char* ccText = asoCcToText(cc);
  const char* illegalNpText = nullptr;
  switch (upcall.type) {
    case kIngressAdd:
    case kIngressRemove: {
      MID_TRACE(
          HAL_LVL_DEBUG,
          upcall.type == kIngressAdd ? "add ingress mid: %u, cc: 0x%0X (%s)" : "rm ingress mid: %u; cc: 0x%0X (%s)",
          mid, cc, ccText);
      SvcMod_ASO_IngMid_Object* entry = ingress.find(ingress_key(mid));
      // The object may be gone by the time its completion arrives, so this is not treated as an
      // error.
      if (!entry) return 0;
      if (upcall.type == kIngressAdd) {
        entry->addUpcall(bit, upcall.correlator, cc);
        return 0;
      }
      entry->removeUpcall(bit, upcall.correlator, cc);
      // Must follow removeUpcall: this completion may have been the one that the freed label was
      // waiting for.
      returnFreedLabels();
      return 0;
    }
    // The egress cases only choose the text for a bad NP number; the handling they share follows
    // the switch.
    case kEgressAdd: illegalNpText = "add egress mid response - illegal NP (%u)? :"; break;
    case kEgressModify: illegalNpText = "modify egress mid response - illegal NP (%u)? :"; break;
    case kEgressRemove: illegalNpText = "delete egress mid response - illegal NP (%u)? :"; break;
    default: MID_TRACE(HAL_LVL_ERR, "unsolicited mid event received, type = %u", upcall.type); return 0;
  }
  static constexpr const char* kEgressTexts[] = {
      "add egress mid: %u; cc: 0x%0X (%s)", "mod egress mid: %u; cc: 0x%0X (%s)", "rm egress mid: %u; cc: 0x%0X (%s)"};
  // The index is the type minus 3, so a modify, type 4, picks the second text. The switch has
  // already returned for types outside 3 to 5.
  MID_TRACE(HAL_LVL_DEBUG, kEgressTexts[upcall.type - kEgressAdd], mid, cc, ccText);
  // The NP number indexes the egress tables, so it is checked first. The ingress path needs no
  // such test, having one table for all NPs.
  if (upcall.sourceNp >= kEgressTables) {
    MID_TRACE(HAL_LVL_ERR, illegalNpText, upcall.sourceNp);
    return 0;
  }
  SvcMod_ASO_EgMid_Object* e = egress[upcall.sourceNp].find(egress_key(mid, upcall.sourceNp));
  if (!e) return 0;
  // Add, modify and remove each have their own upcall, matching the call that sent the request,
  // and only a remove can release a label.
  if (upcall.type == kEgressAdd) {
    e->addUpcall(bit, upcall.correlator, cc);
  } else if (upcall.type == kEgressModify) {
    e->modifyUpcall(bit, upcall.correlator, cc);
  } else {
    e->removeUpcall(bit, upcall.correlator, cc);
    returnFreedLabels();
  }
  return 0;
}

}  // namespace hal
