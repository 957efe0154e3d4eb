// One named region of C14 or host memory carved into blocks at bring-up:
// ordinary blocks from the bottom, others from the top, fixed blocks at a
// given address at either end. Nothing is freed. Every failure is a slice
// error (fatal); its line names the region.
#pragma once

#include <cstdint>

#include "hw/api/c14_types.h"

namespace duza {

// A region of the bring-up.
class C14Resrc {
 public:
  explicit C14Resrc(const char* name) : name_(name) {}
  virtual ~C14Resrc() = default;

  const char* name() const { return name_; }
  static int debug() { return 5; }

 private:
  const char* name_;  // owned elsewhere
};

class C14ResrcMem : public C14Resrc {
 public:
  C14ResrcMem(const char* name, Address start, Address size);

  // In the bring-up's slot order.
  virtual Address size() const { return size_; }
  virtual Address avail() const { return top_ - next_; }
  virtual Address next() const { return next_; }
  virtual Address startAddr() const { return start_; }
  virtual Address endUnusedAddr() const { return top_; }

  // From the bottom; the alignment a power of two. Unless allowWaste, the
  // alignment may skip at most 0xFFFF bytes. 0 after a slice error.
  Address malloc(Address size, Address alignment, const char* text, bool allowWaste = false);
  // The same (nothing is cleared).
  Address calloc(Address size, Address alignment, const char* text, bool allowWaste = false);
  // Whether malloc of `size` at `alignment` (a power of two) finds room.
  bool fits(Address size, Address alignment) const;
  // From the top, under the same rules.
  Address mallocTop(Address size, Address alignment, const char* text, bool allowWaste = false);
  // Whether mallocTop of `size` at `alignment` (a power of two) finds room.
  bool fitsTop(Address size, Address alignment) const;
  // Rounded up to a multiple of the alignment (0 stays 0).
  Address align(Address address, Address alignment) const;
  // Claims [address, address + size) at the bottom (next moves above it) or
  // at the top (top moves to it), each checked by fixedAllocCheck first.
  Address botAlloc(Address address, Address size, const char* text);
  Address topAlloc(Address address, Address size, const char* text);
  // The block lies inside the region and between the two pointers.
  bool fixedAllocCheck(Address address, Address size) const;

 private:
  bool checkPowerOfTwo(Address alignment) const;
  bool checkWaste(Address size, Address alignment, Address waste, bool allowWaste) const;
  void outOf(Address size, Address alignment, Address available) const;

  Address size_;
  Address start_;
  Address next_;
  Address top_;
};

}  // namespace duza
