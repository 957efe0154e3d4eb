// The fake agent's policy service (the requests 0x12e0 to 0x12e8 and their
// replies), as the IP layer's redirect rules and access lists use it: rules
// with their handles and hit counters, counters from a pool or given,
// the rule limit of a subscriber, suspensions of a realm's downloads
// counted, a download made each time they resume, and the statistics that
// report the last completed and the last failed download.
#pragma once

#include <cstdint>
#include <map>
#include <set>

namespace hal::test {

struct FakePolicy {
  // What becomes of a download: the agent reports it completed, failed, or
  // never.
  enum class Download { completes, fails, never };
  Download outcome = Download::completes;
  // Statistics queries answered before the download is reported.
  uint32_t reportAfter = 0;

  // The counters the rules are given from (indexes 0 up), and the rules the
  // table holds (a subscriber's percent, 0x12ec, limits its share).
  uint32_t counterPool = 32768;
  uint32_t ruleCapacity = 4096;

  std::map<uint32_t, uint32_t> suspensions;  // by realm: suspensions not yet resumed
  std::set<uint32_t> counters;               // the counter indexes in use
  uint32_t downloads = 0;                    // downloads made
  uint32_t lastCompleted = 0, lastFailed = 0;
  // The download not yet reported, and the queries answered since it was
  // made.
  uint32_t unreported = 0, queries = 0;
};

}  // namespace hal::test
