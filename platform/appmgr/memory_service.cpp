// The memory-management service and its companion.

#include "appmgr/memory_service.h"

#include <algorithm>
#include <cstring>
#include <iterator>
#include <vector>

#include "appmgr/signals/mms_signals.h"
#include "board/c14_slice.h"
#include "hw/c14/c14.h"
#include "ose/arena.h"
#include "ose/bytes.h"

namespace appmgr {
namespace {

constexpr ose::SIGSELECT kOwnerDied = 0x1C10;  // the companion's own attach signal: +4 the region

constexpr uint32_t kDomainId = 1;
constexpr uint32_t kReadWrite = 15;  // supervisor and user read-write

uint32_t round_pages(uint32_t n) { return (n + 4095) & ~4095u; }

// Answers a request in its own buffer: its number plus one.
void answer(ose::SIGNAL*& sig, ose::PROCESS to) {
  ose::put32(sig, 0, ose::get32(sig, 0) + 1);
  ose::send(&sig, to);
}

class MemoryService {
 public:
  explicit MemoryService(RegionTable& t) : t_(t), card_(ose::get_card(ose::current_process())) {}

  void serve() {
    for (;;) {
      ose::SIGNAL* sig = ose::receive(ose::kAnySignal);
      ose::PROCESS from = ose::sender(&sig);
      ose::OSBUFSIZE size = ose::sigsize(&sig);
      switch (ose::get32(sig, 0)) {
        case MMS_REGION_REQUEST: region(sig, size, from); break;
        case MMS_RELEASE_REQUEST: release(sig, size, from); break;
        case MMS_FREE_REQUEST: free_memory(sig, from); break;
        case MMS_DOMAINS_REQUEST: domains(from); break;
        case MMS_CODE_ACCESS_ON:
        case MMS_CODE_ACCESS_OFF: answer(sig, from); break;
        default: break;
      }
      if (sig) ose::free_buf(&sig);
    }
  }

 private:
  // 0x77EE: +8 1 for a fixed address (+12), +16 the size, +28 2 for an IO
  // range, +36 the name. The grant 0x77EF: +4 status, +8 the region, +12 15.
  void region(ose::SIGNAL* request, ose::OSBUFSIZE size, ose::PROCESS from) {
    if (size >= kMmsRegionRequestBytes && ose::get32(request, 8) == 1 && ose::get32(request, 28) == kMmsIoRange)
      return io_range(ose::get32(request, 12), ose::get32(request, 16), from);
    ose::SIGNAL* reply = ose::alloc(16, MMS_REGION_REPLY);
    ose::put32(reply, 4, 1);
    const uint32_t bytes = size >= 68 ? round_pages(ose::get32(request, 16)) : 0;
    const std::string name(reinterpret_cast<const char*>(request) + 36,
                           size >= 68 ? ose::text_length(request, 36, 32) : 0);
    uint32_t address = 0;
    if (bytes && ose::get32(request, 8) == 1)
      address = record(ose::get32(request, 12), bytes, name);
    else if (bytes && ose::get32(request, 8) == 0)
      if (void* memory = ose::arena::alloc_pages(bytes)) {
        address = ose::toWord32(memory);
        t_.regions[address] = {bytes, name, card_};
      }
    if (address) {
      ose::put32(reply, 4, 0);
      ose::put32(reply, 8, address);
      ose::put32(reply, 12, kMmsGranted);
    }
    ose::send(&reply, from);
  }

