// The chips' DRAMs the model keeps in pages (the CMP's window, the TTE's
// memory): a page is made from the model's pool on the first write that
// stores a nonzero byte into it; a page never written reads zero. The
// bring-up zeroes far more of them (the flight table, the trace buffer, a
// controller's whole memory) than it writes.
#include <algorithm>
#include <cstring>

#include "model_state.h"
#include "ose/robust_lock.h"

namespace hw::c14 {
namespace {

// The memory that holds all of [address, address + bytes), or nullptr.
const PagedMemory* memory_of(uint64_t address, uint64_t bytes) {
  for (const PagedMemory& m : kPagedMemories)
    if (address >= m.address && address - m.address < m.bytes && bytes <= m.bytes - (address - m.address)) return &m;
  return nullptr;
}

// The directory's entry of the page at `address` of `m`: the memories'
// pages follow one another in the directory, in the table's order.
uint32_t page_of(const PagedMemory& m, uint64_t address) {
  uint64_t first = 0;
  for (const PagedMemory* before = kPagedMemories; before != &m; ++before) first += before->bytes / kPageBytes;
  return uint32_t(first + (address - m.address) / kPageBytes);
}

// The pool's bytes holding `page`, nullptr while it was never written.
uint8_t* page_bytes(C14Model* model, uint32_t page) {
  const uint32_t slot = __atomic_load_n(&model->pageDirectory[page], __ATOMIC_ACQUIRE);
  return slot == 0 ? nullptr : model->pagePool + size_t(slot - 1) * kPageBytes;
}

// step(page, offset in the page, offset in the range, bytes) for each piece
// of [address, address + bytes) of `m` that lies within one page.
template <class Step>
void for_each_piece(const PagedMemory& m, uint64_t address, uint32_t bytes, Step step) {
  for (uint32_t done = 0; done < bytes;) {
    const uint64_t at = address + done;
    const auto offset = uint32_t((at - m.address) % kPageBytes);
    const uint32_t n = std::min(bytes - done, kPageBytes - offset);
    step(page_of(m, at), offset, done, n);
    done += n;
  }
}

bool all_zero(const uint8_t* p, uint32_t bytes) { return p[0] == 0 && std::memcmp(p, p + 1, bytes - 1) == 0; }

// Makes the pages a write of `from` needs: those never written that it
// stores a nonzero byte into. False, and none made, when the pool lacks room.
bool make_pages(C14Model* model, const PagedMemory& m, uint64_t address, const uint8_t* from, uint32_t bytes) {
  ose::RobustLocked held(&model->pagedMemoryLock);
  auto needs_page = [&](uint32_t page, uint32_t done, uint32_t n) {
    return page_bytes(model, page) == nullptr && !all_zero(from + done, n);
  };
  uint32_t needed = 0;
  for_each_piece(m, address, bytes, [&](uint32_t page, uint32_t, uint32_t done, uint32_t n) {
    if (needs_page(page, done, n)) ++needed;
  });
  if (needed > model->poolPages - model->pagesMade) return false;
  for_each_piece(m, address, bytes, [&](uint32_t page, uint32_t, uint32_t done, uint32_t n) {
    if (!needs_page(page, done, n)) return;
    const uint32_t slot = model->pagesMade;
    std::memset(model->pagePool + size_t(slot) * kPageBytes, 0, kPageBytes);
    __atomic_store_n(&model->pagesMade, slot + 1, __ATOMIC_RELEASE);
    __atomic_store_n(&model->pageDirectory[page], slot + 1, __ATOMIC_RELEASE);
  });
  return true;
}

}  // namespace

bool c14_in_paged_memory(uint64_t address, uint32_t bytes) { return memory_of(address, bytes) != nullptr; }

bool c14_read_paged_memory(C14Model* model, uint64_t address, void* to, uint32_t bytes) {
  const PagedMemory* m = memory_of(address, bytes);
  if (m == nullptr) return false;
  auto* into = static_cast<uint8_t*>(to);
  for_each_piece(*m, address, bytes, [&](uint32_t page, uint32_t offset, uint32_t done, uint32_t n) {
    if (const uint8_t* p = page_bytes(model, page))
      std::memcpy(into + done, p + offset, n);
    else
      std::memset(into + done, 0, n);
  });
  return true;
}

bool c14_write_paged_memory(C14Model* model, uint64_t address, const void* from, uint32_t bytes) {
  const PagedMemory* m = memory_of(address, bytes);
  if (m == nullptr) return false;
  const auto* source = static_cast<const uint8_t*>(from);
  if (source != nullptr && !make_pages(model, *m, address, source, bytes)) return false;
  for_each_piece(*m, address, bytes, [&](uint32_t page, uint32_t offset, uint32_t done, uint32_t n) {
    uint8_t* p = page_bytes(model, page);
    if (p == nullptr) return;  // zeros into a page never written
    if (source != nullptr)
      std::memcpy(p + offset, source + done, n);
    else
      std::memset(p + offset, 0, n);
  });
  return true;
}

bool model::paged_page_made(C14Model* model, uint64_t address) {
  const PagedMemory* m = memory_of(address, 1);
  return m != nullptr && page_bytes(model, page_of(*m, address)) != nullptr;
}

uint8_t* model::paged_bytes(C14Model* model, uint64_t address) {
  const PagedMemory* m = memory_of(address, 1);
  if (m == nullptr) return nullptr;
  uint8_t* page = page_bytes(model, page_of(*m, address));
  return page == nullptr ? nullptr : page + (address - m->address) % kPageBytes;
}

uint32_t c14_pages_made(const C14Model* model) { return __atomic_load_n(&model->pagesMade, __ATOMIC_ACQUIRE); }

}  // namespace hw::c14
