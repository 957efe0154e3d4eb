// The C14 provisioning component: the slice's start-up parameters of the
// C14 ("initialization keys") and their table OaSPC14Provisioning (one row,
// keyed by the own slot, replayed from the saved configuration at pre-phase
// 1 and created with the start values when none was stored). Each value
// reaches the C14 at the state at which the hardware can take it:
//
//   R_PciInterfaceCount  the CMP's interrupt hold-off (cmpIrqCtl at
//                        0x00_d0000100): at once from state 2 on
//   TcbTemplateMax       handed to the C14 configuration at state 2; the
//                        boot's value taken back at state 5
//   StatPollPeriod       the statistics tick's period: the next tick armed
//   SmmPageSize          the C14 configuration's SMM page size at state 1
//                        (unless the hardware fixes it; 16 KB boots the
//                        SMM's largest, 8 KB, with a line)
//   dleMaxHdrLen         rounded up to a multiple of 256, read by others
//
// Row operations: create and modify check every field they carry (any
// invalid: 35 with the field named, nothing applied), a row of another slot
// or slice is 37, a second create 38; the row cannot be removed (42).
#pragma once

#include <cstdint>

#include "duza/system/c14m/c14mgr_component.h"
#include "ose/ose.h"

namespace duza::c14m {

class OaSPC14ProvisioningTable;

class ProvisioningTable {
 public:
  static int32_t s_debugLevel;  // C14M_C14PROV_DEBUG

  // The start values of a row the component creates itself.
  static constexpr uint32_t kStartPciInterfaceCount = 20000;
  static constexpr uint32_t kStartTcbTemplateMax = 4096;
  static constexpr uint32_t kStartStatPollPeriod = 5;
  static constexpr uint32_t kStartSmmPageSize = 2;
  static constexpr uint32_t kLargestSmmPage = 8192;  // the SMM's page size has two bits: 1 KB << 3
  static constexpr uint32_t kStartDleMaxHdrLen = 8192;
  // The CMP's interrupt hold-off register.
  static constexpr uint64_t kCmpIrqCtl = 0xd0000100;

  void phaseTransition(c14mgr_State state);
  void timerTick() {}

  // The start values (and, with `createRow`, the row made with them).
  void appInit(bool createRow);
  // Registers the table's row, asks for its replay (0x869) and takes the
  // replay's end.
  void readConfig();

  // Stores the hold-off; from state 2 on also writes cmpIrqCtl: us x
  // 83.333 / 2048, at least 1.
  void setPciInterfaceCount(uint32_t microseconds);
  // Stores the period and arms the next tick (c14mgr_InitializePeriodicTimer).
  void setStatPollPeriod(uint32_t seconds);
  // Stores the length rounded up to a multiple of 256.
  void setDleMaxHdrLen(uint32_t bytes);

  static bool validPciInterfaceCount(uint32_t value) { return value <= 1000000; }
  static bool validTemplateMax(uint32_t value) { return value <= 4096; }
  static bool validStatPollPeriod(uint32_t value) { return value <= 3600; }
  static bool validSmmPageSize(uint32_t value) {
    return value == 1 || value == 2 || value == 4 || value == 8 || value == 16;
  }
  static bool validDleMaxHdrLen(uint32_t value) { return value >= 256 && value <= 65280; }

  // The DLE's longest header in use on the slice: the configured one,
  // latched at the first use after each state step.
  uint32_t dleMaxHdrLenInUse();

  // The end of the replay: the row created when none came; closure 8.
  static int c14mgr_c14Prov_Replay_Done(ose::SIGNAL* sig, uint32_t user);

  // Lets go of the table object (the process is gone).
  void forget();

  C14MgrComponentHeader header;
  OaSPC14ProvisioningTable* table = nullptr;
  bool rowCreated = false;
  uint32_t state = 0;
  uint32_t slot = 0;
  uint32_t slice = 0;
  uint32_t R_PciInterfaceCount = 0;
  uint32_t TcbTemplateMax = 0;
  uint32_t StatPollPeriod = 0;
  uint32_t SmmPageSize = 0;
  uint32_t dleMaxHdrLen = 0;
  uint32_t latchedDleMaxHdrLen = 0;  // 0: not latched since the last state step
};

// The component, from state 0 on.
extern ProvisioningTable* prov_p;

}  // namespace duza::c14m
