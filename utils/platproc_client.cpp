// The requests to the platform process beyond its record: hardware
// configuration, clock, statistics, CPU load, NVRAM, watchdog, the B/A switch,
// reset and shutdown, and hunt names.

#include <algorithm>
#include <cstring>
#include <iterator>

#include "appmgr/signals/platproc_signals.h"
#include "ose/bytes.h"
#include "platinfo_impl.h"
#include "utils/dbg.h"
#include "utils/fmt.h"
#include "utils/kalloc.h"
#include "utils/platinfo.h"
#include "utils/text.h"

namespace utils {

namespace pi = appmgr::plat_info;
namespace nv = appmgr::nvram;
using platform::g_errno;

namespace {

constexpr size_t kNameBytes = 80;

// The cache index of a slot whose record is complete (fetched without
// waiting); false for a bad slot (errno 4) or when there is no such record.
bool known_slot(uint32_t slot, uint32_t* index) {
  return platform::slot_index(slot, index) && platGetInfoForSlot(*index, 0);
}

// The name of the platform process of the system's slot 0.
void slot0_name(char* buffer, size_t size) {
  if (platGetLocalSlot() == 0)
    strlcpy(buffer, "platProc", size);
  else
    utils::snprintf(buffer, size, "%s_0/platProc", platGetLocalSystemName());
}

// Finds a platform process, first by its system-wide name "<name>:255.0",
// then by `name`, without waiting.
bool find(const char* name, ose::PROCESS* pid) {
  char system_wide[kNameBytes + 8];
  utils::snprintf(system_wide, sizeof system_wide, "%s:255.0", name);
  return ose::hunt(system_wide, 0, pid, nullptr) || ose::hunt(name, 0, pid, nullptr);
}

// The request exchange: finds the platform process `name`, sends `request`
// and waits for its reply `reply_number` or its death. The reply, or null
// (request gone, errno 2 for the callers that report it).
ose::SIGNAL* exchange(const char* name, ose::SIGNAL* request, ose::SIGSELECT reply_number, const char* what) {
  ose::PROCESS pid = 0;
  if (!find(name, &pid)) {
    ose::free_buf(&request);
    return nullptr;
  }
  return platform::request_reply(pid, request, reply_number, what);
}

// The exchange with the platform process of a known slot.
ose::SIGNAL* exchange_with_slot(uint32_t index, ose::SIGNAL* request, ose::SIGSELECT reply_number, const char* what) {
  char name[kNameBytes];
  platform::platproc_name(index, name, sizeof name);
  return exchange(name, request, reply_number, what);
}

uint8_t* bytes(ose::SIGNAL* sig) { return reinterpret_cast<uint8_t*>(sig); }

// Whether a reply is long enough to hold `n` bytes at `off`.
bool holds(ose::SIGNAL* reply, size_t off, size_t n) { return ose::sigsize(&reply) >= off + n; }

// A reset or shutdown of the card at `address`, sent to the system's slot-0
// platform process without awaiting an answer.
int card_request(ose::SIGSELECT number, uint32_t address) {
  char name[kNameBytes];
  slot0_name(name, sizeof name);
  ose::PROCESS pid = 0;
  if (!find(name, &pid)) {
    ose::delay(1000);
    if (!ose::hunt(name, 0, &pid, nullptr)) return PLAT_UNREACHABLE;
  }
  ose::SIGNAL* request = balloc(appmgr::kPlatSignalBytes, number);
  ose::put8(request, 4 + pi::kSlot, uint8_t(address >> 16));
  ose::put8(request, 4 + pi::kSlice, uint8_t(address >> 8));
  ose::put8(request, 4 + pi::kUnit, uint8_t(address));
  ose::send(&request, pid);
  return PLAT_OK;
}

}  // namespace

int platGetHwConfigInfo(uint32_t slot, uint8_t* hw) {
  uint32_t index;
  if (!hw) return PLAT_NO_OUTPUT;
  if (!known_slot(slot, &index)) return PLAT_NO_RECORD;
  ose::SIGNAL* reply = exchange_with_slot(index, balloc(4, appmgr::PLAT_PROC_GETHWCONFIGINFO_REQUEST),
                                          appmgr::PLAT_PROC_GETHWCONFIGINFO_REPLY, "PLAT_PROC_GETHWCONFIGINFO_REQUEST");
  if (!reply) return PLAT_UNREACHABLE;
  bool whole = holds(reply, 4 + pi::kHwConfig, appmgr::kHwConfigBytes);
  if (whole) std::memcpy(hw, bytes(reply) + 4 + pi::kHwConfig, appmgr::kHwConfigBytes);
  ose::free_buf(&reply);
  return whole ? PLAT_OK : PLAT_UNREACHABLE;
}

namespace {

// A full-size request to a known slot's platform process carrying `n` bytes
// of `data` at record offset `at`. Its reply, or null with *result set.
ose::SIGNAL* record_request(uint32_t slot, ose::SIGSELECT number, size_t at, const uint8_t* data, size_t n,
                            ose::SIGSELECT reply_number, const char* what, int* result) {
  uint32_t index;
  *result = !data ? PLAT_NO_OUTPUT : !known_slot(slot, &index) ? PLAT_NO_RECORD : PLAT_UNREACHABLE;
  if (*result != PLAT_UNREACHABLE) return nullptr;
  ose::SIGNAL* request = balloc(appmgr::kPlatSignalBytes, number);
  std::memcpy(bytes(request) + 4 + at, data, n);
  return exchange_with_slot(index, request, reply_number, what);
}

}  // namespace

int platPutHwConfigInfo(uint32_t slot, const uint8_t* hw) {
  int result;
  ose::SIGNAL* reply =
      record_request(slot, appmgr::PLAT_PROC_PUTHWCONFIGINFO_REQUEST, pi::kHwConfig, hw, appmgr::kHwConfigBytes,
                     appmgr::PLAT_PROC_PUTHWCONFIGINFO_REPLY, "PLAT_PROC_PUTHWCONFIGINFO_REQUEST", &result);
  if (!reply) return result;
  ose::free_buf(&reply);
  return PLAT_OK;
}

int platSetHwClock(uint32_t slot, const uint8_t* time) {
  int result;
  ose::SIGNAL* reply =
      record_request(slot, appmgr::PLAT_PROC_SETHWCLOCK_REQUEST, pi::kTimeRecord, time, appmgr::kTimeRecordBytes,
                     appmgr::PLAT_PROC_SETHWCLOCK_REPLY, "PLAT_PROC_SETHWCLOCK_REQUEST", &result);
  if (!reply) return result;
  bool set = holds(reply, 4 + pi::kClockResult, 4) && ose::get32(reply, 4 + pi::kClockResult) == 0;
  ose::free_buf(&reply);
  return set ? PLAT_OK : PLAT_CLOCK_NOT_SET;
}

uint8_t* platGetStats(uint32_t slot) {
  uint32_t index;
  if (!platform::slot_index(slot, &index)) return nullptr;
  uint8_t* rec = platGetInfoForSlot(index, 0);
  if (!rec) {
    g_errno = PLAT_ERRNO_NOT_COMPLETE;
    return nullptr;
  }
  ose::SIGNAL* reply = exchange_with_slot(index, balloc(4, appmgr::PLAT_PROC_STATS_REQUEST),
                                          appmgr::PLAT_PROC_STATS_REPLY, "PLAT_PROC_PUTHWCONFIGINFO_REQUEST");
  bool whole = reply && holds(reply, 4, appmgr::kStatsBytes);
  if (whole) std::memcpy(rec + pi::kStats, bytes(reply) + 4, appmgr::kStatsBytes);
  if (reply) ose::free_buf(&reply);
  g_errno = whole ? PLAT_ERRNO_NONE : PLAT_ERRNO_UNREACHABLE;
  return whole ? rec : nullptr;
}

int platGetCPULoad(uint32_t slot, uint32_t* load) {
  if (!load) return PLAT_NO_OUTPUT;
  char name[kNameBytes];
  platMakeHuntName(platGetInfo(), "platProc", (slot & 0xFF) << 16, name, sizeof name);
  ose::SIGNAL* found = ose::alloc(4, appmgr::PLAT_PROC_HUNT_SIG);
  ose::hunt(name, 0, nullptr, &found);
  const ose::SIGSELECT hunt_selection[] = {1, appmgr::PLAT_PROC_HUNT_SIG};
  found = ose::receive_w_tmo(2000, hunt_selection);
  if (!found) return PLAT_UNREACHABLE;
  ose::PROCESS pid = ose::sender(&found);
  ose::free_buf(&found);
  ose::SIGNAL* reply = platform::request_reply(pid, balloc(12, appmgr::PLAT_PROC_CPULOAD_REQUEST),
                                               appmgr::PLAT_PROC_CPULOAD_REQUEST, nullptr);
  if (!reply) return PLAT_UNREACHABLE;
  int status = holds(reply, 8, 4) ? int(ose::get32(reply, 4)) : PLAT_UNREACHABLE;
  if (status == PLAT_OK) *load = ose::get32(reply, 8);
  ose::free_buf(&reply);
  return status;
}

int platNvram(uint8_t* buffer, uint32_t* length, uint32_t area, uint32_t offset, int read) {
  if (!buffer || !length) return PLAT_NO_OUTPUT;
  char name[kNameBytes];
  slot0_name(name, sizeof name);
  uint32_t offered = *length;
  ose::SIGNAL* request = balloc(ose::OSBUFSIZE(nv::kOverhead + offered), appmgr::PLAT_PROC_NVRAM_REQUEST);
  ose::put32(request, nv::kDirection, read ? 1 : 0);
  ose::put32(request, nv::kLength, offered);
  ose::put32(request, nv::kArea, area);
  ose::put32(request, nv::kOffset, offset);
  if (!read) std::memcpy(bytes(request) + nv::kData, buffer, offered);
  ose::SIGNAL* reply = exchange(name, request, appmgr::PLAT_PROC_NVRAM_REPLY, "PLAT_PROC_NVRAM_REQUEST");
  if (!reply) return PLAT_UNREACHABLE;
  int result = PLAT_REFUSED;
  if (holds(reply, nv::kData, 0) && ose::get32(reply, nv::kStatus) == 0) {
    // Never more than offered, nor more than the reply holds.
    uint32_t n = std::min(ose::get32(reply, nv::kLength), offered);
    if (read) {
      n = std::min<uint32_t>(n, ose::sigsize(&reply) - uint32_t(nv::kData));
      std::memcpy(buffer, bytes(reply) + nv::kData, n);
    }
    *length = n;
    result = PLAT_OK;
  }
  ose::free_buf(&reply);
  return result;
}

int platReadUserSalt(uint8_t* buffer, uint32_t* length) { return platNvram(buffer, length, 1, 0, 1); }

int platStoreUserSalt(uint8_t* buffer, uint32_t* length) { return platNvram(buffer, length, 1, 0, 0); }

int platSoftwareWatchdog(uint32_t slot, uint32_t* out) {
  if (!out) return PLAT_NO_OUTPUT;
  char name[kNameBytes];
  uint32_t index;
  if (platform::slot_index(slot, &index) && index == platGetLocalSlot())
    strlcpy(name, "platProc", sizeof name);
  else
    slot0_name(name, sizeof name);
  ose::SIGNAL* reply = exchange(name, balloc(16, appmgr::PLAT_PROC_SOFTWARE_WATCHDOG_REQUEST),
                                appmgr::PLAT_PROC_SOFTWARE_WATCHDOG_REPLY, "PLAT_PROC_SOFTWARE_WATCHDOG_REQUEST");
  if (!reply) return PLAT_UNREACHABLE;
  int result = PLAT_REFUSED;
  if (holds(reply, 4, 12) && ose::get32(reply, 4) == 0) {
    out[0] = ose::get32(reply, 8);
    out[1] = ose::get32(reply, 12);
    result = PLAT_OK;
  }
  ose::free_buf(&reply);
  return result;
}

int platToggleSwtchBnA(uint32_t index) {
  static constexpr uint32_t kSlotOfIndex[] = {1, 2, 0, 0, 0};
  if (index >= std::size(kSlotOfIndex)) {
    g_errno = PLAT_ERRNO_BAD_SLOT;
    return PLAT_NO_RECORD;
  }
  uint32_t slot;
  if (!known_slot(kSlotOfIndex[index], &slot)) return PLAT_NO_RECORD;
  ose::SIGNAL* request = balloc(8, appmgr::PLAT_PROC_SWT_BNA_REQUEST);
  ose::put32(request, 4, index);
  ose::SIGNAL* reply = exchange_with_slot(slot, request, appmgr::PLAT_PROC_SWT_BNA_REPLY, "PLAT_PROC_SWT_BNA_REQUEST");
  if (!reply) return PLAT_UNREACHABLE;
  int result = holds(reply, 4, 4) && ose::get32(reply, 4) == 0 ? PLAT_OK : PLAT_UNREACHABLE;
  ose::free_buf(&reply);
  return result;
}

int platReset(uint32_t address) { return card_request(appmgr::PLAT_PROC_RESET_REQUEST, address); }

int platShutdown(uint32_t address) { return card_request(appmgr::PLAT_PROC_SHUTDOWN_REQUEST, address); }

int platMakeHuntName(const uint8_t* rec, const char* name, uint32_t address, char* buffer, size_t size) {
  if ((address & 0xFFFFFF) == (platGetAddress(rec) & 0xFFFFFF)) return int(strlcpy(buffer, name, size));
  return utils::snprintf(buffer, size, "%s_%d/%s", platGetSystemName(rec), int(address >> 16 & 0xFF), name);
}

}  // namespace utils
