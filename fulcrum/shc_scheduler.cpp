// The probe-request scheduler (see shc_scheduler.h).
#include "fulcrum/shc_scheduler.h"

#include <cstring>

#include "fulcrum/shc_signals.h"
#include "fulcrum/shc_utility.h"
#include "ose/ose.h"
#include "utils/fmt.h"
#include "utils/kalloc.h"
#include "utils/proc.h"

namespace fulcrum {

namespace {

constexpr shc_ProbeReqSchedTable initial_table() {
  shc_ProbeReqSchedTable t{};
  t.maxOutstanding = 12;
  t.rejectReserve = 2;
  return t;
}

constexpr uint32_t kFlushAge = 30;
constexpr uint32_t kFlushPeriod = 10;

shc_ProbeReqSchedTable& table() { return shc_ProbeReqSched; }

// Calls `visit` on each used entry in index order, stopping after 512
// entries or one more used entry than usedProcs, or when `visit` says so.
template <typename Visit>
void for_used(Visit visit) {
  uint32_t seen = 0;
  for (shc_ProbeReqSchedEntry& e : table().entries) {
    if (e.procId1 == 0) continue;
    if (++seen > table().usedProcs + 1 || !visit(e)) return;
  }
}

shc_ProbeReqSchedEntry* find_by(uint32_t shc_ProbeReqSchedEntry::*id, uint32_t procId) {
  shc_ProbeReqSchedEntry* found = nullptr;
  for_used([&](shc_ProbeReqSchedEntry& e) {
    if (e.*id == procId) found = &e;
    return found == nullptr;
  });
  return found;
}

shc_ProbeReqSchedEntry* find_or_add(uint32_t procId) {
  shc_ProbeReqSchedEntry* e = shc_SchedulerOutstanding_Find(procId);
  return e != nullptr ? e : shc_SchedulerOutstanding_Add(procId);
}

// Counts a grant to the process's entry: 1, or -1 when it has none.
int grant(uint32_t procId) {
  shc_ProbeReqSchedEntry* e = find_or_add(procId);
  if (e == nullptr) return -1;
  ++table().outstandingReqs;
  ++e->count;
  e->lastTime = shcGetEpochTime();
  return 1;
}

int request_slot(uint32_t procId, uint32_t& counter) {
  shc_ProbeReqSchedTable& t = table();
  if (t.maxOutstanding == 0) {
    counter = 0;
    return 1;
  }
  // Unsigned on purpose: a reserve above the limit wraps, and every request
  // is then granted here.
  if (t.outstandingReqs < t.maxOutstanding - t.rejectReserve) {
    ++t.startGood;
    if (counter > t.rejectPriority) t.rejectPriority = 0;
    counter = 0;
    return grant(procId);
  }
  if (counter >= t.rejectPriority && int32_t(t.outstandingReqs) < int32_t(t.maxOutstanding)) {
    ++t.startGoodReserved;
    shc_SchedulerOutstanding_CheckForPeriodicFlush();
    t.rejectPriority = 0;
    counter = 0;
    return grant(procId);
  }
  ++t.startBad;
  shc_SchedulerOutstanding_CheckForPeriodicFlush();
  ++counter;
  if (counter > t.rejectPriority) t.rejectPriority = counter;
  return 0;
}

void send_finish(uint32_t to) {
  ose::SIGNAL* finish = utils::kalloc(kShcProbeFinishSize, SHC_PROBE_FINISH_SIG);
  if (finish == nullptr) {
    shcTrace(kShcDbgError, "shcProbeRequestScheduler: 'finish' malloc sig failed, for procId %08x sync\n", to);
    return;
  }
  ose::send(&finish, to);
}

int release_slot(uint32_t procId) {
  shc_ProbeReqSchedTable& t = table();
  shc_ProbeReqSchedEntry* e = shc_SchedulerOutstanding_Find(procId);
  if (e == nullptr) {
    shcTrace(kShcDbgError, "shcProbeRequestScheduler: 'finish' ERROR! NULL entry ptr for %08x\n", procId);
    return -1;
  }
  if (e->procId2 == procId && e->procId1 != procId) send_finish(e->procId1);
  if (--e->count < 0) {
    e->count = 0;
    shcTrace(kShcDbgError, "shcProbeRequestScheduler: 'finish' ERROR! p_ent->count, going below 0\n");
  }
  if (t.outstandingReqs == 0) {
    shcTrace(kShcDbgError, "shcProbeRequestScheduler: 'finish' ERROR! curr-outstanding, going below 0\n");
  } else {
    --t.outstandingReqs;
  }
  return 1;
}

int start_cycle(uint32_t procId) {
  shc_SchedulerOutstanding_Flush();
  shc_ProbeReqSchedEntry* e = shc_SchedulerOutstanding_Find(procId);
  if (e == nullptr) {
    shcTrace(kShcDbgError, "shcProbeRequestScheduler: '%08x' 'flushed' Failed\n", procId);
    return -1;
  }
  table().outstandingReqs -= uint32_t(e->count);
  e->count = 0;
  return 1;
}

}  // namespace

const shc_ProbeReqSchedTable shc_ProbeReqSchedDefault = initial_table();
shc_ProbeReqSchedTable shc_ProbeReqSched = initial_table();

int shcProbeRequestScheduler(uint32_t operation, uint32_t procId, uint32_t* waitCounter, uint32_t secondProcId) {
  uint32_t scratch = 0;
  uint32_t& counter = waitCounter != nullptr ? *waitCounter : scratch;
  int result = -1;
  switch (operation) {
    case kShcSchedClear:
      counter = 0;
      shc_SchedulerOutstanding_Clear();
      return 1;
    case kShcSchedStartCycle:
      counter = 0;
      result = start_cycle(procId);
      break;
    case kShcSchedRequest: result = request_slot(procId, counter); break;
    case kShcSchedRelease:
      counter = 0;
      ++table().finished;
      if (table().maxOutstanding == 0) return -1;
      result = release_slot(procId);
      break;
    case kShcSchedRegister: {
      shc_ProbeReqSchedEntry* e = find_or_add(procId);
      if (e == nullptr) {
        shcTrace(kShcDbgError, "shcProbeRequestScheduler: '%08x' 'Register-ProcId-2' Error!\n", procId);
        return -1;
      }
      e->procId2 = secondProcId;
      return 1;
    }
    default: shcTrace(kShcDbgError, "shcProbeRequestScheduler: unexpected operation %d\n", int(operation)); return -1;
  }
  shc_SchedulerOutstanding_Calc(nullptr, nullptr, nullptr);
  return result;
}

shc_ProbeReqSchedEntry* shc_SchedulerOutstanding_Find(uint32_t procId) {
  shc_ProbeReqSchedEntry* e = find_by(&shc_ProbeReqSchedEntry::procId1, procId);
  if (e == nullptr) e = find_by(&shc_ProbeReqSchedEntry::procId2, procId);
  if (e == nullptr) shcTrace(kShcDbgTrace, "shc_SchedulerOutstanding_Find: entry error for '%08x'\n", procId);
  return e;
}

shc_ProbeReqSchedEntry* shc_SchedulerOutstanding_Add(uint32_t procId) {
  char name[kShcSchedNameChars + 1] = {};
  utils::get_proc_name(procId, name, sizeof name);
  for (shc_ProbeReqSchedEntry& e : table().entries) {
    if (e.procId1 != 0) continue;
    ++table().usedProcs;
    e = {};
    e.procId1 = procId;
    std::memcpy(e.name, name, sizeof name);
    return &e;
  }
  shcTrace(kShcDbgError, "shc_SchedulerOutstanding_Add: entry add error for '%s'\n", name);
  return nullptr;
}

void shc_SchedulerOutstanding_Del(uint32_t procId) {
  int done = 0;
  for (shc_ProbeReqSchedEntry& e : table().entries) {
    if (e.procId1 != procId || procId == 0) continue;
    e = {};
    --table().usedProcs;
    ++done;
  }
  if (done != 1) shcTrace(kShcDbgError, "shc_SchedulerOutstanding_Del: done isn't 1 as expected %d\n", done);
}

void shc_SchedulerOutstanding_Flush() {
  uint32_t now = shcGetEpochTime();
  for (shc_ProbeReqSchedEntry& e : table().entries) {
    if (e.procId1 != 0 && e.lastTime + kFlushAge < now) shc_SchedulerOutstanding_Del(e.procId1);
  }
  table().lastFlushTime = now;
}

void shc_SchedulerOutstanding_CheckForPeriodicFlush() {
  if (table().lastFlushTime + kFlushPeriod < shcGetEpochTime()) shc_SchedulerOutstanding_Flush();
}

void shc_SchedulerOutstanding_Calc(uint32_t* expected, uint32_t* total, uint32_t* procs) {
  uint32_t sum = 0;
  uint32_t visited = 0;
  for_used([&](const shc_ProbeReqSchedEntry& e) {
    sum += uint32_t(e.count);
    ++visited;
    return true;
  });
  if (expected != nullptr) *expected = table().outstandingReqs;
  if (total != nullptr) *total = sum;
  if (procs != nullptr) *procs = visited;
  if (sum != table().outstandingReqs) {
    shcTrace(kShcDbgWarn, "shc_SchedulerOutstanding_Calc: out of sync tot: %d, cur: %d\n", int(sum),
             int(table().outstandingReqs));
    table().outstandingReqs = sum;
  }
}

void shc_SchedulerOutstanding_Printf() {
  const shc_ProbeReqSchedTable& t = table();
  using ul = unsigned long;
  utils::fdprintf(1, " curr-outstanding usedProcs: %d, max-outstanding: %d, outstanding-reqs: %d\n", int(t.usedProcs),
                  int(t.maxOutstanding), int(t.outstandingReqs));
  utils::fdprintf(1, " start-good: %lu, start-good-reserved: %lu, start-bad: %lu, finished: %lu\n", ul(t.startGood),
                  ul(t.startGoodReserved), ul(t.startBad), ul(t.finished));
  utils::fdprintf(1, " Reject-Priority: %lu, Reject-reserve: %lu\n", ul(t.rejectPriority), ul(t.rejectReserve));
  utils::fdprintf(1, " Flush-stats: last time: %lu, curr-time: %lu\n", ul(t.lastFlushTime), ul(shcGetEpochTime()));
  for (uint32_t i = 0; i < kShcSchedProcs; ++i) {
    const shc_ProbeReqSchedEntry& e = t.entries[i];
    if (e.procId1 == 0) continue;
    utils::fdprintf(1, "  %d - %08x %s - curr: %d, lastTime: %lu\n", int(i), unsigned(e.procId1), e.name, int(e.count),
                    ul(e.lastTime));
  }
}

void shc_SchedulerOutstanding_Clear() {
  std::memset(&table(), 0, sizeof(shc_ProbeReqSchedTable));
  table() = shc_ProbeReqSchedDefault;
}

void shc_SchedulerOutstanding_MaxOutstanding(uint32_t maxOutstanding) { table().maxOutstanding = maxOutstanding; }

}  // namespace fulcrum
