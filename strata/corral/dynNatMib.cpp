// The dynamic NAT tables: the entries and their host ranges, their policy
// routes in the IP layer and their entries in the HAL agent, the agent's
// counters, and the observer that keeps the NAT addresses in the address
// database.

#include "strata/corral/dynNatMib.h"

#include <algorithm>
#include <cstring>
#include <set>

#include "hal/agent/hal_signals.h"
#include "hal/api/hal_corral_api.h"
#include "strata/corral/corral_dnlink.h"
#include "strata/layer/layer_util.h"
#include "strata/vipr/vipr_lcm.h"

namespace strata {

namespace {

using cairn::cairn_err;
using cairn::cairn_NamedIndex_t;

// The schema's messages.
constexpr uint8_t kMsgAddressInUse = 1, kMsgAddressInUseVs = 2, kMsgAddressInUseSn = 3, kMsgAddressInUsePip = 4;
// This number belongs to the host range table's own messages, so it can share the value 1 with
// kMsgAddressInUse, which the NAT table raises.
constexpr uint8_t kMsgHostAddressesOverlap = 1;

// A range text is shorter than this.
constexpr size_t kRangeTextLimit = 32;

// The IP layer's policy routes of a NAT address: route kind 3, the entry's
// index as its id, a host mask.
constexpr uint32_t kRouteKindDynNat = 3;
// The set and the change write the address, mask, standby and redirect fields at the same offsets,
// so both sizes must reach past kRedirect. The remove writes just the count, the kind and the id.
constexpr ose::OSBUFSIZE kSetSize = 104, kChangeSize = 64, kRemoveSize = 32;
constexpr size_t kRouteKind = VIPR_LCM_polRts::kEntries, kRouteId = kRouteKind + 4;
constexpr size_t kNatAddress = kRouteKind + ViprPolicyEntry::kAddress, kNatMask = kRouteKind + ViprPolicyEntry::kMask;
// The standby flag is written as 16 bits, so the redirect address begins two bytes after it.
constexpr size_t kStandby = kRouteKind + ViprPolicyEntry::kStandby, kRedirect = kStandby + 2;

// The counters of the agent's answer 4553 that the table shows, and how
// much of the answer must be there.
using DnatQuery = hal::HalCorralDnatQuerySig;
// handleDnatStatsAnswer drops a shorter answer before DNAT_statsComplete reads it at fixed
// offsets. A field added to that reading must end within this size.
constexpr ose::OSBUFSIZE kStatsAnswerSize = 96;
constexpr size_t kStatsIndex = DnatQuery::kFoundId + 2;
// The high half of each 64-bit counter comes first, so the low half lies four bytes in. The shown
// count therefore wraps: 4294967297 packets read as 1.
constexpr size_t kPacketsTransmitted = DnatQuery::kPacketsOut + 4, kPacketsReceived = DnatQuery::kPacketsIn + 4;

// The result points into `text`, so the string must outlive every use of the pointer.
const char* text_or_null(const std::string& text) { return text.empty() ? nullptr : text.c_str(); }

// A vRouter index is the vSwitch times 256 plus the vRouter's number: 0x0203 gives vRouter 3, and
// updateEntity takes vSwitch 2 from the upper bits.
uint8_t vrouter_of(uint32_t index) { return uint8_t(index & 0xFF); }

// The cast is unchecked and dereferences the table pointer, so a caller must first know that
// dnatTable is set. The row methods of the host range table know it from entry() having found a
// record.
DynNatTableTable& dynNats(Corral& corral) { return static_cast<DynNatTableTable&>(*corral.dnatTable); }

}  // namespace

// ---------------------------------------------------------------------------
// DynNatTable

DynNatTableTable::DynNatTableTable(Corral& corral)
    : DynNatTableBaseTable(corral.l_agent()), entities(&corral, this, kKindDynamicNat), corral_(corral) {}

DynNatTableTable::~DynNatTableTable() = default;

// The caller gets a bare record made with new; freeEntity is its counterpart and deletes it.
DynNatTableStruct* DynNatTableTable::allocEntity(const char* text, uint16_t index) {
  auto* entry = new DynNatTableStruct;
  entry->index = index;
  entry->name = text;
  // A new entry is enabled unless its row says otherwise (the schema's
  // default).
  entry->adminState = 1;
  return entry;
}

// Deletes the record. For one flagged kEntityDeleting, the stored row of each filled host range
// slot is removed first; a row that can't be removed is logged and doesn't keep the record alive.
void DynNatTableTable::freeEntity(DynNatTableStruct* entry) {
  // Only a removed entry takes its range rows out of the store: the end of
  // the process frees entries whose rows stay.
  if (entry->flags & kEntityDeleting && corral_.natHostRangeTable) {
    auto& rows = static_cast<NatHostIPRangeTableBaseTable&>(*corral_.natHostRangeTable);
    for (const std::optional<NatHostRangeRecord>& record : entry->hostRanges) {
      if (!record) continue;
      // The key fields belong to the table and serve one record after another, so values left from
      // earlier use are cleared before the next key is set.
      rows.clearValues();
      rows.set_name(cairn_NamedIndex_t(entry->index, text_or_null(entry->name)));
      rows.set_hostVrouter(cairn_NamedIndex_t(record->vrouterIndex, text_or_null(record->vrouterName)));
      if (cairn_err rc = rows.remove())
        corral_.LOGEVT(7, "DNAT %s host range %s not removed: %d", entry->name.c_str(), record->vrouterName.c_str(),
                       int(rc));
    }
  }
  delete entry;
}

// Refuses a row whose NAT address is already in use in its vRouter. A row that brings neither the
// address nor the vRouter leaves that pair as it was and passes without a lookup.
cairn_err DynNatTableTable::checkEntity(DynNatTableStruct* entry, bool) {
  if (!isPresent(natIPAddress_fx) && !isPresent(vrouter_fx)) return cairn::CAIRN_SUCCESS;
  // The pair is checked as it will be after the update: a row that brings just a new vRouter has
  // the stored address checked there, and the reverse.
  const uint32_t address = isPresent(natIPAddress_fx) ? natIPAddress : entry->natAddress;
  const std::string vrouterName =
      isPresent(vrouter_fx) && vrouter.name() ? std::string(vrouter.name()) : entry->natVrouterName;
  uint8_t user = 0;
  if (!corral_.ipAddrDb.ipAddressInUse(corral_.l_vSwitch(), entry->index, address, kKindDynamicNat, 0,
                                       text_or_null(vrouterName), 0, &user))
    return cairn::CAIRN_SUCCESS;
  // Ties the kind of object that holds the address to the schema's message for the answer and the
  // text for the event.
  struct Use {
    uint8_t kind, message;
    const char* text;
  };
  static constexpr Use kUses[] = {
      {kKindDynamicNat, kMsgAddressInUse, "Nat IP address used by other Dynamic NAT entry"},
      {kKindVirtualService, kMsgAddressInUseVs, "Nat IP address used by VirtualService"},
      {kKindStaticNat, kMsgAddressInUseSn, "Nat IP address used by Static NAT entry"},
      {kKindProxyIp, kMsgAddressInUsePip, "Nat IP address used by Proxy IP Pool entry"},
  };
  // The table only chooses the explanation. A holder of a kind not listed here still leads to the
  // refusal below, without message or event.
  for (const Use& use : kUses) {
    if (use.kind != user) continue;
    message(use.message);
    loadmod::genevent(&corral_evt_dn_config_failed, use.text);
    break;
  }
  // The address field is flagged even when the row changed the vRouter alone.
  flagField(natIPAddress_fx);
  return cairn::CAIRN_INVALID_FIELD;
}

// Copies the fields present in the row into the record and reports whether one of them differed.
// The |= matters: with a short-circuiting || the first difference would keep later fields from
// being written.
cairn_err DynNatTableTable::updateEntity(DynNatTableStruct* entry, bool* changed) {
  bool differs = false;
  if (isPresent(natIPAddress_fx)) differs |= updateField(entry->natAddress, natIPAddress);
  if (isPresent(vrouter_fx)) {
    const uint8_t number = vrouter_of(vrouter.index);
    corral_.LOGEVT(7, "DynNat nat vrouter set to %s.%d", vrouter.name() ? vrouter.name() : "", int(number));
    differs |= updateField(entry->natVrouter, number);
    differs |= updateField(entry->natVSwitch, uint16_t(vrouter.index >> 8));
    // The name is stored without counting as a difference; the vRouter and vSwitch numbers decide
    // that.
    entry->natVrouterName = vrouter.name() ? vrouter.name() : "";
  }
  // Any nonzero state is stored as 1, so the comparison sees only enabled or disabled.
  if (isPresent(adminState_fx)) differs |= updateField(entry->adminState, uint8_t(adminState ? 1 : 0));
  if (changed) *changed = differs;
  return cairn::CAIRN_SUCCESS;
}

// Takes an entry out of HAL and the IP layer as it was configured before a change. A nonzero
// result from the HAL call raises the event, but the route is removed all the same.
void DynNatTableTable::withdraw(const DynNatTableStruct& old) {
  if (corral_.registeredWithHal() && hal::halapi_corral_delete_dnat(corral_.l_vSwitch(), old.index, corral_.halPid()))
    loadmod::genevent(&corral_evt_dn_hal_delete_failed, old.name.c_str());
  // rmDynNatFromVIPR clears a flag in the record it is given, so it works on a copy and the
  // caller's old state stays unchanged.
  DynNatTableStruct moved = old;
  rmDynNatFromVIPR(moved);
}

// Brings the data path in line after updateEntity: `old` holds the state before the change,
// `entry` the state after it. An enabled entry that is still incomplete isn't an error; it is
// configured once its host ranges arrive.
cairn_err DynNatTableTable::handleEntityChanges(const DynNatTableStruct* old, DynNatTableStruct* entry) {
  // Configured on another NAT vRouter: the old vRouter would go on
  // attracting the NAT address, and the agent would keep the old entry.
  if ((old->flags & kEntityActive) && old->natVrouter != entry->natVrouter) {
    // This must use the old record, because the downlink is looked up by natVrouter and the new
    // number would lead to the wrong IP layer.
    withdraw(*old);
    // With the route flag cleared, the next sendDynNatToVIPR sends a full set to the new vRouter
    // instead of a change to a route it has never had.
    entry->flags &= ~(kEntityActive | kEntityRouteInstalled | kEntityInHal);
  }
  if (entry->adminState)
    configureEntity(entry);
  else if (old->adminState)
    sendDynNatDisable(*entry);
  return cairn::CAIRN_SUCCESS;
}

// The HAL delete is the last operand of the condition, so it is sent only for an active entry
// while the agent is registered. The route is removed after HAL has taken the delete.
void DynNatTableTable::onRm(DynNatTableStruct* entry) {
  if ((entry->flags & kEntityActive) && corral_.registeredWithHal() &&
      hal::halapi_corral_delete_dnat(corral_.l_vSwitch(), entry->index, corral_.halPid()) == 0) {
    corral_.LOGEVT(7, "sending Dynamic NAT %s delete to HAL", entry->name.c_str());
    rmDynNatFromVIPR(*entry);
    return;
  }
  loadmod::genevent(&corral_evt_dn_hal_delete_failed, entry->name.c_str());
}

// One usable host range record is enough. With two slots filled, one of them without a vRouter
// number, the entry is complete and sendDynNatAddToHal leaves the unusable one out.
bool DynNatTableTable::dynNatConfigComplete(const DynNatTableStruct& entry) {
  if (!entry.adminState || entry.natVrouter == kDynNatNoVrouter) return false;
  return std::any_of(entry.hostRanges.begin(), entry.hostRanges.end(),
                     [](const std::optional<NatHostRangeRecord>& r) { return r && r->vrouter != kDynNatNoVrouter; });
}

// False means only that the entry is incomplete; a send that failed still gives true. remove_imp
// relies on this to decide whether the entry must be disabled.
bool DynNatTableTable::configureEntity(DynNatTableStruct* entry) {
  if (!dynNatConfigComplete(*entry)) return false;
  corral_.LOGEVT(7, "Configuring dynamic Nat %s", entry->name.c_str());
  // The downlink is asked for before the route is sent. If it isn't up yet, no route goes out now,
  // and resendToVipr sends it when the downlink comes up, since the entry is flagged active below.
  corral_.makeDownLink(entry->natVrouter);
  sendDynNatToVIPR(*entry);
  sendDynNatAddToHal(*entry);
  // Set whatever the sends gave: the next configuration sends again.
  entry->flags |= kEntityActive;
  return true;
}

// Called with the downlink that came up; entries of other NAT vRouters and inactive ones are
// passed over.
void DynNatTableTable::resendToVipr(DynNatTableStruct* entry, CorralDnlink& dnlink) {
  if (dnlink.vrouter() != entry->natVrouter || !(entry->flags & kEntityActive)) return;
  // The IP layer behind a downlink that came up holds no route of ours.
  entry->flags &= ~kEntityRouteInstalled;
  // As the flag is now clear, this goes out as a set, not as a change.
  sendDynNatToVIPR(*entry);
}

// Entries configured while the agent wasn't registered are covered too, because configureEntity
// flags them active whatever the sends gave.
void DynNatTableTable::halReplay(DynNatTableStruct* entry) {
  if (entry->flags & kEntityActive) sendDynNatAddToHal(*entry);
}

// Returns 0 when HAL took the disable. Otherwise it raises the event and returns early, with the
// entry's flags and its route unchanged.
uint32_t DynNatTableTable::sendDynNatDisable(DynNatTableStruct& entry) {
  if (!corral_.registeredWithHal() ||
      hal::halapi_corral_disable_dnat(corral_.l_vSwitch(), entry.index, corral_.halPid()) != 0) {
    loadmod::genevent(&corral_evt_dn_hal_delete_failed, entry.name.c_str());
    return 0x20000;
  }
  corral_.LOGEVT(7, "sending Dynamic NAT %s disable to HAL", entry.name.c_str());
  // From here on resendToVipr and halReplay pass the entry over, so neither brings a disabled
  // entry back.
  entry.flags &= ~kEntityActive;
  rmDynNatFromVIPR(entry);
  return 0;
}

// Sends the entry with its complete list of host ranges each time, never a difference. True only
// when the agent is registered and the call gave 0.
bool DynNatTableTable::sendDynNatAddToHal(DynNatTableStruct& entry) {
  // findVdl gives only a downlink that is up, so a vRouter whose downlink is down or missing is
  // sent with interface index 0.
  const auto ifIndex = [&](uint8_t vrouter) {
    const CorralDnlink* dnlink = corral_.findVdl(vrouter);
    return dnlink ? dnlink->lif_ifIndex().word : 0u;
  };
  hal::hal_dynamic_nat_s descriptor;
  ose::put32(descriptor.bytes, hal::hal_dynamic_nat_s::kId, entry.index);
  ose::put32(descriptor.bytes, hal::hal_dynamic_nat_s::kRealm, entry.natVrouter);
  ose::put32(descriptor.bytes, hal::hal_dynamic_nat_s::kAddress, entry.natAddress);
  ose::put32(descriptor.bytes, hal::hal_dynamic_nat_s::kDownlink, ifIndex(entry.natVrouter));
  // The ranges of all usable records are flattened into one list: records with two and three
  // ranges give five elements, each carrying its own vRouter and interface.
  std::vector<hal::hal_dnat_subnet_s> hosts;
  for (const std::optional<NatHostRangeRecord>& record : entry.hostRanges) {
    if (!record || record->vrouter == kDynNatNoVrouter) continue;
    for (const DynNatHostRange& range : record->ranges) {
      // The reference holds only until the next emplace_back, which may move the elements, so each
      // element is filled completely before the loop goes on.
      hal::hal_dnat_subnet_s& host = hosts.emplace_back();
      ose::put32(host.bytes, host.kRealm, record->vrouter);
      ose::put32(host.bytes, host.kLower, range.low);
      ose::put32(host.bytes, host.kUpper, range.high);
      ose::put32(host.bytes, host.kDownlink, ifIndex(record->vrouter));
      corral_.LOGEVT(7, "DNAT %s host range 0x%x-0x%x sent to HAL for vrouter %d", entry.name.c_str(),
                     unsigned(range.low), unsigned(range.high), int(record->vrouter));
    }
  }
  if (corral_.registeredWithHal() &&
      hal::halapi_corral_add_dnat(corral_.l_vSwitch(), &descriptor, uint32_t(hosts.size()), hosts.data(),
                                  corral_.halPid()) == 0) {
    corral_.LOGEVT(7, "DNAT %s sent %d host entries to Hal for Dnat 0x%x", entry.name.c_str(), int(hosts.size()),
                   unsigned(entry.natAddress));
    return true;
  }
  corral_.LOGEVT(7, "DNAT %s failed sending entries to Hal", entry.name.c_str());
  return false;
}

// Sends the entry's route as a set when the IP layer doesn't have it yet and as a change
// otherwise. Used for the first configuration, for a downlink that came up and for a new
// redundancy state.
void DynNatTableTable::sendDynNatToVIPR(DynNatTableStruct& entry) {
  CorralDnlink* dnlink = corral_.findVdl(entry.natVrouter);
  if (!dnlink) {
    loadmod::genevent(&corral_evt_dn_dnlnk_available, unsigned(entry.natVrouter));
    return;
  }
  // Until the redundancy state is known the appliance counts as standing by, so the route goes out
  // with standby 1 and the peer's redirect address, which is 0 when there is none.
  const bool active = corral_.tandemStateKnown && corral_.tandemActive;
  const uint16_t standby = active ? 0 : 1;
  const uint32_t redirect = active ? 0 : corral_.tandemGetRedirectAddress(corral_.l_vSwitch(), entry.natVrouter);
  const bool set = !(entry.flags & kEntityRouteInstalled);
  const ose::OSBUFSIZE size = set ? kSetSize : kChangeSize;
  ose::SIGNAL* sig = ip_control(set ? VIPR_LCM_setPolRts : VIPR_LCM_changePolRts, size, *dnlink);
  if (!sig) {
    loadmod::genevent(&corral_evt_mem_alloc_error, "sendDynNatToVIPR", unsigned(__LINE__));
    return;
  }
  // Only the set carries a count of routes, so this field must not be written into the smaller
  // change signal.
  if (set) ose::put16(sig, VIPR_LCM_polRts::kCount, 1);
  ose::put32(sig, kRouteKind, kRouteKindDynNat);
  ose::put32(sig, kRouteId, entry.index);
  ose::put32(sig, kNatAddress, entry.natAddress);
  ose::put32(sig, kNatMask, 0xFFFFFFFF);
  ose::put16(sig, kStandby, standby);
  ose::put32(sig, kRedirect, redirect);
  if (set) {
    corral_.LOGEVT(7, "sending Dnat Address 0x%x to VIPR for %s, vrouter = %d, standby = %d",
                   unsigned(entry.natAddress), entry.name.c_str(), int(entry.natVrouter), int(standby));
    // The flag records that the set was sent, not that the IP layer acknowledged it.
    entry.flags |= kEntityRouteInstalled;
  } else {
    corral_.LOGEVT(7, "changing DNAT address 0x%x to VIPR for %s, standby = %d", unsigned(entry.natAddress),
                   entry.name.c_str(), int(standby));
  }
  // The buffer passes to the IP layer's process here, so every field must be written before this
  // call.
  corral_.l_sendCtl(&sig, size, dnlink->lif_peerPid());
}

// Asks the IP layer to drop the route, which the kind and the id alone identify. Without a
// downlink that is up nothing is sent and the installed flag stays as it is.
void DynNatTableTable::rmDynNatFromVIPR(DynNatTableStruct& entry) {
  CorralDnlink* dnlink = corral_.findVdl(entry.natVrouter);
  if (!dnlink) {
    // The lookup that ignores the state tells a downlink that exists but isn't up from one that
    // isn't there at all, and so picks the event.
    loadmod::genevent(
        corral_.findVdlNoState(entry.natVrouter) ? &corral_evt_dn_dnlnk_disabled : &corral_evt_dn_dnlnk_available,
        unsigned(entry.natVrouter));
    return;
  }
  ose::SIGNAL* sig = ip_control(VIPR_LCM_rmPolRts, kRemoveSize, *dnlink);
  if (!sig) {
    loadmod::genevent(&corral_evt_mem_alloc_error, "rmDynNatFromVIPR", unsigned(__LINE__));
    return;
  }
  ose::put16(sig, VIPR_LCM_polRts::kCount, 1);
  ose::put32(sig, kRouteKind, kRouteKindDynNat);
  ose::put32(sig, kRouteId, entry.index);
  corral_.LOGEVT(7, "Removing Dnat address 0x%x from VIPR", unsigned(entry.natAddress));
  corral_.l_sendCtl(&sig, kRemoveSize, dnlink->lif_peerPid());
  // Clearing the flag makes the next configuration install the route anew with a set.
  entry.flags &= ~kEntityRouteInstalled;
}

// A route already installed goes out as a change, which is how a new standby flag and redirect
// address reach the IP layer.
void Corral::sendDNatAddresses() {
  if (!dnatTable) return;
  DynNatTableTable& table = dynNats(*this);
  for (const auto& [index, entry] : table.entities.records())
    if (DynNatTableTable::dynNatConfigComplete(*entry)) table.sendDynNatToVIPR(*entry);
}

// ---------------------------------------------------------------------------
// NatHostIPRangeTable

NatHostIPRangeTableTable::NatHostIPRangeTableTable(Corral& corral)
    : NatHostIPRangeTableBaseTable(corral.l_agent()), corral_(corral) {}

// Finds the NAT entry that the row's key names. None, with the event, when it doesn't exist or the
// NAT table hasn't been made.
DynNatTableStruct* NatHostIPRangeTableTable::entry() {
  DynNatTableStruct* found = corral_.dnatTable ? dynNats(corral_).entities.findEntity(uint16_t(name.index)) : nullptr;
  if (!found) loadmod::genevent(&corral_evt_dn_config_failed, "could not find");
  return found;
}

// The record is matched by the vRouter's name, not its number; a key without a name matches a
// record whose name is empty. The result points into the entry and lives no longer than it does.
std::optional<NatHostRangeRecord>* NatHostIPRangeTableTable::record(DynNatTableStruct& entry) {
  const std::string wanted = hostVrouter.name() ? hostVrouter.name() : "";
  for (std::optional<NatHostRangeRecord>& slot : entry.hostRanges)
    if (slot && slot->vrouterName == wanted) return &slot;
  loadmod::genevent(&corral_evt_dn_config_failed, "could not find");
  return nullptr;
}

// Writes `out` only when every text has passed, so a refusal leaves the caller's ranges untouched.
// An empty list passes and gives no ranges.
cairn_err NatHostIPRangeTableTable::parseHostRangeList(std::vector<DynNatHostRange>& out) {
  // The set drops repeated texts, so the same range listed twice in the same spelling is taken
  // once instead of being refused as an overlap.
  const std::set<std::string> texts(hostIPRangeList.begin(), hostIPRangeList.end());
  const auto refuse = [&](const char* why) {
    loadmod::genevent(&corral_evt_dn_config_failed, why);
    flagField(hostIPRangeList_fx);
    return cairn::CAIRN_INVALID_FIELD;
  };
  std::vector<DynNatHostRange> ranges;
  ranges.reserve(texts.size());
  for (const std::string& text : texts) {
    DynNatHostRange r;
    // Up to 31 characters pass; 32 are refused.
    if (text.size() >= kRangeTextLimit) return refuse("Host IP range string too long");
    if (!parseIpAddrRange(text.c_str(), r.low, r.high, true)) return refuse("Host IP range invalid");
    if (r.low == 0 || r.high == 0) return refuse("Host IP address cannot be 0");
    if (r.low == 0xFFFFFFFF || r.high == 0xFFFFFFFF) return refuse("Host IP address cannot be 0xFFFFFFFF");
    // Equal ends pass, as a range of a single address.
    if (r.low > r.high) return refuse("Host IP range lower address greater than upper");
    ranges.push_back(r);
  }
  // Two ranges overlap when one begins inside the other: in the order of
  // their lower ends, a range that begins before its predecessors end.
  std::vector<DynNatHostRange> byLow = ranges;
  // Only the copy is sorted by address; `ranges` keeps the order of the texts.
  std::sort(byLow.begin(), byLow.end(), [](const auto& a, const auto& b) { return a.low < b.low; });
  for (size_t i = 1; i < byLow.size(); ++i) {
    if (byLow[i].low > byLow[i - 1].high) continue;
    message(kMsgHostAddressesOverlap);
    return refuse("DNAT addresses overlap");
  }
  out = std::move(ranges);
  return cairn::CAIRN_SUCCESS;
}

// Fills the first empty slot of the NAT entry. The list is checked before a slot is looked for,
// and with every slot taken the row is refused with CAIRN_RESOURCE_LIMIT.
cairn_err NatHostIPRangeTableTable::create_imp() {
  DynNatTableStruct* found = entry();
  if (!found) return cairn::CAIRN_NO_ENTRY;
  std::vector<DynNatHostRange> ranges;
  if (cairn_err rc = parseHostRangeList(ranges)) return rc;
  auto slot = std::find_if(found->hostRanges.begin(), found->hostRanges.end(),
                           [](const std::optional<NatHostRangeRecord>& r) { return !r; });
  if (slot == found->hostRanges.end()) return cairn::CAIRN_RESOURCE_LIMIT;
  slot->emplace(NatHostRangeRecord{std::move(ranges), vrouter_of(hostVrouter.index), hostVrouter.index,
                                   hostVrouter.name() ? hostVrouter.name() : ""});
  // The result is ignored on purpose of the row: a range may be stored before its NAT entry is
  // enabled or has a vRouter.
  dynNats(corral_).configureEntity(found);
  return cairn::CAIRN_SUCCESS;
}

cairn_err NatHostIPRangeTableTable::modify_imp() {
  DynNatTableStruct* found = entry();
  if (!found) return cairn::CAIRN_NO_ENTRY;
  std::optional<NatHostRangeRecord>* slot = record(*found);
  if (!slot) return cairn::CAIRN_NO_ENTRY;
  std::vector<DynNatHostRange> ranges;
  // Parsed into a local list first, so a refused row leaves the record with its old ranges.
  if (cairn_err rc = parseHostRangeList(ranges)) return rc;
  (*slot)->ranges = std::move(ranges);
  dynNats(corral_).configureEntity(found);
  return cairn::CAIRN_SUCCESS;
}

cairn_err NatHostIPRangeTableTable::remove_imp() {
  DynNatTableStruct* found = entry();
  if (!found) return cairn::CAIRN_NO_ENTRY;
  std::optional<NatHostRangeRecord>* slot = record(*found);
  if (!slot) return cairn::CAIRN_NO_ENTRY;
  // The slot must be empty before the entry is configured again, or the removed ranges would count
  // towards completeness and be sent to HAL once more.
  slot->reset();
  DynNatTableTable& table = dynNats(corral_);
  // With another usable record left, the entry is sent again with the shorter list; without one it
  // is incomplete and gets disabled.
  if (!table.configureEntity(found)) table.sendDynNatDisable(*found);
  return cairn::CAIRN_SUCCESS;
}

// ---------------------------------------------------------------------------
// DynNatStats

DynNatStatsTable::DynNatStatsTable(Corral& corral) : DynNatStatsBaseTable(corral.l_agent()), corral_(corral) {}

// Answers at once with the key alone when the entry isn't in HAL or the agent can't be asked.
// Otherwise the get is parked, and DNAT_statsComplete answers it when the counters arrive.
cairn_err DynNatStatsTable::get_imp() {
  const uint16_t index = uint16_t(name.index);
  const DynNatTableStruct* found = corral_.dnatTable ? dynNats(corral_).entities.findEntity(index) : nullptr;
  if (!found) return cairn::CAIRN_NO_ENTRY;
  const auto keyAlone = [&] {
    // The key is copied because clearValues wipes the row that holds it.
    const cairn_NamedIndex_t key = name;
    clearValues();
    set_name(key);
    return cairn::CAIRN_SUCCESS;
  };
  if (!(found->flags & kEntityInHal)) return keyAlone();
  if (!corral_.registeredWithHal() || hal::halapi_corral_query_dnat(corral_.l_vSwitch(), index, corral_.halPid()))
    return keyAlone();
  // The get leaves the table here, so from now on this code or the queue must answer it.
  ose::SIGNAL* request = takeRequest();
  const cairn_err rc = corral_.addToWtdQueue(request, kWtdDnatStats, index);
  if (rc == cairn::CAIRN_SUCCESS) return cairn::CAIRN_PENDING_RESPONSE;
  // The queue refuses a second get for an entry that already has one waiting. The request is no
  // longer the table's, so it is answered here, and the pending result keeps the table from
  // answering too.
  cairn::em_sendResponse(corral_.l_emHandle(), &request, rc);
  return cairn::CAIRN_PENDING_RESPONSE;
}

// Turns the agent's answer into the response to the parked get. The caller must have checked the
// answer's size.
void DNAT_statsComplete(Corral& corral, wtdQueueStruct& parked, ose::SIGNAL* reply) {
  const uint16_t index = ose::get16(reply, kStatsIndex);
  const DynNatTableStruct* found = corral.dnatTable ? dynNats(corral).entities.findEntity(index) : nullptr;
  auto& stats = static_cast<DynNatStatsBaseTable&>(*corral.dnatStatsTable);
  // The entry may have been removed while the query was under way, so it is looked up again
  // instead of relying on the check in get_imp.
  if (ose::get8(reply, hal::HalHeader::kStatus) != hal::HalHeader::kStatusOk || !found) {
    DNAT_statsFree(corral, &parked.request);
    return;
  }
  stats.clearValues();
  stats.set_name(cairn_NamedIndex_t(index, nullptr));
  stats.set_hostBytesReceived(ose::get64(reply, DnatQuery::kBytesIn));
  stats.set_hostBytesTransmitted(ose::get64(reply, DnatQuery::kBytesOut));
  // The low halves of the agent's 64-bit packet counters: in, then out.
  stats.set_hostPacketsReceived(ose::get32(reply, kPacketsReceived));
  stats.set_hostPacketsTransmitted(ose::get32(reply, kPacketsTransmitted));
  stats.sendResponse(&parked.request, cairn::CAIRN_SUCCESS);
  // The request has been answered; clearing the pointer keeps the queue's record from leading to a
  // second answer.
  parked.request = nullptr;
}

// Does nothing for a request that is already gone, and leaves the pointer null so that a repeated
// call is harmless.
void DNAT_statsFree(Corral& corral, ose::SIGNAL** request) {
  if (*request) cairn::em_sendResponse(corral.l_emHandle(), request, cairn::CAIRN_NO_ENTRY);
  *request = nullptr;
}

// Returns true on each path: a foreign, short or unmatched answer is consumed here without
// completing a get.
bool Corral::handleDnatStatsAnswer(ose::SIGNAL* sig) {
  if (!fromHal(sig)) return true;
  if (ose::sigsize(&sig) < kStatsAnswerSize) {
    LOGEVT(7, "HAL reply 0x%x too short", unsigned(ose::get32(sig, 0)));
    return true;
  }
  wtdQueueStruct* parked = findMatchedReq(sig);
  if (!parked) {
    LOGEVT(7, "Hal Dnat stats resp matches no waiting get");
    return true;
  }
  const uint16_t index = uint16_t(parked->index);
  DNAT_statsComplete(*this, *parked, sig);
  // This destroys the parked record, so it must follow the answer and `parked` must not be used
  // afterwards.
  removeDnatWtd(index);
  return true;
}

// ---------------------------------------------------------------------------
// The observer

DynNatTableObs::DynNatTableObs(cairn::em_Lib* agent, CorralAddressBook& book, uint32_t subRealm)
    : DynNatTableBaseTable(agent, cairn::OBSERVER, subRealm), book_(book) {}

cairn_err DynNatTableObs::create_imp() {
  const char* vrouterName = isPresent(vrouter_fx) ? vrouter.name() : nullptr;
  book_.addToIpAddressDatabase(getSubscriber(), kKindDynamicNat, uint16_t(name.index), natIPAddress, 0, 0, vrouterName,
                               {}, nullptr);
  return cairn::CAIRN_SUCCESS;
}

cairn_err DynNatTableObs::remove_imp() {
  book_.removeIpAddressDbEntry(getSubscriber(), kKindDynamicNat, uint16_t(name.index));
  return cairn::CAIRN_SUCCESS;
}

// The database is given a whole record, so a row that brings only one of address and vRouter is
// completed from the stored one. Without a stored record nothing is added.
cairn_err DynNatTableObs::modify_imp() {
  CorralAddressBook& db = book_;
  const corralIpAddrMgmtStruct* record = db.getIpAddressDbEntry(getSubscriber(), kKindDynamicNat, uint16_t(name.index));
  if (!record) return cairn::CAIRN_NO_ENTRY;
  const uint32_t address = isPresent(natIPAddress_fx) ? natIPAddress : record->address;
  // The name is held in a string of its own, so its text stays valid during the add below whatever
  // that does to the stored record.
  const std::optional<std::string> vrouterName =
      isPresent(vrouter_fx) && vrouter.name() ? std::optional<std::string>(vrouter.name()) : record->vrouter;
  db.addToIpAddressDatabase(getSubscriber(), kKindDynamicNat, uint16_t(name.index), address, 0, 0,
                            vrouterName ? vrouterName->c_str() : nullptr, {}, nullptr);
  return cairn::CAIRN_SUCCESS;
}

}  // namespace strata
