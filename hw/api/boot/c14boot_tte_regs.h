// The TTE's registers and memory that its boot and its scrub, epilog and
// statistics reach.
#pragma once

#include "hw/api/c14_types.h"

namespace duza::tte {

// Maps the engine's registers as offsets from one base and its larger blocks as absolute
// addresses.
inline constexpr const char* kTteUnit = "hw/api/C14BootTte";
inline constexpr Address kTteRegisters = 0x3F44500000;
inline constexpr Address kTteFabricState = kTteRegisters + 0x00;
inline constexpr Address kTteTemplateBaseAddr = kTteRegisters + 0x04;
inline constexpr Address kTteDbgReg = kTteRegisters + 0x08;
inline constexpr Address kTteNmiMask = kTteRegisters + 0x0C;
inline constexpr Address kTteNmiState = kTteRegisters + 0x10;
// forceNmi writes here to raise NMI bits, whereas clearNmiAll writes to kTteNmiState to clear
// them.
inline constexpr Address kTteNmiStateAlias = kTteRegisters + 0x14;
inline constexpr Address kTteUsecBase = kTteRegisters + 0x18;
inline constexpr Address kTteDbgCap = kTteRegisters + 0x48;
inline constexpr Address kTteOqCfg = kTteRegisters + 0x4C;
inline constexpr Address kTteRev = kTteRegisters + 0x50;
inline constexpr Address kTtePrefetchCfg = kTteRegisters + 0x60;
inline constexpr Address kTteSynCookie = kTteRegisters + 0x64;
// First of 64 consecutive words, so the table reaches up to offset 0x10FC.
inline constexpr Address kTteCongestionState = kTteRegisters + 0x1000;
inline constexpr Address kTteStatFastCntrs = 0x3F44410000;
// Doubles as the base of the TCB handler's block and as the register that blockingRead reads.
inline constexpr Address kTteTbhLCfg = 0x3F44100000;
inline constexpr Address kTteTbh = kTteTbhLCfg;
inline constexpr Address kTteCache = 0x3F44300000;
inline constexpr Address kTteDmc = 0x3F44600000;
inline constexpr Address kTtePcn = 0x3F44700000;
inline constexpr Address kTteCap = 0x3F44800000;
inline constexpr Address kTteUsecTimer = kTteRegisters + 0x1C;

// A TCB's number is its address divided by this, and 256 TCBs fill 64 KB, the alignment unit of
// the templates.
inline constexpr uint32_t kTcbBytes = 256;

}  // namespace duza::tte
