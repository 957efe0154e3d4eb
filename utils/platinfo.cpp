// Platform information: the local identity, the per-slot record cache and its
// accessors, features, the time base and random bytes.

#include "utils/platinfo.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "appmgr/signals/platproc_signals.h"
#include "loadmod/heap/heap.h"
#include "library_state.h"
#include "ose/bytes.h"
#include "platinfo_impl.h"
#include "utils/cfgutil.h"
#include "utils/dbg.h"
#include "utils/fmt.h"
#include "utils/kalloc.h"
#include "utils/text.h"

namespace utils {

namespace pi = appmgr::plat_info;
namespace hwc = appmgr::hw_config;

namespace platform {

uint32_t g_errno = PLAT_ERRNO_NONE;

namespace {

constexpr uint32_t kCacheSlots = 32;
uint8_t* g_cache[kCacheSlots] = {};

// The local identity, learnt once from "SystemName".
char g_system_name[pi::kSystemNameBytes] = {};
bool g_system_name_known = false;
uint8_t g_local_slot = PLAT_LOCAL_SLOT;  // 32: not known yet

// "<system>_<slot>": the slot follows the last '_'; without one the slot is 0.
void take_identity(const char* value) {
  const char* underscore = std::strrchr(value, '_');
  size_t name_length = underscore ? size_t(underscore - value) : std::strlen(value);
  if (name_length > sizeof g_system_name - 1) name_length = sizeof g_system_name - 1;
  std::memcpy(g_system_name, value, name_length);
  g_system_name[name_length] = '\0';
  g_local_slot = underscore ? uint8_t(std::atoi(underscore + 1)) : 0;
  g_system_name_known = true;
}

// Waits, retrying every 100 ms, until the module's "main" shows its
// "SystemName".
void learn_identity() {
  for (;;) {
    ose::PROCESS main = 0;
    if (ose::hunt("main", 0, &main, nullptr)) {
      if (char* value = ose::get_env(main, "SystemName")) {
        take_identity(value);
        ose::free_buf(&value);
        return;
      }
    }
    ose::delay(100);
  }
}

bool complete(const uint8_t* rec) {
  return ose::get32(rec, pi::kValid) && ose::get32(rec, pi::kComplete1) && ose::get32(rec, pi::kComplete2) &&
         ose::get32(rec, pi::kComplete3);
}

}  // namespace

bool slot_index(uint32_t slot, uint32_t* index) {
  uint32_t i = slot == PLAT_LOCAL_SLOT ? platGetLocalSlot() : slot;
  if (slot > PLAT_LOCAL_SLOT || i >= kCacheSlots) {
    g_errno = PLAT_ERRNO_BAD_SLOT;
    return false;
  }
  *index = i;
  return true;
}

void platproc_name(uint32_t index, char* buffer, size_t size) {
  if (index == platGetLocalSlot())
    strlcpy(buffer, "platProc", size);
  else
    utils::snprintf(buffer, size, "%s_%d/platProc", platGetLocalSystemName(), int(index));
}

ose::SIGNAL* await_reply(ose::PROCESS pid, ose::SIGSELECT reply_number, const char* what) {
  const ose::SIGSELECT selection[] = {2, reply_number, appmgr::PLAT_PROC_ATTACH_SIG};
  ose::SIGNAL* reply = ose::receive_from(ose::OS_NO_TIMEOUT, selection, pid);
  if (ose::get32(reply, 0) != appmgr::PLAT_PROC_ATTACH_SIG) return reply;
  if (what) dbgprintf("[Platform Process Client] >> PlatProc died while doing %s ID = 0x%x. \r\n", what, pid);
  ose::free_buf(&reply);
  return nullptr;
}

ose::SIGNAL* request_reply(ose::PROCESS pid, ose::SIGNAL* request, ose::SIGSELECT reply_number, const char* what) {
  ose::SIGNAL* death = ose::alloc(4, appmgr::PLAT_PROC_ATTACH_SIG);
  ose::OSATTREF ref = ose::attach(&death, pid);
  ose::send(&request, pid);
  ose::SIGNAL* reply = await_reply(pid, reply_number, what);
  if (reply) ose::detach(&ref);
  return reply;
}

}  // namespace platform

using platform::g_errno;

void forget_platform_state() {
  platInitLibrary();
  platform::g_system_name_known = false;
  platform::g_local_slot = PLAT_LOCAL_SLOT;
  g_errno = PLAT_ERRNO_NONE;
}

// ---------------------------------------------------------------------------
// Identity and the record cache

int platInitLibrary() {
  for (auto& rec : platform::g_cache) rec = nullptr;
  return 0;
}

const char* platGetLocalSystemName() {
  if (!platform::g_system_name_known) platform::learn_identity();
  return platform::g_system_name;
}

uint8_t platGetLocalSlot() {
  if (platform::g_local_slot == PLAT_LOCAL_SLOT) platform::learn_identity();
  return platform::g_local_slot;
}

uint8_t platGetBaseBoardSlot() { return 0; }

uint32_t platGetErrno() { return g_errno; }

uint8_t* platGetInfoForSlot(uint32_t slot, int wait) {
  uint32_t index;
  if (!platform::slot_index(slot, &index)) return nullptr;
  char name[80];
  platform::platproc_name(index, name, sizeof name);
  uint8_t*& rec = platform::g_cache[index];
  if (!rec) rec = static_cast<uint8_t*>(loadmod::calloc(1, appmgr::kPlatInfoBytes));
  if (!rec) return nullptr;
  if (platform::complete(rec)) return rec;

  ose::SIGNAL* found = ose::alloc(4, appmgr::PLAT_PROC_HUNT_SIG);
  ose::hunt(name, 0, nullptr, &found);
  const ose::SIGSELECT hunt_selection[] = {1, appmgr::PLAT_PROC_HUNT_SIG};
  found = wait ? ose::receive(hunt_selection) : ose::receive_w_tmo(1000, hunt_selection);
  if (!found) return nullptr;  // the incomplete record stays; the next call asks again
  ose::PROCESS pid = ose::sender(&found);
  ose::free_buf(&found);

  ose::SIGNAL* reply = platform::request_reply(pid, ose::alloc(4, appmgr::PLAT_PROC_SIG_REQUEST),
                                               appmgr::PLAT_PROC_SIG_REPLY, "PLAT_PROC_SIG_REQUEST");
  if (!reply) return nullptr;
  bool whole = ose::sigsize(&reply) >= appmgr::kPlatSignalBytes;
  if (whole) std::memcpy(rec, reinterpret_cast<uint8_t*>(reply) + 4, appmgr::kPlatInfoBytes);
  ose::free_buf(&reply);
  return whole ? rec : nullptr;
}

uint8_t* platGetInfo() { return platGetInfoForSlot(PLAT_LOCAL_SLOT, 0); }

uint8_t* platGetInfoWait() { return platGetInfoForSlot(PLAT_LOCAL_SLOT, 1); }

// ---------------------------------------------------------------------------
// Record accessors

namespace {

bool have(const void* rec) {
  if (!rec) g_errno = PLAT_ERRNO_NO_RECORD;
  return rec != nullptr;
}

uint32_t word(const uint8_t* rec, size_t off) { return have(rec) ? ose::get32(rec, off) : 0; }
uint8_t byte(const uint8_t* rec, size_t off) { return have(rec) ? rec[off] : 0; }
const uint8_t* field(const uint8_t* rec, size_t off) { return have(rec) ? rec + off : nullptr; }

bool in(uint32_t type, std::initializer_list<uint32_t> set) {
  for (uint32_t t : set)
    if (t == type) return true;
  return false;
}

}  // namespace

uint32_t platGetPlatType(const uint8_t* rec) { return word(rec, pi::kPlatType); }
uint8_t platGetSlot(const uint8_t* rec) { return byte(rec, pi::kSlot); }
uint8_t platGetSlice(const uint8_t* rec) { return byte(rec, pi::kSlice); }
uint8_t platGetProcIndex(const uint8_t* rec) { return byte(rec, pi::kUnit); }
uint32_t platGetMaxSystemSlots(const uint8_t* rec) { return word(rec, pi::kMaxSlots); }
uint8_t platGetBootFlags(const uint8_t* rec) { return byte(rec, pi::kBootFlags); }
uint32_t platGetNumNps(const uint8_t* rec) { return word(rec, pi::kNumNps); }
uint32_t platGetSysMemSize(const uint8_t* rec) { return word(rec, pi::kSysMemSize); }
const uint8_t* platGetMacAddress(const uint8_t* rec) { return field(rec, pi::kMac); }
const uint8_t* platGetIPAddress(const uint8_t* rec) { return field(rec, pi::kIpAddress); }
const uint8_t* platGetIPMask(const uint8_t* rec) { return field(rec, pi::kIpMask); }
int platGetIsStandAlone(const uint8_t* rec) { return word(rec, pi::kStandAlone) != 0; }

const char* platGetSystemName(const uint8_t* rec) {
  return rec ? reinterpret_cast<const char*>(rec + pi::kSystemName) : platGetLocalSystemName();
}

uint32_t platGetAddress(const uint8_t* rec) {
  if (!rec) rec = platGetInfo();
  if (!rec) return 0;
  return uint32_t(rec[pi::kSlot]) << 16 | uint32_t(rec[pi::kSlice]) << 8 | rec[pi::kUnit];
}

int platIsChabric(const uint8_t* rec) { return rec && in(ose::get32(rec, pi::kPlatType), {1, 3, 5, 6, 7, 10, 12}); }

namespace {

// The memory description checks, in their order; ctrl -1 always passes. A
// record holds at most 2 controllers of at most 2 DIMMs, whatever its counts
// say. The offset of the processor's block, or 0 (errno set) when a check
// fails.
constexpr uint32_t kMaxMemoryUnits = 2;

uint32_t units(const uint8_t* rec, size_t count_at) { return std::min(ose::get32(rec, count_at), kMaxMemoryUnits); }

size_t processor_memory(const uint8_t* rec, int32_t proc, int32_t ctrl) {
  if (!have(rec)) return 0;
  if (proc < 0 || proc >= 4) {
    g_errno = PLAT_ERRNO_BAD_PROC;
    return 0;
  }
  size_t at = pi::kMemory + size_t(proc) * pi::kProcMemoryBytes;
  if (ctrl != -1 && (ctrl < 0 || uint32_t(ctrl) >= units(rec, at))) {
    g_errno = PLAT_ERRNO_BAD_CONTROLLER;
    return 0;
  }
  return at;
}

size_t controller_at(size_t proc_at, int32_t ctrl) { return proc_at + 4 + size_t(ctrl) * pi::kControllerBytes; }

}  // namespace

uint32_t platGetNumControllers(const uint8_t* rec, int32_t proc) {
  size_t at = processor_memory(rec, proc, -1);
  if (!at) return 0;
  g_errno = PLAT_ERRNO_NONE;
  return ose::get32(rec, at);
}

uint32_t platGetNumDimms(const uint8_t* rec, int32_t proc, int32_t ctrl) {
  size_t at = processor_memory(rec, proc, ctrl);
  if (!at) return 0;
  g_errno = PLAT_ERRNO_NONE;
  return ose::get32(rec, controller_at(at, ctrl));
}

uint8_t platGetSpdData(const uint8_t* rec, int32_t proc, int32_t ctrl, int32_t dimm, int32_t byte) {
  size_t at = processor_memory(rec, proc, ctrl);
  if (!at) return 0;
  size_t controller = controller_at(at, ctrl);
  if (dimm < 0 || uint32_t(dimm) >= units(rec, controller)) {
    g_errno = PLAT_ERRNO_BAD_DIMM;
    return 0;
  }
  if (byte < 0 || byte >= 256) {
    g_errno = PLAT_ERRNO_BAD_SPD_BYTE;
    return 0;
  }
  g_errno = PLAT_ERRNO_NONE;
  return rec[controller + 4 + size_t(dimm) * pi::kDimmBytes + size_t(byte)];
}

namespace {

// Whether a record's statistics are available; sets errno either way.
bool stats_available(const uint8_t* rec) {
  if (!have(rec)) return false;
  g_errno = ose::get32(rec, pi::kStats) ? PLAT_ERRNO_NO_STATS : PLAT_ERRNO_NONE;
  return g_errno == PLAT_ERRNO_NONE;
}

uint8_t stat(const uint8_t* rec, size_t off) { return stats_available(rec) ? rec[off] : 0; }

}  // namespace

uint8_t platGetStatsTemp(const uint8_t* rec, int32_t i) {
  if (!have(rec) || i < 0 || i > 3) return 0;
  g_errno = PLAT_ERRNO_NONE;
  return rec[pi::kStatsTemps + size_t(i)];
}

uint8_t platGetStatsFanOper(const uint8_t* rec) { return stat(rec, pi::kStatsFanOper); }

int platGetStatsIsFanSpeedHi(const uint8_t* rec) {
  return stats_available(rec) && ose::get32(rec, pi::kStatsFanSpeedHigh) != 0;
}

uint8_t platGetStatsPowerAac(const uint8_t* rec) { return stat(rec, pi::kStatsPowerAac); }
uint8_t platGetStatsPowerAdc(const uint8_t* rec) { return stat(rec, pi::kStatsPowerAdc); }
uint8_t platGetStatsPowerBac(const uint8_t* rec) { return stat(rec, pi::kStatsPowerBac); }
uint8_t platGetStatsPowerBdc(const uint8_t* rec) { return stat(rec, pi::kStatsPowerBdc); }
uint8_t platGetStatsPowerOptAdc(const uint8_t* rec) { return stat(rec, pi::kStatsPowerOptAdc); }
uint8_t platGetStatsPowerOptBdc(const uint8_t* rec) { return stat(rec, pi::kStatsPowerOptBdc); }

const char* platGetPartNumber(const uint8_t* hw) { return reinterpret_cast<const char*>(field(hw, hwc::kPartNumber)); }

const char* platGetSerialNumber(const uint8_t* hw) {
  return reinterpret_cast<const char*>(field(hw, hwc::kSerialNumber));
}

const uint8_t* platGetHwRevisionNumber(const uint8_t* hw) { return field(hw, hwc::kRevision); }

namespace {

// The hardware configuration of a slot into hw; false when it cannot be had.
bool hardware_of(uint32_t slot, uint8_t* hw) { return platGetHwConfigInfo(slot, hw) == PLAT_OK; }

bool part_number_is(uint32_t slot, const char (&part)[hwc::kPartNumberBytes]) {
  uint8_t hw[appmgr::kHwConfigBytes];
  return hardware_of(slot, hw) && std::memcmp(hw + hwc::kPartNumber, part, sizeof part) == 0;
}

}  // namespace

uint8_t platGetHwRevision(const uint8_t* rec) {
  if (!have(rec)) return 0;
  uint8_t hw[appmgr::kHwConfigBytes];
  return hardware_of(rec[pi::kSlot], hw) ? hw[hwc::kRevision] : 0;
}

// ---------------------------------------------------------------------------
// Features

namespace {

bool has_ssl_hardware(const uint8_t* rec) {
  uint32_t type = ose::get32(rec, pi::kPlatType);
  if (in(type, {1, 3, 5, 6, 7, 10, 12})) {
    char value[200];
    uint32_t length = sizeof value;
    return cfgUtilGetField(nullptr, "USE_SSL", value, &length) == CFG_UTIL_SUCCESS;
  }
  if (type == 8) return part_number_is(rec[pi::kSlot], "510002400");
  if (type == 11) return part_number_is(rec[pi::kSlot], "510002900");
  return type == 13;
}

}  // namespace

int platHasFeature(const uint8_t* rec, uint32_t feature) {
  if (!have(rec)) return 0;
  uint32_t type = ose::get32(rec, pi::kPlatType);
  switch (feature) {
    case 1: return has_ssl_hardware(rec);
    case 2: return in(type, {5, 7, 10, 12});
    case 8:
      if (type == 11 || type == 13) return 1;
      return type == 8 && has_ssl_hardware(rec) && platGetHwRevision(rec) >= 'E';
    case 16: return has_ssl_hardware(rec) && part_number_is(platGetBaseBoardSlot(), "510002800");
    default: return 0;
  }
}

// ---------------------------------------------------------------------------
// Time

namespace {

// The local platform's cycles-per-microsecond word, or 0 (with the debug
// lines, naming `who`) when its time base is unknown.
uint32_t cycles_per_usec(const char* who) {
  const uint8_t* rec = platGetInfo();
  uint32_t type = platGetPlatType(rec);
  if (in(type, {1, 2, 3, 4, 5, 7, 8, 10, 11, 12, 13})) return rec ? ose::get32(rec, pi::kCyclesPerUsec) : 0;
  dbgprintf("Unknown processor type in %s\r\n", who);
  dbgprintf("Must add board type 0x%04x to case statement\r\n", type);
  return 0;
}

// The time base in microseconds: divided by the low 16 bits of the cycles
// word; 0 when they are 0.
uint64_t time_base_usec(const char* who) {
  const uint32_t divisor = cycles_per_usec(who) & 0xFFFF;
  return divisor ? gettbr() / divisor : 0;
}

}  // namespace

uint32_t platGetCyclesPerUsec() { return cycles_per_usec("platGetCyclesPerUsec()"); }

uint64_t gettbr() { return ose::get_time_base(); }

uint64_t timeFromStartupInMicroSecs() { return time_base_usec("timeFromStartupInMicroSecs"); }

uint64_t timeFromStartupInUsec() { return timeFromStartupInMicroSecs(); }

uint64_t timeUsec() { return time_base_usec("timeFromStartupInMicroSecs"); }

uint32_t platConvertToUsec(uint64_t count, uint32_t* ns) {
  // A word of 0 is refused here, where it would divide.
  uint32_t cycles = cycles_per_usec("timeFromStartupInMicroSecs");
  if (ns) *ns = cycles ? uint32_t(count * 1000 / cycles) : 0;
  return cycles ? uint32_t(count / cycles) : 0;
}

// ---------------------------------------------------------------------------
// Random bytes

int platGetRandomBytes(ose::PROCESS service, uint32_t n, uint8_t* buffer, uint32_t* got) {
  *got = 0;
  ose::SIGNAL* request = bkalloc(24, RND_REQUEST);
  if (!request) return 0;
  ose::put32(request, 8, ose::current_process());
  ose::put32(request, 12, n);
  ose::send(&request, service);
  const ose::SIGSELECT selection[] = {1, RND_REPLY};
  ose::SIGNAL* reply = ose::receive_from(1000, selection, service);
  if (!reply) return 0;
  const uint32_t size = ose::sigsize(&reply);
  const bool answered = size >= 20 && ose::get32(reply, 12) == 0;
  if (answered) {
    // No more than asked for, nor than the answer holds.
    *got = std::min({n, ose::get32(reply, 16), size - 20});
    std::memcpy(buffer, reinterpret_cast<uint8_t*>(reply) + 20, *got);
  }
  ose::free_buf(&reply);
  return answered ? 1 : 0;
}

int platGetRandom(ose::PROCESS service, uint32_t n, uint8_t* buffer) {
  // Only a successful answer that carries every byte asked for counts: the
  // caller relies on n random bytes.
  std::vector<uint8_t> bytes(n);
  uint32_t got = 0;
  if (!platGetRandomBytes(service, n, bytes.data(), &got) || got < n) return 0;
  std::memcpy(buffer, bytes.data(), n);
  return 1;
}

}  // namespace utils
