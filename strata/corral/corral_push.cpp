// A layer-4 service's service group to the HAL agent: which real services
// of the group can carry traffic, their data-path records, the group add in
// batches of 25 and the agent's answers to the batches.

#include <algorithm>
#include <cstring>

#include "hal/agent/hal_signals.h"
#include "hal/api/hal_corral_api.h"
#include "ose/bytes.h"
#include "strata/corral/corral.h"
#include "strata/corral/corral_host.h"
#include "strata/corral/corral_rs.h"
#include "strata/corral/corral_sg.h"
#include "strata/corral/corral_types.h"
#include "strata/corral/corral_vs.h"
#include "utils/kalloc.h"

namespace strata {

namespace {

using hal::hal_real_service_s;
using SgAdd = hal::HalCorralServiceGroupAddSig;
using RsAdd = hal::HalCorralRealServiceAddSig;

constexpr uint8_t kIpProtocolTcp = 6, kIpProtocolUdp = 17;

// The host bits of a client-address translation mask: 0 for none.
uint8_t host_bits(uint32_t mask) {
  uint8_t ones = 0;
  while (ones < 32 && (mask & (0x80000000u >> ones))) ++ones;
  return uint8_t(32 - ones);
}

void put_text(ose::SIGNAL* sig, size_t at, const std::string& text, size_t size) {
  std::memcpy(reinterpret_cast<uint8_t*>(sig) + at, text.data(), std::min(text.size(), size - 1));
}

// A request of `size` bytes to the agent: the header with the vSwitch, zero
// after it; none when the pool has no buffer for it.
ose::SIGNAL* hal_request(ose::SIGSELECT number, ose::OSBUFSIZE size, uint8_t vSwitch) {
  if (!utils::kalloc_fits(size)) return nullptr;
  ose::SIGNAL* sig = utils::kalloc(size, number);
  if (!sig) return nullptr;
  std::memset(reinterpret_cast<uint8_t*>(sig) + 4, 0, size - 4);
  ose::put8(sig, hal::HalCorralHeader::kSubscriber, vSwitch);
  return sig;
}

// What every batch of one group add says. The health checker's copies
// carry the service in the target-table word and the vSwitch's default
// vRouter where the agent's carry the last flag.
struct SgBatch {
  const ServiceGroupTableStruct& group;
  uint16_t vsIndex;
  uint8_t halType;
  uint8_t vSwitch;
  bool toShc = false;
  uint32_t defaultVrouter = 0;
};

// The group add (`first`) or a continuation of `n` records, with the last
// flag `last`; none without a buffer.
ose::SIGNAL* batch_signal(const SgBatch& base, bool first, uint32_t n, uint8_t last,
                          const hal_real_service_s* records) {
  ose::SIGNAL* sig = first ? hal_request(SgAdd::kNumber, SgAdd::size(n), base.vSwitch)
                           : hal_request(RsAdd::kNumber, RsAdd::size(n), base.vSwitch);
  if (!sig) return nullptr;
  if (first) {
    ose::put32(sig, base.toShc ? SgAdd::kTargetTable : SgAdd::kVsId, base.vsIndex);
    ose::put32(sig, SgAdd::kSgId, base.group.index);
    put_text(sig, SgAdd::kSgName, base.group.name, SgAdd::kNameSize);
    put_text(sig, SgAdd::kHealthName, base.group.healthName.empty() ? "none" : base.group.healthName, SgAdd::kNameSize);
    ose::put8(sig, SgAdd::kServiceType, base.halType);
    ose::put32(sig, SgAdd::kCount, n);
    if (base.toShc)
      ose::put32(sig, SgAdd::kDefaultVrouter, base.defaultVrouter);
    else
      ose::put8(sig, SgAdd::kLast, last);
  } else {
    if (!base.toShc) ose::put32(sig, RsAdd::kVsId, base.vsIndex);
    ose::put32(sig, RsAdd::kSgId, base.group.index);
    ose::put32(sig, RsAdd::kCount, n);
    if (base.toShc)
      ose::put32(sig, RsAdd::kDefaultVrouter, base.defaultVrouter);
    else
      ose::put8(sig, RsAdd::kLast, last);
  }
  const size_t at = first ? SgAdd::kRecords : RsAdd::kRecords;
  for (uint32_t i = 0; i < n; ++i)
    std::memcpy(reinterpret_cast<uint8_t*>(sig) + at + size_t(i) * hal_real_service_s::kSize, records[i].bytes,
                hal_real_service_s::kSize);
  return sig;
}

// Sends one batch to the agent `halPid`; in the HAL client's fake mode the
// client answers it. False when it did not go.
bool send_batch(const SgBatch& base, bool first, uint32_t n, uint8_t last, const hal_real_service_s* records,
                ose::PROCESS halPid) {
  if (hal::halapi_corral_fake_out())
    return (first
                ? hal::halapi_fake_corral_add_sg(base.vSwitch, base.group.index, base.vsIndex, 0, base.halType, n,
                                                 records, last)
                : hal::halapi_fake_corral_add_rs(base.vSwitch, base.vsIndex, base.group.index, n, records, last)) == 0;
  ose::SIGNAL* sig = batch_signal(base, first, n, last, records);
  if (!sig) return false;
  ose::send(&sig, halPid);
  return true;
}

// Sends `records` in batches of 25 through `send` (first, count, last,
// records), stopping at the first batch that does not go, with the memory
// event naming `caller`: the peer must not hold a group with a hole. How
// many records went.
template <class Send>
uint32_t send_in_batches(const std::vector<hal_real_service_s>& records, const char* caller, Send send) {
  const auto total = uint32_t(records.size());
  uint32_t sent = 0;
  while (sent < total) {
    const uint32_t n = std::min(total - sent, SgAdd::kMaxRecords);
    if (!send(sent == 0, n, uint8_t(sent + n == total), records.data() + sent)) {
      loadmod::genevent(&corral_evt_mem_alloc_error, caller, unsigned(__LINE__));
      break;
    }
    sent += n;
  }
  return sent;
}

}  // namespace

bool Corral::rsIsActive(const ServiceGroupTableStruct* group, const RealServiceTableStruct* rs, bool includeQuiescing) {
  if (!group || !rs) return false;
  if (!(rs->flags & kEntityEnabled) && !(includeQuiescing && rs->quiescing)) return false;
  // Back-end SSL needs the key manager's certificate; translation a
  // proxy-IP pool.
  if (rs->encryption != 0 && !(rs->encryption == 1 && rs->sslAuth.certPresent && !rs->sslAuth.cert.empty()))
    return false;
  if (!rsPIPIsValid(*rs, std::nullopt)) return false;
  return hostIsActive(rs->hostName.c_str());
}

uint32_t Corral::countRSinList(const ServiceGroupTableStruct* group, bool includeQuiescing) {
  if (!group || !realServices) return 0;
  uint32_t count = 0;
  for (const _corralNameList* node = group->allRs; node; node = node->next)
    count += rsIsActive(group, realServices->entities.findEntity(node->name.c_str()), includeQuiescing);
  return count;
}

std::vector<hal_real_service_s> Corral::createRSList(uint16_t vsIndex, uint32_t appServiceType,
                                                     const ServiceGroupTableStruct& group, bool includeQuiescing) {
  std::vector<hal_real_service_s> records;
  if (!realServices || !hosts) return records;
  const bool ftp = vsIsFtpType(appServiceType);
  for (const _corralNameList* node = group.allRs; node; node = node->next) {
    RealServiceTableStruct* rs = realServices->entities.findEntity(node->name.c_str());
    if (!rsIsActive(&group, rs, includeQuiescing)) continue;
    const HostTableStruct* host = hosts->entities.findEntity(rs->hostName.c_str());
    hal_real_service_s& record = records.emplace_back();
    uint8_t* r = record.bytes;
    ose::put32(r, hal_real_service_s::kRsId, rs->index);
    ose::put8(r, hal_real_service_s::kServiceType, getHalServiceType(appServiceType));
    ose::put32(r, hal_real_service_s::kHostAddress, host->address);
    ose::put32(r, hal_real_service_s::kWeight, rs->weight);
    ose::put8(r, hal_real_service_s::kProtocol, rs->protocol == kRsProtocolTcp ? kIpProtocolTcp : kIpProtocolUdp);
    ose::put16(r, hal_real_service_s::kLowerPort, uint16_t(ftp ? rs->port - 1 : rs->port));
    ose::put16(r, hal_real_service_s::kUpperPort, rs->port);
    ose::put16(r, hal_real_service_s::kPort, rs->port);
    ose::put32(r, hal_real_service_s::kHostVrouter, host->vrouter);
    std::memcpy(r + hal_real_service_s::kName, rs->name.data(),
                std::min(rs->name.size(), size_t(hal_real_service_s::kNameSize)));
    ose::put8(r, hal_real_service_s::kTranslationBits, host_bits(rs->catMask));
    ose::put32(r, hal_real_service_s::kPoolIndex, proxyIpPoolIndex(rs->proxyPool));
    ose::put32(r, hal_real_service_s::kTargetTable, vsIndex);
    ose::put8(r, hal_real_service_s::kBridgeMode, rs->bridgeMode);
    ose::put16(r, hal_real_service_s::kUpperEphemeralPort, ftp ? 0xFFFF : 0);
    ose::put16(r, hal_real_service_s::kVsIndex, vsIndex);
    ose::put8(r, hal_real_service_s::kBackup, findNameInList(node->name.c_str(), group.standbyRs));
    rs->ttId = vsIndex;
    // Found active in a service: wanted again.
    rs->flags &= ~kRsDisableRequested;
  }
  return records;
}

bool Corral::sendSgAddToHal(const ServiceGroupTableStruct& group, uint16_t vsIndex, uint32_t appServiceType,
                            const std::vector<hal_real_service_s>& records) {
  LOGEVT(7, "Sending SG Add to Hal for %d RSs", int(records.size()));
  const SgBatch base{group, vsIndex, getHalServiceType(appServiceType), l_vSwitch()};
  const auto toAgent = [&](bool first, uint32_t n, uint8_t last, const hal_real_service_s* batch) {
    return send_batch(base, first, n, last, batch, l_halPid);
  };
  const uint32_t sent = send_in_batches(records, "sendSgAddToHal", toAgent);
  const bool complete = sent == records.size();
  // Only what went is in the agent.
  for (uint32_t i = 0; i < sent; ++i) {
    const auto index = uint16_t(ose::get32(records[i].bytes, hal_real_service_s::kRsId));
    if (RealServiceTableStruct* rs = realServices ? realServices->entities.findEntity(index) : nullptr)
      rs->flags |= kEntityInHal;
  }
  return complete;
}

bool Corral::sendSgAddToSHC(const ServiceGroupTableStruct& group, uint16_t vsIndex, uint32_t appServiceType,
                            const std::vector<hal_real_service_s>& records) {
  // The FTP data services are checked through their control service.
  if (!shcMasterPid || appServiceType == kAppFtpData || appServiceType == kAppSslFtpData) return true;
  SgBatch base{group, vsIndex, getHalServiceType(appServiceType), l_vSwitch()};
  base.toShc = true;
  base.defaultVrouter = defaultVrouter;
  const auto toRealmMaster = [&](bool first, uint32_t n, uint8_t last, const hal_real_service_s* batch) {
    ose::SIGNAL* sig = batch_signal(base, first, n, last, batch);
    if (!sig) return false;
    ose::send(&sig, shcMasterPid);
    // Paced: a replay of many groups would otherwise flood the realm
    // master's queue.
    ose::delay(1);
    return true;
  };
  const uint32_t sent = send_in_batches(records, "sendSgAddToSHC", toRealmMaster);
  return sent == records.size();
}

void Corral::handleSgAddReply(ose::SIGNAL* sig) {
  const bool groupAdd = ose::get32(sig, 0) == SgAdd::kNumber + 1;
  const size_t countAt = groupAdd ? SgAdd::kCount : RsAdd::kCount;
  const size_t lastAt = groupAdd ? SgAdd::kLast : RsAdd::kLast;
  const size_t recordsAt = groupAdd ? SgAdd::kRecords : RsAdd::kRecords;
  const ose::OSBUFSIZE size = ose::sigsize(&sig);
  if (size < recordsAt) {
    LOGEVT(7, "HAL reply 0x%x too short", unsigned(ose::get32(sig, 0)));
    return;
  }
  const uint32_t sgId = ose::get32(sig, groupAdd ? SgAdd::kSgId : RsAdd::kSgId);
  ServiceGroupTableStruct* group = serviceGroups ? serviceGroups->entities.findEntity(uint16_t(sgId)) : nullptr;
  const uint32_t count = ose::get32(sig, countAt);
  // Records are read only as far as the reply holds them.
  if (!group || count > (size - recordsAt) / hal_real_service_s::kSize) {
    loadmod::genevent(&corral_evt_hal_ack_invalid_id, "SG", sgId, unsigned(ose::get32(sig, 0)));
    return;
  }
  if (ose::get8(sig, hal::HalHeader::kStatus) != hal::HalHeader::kStatusOk) {
    LOGEVT(7, "Hal SG Add resp failed");
    return;
  }
  group->flags &= ~kEntityChanged;
  for (uint32_t i = 0; i < count; ++i) {
    const size_t at = recordsAt + size_t(i) * hal_real_service_s::kSize;
    const auto index = uint16_t(ose::get32(sig, at + hal_real_service_s::kRsId));
    RealServiceTableStruct* rs = realServices ? realServices->entities.findEntity(index) : nullptr;
    if (!rs) {
      loadmod::genevent(&corral_evt_hal_ack_invalid_id, "RS", index, unsigned(ose::get32(sig, 0)));
      continue;
    }
    rs->handle = ose::get32(sig, at + hal_real_service_s::kHandle);
    rs->flags = uint16_t((rs->flags | kEntityActive) & ~kEntityChanged);
    if (HostTableStruct* host = hosts ? hosts->entities.findEntity(rs->hostName.c_str()) : nullptr)
      host->flags &= ~kEntityChanged;
  }
  if (!ose::get8(sig, lastAt)) return;
  group->flags = uint16_t((group->flags | kEntityActive) & ~kEntityWaitHal);
  const uint32_t vsId = ose::get32(sig, groupAdd ? SgAdd::kVsId : RsAdd::kVsId);
  VirtServiceTableStruct* vs = virtualServices ? virtualServices->entities.findEntity(uint16_t(vsId)) : nullptr;
  // A layer-7 service's groups go one at a time: the next one now.
  if (vs && vs->nextQp) sendNextServiceGroupEnable(*vs, false);
  if (vs && vsIsTerminatedType(vs->appServiceType))
    sendAddToOSM(group, vs);
  else
    disableMarkedRealServices(vs, *group);
}

}  // namespace strata
