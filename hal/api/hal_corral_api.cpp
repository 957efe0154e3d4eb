// The virtual-services requests of the HAL client, and their fake agent.

#include "hal/api/hal_corral_api.h"

#include <cstring>

#include "hal/api/halapi.h"
#include "ose/bytes.h"
#include "request.h"
#include "utils/kalloc.h"

namespace hal {
namespace {

constexpr uint32_t kTag = HalCorralHeader::kTag;

uint8_t* bytes(ose::SIGNAL* sig) { return reinterpret_cast<uint8_t*>(sig); }

// A request of `size` bytes, its header and vSwitch filled; null (nothing
// allocated) when it would go nowhere (no agent and no fake mode), would not
// fit a buffer of the caller's pool, or no buffer can be had.
ose::SIGNAL* begin(ose::SIGSELECT number, uint64_t size, uint32_t tag, uint8_t subscriber, ose::PROCESS pid) {
  if (!pid && !fake_out_hal_agent) return nullptr;
  if (!utils::kalloc_fits(size)) return nullptr;
  ose::SIGNAL* sig = request::make(number, ose::OSBUFSIZE(size), tag, pid ? pid : ose::current_process());
  if (sig) ose::put8(sig, HalCorralHeader::kSubscriber, subscriber);
  return sig;
}

// Sends the request to the agent; in fake mode it comes back to the caller
// as its reply, status 0.
uint32_t finish(ose::SIGNAL* sig, ose::PROCESS pid) {
  if (!fake_out_hal_agent) return request::send(&sig, pid);
  ose::put8(sig, HalHeader::kStatus, HalHeader::kStatusOk);
  ose::put32(sig, HalHeader::kNumber, ose::get32(sig, HalHeader::kNumber) + 1);
  return request::send(&sig, ose::current_process());
}

// A request whose payload is one word at +32 (and, for a query, type 0 at
// +36, which the allocation leaves to be written).
uint32_t word_request(ose::SIGSELECT number, ose::OSBUFSIZE size, uint8_t subscriber, uint32_t value, ose::PROCESS pid,
                      bool query = false) {
  ose::SIGNAL* sig = begin(number, size, kTag, subscriber, pid);
  if (!sig) return 1;
  ose::put32(sig, 32, value);
  if (query) ose::put32(sig, 36, kHalCorralQueryExact);
  return finish(sig, pid);
}

// Copies `count` records of `size` bytes to `at`.
template <class Record>
void copy_records(ose::SIGNAL* sig, size_t at, uint32_t count, const Record* records) {
  if (count) std::memcpy(bytes(sig) + at, records, size_t(count) * Record::kSize);
}

// A target-table write of `count` entries of 12 bytes.
template <class Entry>
uint32_t target_table(uint8_t subscriber, uint32_t tableId, uint8_t type, uint32_t count, const Entry* entries,
                      ose::PROCESS pid) {
  using T = HalCorralTargetTableWriteSig;
  if (!entries) return 5;
  ose::SIGNAL* sig = begin(T::kNumber, T::kBase + uint64_t(Entry::kSize) * count, kTag, subscriber, pid);
  if (!sig) return 1;
  ose::put32(sig, T::kTableId, tableId);
  ose::put8(sig, T::kType, type);
  ose::put32(sig, T::kTableSize, count);
  ose::put32(sig, T::kCount, count);
  ose::put32(sig, T::kFirst, 0);
  copy_records(sig, T::kEntries, count, entries);
  return finish(sig, pid);
}

// A pool add or delete: the same ranges, the first two words the other way
// round.
uint32_t pool_request(ose::SIGSELECT number, size_t countAt, size_t poolAt, uint8_t subscriber, uint32_t poolId,
                      uint32_t count, const hal_pip_range_s* ranges, ose::PROCESS pid) {
  ose::SIGNAL* sig =
      begin(number, HalCorralPipAddSig::kBase + uint64_t(hal_pip_range_s::kSize) * count, kTag, subscriber, pid);
  if (!sig) return 1;
  ose::put32(sig, countAt, count);
  ose::put32(sig, poolAt, poolId);
  copy_records(sig, HalCorralPipAddSig::kRanges, count, ranges);
  return finish(sig, pid);
}

// --- Fake mode

// The running sums of one kind of statistics.
struct FakeSums {
  uint32_t a = 0, b = 0;
  uint64_t squaresA = 0, squaresB = 0;

