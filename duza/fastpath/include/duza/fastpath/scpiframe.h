// The request contexts: one per kind of configured entity, through which
// the fast path works the subscriber manager's requests of that kind one at
// a time, queueing those that arrive while one is in work.
#pragma once

#include <cstdint>

#include "duza/system/dbl_ll.h"
#include "ose/ose.h"

namespace duza {

// The kinds in the order of the contexts in the global data.
enum scpiframe_Kind : uint32_t {
  SCPIFRAME_SG,
  SCPIFRAME_VS,
  SCPIFRAME_RS,
  SCPIFRAME_QP,
  SCPIFRAME_PP,
  SCPIFRAME_SBLOCK,
  SCPIFRAME_PIPP,
  SCPIFRAME_KINDS,
};

struct scpiframe_StateMachine {
  static constexpr uint32_t kNameBytes = 16;

  scpiframe_StateMachine();

  // Names the context for the traces (cut to 15 characters).
  void setName(const char* text);

  uint32_t state = 0;     // 0: idle; else a request of the kind is in work
  uint32_t entityId = 0;  // the entity worked on, kept after its request
  dbl_ll_list waiting;    // links holding the requests that came while busy
  ose::SIGNAL* inWork = nullptr;
  uint32_t debugLevel = 0;  // 999: the context traces its requests
  char name[kNameBytes] = {};
};

// Names the first six contexts by their kinds; the proxy-IP pools' keeps
// the name it was built with.
void scpiframe_nameContexts(scpiframe_StateMachine (&contexts)[SCPIFRAME_KINDS]);

// The debug bit that makes the contexts of every kind but the response
// policies trace at level 999.
inline constexpr uint32_t kScpiframeDebugBit = 0x80;
void scpiframe_setDebug(scpiframe_StateMachine (&contexts)[SCPIFRAME_KINDS], uint32_t debugBits);

struct fp_GlobalData;

// Takes the address of the signal pointer and may keep the signal (then
// clears the pointer).
using scpiframe_C14ViReceiver = void (*)(ose::SIGNAL** sig, fp_GlobalData* gd);

// The dispatch handler of 0x835: the control point's TCB-allocation answer,
// routed by the word at offset 12 to the receiver of its side.
int scpiframe_processC14VISignal(ose::SIGNAL* sig, uint32_t user);

}  // namespace duza
