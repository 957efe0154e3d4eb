// The first-fit allocator of offsets behind policy memory.
#include "duza/system/util/address_allocator.h"

namespace duza {

namespace {

uint64_t end_of(const AddressBlock* block) { return uint64_t(block->offset) + block->length; }

}  // namespace

AddressAllocator::AddressAllocator(uint32_t start, uint32_t size, uint32_t granularity, ErrorOutput error)
    : start_(start),
      size_(size),
      granuleMask_(granularity - 1),
      granuleNotMask_(~(granularity - 1)),
      freeList_(new AddressBlock{start_, size, nullptr, nullptr}),
      error_(error) {}

AddressAllocator::~AddressAllocator() {
  // A corrupt list may loop on itself: stop at a self link.
  AddressBlock* node = freeList_;
  while (node != nullptr) {
    AddressBlock* next = node->next == node ? nullptr : node->next;
    delete node;
    node = next;
  }
}

bool AddressAllocator::round(uint32_t length, uint32_t& rounded) const {
  const uint64_t up = uint64_t(length) + granuleMask_;
  if (up > UINT32_MAX) return false;
  rounded = uint32_t(up) & granuleNotMask_;
  return true;
}

AddressBlock* AddressAllocator::allocate(uint32_t length) {
  uint32_t rounded = 0;
  if (!round(length, rounded)) return nullptr;
  for (AddressBlock* range = freeList_; range != nullptr; range = range->next) {
    if (corrupt(range)) return nullptr;
    if (range->length < rounded) continue;
    if (range->length == rounded) return remove(range);
    range->length -= rounded;
    return new AddressBlock{range->offset + range->length, rounded, nullptr, nullptr};
  }
  return nullptr;
}

AddressBlock* AddressAllocator::allocate(uint32_t length, uint32_t address) {
  uint32_t rounded = 0;
  if ((address & granuleMask_) != 0 || !round(length, rounded)) return nullptr;
  AddressBlock* range = find(rounded, address);
  if (range == nullptr) return nullptr;
  remove(range);
  if (range->offset < address) {
    free(new AddressBlock{range->offset, address - range->offset, nullptr, nullptr});
    range->length -= address - range->offset;
    range->offset = address;
  }
  if (range->length > rounded) {
    free(new AddressBlock{address + rounded, range->length - rounded, nullptr, nullptr});
    range->length = rounded;
  }
  return range;
}

AddressBlock* AddressAllocator::reallocate(AddressBlock* block, uint32_t length) {
  uint32_t rounded = 0;
  if (!round(length, rounded)) return nullptr;
  if (block->length > rounded) {
    const uint32_t top = block->length - rounded;
    block->length = rounded;
    free(new AddressBlock{block->offset + rounded, top, nullptr, nullptr});
  } else if (block->length < rounded) {
    const uint32_t wanted = rounded - block->length;
    const uint64_t end = end_of(block);
    if (end > UINT32_MAX) return nullptr;
    AddressBlock* successor = find(wanted, uint32_t(end));
    if (successor == nullptr || successor->offset != end) return nullptr;
    remove(successor);
    if (successor->length > wanted) {
      free(new AddressBlock{successor->offset + wanted, successor->length - wanted, nullptr, nullptr});
    }
    block->length = rounded;
    delete successor;
  }
  return block;
}

void AddressAllocator::free(AddressBlock* block) {
  if (block == nullptr) return;
  for (AddressBlock* range = freeList_; range != nullptr; range = range->next) {
    if (corrupt(range)) return;
    if (end_of(range) == block->offset) {
      range->length += block->length;
      delete block;
      while (range->next != nullptr && end_of(range) == range->next->offset) {
        AddressBlock* absorbed = remove(range->next);
        range->length += absorbed->length;
        delete absorbed;
      }
      return;
    }
    if (end_of(block) == range->offset) {
      range->offset = block->offset;
      range->length += block->length;
      delete block;
      return;
    }
    if (range->offset > block->offset) {
      insertBefore(block, range);
      return;
    }
  }
  append(block);
}

AddressBlock* AddressAllocator::find(uint32_t length, uint32_t address) const {
  for (AddressBlock* range = freeList_; range != nullptr; range = range->next) {
    if (corrupt(range)) return nullptr;
    if (range->offset <= address && end_of(range) >= uint64_t(address) + length) return range;
  }
  return nullptr;
}

AddressBlock* AddressAllocator::remove(AddressBlock* block) {
  if (block->previous != nullptr) {
    block->previous->next = block->next;
  } else if (freeList_ == block) {
    freeList_ = block->next;
  }
  if (block->next != nullptr) block->next->previous = block->previous;
  block->previous = nullptr;
  block->next = nullptr;
  return block;
}

uint32_t AddressAllocator::freememory() const {
  uint32_t sum = 0;
  for (const AddressBlock* range = freeList_; range != nullptr && !corrupt(range); range = range->next)
    sum += range->length;
  return sum;
}

uint32_t AddressAllocator::maxcontiguousmemory() const {
  uint32_t longest = 0;
  for (const AddressBlock* range = freeList_; range != nullptr && !corrupt(range); range = range->next)
    if (range->length > longest) longest = range->length;
  return longest;
}

void AddressAllocator::insertBefore(AddressBlock* block, AddressBlock* successor) {
  block->next = successor;
  block->previous = successor->previous;
  if (successor->previous != nullptr) {
    successor->previous->next = block;
  } else {
    freeList_ = block;
  }
  successor->previous = block;
}

void AddressAllocator::append(AddressBlock* block) {
  block->next = nullptr;
  block->previous = nullptr;
  if (freeList_ == nullptr) {
    freeList_ = block;
    return;
  }
  AddressBlock* last = freeList_;
  while (last->next != nullptr && last->next != last) last = last->next;
  last->next = block;
  block->previous = last;
}

bool AddressAllocator::corrupt(const AddressBlock* node) const {
  const char* text = nullptr;
  if (node == freeList_ && node->previous != nullptr) {
    text = "AddressAllocator freelist head node is corrupt (previous != NULL)\n";
  } else if (node->next == node || node->previous == node) {
    text = "AddressAllocator freelist node is corrupt (points to self)\n";
  }
  if (text == nullptr) return false;
  oOut << "%Error: " << text;
  if (error_ != nullptr) error_(oOut);
  return true;
}

}  // namespace duza