  // Adds the bytes of the tick count and writes the four counters from `at`.
  void step(ose::SIGNAL* reply, size_t at) {
    const uint32_t t = ose::get_ticks() & 0xFFFF, low = t & 0xFF, high = t >> 8;
    a += low;
    b += high;
    squaresA += uint64_t(low) * low;
    squaresB += uint64_t(high) * high;
    ose::put64(reply, at, a);
    ose::put64(reply, at + 8, b);
    ose::put64(reply, at + 16, squaresA);
    ose::put64(reply, at + 24, squaresB);
  }
};

FakeSums g_vsSums, g_rsSums, g_snatSums, g_dnatSums;
uint32_t g_dnatSessions[4] = {};  // opened, closed, queued, failed
constexpr uint32_t kDnatSessionSteps[4] = {200, 150, 2, 1};

// A zeroed reply of `size` bytes for the caller, header as in a request,
// status 0; null when no buffer can be had.
ose::SIGNAL* fake_reply(ose::SIGSELECT number, uint64_t size, uint32_t tag, uint8_t subscriber) {
  if (!utils::kalloc_fits(size)) return nullptr;
  ose::SIGNAL* reply = utils::bkalloc(ose::OSBUFSIZE(size), number);
  if (!reply) return nullptr;
  ose::put32(reply, HalHeader::kTag, tag);
  ose::put8(reply, HalCorralHeader::kSubscriber, subscriber);
  return reply;
}

uint32_t to_caller(ose::SIGNAL* reply) { return request::send(&reply, ose::current_process()); }

// A query's reply: the id at +32, query type 0 at +36.
ose::SIGNAL* fake_query(ose::SIGSELECT request, ose::OSBUFSIZE size, uint8_t subscriber, uint32_t id,
                        uint32_t tag = kTag) {
  ose::SIGNAL* reply = fake_reply(request + 1, size, tag, subscriber);
  if (!reply) return nullptr;
  ose::put32(reply, 32, id);
  ose::put32(reply, 36, kHalCorralQueryExact);
  return reply;
}

// Records from `at` with every handle 0xBEEFDEAD.
void fake_handles(ose::SIGNAL* reply, size_t at, uint32_t count, const hal_real_service_s* records) {
  copy_records(reply, at, count, records);
  for (uint32_t i = 0; i < count; ++i)
    ose::put32(reply, at + size_t(i) * hal_real_service_s::kSize + hal_real_service_s::kHandle, HALAPI_FAKE_RS_HANDLE);
}

}  // namespace

bool halapi_corral_fake_out() { return fake_out_hal_agent != 0; }

// ---------------------------------------------------------------------------
// Registration

uint32_t halapi_corral_register(uint8_t subscriber, ose::PROCESS pid) {
  ose::SIGNAL* sig = begin(HalCorralRegisterSig::kNumber, HalCorralRegisterSig::kSize, kTag, subscriber, pid);
  if (!sig) return 1;
  ose::put8(sig, HalCorralRegisterSig::kAttach, 1);
  return finish(sig, pid);
}

uint32_t halapi_corral_deregister(uint8_t subscriber, ose::PROCESS pid) {
  ose::SIGNAL* sig = begin(HalCorralDeregisterSig::kNumber, HalCorralDeregisterSig::kSize, kTag, subscriber, pid);
  return sig ? finish(sig, pid) : 1;
}

// ---------------------------------------------------------------------------
// Virtual services

uint32_t halapi_corral_add_vs(uint8_t subscriber, const hal_virtual_service_s* vs, ose::PROCESS pid) {
  using T = HalCorralVirtualServiceAddSig;
  if (!vs) return 1;
  ose::SIGNAL* sig = begin(T::kNumber, T::kSize, kTag, subscriber, pid);
  if (!sig) return 1;
  std::memcpy(bytes(sig) + T::kRecord, vs->bytes, hal_virtual_service_s::kSize);
  ose::put32(sig, T::kRecord + hal_virtual_service_s::kRgId, 0);
  ose::put8(sig, T::kRecord + hal_virtual_service_s::kClientHash, hal_virtual_service_s::kClientHashParameter);
  return finish(sig, pid);
}

uint32_t halapi_corral_enable_vs(uint8_t subscriber, uint32_t vsId, ose::PROCESS pid) {
  return word_request(HalCorralVirtualServiceEnableSig::kNumber, HalCorralVirtualServiceEnableSig::kSize, subscriber,
                      vsId, pid);
}

uint32_t halapi_corral_disable_vs(uint8_t subscriber, uint32_t vsId, uint8_t force, ose::PROCESS pid) {
  using T = HalCorralVirtualServiceDisableSig;
  ose::SIGNAL* sig = begin(T::kNumber, T::kSize, kTag, subscriber, pid);
  if (!sig) return 1;
  ose::put32(sig, T::kVsId, vsId);
  ose::put8(sig, T::kForce, force);
  return finish(sig, pid);
}

uint32_t halapi_corral_delete_vs(uint8_t subscriber, uint32_t vsId, ose::PROCESS pid) {
  return word_request(HalCorralVirtualServiceDeleteSig::kNumber, HalCorralVirtualServiceDeleteSig::kSize, subscriber,
                      vsId, pid);
}

uint32_t halapi_corral_query_vs(uint8_t subscriber, uint32_t vsId, ose::PROCESS pid) {
  if (fake_out_hal_agent) return halapi_fake_corral_query_vs(subscriber, vsId);
  return word_request(HalCorralVirtualServiceQuerySig::kNumber, HalCorralVirtualServiceQuerySig::kSize, subscriber,
                      vsId, pid, true);
}

// ---------------------------------------------------------------------------
// Service groups and real services

uint32_t halapi_corral_add_sg(uint8_t subscriber, uint32_t sgId, uint32_t vsId, uint8_t byteA, uint8_t serviceType,
                              uint32_t count, const hal_real_service_s* records, ose::PROCESS pid, uint8_t last) {
  using T = HalCorralServiceGroupAddSig;
  if (fake_out_hal_agent)
    return halapi_fake_corral_add_sg(subscriber, sgId, vsId, byteA, serviceType, count, records, last);
  ose::SIGNAL* sig = begin(T::kNumber, T::kBase + uint64_t(hal_real_service_s::kSize) * count, kTag, subscriber, pid);
  if (!sig) return 1;
  ose::put32(sig, T::kVsId, vsId);
  ose::put32(sig, T::kSgId, sgId);
  ose::put8(sig, T::kServiceType, serviceType);
  ose::put8(sig, T::kByteA, byteA);
  ose::put32(sig, T::kCount, count);
  ose::put8(sig, T::kLast, last);
  copy_records(sig, T::kRecords, count, records);
  for (uint32_t i = 0; i < count; ++i)
    ose::put32(sig, T::kRecords + size_t(i) * hal_real_service_s::kSize + hal_real_service_s::kRgId, 0);
  return finish(sig, pid);
}

uint32_t halapi_corral_delete_sg(uint8_t subscriber, uint32_t sgId, ose::PROCESS pid) {
  return word_request(HalCorralServiceGroupDeleteSig::kNumber, HalCorralServiceGroupDeleteSig::kSize, subscriber, sgId,
                      pid);
}

uint32_t halapi_corral_enable_rs(uint8_t subscriber, uint32_t rsId, uint32_t, ose::PROCESS pid) {
  return word_request(HalCorralRealServiceEnableSig::kNumber, HalCorralRealServiceEnableSig::kSize, subscriber, rsId,
                      pid);
}

uint32_t halapi_corral_disable_rs(uint8_t subscriber, uint32_t rsId, uint32_t, uint8_t force, ose::PROCESS pid) {
  using T = HalCorralRealServiceDisableSig;
  ose::SIGNAL* sig = begin(T::kNumber, T::kSize, kTag, subscriber, pid);
  if (!sig) return 1;
  ose::put32(sig, T::kRsId, rsId);
  ose::put8(sig, T::kForce, force);
  return finish(sig, pid);
}

uint32_t halapi_corral_delete_rs(uint8_t subscriber, uint32_t rsId, ose::PROCESS pid) {
  using T = HalCorralRealServiceDeleteSig;
  ose::SIGNAL* sig = begin(T::kNumber, T::size(1), kTag, subscriber, pid);
  if (!sig) return 1;
  ose::put32(sig, T::kCount, 1);
  ose::put32(sig, T::kRsIds, rsId);
  return finish(sig, pid);
}

uint32_t halapi_corral_query_rs(uint8_t subscriber, uint32_t rsId, ose::PROCESS pid) {
  if (fake_out_hal_agent) return halapi_fake_corral_query_rs(subscriber, rsId);
  return word_request(HalCorralRealServiceQuerySig::kNumber, HalCorralRealServiceQuerySig::kSize, subscriber, rsId, pid,
                      true);
}

// ---------------------------------------------------------------------------
// Target tables

uint32_t halapi_write_rs_target_table(uint8_t subscriber, uint32_t tableId, uint8_t type, uint32_t count,
                                      const hal_RSInfo_s* entries, ose::PROCESS pid) {
  return target_table(subscriber, tableId, type, count, entries, pid);
}

uint32_t halapi_write_tte_target_table(uint8_t subscriber, uint32_t tableId, uint8_t type, uint32_t count,
                                       const hal_TTEInfo_s* entries, ose::PROCESS pid) {
  return target_table(subscriber, tableId, type, count, entries, pid);
}

// ---------------------------------------------------------------------------
// Static and dynamic NAT

uint32_t halapi_corral_add_snat(uint8_t subscriber, uint32_t id, const hal_static_nat_s* entry, ose::PROCESS pid) {
  using T = HalCorralSnatAddSig;
  if (!entry) return 1;
  ose::SIGNAL* sig = begin(T::kNumber, T::kSize, kTag, subscriber, pid);
  if (!sig) return 1;
  ose::put32(sig, T::kId, id);
  std::memcpy(bytes(sig) + T::kRecord, entry->bytes, hal_static_nat_s::kSize);
  return finish(sig, pid);
}

uint32_t halapi_corral_enable_snat(uint8_t subscriber, uint32_t id, ose::PROCESS pid) {
  return word_request(HalCorralSnatReq::kEnable, HalCorralSnatReq::kSize, subscriber, id, pid);
}

uint32_t halapi_corral_disable_snat(uint8_t subscriber, uint32_t id, ose::PROCESS pid) {
  return word_request(HalCorralSnatReq::kDisable, HalCorralSnatReq::kSize, subscriber, id, pid);
}

uint32_t halapi_corral_delete_snat(uint8_t subscriber, uint32_t id, ose::PROCESS pid) {
  return word_request(HalCorralSnatReq::kDelete, HalCorralSnatReq::kSize, subscriber, id, pid);
}

uint32_t halapi_corral_query_snat(uint8_t subscriber, uint32_t id, ose::PROCESS pid) {
  if (fake_out_hal_agent) return halapi_fake_corral_query_snat(subscriber, id);
  return word_request(HalCorralSnatQuerySig::kNumber, HalCorralSnatQuerySig::kSize, subscriber, id, pid, true);
}

uint32_t halapi_corral_add_dnat(uint8_t subscriber, const hal_dynamic_nat_s* entry, uint32_t count,
                                const hal_dnat_subnet_s* subnets, ose::PROCESS pid) {
  using T = HalCorralDnatAddSig;
  if (!entry || !subnets) return 1;
  ose::SIGNAL* sig = begin(T::kNumber, T::kBase + uint64_t(hal_dnat_subnet_s::kSize) * count, kTag, subscriber, pid);
  if (!sig) return 1;
  std::memcpy(bytes(sig) + T::kRecord, entry->bytes, hal_dynamic_nat_s::kSize);
  ose::put32(sig, T::kRgId, 0);
  ose::put32(sig, T::kCount, count);
  copy_records(sig, T::kSubnets, count, subnets);
  return finish(sig, pid);
}

uint32_t halapi_corral_enable_dnat(uint8_t subscriber, uint32_t id, ose::PROCESS pid) {
  return word_request(HalCorralDnatReq::kEnable, HalCorralDnatReq::kSize, subscriber, id, pid);
}

uint32_t halapi_corral_disable_dnat(uint8_t subscriber, uint32_t id, ose::PROCESS pid) {
  return word_request(HalCorralDnatReq::kDisable, HalCorralDnatReq::kSize, subscriber, id, pid);
}

uint32_t halapi_corral_delete_dnat(uint8_t subscriber, uint32_t id, ose::PROCESS pid) {
  return word_request(HalCorralDnatReq::kDelete, HalCorralDnatReq::kSize, subscriber, id, pid);
}

uint32_t halapi_corral_query_dnat(uint8_t subscriber, uint32_t id, ose::PROCESS pid) {
  if (fake_out_hal_agent) return halapi_fake_corral_query_dnat(subscriber, id);
  return word_request(HalCorralDnatQuerySig::kNumber, HalCorralDnatQuerySig::kSize, subscriber, id, pid, true);
}

// ---------------------------------------------------------------------------
// Proxy-IP pools and redundancy groups

uint32_t halapi_corral_pip_add(uint8_t subscriber, uint32_t poolId, uint32_t count, const hal_pip_range_s* ranges,
                               ose::PROCESS pid) {
  return pool_request(HalCorralPipAddSig::kNumber, HalCorralPipAddSig::kCount, HalCorralPipAddSig::kPoolId, subscriber,
                      poolId, count, ranges, pid);
}

uint32_t halapi_corral_pip_delete(uint8_t subscriber, uint32_t poolId, uint32_t count, const hal_pip_range_s* ranges,
                                  ose::PROCESS pid) {
  return pool_request(HalCorralPipDeleteSig::kNumber, HalCorralPipDeleteSig::kCount, HalCorralPipDeleteSig::kPoolId,
                      subscriber, poolId, count, ranges, pid);
}

uint32_t halapi_corral_query_pip(uint8_t subscriber, uint32_t poolId, ose::PROCESS pid) {
  using T = HalCorralPipQuerySig;
  if (fake_out_hal_agent) return halapi_fake_corral_query_pip(subscriber, poolId);
  ose::SIGNAL* sig = begin(T::kNumber, T::kSize, poolId, subscriber, pid);
  if (!sig) return 1;
  ose::put32(sig, T::kPoolId, poolId);
  ose::put32(sig, T::kQueryType, kHalCorralQueryExact);
  return finish(sig, pid);
}

uint32_t halapi_corral_rg_add(uint8_t subscriber, uint32_t rgId, uint8_t mode, uint32_t count,
                              const hal_rg_entry_s* entries, ose::PROCESS pid) {
  using T = HalCorralRgAddSig;
  ose::SIGNAL* sig = begin(T::kNumber, T::kBase + uint64_t(hal_rg_entry_s::kSize) * count, kTag, subscriber, pid);
  if (!sig) return 1;
  ose::put32(sig, T::kRgId, rgId);
  ose::put8(sig, T::kMode, mode);
  ose::put32(sig, T::kCount, count);
  copy_records(sig, T::kEntries, count, entries);
  return finish(sig, pid);
}

uint32_t halapi_corral_rg_delete(uint8_t subscriber, uint32_t rgId, ose::PROCESS pid) {
  return word_request(HalCorralRgDeleteSig::kNumber, HalCorralRgDeleteSig::kSize, subscriber, rgId, pid);
}

// ---------------------------------------------------------------------------
// The fake agent

uint32_t halapi_fake_corral_add_sg(uint8_t subscriber, uint32_t sgId, uint32_t vsId, uint8_t byteA, uint8_t serviceType,
                                   uint32_t count, const hal_real_service_s* records, uint8_t last) {
  using T = HalCorralServiceGroupAddSig;
  ose::SIGNAL* reply =
      fake_reply(T::kNumber + 1, T::kBase + uint64_t(hal_real_service_s::kSize) * count, kTag, subscriber);
  if (!reply) return 1;
  ose::put32(reply, T::kVsId, vsId);
  ose::put32(reply, T::kSgId, sgId);
  ose::put8(reply, T::kServiceType, serviceType);
  ose::put8(reply, T::kByteA, byteA);
  ose::put32(reply, T::kCount, count);
  ose::put8(reply, T::kLast, last);
  fake_handles(reply, T::kRecords, count, records);
  return to_caller(reply);
}

uint32_t halapi_fake_corral_add_rs(uint8_t subscriber, uint32_t vsId, uint32_t sgId, uint32_t count,
                                   const hal_real_service_s* records, uint8_t last) {
  using T = HalCorralRealServiceAddSig;
  ose::SIGNAL* reply =
      fake_reply(T::kNumber + 1, T::kRecords + uint64_t(hal_real_service_s::kSize) * count, kTag, subscriber);
  if (!reply) return 1;
  ose::put32(reply, T::kVsId, vsId);
  ose::put32(reply, T::kSgId, sgId);
  ose::put32(reply, T::kCount, count);
  ose::put8(reply, T::kLast, last);
  fake_handles(reply, T::kRecords, count, records);
  return to_caller(reply);
}

uint32_t halapi_fake_corral_query_vs(uint8_t subscriber, uint32_t vsId) {
  using T = HalCorralVirtualServiceQuerySig;
  ose::SIGNAL* reply = fake_query(T::kNumber, T::kSize, subscriber, vsId);
  if (!reply) return 1;
  ose::put32(reply, T::kRecord + hal_virtual_service_s::kVsId, vsId);
  g_vsSums.step(reply, T::kPacketsOut);
  ose::put32(reply, T::kOpened, 1234);
  ose::put32(reply, T::kClosed, 5678);
  return to_caller(reply);
}

uint32_t halapi_fake_corral_query_rs(uint8_t subscriber, uint32_t rsId) {
  using T = HalCorralRealServiceQuerySig;
  ose::SIGNAL* reply = fake_query(T::kNumber, T::kSize, subscriber, rsId);
  if (!reply) return 1;
  ose::put32(reply, T::kRecord + hal_real_service_s::kRsId, rsId);
  g_rsSums.step(reply, T::kPacketsOut);
  ose::put32(reply, T::kOpened, 2468);
  ose::put32(reply, T::kClosed, 1357);
  return to_caller(reply);
}

uint32_t halapi_fake_corral_query_snat(uint8_t subscriber, uint32_t id) {
  using T = HalCorralSnatQuerySig;
  ose::SIGNAL* reply = fake_query(T::kNumber, T::kSize, subscriber, id);
  if (!reply) return 1;
  g_snatSums.step(reply, T::kPacketsIn);
  ose::put32(reply, T::kWords, 0xDEADBEEF);
  ose::put32(reply, T::kWords + 4, 0xDEADBEEF);
  return to_caller(reply);
}

uint32_t halapi_fake_corral_query_dnat(uint8_t subscriber, uint32_t id) {
  using T = HalCorralDnatQuerySig;
  ose::SIGNAL* reply = fake_query(T::kNumber, T::kSize, subscriber, id);
  if (!reply) return 1;
  ose::put32(reply, T::kFoundId, id);  // where the layer reads the entry's index
  g_dnatSums.step(reply, T::kPacketsOut);
  for (int i = 0; i < 4; ++i) {
    g_dnatSessions[i] += kDnatSessionSteps[i];
    ose::put32(reply, T::kSessions + 4 * size_t(i), g_dnatSessions[i]);
  }
  return to_caller(reply);
}

uint32_t halapi_fake_corral_query_pip(uint8_t subscriber, uint32_t poolId) {
  ose::SIGNAL* reply =
      fake_query(HalCorralPipQuerySig::kNumber, HalCorralPipQuerySig::kSize, subscriber, poolId, poolId);
  return reply ? to_caller(reply) : 1;
}

void halapi_corral_reset_fake_counters() {
  g_vsSums = g_rsSums = g_snatSums = g_dnatSums = FakeSums{};
  for (uint32_t& c : g_dnatSessions) c = 0;
}

}  // namespace hal