  // An IO range of the card's engine complex, whole pages: where the
  // complex the box made for the card maps it. Every module of the card
  // reaches the complex there, so a range is never refused as mapped
  // already.
  void io_range(uint32_t address, uint32_t bytes, ose::PROCESS from) {
    uint32_t status = 0;
    uint8_t* mapped = nullptr;
    hw::c14::C14Model* complex = card_complex();
    if (complex == nullptr)
      status = kMmsInvalidRegion;
    else if (bytes == 0 || bytes % 4096 != 0)
      status = kMmsInvalidSize;
    else if (address % 4096 != 0 || (mapped = hw::c14::c14_map(complex, address, bytes)) == nullptr)
      status = kMmsInvalidAddress;
    ose::SIGNAL* reply = ose::alloc(16, MMS_REGION_REPLY);
    ose::put32(reply, 4, status);
    ose::put32(reply, 8, status == 0 ? ose::toWord32(mapped) : 0);
    ose::put32(reply, 12, status == 0 ? kMmsGranted : 0);
    ose::send(&reply, from);
  }

  hw::c14::C14Model* card_complex() const {
    for (const auto& [address, r] : t_.regions)
      if (r.hardware && r.card == card_ && r.name == board::kCardC14Region)
        return ose::arena::fromWord32<hw::c14::C14Model>(address);
    return nullptr;
  }

  // Records the asker's own `bytes` at `address`: page-aligned, in the
  // arena, and clear of the regions the service gave. Records that overlap
  // it are of memory that went with its owner, and go. The address, or 0
  // when refused.
  uint32_t record(uint32_t address, uint32_t bytes, const std::string& name) {
    if (address % 4096 || !ose::arena::contains(reinterpret_cast<void*>(uintptr_t{address}), bytes)) return 0;
    const uint64_t end = uint64_t(address) + bytes;
    auto first = t_.regions.lower_bound(address);
    if (first != t_.regions.begin() && std::prev(first)->first + uint64_t(std::prev(first)->second.size) > address)
      --first;
    auto last = first;
    for (; last != t_.regions.end() && last->first < end; ++last)
      if (!last->second.recorded) return 0;
    t_.regions.erase(first, last);
    t_.regions[address] = {bytes, name, card_, false, true};
    return address;
  }

  // 0x77F6: +4 the region; 0x77F7: +4 status.
  void release(ose::SIGNAL*& sig, ose::OSBUFSIZE size, ose::PROCESS from) {
    bool released = size >= 8 && release_region(t_, ose::get32(sig, 4));
    ose::put32(sig, 4, released ? 0 : 1);
    answer(sig, from);
  }

  void free_memory(ose::SIGNAL*& sig, ose::PROCESS from) {
    sig = ose::resize(&sig, 16);
    ose::put32(sig, 4, 0);
    ose::put32(sig, 12, uint32_t(std::min<size_t>(ose::arena::available(), 0x7FFFFFFF)));
    answer(sig, from);
  }

  // One 0x77FF per at most 256 regions of the card's domain, then one with
  // status 1 that ends the list.
  void domains(ose::PROCESS from) {
    std::vector<std::pair<uint32_t, Region>> mine;
    for (const auto& [address, r] : t_.regions)
      if (r.card == card_) mine.emplace_back(address, r);
    size_t at = 0;
    do {
      size_t n = std::min(kMmsMaxEntriesPerDomain, mine.size() - at);
      ose::SIGNAL* d = ose::alloc(ose::OSBUFSIZE(56 + n * kMmsEntryBytes), MMS_DOMAIN_REPLY);
      std::memset(reinterpret_cast<uint8_t*>(d) + 4, 0, 52 + n * kMmsEntryBytes);
      ose::put32(d, 8, kDomainId);
      ose::put_text(d, 12, 32, "ram");
      ose::put32(d, 44, 1);
      ose::put32(d, 52, uint32_t(n));
      for (size_t i = 0; i < n; ++i) {
        size_t e = 56 + i * kMmsEntryBytes;
        const auto& [address, r] = mine[at + i];
        ose::put32(d, e, address);
        ose::put32(d, e + 4, r.size);
        ose::put_text(d, e + 8, 32, r.name.c_str());
        ose::put32(d, e + 44, kReadWrite);
        ose::put32(d, e + 48, 1);  // RAM
      }
      ose::send(&d, from);
      at += n;
    } while (at < mine.size());
    ose::SIGNAL* end = ose::alloc(8, MMS_DOMAIN_REPLY);
    ose::put32(end, 4, 1);
    ose::send(&end, from);
  }

