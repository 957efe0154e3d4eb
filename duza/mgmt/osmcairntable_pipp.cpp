// The proxy-IP pool entry: its address set, its pushes to the slices and
// the closures that answer corral's range requests.
#include "duza/mgmt/osmcairntable_pipp.h"

#include "duza/mgmt/osm_output.h"
#include "duza/mgmt/osm_signals.h"
#include "duza/mgmt/osm_slice_info.h"
#include "duza/mgmt/osm_slices.h"
#include "duza/mgmt/osmcairntable_entry.h"
#include "duza/osmapi/osm_signals.h"
#include "ose/bytes.h"

namespace duza {
namespace {

namespace common = osmcairntable_common;

constexpr uint16_t kTlvPoolId = 56, kTlvAddRanges = 57, kTlvDeleteRanges = 58;
constexpr osmcairntable_ItemKind kRangeItem(uint32_t code) { return {code, kOiItemBytes, kOiItemCapacity}; }
constexpr osmcairntable_ItemKind kClosureItem = {OI_VRCL, 88, 64};
// Only the texts of the common closure lines are the pool's.
const osmcairntable_Kind kPippKind = {"PIPP", "pippId=", kTlvPoolId, {}, {}, {}, {}, OA_VRAD, OA_VRDL, 0};

// Every address from lowest to highest inclusive; none when they are
// reversed.
template <class Visit>
void eachAddress(const osmProxyIpPoolRange_t& range, Visit visit) {
  for (uint64_t a = range.lower; a <= range.upper; ++a) visit(uint32_t(a));
}

}  // namespace

osmcairntable_proxyIpPoolEntry::~osmcairntable_proxyIpPoolEntry() {
  for (ose::SIGNAL*& request : parkedRequests) common::freeRequest(&request);
}

void osmcairntable_proxyIpPoolEntry::initTableEntryData(ose::SIGNAL** request, osmscpisl* registry,
                                                        osmcairntable_t* entityTables, uint8_t /*unused*/,
                                                        uint16_t epoch) {
  pippId = ose::get32(*request, kOaPoolId);
  slices = registry;
  tables = entityTables;
  closureEpoch = epoch;
  initialized = 1;
}

void osmcairntable_proxyIpPoolEntry::addRange(const osmProxyIpPoolRange_t& range) {
  common::guard(initialized, pippId);
  eachAddress(range, [&](uint32_t a) { addresses.insert(a); });
}

void osmcairntable_proxyIpPoolEntry::deleteRange(const osmProxyIpPoolRange_t& range) {
  common::guard(initialized, pippId);
  eachAddress(range, [&](uint32_t a) {
    if (addresses.erase(a) == 0) OSM_RAISE(duza_osm_pipp_range_value_not_found, a);
  });
}

void osmcairntable_proxyIpPoolEntry::proxyIpPoolRangesAdd(ose::SIGNAL** request) {
  pushRequest(request, OI_VRAD, kTlvAddRanges, "add");
}

void osmcairntable_proxyIpPoolEntry::proxyIpPoolRangesDelete(ose::SIGNAL** request) {
  pushRequest(request, OI_VRDL, kTlvDeleteRanges, "delete");
}

void osmcairntable_proxyIpPoolEntry::pushRequest(ose::SIGNAL** request, uint32_t item, uint16_t tag,
                                                 const char* handler) {
  common::guard(initialized, pippId);
  const uint32_t count = ose::get32(*request, kOaPoolRanges);
  for (uint32_t i = 0; i < count && i < osmProxyIpPoolRanges_t::kMaxRanges; ++i) {
    const size_t at = kOaPoolRanges + 4 + 8 * i;
    const osmProxyIpPoolRange_t range{ose::get32(*request, at), ose::get32(*request, at + 4)};
    item == OI_VRAD ? addRange(range) : deleteRange(range);
  }
  osmcairntable_SliceList sliceSet;
  common::registrySlices(slices, sliceSet);
  const auto* list = reinterpret_cast<const uint8_t*>(*request) + kOaPoolRanges;
  for (const auto& [id, same] : sliceSet) {
    osmscpisl_SliceInfo* slice = slices->getSlice(id);
    if (slice == nullptr) {
      OSM_RAISE(duza_osm_unknown_slice, id.slot);
      osmErrHandler::errOsmFatal();
      return;
    }
    osmcairntable_WorkItem work(kRangeItem(item), item == OI_VRAD ? "PIPP add ranges" : "PIPP delete ranges", *slice);
    work.add32(kTlvPoolId, pippId);
    work.add(tag, osmProxyIpPoolRanges_t::kBytes, list);
    work.queue();
  }
  for (const auto& [id, same] : sliceSet) {
    ++closureCount;
    closureSelfToSlice(id);
  }
  if (closureCount != 0) {
    parkedRequests.push_back(*request);
    *request = nullptr;
    return;
  }
  common::sentAtOnce(kPippKind, pippId, handler);
  common::answer(request);
}

void osmcairntable_proxyIpPoolEntry::closureSelfToSlice(osm_sliceId id) {
  common::guard(initialized, pippId);
  osmscpisl_SliceInfo* slice = slices != nullptr ? slices->getSlice(id) : nullptr;
  if (slice == nullptr) return;
  osmcairntable_WorkItem work(kClosureItem, "PIPP closure", *slice);
  work.add32(kTlvPoolId, pippId);
  work.add16(kOsmTlvClosureEpoch, closureEpoch);
  work.queue();
}

void osmcairntable_proxyIpPoolEntry::proxyIpPoolClosure(ose::SIGNAL* closure) {
  common::guard(initialized, pippId);
  if (common::closureEpochOf(closure) != closureEpoch) {
    common::epochMismatch(kPippKind, pippId, closureEpoch, closure);
    return;
  }
  if (closureCount == 0) {
    common::internalError("Closure count 0 in PIPP closure handler");
    return;
  }
  if (--closureCount != 0) return;
  if (parkedRequests.empty()) {
    common::internalError("Complete signal NULL in PIPP closure handler");
    return;
  }
  while (!parkedRequests.empty()) {
    ose::SIGNAL* request = parkedRequests.front();
    const ose::SIGSELECT number = ose::get32(request, 0);
    if (number != OA_VRAD && number != OA_VRDL) {
      common::internalError("Complete signal illegal in PIPP closure handler");
      return;
    }
    parkedRequests.pop_front();
    common::closureDone(kPippKind, pippId);
    common::answer(&request);
  }
}

void osmcairntable_proxyIpPoolEntry::rangeList(uint8_t out[osmProxyIpPoolRanges_t::kBytes]) const {
  std::fill(out, out + osmProxyIpPoolRanges_t::kBytes, uint8_t(0));
  uint32_t count = 0;
  uint32_t upper = 0;
  for (uint32_t a : addresses) {
    if (count != 0 && upper != 0xFFFFFFFF && a == upper + 1) {
      upper = a;
      ose::put32(out, 4 + 8 * (count - 1) + 4, upper);
      continue;
    }
    if (count == osmProxyIpPoolRanges_t::kMaxRanges) {
      OSM_RAISE(duza_osm_pipp_too_many_ranges);
      osmErrHandler::errOsmFatal();
      break;
    }
    ose::put32(out, 4 + 8 * count, a);
    ose::put32(out, 4 + 8 * count + 4, a);
    upper = a;
    ++count;
  }
  ose::put32(out, 0, count);
}

void osmcairntable_proxyIpPoolEntry::pushWholeSet(osm_sliceId id, uint32_t item, uint16_t tag, const char* allocText) {
  common::guard(initialized, pippId);
  osmscpisl_SliceInfo* slice = slices != nullptr ? slices->getSlice(id) : nullptr;
  if (slice == nullptr) return;
  uint8_t list[osmProxyIpPoolRanges_t::kBytes];
  rangeList(list);
  osmcairntable_WorkItem work(kRangeItem(item), allocText, *slice);
  work.add32(kTlvPoolId, pippId);
  work.add(tag, sizeof list, list);
  work.queue();
}

void osmcairntable_proxyIpPoolEntry::addAllRangesToSlice(osm_sliceId slice) {
  pushWholeSet(slice, OI_VRAD, kTlvAddRanges, "PIPP add all ranges");
}

void osmcairntable_proxyIpPoolEntry::deleteAllRangesToSlice(osm_sliceId slice) {
  pushWholeSet(slice, OI_VRDL, kTlvDeleteRanges, "PIPP delete all ranges");
}

void osmcairntable_proxyIpPoolEntry::deleteAllRanges() {
  common::guard(initialized, pippId);
  osmcairntable_SliceList sliceSet;
  common::registrySlices(slices, sliceSet);
  for (const auto& [id, same] : sliceSet) deleteAllRangesToSlice(id);
  addresses.clear();
}

void osmcairntable_proxyIpPoolEntry::updateStats(const osmPippStats_t& stats, uint32_t slot, uint32_t /*engineIndex*/) {
  if (slot == 1) slot1Stats = stats;
  if (slot == 2) slot2Stats = stats;
}

void osmcairntable_proxyIpPoolEntry::queryAnswer(uint32_t words[kOaPoolAnswerWords]) const {
  const osmPippStats_t& a = slot1Stats;
  const osmPippStats_t& b = slot2Stats;
  // Unsigned sums wrap modulo 2^32, as corral expects.
  const uint32_t answer[kOaPoolAnswerWords] = {a.addrsInPool,
                                               a.portsInPool + b.portsInPool,
                                               a.portsAllocated + b.portsAllocated,
                                               a.portsReleased + b.portsReleased,
                                               a.portsInUse + b.portsInUse,
                                               a.portsAvailable + b.portsAvailable,
                                               a.portAllocFailures + b.portAllocFailures};
  std::copy(answer, answer + kOaPoolAnswerWords, words);
}

void osmcairntable_proxyIpPoolEntry::printInfo(int (*printer)(const char*, ...)) {
  common::guard(initialized, pippId);
  uint8_t list[osmProxyIpPoolRanges_t::kBytes];
  rangeList(list);
  const uint32_t count = ose::get32(list, 0);
  printer("   -= proxy IP Pool (%d) =-\n", int(pippId));
  printer("      Number of IP Pool Ranges: %d\n", int(count));
  for (uint32_t i = 0; i < count; ++i) {
    printer("      IP Pool Range %d:\n", int(i + 1));
    printer("          Lower Address 0x%08x:\n", ose::get32(list, 4 + 8 * i));
    printer("          Upper Address 0x%08x:\n", ose::get32(list, 4 + 8 * i + 4));
  }
  printer("   -= End proxy IP Pool (%d) =-\n", int(pippId));
}

}  // namespace duza
