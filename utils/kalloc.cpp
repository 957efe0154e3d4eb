// Signal buffers and zeroed heap blocks.

#include "utils/kalloc.h"

#include <cstring>
#include <optional>

#include "appmgr/signals/pool_info.h"
#include "loadmod/heap/heap.h"
#include "library_state.h"
#include "ose/arena.h"
#include "ose/bytes.h"
#include "ose/services.h"

namespace utils {
namespace {

namespace pool = appmgr::pool_info;

// The handle of "kos_pool_info", 0 until the entry is found.
uint32_t g_pool_info_bios_handle = 0;

}  // namespace

void forget_kalloc_state() { g_pool_info_bios_handle = 0; }

ose::SIGNAL* kalloc(ose::OSBUFSIZE size, ose::SIGSELECT signo) {
  if (!g_pool_info_bios_handle) g_pool_info_bios_handle = ose::bios_open("kos_pool_info");
  if (g_pool_info_bios_handle) {
    uint8_t request[pool::kRequestBytes] = {};
    ose::put32(request, pool::kCode, pool::kAllocate);
    ose::put32(request, pool::kCaller, ose::current_process());
    ose::put32(request, pool::kSize, size);
    if (ose::bios_call(g_pool_info_bios_handle, reinterpret_cast<ose::OSADDRESS>(request))) {
      if (!ose::get32(request, pool::kGiven)) {
        kalloc_failed(request);
        return nullptr;
      }
      auto* sig = ose::fromWord32<ose::SIGNAL>(ose::get32(request, pool::kBuffer));
      ose::put32(sig, 0, signo);
      return sig;
    }
  }
  return ose::alloc(size, signo);
}

bool kalloc_fits(uint64_t size) {
  const std::optional<ose::PoolInfo> pool = ose::get_poolcb(ose::get_sig_poolid(ose::current_process()));
  return pool && !pool->sigsizes.empty() && size <= pool->sigsizes.back();
}

void kalloc_reserve(ose::OSADDRESS reserve) { ose::set_envp(ose::current_process(), "KOSALLOC_RESERVE", reserve); }

void kalloc_failed(const void*) {}

namespace {

ose::SIGNAL* zeroed(ose::SIGNAL* sig, ose::OSBUFSIZE size, ose::SIGSELECT signo) {
  if (!sig) return nullptr;
  std::memset(sig, 0, size);
  ose::put32(sig, 0, signo);
  return sig;
}

}  // namespace

ose::SIGNAL* balloc(ose::OSBUFSIZE size, ose::SIGSELECT signo) { return zeroed(ose::alloc(size, signo), size, signo); }

ose::SIGNAL* bkalloc(ose::OSBUFSIZE size, ose::SIGSELECT signo) { return zeroed(kalloc(size, signo), size, signo); }

ose::SIGNAL* sig_copy(ose::SIGNAL* sig) {
  ose::OSBUFSIZE size = ose::sigsize(&sig);
  ose::SIGNAL* copy = kalloc(size, ose::get32(sig, 0));
  if (copy) std::memcpy(copy, sig, size);
  return copy;
}

void* bmalloc(size_t size) { return loadmod::calloc(1, size); }

void bfree(void* block) { loadmod::free(block); }

}  // namespace utils
