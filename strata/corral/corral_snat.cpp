// The static NAT table: its records and their checks against the address
// database, the entry in HAL and its NAT range in the IP layer, its
// counters, and the observer that keeps the database in step with the
// entries of every vSwitch.

#include "strata/corral/corral_snat.h"

#include <utility>

#include "hal/api/hal_corral_api.h"
#include "ose/bytes.h"
#include "strata/corral/corral_dnlink.h"
#include "strata/corral/corral_lists.h"
#include "strata/layer/layer_util.h"
#include "strata/vipr/vipr_lcm.h"

namespace strata {

namespace {

// The schema's messages of the static NAT table.
constexpr uint8_t kRangeSizeMismatch = 1, kTooManyAddresses = 2, kInUseBySnat = 3, kInUseByVs = 4, kInUseByDnat = 5,
                  kInUseByPip = 6;
// The range reader takes texts shorter than this.
constexpr size_t kMaxRangeText = 32;
// An entry translates at most this many addresses.
constexpr uint32_t kMaxStaticNatAddresses = 1025;
// The schema document's default of `vrouter`.
constexpr const char* kDefaultNatVrouter = "system:shared";

// The events of one range field's faults.
struct RangeTexts {
  const char* tooLong;
  const char* invalid;
  bool endsChecked;  // 0 and 255.255.255.255 refused as ends
};
constexpr RangeTexts kNatTexts{"nat range string too long", "nat IP range invalid", true};
constexpr RangeTexts kHostTexts{"host range string too long", "host IP range invalid", true};
constexpr RangeTexts kClientTexts{"client range string too long", "client IP range invalid", false};

// The fault of a range text, or none; its range goes to `low` and `high`.
const char* range_fault(const std::string& text, const RangeTexts& texts, uint32_t& low, uint32_t& high) {
  if (text.size() >= kMaxRangeText) return texts.tooLong;
  if (!parseIpAddrRange(text.c_str(), low, high, true)) return texts.invalid;
  if (texts.endsChecked && (low == 0 || high == 0)) return "cannot use 0 address";
  if (texts.endsChecked && (low == 0xFFFFFFFF || high == 0xFFFFFFFF)) return "cannot use FF.FF.FF.FF as address";
  if (low > high) return "lower address is greater than upper";
  return nullptr;
}

const char* text_or_null(const std::string& text) { return text.empty() ? nullptr : text.c_str(); }

// The identifier of an entry's NAT range in the IP layer.
uint32_t range_id(const Corral& corral, const StaticNatTableStruct& entry) {
  return uint32_t(corral.l_vSwitch()) * 65536 + entry.index;
}

}  // namespace

StaticNatTableTable::StaticNatTableTable(Corral& corral)
    : StaticNatTableBaseTable(corral.l_agent()), entities(&corral, this, kKindStaticNat), corral_(corral) {
  corral_.staticNats = this;
}

StaticNatTableTable::~StaticNatTableTable() { corral_.staticNats = nullptr; }

StaticNatTableStruct* StaticNatTableTable::allocEntity(const char* text, uint16_t index) {
  auto* record = new StaticNatTableStruct;
  record->index = index;
  record->name = text;
  // Without a NAT vRouter the clients reach the hosts through the shared
  // one, named in the row as a request that gives it names it.
  if (!isPresent(vrouter_fx)) set_vrouter(corral_.resolveVrouter(kDefaultNatVrouter));
  if (isPresent(hostVrouter_fx)) return record;
  // Without a host vRouter the hosts live in the vSwitch's vRouter
  // "default", and the stored row says so.
  std::optional<std::string> fallback = corral_.getDefaultVrouterName();
  if (!fallback) {
    delete record;
    return nullptr;
  }
  record->hostVrouter = corral_.defaultVrouter;
  record->hostVrouterName = *fallback;
  set_hostVrouter(
      cairn::cairn_NamedIndex_t(uint32_t(corral_.defaultVrouter) + 256 * corral_.l_vSwitch(), fallback->c_str()));
  return record;
}

cairn::cairn_err StaticNatTableTable::checkRanges(const StaticNatTableStruct& record, corralAddrRange& nat) {
  const auto refuse = [&](cairn::cairn_err result, unsigned field, const char* text, uint8_t number) {
    loadmod::genevent(&corral_evt_sn_config_failed, text);
    if (number) message(number);
    if (field < kFieldCount) flagField(field);
    return result;
  };
  nat = {record.natLow, record.natHigh};
  uint32_t hostLow = record.hostLow, hostHigh = record.hostHigh;
  if (isPresent(natIPRange_fx)) {
    if (const char* fault = range_fault(natIPRange, kNatTexts, nat.lower, nat.upper))
      return refuse(cairn::CAIRN_INVALID_FIELD, natIPRange_fx, fault, 0);
    if (nat.upper - nat.lower >= kMaxStaticNatAddresses)
      return refuse(cairn::CAIRN_INVALID_FIELD, natIPRange_fx,
                    "maximum number of allowed Static Nat addresses exceeded", kTooManyAddresses);
  }
  if (isPresent(hostIPRange_fx))
    if (const char* fault = range_fault(hostIPRange, kHostTexts, hostLow, hostHigh))
      return refuse(cairn::CAIRN_INVALID_FIELD, hostIPRange_fx, fault, 0);
  if ((isPresent(natIPRange_fx) || isPresent(hostIPRange_fx)) && nat.upper - nat.lower != hostHigh - hostLow)
    return refuse(cairn::CAIRN_CMD_FAILED, kFieldCount, "nat/host range mismatch", kRangeSizeMismatch);
  return cairn::CAIRN_SUCCESS;
}

cairn::cairn_err StaticNatTableTable::checkNatRangeInUse(const StaticNatTableStruct& record,
                                                         const corralAddrRange& nat) {
  const std::string vrouterName =
      isPresent(vrouter_fx) && vrouter.name() ? std::string(vrouter.name()) : record.natVrouterName;
  uint8_t kind = 0;
  if (!corral_.ipAddrDb.ipAddressRangeInUse(getSubscriber(), record.index, kKindStaticNat, &nat, 1,
                                            text_or_null(vrouterName), &kind))
    return cairn::CAIRN_SUCCESS;
  struct User {
    uint8_t kind;
    const char* text;
    uint8_t message;
  };
  static constexpr User kUsers[] = {{kKindVirtualService, "Nat IP address used by VirtualService", kInUseByVs},
                                    {kKindStaticNat, "Nat IP address used by other Static NAT entry", kInUseBySnat},
                                    {kKindDynamicNat, "Nat IP address used by Dynamic NAT entry", kInUseByDnat},
                                    {kKindProxyIp, "Nat IP address used by Proxy IP Pool entry", kInUseByPip}};
  for (const User& user : kUsers)
    if (user.kind == kind) {
      loadmod::genevent(&corral_evt_sn_config_failed, user.text);
      message(user.message);
    }
  flagField(natIPRange_fx);
  return cairn::CAIRN_INVALID_FIELD;
}

cairn::cairn_err StaticNatTableTable::checkEntity(StaticNatTableStruct* record, bool) {
  corralAddrRange nat;
  if (cairn::cairn_err rc = checkRanges(*record, nat)) return rc;
  if (isPresent(natIPRange_fx) || isPresent(vrouter_fx))
    if (cairn::cairn_err rc = checkNatRangeInUse(*record, nat)) return rc;
  uint32_t low = 0, high = 0;
  if (isPresent(clientSrcIPRange_fx))
    if (const char* fault = range_fault(unbraced(clientSrcIPRange), kClientTexts, low, high)) {
      loadmod::genevent(&corral_evt_sn_config_failed, fault);
      flagField(clientSrcIPRange_fx);
      return cairn::CAIRN_INVALID_FIELD;
    }
  return cairn::CAIRN_SUCCESS;
}

cairn::cairn_err StaticNatTableTable::updateEntity(StaticNatTableStruct* record, bool* changed) {
  // The ranges were read by the checks; a range given always counts as a
  // change.
  bool differs = false;
  if (isPresent(natIPRange_fx)) differs = parseIpAddrRange(natIPRange.c_str(), record->natLow, record->natHigh, true);
  if (isPresent(hostIPRange_fx))
    differs = parseIpAddrRange(hostIPRange.c_str(), record->hostLow, record->hostHigh, true) || differs;
  const auto takeVrouter = [&](const cairn::cairn_NamedIndex_t& given, uint8_t& number, std::string& fullName,
                               const char* line) {
    fullName = given.name() ? given.name() : "";
    corral_.LOGEVT(7, line, fullName.c_str(), int(given.index & 0xFF));
    differs = updateField(number, given.index & 0xFF) || differs;
  };
  if (isPresent(vrouter_fx))
    takeVrouter(vrouter, record->natVrouter, record->natVrouterName, "StaticNat nat vrouter set to %s.%d");
  if (isPresent(hostVrouter_fx))
    takeVrouter(hostVrouter, record->hostVrouter, record->hostVrouterName, "StaticNat host vrouter set to %s.%d");
  if (isPresent(adminState_fx)) differs = updateField(record->adminState, adminState ? 1 : 0) || differs;
  if (isPresent(clientSrcIPRange_fx))
    differs =
        parseIpAddrRange(unbraced(clientSrcIPRange).c_str(), record->clientLow, record->clientHigh, true) || differs;
  if (differs) record->flags |= kEntityChanged;
  if (changed) *changed = differs;
  return cairn::CAIRN_SUCCESS;
}

bool StaticNatTableTable::sendDeleteToHal(StaticNatTableStruct& record) {
  record.flags &= ~kEntityInHal;
  if (corral_.registeredWithHal() &&
      hal::halapi_corral_delete_snat(corral_.l_vSwitch(), record.index, corral_.halPid()) == 0) {
    corral_.LOGEVT(7, "sending Static NAT %s delete to HAL", record.name.c_str());
    return true;
  }
  loadmod::genevent(&corral_evt_sn_hal_delete_failed, record.name.c_str());
  return false;
}

cairn::cairn_err StaticNatTableTable::handleEntityChanges(const StaticNatTableStruct* old,
                                                          StaticNatTableStruct* record) {
  // Every change deletes the entry and adds it again.
  sendDeleteToHal(*record);
  if (old->flags & kSnatRangeInstalled) {
    StaticNatTableStruct before = *old;
    corral_.rmStaticNatRangeFromVIPR(before);
    record->flags &= ~kSnatRangeInstalled;
  }
  configureEntity(record);
  return cairn::CAIRN_SUCCESS;
}

void StaticNatTableTable::configureEntity(StaticNatTableStruct* record) {
  if (!record->adminState) return;
  if (record->natVrouter < 255) corral_.makeDownLink(record->natVrouter);
  if (record->hostVrouter < 255) corral_.makeDownLink(record->hostVrouter);
  corral_.sendStaticNatAddToHal(*record);
  corral_.sendStaticNatRangeToVIPR(*record);
}

bool StaticNatTableTable::disableEntity(StaticNatTableStruct* record) {
  sendDeleteToHal(*record);
  // The IP layer lets the addresses go even when HAL could not be told:
  // nothing would withdraw them later.
  if (record->flags & kSnatRangeInstalled) corral_.rmStaticNatRangeFromVIPR(*record);
  return false;
}

void StaticNatTableTable::resendToVipr(StaticNatTableStruct* record, CorralDnlink& dnlink) {
  if (record->adminState && record->natVrouter == dnlink.vrouter()) corral_.sendStaticNatRangeToVIPR(*record);
}

void StaticNatTableTable::halReplay(StaticNatTableStruct* record) {
  if (record->flags & kSnatRangeInstalled) corral_.rmStaticNatRangeFromVIPR(*record);
  configureEntity(record);
}

// ---------------------------------------------------------------------------
// HAL and the IP layer

bool Corral::sendStaticNatAddToHal(StaticNatTableStruct& entry) {
  using R = hal::hal_static_nat_s;
  const auto downlinkId = [this](uint8_t vrouter) {
    const CorralDnlink* dnlink = vrouter < 255 ? findVdl(vrouter) : nullptr;
    return dnlink ? dnlink->lif_ifIndex().word : 0u;
  };
  R record;
  ose::put32(record.bytes, R::kNatVrouter, entry.natVrouter);
  ose::put32(record.bytes, R::kNatLow, entry.natLow);
  ose::put32(record.bytes, R::kNatHigh, entry.natHigh);
  ose::put32(record.bytes, R::kNatDownlink, downlinkId(entry.natVrouter));
  ose::put32(record.bytes, R::kHostVrouter, entry.hostVrouter);
  ose::put32(record.bytes, R::kHostLow, entry.hostLow);
  ose::put32(record.bytes, R::kHostHigh, entry.hostHigh);
  ose::put32(record.bytes, R::kHostDownlink, downlinkId(entry.hostVrouter));
  ose::put32(record.bytes, R::kClientLow, entry.clientLow);
  ose::put32(record.bytes, R::kClientHigh, entry.clientHigh);
  if (!l_halRegistered || hal::halapi_corral_add_snat(l_vSwitch(), entry.index, &record, l_halPid) != 0) {
    loadmod::genevent(&corral_evt_sn_hal_add_failed, entry.name.c_str());
    return false;
  }
  LOGEVT(7, "SNAT %s host range 0x%x - 0x%x sent to HAL", entry.name.c_str(), unsigned(entry.hostLow),
         unsigned(entry.hostHigh));
  LOGEVT(7, "SNAT %s nat range 0x%x - 0x%x sent to HAL", entry.name.c_str(), unsigned(entry.natLow),
         unsigned(entry.natHigh));
  return true;
}

namespace {

// The NAT vRouter's downlink when it is up; otherwise none, with the event
// of a downlink that is not up or not there.
CorralDnlink* nat_downlink(const Corral& corral, uint8_t vrouter) {
  if (CorralDnlink* dnlink = corral.findVdl(vrouter)) return dnlink;
  if (corral.findVdlNoState(vrouter))
    loadmod::genevent(&corral_evt_sn_dnlnk_disabled, unsigned(vrouter));
  else
    loadmod::genevent(&corral_evt_sn_dnlnk_available, unsigned(vrouter));
  return nullptr;
}

constexpr ose::OSBUFSIZE kAddRangeSize = VIPR_LCM_natRange::kEntries + VIPR_LCM_natRange::kRangeBytes;
constexpr ose::OSBUFSIZE kRemoveRangeSize = VIPR_LCM_natRange::kEntries + VIPR_LCM_natRange::kIdBytes;

}  // namespace

void Corral::sendStaticNatRangeToVIPR(StaticNatTableStruct& entry) {
  CorralDnlink* dnlink = nat_downlink(*this, entry.natVrouter);
  if (!dnlink) return;
  ose::SIGNAL* sig = ip_control(VIPR_LCM_addNatRange, kAddRangeSize, *dnlink);
  if (!sig) {
    loadmod::genevent(&corral_evt_mem_alloc_error, "sendStaticNatRangeToVIPR", unsigned(__LINE__));
    return;
  }
  // The IP layer reads the count of an add as 16 bits.
  ose::put16(sig, VIPR_LCM_natRange::kCount, 1);
  ose::put32(sig, VIPR_LCM_natRange::kEntries, range_id(*this, entry));
  ose::put32(sig, VIPR_LCM_natRange::kEntries + 4, entry.natLow);
  ose::put32(sig, VIPR_LCM_natRange::kEntries + 8, entry.natHigh);
  LOGEVT(7, "sending SNAT %d Address range 0x%x-0x%x to VIPR", int(entry.index), unsigned(entry.natLow),
         unsigned(entry.natHigh));
  l_sendCtl(&sig, kAddRangeSize, dnlink->lif_peerPid());
  entry.flags |= kSnatRangeInstalled;
}

void Corral::rmStaticNatRangeFromVIPR(StaticNatTableStruct& entry) {
  CorralDnlink* dnlink = nat_downlink(*this, entry.natVrouter);
  if (!dnlink) return;
  ose::SIGNAL* sig = ip_control(VIPR_LCM_rmNatRange, kRemoveRangeSize, *dnlink);
  if (!sig) {
    loadmod::genevent(&corral_evt_mem_alloc_error, "rmStaticNatRangeFromVIPR", unsigned(__LINE__));
    return;
  }
  ose::put32(sig, VIPR_LCM_natRange::kCount, 1);
  ose::put32(sig, VIPR_LCM_natRange::kEntries, range_id(*this, entry));
  LOGEVT(7, "removing SNAT %d Address Range from VIPR", int(entry.index));
  l_sendCtl(&sig, kRemoveRangeSize, dnlink->lif_peerPid());
  entry.flags &= ~kSnatRangeInstalled;
}

bool Corral::checkStaticNatVrouter(StaticNatTableStruct& entry, bool enabled) {
  if (!enabled) {
    LOGEVT(7, "disabling StaticNat %d due to vrouter disabled", int(entry.index));
    staticNats->disableEntity(&entry);
  } else if (entry.adminState) {
    LOGEVT(7, "enabling StaticNat %d due to vrouter enabled", int(entry.index));
    staticNats->configureEntity(&entry);
  }
  return true;
}

// ---------------------------------------------------------------------------
// The counters

StaticNatStatsTable::StaticNatStatsTable(Corral& corral) : CorralStatusTable(corral) { corral_.staticNatStats = this; }

StaticNatStatsTable::~StaticNatStatsTable() { corral_.staticNatStats = nullptr; }

void StaticNatStatsTable::keyAlone() {
  for (unsigned fx = name_fx + 1; fx < kFieldCount; ++fx) clearPresent(fx);
}

cairn::cairn_err StaticNatStatsTable::get_imp() {
  const auto index = uint16_t(name.index);
  const StaticNatTableStruct* entry = corral_.staticNats ? corral_.staticNats->entities.findEntity(index) : nullptr;
  if (!entry) return cairn::CAIRN_NO_ENTRY;
  keyAlone();
  // Until HAL has the entry there is nothing to count.
  if (!(entry->flags & kEntityInHal)) return cairn::CAIRN_SUCCESS;
  if (!corral_.registeredWithHal() || hal::halapi_corral_query_snat(corral_.l_vSwitch(), index, corral_.halPid()) != 0)
    return cairn::CAIRN_SUCCESS;
  cairn::cairn_Signal_t* request = takeRequest();
  if (const cairn::cairn_err rc = corral_.addToWtdQueue(request, kWtdSnatStats, index)) sendResponse(&request, rc);
  return cairn::CAIRN_PENDING_RESPONSE;
}

void StaticNatStatsTable::statsComplete(ose::SIGNAL* answer) {
  using Q = hal::HalCorralSnatQuerySig;
  wtdQueueStruct* waiting = waitingGet(answer);
  if (!waiting) return;
  const auto index = uint16_t(waiting->index);
  cairn::cairn_err result = cairn::CAIRN_NO_ENTRY;
  if (ose::sigsize(&answer) >= Q::kWords && ose::get8(answer, hal::HalHeader::kStatus) == hal::HalHeader::kStatusOk &&
      corral_.staticNats && corral_.staticNats->entities.findEntity(index)) {
    set_hostBytesReceived(ose::get64(answer, Q::kBytesIn));
    set_hostBytesTransmitted(ose::get64(answer, Q::kBytesOut));
    set_hostPacketsReceived(uint32_t(ose::get64(answer, Q::kPacketsIn)));
    set_hostPacketsTransmitted(uint32_t(ose::get64(answer, Q::kPacketsOut)));
    result = cairn::CAIRN_SUCCESS;
  }
  // Out of the queue before the answer goes: answering lets other signals
  // be handled.
  cairn::cairn_Signal_t* request = std::exchange(waiting->request, nullptr);
  corral_.removeSnatWtd(index);
  sendResponse(&request, result);
}

// ---------------------------------------------------------------------------
// The observer

StaticNatTableObs::StaticNatTableObs(cairn::em_Lib* agent, CorralAddressBook& book, uint32_t subRealm)
    : StaticNatTableBaseTable(agent, cairn::OBSERVER, subRealm), book_(book) {}

cairn::cairn_err StaticNatTableObs::create_imp() {
  corralAddrRange range;
  if (!isPresent(natIPRange_fx) || !parseIpAddrRange(natIPRange.c_str(), range.lower, range.upper, true))
    return cairn::CAIRN_SUCCESS;
  book_.addToIpAddressDatabase(getSubscriber(), kKindStaticNat, uint16_t(name.index), 0, 0, 0,
                               isPresent(vrouter_fx) ? vrouter.name() : nullptr, {range}, nullptr);
  return cairn::CAIRN_SUCCESS;
}

cairn::cairn_err StaticNatTableObs::remove_imp() {
  book_.removeIpAddressDbEntry(getSubscriber(), kKindStaticNat, uint16_t(name.index));
  return cairn::CAIRN_SUCCESS;
}

cairn::cairn_err StaticNatTableObs::modify_imp() {
  CorralAddressBook& db = book_;
  const corralIpAddrMgmtStruct* record = db.getIpAddressDbEntry(getSubscriber(), kKindStaticNat, uint16_t(name.index));
  if (!record) return cairn::CAIRN_NO_ENTRY;
  std::vector<corralAddrRange> ranges = record->ranges;
  if (isPresent(natIPRange_fx)) {
    corralAddrRange range;
    if (!parseIpAddrRange(natIPRange.c_str(), range.lower, range.upper, true)) {
      loadmod::genevent(&corral_evt_sn_config_failed, "client IP range invalid");
      flagField(natIPRange_fx);
      return cairn::CAIRN_INVALID_FIELD;
    }
    ranges = {range};
  }
  std::optional<std::string> vrouterName = record->vrouter;
  if (isPresent(vrouter_fx) && vrouter.name()) vrouterName = vrouter.name();
  db.addToIpAddressDatabase(getSubscriber(), kKindStaticNat, uint16_t(name.index), 0, 0, 0,
                            vrouterName ? vrouterName->c_str() : nullptr, std::move(ranges), nullptr);
  return cairn::CAIRN_SUCCESS;
}

}  // namespace strata
