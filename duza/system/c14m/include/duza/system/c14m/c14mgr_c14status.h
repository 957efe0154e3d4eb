// The C14 status component: the control point's transport counters in the
// table DUZAStatus (one row, keyed by the own slot; get and next), C14 words
// read and written for the debug shell (0x896 and 0x89a, from the up state
// on, answered in the request's buffer), and on every tick the board's
// engine status bytes (platform types 8 and 11 only).
//
// One read at a time: it fills the 512-byte read buffer, registered with
// the provider's VI, and a read asked meanwhile is answered busy (1) at
// once. A read of a count outside 1..128, or in a buffer too short for its
// words, is answered 2 at once; a write shorter than its layout is freed
// with a line. Both are taken only from processes of helm's own module.
#pragma once

#include <cstdint>

#include "duza/system/c14m/c14mgr_component.h"
#include "duza/system/c14vi.h"
#include "ose/ose.h"

namespace duza::c14m {

class DUZAStatusTable;

class C14StatusTable {
 public:
  static int32_t s_debugLevel;  // C14M_C14STATUS_DEBUG
  static constexpr uint32_t kReadBufferBytes = 512;

  // The board's status bytes.
  static constexpr uint32_t kC14Status = 0xfec00004;
  static constexpr uint32_t kTteStatus = 0xfec00006;
  static constexpr uint32_t kDleStatus = 0xfec00007;
  static constexpr uint32_t kSmmStatus = 0xfec00008;
  static constexpr uint32_t kSrpStatus = 0xfec00009;

  void phaseTransition(c14mgr_State state);
  void timerTick();
  void readConfig();
  void appInit();

  // "OK" when the low three bits are all set, else "SCREWED".
  static const char* goodness(uint8_t byte);

  // The read and write requests (both keep the buffer: 1).
  static int c14Read(ose::SIGNAL* sig, uint32_t user);
  static int c14Poke(ose::SIGNAL* sig, uint32_t user);
  static void callbackC14ReadShellHandler(C14Vi* vi, void* user, C14RespWrap* response, void* userHandle);
  static void callbackC14PokeShellHandler(C14Vi* vi, void* user, C14RespWrap* response, void* userHandle);

  void forget();

  C14MgrComponentHeader header;
  DUZAStatusTable* table = nullptr;
  uint32_t slot = 0;
  uint32_t slice = 0;
};

extern C14StatusTable* c14stat_p;
// The read buffer (kReadBufferBytes, DMA memory of the provider's VI) and
// whether a read is outstanding.
extern uint8_t* c14ReadBuffer;
extern bool c14ReadBufferInUse;

}  // namespace duza::c14m
