// The agent's CPU profile as text: the paths' names and a chunk of their
// entries printed, by the agent's own profile commands and by the shell's.

#include "hal/agent/shell/profile_dump.h"

#include "kos/dozud.h"
#include "utils/platinfo.h"

namespace hal {
namespace {

constexpr char kDashes[] = "--------------------------------------------------------------------------------\n";

// Microseconds of a cycle count and the hundredths beyond them.
struct Usec {
  uint32_t whole, hundredths;
};
Usec usec(uint64_t cycles) {
  uint32_t ns = 0;
  const uint32_t whole = utils::platConvertToUsec(cycles, &ns);
  return {whole, ns / 10 % 100};
}

}  // namespace

const char* profile_string(uint32_t index) {
  static const char* const kNames[kHalProfilePaths] = {
      "CHECK_COMMON_PARMS",
      "CLS_ACT_FIND_INTERNAL_TYPE_NUMBER",
      "CLS_ACT_GET_DEFAULT_ACTION_DATA",
      "PREPARE_RBUF",
      "NP_CLS_READ_COUNT_BLOCK",
      "NP_CLS_INC_COUNT_BLOCK",
      "NP_CLS_READ_ELEM",
      "NP_CLS_WRITE_ELEM",
      "NP_CLS_CLOSE_GF",
      "CLASSIFIER_GETCATCOUNT",
      "CLASSIFIER_GETRULECOUNT",
      "SS_EVENT",
      "MEMCPY",
      "CB_PICKCOL",
      "CB_RESET_TREE",
      "CB_BUILD_TREE",
      "CB_WRITE_TREE",
      "CB_LINK_AS_LRTB",
      "CB_POS_IN_POOLS",
      "CB_REMOVE_ROWS_WITH_COL",
      "CB_SAVE_LEAVES",
      "CB_SAVE_LEAF_NODE",
      "CB_FIND_BEST_COL",
      "CB_SAVE_INTERNAL_NODE",
      "CB_FIND_COMMON_POINT",
      "CLIST_DEL_ELEM",
      "CLIST_ADD_TAGGED",
      "SORT_W_HELP",
  };
  return index < kHalProfilePaths ? kNames[index] : "UNKNOWN";
}

void profile_dump(ose::PROCESS pid, uint32_t, uint32_t frequencyHigh, uint32_t frequencyLow,
                  const hal_profile_entry_s* entries, uint32_t first, uint32_t count, ose::PROCESS hold, bool header,
                  bool verbose) {
  if (header) {
    kos::dozudPrintf("HAL CPU profile for PID 0x%08x\n", pid);
    kos::dozudPrintf("TBR frequency was measured as: 0x%08x_%08x\n", frequencyHigh, frequencyLow);
    if (verbose)
      kos::dozudPrintf("%-40s %12s %12s %12s\n%-40s %12s %12s\n", "Path", "min usec", "avg usec", "max usec", "",
                       "tot count", "tot usec");
    else
      kos::dozudPrintf("%-40s %10s %12s %18s\n", "Path", "avg cycles", "avg usec", "total hits");
    kos::dozudPrintf("%s", kDashes);
  }
  // The process itself cannot be held while it prints.
  if (hold == ose::current_process()) hold = 0;
  for (uint32_t i = first; i < first + count; ++i) {
    if (hold) ose::stop(hold);
    const hal_profile_entry_s e = entries[i];
    if (hold) ose::start(hold);
    Usec minimum{}, average{}, maximum{}, total{};
    uint64_t averageCycles = 0;
    if (e.count) {
      averageCycles = e.total / e.count;
      minimum = usec(e.minimum), average = usec(averageCycles), maximum = usec(e.maximum), total = usec(e.total);
    }
    const uint32_t countHigh = e.count ? uint32_t(e.count >> 32) : 0, countLow = e.count ? uint32_t(e.count) : 0;
    if (verbose)
      kos::dozudPrintf("%-40s %9u.%02u %9u.%02u %9u.%02u\n%-34s 0x%08x%08x %9u.%02u\n", profile_string(i),
                       minimum.whole, minimum.hundredths, average.whole, average.hundredths, maximum.whole,
                       maximum.hundredths, "", countHigh, countLow, total.whole, total.hundredths);
    else
      kos::dozudPrintf("%-40s %10u %9u.%02u 0x%08x%08x\n", profile_string(i), uint32_t(averageCycles), average.whole,
                       average.hundredths, countHigh, countLow);
  }
  kos::dozudPrintf("%s", kDashes);
}

}  // namespace hal
