// The CMP's DRAM: a window whose pages are made from the model's pool on
// the first write that stores a nonzero byte into them; a page never
// written reads zero. The bring-up zeroes far more of it (the flight table,
// the trace buffer) than it writes.
#include <algorithm>
#include <cstring>

#include "model_state.h"
#include "ose/robust_lock.h"

namespace hw::c14 {
namespace {

uint32_t page_of(uint32_t address) { return (address - kCmpMemory) / kCmpPageBytes; }

// The pool's bytes holding `page` of the window, nullptr while it was never
// written.
uint8_t* page_bytes(C14Model* model, uint32_t page) {
  const uint32_t slot = __atomic_load_n(&model->cmpPageDirectory[page], __ATOMIC_ACQUIRE);
  return slot == 0 ? nullptr : model->cmpPool + size_t(slot - 1) * kCmpPageBytes;
}

// step(page, offset in the page, offset in the range, bytes) for each piece
// of [address, address + bytes) that lies within one page.
template <class Step>
void for_each_piece(uint32_t address, uint32_t bytes, Step step) {
  for (uint32_t done = 0; done < bytes;) {
    const uint32_t at = address + done;
    const uint32_t offset = (at - kCmpMemory) % kCmpPageBytes;
    const uint32_t n = std::min(bytes - done, kCmpPageBytes - offset);
    step(page_of(at), offset, done, n);
    done += n;
  }
}

bool all_zero(const uint8_t* p, uint32_t bytes) { return p[0] == 0 && std::memcmp(p, p + 1, bytes - 1) == 0; }

// Makes the pages a write of `from` needs: those never written that it
// stores a nonzero byte into. False, and none made, when the pool lacks room.
bool make_pages(C14Model* model, uint32_t address, const uint8_t* from, uint32_t bytes) {
  ose::RobustLocked held(&model->cmpMemoryLock);
  auto needs_page = [&](uint32_t page, uint32_t done, uint32_t n) {
    return page_bytes(model, page) == nullptr && !all_zero(from + done, n);
  };
  uint32_t needed = 0;
  for_each_piece(address, bytes, [&](uint32_t page, uint32_t, uint32_t done, uint32_t n) {
    if (needs_page(page, done, n)) ++needed;
  });
  if (needed > model->cmpPoolPages - model->cmpPagesMade) return false;
  for_each_piece(address, bytes, [&](uint32_t page, uint32_t, uint32_t done, uint32_t n) {
    if (!needs_page(page, done, n)) return;
    const uint32_t slot = model->cmpPagesMade;
    std::memset(model->cmpPool + size_t(slot) * kCmpPageBytes, 0, kCmpPageBytes);
    __atomic_store_n(&model->cmpPagesMade, slot + 1, __ATOMIC_RELEASE);
    __atomic_store_n(&model->cmpPageDirectory[page], slot + 1, __ATOMIC_RELEASE);
  });
  return true;
}

}  // namespace

bool c14_in_cmp_memory(uint32_t address, uint32_t bytes) {
  return address >= kCmpMemory && address - kCmpMemory < kCmpMemoryBytes &&
         bytes <= kCmpMemoryBytes - (address - kCmpMemory);
}

bool c14_read_cmp_memory(C14Model* model, uint32_t address, void* to, uint32_t bytes) {
  if (!c14_in_cmp_memory(address, bytes)) return false;
  auto* into = static_cast<uint8_t*>(to);
  for_each_piece(address, bytes, [&](uint32_t page, uint32_t offset, uint32_t done, uint32_t n) {
    if (const uint8_t* p = page_bytes(model, page))
      std::memcpy(into + done, p + offset, n);
    else
      std::memset(into + done, 0, n);
  });
  return true;
}

bool c14_write_cmp_memory(C14Model* model, uint32_t address, const void* from, uint32_t bytes) {
  if (!c14_in_cmp_memory(address, bytes)) return false;
  const auto* source = static_cast<const uint8_t*>(from);
  if (source != nullptr && !make_pages(model, address, source, bytes)) return false;
  for_each_piece(address, bytes, [&](uint32_t page, uint32_t offset, uint32_t done, uint32_t n) {
    uint8_t* p = page_bytes(model, page);
    if (p == nullptr) return;  // zeros into a page never written
    if (source != nullptr)
      std::memcpy(p + offset, source + done, n);
    else
      std::memset(p + offset, 0, n);
  });
  return true;
}

uint32_t c14_cmp_pages_made(const C14Model* model) { return __atomic_load_n(&model->cmpPagesMade, __ATOMIC_ACQUIRE); }

}  // namespace hw::c14
