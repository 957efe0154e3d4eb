// The forwarding processes' registrations and in-line reports, and the
// subscriber manager's TTE groups (see shc_results.h).
#include <algorithm>
#include <cstring>

#include "fulcrum/shc_events.h"
#include "fulcrum/shc_results.h"
#include "fulcrum/shc_signals.h"
#include "fulcrum/shc_utility.h"
#include "hal/api/hal_corral_api.h"
#include "loadmod/event.h"
#include "ose/bytes.h"

namespace fulcrum {

ShcScpiListEntry* ShcHealthCheckResults::SearchForScpiListEntry(ose::PROCESS pid) {
  for (ShcScpiListEntry& e : slices_) {
    if (e.pid == pid) return &e;
  }
  return nullptr;
}

ShcScpiGroupRecord* ShcHealthCheckResults::GetScpiServiceGroupPtr(ShcScpiListEntry* entry, uint32_t group) {
  if (entry == nullptr) return nullptr;
  for (ShcScpiGroupRecord& g : entry->groups) {
    if (g.serviceGroup == group) return &g;
  }
  return nullptr;
}

ShcTteGroupEntry* ShcHealthCheckResults::SearchForTteGroup(uint32_t group) {
  for (ShcTteGroupEntry& t : tteGroups_) {
    if (t.group == group) return &t;
  }
  return nullptr;
}

int ShcHealthCheckResults::HandleScpiRegistration(ose::SIGNAL* sig) {
  const ose::PROCESS from = ose::sender(&sig);
  const uint32_t size = ose::sigsize(&sig);
  const uint32_t k = size >= kShcRegGroups ? ose::get16(sig, kShcRegCount) : 0;
  if (size < kShcRegGroups || k > (size - kShcRegGroups) / 2) {
    shcTrace(kShcDbgError, "ShcHealthCheckResults::HandleScpiRegistration: %u groups in %u bytes\n", unsigned(k),
             unsigned(size));
    return 0;
  }
  // A process keeps one role: the subscriber manager's TTE groups are no
  // forwarding process's.
  if (std::any_of(tteGroups_.begin(), tteGroups_.end(),
                  [from](const ShcTteGroupEntry& t) { return t.sender == from; })) {
    shcTrace(kShcDbgError, "ShcHealthCheckResults::HandleScpiRegistration: 0x%x sends TTE groups\n", unsigned(from));
    return 0;
  }
  ShcScpiListEntry fresh;
  fresh.pid = from;
  const ShcScpiListEntry* old = SearchForScpiListEntry(from);
  for (uint32_t i = 0; i < k; ++i) {
    ShcScpiGroupRecord record;
    record.serviceGroup = ose::get16(sig, kShcRegGroups + 2 * i);
    if (old != nullptr) {
      for (const ShcScpiGroupRecord& kept : old->groups) {
        if (kept.serviceGroup != record.serviceGroup) continue;
        record.updateSequence = kept.updateSequence;
        record.lastAck = kept.lastAck;
      }
    }
    fresh.groups.push_back(record);
  }
  slices_.remove_if([from](const ShcScpiListEntry& e) { return e.pid == from; });
  slices_.push_back(fresh);
  for (const ShcScpiGroupRecord& record : fresh.groups) CheckForFulcrumTableConsumers(record.serviceGroup);
  return 1;
}

void ShcHealthCheckResults::HandleInLineHealthCheckUpdate(ose::SIGNAL* sig) {
  const ose::PROCESS from = ose::sender(&sig);
  ShcScpiListEntry* slice = SearchForScpiListEntry(from);
  if (slice == nullptr) {
    shcTrace(kShcDbgError, "ShcHealthCheckResults::HandleInLineHealthCheckUpdate: scpi lookup failed\n");
    return;
  }
  const uint32_t size = ose::sigsize(&sig);
  const uint32_t n = size >= kShcIlEntries ? ose::get16(sig, kShcIlCount) : 0;
  if (size < kShcIlEntries || n > (size - kShcIlEntries) / kShcIlEntrySize) {
    shcTrace(kShcDbgError, "ShcHealthCheckResults::HandleInLineHealthCheckUpdate: %u entries in %u bytes\n",
             unsigned(n), unsigned(size));
    return;
  }
  ++slice->updates;
  slice->entrySum += n;
  const uint32_t group = ose::get16(sig, kShcIlGroup);
  ShcDatabaseMasterEntry* db = LookupDatabaseMasterListEntry(group);
  if (ShcScpiGroupRecord* record = GetScpiServiceGroupPtr(slice, group)) {
    record->lastAck = ose::get16(sig, kShcIlAck);
    ++record->updates;
    record->entrySum += n;
  } else {
    shcTrace(kShcDbgError,
             "ShcHealthCheckResults::ProcessInLineHealthCheckUpdate: scpi service-group lookup failed for sg %d\n",
             int(group));
  }
  int changes = 0;
  for (uint32_t i = 0; i < n; ++i) {
    const int result =
        ProcessInLineDatabaseUpdate(db, reinterpret_cast<const uint8_t*>(sig) + kShcIlEntries + kShcIlEntrySize * i);
    if (result < 0) {
      shcTrace(kShcDbgError, "ShcHealthCheckResults::ProcessInLineHealthCheckUpdate: database update error %d\n",
               result);
    } else if (result > 0) {
      ++changes;
    }
  }
  if (changes == 0) {
    shcTrace(kShcDbgTrace,
             "ShcHealthCheckResults::HandleInLineHealthCheckUpdate: no db changes made, 'good-health' update! skipping "
             "ACK\n");
    return;
  }
  if (shcEnv.ilFailureWgtAdj != 0) Process_RsUpdates(db, "HandleInLineHealthCheckUpdate");
  if (SendDuzaInLineHealtchCheckUpdateAck(from, group) == 0) {
    shcTrace(kShcDbgError, "ShcHealthCheckResults::HandleInLineHealthCheckUpdate: in-line ACK error\n");
  }
}

int ShcHealthCheckResults::ProcessInLineDatabaseUpdate(ShcDatabaseMasterEntry* db, const uint8_t* entry) {
  if (db == nullptr || entry == nullptr) return -1;
  const bool profileActive = HealthCheckProfileIsActive(db->profileName) == 1;
  const uint16_t rsId = ose::get16(entry, 0);
  ShcHealthCheckResultsTable* found = nullptr;
  for (ShcHealthCheckResultsTable& r : db->results) {
    if (uint16_t(r.rsId) == rsId) {
      found = &r;
      break;
    }
  }
  if (found == nullptr) return 0;
  ShcHealthCheckResultsTable& r = *found;
  const uint16_t status = ose::get16(entry, 4);
  const uint16_t successes = ose::get16(entry, 6);
  const uint32_t now = shcGetEpochTime();
  int result = 0;
  ++r.ilTotal;
  if ((status & kShcIlReportedDown) != 0) {
    r.okTime = 0;
    ++r.ilDead;
    if (!profileActive) {
      // Nothing probes the server, so nothing could clear it: the failure is
      // reported and cleared at once.
      loadmod::genevent(&fulcrumEvtRec_Database_Svc_IlshcDisabled, r.longName);
      loadmod::genevent(&fulcrumEvtRec_Database_Svc_IlshcCleared, r.longName);
    } else if (r.ilState != kShcRsDown && r.ilState != kShcIlDisabled) {
      r.ilState = kShcIlDisabled;
      loadmod::genevent(&fulcrumEvtRec_Database_Svc_IlshcDisabled, r.longName);
    }
    result += 1;
  }
  if ((status & kShcIlAdjustment) != 0) {
    ++r.ilAdj;
    result += 2;
  }
  if (successes != 0) {
    r.ilSuccesses += successes;
    if (r.state == kShcRsUp && r.ilState == kShcRsUp) r.okTime = now;
  }
  r.ilLastTime = now;
  r.ilLastWeight = ose::get16(entry, 2);
  r.ilLastStatus = status;
  r.ilFailures += status & 0xff;
  return result;
}

int ShcHealthCheckResults::SendDuzaInLineHealtchCheckUpdateAck(ose::PROCESS pid, uint32_t group) {
  ShcScpiListEntry* slice = SearchForScpiListEntry(pid);
  if (slice == nullptr) {
    shcTrace(kShcDbgError,
             "ShcHealthCheckResults::SendDuzaInLineHealthCheckUpdateAck: **ERROR** NULL SCPI List Entry\n");
    return 0;
  }
  const ShcDatabaseMasterEntry* db = LookupDatabaseMasterListEntry(group);
  if (db == nullptr) {
    shcTrace(kShcDbgError,
             "ShcHealthCheckResults::SendDuzaInLineHealthCheckUpdateAck: **ERROR** NULL MasterDataBase ptr\n");
    return 0;
  }
  ose::SIGNAL* sig = weightTable(db, group);
  if (sig == nullptr) {
    shcTrace(kShcDbgError,
             "ShcHealthCheckResults::SendDuzaInLineHealthCheckUpdateAck: **ERROR** NULL Signal ptr! Alloc failure\n");
    return 0;
  }
  if (ShcScpiGroupRecord* record = GetScpiServiceGroupPtr(slice, group)) {
    ++record->updateSequence;
    ose::put16(sig, kShcWtSequence, uint16_t(record->updateSequence));
    ose::put16(sig, kShcWtAck, uint16_t(record->lastAck));
  } else {
    shcTrace(kShcDbgError, "ShcHealthCheckResults::SendDuzaInLineHealthCheckUpdateAck: no record for sg %d\n",
             int(group));
  }
  ose::send(&sig, pid);
  return 1;
}

void ShcHealthCheckResults::HandleOsmTteSgUpdate(ose::SIGNAL* sig) {
  const ose::PROCESS from = ose::sender(&sig);
  const uint32_t size = ose::sigsize(&sig);
  const uint32_t n = size >= kShcTteEntries ? ose::get16(sig, kShcTteCount) : 0;
  if (size < kShcTteEntries || n > (size - kShcTteEntries) / kShcTteEntrySize) {
    shcTrace(kShcDbgError, "\nShcHealthCheckResults::HandleOsmTteSgUpdate: %u entries in %u bytes", unsigned(n),
             unsigned(size));
    return;
  }
  if (SearchForScpiListEntry(from) != nullptr) {
    shcTrace(kShcDbgError, "\nShcHealthCheckResults::HandleOsmTteSgUpdate: 0x%x is a forwarding process",
             unsigned(from));
    return;
  }
  const uint32_t group = ose::get16(sig, kShcTteGroup);
  const ShcDatabaseMasterEntry* l4 = LookupDatabaseMasterListEntryByTable(group);
  if (l4 != nullptr && l4->serviceType == kShcSvcL4) {
    shcTrace(kShcDbgTrace,
             "\nShcHealthCheckResults::HandleOsmTteSgUpdate Ignoring TTE target table update since service type is "
             "L4FULCRUM.");
    return;
  }
  tteGroups_.remove_if([group](const ShcTteGroupEntry& t) { return t.group == group; });
  ShcTteGroupEntry& tte = tteGroups_.emplace_back();
  tte.sender = from;
  tte.group = group;
  tte.entries.resize(n);
  const uint32_t share = n != 0 ? 65535 / n : 0;
  uint32_t lower = 0;
  for (uint32_t i = 0; i < n; ++i) {
    const uint8_t* from8 = reinterpret_cast<const uint8_t*>(sig) + kShcTteEntries + kShcTteEntrySize * i;
    hal::hal_TTEInfo_s& e = tte.entries[i];
    std::memcpy(e.bytes, from8, kShcTteEntrySize);
    const uint32_t upper = i + 1 == n ? 65535 : lower + share - 1;
    ose::put16(e.bytes, hal::hal_TTEInfo_s::kLowerRange, uint16_t(lower));
    ose::put16(e.bytes, hal::hal_TTEInfo_s::kUpperRange, uint16_t(upper));
    lower = upper + 1;
  }
  // The client takes a null array for no table at all; an empty one is
  // written as well.
  static const hal::hal_TTEInfo_s kNoEntries;
  hal::halapi_write_tte_target_table(uint8_t(subscriber_ & 255), group,
                                     hal::HalCorralTargetTableWriteSig::kServerSelection, n,
                                     n != 0 ? tte.entries.data() : &kNoEntries, agent_);
}

}  // namespace fulcrum
