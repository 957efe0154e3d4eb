// The DLE's registers and memory windows that its boot and its scrub
// reach, and the one-word register reads and writes they share.
#pragma once

#include "duza/system/c14acc.h"
#include "hw/api/c14_types.h"

namespace duza::dle {

inline constexpr const char* kDleUnit = "hw/api/C14BootDle";

inline constexpr Address kDleRam = 0x2040000000;  // RA_DleRam, the DLE's memory as the chip sees it
inline constexpr Address kMB = 0x100000;
inline constexpr Address k16MB = 16 * kMB;

inline constexpr Address kDleGblRev = 0x2034000000;
inline constexpr Address kDleGblConfig = 0x2034000004;
inline constexpr Address kDleGblSliceErrs = 0x2034000008;
inline constexpr Address kDleGblSubscrErrs = 0x203400000C;
inline constexpr Address kDleGblSubscrTrig = 0x2034000010;
inline constexpr Address kDleGblDebugCtls = 0x2034000014;
inline constexpr Address kDleMemConfig = 0x2034000100;
inline constexpr Address kDleMemSubscr = 0x2034001000;
inline constexpr Address kDleMemNewSpace = 0x2034000104;
inline constexpr Address kDleScBusyScanCntxs = 0x203401F00C;
inline constexpr Address kDleScBusyPpCntxs = 0x203401F010;
inline constexpr Address kDleScFreezeCtrl = 0x203401F018;
inline constexpr Address kDleScWorkQueFlags = 0x203401F100;
inline constexpr Address kDleScObjBufFlags = 0x203401F140;
inline constexpr Address kDleScWorkQueHT = 0x203401F800;
inline constexpr Address kDleCap = 0x2034020000;
inline constexpr Address kDleOfGetObjRings = 0x2034030000;
inline constexpr Address kDleCtxStreamTag = 0x203407FC00;
inline constexpr Address kDlePcn = 0x20340A0000;
inline constexpr Address kDleParsFeatures = 0x203413F000;
inline constexpr Address kDleParsFeat2 = 0x203413F004;
inline constexpr Address kDleParsSymTblStat = 0x203413F020;
inline constexpr Address kDleSymTables = 0x2034140000;  // parser P's header names; keywords, policy words 16 KB apart
inline constexpr Address kDleDmc = 0x2035000000;

template <class Reg>
Reg readReg(C14Acc* acc, Address address) {
  return Reg(acc->readLong(address));
}
template <class Reg>
void writeReg(C14Acc* acc, Address address, const Reg& reg) {
  acc->writeLong(address, reg.word(0));
}

}  // namespace duza::dle
