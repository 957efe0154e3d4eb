// The proxy-IP pool table: its records, their checks against the address
// database and the real services that use them, the merge of a changed
// list, the pushes to the IP layer, HAL and the subscriber manager, and the
// observer that keeps the database in step with the pools of every vSwitch.

#include "strata/corral/corral_pip_table.h"

#include <utility>

#include "duza/osmapi/osm_signals.h"
#include "duza/osmapi/osmapi.h"
#include "hal/api/hal_corral_api.h"
#include "ose/bytes.h"
#include "strata/corral/corral_dnlink.h"
#include "strata/corral/corral_host.h"
#include "strata/corral/corral_rs.h"
#include "strata/corral/corral_types.h"
#include "strata/corral/corral_vs.h"
#include "strata/vipr/vipr_lcm.h"

namespace strata {

namespace {

// The schema's messages of the pool table.
constexpr uint8_t kModifyWithActiveRs = 3, kVrouterMismatch = 4, kAppTypeMismatch = 5, kDeleteWithActiveRs = 6,
                  kInUseByPip = 7, kInUseByVs = 8, kInUseBySnat = 9, kInUseByDnat = 10;
// The real-service table's messages of its pool.
constexpr uint8_t kRsPoolAppTypeMismatch = 19, kRsPoolVrouterMismatch = 20;
// A pool address in a route message of the IP layer.
constexpr uint32_t kRouteKindPip = 2;

bool inside(uint32_t address, const PipRange& range) { return address >= range.low && address <= range.high; }

// Whether the pool's type serves a virtual service of `vsType`.
bool serves(uint32_t poolType, uint32_t vsType) { return (poolType == kPipTerminated) == vsIsTerminatedType(vsType); }

// Whether a stored range loses addresses to the new list.
bool loses_addresses(const PipRange& stored, const std::vector<PipRange>& ranges) {
  // Against a stored 10-20, a new 12-30 loses 10 and 11 and gives true, while a new 10-25 keeps
  // all of it and gives false.
  for (const PipRange& range : ranges)
    if (inside(range.low, stored) || inside(range.high, stored))
      return range.low > stored.low || range.high < stored.high;
  return true;
}

// Marks kept each stored range that a new range overlaps, and such a new
// range as not to be sent whole.
void mark_overlaps(std::vector<PipRange>& stored, std::vector<PipRange>& ranges) {
  // The marks are rebuilt from zero, so the outcome depends on this list alone.
  for (PipRange& s : stored) s.kept = 0;
  for (PipRange& range : ranges)
    for (PipRange& s : stored)
      if (inside(range.low, s) || inside(range.high, s)) {
        // sendProxyIPPoolAdd passes over such a range unless told to send all, because mergeRanges
        // pushes just the pieces that differ.
        range.send = 0;
        s.kept = 1;
      }
}

std::vector<corralAddrRange> addr_ranges(const std::vector<PipRange>& ranges) {
  std::vector<corralAddrRange> out;
  for (const PipRange& range : ranges) out.push_back({range.low, range.high});
  return out;
}

const char* text_or_null(const std::string& text) { return text.empty() ? nullptr : text.c_str(); }

}  // namespace

// The table makes itself known to the corral by pointer and the destructor takes that back.
// Lookups such as proxyIpPoolIndex and rsPIPIsValid test the pointer for null, so they still give
// an answer while no table exists.
ProxyIPTableTable::ProxyIPTableTable(Corral& corral)
    : ProxyIPTableBaseTable(corral.l_agent()), entities(&corral, this, kKindProxyIp), corral_(corral) {
  corral_.proxyIpPools = this;
}

ProxyIPTableTable::~ProxyIPTableTable() { corral_.proxyIpPools = nullptr; }

// Returns null when the default vRouter has no name to give. Otherwise the record starts out in
// the default vRouter of this vSwitch, and updateEntity overwrites that when the request names
// another. The index stored in the row packs both numbers: vRouter 3 in vSwitch 2 becomes 3 + 256
// * 2 = 515, which updateEntity takes apart again.
ProxyIPTableStruct* ProxyIPTableTable::allocEntity(const char* text, uint16_t index) {
  std::optional<std::string> fallback = corral_.getDefaultVrouterName();
  if (!fallback) return nullptr;
  auto* record = new ProxyIPTableStruct;
  record->index = index;
  record->name = text;
  record->vrouter = corral_.defaultVrouter;
  record->vSwitch = corral_.l_vSwitch();
  record->vrouterName = *fallback;
  // Without a vRouter the pool lives in the vSwitch's vRouter "default",
  // and the stored row says so.
  if (!isPresent(hostVrouter_fx))
    set_hostVrouter(
        cairn::cairn_NamedIndex_t(uint32_t(corral_.defaultVrouter) + 256 * corral_.l_vSwitch(), fallback->c_str()));
  return record;
}

// Gathers what a refusal leaves behind: an event when there is a text, a schema message when the
// number is not 0, and a mark on the range list when asked for. It hands the result back so that a
// check can refuse and return in one statement.
cairn::cairn_err ProxyIPTableTable::refuse(cairn::cairn_err result, const char* text, uint8_t number, bool flag) {
  if (text) loadmod::genevent(&corral_evt_pip_config_failed, text);
  if (number) message(number);
  if (flag) flagField(ipRangeList_fx);
  return result;
}

// Visits each real service that names the pool, enabled or not. The walk runs over the live
// records and cannot be stopped early, so fn must not add or remove real services and has to
// ignore further calls itself once it has its answer.
template <class Fn>
void for_each_user(const Corral& corral, const ProxyIPTableStruct& pool, Fn fn) {
  if (!corral.realServices) return;
  for (const auto& [index, rs] : corral.realServices->entities.records())
    if (rs->proxyPool == pool.name) fn(*rs);
}

// A user counts only when it is both enabled and active; one that is enabled but not active does
// not block a removal or a modification.
bool ProxyIPTableTable::activeRealServiceUsingPIP(const ProxyIPTableStruct& pool) const {
  bool used = false;
  for_each_user(corral_, pool, [&](const RealServiceTableStruct& rs) {
    used = used || ((rs.flags & kEntityEnabled) && (rs.flags & kEntityActive));
  });
  return used;
}

// Takes the vRouter name and type as they would be after the change, so checkEntity can ask before
// the record is touched. The first mismatch found is the one reported, and a real service whose
// host is not found skips the vRouter comparison but still has its virtual services compared.
bool ProxyIPTableTable::proxyIpPoolMismatch(const ProxyIPTableStruct& pool, const std::string& vrouterName,
                                            uint32_t appType) {
  const char* text = nullptr;
  uint8_t number = 0;
  for_each_user(corral_, pool, [&](const RealServiceTableStruct& rs) {
    // for_each_user goes on after a hit; without this a later real service would overwrite the
    // first reason.
    if (text) return;
    const HostTableStruct* host = corral_.hosts ? corral_.hosts->entities.findEntity(rs.hostName.c_str()) : nullptr;
    if (host && host->vrouterName != vrouterName) {
      text = "ProxyIpPool vrouter does not match Host vrouter", number = kVrouterMismatch;
      return;
    }
    for (VirtServiceTableStruct* vs = corral_.findNextVirtService(0); vs && !text;
         vs = corral_.findNextVirtService(vs->index))
      if (corral_.vsUsesRealService(*vs, rs.name.c_str()) && !serves(appType, vs->appServiceType))
        text = "ProxyIpPool appType does not match VS apptype", number = kAppTypeMismatch;
  });
  if (text) refuse(cairn::CAIRN_CMD_FAILED, text, number, false);
  return text != nullptr;
}

cairn::cairn_err ProxyIPTableTable::checkConfirmation(ProxyIPTableStruct* record, bool removing) {
  // A refusal, not a question: the real services must go first.
  if (removing && activeRealServiceUsingPIP(*record))
    return refuse(cairn::CAIRN_CMD_FAILED, "RS using PIP, could not delete", kDeleteWithActiveRs, false);
  return cairn::CAIRN_SUCCESS;
}

// Asks the address database whether another use holds one of the addresses in that vRouter, and
// turns the kind of user it reports into an event text and a schema message. Success means no
// conflict was reported.
cairn::cairn_err ProxyIPTableTable::checkRangesInUse(const ProxyIPTableStruct& record,
                                                     const std::vector<PipRange>& ranges,
                                                     const std::string& vrouterName) {
  const std::vector<corralAddrRange> asked = addr_ranges(ranges);
  uint8_t kind = 0;
  if (!corral_.ipAddrDb.ipAddressRangeInUse(getSubscriber(), record.index, kKindProxyIp, asked.data(),
                                            uint32_t(asked.size()), text_or_null(vrouterName), &kind))
    return cairn::CAIRN_SUCCESS;
  struct User {
    uint8_t kind;
    const char* text;
    uint8_t message;
  };
  static constexpr User kUsers[] = {{kKindVirtualService, "PIP address used by VirtualService", kInUseByVs},
                                    {kKindStaticNat, "PIP address used by Static NAT", kInUseBySnat},
                                    {kKindDynamicNat, "PIP address used by Dynamic NAT entry", kInUseByDnat},
                                    {kKindProxyIp, "PIP address used by other PIP entry", kInUseByPip}};
  for (const User& user : kUsers)
    if (user.kind == kind) return refuse(cairn::CAIRN_INVALID_FIELD, user.text, user.message, true);
  // A kind missing from the list above is refused all the same, with the field flagged but no
  // event and no message.
  return refuse(cairn::CAIRN_INVALID_FIELD, nullptr, 0, true);
}

// Judges a request without changing the record. A field the request leaves out is taken from the
// record, so what is tested is the pool as it would stand afterwards: first against its real
// services, then the list itself, then the other users of the addresses, and last what active real
// services would lose.
cairn::cairn_err ProxyIPTableTable::checkEntity(ProxyIPTableStruct* record, bool creating) {
  const std::string vrouterName =
      isPresent(hostVrouter_fx) && hostVrouter.name() ? std::string(hostVrouter.name()) : record->vrouterName;
  const uint32_t appType = isPresent(appServiceType_fx) ? appServiceType : record->appType;
  if ((isPresent(hostVrouter_fx) || isPresent(appServiceType_fx)) && proxyIpPoolMismatch(*record, vrouterName, appType))
    return cairn::CAIRN_CMD_FAILED;
  if (!isPresent(ipRangeList_fx) && !isPresent(hostVrouter_fx)) return cairn::CAIRN_SUCCESS;
  // Starting from the stored ranges lets a change of vRouter alone be tested with the addresses
  // the pool already has.
  std::vector<PipRange> ranges = record->ranges;
  if (isPresent(ipRangeList_fx)) {
    uint32_t count = 0;
    PipRefusal refusal = parseRangeList(ipRangeList, ranges, count);
    // Limits and overlap are tested only on a list that parsed. Parse failures carry
    // CAIRN_CMD_FAILED and these carry CAIRN_INVALID_FIELD, which is how the refusal below decides
    // whether to flag the field.
    if (!refusal.result) refusal = checkRangeList(ranges, count);
    if (refusal.result)
      return refuse(refusal.result, refusal.event, refusal.message, refusal.result == cairn::CAIRN_INVALID_FIELD);
  }
  if (cairn::cairn_err rc = checkRangesInUse(*record, ranges, vrouterName)) return rc;
  // A new pool has no earlier addresses, type or vRouter that a real service could lose.
  if (creating || internalizing()) return cairn::CAIRN_SUCCESS;
  bool loses = isPresent(hostVrouter_fx) && uint8_t(hostVrouter.index & 0xFF) != record->vrouter;
  loses = loses || appType != record->appType;
  for (const PipRange& stored : record->ranges)
    loses = loses || (isPresent(ipRangeList_fx) && loses_addresses(stored, ranges));
  // With an active user a pool may grow but not shrink: a stored 10-20 may become 10-30, while
  // 10-15 is refused.
  if (loses && activeRealServiceUsingPIP(*record))
    return refuse(cairn::CAIRN_CMD_FAILED, "RS using PIP, could not modify", kModifyWithActiveRs, false);
  return cairn::CAIRN_SUCCESS;
}

// Brings the receivers from the stored ranges to the new list by sending differences, and tells
// whether anything was sent. It needs the old ranges still in the record, so updateEntity replaces
// them only afterwards. New ranges that overlap nothing are not sent here; they keep their send
// mark for sendProxyIPPoolAdd.
bool ProxyIPTableTable::mergeRanges(ProxyIPTableStruct& record, std::vector<PipRange>& ranges) {
  bool sent = false;
  const auto add = [&](uint32_t low, uint32_t high) {
    corral_.LOGEVT(8, "PIP adding overlapped range");
    corral_.sendProxyIPRangeAdd(record, low, high);
    sent = true;
  };
  const auto remove = [&](uint32_t low, uint32_t high) {
    corral_.LOGEVT(8, "PIP deleting overlapped range");
    corral_.sendProxyIPRangeDelete(record, low, high);
    sent = true;
  };
  mark_overlaps(record.ranges, ranges);
  for (const PipRange& stored : record.ranges) {
    if (!stored.kept) continue;
    // Each end of the new range is compared with the same end of the stored one. With 10-20 stored
    // and 15-25 new, the low end removes 10-14 and the high end adds 21-25, while 15-20 stays in
    // place untouched.
    for (const PipRange& range : ranges) {
      if (inside(range.low, stored) && range.low > stored.low)
        remove(stored.low, range.low - 1);
      else if (range.low < stored.low && range.high >= stored.low)
        add(range.low, stored.low - 1);
      if (inside(range.high, stored) && range.high < stored.high)
        remove(range.high + 1, stored.high);
      else if (range.high > stored.high && range.low <= stored.high)
        add(stored.high + 1, range.high);
    }
  }
  // Stored ranges that no new end falls into go as a whole. That includes a stored 10-20 enclosed
  // by a new 5-30: it is deleted here, and 5-30 is left to be sent whole.
  for (const PipRange& stored : record.ranges)
    if (!stored.kept) {
      corral_.LOGEVT(8, "PIP deleting unused range");
      corral_.sendProxyIPRangeDelete(record, stored.low, stored.high);
      sent = true;
    }
  return sent;
}

// Copies the fields present in the request into the record and reports through changed whether any
// of them made a difference. Range differences are pushed from here by mergeRanges; the remaining
// pushes follow in handleEntityChanges.
cairn::cairn_err ProxyIPTableTable::updateEntity(ProxyIPTableStruct* record, bool* changed) {
  bool differs = false;
  if (isPresent(hostVrouter_fx)) {
    // The index holds the vRouter in its low byte and the vSwitch above it: 515 gives vRouter 3
    // and vSwitch 2.
    const uint32_t index = corral_.vrouterOf(hostVrouter).index;
    const auto number = uint8_t(index & 0xFF);
    record->vrouterName = hostVrouter.name() ? hostVrouter.name() : "";
    corral_.LOGEVT(8, "Proxy IP vrouter set to %s.%d", record->vrouterName.c_str(), int(number));
    // The name is refreshed in any case, but only another number counts as a change.
    if (number != record->vrouter) {
      record->vrouter = number;
      record->vSwitch = uint16_t(index >> 8);
      differs = true;
    }
  }
  // The update stands left of the ||, since with differs already true it would be skipped on the
  // right and the old type would stay. The merge below is placed first for the same reason.
  if (isPresent(appServiceType_fx)) differs = updateField(record->appType, appServiceType) || differs;
  if (isPresent(ipRangeList_fx)) {
    // Parsed again, because checkEntity kept its ranges to itself.
    std::vector<PipRange> ranges;
    uint32_t count = 0;
    if (PipRefusal refusal = parseRangeList(ipRangeList, ranges, count); refusal.result)
      return refuse(refusal.result, refusal.event, refusal.message, false);
    differs = mergeRanges(*record, ranges) || differs;
    // A new range apart from the stored ones makes mergeRanges send nothing, so it is noticed by
    // the number of ranges or the address total.
    differs = differs || ranges.size() != record->ranges.size() || count != record->addressCount;
    record->ranges = std::move(ranges);
    record->addressCount = count;
  }
  if (differs) record->flags |= kEntityChanged;
  if (changed) *changed = differs;
  return cairn::CAIRN_SUCCESS;
}

// Compares the record with its state before the update and brings the receivers in line. Another
// vRouter or type means that the old entry is deleted where it was and the pool is sent in full;
// otherwise only the ranges still marked for sending go out. The enabled real services of the pool
// are configured again in either case.
cairn::cairn_err ProxyIPTableTable::handleEntityChanges(const ProxyIPTableStruct* old, ProxyIPTableStruct* record) {
  bool full = false;
  if (old->vrouter != record->vrouter && old->vrouter != 255) {
    corral_.LOGEVT(8, "Proxy IP vrouter changed from %d to %d, deleting old entry", int(old->vrouter),
                   int(record->vrouter));
    // The delete must go to the old vRouter, and it clears a flag in the pool it is given, so it
    // works on a copy of the old state.
    ProxyIPTableStruct before = *old;
    corral_.sendProxyIPPoolDelete(before);
    full = true;
  }
  if (old->appType != record->appType) {
    corral_.LOGEVT(8, "Proxy IP appServiceType changed, deleting old entry");
    ProxyIPTableStruct before = *old;
    corral_.sendProxyIPPoolDelete(before);
    full = true;
  }
  // The deletes cleared the flag in the copies only; the record has to lose it too, or it would
  // still claim that the IP layer knows the pool.
  if (full) record->flags &= ~kPipSentToIpLayer;
  if (record->vrouter != 255) {
    if (isPresent(hostVrouter_fx)) corral_.makeDownLink(record->vrouter);
    // Without a full send, overlapped ranges are left out here because mergeRanges has already
    // sent their new pieces.
    corral_.sendProxyIPPoolAdd(*record, full, false, full);
  }
  configureRealServices(*record);
  return cairn::CAIRN_SUCCESS;
}

// Reaches every enabled real service that names the pool, active or not. Each index is looked up
// again just before use, so a record that has gone in the meantime is passed over.
void ProxyIPTableTable::configureRealServices(const ProxyIPTableStruct& pool) {
  CorralEntityKind* services = corral_.entityKind(kKindRealService);
  if (!services) return;
  std::vector<uint16_t> users;
  for_each_user(corral_, pool, [&](const RealServiceTableStruct& rs) {
    if (rs.flags & kEntityEnabled) users.push_back(rs.index);
  });
  // By index: configuring one may change the records of others.
  for (uint16_t index : users)
    if (std::optional<CorralEntityKind::Entity> rs = services->entity(index)) {
      corral_.LOGEVT(8, "Configuring RealService %s due to PIP %s match", rs->name, pool.name.c_str());
      services->configure(index);
    }
}

// Sends all ranges whatever their marks, as a full add. The downlink is made first because
// sendProxyIPPoolToVIPR gives up when it finds none for the vRouter.
void ProxyIPTableTable::configureEntity(ProxyIPTableStruct* record) {
  if (record->vrouter != 255) {
    corral_.makeDownLink(record->vrouter);
    corral_.sendProxyIPPoolAdd(*record, true, false, true);
  }
  configureRealServices(*record);
}

void ProxyIPTableTable::onRm(ProxyIPTableStruct* record) { corral_.sendProxyIPPoolDelete(*record); }

// Repeats the pool for one downlink, and to the IP layer alone: skipDataPath is true, so neither
// OSM nor HAL hears of it.
void ProxyIPTableTable::resendToVipr(ProxyIPTableStruct* record, CorralDnlink& dnlink) {
  if (record->vrouter == dnlink.vrouter()) corral_.sendProxyIPPoolAdd(*record, true, true, true);
}

// A pool marked as sent is deleted first, so the full add that follows does not land on top of the
// earlier entry. The delete leaves the ranges in the record, which is what the add sends.
void ProxyIPTableTable::halReplay(ProxyIPTableStruct* record) {
  if (record->flags & kPipSentToIpLayer) corral_.sendProxyIPPoolDelete(*record);
  if (record->vrouter != 255) corral_.sendProxyIPPoolAdd(*record, true, false, true);
}

// ---------------------------------------------------------------------------
// The pushes

namespace {

// The pool's vRouter's downlink when it is up; otherwise none, with the
// event of a downlink that is not up or not there.
CorralDnlink* pool_downlink(const Corral& corral, uint8_t vrouter) {
  if (CorralDnlink* dnlink = corral.findVdl(vrouter)) return dnlink;
  if (corral.findVdlNoState(vrouter))
    loadmod::genevent(&corral_evt_pip_dnlnk_disabled, unsigned(vrouter));
  else
    loadmod::genevent(&corral_evt_pip_dnlnk_available, unsigned(vrouter));
  return nullptr;
}

// Writes one route entry. It leads with kind and address, the same two words that
// rmProxyIPPoolFromVIPR writes to name an entry. The full mask makes it a route for a single
// address, and the redirect address follows directly behind the 16-bit standby value.
void fill_address(ose::SIGNAL* sig, size_t at, uint32_t address, uint16_t standby, uint32_t redirect) {
  ose::put32(sig, at, kRouteKindPip);
  ose::put32(sig, at + 4, address);
  ose::put32(sig, at + ViprPolicyEntry::kAddress, address);
  ose::put32(sig, at + ViprPolicyEntry::kMask, 0xFFFFFFFF);
  ose::put16(sig, at + ViprPolicyEntry::kStandby, standby);
  ose::put32(sig, at + ViprPolicyEntry::kStandby + 2, redirect);
}

// Both ends belong to a range, so 10-12 counts 3. The size of the route message rests on this
// total.
uint32_t address_count(const std::vector<PipRange>& ranges) {
  uint32_t count = 0;
  for (const PipRange& range : ranges) count += range.high - range.low + 1;
  return count;
}

std::vector<duza::osmProxyIpPoolRange_t> osm_ranges(const std::vector<PipRange>& ranges) {
  std::vector<duza::osmProxyIpPoolRange_t> out;
  for (const PipRange& range : ranges) out.push_back({range.low, range.high});
  return out;
}

// Every record carries the pool's vRouter as its realm, so it must be built after the pool has its
// final vRouter.
std::vector<hal::hal_pip_range_s> hal_ranges(const ProxyIPTableStruct& pool, const std::vector<PipRange>& ranges) {
  std::vector<hal::hal_pip_range_s> out(ranges.size());
  for (size_t i = 0; i < ranges.size(); ++i) {
    ose::put32(out[i].bytes, hal::hal_pip_range_s::kRealm, pool.vrouter);
    ose::put32(out[i].bytes, hal::hal_pip_range_s::kLower, ranges[i].low);
    ose::put32(out[i].bytes, hal::hal_pip_range_s::kUpper, ranges[i].high);
  }
  return out;
}

}  // namespace

// Has two ways to tell the IP layer. A pool it already has is updated with one change message for
// each address; a pool not yet marked as sent, or a full add, goes as a single set message holding
// all entries. Without a downlink that is up nothing is sent and the flag stays as it was.
void Corral::sendProxyIPPoolToVIPR(ProxyIPTableStruct& pool, const std::vector<PipRange>& ranges, bool fullAdd) {
  CorralDnlink* dnlink = pool_downlink(*this, pool.vrouter);
  if (!dnlink) return;
  // Only a known and active tandem state gives 0; while the state is unknown the addresses are
  // announced as standby, with a redirect address.
  const uint16_t standby = tandemStateKnown && tandemActive ? 0 : 1;
  const uint32_t redirect = standby ? tandemGetRedirectAddress(pool.vSwitch, pool.vrouter) : 0;
  constexpr size_t kEntries = VIPR_LCM_polRts::kEntries, kEntry = ViprPolicyEntry::kSize;
  if ((pool.flags & kPipSentToIpLayer) && !fullAdd) {
    for (const PipRange& range : ranges)
      for (uint64_t address = range.low; address <= range.high; ++address) {
        ose::SIGNAL* sig = ip_control(VIPR_LCM_changePolRts, kEntries + kEntry, *dnlink);
        if (!sig) {
          loadmod::genevent(&corral_evt_mem_alloc_error, "sendProxyIPPoolToVIPR", unsigned(__LINE__));
          // The addresses before this one have already been sent and are not taken back.
          return;
        }
        fill_address(sig, kEntries, uint32_t(address), standby, redirect);
        LOGEVT(8, "changing PIP Address 0x%x to VIPR for %s, standby = %d", unsigned(address), pool.name.c_str(),
               int(standby));
        l_sendCtl(&sig, kEntries + kEntry, dnlink->lif_peerPid());
      }
    return;
  }
  const uint32_t count = address_count(ranges);
  // Room for exactly the entries written below; the size and the loop must go through the same
  // ranges.
  const auto size = ose::OSBUFSIZE(kEntries + kEntry * count);
  ose::SIGNAL* sig = ip_control(VIPR_LCM_setPolRts, size, *dnlink);
  if (!sig) {
    loadmod::genevent(&corral_evt_mem_alloc_error, "sendProxyIPPoolToVIPR", unsigned(__LINE__));
    return;
  }
  // The IP layer reads the count as 16 bits, as for the services' routes.
  ose::put16(sig, VIPR_LCM_polRts::kCount, uint16_t(count));
  size_t at = kEntries;
  for (const PipRange& range : ranges)
    for (uint64_t address = range.low; address <= range.high; ++address, at += kEntry) {
      fill_address(sig, at, uint32_t(address), standby, redirect);
      LOGEVT(8, "sending PIP Address 0x%x to VIPR for %s, standby = %d", unsigned(address), pool.name.c_str(),
             int(standby));
    }
  l_sendCtl(&sig, size, dnlink->lif_peerPid());
  // From now on an add that is not full takes the change messages above.
  pool.flags |= kPipSentToIpLayer;
}

// Withdraws low to high, both included, in one message that names the routes by kind and address
// only. For 10-12 it holds three such pairs.
void Corral::rmProxyIPPoolFromVIPR(ProxyIPTableStruct& pool, uint32_t low, uint32_t high) {
  CorralDnlink* dnlink = pool_downlink(*this, pool.vrouter);
  if (!dnlink) return;
  const uint32_t count = high - low + 1;
  const auto size = ose::OSBUFSIZE(VIPR_LCM_polRts::kEntries + VIPR_LCM_polRts::kIdSize * count);
  ose::SIGNAL* sig = ip_control(VIPR_LCM_rmPolRts, size, *dnlink);
  if (!sig) {
    loadmod::genevent(&corral_evt_mem_alloc_error, "rmProxyIPPoolFromVIPR", unsigned(__LINE__));
    return;
  }
  ose::put16(sig, VIPR_LCM_polRts::kCount, uint16_t(count));
  size_t at = VIPR_LCM_polRts::kEntries;
  // 64 bits again, so that the loop ends even when high is the largest address.
  for (uint64_t address = low; address <= high; ++address, at += VIPR_LCM_polRts::kIdSize) {
    ose::put32(sig, at, kRouteKindPip);
    ose::put32(sig, at + 4, uint32_t(address));
    LOGEVT(8, "removing PIP Address 0x%x from VIPR", unsigned(address));
  }
  l_sendCtl(&sig, size, dnlink->lif_peerPid());
  // With the flag cleared, the next push goes out as a set message even when it is not a full add.
  pool.flags &= ~kPipSentToIpLayer;
}

// Pushes the pool to the IP layer and then to its data path: OSM for a kPipTerminated pool, HAL
// for any other. sendAll ignores the send marks of the ranges, skipDataPath stops after the IP
// layer, and fullIpAdd makes the IP layer get a set message even if it already has the pool.
void Corral::sendProxyIPPoolAdd(ProxyIPTableStruct& pool, bool sendAll, bool skipDataPath, bool fullIpAdd) {
  std::vector<PipRange> ranges;
  for (const PipRange& range : pool.ranges)
    if (sendAll || range.send) {
      LOGEVT(8, "PIP %s, adding ip range 0x%x-0x%x for Add", pool.name.c_str(), unsigned(range.low),
             unsigned(range.high));
      ranges.push_back(range);
    }
  // Nothing new: the data path keeps what it has.
  if (ranges.empty()) return;
  sendProxyIPPoolToVIPR(pool, ranges, fullIpAdd);
  if (skipDataPath) return;
  if (pool.appType == kPipTerminated) {
    const std::vector<duza::osmProxyIpPoolRange_t> sent = osm_ranges(ranges);
    // The OSM call reports success by a non-zero value and the HAL call by 0, hence the opposite
    // tests.
    if (osmData && duza::osmapi_AddPIPP(osmData, pool.index, uint32_t(sent.size()), sent.data()))
      LOGEVT(8, "PIP %s host range list sent to OSM", pool.name.c_str());
    return;
  }
  const std::vector<hal::hal_pip_range_s> sent = hal_ranges(pool, ranges);
  if (l_halRegistered &&
      hal::halapi_corral_pip_add(l_vSwitch(), pool.index, uint32_t(sent.size()), sent.data(), l_halPid) == 0)
    LOGEVT(8, "PIP %s host range list sent to HAL", pool.name.c_str());
  else
    LOGEVT(8, "HAL unavailable, could not send PIP entry %s", pool.name.c_str());
}

// Sends one piece of a pool, as mergeRanges needs for a range that has grown. The piece travels as
// a full add, so the IP layer gets one set message however the pool is marked.
void Corral::sendProxyIPRangeAdd(ProxyIPTableStruct& pool, uint32_t low, uint32_t high) {
  LOGEVT(8, "PIP %s, adding ip range 0x%x-0x%x", pool.name.c_str(), unsigned(low), unsigned(high));
  PipRange range;
  range.low = low;
  range.high = high;
  sendProxyIPPoolToVIPR(pool, {range}, true);
  if (pool.appType == kPipTerminated) {
    const duza::osmProxyIpPoolRange_t sent{low, high};
    if (osmData && duza::osmapi_AddPIPP(osmData, pool.index, 1, &sent))
      LOGEVT(8, "PIP %s host range add sent to OSM", pool.name.c_str());
    return;
  }
  const std::vector<hal::hal_pip_range_s> sent = hal_ranges(pool, {range});
  if (l_halRegistered && hal::halapi_corral_pip_add(l_vSwitch(), pool.index, 1, sent.data(), l_halPid) == 0)
    LOGEVT(8, "PIP %s host range list sent to HAL", pool.name.c_str());
  else
    LOGEVT(8, "HAL unavailable, could not send PIP entry %s", pool.name.c_str());
}

// Takes one piece from the IP layer and then from the data path chosen by the pool's type. The
// data path is told even when the IP layer could not be, and the event below is raised when OSM or
// HAL did not take the delete.
void Corral::sendProxyIPRangeDelete(ProxyIPTableStruct& pool, uint32_t low, uint32_t high) {
  LOGEVT(8, "PIP %s, deleting ip range 0x%x-0x%x", pool.name.c_str(), unsigned(low), unsigned(high));
  rmProxyIPPoolFromVIPR(pool, low, high);
  bool sent = false;
  if (pool.appType == kPipTerminated) {
    const duza::osmProxyIpPoolRange_t range{low, high};
    sent = osmData && duza::osmapi_DeletePIPP(osmData, pool.index, 1, &range) != 0;
    if (sent) LOGEVT(8, "PIP %s host range delete sent to OSM", pool.name.c_str());
  } else {
    PipRange range;
    range.low = low;
    range.high = high;
    const std::vector<hal::hal_pip_range_s> records = hal_ranges(pool, {range});
    sent = l_halRegistered && hal::halapi_corral_pip_delete(l_vSwitch(), pool.index, 1, records.data(), l_halPid) == 0;
    if (sent) LOGEVT(8, "PIP %s host range delete sent to HAL", pool.name.c_str());
  }
  if (!sent) loadmod::genevent(&corral_evt_pip_hal_add_failed, pool.name.c_str());
}

// Empties the receivers, not the record: the pool keeps its ranges and can be sent again, as
// halReplay does.
void Corral::sendProxyIPPoolDelete(ProxyIPTableStruct& pool) {
  const std::vector<PipRange> ranges = pool.ranges;
  for (const PipRange& range : ranges) sendProxyIPRangeDelete(pool, range.low, range.high);
}

// Gives 0 both when no pool has the name and when there is no pool table.
uint32_t Corral::proxyIpPoolIndex(const std::string& name) const {
  const ProxyIPTableStruct* pool = proxyIpPools ? proxyIpPools->entities.findEntity(name.c_str()) : nullptr;
  return pool ? pool->index : 0;
}

// A real service with kRsCatMaskNone needs no pool and passes. Any other must name an existing
// one, and when a virtual service type is given the pool has to serve it.
bool Corral::rsPIPIsValid(const RealServiceTableStruct& rs, std::optional<uint32_t> vsType) const {
  if (rs.catMask == kRsCatMaskNone) return true;
  const ProxyIPTableStruct* pool = proxyIpPools ? proxyIpPools->entities.findEntity(rs.proxyPool.c_str()) : nullptr;
  // A kPipTerminated pool serves terminated virtual services only, and a pool of any other type
  // serves only those that are not.
  return pool && (!vsType || serves(pool->appType, *vsType));
}

// The same comparison as in ProxyIPTableTable, seen from a real service that is about to use the
// named host and pool. The text and message are written only when it returns true.
bool Corral::proxyIpPoolMismatch(const RealServiceTableStruct& rs, const char* hostName, const char* poolName,
                                 const char*& text, uint8_t& message) const {
  const ProxyIPTableStruct* pool = proxyIpPools ? proxyIpPools->entities.findEntity(poolName) : nullptr;
  const HostTableStruct* host = hosts ? hosts->entities.findEntity(hostName) : nullptr;
  // A name that leads nowhere is not a mismatch; there is nothing to compare yet.
  if (!pool || !host) return false;
  if (host->vrouterName != pool->vrouterName) {
    text = "ProxyIpPool vrouter does not match Host vrouter";
    message = kRsPoolVrouterMismatch;
    return true;
  }
  for (VirtServiceTableStruct* vs = findNextVirtService(0); vs; vs = findNextVirtService(vs->index))
    if (vsUsesRealService(*vs, rs.name.c_str()) && !serves(pool->appType, vs->appServiceType)) {
      text = "ProxyIpPool appType does not match VS apptype";
      message = kRsPoolAppTypeMismatch;
      return true;
    }
  return false;
}

// ---------------------------------------------------------------------------
// The port usage

ProxyIPPoolStatsTable::ProxyIPPoolStatsTable(Corral& corral) : CorralStatusTable(corral) {
  corral_.proxyIpPoolStats = this;
}

ProxyIPPoolStatsTable::~ProxyIPPoolStatsTable() { corral_.proxyIpPoolStats = nullptr; }

// Fills the row from consecutive 32-bit counters, so the order of the setters is the order in the
// answer: portsAllocated, the third, is read at offset at + 8. When usable is false the answer is
// not read at all, which lets get_imp pass null.
void ProxyIPPoolStatsTable::counters(const ose::SIGNAL* answer, size_t at, bool usable) {
  void (ProxyIPPoolStatsBaseTable::*const setters[])(uint32_t) = {&ProxyIPPoolStatsTable::set_addressesInPool,
                                                                  &ProxyIPPoolStatsTable::set_portsInPool,
                                                                  &ProxyIPPoolStatsTable::set_portsAllocated,
                                                                  &ProxyIPPoolStatsTable::set_portsReleased,
                                                                  &ProxyIPPoolStatsTable::set_portsInUse,
                                                                  &ProxyIPPoolStatsTable::set_portsAvailable,
                                                                  &ProxyIPPoolStatsTable::set_portAllocationFailures};
  for (size_t i = 0; i < std::size(setters); ++i) (this->*setters[i])(usable ? ose::get32(answer, at + 4 * i) : 0);
}

// Answers at once with zeros when the pool has vRouter 255 or the query cannot be sent. Otherwise
// the request is parked in the waiting queue under the pool's index, and complete answers it when
// the counters arrive.
cairn::cairn_err ProxyIPPoolStatsTable::get_imp() {
  const auto index = uint16_t(name.index);
  const ProxyIPTableStruct* pool = corral_.proxyIpPools ? corral_.proxyIpPools->entities.findEntity(index) : nullptr;
  if (!pool) return cairn::CAIRN_NO_ENTRY;
  // Zeros unless an answer comes.
  counters(nullptr, 0, false);
  if (pool->vrouter == 255) return cairn::CAIRN_SUCCESS;
  bool sent = false;
  uint32_t kind = kWtdHalPipStats;
  if (pool->appType == kPipTerminated) {
    sent = corral_.osmData && duza::osmapi_QueryPIPP(corral_.osmData, index) != 0;
    kind = kWtdOsmPipStats;
  } else {
    sent =
        corral_.registeredWithHal() && hal::halapi_corral_query_pip(corral_.l_vSwitch(), index, corral_.halPid()) == 0;
  }
  if (!sent) return cairn::CAIRN_SUCCESS;
  cairn::cairn_Signal_t* request = takeRequest();
  // The request has been taken over by now, so it must be answered here if the queue refuses it;
  // the row still holds the zeros set above.
  if (corral_.addToWtdQueue(request, kind, index) != cairn::CAIRN_SUCCESS) sendResponse(&request, cairn::CAIRN_SUCCESS);
  return cairn::CAIRN_PENDING_RESPONSE;
}

// Finishes a waiting request with the counters of an OSM or HAL answer. An answer nobody waits for
// is ignored, and one that is not usable still completes the request, with zeros.
void ProxyIPPoolStatsTable::complete(ose::SIGNAL* answer, size_t countersAt, bool ok, bool fromOsm) {
  wtdQueueStruct* waiting = waitingGet(answer);
  if (!waiting) return;
  // Copied out, because the entry is removed from the queue before the function is done.
  const auto index = uint16_t(waiting->index);
  // An answer too short for all counters is not read in part; the whole row becomes zero.
  const bool whole = ose::sigsize(&answer) >= countersAt + 4 * hal::HalCorralPipQuerySig::kCounterCount;
  // The pool may have been removed while the query was under way, so it is looked up again.
  counters(answer, countersAt, ok && whole && corral_.proxyIpPools && corral_.proxyIpPools->entities.findEntity(index));
  // Out of the queue before the answer goes: answering lets other signals
  // be handled.
  cairn::cairn_Signal_t* request = std::exchange(waiting->request, nullptr);
  if (fromOsm)
    corral_.removeOsmPIPWtd(index);
  else
    corral_.removeHalPIPWtd(index);
  sendResponse(&request, cairn::CAIRN_SUCCESS);
}

void ProxyIPPoolStatsTable::halStatsComplete(ose::SIGNAL* answer) {
  // The size is tested first so that the status byte is read only from an answer long enough to
  // have one.
  const bool ok = ose::sigsize(&answer) > hal::HalHeader::kStatus &&
                  ose::get8(answer, hal::HalHeader::kStatus) == hal::HalHeader::kStatusOk;
  complete(answer, hal::HalCorralPipQuerySig::kCounters, ok, false);
}

void ProxyIPPoolStatsTable::osmStatsComplete(ose::SIGNAL* answer) {
  // No status is looked at in an OSM answer, so only its size and the pool's existence decide
  // whether the counters are used.
  complete(answer, duza::kOaPoolCounters, true, true);
}

// ---------------------------------------------------------------------------
// The observer

ProxyIPTableObs::ProxyIPTableObs(cairn::em_Lib* agent, CorralAddressBook& book, uint32_t subRealm)
    : ProxyIPTableBaseTable(agent, cairn::OBSERVER, subRealm), book_(book) {}

// Parses the list of the row without the checks of checkRangeList. On a refusal out is left as it
// was.
cairn::cairn_err ProxyIPTableObs::readRanges(std::vector<corralAddrRange>& out) {
  std::vector<PipRange> ranges;
  uint32_t count = 0;
  const PipRefusal refusal = parseRangeList(ipRangeList, ranges, count);
  if (refusal.result) {
    loadmod::genevent(&corral_evt_pip_config_failed, refusal.event);
    return refusal.result;
  }
  out = addr_ranges(ranges);
  return cairn::CAIRN_SUCCESS;
}

// Enters the pool's addresses in the database under subscriber, kind and index, the key that
// modify_imp and remove_imp use to find them. A list that cannot be read leaves the database
// unchanged.
cairn::cairn_err ProxyIPTableObs::create_imp() {
  std::vector<corralAddrRange> ranges;
  if (cairn::cairn_err rc = readRanges(ranges)) return rc;
  book_.addToIpAddressDatabase(getSubscriber(), kKindProxyIp, uint16_t(name.index), 0, 0, 0,
                               isPresent(hostVrouter_fx) ? hostVrouter.name() : nullptr, std::move(ranges), nullptr);
  return cairn::CAIRN_SUCCESS;
}

cairn::cairn_err ProxyIPTableObs::remove_imp() {
  book_.removeIpAddressDbEntry(getSubscriber(), kKindProxyIp, uint16_t(name.index));
  return cairn::CAIRN_SUCCESS;
}

// Builds a complete new entry from the stored one and the fields present in the request, then
// writes it under the same key.
cairn::cairn_err ProxyIPTableObs::modify_imp() {
  CorralAddressBook& db = book_;
  const corralIpAddrMgmtStruct* record = db.getIpAddressDbEntry(getSubscriber(), kKindProxyIp, uint16_t(name.index));
  if (!record) return cairn::CAIRN_NO_ENTRY;
  // The ranges, and the name below, are copies rather than references, since the write at the end
  // concerns the very entry that record points to.
  std::vector<corralAddrRange> ranges = record->ranges;
  if (isPresent(ipRangeList_fx))
    if (cairn::cairn_err rc = readRanges(ranges)) return rc;
  std::optional<std::string> vrouterName = record->vrouter;
  if (isPresent(hostVrouter_fx) && hostVrouter.name()) vrouterName = hostVrouter.name();
  db.addToIpAddressDatabase(getSubscriber(), kKindProxyIp, uint16_t(name.index), 0, 0, 0,
                            vrouterName ? vrouterName->c_str() : nullptr, std::move(ranges), nullptr);
  return cairn::CAIRN_SUCCESS;
}

}  // namespace strata
