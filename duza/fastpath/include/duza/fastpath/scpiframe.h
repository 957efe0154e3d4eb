// The request contexts: one per kind of configured entity, through which
// the fast path works the subscriber manager's requests of that kind one at
// a time, queueing those that arrive while one is in work.
#pragma once

#include <cstdint>
#include <initializer_list>

#include "duza/system/dbl_ll.h"
#include "dle_private_class_vregs.h"
#include "tte_spec_class_vregs.h"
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

// The progress of a TCB written step by step for a virtual or real
// service; every finished request starts it again. The images are what the
// commands in flight read: they stay untouched until the last return.
struct scpiframe_TcbWriteInfo {
  uint32_t writeState = 1;
  uint32_t wordIndex = 0;
  Tcb value;
  Tcb mask;
};

// The PE block being written, read by DMA until the WriteMem returns.
struct scpiframe_PeBlockWriteInfo {
  DlePeBlock block;
};

struct scpiframe_StateMachine {
  static constexpr uint32_t kNameBytes = 16;

  scpiframe_StateMachine();
  ~scpiframe_StateMachine();  // frees what still waits
  scpiframe_StateMachine(const scpiframe_StateMachine&) = delete;
  scpiframe_StateMachine& operator=(const scpiframe_StateMachine&) = delete;

  // Names the context for the traces (cut to 15 characters).
  void setName(const char* text);

  uint32_t state = 0;     // 0: idle; else a request of the kind is in work
  uint32_t entityId = 0;  // the entity worked on, kept after its request
  dbl_ll_list waiting;    // links holding the requests that came while busy
  ose::SIGNAL* inWork = nullptr;
  uint32_t debugLevel = 0;  // 999: the context traces its requests
  char name[kNameBytes] = {};
  scpiframe_TcbWriteInfo tcbWrite;
  scpiframe_PeBlockWriteInfo peBlockWrite;
};

// Names the first six contexts by their kinds; the proxy-IP pools' keeps
// the name it was built with.
void scpiframe_nameContexts(scpiframe_StateMachine (&contexts)[SCPIFRAME_KINDS]);

// The debug bit that makes the contexts of every kind but the response
// policies trace at level 999.
inline constexpr uint32_t kScpiframeDebugBit = 0x80;
void scpiframe_setDebug(scpiframe_StateMachine (&contexts)[SCPIFRAME_KINDS], uint32_t debugBits);

struct fp_GlobalData;

// What the intake of a subscriber manager's request did with it.
enum class scpiframe_Intake {
  dropped,  // not from the known OSM: warned, the dispatcher frees it
  queued,   // another of its kind is in work: kept until that one completes
  inWork,   // the request in work of its kind, in its first state
};

// The common intake of the OSM's requests of `kind`.
scpiframe_Intake scpiframe_takeRequest(fp_GlobalData* gd, scpiframe_Kind kind, ose::SIGNAL* sig, uint32_t firstState);
// The same for a request whose sender the caller has checked.
scpiframe_Intake scpiframe_takeOwnRequest(fp_GlobalData* gd, scpiframe_Kind kind, ose::SIGNAL* sig,
                                          uint32_t firstState);

// Ends the request in work of `kind` and sends the first waiting one, under
// its own sender, to the fast path again (behind what is queued already).
void scpiframe_completeRequest(fp_GlobalData* gd, scpiframe_Kind kind);

// One element of an answer's entity data.
struct scpiframe_Tlv {
  uint16_t tag;
  uint16_t length;
  const void* value;
};

// Answers the request in work of `kind` to its sender (tag 1 copied, tag 7
// `status`, then `data`; each element that does not fit warned and left
// out) and completes it.
void scpiframe_sendResponse(fp_GlobalData* gd, scpiframe_Kind kind, uint32_t status,
                            std::initializer_list<scpiframe_Tlv> data = {});

// Takes the address of the signal pointer and may keep the signal (then
// clears the pointer).
using scpiframe_C14ViReceiver = void (*)(ose::SIGNAL** sig, fp_GlobalData* gd);

// The dispatch handler of 0x835: the control point's TCB-allocation answer,
// routed by the word at offset 12 to the receiver of its side. Another
// requester is warned and its granted template given back (0x808).
int scpiframe_processC14VISignal(ose::SIGNAL* sig, uint32_t user);

}  // namespace duza
