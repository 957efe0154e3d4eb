// The layer-7 engine as its boot leaves it on the slice's model, for a
// subscriber's scrub: its memory registers, its Get-Object ring, and
// session context blocks a test plants at the memory's top.
#pragma once

#include <cstdint>

#include "boot_on_model.h"
#include "dle_private_class_vregs.h"
#include "hw/api/boot/c14boot.h"
#include "hw/c14/c14.h"

namespace duza::test {

inline constexpr uint64_t kDleMemSubscr = 0x2034001000;
inline constexpr uint32_t kDleScbBytes = 64;

inline uint64_t dleRingRegister(Subscr s) { return hw::c14::kDleGetObjRings + 4 * s; }

class DleOnModel : public BootOnModel {
 protected:
  static C14BootDle& dle() { return C14Boot::c14.dle; }

  // The DLE as its boot leaves it for `sessions256k` x 256k sessions: the
  // rings at the memory's start, the session context blocks at its top,
  // subscriber `s` with valid memory and an enabled ring as asked.
  void layOutDle(uint32_t sessions256k, Subscr s, bool memValid = true, bool ring = true) {
    setReg(hw::c14::kDleMemConfigRegister, 1u << 15 | sessions256k);
    // The blocks at the top, above the rings and the model's own 2 MB.
    dle().m_dleRamEndAddr = hw::c14::kDleRam + (16 << 20) + uint64_t(sessions256k) * 262144 * kDleScbBytes;
    setReg(kDleMemSubscr + 8 * s, memValid ? 1u << 31 | 4u << 18 : 0);
    setReg(dleRingRegister(s), ring ? 0x01000000u | 20u << 10 : 0);
  }

  static uint64_t scbAddress(uint32_t id) { return dle().m_dleRamEndAddr - kDleScbBytes * (uint64_t(id) + 1); }

  void plant(uint32_t id, Subscr s, uint32_t state, uint32_t sourceChip) {
    DleSessCtxBlk scb{};
    scb.setsubscr(s);
    scb.setscbState(state);
    scb.setsourceChip(sourceChip);
    scb.setstreamId(0x1234);
    ASSERT_TRUE(hw::c14::c14_write_paged_memory(model_, scbAddress(id), scb.bytes, kDleScbBytes));
  }
  DleSessCtxBlk planted(uint32_t id) {
    DleSessCtxBlk scb{};
    hw::c14::c14_read_paged_memory(model_, scbAddress(id), scb.bytes, kDleScbBytes);
    return scb;
  }
};

}  // namespace duza::test
