// The pool's pages, their split and the per-vSwitch maximum.
#include "duza/system/sblock_partition.h"

namespace duza {

SBlockPartition::Split SBlockPartition::split(uint32_t pages, double sharedRatio) {
  Split s;
  s.total = pages;
  s.totalPrivate = uint32_t(double(pages) - double(pages) * sharedRatio);
  s.totalShared = pages - s.totalPrivate;
  s.shownShared = uint32_t(double(pages) * sharedRatio);
  s.shownPrivate = pages - s.shownShared;
  return s;
}

uint32_t SBlockPartition::pagesMax(uint32_t gMin, uint32_t privatePages) {
  const double derived = double(gMin) * double(privatePages) + 1.0;
  return derived >= double(kMaxPages) ? kMaxPages : uint32_t(derived);
}

}  // namespace duza
