// The SRP's registers and memory that its boot and its scrub, epilog and
// statistics reach.
#pragma once

#include "hw/api/c14_types.h"

namespace duza::srp {

// Gathers the fixed chip addresses and the CCB size that the SRP code works with. The single
// registers are offsets from kSrpRegisters and move with it, while the blocks such as kSrpDmc and
// kSrpHsm have absolute bases of their own.
inline constexpr const char* kSrpUnit = "hw/api/C14BootSrp";
inline constexpr Address kSrpRegisters = 0x6F01000000;
inline constexpr Address kSrpRev = kSrpRegisters + 0x00;
inline constexpr Address kSrpTxRecordCfg = kSrpRegisters + 0x04;
inline constexpr Address kSrpMiscCfg = kSrpRegisters + 0x18;
inline constexpr Address kSrpNmiState = kSrpRegisters + 0x1C;
inline constexpr Address kSrpNmiMask = kSrpRegisters + 0x24;
inline constexpr Address kSrpCcbBase = kSrpRegisters + 0x28;
inline constexpr Address kSrpOcqBase = kSrpRegisters + 0x2C;
inline constexpr Address kSrpDmc = 0x6F00F00000;
inline constexpr Address kSrpTbh = 0x6F01200000;
inline constexpr Address kSrpHsm = 0x6F01100000;
inline constexpr Address kSrpCap = 0x6F00600000;
inline constexpr Address kSrpPcn = 0x6F00700000;
// Resolves to 0x6F01004000; sslStatCopy reads 4096 bytes from here.
inline constexpr Address kSrpStats = kSrpRegisters + 0x4000;  // R_SrpStats

// Session ids are a CCB's byte offset in its region divided by this: offset 0x180 is session 3.
inline constexpr uint32_t kCcbBytes = 128;

}  // namespace duza::srp
