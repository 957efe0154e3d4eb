// The policy memory's pool as the control point counts it: 256 KiB pages,
// split into a private and a shared part by the configured shared ratio,
// and the most pages a vSwitch's block may span, derived from its
// guaranteed minimum.
#pragma once

#include <cstdint>

namespace duza {

struct SBlockPartition {
  static constexpr uint32_t kPageBytes = 0x40000;
  static constexpr uint32_t kMaxPages = 64;  // the DLE's register spans 64 pages
  static constexpr uint32_t kPoolAlign = 0x100000;
  // The DLE's policy-memory window, which shows DLE memory from its start:
  // the pool's and the blocks' offsets are offsets in it.
  static constexpr uint64_t kPolicyWindow = 0x2040000000;

  // Pages of `bytes`, a part page counting as one.
  static uint32_t bytesToPages(uint32_t bytes) { return bytes / kPageBytes + (bytes % kPageBytes != 0 ? 1 : 0); }
  // The pool's length: what the DLE region still has, down to whole MiB.
  static uint32_t poolBytes(uint32_t available) { return available & ~(kPoolAlign - 1); }

  // The split of `pages` by `sharedRatio` (0.0 to 1.0). The two pairs cut
  // on different sides: totalPrivate drops the fraction of the private
  // part, shownShared that of the shared part.
  struct Split {
    uint32_t total = 0;
    uint32_t totalPrivate = 0, totalShared = 0;  // what the limits derive from
    uint32_t shownPrivate = 0, shownShared = 0;  // the statistics row's figures
  };
  static Split split(uint32_t pages, double sharedRatio);

  // min(64, gMin x private pages + 1), gMin the vSwitch's guaranteed
  // minimum as the roster layer keeps it (a percentage, used unscaled).
  static uint32_t pagesMax(uint32_t gMin, uint32_t privatePages);

  // A vSwitch's Get-Object ring register: the payload limit in 256-byte
  // units (bits 31-24), the ring empty.
  static uint32_t getObjRingsWord(uint32_t dleMaxHdrLen) { return (dleMaxHdrLen / 256 & 0xFF) << 24; }
};

}  // namespace duza
