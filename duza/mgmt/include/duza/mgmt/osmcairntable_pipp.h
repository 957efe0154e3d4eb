// A proxy-IP pool of the subscriber: every address corral put into it, one
// element per address, and the last statistics of the two slots. Each range
// change goes to every slice as a work item, followed by a closure item;
// corral's request is answered once the last closure is back. The slices
// get the whole set, as ranges, when they come up and when the pool goes.
#pragma once

#include <cstdint>
#include <deque>
#include <set>

#include "duza/osmapi/osmapi.h"
#include "duza/mgmt/osm_enum_texts.h"
#include "duza/mgmt/osm_slice_id.h"
#include "duza/mgmt/osmcairntable.h"
#include "ose/ose.h"

namespace duza {

class osmscpisl;

// The words of corral's range requests (OA_VRAD, OA_VRDL, 1040 bytes): the
// pool at +8, from +12 the range list as the slices take it.
inline constexpr size_t kOaPoolId = 8, kOaPoolRanges = 12;
// The pool query's answer words 3 to 9, from +12.
inline constexpr size_t kOaPoolAnswer = 12, kOaPoolAnswerWords = 7;

class osmcairntable_proxyIpPoolEntry {
 public:
  osmcairntable_proxyIpPoolEntry() = default;
  ~osmcairntable_proxyIpPoolEntry();
  osmcairntable_proxyIpPoolEntry(const osmcairntable_proxyIpPoolEntry&) = delete;
  osmcairntable_proxyIpPoolEntry& operator=(const osmcairntable_proxyIpPoolEntry&) = delete;

  void initTableEntryData(ose::SIGNAL** request, osmscpisl* registry, osmcairntable_t* entityTables, uint8_t unused,
                          uint16_t epoch);
  void addRange(const osmProxyIpPoolRange_t& range);
  void deleteRange(const osmProxyIpPoolRange_t& range);
  // Apply a request and push it to every slice; the request is parked
  // until its closures are back, or answered now without slices.
  void proxyIpPoolRangesAdd(ose::SIGNAL** request);
  void proxyIpPoolRangesDelete(ose::SIGNAL** request);
  void closureSelfToSlice(osm_sliceId slice);
  void proxyIpPoolClosure(ose::SIGNAL* closure);
  void addAllRangesToSlice(osm_sliceId slice);
  void deleteAllRanges();
  void deleteAllRangesToSlice(osm_sliceId slice);
  void updateStats(const osmPippStats_t& stats, uint32_t slot, uint32_t engineIndex);
  // Words 3 to 9 of the pool query's answer.
  void queryAnswer(uint32_t words[kOaPoolAnswerWords]) const;
  void printInfo(int (*printer)(const char*, ...));

  osmtrace_ObjDebug trace;
  osmPippStats_t slot1Stats = {};
  osmPippStats_t slot2Stats = {};
  uint8_t initialized = 0;
  osmscpisl* slices = nullptr;
  osmcairntable_t* tables = nullptr;
  // The requests waiting for their closures, in arrival order: a request
  // that comes while one waits is answered after it, at the same last
  // closure, since each slice works the two in order.
  std::deque<ose::SIGNAL*> parkedRequests;
  uint16_t closureCount = 0;
  uint16_t closureEpoch = 0;
  uint32_t pippId = 0;
  std::set<uint32_t> addresses;

 private:
  void pushRequest(ose::SIGNAL** request, uint32_t item, uint16_t tag, const char* handler);
  // The address set as a range list (count, then 128 slots, big-endian).
  void rangeList(uint8_t out[osmProxyIpPoolRanges_t::kBytes]) const;
  void pushWholeSet(osm_sliceId slice, uint32_t item, uint16_t tag, const char* allocText);
};

}  // namespace duza
