// The VI provider of a function card: it runs in the control point C14M and
// owns every VI of the card's CMP. It chooses VI numbers, gives each VI a
// region shared with its owner, programs the CMP's register block of the VI,
// registers owners' memory for DMA, routes chip events to VIs, closes VIs
// in two steps (shutdown, then final) and shuts every VI of a process that
// ends. It reads CMP registers directly until the complex is booted, then
// through a VI of its own.
//
// Its table lies beside the slice's model (the model's control-point area)
// when there is one, so a control point started again after its module
// died takes over the VIs the last run left open: their owners keep using
// them, and its own two become the new process's.
//
// C14M only, one signal at a time (its agent VipaMgr): nothing is locked.
#pragma once

#include <cstdint>

#include "duza/system/c14vi.h"
#include "hw/api/c14_types.h"
#include "ose/ose.h"

namespace duza {

using vinum_t = uint32_t;

// One VI number's entry.
struct C14ViPVi {
  bool open = false;
  bool shutDown = false;  // set from the first shutdown until the number is reused
  Subscr subscriber = 0;
  ose::PROCESS owner = 0;  // 0 after the final close
  C14ChipNum chip = C14ChipNum::DUZA;
  C14ViRecord* vip = nullptr;  // the start of the VI's shared region
  uint32_t objectRegistration = 0;
  uint32_t ringRegistration = 0;
  uint32_t regionBytes = 0;
};

class C14ViProv {
 public:
  static constexpr uint32_t kVis = 256;
  static constexpr vinum_t kMaxVin = 255;
  static constexpr uint32_t kObjectBytes = 128;
  static constexpr Address kCmpViBase = 0xD0040000;
  static constexpr Address kSubEventBaseRegister = 0xD0000008;
  static constexpr Address kCmpRevisionRegister = 0xD0000028;
  static constexpr Address kPciInterruptControl = 0xDFFF0080;
  static constexpr uint32_t kPciInterruptClear = 0x01000001;  // written there: the interrupt acknowledged
  static constexpr Address kViWindows = 0xD8000000;
  static constexpr uint32_t kViWindowBytes = 0x20000;
  static constexpr uint32_t kSubEventsPerGroup = 128;

  static void providerOpen();
  static void providerInitialize();
  static void viConfigure(uint32_t ringSize);

  static void viNew(ose::PROCESS pid, vinum_t vinum, C14ChipNum chip, Subscr subscriber, bool flag,
                    C14ViRecord** vipOut, uint32_t* sizeOut);
  static bool viCloseDrain(ose::PROCESS pid, vinum_t vinum, uint8_t* out);
  static bool viCloseShutdown(vinum_t vinum);
  static void viCloseFinal(ose::PROCESS pid, vinum_t vinum);
  static void viCloseFinal(vinum_t vinum);
  static bool viCloseFatal(ose::PROCESS pid, vinum_t vinum);
  static void processEnded(ose::PROCESS pid);
  static bool pidHasVi(ose::PROCESS pid);
  static ose::PROCESS vinToPid(vinum_t vinum);

  static uint32_t registerMem(ose::PROCESS pid, vinum_t vinum, const void* pointer, uint32_t bytes);
  static void deregisterMem(ose::PROCESS, vinum_t, const void*, uint32_t) {}

  // The callback is a handle of the owner's callback table and the argument
  // its user word: both cross the CMP as words.
  static void eventSetCallback(ose::PROCESS pid, vinum_t vinum, uint32_t code, uint32_t callback, uint32_t arg);
  static void eventSetCallbackSubscr(C14ChipNum chip, Subscr subscriber, vinum_t vinum, uint32_t code,
                                     uint32_t callback, uint32_t arg);
  static Address eventAddr(C14ChipNum chip, Subscr subscriber, uint32_t code);
  static void eventResetDeadVi(C14ChipNum chip, Subscr subscriber, vinum_t dead, vinum_t replacement);

  // Acknowledges the CMP's interrupt, reading the register back so that the
  // write reached the device before the interrupt is enabled again.
  static void interrupt();
  static bool interruptMsgPend(vinum_t vinum);
  static void setInterruptMsgPend(vinum_t vinum);

  // The control point's VI for `chip` and `subscriber` beside the
  // provider's two, as its last run left it open (taken over with the
  // others); null when there is none. A restarted control point opens it
  // only when null.
  static C14Vi* keptOwnVi(C14ChipNum chip, Subscr subscriber);
  // The provider whose table lies beside the slice's model: a control point
  // that ran before this one over the same complex, its VIs kept (0: none).
  static ose::PROCESS earlierProvider();

  static void setComplexBooted();
  // The base of the CMP's per-VI wait buffers (VI n's lies at base + 64 x
  // n), which the command processor's boot sets: a VI loaded without a
  // wait buffer of its own gets its one there.
  static void setBaseMbufs(Address base) { s_baseMbufs = base; }
  static void cmpRead(Address address, void* buffer, uint32_t bytes);
  static void cmpReadBarrier();

  // The owner check of the requests: a valid number whose owner is `pid`
  // or the provider.
  static bool ownerOk(ose::PROCESS pid, vinum_t vinum);
  static bool valid(vinum_t vinum) { return vinum < kVis && s_vis[vinum].open; }
  static const C14ViPVi& entry(vinum_t vinum) { return s_vis[vinum]; }

  // Forgets what the process holds, as a new module starts (a new run of
  // the module's tests); the table beside the model stays.
  static void reset();

  static C14ViPVi* s_vis;  // kVis entries: beside the model, else the process's
  static ose::PROCESS s_provPid;
  static C14Vi* s_provVip;
  static C14Vi* s_readVip;
  static bool s_readUseVi;
  static Address s_cmpBaseSubEvent;
  static Address s_baseMbufs;
  static uint32_t s_cmpRev;
  static uint32_t s_viRDuzaQSize;
  static bool s_irqReceived;
  static int s_debug;

 private:
  static ose::PROCESS bindTable();
  static bool takeOver(ose::PROCESS previous);
  static void openOwnVis();
  static vinum_t chooseNumber(Subscr subscriber);
  static vinum_t mappedVis();
  static bool illegal(ose::PROCESS pid, vinum_t vinum, int at);
  static bool readCmpVi(vinum_t vinum, CmpVi& regs, int at);
};

}  // namespace duza
