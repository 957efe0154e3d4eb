// The region allocator. A failed allocation leaves both pointers where they
// were: the error is fatal for the slice, but what its line reports (the
// space available) is then the space before the attempt.
#include "duza/system/c14resrc_mem.h"

#include <cstdio>

#include "duza/system/c14acc.h"
#include "duza/system/util/util_line.h"
#include "hw/api/c14_report.h"

namespace duza {

namespace {

bool isPowerOfTwo(Address value) { return value != 0 && (value & (value - 1)) == 0; }

}  // namespace

C14ResrcMem::C14ResrcMem(const char* name, Address start, Address size)
    : C14Resrc(name), size_(size), start_(start), next_(start), top_(start + size) {}

// The region's name stands in the line header where the unit would.
#define RESRC_ERROR(...) c14HandleSliceError(utilLine(__FILE__, __LINE__, name(), 0) << "%Error: " << __VA_ARGS__)

bool C14ResrcMem::checkPowerOfTwo(Address alignment) const {
  if (isPowerOfTwo(alignment)) return true;
  RESRC_ERROR("Allocation with an alignment of " << C14AddrText(alignment) << ", which is not a power of two!\n");
  return false;
}

bool C14ResrcMem::checkWaste(Address size, Address alignment, Address waste, bool allowWaste) const {
  if (allowWaste || waste < 0x10000) return true;
  RESRC_ERROR("Allocation of " << C14Figure(size) << " bytes with an alignment of " << C14Figure(alignment)
                               << " bytes is wasting " << C14Figure(waste) << " bytes!\n");
  return false;
}

void C14ResrcMem::outOf(Address size, Address alignment, Address available) const {
  RESRC_ERROR("Out of " << name() << " memory!  Asked for " << C14Figure(size) << " bytes with an alignment of "
                        << C14Figure(alignment) << " bytes, " << C14Figure(available) << " avail\n");
}

Address C14ResrcMem::malloc(Address size, Address alignment, const char* text, bool allowWaste) {
  if (!checkPowerOfTwo(alignment)) return 0;
  Address block = align(next_, alignment);
  if (!checkWaste(size, alignment, block - next_, allowWaste)) return 0;
  if (!fits(size, alignment)) {
    outOf(size, alignment, avail());
    return 0;
  }
  next_ = block + size;
  C14Acc::memInfo(block, uint32_t(size), text);
  return block;
}

bool C14ResrcMem::fits(Address size, Address alignment) const {
  const Address block = ((next_ - 1) & ~(alignment - 1)) + alignment;
  const Address end = block + size;
  return block >= next_ && end >= block && end <= start_ + size_ && end <= top_;
}

Address C14ResrcMem::calloc(Address size, Address alignment, const char* text, bool allowWaste) {
  return malloc(size, alignment, text, allowWaste);
}

Address C14ResrcMem::mallocTop(Address size, Address alignment, const char* text, bool allowWaste) {
  if (!checkPowerOfTwo(alignment)) return 0;
  Address wanted = top_ - size;
  Address block = wanted & ~(alignment - 1);
  if (!checkWaste(size, alignment, wanted - block, allowWaste)) return 0;
  if (!fitsTop(size, alignment)) {
    outOf(size, alignment, avail());
    return 0;
  }
  top_ = block;
  C14Acc::memInfo(block, uint32_t(size), text);
  return block;
}

bool C14ResrcMem::fitsTop(Address size, Address alignment) const {
  const Address block = (top_ - size) & ~(alignment - 1);
  return size <= top_ && block >= start_ && block >= next_ && block <= start_ + size_;
}

Address C14ResrcMem::align(Address address, Address alignment) const {
  if (!isPowerOfTwo(alignment)) {
    RESRC_ERROR("Cannot align an address to (N * " << C14Figure(alignment) << "); it is not a power of two!\n");
    return address;
  }
  return ((address - 1) & ~(alignment - 1)) + alignment;
}

bool C14ResrcMem::fixedAllocCheck(Address address, Address size) const {
  Address end = address + size;
  if (address < start_ || end < address || end > start_ + size_) {
    char text[16];
    std::snprintf(text, sizeof text, "%x", unsigned(size));
    RESRC_ERROR("Requested block (0x" << C14AddrText(address) << "+[0..0x" << text << "-1]) falls outside of " << name()
                                      << " memory.\n");
    return false;
  }
  if (address < next_ || end > top_) {
    RESRC_ERROR("Requested block (0x" << C14AddrText(address) << "+[0..0x" << C14AddrText(size)
                                      << "-1] overlaps prior allocations (up to 0x" << C14AddrText(next_)
                                      << " and beyond 0x" << C14AddrText(top_) << ") in " << name() << " memory.\n");
    return false;
  }
  return true;
}

Address C14ResrcMem::botAlloc(Address address, Address size, const char* text) {
  if (!fixedAllocCheck(address, size)) return 0;
  next_ = address + size;
  C14Acc::memInfo(address, uint32_t(size), text);
  return address;
}

Address C14ResrcMem::topAlloc(Address address, Address size, const char* text) {
  if (!fixedAllocCheck(address, size)) return 0;
  top_ = address;
  C14Acc::memInfo(address, uint32_t(size), text);
  return address;
}

#undef RESRC_ERROR

}  // namespace duza
