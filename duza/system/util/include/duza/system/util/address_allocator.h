// Offsets within a region of memory that this process manages but does not
// address itself (the policy memory of a forwarding slice, written by the
// slice where it is told to): ranges of whole granules handed out first fit
// and cut from the end of the free range, given back with merging.
//
// The allocator never touches the region; it keeps only its free list, the
// free ranges in ascending offset order. A range handed out belongs to its
// holder until given back with free() or resized with reallocate(), either
// of which may merge (part of) it into a free range and delete it.
#pragma once

#include <cstdint>

#include "duza/system/util/duza_ostringstream.h"

namespace duza {

// One range of an AddressAllocator; previous and next link it while it is
// on the free list.
struct AddressBlock {
  uint32_t offset = 0;
  uint32_t length = 0;
  AddressBlock* previous = nullptr;
  AddressBlock* next = nullptr;
};

class AddressAllocator {
 public:
  // Where a corrupt free list is reported: the text, built on oOut, is
  // handed over complete ("%Error: ..." ending in a line break). The
  // subscriber manager passes its slice-error output, which ends the
  // process.
  using ErrorOutput = void (*)(duzaOstringstream& text);

  // Offsets [start, start + size) in granules of `granularity`, a power of
  // two; one free range {start, size}. Without a start the region begins
  // at offset 0.
  AddressAllocator(uint32_t start, uint32_t size, uint32_t granularity, ErrorOutput error);
  AddressAllocator(uint32_t size, uint32_t granularity, ErrorOutput error)
      : AddressAllocator(0, size, granularity, error) {}
  // Deletes the free ranges; ranges still held stay their holders'.
  ~AddressAllocator();
  AddressAllocator(const AddressAllocator&) = delete;
  AddressAllocator& operator=(const AddressAllocator&) = delete;

  // `length` rounded up to whole granules, from the first free range long
  // enough: the range itself when it fits exactly, else a range cut from
  // its end. Null when no free range is long enough.
  AddressBlock* allocate(uint32_t length);
  // The range of `length` (rounded up) starting exactly at `address`, a
  // multiple of the granularity; the free parts around it stay free. Null
  // when the address is not aligned or the range is not wholly free.
  AddressBlock* allocate(uint32_t length, uint32_t address);
  // Resizes a range held in place to `length` rounded up; it keeps its
  // offset. Shrinking gives its top back to the free list; growing takes
  // the front of the free range that starts where it ends. Returns the
  // block, or null (and the block unchanged) when that free range is
  // missing or too short, or the length passes 32 bits.
  AddressBlock* reallocate(AddressBlock* block, uint32_t length);
  // Gives a range back: merged into the free range ending where it starts
  // (which then absorbs the ranges it reaches), else into the front of the
  // one starting where it ends, else inserted in order.
  void free(AddressBlock* block);
  // The first free range holding [address, address + length), or null.
  AddressBlock* find(uint32_t length, uint32_t address) const;
  // Unlinks a free range, clears its links and returns it.
  AddressBlock* remove(AddressBlock* block);
  // The sum of the free ranges' lengths, and the longest (0 when none).
  uint32_t freememory() const;
  uint32_t maxcontiguousmemory() const;

  uint32_t start() const { return start_; }
  uint32_t size() const { return size_; }
  const AddressBlock* freeList() const { return freeList_; }

 private:
  // `length` rounded up to whole granules; false when that passes 32 bits.
  bool round(uint32_t length, uint32_t& rounded) const;
  void insertBefore(AddressBlock* block, AddressBlock* successor);
  void append(AddressBlock* block);
  // Reports a corrupt free list; true when `node` is corrupt.
  bool corrupt(const AddressBlock* node) const;

  uint32_t start_;
  uint32_t size_;
  uint32_t granuleMask_;     // granularity - 1
  uint32_t granuleNotMask_;  // its complement
  AddressBlock* freeList_;
  ErrorOutput error_;
};

}  // namespace duza
