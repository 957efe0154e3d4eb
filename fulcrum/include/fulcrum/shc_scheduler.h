// The probe-request scheduler: admission control shared by every probe
// process of the load module, bounding the probes on the wire at once. Slots
// are granted freely up to the limit less a reserve; the reserve goes to the
// requesters that have waited longest; beyond the limit a requester is told
// to wait and ask again. One entry per requesting process lets the slots of a
// process that stopped probing be taken back (flushed after 30 s without a
// grant).
#pragma once

#include <cstdint>

namespace fulcrum {

inline constexpr uint32_t kShcSchedProcs = 512;
inline constexpr uint32_t kShcSchedNameChars = 29;

struct shc_ProbeReqSchedEntry {
  uint32_t procId1;   // the requester; 0 for a free entry
  uint32_t procId2;   // a second process registered for the entry (operation 300)
  char name[32];      // the requester's name, at most 29 characters
  int32_t count;      // slots granted and not yet released
  uint32_t lastTime;  // epoch second of the last grant; 0 before the first
};

struct shc_ProbeReqSchedTable {
  uint32_t usedProcs;
  uint32_t maxOutstanding;     // 0: no limit
  uint32_t outstandingReqs;    // the sum of the entries' counts
  uint32_t rejectPriority;     // the highest wait counter refused since the last reset
  uint32_t rejectReserve;      // slots below the limit for the longest waiting
  uint32_t startGood;          // grants below the reserve
  uint32_t startGoodReserved;  // grants from the reserve
  uint32_t startBad;           // refusals
  uint32_t finished;           // releases
  uint32_t lastFlushTime;      // epoch second
  shc_ProbeReqSchedEntry entries[kShcSchedProcs];
};

// The module's table. Every probe and ICMP receive process uses it without a
// lock: processes of one module never pre-empt each other, and no operation
// waits for anything but a trace line's pause, so each completes before
// another process operates on the table.
extern shc_ProbeReqSchedTable shc_ProbeReqSched;
// Its initial image: all entries free, limit 12, reserve 2.
extern const shc_ProbeReqSchedTable shc_ProbeReqSchedDefault;

// Operations of shcProbeRequestScheduler.
inline constexpr uint32_t kShcSchedClear = 1;
inline constexpr uint32_t kShcSchedStartCycle = 2;
inline constexpr uint32_t kShcSchedRequest = 100;
inline constexpr uint32_t kShcSchedRelease = 200;
inline constexpr uint32_t kShcSchedRegister = 300;

// One operation for process `procId`. `waitCounter` is the requester's own
// counter of refusals (null: a scratch counter from 0): incremented on each
// refusal, set to 0 by every other outcome of operations 1, 2, 100 and 200.
// Operation 300 registers `secondProcId` as the entry's second process.
//   1   clear the table: 1
//   2   start of cycle, the process's slots are given back: 1, -1 no entry
//   100 request a slot: 1 granted, 0 wait and ask again, -1 no entry could be made
//   200 release a slot: 1, -1 no limit set or no entry; a release by the
//       second process sends SHC_PROBE_FINISH_SIG to the first
//   300 register a second process: 1, -1 no entry could be made
//   any other: -1
int shcProbeRequestScheduler(uint32_t operation, uint32_t procId, uint32_t* waitCounter, uint32_t secondProcId = 0);

// The entry of a process by its first, else its second id; null when none.
shc_ProbeReqSchedEntry* shc_SchedulerOutstanding_Find(uint32_t procId);
// A new entry in the first free place; null when all 512 are used.
shc_ProbeReqSchedEntry* shc_SchedulerOutstanding_Add(uint32_t procId);
// Frees every entry of the process (its first id).
void shc_SchedulerOutstanding_Del(uint32_t procId);
// Frees the entries without a grant for more than 30 s.
void shc_SchedulerOutstanding_Flush();
// Flushes when the last flush is more than 10 s old.
void shc_SchedulerOutstanding_CheckForPeriodicFlush();
// The recount: outstandingReqs recorded, the entries' sum and the used entries
// visited, each through its pointer when not null; outstandingReqs becomes the sum.
void shc_SchedulerOutstanding_Calc(uint32_t* expected, uint32_t* total, uint32_t* procs);
// The table on standard output: its counters, the flush times (the last
// flush, the current second), then one line for each used entry.
void shc_SchedulerOutstanding_Printf();
// Back to the initial image.
void shc_SchedulerOutstanding_Clear();
void shc_SchedulerOutstanding_MaxOutstanding(uint32_t maxOutstanding);

}  // namespace fulcrum
