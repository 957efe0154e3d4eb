// The SRP's register map (srp_spec_info.h).
#include "duza/system/srp_spec_info.h"

namespace duza {
namespace {

struct Row {
  Address address;
  Address size;  // of one register or element; of the window for the memory
  const char* name;
  Address stride;  // 0 for one register
  uint32_t end;    // the elements of an array (all start at index 0)
  uint32_t readMask, writeMask, resetValue, resetMask, flags;
};

// In ascending address order, as the map lists them: the window, capture,
// performance counters, memory controller, own registers, HSM, TBH.
constexpr Row kRows[] = {
    {0x60'00000000, 0xfffffff4, "R_SrpRam", 0, 0, 0xffffffff, 0xffffffff, 0, 0x00000000, 24},
    {0x6F'00600000, 4, "R_SrpCapCfg", 0, 0, 0x00000001, 0x00000001, 0, 0x00000001, 0},
    {0x6F'00600004, 4, "R_SrpCapBuffBase", 0, 0, 0xfff00000, 0xfff00000, 0, 0xfff00000, 0},
    {0x6F'00600008, 4, "R_SrpCapBuffBaseMask", 0, 0, 0xfff00000, 0xfff00000, 0, 0xfff00000, 0},
    {0x6F'00600010, 4, "R_SrpCapState", 0, 0, 0xf0ffff0f, 0x00000000, 0x20000000, 0xf0ff000f, 0},
    {0x6F'00600014, 4, "R_SrpCapTraceTail", 0, 0, 0xffffffff, 0x00000000, 0, 0xffffffff, 0},
    {0x6F'00600018, 4, "R_SrpCapTraceCfg", 0, 0, 0x07ffffff, 0x07ffffff, 0, 0x07ffff00, 2},
    {0x6F'0060001C, 4, "R_SrpCapTracePostFill", 0, 0, 0xfffe0000, 0xfffe0000, 0, 0xfffe0000, 0},
    {0x6F'00600020, 4, "R_SrpCapTraceCtrl", 0, 0, 0x00000000, 0x00000007, 0, 0x00000000, 2},
    {0x6F'00600024, 4, "R_SrpCapTime", 0, 0, 0xffffffff, 0x00000000, 0, 0x00000000, 0},
    {0x6F'00600028, 4, "R_SrpCapTriggerTime", 0, 0, 0xffffffff, 0x00000000, 0, 0x00000000, 0},
    {0x6F'0060002C, 4, "R_SrpCapTimeHi", 0, 0, 0x00ff00ff, 0x00000000, 0, 0x00000000, 0},
    {0x6F'00700000, 4, "R_SrpPcnCfg", 0, 0, 0x00000cff, 0x00000300, 0x1, 0x00000fff, 2},
    {0x6F'00700004, 4, "R_SrpPcnTimeslice", 0, 0, 0x00ffffff, 0x00ffffff, 0, 0x00ffffff, 0},
    {0x6F'00710000, 8, "R_SrpPcnCnts", 8, 256, 0xffffffff, 0xffffffff, 0, 0x00000000, 0},
    {0x6F'00F00000, 4, "R_SrpDmcIntCfg", 0, 0, 0x0003ffff, 0x0003ffff, 0, 0x0003ffff, 0},
    {0x6F'00F00004, 4, "R_SrpDmcBusCfg", 0, 0, 0xe000007f, 0x0000007f, 0, 0x0000007f, 0},
    {0x6F'00F00010, 4, "R_SrpDmcPopCfg", 4, 4, 0x0000ffff, 0x0000ffff, 0, 0x0000ffff, 0},
    {0x6F'00F00020, 4, "R_SrpDmcCtrl", 0, 0, 0x00000006, 0x0000001f, 0, 0x0000001f, 2},
    {0x6F'00F00024, 4, "R_SrpDmcStatus", 0, 0, 0x7fffffff, 0x00000000, 0, 0x00000007, 0},
    {0x6F'00F00028, 4, "R_SrpDmcEccIntStatus", 0, 0, 0x003f3fff, 0x003f000f, 0, 0x003f3fff, 2},
    {0x6F'00F0002C, 4, "R_SrpDmcEccErrStatus", 0, 0, 0x3fffffff, 0x00000000, 0, 0x3fffffff, 0},
    {0x6F'00F00030, 4, "R_SrpDmcDbgCtrl", 0, 0, 0x3fffffff, 0x3fffffff, 0, 0x3fffffff, 2},
    {0x6F'00F00034, 4, "R_SrpDmcIntervalTimer", 0, 0, 0x00ff0000, 0x00000000, 0, 0x00000000, 9},
    {0x6F'00F00038, 4, "R_SrpDmcPosIntervalTimer", 0, 0, 0x00ff0000, 0x00000000, 0, 0x00000000, 9},
    {0x6F'00F0003C, 4, "R_SrpDmcRingFrequency", 0, 0, 0x000003ff, 0x00000000, 0, 0x00000000, 9},
    {0x6F'01000000, 4, "R_SrpRev", 0, 0, 0x8000ffff, 0x00000000, 0x255, 0x0000ffff, 0},
    {0x6F'01000004, 4, "R_SrpTxRecordCfg", 0, 0, 0xffffffff, 0xffffffff, 0x7d0, 0xffffffff, 0},
    {0x6F'01000008, 4, "R_SrpNullCipherCfg", 0, 0, 0x000fffff, 0x00000000, 0, 0x000fffff, 24},
    {0x6F'0100000C, 4, "R_SrpPriorityCfg", 0, 0, 0x000001ff, 0x00000000, 0x12d, 0x000001ff, 24},
    {0x6F'01000010, 4, "R_SrpGorCfg", 0, 0, 0x00000fff, 0x00000000, 0x3e7, 0x00000fff, 24},
    {0x6F'01000014, 4, "R_SrpRxMessageCfg", 0, 0, 0x00ffffff, 0x00000000, 0x4e20, 0x00ffffff, 24},
    {0x6F'01000018, 4, "R_SrpMiscCfg", 0, 0, 0x3fffffff, 0x3fffdfff, 0x11b0, 0x3fffffff, 2},
    {0x6F'0100001C, 4, "R_SrpNmiState", 0, 0, 0xffffffff, 0x80000000, 0, 0xffffffff, 0},
    {0x6F'01000020, 4, "R_SrpSliceErrs", 0, 0, 0xffffffff, 0x00000000, 0, 0xffffffff, 24},
    {0x6F'01000024, 4, "R_SrpNmiMask", 0, 0, 0xffffffff, 0xffffffff, 0x8b9c0400, 0xffffffff, 0},
    {0x6F'01000028, 4, "R_SrpCcbBase", 0, 0, 0xfe000000, 0xfe000000, 0, 0xfe000000, 0},
    {0x6F'0100002C, 4, "R_SrpOcqBase", 0, 0, 0xff800000, 0xff800000, 0, 0xff800000, 0},
    {0x6F'01004000, 4, "R_SrpStats", 4, 1024, 0xffffffff, 0x00000000, 0, 0xffffffff, 0},
    {0x6F'01100000, 4, "R_SrpHsmLCfg", 0, 0, 0x0000ffff, 0x00000107, 0x8, 0x0000010f, 10},
    {0x6F'01100004, 4, "R_SrpHsmLStkPtr", 0, 0, 0x00ffffff, 0x00ffffff, 0, 0x00ffffff, 8},
    {0x6F'01100008, 4, "R_SrpHsmLFailCnt", 0, 0, 0x0000ffff, 0x00000000, 0, 0x00000000, 8},
    {0x6F'0110000C, 4, "R_SrpHsmLGrandLimit", 0, 0, 0x0000ffff, 0x0000ffff, 0, 0x0000ffff, 8},
    {0x6F'01100010, 4, "R_SrpHsmHShLimit", 0, 0, 0x0000ffff, 0x00000000, 0, 0x00000000, 8},
    {0x6F'01100014, 4, "R_SrpHsmHShUse", 0, 0, 0x00ffffff, 0x00000000, 0, 0x00000000, 8},
    {0x6F'01100018, 4, "R_SrpHsmLGrandUse", 0, 0, 0x00ffffff, 0x00000000, 0, 0x00000000, 8},
    {0x6F'0110001C, 4, "R_SrpHsmLPeakUse", 0, 0, 0x00ffffff, 0x00ffffff, 0, 0x00000000, 10},
    {0x6F'0112FFF0, 4, "R_SrpHsmLTotLimit", 4, 4, 0x0000ffff, 0x0000ffff, 0, 0x00000000, 8},
    {0x6F'0114FFF0, 4, "R_SrpHsmLTotUse", 4, 4, 0x00ffffff, 0x00ffffff, 0, 0x00000000, 10},
    {0x6F'011A0000, 4, "R_SrpHsmHClassLimits", 4, 252, 0xffffffff, 0xffffffff, 0, 0x00000000, 10},
    {0x6F'011C0000, 4, "R_SrpHsmHClassUse", 4, 252, 0x00ffffff, 0x00ffffff, 0, 0x00000000, 10},
    {0x6F'011E0000, 4, "R_SrpHsmLClassAlloc", 4, 256, 0xffffffff, 0x7fffffff, 0, 0x00000000, 3},
    {0x6F'01200000, 4, "R_SrpTbhLCfg", 0, 0, 0x0000ffff, 0x00000107, 0x8, 0x0000010f, 10},
    {0x6F'01200004, 4, "R_SrpTbhLStkPtr", 0, 0, 0x00ffffff, 0x00ffffff, 0, 0x00ffffff, 8},
    {0x6F'01200008, 4, "R_SrpTbhLFailCnt", 0, 0, 0x0000ffff, 0x00000000, 0, 0x00000000, 8},
    {0x6F'0120000C, 4, "R_SrpTbhLGrandLimit", 0, 0, 0x0000ffff, 0x0000ffff, 0, 0x0000ffff, 8},
    {0x6F'01200010, 4, "R_SrpTbhHShLimit", 0, 0, 0x0000ffff, 0x00000000, 0, 0x00000000, 8},
    {0x6F'01200014, 4, "R_SrpTbhHShUse", 0, 0, 0x00ffffff, 0x00000000, 0, 0x00000000, 8},
    {0x6F'01200018, 4, "R_SrpTbhLGrandUse", 0, 0, 0x00ffffff, 0x00000000, 0, 0x00000000, 8},
    {0x6F'0120001C, 4, "R_SrpTbhLPeakUse", 0, 0, 0x00ffffff, 0x00ffffff, 0, 0x00000000, 10},
    {0x6F'0122FFF0, 4, "R_SrpTbhLTotLimit", 4, 4, 0x0000ffff, 0x0000ffff, 0, 0x00000000, 8},
    {0x6F'0124FFF0, 4, "R_SrpTbhLTotUse", 4, 4, 0x00ffffff, 0x00ffffff, 0, 0x00000000, 10},
    {0x6F'012A0000, 4, "R_SrpTbhHClassLimits", 4, 252, 0xffffffff, 0xffffffff, 0, 0x00000000, 10},
    {0x6F'012C0000, 4, "R_SrpTbhHClassUse", 4, 252, 0x00ffffff, 0x00ffffff, 0, 0x00000000, 10},
    {0x6F'012E0000, 4, "R_SrpTbhLClassAlloc", 4, 256, 0xffffffff, 0x7fffffff, 0, 0x00000000, 3},
};

}  // namespace

void srp_spec_info::add_registers(VregsRegInfo* info) {
  for (const Row& r : kRows)
    info->add_register(r.address, r.size, r.name, r.stride, 0, r.end, r.readMask, r.writeMask, r.resetValue,
                       r.resetMask, r.flags);
}

}  // namespace duza
