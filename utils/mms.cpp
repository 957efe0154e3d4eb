// Memory regions: obtaining and returning them, and the free memory.
//
// A region request is sent in the name of a relay, a small process of the
// caller's that waits for the grant however late it comes: it hands the grant
// to the caller while the caller still waits (at most 2000 ms), and gives a
// later one back to the service. A grant sent to the caller itself after it
// stopped waiting would be freed by its receive loop, and the region lost.

#include "utils/mms.h"

#include <cstring>

#include "appmgr/signals/mms_signals.h"
#include "mms_watch.h"
#include "library_state.h"
#include "ose/arena.h"
#include "ose/bytes.h"
#include "utils/dbg.h"
#include "utils/fmt.h"
#include "utils/kalloc.h"

namespace utils {
namespace {

using namespace appmgr;

constexpr ose::OSTIME kAnswerWait = 2000;  // for a region and its release
constexpr ose::OSTIME kHuntRetry = 1000;   // get_mms_free, until the service exists

// Between a caller and its relay.
constexpr ose::SIGSELECT kAbandoned = 0x77F1;   // to the relay: the caller waits no longer
constexpr ose::SIGSELECT kCallerGone = 0x77F2;  // the relay's attach to the caller
constexpr ose::SIGSELECT kNoGrant = 0x77F3;     // to the caller: the service died unanswering

// "ose_mms" as get_mms_free knows it; 0 until found.
ose::PROCESS g_mms = 0;

bool find(const char* name, ose::PROCESS* pid) { return ose::hunt(name, 0, pid, nullptr); }

void notify(ose::SIGSELECT number, ose::PROCESS to) {
  ose::SIGNAL* sig = ose::alloc(4, number);
  ose::send(&sig, to);
}

// The arena address of a region word of a service's answer, or null when the
// word names no region of `size` bytes in the arena.
void* region_at(uint32_t word, uint32_t size) {
  void* p = reinterpret_cast<void*>(uintptr_t{word});
  return word && ose::arena::contains(p, size) ? p : nullptr;
}

// A grant: status 0 and 15 at +12.
bool granted(ose::SIGNAL* reply) {
  return ose::sigsize(&reply) >= 16 && ose::get32(reply, 4) == 0 && ose::get32(reply, 12) == kMmsGranted;
}

// Gives a grant nobody waits for back to the service (its answer goes to the
// relay, which has ended by then, and is dropped).
void give_back(ose::SIGNAL* grant, ose::PROCESS mms) {
  if (granted(grant)) {
    ose::SIGNAL* release = balloc(8, MMS_RELEASE_REQUEST);
    ose::put32(release, 4, ose::get32(grant, 8));
    ose::send(&release, mms);
  }
  ose::free_buf(&grant);
}

// The relay of one region request: ends once the grant is handed over or
// given back, or when the service dies.
void relay_grant(ose::PROCESS caller, ose::PROCESS mms) {
  ose::SIGNAL* notice = ose::alloc(4, kMmsDied);
  ose::attach(&notice, mms);
  notice = ose::alloc(4, kCallerGone);
  ose::attach(&notice, caller);
  const ose::SIGSELECT selection[] = {4, MMS_REGION_REPLY, kAbandoned, kCallerGone, kMmsDied};
  const ose::SIGSELECT gone[] = {2, kAbandoned, kCallerGone};
  bool abandoned = false;
  for (;;) {
    ose::SIGNAL* sig = ose::receive(selection);
    ose::SIGSELECT number = ose::get32(sig, 0);
    ose::PROCESS from = ose::sender(&sig);
    if (number == MMS_REGION_REPLY && from == mms) {
      // The caller may have given up after the grant came in.
      if (ose::SIGNAL* late = ose::receive_w_tmo(0, gone)) {
        abandoned = true;
        ose::free_buf(&late);
      }
      if (abandoned)
        give_back(sig, mms);
      else
        ose::send(&sig, caller);
      return;  // the kernel drops the attaches
    }
    if (number == kCallerGone || (number == kAbandoned && from == caller)) abandoned = true;
    ose::free_buf(&sig);
    if (number == kMmsDied) {
      if (!abandoned) notify(kNoGrant, caller);
      return;
    }
  }
}

// Sends the region request through a relay and waits for the grant. The
// reply, or null when none came in time or the OS heap had no room for the
// relay's stack (an error the caller's handler lived with): the caller is
// not kept waiting for an answer that cannot come.
ose::SIGNAL* request_region(ose::PROCESS mms, ose::SIGNAL* request) {
  ose::PROCESS caller = ose::current_process();
  ose::PROCESS relay = ose::create_process(
      ose::OS_PRI_PROC, "mms_grant", [caller, mms] { relay_grant(caller, mms); }, 0, ose::get_pri(caller), 0, 0,
      nullptr, 0, 0);
  if (!relay) {
    dbgprintf("allocateMmsMemory: no OS heap for the request's relay.\n");
    ose::free_buf(&request);
    return nullptr;
  }
  ose::start(relay);
  ose::send_w_s(&request, relay, mms);
  const ose::SIGSELECT selection[] = {2, MMS_REGION_REPLY, kNoGrant};
  ose::SIGNAL* reply = ose::receive_from(kAnswerWait, selection, relay);
  if (!reply) reply = ose::receive_from(0, selection, relay);  // handed over as the time ran out
  if (!reply) {
    notify(kAbandoned, relay);
    dbgprintf("allocateMmsMemory: timeout while waiting for MMS.\n");
    return nullptr;
  }
  if (ose::get32(reply, 0) == kNoGrant) {  // the service died unanswering
    ose::free_buf(&reply);
    dbgprintf("allocateMmsMemory: timeout while waiting for MMS.\n");
    return nullptr;
  }
  return reply;
}

// Registers a region with "mms_cleanup", or cancels that; `who` names the
// caller in the debug line that says the companion is missing.
void tell_cleanup(ose::SIGSELECT number, void* region, ose::PROCESS owner, const char* who) {
  ose::PROCESS cleanup = 0;
  if (!find("mms_cleanup", &cleanup)) {
    dbgprintf("%s: Couldn't find MMS Cleanup Process.\n", who);
    return;
  }
  ose::SIGNAL* sig = balloc(12, number);
  ose::put32(sig, 4, ose::toWord32(region));
  ose::put32(sig, 8, owner);
  ose::send(&sig, cleanup);
}

}  // namespace

void forget_mms_state() { g_mms = 0; }

uint32_t mmsPageSize() { return 4096; }

namespace {

// The region request's words from +4, and its name.
struct RegionWords {
  uint32_t first;                      // +4
  bool fixed;                          // +8
  uint32_t address, size, kind, last;  // +12, +16, +28, +32
};

ose::SIGNAL* region_request(const RegionWords& w, const char* name) {
  ose::SIGNAL* request = balloc(kMmsRegionRequestBytes, MMS_REGION_REQUEST);
  ose::put32(request, 4, w.first);
  ose::put32(request, 8, w.fixed ? 1 : 0);
  ose::put32(request, 12, w.address);
  ose::put32(request, 16, w.size);
  ose::put32(request, 20, 15);
  ose::put32(request, 24, 0);
  ose::put32(request, 28, w.kind);
  ose::put32(request, 32, w.last);
  ose::put_text(request, 36, kMmsRegionNameBytes, name);
  return request;
}

}  // namespace

ose::SIGNAL* mmsRegionRequest(uint32_t size, void* address, const char* name, ose::PROCESS owner, uint32_t flags) {
  char unnamed[kMmsRegionNameBytes];
  if (!name) {
    utils::snprintf(unnamed, sizeof unnamed, "unnamed region@%x", owner);
    name = unnamed;
  }
  return region_request({(flags & MMS_FLAG_2) ? 0 : 0xFFFFFFFF, address != nullptr,
                         address ? ose::toWord32(address) : 0, size, 1, (flags & MMS_FLAG_4) ? 2u : 0u},
                        name);
}

ose::SIGNAL* mmsIoRangeRequest(uint32_t address, uint32_t size, const char* name) {
  return region_request({0, true, address, size, kMmsIoRange, 2}, name);
}

void* allocateMmsMemory(uint32_t size, void* address, const char* name, ose::PROCESS owner, uint32_t flags) {
  ose::PROCESS mms = 0;
  if (!find("ose_mms", &mms)) {
    dbgprintf("allocateMmsMemory: Couldn't find MMS.\n");
    return nullptr;
  }
  if (address && !ose::arena::contains(address)) {  // no region of the service lies there
    dbgprintf("allocateMmsMemory: couldn't allocate %d bytes.\n", size);
    return nullptr;
  }
  ose::SIGNAL* reply = request_region(mms, mmsRegionRequest(size, address, name, owner, flags));
  if (!reply) return nullptr;
  // A "grant" of memory outside the arena is no region: a refusal.
  void* region = granted(reply) ? region_at(ose::get32(reply, 8), size) : nullptr;
  if (!region) dbgprintf("allocateMmsMemory: couldn't allocate %d bytes.\n", size);
  ose::free_buf(&reply);
  if (region && owner) {
    tell_cleanup(MMS_CLEANUP_REGISTER, region, owner, "allocateMmsMemory");
    if (flags & MMS_ZERO) std::memset(region, 0, size);
  }
  return region;
}

void freeMmsMemory(void* address, ose::PROCESS owner) {
  ose::PROCESS mms = 0;
  if (!find("ose_mms", &mms)) {
    dbgprintf("freeMmsMemory: Couldn't find MMS.\n");
  } else if (!ose::arena::contains(address)) {
    dbgprintf("freeMmsMemory: couldn't free address 0x%x.\n", uint32_t(reinterpret_cast<uintptr_t>(address)));
  } else {
    ServiceWatch watch(mms, kMmsDied);
    ose::SIGNAL* release = balloc(8, MMS_RELEASE_REQUEST);
    ose::put32(release, 4, ose::toWord32(address));
    ose::send(&release, mms);
    ose::SIGNAL* reply = watch.await(MMS_RELEASE_REPLY, kAnswerWait);
    if (!reply)
      dbgprintf("freeMmsMemory: timeout while waiting for MMS.\n");
    else if (ose::sigsize(&reply) < 8 || ose::get32(reply, 4) != 0)
      dbgprintf("freeMmsMemory: couldn't free address 0x%x.\n", ose::toWord32(address));
    if (reply) ose::free_buf(&reply);
  }
  if (owner && ose::arena::contains(address)) tell_cleanup(MMS_CLEANUP_CANCEL, address, owner, "freeMmsMemory");
}

uint32_t get_mms_free() {
  while (!g_mms)
    if (!find("ose_mms", &g_mms)) ose::delay(kHuntRetry);
  ServiceWatch watch(g_mms, kMmsDied);
  ose::SIGNAL* request = balloc(4, MMS_FREE_REQUEST);
  ose::send(&request, g_mms);
  ose::SIGNAL* reply = watch.await(MMS_FREE_REPLY);
  if (!reply) {
    g_mms = 0;  // it died: the next call finds its successor
    return 0;
  }
  uint32_t free_bytes = ose::sigsize(&reply) >= 16 && ose::get32(reply, 4) == 0 ? ose::get32(reply, 12) : 0;
  if (free_bytes & 0x80000000) ose::stop(ose::current_process());
  ose::free_buf(&reply);
  return free_bytes;
}

}  // namespace utils
