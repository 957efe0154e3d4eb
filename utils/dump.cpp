// The dump disk client.

#include "utils/dump.h"

#include <algorithm>
#include <cstring>

#include "appmgr/signals/dump_signals.h"
#include "library_state.h"
#include "ose/bytes.h"
#include "ose/services.h"
#include "utils/dbg.h"
#include "utils/kalloc.h"
#include "utils/platinfo.h"

namespace utils {
namespace {

using appmgr::kDumpSections;

// The handle of "DMP_PROC", 0 until found; the sector counts, fetched while
// the first one is 0.
uint32_t g_dmp_proc = 0;
uint32_t g_sectors[kDumpSections] = {};

bool dumps_disabled() { return platGetPlatType(platGetInfo()) == 3; }

bool on_slot0() { return platGetLocalSlot() == 0; }

int dmp_proc(uint32_t operation, ose::OSADDRESS a, ose::OSADDRESS b = 0, ose::OSADDRESS c = 0) {
  if (!g_dmp_proc) g_dmp_proc = ose::bios_open("DMP_PROC");
  if (!g_dmp_proc) return 1;
  return ose::bios_call(g_dmp_proc, operation, a, b, c) ? 1 : 0;
}

// Finds "dumpDisk" of slot 0, waiting at most 15000 ms for it.
bool find_dump_disk(ose::PROCESS* pid) {
  ose::SIGNAL* found = kalloc(8, appmgr::DUMP_HUNT_SIG);
  if (!found) return false;
  char name[64];
  platMakeHuntName(nullptr, "dumpDisk", 0, name, sizeof name);
  ose::hunt(name, 0, nullptr, &found);
  const ose::SIGSELECT selection[] = {1, appmgr::DUMP_HUNT_SIG};
  found = ose::receive_w_tmo(15000, selection);
  if (!found) return false;
  *pid = ose::sender(&found);
  ose::free_buf(&found);
  return true;
}

// One request to "dumpDisk": sends `request` and waits for `reply_number` or
// the process's death. The reply, or null (with a debug line naming `what`
// when it died); the request is gone either way.
ose::SIGNAL* dump_exchange(ose::SIGNAL* request, ose::SIGSELECT reply_number, const char* what) {
  ose::PROCESS pid = 0;
  ose::SIGNAL* death = find_dump_disk(&pid) ? kalloc(8, appmgr::DUMP_ATTACH_SIG) : nullptr;
  if (!death) {
    ose::free_buf(&request);
    return nullptr;
  }
  ose::OSATTREF ref = ose::attach(&death, pid);
  ose::send(&request, pid);
  const ose::SIGSELECT selection[] = {2, reply_number, appmgr::DUMP_ATTACH_SIG};
  ose::SIGNAL* reply = ose::receive_from(ose::OS_NO_TIMEOUT, selection, pid);
  if (ose::get32(reply, 0) == appmgr::DUMP_ATTACH_SIG) {
    dbgprintf("DumpDisk died while doing %s \r\n", what);
    ose::free_buf(&reply);
    return nullptr;
  }
  ose::detach(&ref);
  return reply;
}

// A request of 12 bytes or more: +4 = 1, +8 the section.
ose::SIGNAL* dump_request(ose::OSBUFSIZE size, ose::SIGSELECT number, uint32_t section) {
  ose::SIGNAL* request = bkalloc(size, number);
  if (request) {
    ose::put32(request, 4, 1);
    ose::put32(request, 8, section);
  }
  return request;
}

// The result of a request to another card's dump store: the reply's +8.
int remote(ose::SIGNAL* request, ose::SIGSELECT reply_number, const char* what) {
  if (!request) return 1;
  ose::SIGNAL* reply = dump_exchange(request, reply_number, what);
  if (!reply) return 1;
  int result = ose::sigsize(&reply) >= 12 ? int(ose::get32(reply, 8)) : 1;
  ose::free_buf(&reply);
  return result;
}

// open, close and clear: one BIOS operation or one request.
int section_operation(uint32_t section, uint32_t bios_operation, ose::SIGSELECT request, const char* what) {
  if (dumps_disabled()) return 0;
  if (section >= kDumpSections) return 1;
  if (on_slot0()) return dmp_proc(bios_operation, section);
  return remote(dump_request(12, request, section), request + 1, what);
}

int fetch_sizes() {
  if (on_slot0()) return dmp_proc(appmgr::DMP_PROC_SIZES, reinterpret_cast<ose::OSADDRESS>(g_sectors));
  ose::SIGNAL* request = dump_request(48, appmgr::DUMP_SECTION_SIZE_SIG_REQUEST, 0);
  if (!request) return 1;
  ose::SIGNAL* reply = dump_exchange(request, appmgr::DUMP_SECTION_SIZE_SIG_REPLY, "DUMP_SECTION_SIZE_SIG_REPLY");
  if (!reply) return 1;
  bool whole = ose::sigsize(&reply) >= 8 + 4 * kDumpSections;
  for (uint32_t i = 0; whole && i < kDumpSections; ++i) g_sectors[i] = ose::get32(reply, 8 + 4 * i);
  ose::free_buf(&reply);
  return whole ? 0 : 1;
}

}  // namespace

void forget_dump_state() {
  g_dmp_proc = 0;
  std::fill(std::begin(g_sectors), std::end(g_sectors), 0);
}

int dumpOpenSection(uint32_t section) {
  return section_operation(section, appmgr::DMP_PROC_OPEN, appmgr::DUMP_OPEN_SIG_REQUEST, "DUMP_OPEN_SIG_REQUEST");
}

int dumpCloseSection(uint32_t section) {
  return section_operation(section, appmgr::DMP_PROC_CLOSE, appmgr::DUMP_CLOSE_SIG_REQUEST, "DUMP_CLOSE_SIG_REQUEST");
}

int dumpClearSection(uint32_t section) {
  return section_operation(section, appmgr::DMP_PROC_CLEAR, appmgr::DUMP_CLEAR_SIG_REQUEST, "DUMP_CLEAR_SIG_REQUEST");
}

int dumpWriteSection(uint32_t section, uint32_t length, const void* data) {
  if (dumps_disabled()) return 0;
  if (section >= kDumpSections) return 1;
  if (on_slot0()) return dmp_proc(appmgr::DMP_PROC_WRITE, section, length, reinterpret_cast<ose::OSADDRESS>(data));
  const auto* bytes = static_cast<const uint8_t*>(data);
  for (uint32_t done = 0; done < length;) {
    uint32_t chunk = std::min(length - done, appmgr::kDumpChunkBytes);
    ose::SIGNAL* request =
        dump_request(ose::OSBUFSIZE(appmgr::kDumpWriteOverhead + chunk), appmgr::DUMP_WRITE_SIG_REQUEST, section);
    if (request) {
      ose::put32(request, 12, chunk);
      std::memcpy(reinterpret_cast<uint8_t*>(request) + appmgr::kDumpWriteData, bytes + done, chunk);
    }
    if (int result = remote(request, appmgr::DUMP_WRITE_SIG_REPLY, "DUMP_WRITE_SIG_REQUEST")) return result;
    done += chunk;
  }
  return 0;
}

int dumpGetSectionSize(uint32_t section, uint32_t* bytes) {
  if (dumps_disabled()) {
    if (bytes) *bytes = 0;
    return 0;
  }
  if (section >= kDumpSections || !bytes) return 1;
  if (g_sectors[0] == 0)
    if (int result = fetch_sizes()) return result;
  *bytes = g_sectors[section] * appmgr::kDumpSectorBytes;
  return 0;
}

int dumpSectionRequest(uint32_t section) {
  if (dumps_disabled()) return 0;
  if (section >= kDumpSections) return 1;
  uint32_t bios = ose::bios_open("DMP_SECT");
  return bios && ose::bios_call(bios, appmgr::DMP_SECT_REQUEST, section) == 0 ? 0 : 1;
}

}  // namespace utils
