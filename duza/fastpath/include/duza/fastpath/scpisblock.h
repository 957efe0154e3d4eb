// The subscriber's SBlock: its block of the DLE's policy memory, which the
// slot's control point hands out. The subscriber manager asks for it
// (OS_SBCF) and gives it back (OS_SBDC); the fast path asks the control
// point, records where the block lies, sets the policy engine's window to
// it and answers with its base and length. OS_CPPM is acknowledged.
#pragma once

#include <cstdint>

#include "duza/fastpath/scpitable.h"
#include "duza/system/c14vi_signals.h"
#include "ose/ose.h"

namespace duza {

enum scpisblock_State : uint32_t { SCPISBLOCK_STATE_DEALLOCATED = 0, SCPISBLOCK_STATE_ALLOCATED = 1 };

// The states of the SBlock request context.
enum : uint32_t {
  SCPISBLOCK_IDLE = 0,
  SCPISBLOCK_ALLOCATING = 1,
  SCPISBLOCK_FREEING = 2,
  SCPISBLOCK_COPYING = 3,
};

inline constexpr ose::SIGSELECT OS_SBCF = 0x190e;
inline constexpr ose::SIGSELECT OS_SBDC = 0x190f;
inline constexpr ose::SIGSELECT OS_CPPM = 0x1910;
inline constexpr ose::SIGSELECT kC14mAllocSBlock = vi_signals::kAllocSBlock;
inline constexpr ose::SIGSELECT kC14mAllocSBlockAnswer = vi_signals::kAllocSBlockAnswer;
inline constexpr ose::SIGSELECT kC14mFreeSBlock = vi_signals::kFreeSBlock;
inline constexpr ose::SIGSELECT kC14mFreeSBlockAnswer = vi_signals::kFreeSBlockAnswer;

class scpiSBlockManager {
 public:
  static const char* getStateDescription(uint32_t state);
  void dumpSBlockEntry(scpitable_PrintFn print) const;

  uint32_t state = SCPISBLOCK_STATE_DEALLOCATED;
  uint32_t base = 0;
  uint32_t length = 0;
};

// Dispatch handlers (user: the global data's word).
int scpisblock_processOsmConfigureSignal(ose::SIGNAL* sig, uint32_t user);              // 0x190e
int scpisblock_processOsmDeconfigureSignal(ose::SIGNAL* sig, uint32_t user);            // 0x190f
int scpisblock_processOsmCopyPolicyMemoryChunkSignal(ose::SIGNAL* sig, uint32_t user);  // 0x1910
// The control point's answers; taken only from it, and only while the
// context waits for them (otherwise dropped with a warning).
int scpisblock_processC14MAllocSBlockResponseSignal(ose::SIGNAL* sig, uint32_t user);  // 0x88f
int scpisblock_processC14MFreeSBlockResponseSignal(ose::SIGNAL* sig, uint32_t user);   // 0x891

}  // namespace duza