  RegionTable& t_;
  uint32_t card_;
};

class MemoryCleanup {
 public:
  explicit MemoryCleanup(RegionTable& t) : t_(t) {}

  void serve() {
    for (;;) {
      ose::SIGNAL* sig = ose::receive(ose::kAnySignal);
      ose::PROCESS from = ose::sender(&sig);
      bool full = ose::sigsize(&sig) >= 12;
      switch (ose::get32(sig, 0)) {
        case MMS_CLEANUP_REGISTER:
          if (full) watch(ose::get32(sig, 4), ose::get32(sig, 8));
          break;
        case MMS_CLEANUP_CANCEL:
          if (full) forget(ose::get32(sig, 4), ose::get32(sig, 8));
          break;
        case MMS_CLEANUP_ACCESS_MODE: answer(sig, from); break;
        case kOwnerDied: owner_died(ose::get32(sig, 4), from); break;
        default: break;
      }
      if (sig) ose::free_buf(&sig);
    }
  }

 private:
  struct Watch {
    uint32_t region;
    ose::PROCESS owner;
    ose::OSATTREF ref;
  };

  void watch(uint32_t region, ose::PROCESS owner) {
    auto recorded = t_.regions.find(region);
    if (recorded != t_.regions.end() && recorded->second.recorded) recorded->second.owner = owner;
    ose::SIGNAL* notice = ose::alloc(8, kOwnerDied);
    ose::put32(notice, 4, region);
    watches_.push_back({region, owner, ose::attach(&notice, owner)});
  }

  void forget(uint32_t region, ose::PROCESS owner) {
    auto it = std::find_if(watches_.begin(), watches_.end(),
                           [&](const Watch& w) { return w.region == region && w.owner == owner; });
    if (it == watches_.end()) return;
    ose::detach(&it->ref);
    watches_.erase(it);
  }

  void owner_died(uint32_t region, ose::PROCESS owner) {
    auto it = std::find_if(watches_.begin(), watches_.end(),
                           [&](const Watch& w) { return w.region == region && w.owner == owner; });
    if (it == watches_.end()) return;
    watches_.erase(it);
    auto recorded = t_.regions.find(region);
    if (recorded != t_.regions.end() && recorded->second.recorded && recorded->second.owner != owner) return;
    release_region(t_, region);
  }

  RegionTable& t_;
  std::vector<Watch> watches_;
};

}  // namespace

void record_card_complex(RegionTable& t, uint32_t card, hw::c14::C14Model* complex) {
  t.regions[ose::toWord32(complex)] = {uint32_t(hw::c14::c14_model_bytes(complex)), board::kCardC14Region, card, true};
}

bool release_region(RegionTable& t, uint32_t address) {
  auto it = t.regions.find(address);
  if (it == t.regions.end() || it->second.hardware) return false;
  if (!it->second.recorded) ose::arena::free_pages(ose::fromWord32(address), it->second.size);
  t.regions.erase(it);
  return true;
}

ose::PROCESS start_memory_service(RegionTable& table) {
  ose::PROCESS pid = ose::create_process(
      ose::OS_PRI_PROC, "ose_mms", [&table] { MemoryService(table).serve(); }, 8192, 10, 0, 0, nullptr, 0, 0);
  ose::start(pid);
  return pid;
}

ose::PROCESS start_memory_cleanup(RegionTable& table) {
  ose::PROCESS pid = ose::create_process(
      ose::OS_PRI_PROC, "mms_cleanup", [&table] { MemoryCleanup(table).serve(); }, 8192, 10, 0, 0, nullptr, 0, 0);
  ose::start(pid);
  return pid;
}

}  // namespace appmgr
