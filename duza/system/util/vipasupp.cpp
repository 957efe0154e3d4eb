// VI regions and IO ranges from "ose_mms". The provider frees a region at
// the VI's final close, so the region has no owner for "mms_cleanup" to
// return behind it.
#include "duza/system/util/vipasupp.h"

#include <cstdarg>
#include <cstdio>
#include <string>

#include "appmgr/signals/mms_signals.h"
#include "ose/arena.h"
#include "ose/bytes.h"
#include "utils/dbg.h"
#include "utils/mms.h"

namespace duza {
namespace {

using namespace appmgr;

constexpr uint32_t kPage = 4096;
// The attach on the service for one wait: its death ends the wait.
constexpr ose::SIGSELECT kMmsEnded = 0x77F5;

// The service, found again on every call (a restarted one has a new id).
bool findMms(ose::PROCESS* mms) {
  if (ose::hunt("ose_mms", 0, mms, nullptr)) return true;
  vipasupp::warn("ERROR: Could not find OSE_MMS");
  return false;
}

// Sends `request` to `mms` and waits for its `answer`; null (with a warning)
// when the service dies first.
ose::SIGNAL* ask(ose::SIGNAL* request, ose::PROCESS mms, ose::SIGSELECT answer) {
  ose::SIGNAL* ended = ose::alloc(4, kMmsEnded);
  ose::OSATTREF watch = ose::attach(&ended, mms);
  ose::send(&request, mms);
  const ose::SIGSELECT selection[] = {2, answer, kMmsEnded};
  ose::SIGNAL* reply = ose::receive_from(ose::OS_NO_TIMEOUT, selection, mms);
  if (ose::get32(reply, 0) == kMmsEnded) {
    ose::free_buf(&reply);
    vipasupp::warn("ERROR: OSE_MMS ended before it answered");
    return nullptr;
  }
  ose::detach(&watch);
  return reply;
}

// The reply's status; a reply too short to hold one reads as a refusal.
uint32_t replyStatus(ose::SIGNAL* reply, ose::OSBUFSIZE bytes) {
  return ose::sigsize(&reply) >= bytes ? ose::get32(reply, 4) : ~0u;
}

}  // namespace

void* vipasupp_GetAndMapVISharedRegion(ose::PROCESS requester, uint32_t vinum, uint32_t bytes) {
  ose::PROCESS mms = 0;
  if (!findMms(&mms)) return nullptr;
  if (bytes % kPage != 0) {
    vipasupp::warn("ERROR: Request to map (VI) unaligned size 0x%08x for vi%03x from pid %d", bytes, vinum,
                   int(requester));
    bytes = (bytes / kPage + 1) * kPage;
    vipasupp::warn("ERROR: Aligned size to 0x%08x", bytes);
  }
  char name[kMmsRegionNameBytes];
  std::snprintf(name, sizeof name, "VIIntf_%03d", int(vinum));
  ose::SIGNAL* reply = ask(utils::mmsRegionRequest(bytes, nullptr, name, 0, utils::MMS_FLAG_2), mms, MMS_REGION_REPLY);
  if (reply == nullptr) return nullptr;
  const uint32_t status = replyStatus(reply, 12);
  void* region = status == 0 ? reinterpret_cast<void*>(uintptr_t(ose::get32(reply, 8))) : nullptr;
  ose::free_buf(&reply);
  if (status != 0) {
    vipasupp::warn("ERROR: MMS could not allocate C14Vi* for vi%03x pid 0x%08x", vinum, unsigned(requester));
    vipasupp::warn("ERROR: MMS reply status is 0x%08x", status);
    return nullptr;
  }
  // The provider writes the VI's queues there: a grant outside the arena is
  // refused rather than written.
  if (region == nullptr || !ose::arena::contains(region, bytes)) {
    vipasupp::warn("ERROR: MMS could not allocate C14Vi* for vi%03x pid 0x%08x", vinum, unsigned(requester));
    vipasupp::warn("ERROR: MMS reply address 0x%08x (sz=%u) is outside the arena", unsigned(uintptr_t(region)), bytes);
    return nullptr;
  }
  return region;
}

namespace {

// The statuses of a refused IO range that have a text of their own.
const char* ioRefusal(uint32_t status) {
  switch (status) {
    case kMmsInvalidDomain: return "MMS ERROR: Invalid memory domain.";
    case kMmsInvalidRegion: return "MMS ERROR: Invalid region.";
    case kMmsInvalidAddress: return "MMS ERROR: Invalid address.";
    case kMmsInvalidSize: return "MMS ERROR: Invalid size.";
    case kMmsInvalidParameter: return "MMS ERROR: Invalid parameter.";
    case kMmsNotEnoughMemory: return "MMS ERROR: Not enough memory.";
    default: return nullptr;
  }
}

uint32_t wholePages(uint32_t bytes) { return (bytes + kPage - 1) / kPage * kPage; }

}  // namespace

void* vipasupp_GetAndMapIOSharedRegion(ose::PROCESS requester, uint32_t vinum, uint32_t address, uint32_t bytes) {
  if (bytes % kPage != 0) {
    vipasupp::warn("ERROR: Request to map (IO) unaligned size 0x%08x for vi%03x from pid %d", bytes, vinum,
                   int(requester));
    bytes = wholePages(bytes);
    vipasupp::warn("ERROR: Aligned size to 0x%08x", bytes);
  }
  // The range's start lies inside its first page: mapped from that page's
  // start (the next page up would miss the bytes before it), the size grown
  // by as much.
  const uint32_t offset = address % kPage;
  if (offset != 0) {
    vipasupp::warn("ERROR: Request to map unaligned IO address 0x%08x for vi%03x from pid %d", address, vinum,
                   int(requester));
    address -= offset;
    bytes = wholePages(bytes + offset);
    vipasupp::warn("ERROR: Aligned address to 0x%08x", address);
    vipasupp::warn("ERROR: Aligned size to 0x%08x", bytes);
  }
  ose::PROCESS mms = 0;
  if (!findMms(&mms)) return nullptr;
  char name[kMmsRegionNameBytes];
  std::snprintf(name, sizeof name, "VIIntf_%03d", int(vinum));
  ose::SIGNAL* reply = ask(utils::mmsIoRangeRequest(address, bytes, name), mms, MMS_REGION_REPLY);
  if (reply == nullptr) return nullptr;
  const uint32_t status = replyStatus(reply, 12);
  auto* mapped = status == 0 ? reinterpret_cast<uint8_t*>(uintptr_t(ose::get32(reply, 8))) : nullptr;
  ose::free_buf(&reply);
  if (status == kMmsAlreadyMapped) {
    vipasupp::warn("Notice: Address 0x%08x (sz=%d) is already mapped.\n\tMap requested by vi%03x pid 0x%08x", address,
                   int(bytes), vinum, unsigned(requester));
    return nullptr;
  }
  if (status != 0) {
    vipasupp::warn("ERROR: MMS could not allocate IO region at address 0x%08x (sz=%d)\n\tfor vi%03x pid 0x%08x",
                   address, int(bytes), vinum, unsigned(requester));
    if (const char* text = ioRefusal(status))
      vipasupp::warn("%s", text);
    else
      vipasupp::warn("ERROR: MMS reply status is 0x%08x", status);
    return nullptr;
  }
  // Its callers store through it: a mapping outside the arena is refused
  // rather than written.
  if (mapped == nullptr || !ose::arena::contains(mapped, bytes)) {
    vipasupp::warn("ERROR: MMS reply address 0x%08x (sz=%u) is outside the arena", unsigned(uintptr_t(mapped)), bytes);
    return nullptr;
  }
  return mapped + offset;
}

void vipasupp_FreeVISharedRegion(uint32_t vinum, void* region) {
  ose::PROCESS mms = 0;
  if (!findMms(&mms)) return;
  if (region == nullptr) {
    vipasupp::warn("ERROR: Request to free address 0 for vi%03x", vinum);
    return;
  }
  ose::SIGNAL* release = ose::alloc(8, MMS_RELEASE_REQUEST);
  ose::put32(release, 4, ose::toWord32(region));
  ose::SIGNAL* reply = ask(release, mms, MMS_RELEASE_REPLY);
  if (reply == nullptr) return;
  if (const uint32_t status = replyStatus(reply, 8); status != 0) {
    vipasupp::warn("ERROR: MMS could not free 0x%08x for vi%03x", ose::toWord32(region), vinum);
    vipasupp::warn("ERROR: MMS reply status is 0x%08x", status);
  }
  ose::free_buf(&reply);
}

namespace vipasupp {

void warn(const char* format, ...) {
  if (vipaDebug == 0) return;
  char text[1025];
  va_list args;
  va_start(args, format);
  std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  const ose::PROCESS self = ose::current_process();
  std::string name;
  uint32_t card = 0;
  if (!ose::get_name_and_card(self, &name, &card)) name = "UNKNOWN";
  utils::dbgprintf("________________________________________________________\n");
  utils::dbgprintf("%s (0x%lx)  VIPASUP\n%s\n", name.c_str(), static_cast<unsigned long>(self), text);
}

}  // namespace vipasupp
}  // namespace duza
