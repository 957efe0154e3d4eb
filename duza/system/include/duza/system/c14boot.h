// What the access layer needs of the complex's bring-up: its record of the
// complex (the base of the CMP's per-VI wait buffers; the bring-up fills it
// and calls C14ViProv::setComplexBooted at its last phase), the three boot
// phases the control point runs, and the bring-up's entry points into the
// captures and the diagnostics (library duza_system_capture: the control
// point's only).
//
// The boot phases do what the complex's model needs of them until the
// chips' bring-up is built: the command processor's phase records the base
// of its wait buffers, the memory phase runs the memory test when asked, the
// base phase switches the CMP to VI access and runs the DMA test when asked.
// Each call is counted (C14Boot::s_calls), and failures inside are slice
// errors of the calling process, never results.
#pragma once

#include <cstdint>

#include "hw/api/c14_types.h"

namespace duza {

class C14Acc;

// The board around the complex.
struct C14BootBoard {
  // Prints the board's NMI registers (the CMP's error register) on the
  // console; `all` asks for every one, also those that read 0.
  void dumpNmiRegs(bool all);
};

struct C14BootC14 {
  Address baseMbufs = 0;  // VI n's wait buffer lies at base + 64 x n
  C14BootBoard board;

  // Where a capture goes behind its gzip sink.
  enum class DumpTo : uint32_t { console, flash, chunnel };
  static constexpr const char* kConsoleDumpName = "logs/capture_dump.dat.gz";
  // Captures the complex through the accessor's VI: the reader, the gzip
  // sink, then the sink `to` names; the reader takes `options` (0: every
  // part). Until the chips' capture functions come with their generated
  // register tables, it dumps the DLE's memory as the slice has it, every
  // register of the dump list and the slot as a string.
  static void captureDump(C14Acc* acc, DumpTo to, uint32_t options);
};

struct C14BootDmc {
  // The memory test of `bytes` of C14 memory from `address`, when the
  // configuration variable "bootDiagMem" is set or the platform asks
  // (C14Sys::platGetDiagMem): test type 0, stop at the first error, bursts
  // of 2048, polled with 1 ms delays while no response came. An error is
  // fatal for the slice (a slice error). False after an error.
  static bool diagMem(C14Acc* acc, Address address, uint32_t bytes);
};

// How often each boot phase and the NMI dump ran, and whether the phase
// was given an accessor with a VI (the command processor's phase is not:
// until it ran only PCI addresses are reachable).
struct C14BootCalls {
  uint32_t bootCmp = 0;
  uint32_t bootMem = 0;
  uint32_t bootBase = 0;
  uint32_t dumpNmiRegs = 0;
  bool cmpWithVi = false;
  bool memWithVi = false;
  bool baseWithVi = false;
  uint32_t scrubs = 0;
  uint8_t lastScrubbed = 0;  // the vSwitch of the last scrub
};

struct C14Boot {
  static C14BootC14 c14;
  static C14BootCalls s_calls;

  // The three boot phases: the command processor (an accessor without VI),
  // the memories and the engines' base configuration (accessors on the
  // provider's VI).
  static void bootCmp(C14Acc* acc);
  static void bootMem(C14Acc* acc);
  static void bootBase(C14Acc* acc);
  // Cleans vSwitch `vSwitch` out of the engines through the accessor's VI
  // (isolated, its state cleared, the isolation ended). Until the engines'
  // scrub is built it records the call.
  static void scrub(C14Acc* acc, uint8_t vSwitch);
  // The CMP memory the DMA diagnostic uses: 64 bytes of the bring-up's CMP
  // memory region, reachable by the processor and the CMP.
  static Address cmpTestArea;
  // The DMA diagnostic, when the configuration variable "diagDma" is set:
  // "numOps" patterns (100000 when unset) at debug level 5, over a VI of
  // its own to chip 0 for subscriber 0, closed afterwards. The pattern
  // errors found (0 when it did not run).
  static uint32_t bootTest();
};

}  // namespace duza
