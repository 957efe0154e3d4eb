// The probes' results applied to the server records, the activity of the
// passive probes, and the virtual-services core's queries (see
// shc_results.h).
#include <algorithm>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "fulcrum/shc_events.h"
#include "fulcrum/shc_group_record.h"
#include "fulcrum/shc_profile_record.h"
#include "fulcrum/shc_results.h"
#include "fulcrum/shc_signals.h"
#include "fulcrum/shc_utility.h"
#include "loadmod/event.h"
#include "ose/bytes.h"

namespace fulcrum {

namespace {

constexpr char kUpdatePrefix[] = "ShcHealthCheckResults::ProcessHealthCheckUpdate: ";
// The real services of a subscriber.
constexpr size_t kMaxRealServices = 1024;

// The share of successes among the newest `window` outcomes, in percent.
uint32_t alivePercentOf(uint32_t history, uint32_t window) {
  const uint32_t top = window >= 32 ? history : history >> (32 - window);
  return 100 * uint32_t(__builtin_popcount(top)) / window;
}

void raiseTransition(const ShcHealthCheckResultsTable& r, uint32_t from) {
  const loadmod::EventRecord* record = nullptr;
  if (r.state == kShcRsUp) {
    record = from == kShcRsDying ? &fulcrumEvtRec_Database_Svc_NotDying : &fulcrumEvtRec_Database_Svc_Avail;
  } else if (r.state == kShcRsDown) {
    record = &fulcrumEvtRec_Database_Svc_Unavail;
  } else if (r.state == kShcRsDying) {
    record = &fulcrumEvtRec_Database_Svc_Dying;
  }
  if (record != nullptr) loadmod::genevent(record, r.longName);
}

// Seconds between probes: last, minimum, maximum and average.
void updateIntervals(ShcHealthCheckResultsTable& r, uint32_t time) {
  const uint32_t d = time > r.lastProbeTime ? time - r.lastProbeTime : 1;
  r.lastProbeTime = time;
  if (r.updates == 1) {
    r.lastInterval = r.minInterval = r.maxInterval = r.averageInterval[0] = r.averageInterval[1] = 0;
  } else if (r.updates == 2) {
    r.lastInterval = r.minInterval = r.maxInterval = r.averageInterval[0] = r.averageInterval[1] = d;
  } else {
    r.lastInterval = d;
    r.minInterval = std::min(r.minInterval, d);
    r.maxInterval = std::max(r.maxInterval, d);
    const double average = (double(r.averageInterval[0]) * double(r.updates - 1) + double(d)) / double(r.updates);
    r.averageInterval[0] = r.averageInterval[1] = uint32_t(average);
  }
}

void UpdateActivitySigStats(ShcDatabaseMasterEntry& db, uint32_t counter) {
  if (counter != db.lastActivity) {
    db.accumulatedActivity = counter < db.lastActivity ? db.accumulatedActivity + counter : counter;
  }
  db.lastActivity = counter;
}

// A LIST's server is up only when every child profile's probe succeeds: each
// child method's result waits in the record's round until every method of
// the LIST reported the server, and the round then counts as one result
// (in `combined`, a copy of `entry`): a failure when any failed (the first
// failed status in method order), passive when all were passive, else up,
// with the slowest latency. A method that reports again within a round
// counts with its latest result. False while the round is open.
bool closeListRound(ShcDatabaseMasterEntry& db, const std::set<uint32_t>& methods, uint32_t method,
                    const uint8_t* entry, uint8_t* combined) {
  std::memcpy(combined, entry, kShcUpdEntrySize);
  ShcHealthCheckResultsTable* r = ShcHealthCheckResults::LookupServiceInDatabase(db, ose::get32(entry, kShcEntAddress),
                                                                                 ose::get32(entry, kShcEntPort));
  if (r == nullptr) return true;  // refused with its trace by UpdateDatabase
  r->listRound[method] = {ose::get32(entry, kShcEntStatus), ose::get32(entry, kShcEntLatency)};
  for (uint32_t m : methods)
    if (r->listRound.count(m) == 0) return false;
  bool failed = false, allPassive = true;
  uint32_t status = kShcStatusUp, latency = 0;
  for (uint32_t m : methods) {
    const ShcHealthCheckResultsTable::ListOutcome& o = r->listRound[m];
    latency = std::max(latency, o.latency);
    const bool passive = o.status == kShcStatusPassive;
    allPassive &= passive;
    if (!failed && !passive && o.status != kShcStatusUp) {
      failed = true;
      status = o.status;
    }
  }
  r->listRound.clear();
  ose::put32(combined, kShcEntStatus, failed ? status : allPassive ? kShcStatusPassive : kShcStatusUp);
  ose::put32(combined, kShcEntLatency, latency);
  return true;
}

// Sends the query back to its sender as its reply.
void answer(ose::SIGNAL* sig) {
  ose::put32(sig, 0, ose::get32(sig, 0) + 1);
  ose::send(&sig, ose::sender(&sig));
}

}  // namespace

void ShcHealthCheckResults::ProcessHealthCheckUpdate(ose::SIGNAL* sig) {
  const uint32_t size = ose::sigsize(&sig);
  if (size < kShcUpdEntries) {
    shcTrace(kShcDbgError, "%sa status update of %u bytes\n", kUpdatePrefix, unsigned(size));
    return;
  }
  const uint32_t group = ose::get32(sig, kShcUpdGroup);
  const uint32_t count = ose::get32(sig, kShcUpdCount);
  const uint32_t fragment = ose::get32(sig, kShcUpdFragment);
  const uint32_t fragments = ose::get32(sig, kShcUpdFragments);
  if (count > kShcUpdMaxEntries || count > (size - kShcUpdEntries) / kShcUpdEntrySize || fragment == 0 ||
      fragment > fragments) {
    shcTrace(kShcDbgError, "%sbad status update of sg %u: %u entries in %u bytes, fragment %u of %u\n", kUpdatePrefix,
             unsigned(group), unsigned(count), unsigned(size), unsigned(fragment), unsigned(fragments));
    return;
  }
  ShcDatabaseMasterEntry* db = LookupDatabaseMasterListEntry(group);
  if (db == nullptr) {
    shcTrace(kShcDbgError, "%sno database for sg %u\n", kUpdatePrefix, unsigned(group));
    return;
  }
  UpdateActivitySigStats(*db, ose::get32(sig, kShcUpdCounter));
  for (int i = 0; i < 3; ++i) db->activity[i] = ose::get32(sig, kShcUpdActivity + 4 * size_t(i));
  if (count > db->numServers) {
    shcTrace(kShcDbgError, "%s%u entries for the %u servers of sg %u\n", kUpdatePrefix, unsigned(count),
             unsigned(db->numServers), unsigned(group));
    return;
  }
  const uint32_t method = ose::get32(sig, kShcUpdMethod);
  const std::set<uint32_t> listMethods = ListMethods(*db);
  if (!listMethods.empty() && listMethods.count(method) == 0) {
    shcTrace(kShcDbgError, "%sa result of method %u for sg %u, whose LIST has no child of that method\n", kUpdatePrefix,
             unsigned(method), unsigned(group));
    return;
  }
  int outOfService = 0;
  const auto* entries = reinterpret_cast<const uint8_t*>(sig) + kShcUpdEntries;
  for (uint32_t i = 0; i < count; ++i) {
    const uint8_t* entry = entries + kShcUpdEntrySize * i;
    uint8_t combined[kShcUpdEntrySize];
    if (!listMethods.empty()) {
      if (!closeListRound(*db, listMethods, method, entry, combined)) continue;
      entry = combined;
    }
    UpdateDatabase(*db, entry);
    if (ose::get32(entry, kShcEntStatus) == 0) ++outOfService;
  }
  shcTrace(
      kShcDbgTrace,
      "ShcHealthCheckResults::ProcessHealthCheckUpdate: A total of %d servers were out of service during this probe "
      "period for this signal fragment.\n",
      outOfService);
  if (fragment < fragments) return;
  Process_RsUpdates(db, "ProcessHealthCheckUpdate");
  CheckForFulcrumTableConsumers(group);
}

std::set<uint32_t> ShcHealthCheckResults::ListMethods(const ShcDatabaseMasterEntry& db) const {
  std::set<uint32_t> methods;
  const uint8_t* record = LookupHealthCheckListEntry(db.profileName);
  if (record == nullptr || ose::get32(record, kShcProfileType) != kShcTypeList) return methods;
  std::istringstream names(std::string(reinterpret_cast<const char*>(record) + kShcProfileRequest,
                                       ose::text_length(record, kShcProfileRequest, kShcProfileRequestWidth)));
  for (std::string child; names >> child;)
    if (const uint8_t* c = LookupHealthCheckListEntry(child.c_str())) methods.insert(ose::get32(c, kShcProfileType));
  return methods;
}

void ShcHealthCheckResults::UpdateDatabase(ShcDatabaseMasterEntry& db, const uint8_t* entry) {
  ShcHealthCheckResultsTable* found =
      LookupServiceInDatabase(db, ose::get32(entry, kShcEntAddress), ose::get32(entry, kShcEntPort));
  if (found == nullptr) {
    shcTrace(kShcDbgError,
             "\nShcHealthCheckResults::UpdateDatabaseReceived an update for a server not in this service group.");
    return;
  }
  ShcHealthCheckResultsTable& r = *found;
  const uint32_t status = ose::get32(entry, kShcEntStatus);
  const uint32_t latency = ose::get32(entry, kShcEntLatency);
  const bool passive = status == kShcStatusPassive;
  const bool success = status == kShcStatusUp || passive;
  ++r.updates;
  if (passive) {
    ++r.passiveSkips;
  } else if (success) {
    ++r.successes;
  } else {
    ++r.failures;
    r.okTime = 0;
  }
  r.exitCode = int32_t(ose::get32(entry, kShcEntExitCode));
  if (!passive) {
    if (success) {
      if (r.averageLatency == 0) {
        r.averageLatency = latency;
      } else {
        // Signed difference, divided by an arithmetic shift.
        const int32_t difference = int32_t(latency - r.averageLatency);
        r.averageLatency = uint32_t(int32_t(r.averageLatency) + (difference >> 5));
      }
    }
    r.lastLatency = latency;
  }
  r.probeHistory = (r.probeHistory >> 1) | (success ? 0x80000000u : 0);
  const uint32_t window = std::min<uint32_t>(r.updates, 32);
  r.alivePercent = alivePercentOf(r.probeHistory, window);

  const uint32_t before = r.state;
  if (db.failureThreshold != 0) {
    r.state = r.alivePercent >= db.failureThreshold ? kShcRsUp : kShcRsDown;
  } else if (success) {
    if (r.state != kShcRsUp) {
      ++r.consecutiveSuccesses;
      if (db.countBeforeAlive != 0 &&
          (r.consecutiveSuccesses >= db.countBeforeAlive || window <= db.countBeforeAlive)) {
        r.state = kShcRsUp;
      }
    }
    r.consecutiveFailures = 0;
  } else {
    if (db.retryCountBeforeDead != 0) {
      ++r.consecutiveFailures;
      if (r.consecutiveFailures >= db.retryCountBeforeDead) {
        r.state = kShcRsDown;
        r.lastLatency = 0;
      } else {
        r.state = kShcRsDying;
      }
    }
    r.consecutiveSuccesses = 0;
  }

  if (r.ilState == kShcIlDisabled) {
    if (r.state == kShcRsUp) {
      r.ilState = kShcRsUp;
      loadmod::genevent(&fulcrumEvtRec_Database_Svc_IlshcCleared, r.name);
    }
  } else {
    r.ilState = r.state <= kShcRsUp ? r.state : kShcIlOther;
  }
  if (r.state != before) raiseTransition(r, before);
  updateIntervals(r, ose::get32(entry, kShcEntTime));
}

uint32_t shcMinimumActivityTime(const ShcDatabaseMasterEntry& db) {
  uint32_t minimum = 0;
  bool first = true;
  for (const ShcHealthCheckResultsTable& r : db.results) {
    if (r.state != kShcRsUp) return 0;
    minimum = first ? r.okTime : std::min(minimum, r.okTime);
    first = false;
  }
  return minimum;
}

void ShcHealthCheckResults::ProcessActivityRequest(ose::SIGNAL* sig) {
  if (ose::sigsize(&sig) < kShcActCounter + 4) return;
  const uint32_t group = ose::get32(sig, kShcActGroup);
  ShcDatabaseMasterEntry* db = LookupDatabaseMasterListEntry(group);
  if (db == nullptr) {
    shcTrace(kShcDbgError, "ShcHealthCheckResults::ProcessActivityRequest: ERROR! master list is NULL for sg %lu\n",
             static_cast<unsigned long>(group));
    return;
  }
  UpdateActivitySigStats(*db, ose::get32(sig, kShcActCounter));
  const uint32_t minimum = shcMinimumActivityTime(*db);
  ose::SIGNAL* report = ose::alloc(kShcActReportSize, SHC_RS_ACTIVITY_REPORT_SIG);
  if (report == nullptr) {
    shcTrace(kShcDbgError, "ShcHealthCheckResults::ProcessActivityRequest:: NULL sig allocation\n");
    return;
  }
  std::memset(reinterpret_cast<uint8_t*>(report) + 4, 0, kShcActReportSize - 4);
  ose::put32(report, kShcActTransaction, ose::get32(sig, kShcActTransaction));
  ose::put32(report, kShcActGroup, group);
  ose::put32(report, kShcActMinTime, minimum);
  ose::send(&report, ose::sender(&sig));
}

void ShcHealthCheckResults::HandleVsQueryForRSCounts(ose::SIGNAL* sig) {
  const uint32_t size = ose::sigsize(&sig);
  if (size < kShcVsqSize) {
    shcTrace(kShcDbgError, "ShcHealthCheckResults::HandleVsQueryForRSCounts: a query of %u bytes\n", unsigned(size));
    return ose::free_buf(&sig);
  }
  std::vector<uint32_t> groups;
  for (uint32_t i = 0; i < kShcVsqMaxGroups && kShcVsqGroups + 2 * (i + 1) <= kShcVsqDistinct; ++i) {
    const uint16_t id = ose::get16(sig, kShcVsqGroups + 2 * i);
    if (id == 0) break;
    groups.push_back(id);
  }
  std::vector<uint32_t> counted;
  uint32_t distinct = 0, active = 0;
  for (ShcDatabaseMasterEntry& db : databases_) {
    if (std::find(groups.begin(), groups.end(), db.serviceGroup) == groups.end()) continue;
    for (const ShcHealthCheckResultsTable& r : db.results) {
      if (std::find(counted.begin(), counted.end(), r.rsId) != counted.end()) continue;
      if (counted.size() >= kMaxRealServices) {
        shcTrace(kShcDbgError, "ShcHealthCheckResults::HandleVsQueryForRSCounts: more than %zu real services\n",
                 kMaxRealServices);
        break;
      }
      if (shcServerIsConsideredActive(&r)) ++active;
      if (r.role == kShcRoleBackup) continue;
      counted.push_back(r.rsId);
      ++distinct;
    }
  }
  ose::put32(sig, kShcVsqDistinct, distinct);
  ose::put32(sig, kShcVsqActive, active);
  answer(sig);
}

void ShcHealthCheckResults::HandleSgQueryForRSCounts(ose::SIGNAL* sig) {
  const uint32_t size = ose::sigsize(&sig);
  if (size < kShcSgqIds) {
    shcTrace(kShcDbgError, "ShcHealthCheckResults::HandleSgQueryForRSCounts: a query of %u bytes\n", unsigned(size));
    return ose::free_buf(&sig);
  }
  const ShcDatabaseMasterEntry* db = LookupDatabaseMasterListEntry(ose::get32(sig, kShcSgqGroup));
  uint32_t active = 0;
  if (db != nullptr) {
    for (const ShcHealthCheckResultsTable& r : db->results) {
      if (!shcServerIsConsideredActive(&r)) continue;
      // The ids go only where the requester made room.
      if (kShcSgqIds + 2 * (active + 1) <= size) ose::put16(sig, kShcSgqIds + 2 * active, uint16_t(r.rsId));
      ++active;
    }
  }
  ose::put32(sig, kShcSgqServers, db != nullptr ? uint32_t(db->results.size()) : 0);
  ose::put32(sig, kShcSgqActive, active);
  answer(sig);
}

void ShcHealthCheckResults::HandleRsQuery(ose::SIGNAL* sig) {
  if (ose::sigsize(&sig) < kShcRsqSize) {
    shcTrace(kShcDbgError, "ShcHealthCheckResults::HandleRsQuery: a query of %u bytes\n", unsigned(ose::sigsize(&sig)));
    return ose::free_buf(&sig);
  }
  const uint32_t id = ose::get32(sig, kShcRsqId);
  uint32_t active = 0, standby = 0;
  for (const ShcDatabaseMasterEntry& db : databases_) {
    for (const ShcHealthCheckResultsTable& r : db.results) {
      if (r.rsId != id) continue;
      if (shcServerIsConsideredActive(&r)) active = 1;
      if (r.role == kShcRoleBackup) standby = 1;
    }
  }
  ose::put32(sig, kShcRsqActive, active);
  ose::put32(sig, kShcRsqStandby, standby);
  answer(sig);
}

}  // namespace fulcrum
