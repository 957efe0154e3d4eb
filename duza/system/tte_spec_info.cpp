// The TTE's register map (tte_spec_info.h).
#include "duza/system/tte_spec_info.h"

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

// In ascending address order, as the map lists them.
constexpr Row kRows[] = {
    {0x30'00000000, 0xfffffff4, "R_TteRam", 0, 0, 0xffffffff, 0xffffffff, 0, 0x00000000, 16},
    {0x3F'44100000, 4, "R_TteTbhLCfg", 0, 0, 0x0000ffff, 0x00000107, 0x8, 0x0000010f, 10},
    {0x3F'44100004, 4, "R_TteTbhLStkPtr", 0, 0, 0x00ffffff, 0x00ffffff, 0, 0x00ffffff, 8},
    {0x3F'44100008, 4, "R_TteTbhLFailCnt", 0, 0, 0x0000ffff, 0x00000000, 0, 0x00000000, 8},
    {0x3F'4410000C, 4, "R_TteTbhLGrandLimit", 0, 0, 0x0000ffff, 0x0000ffff, 0, 0x0000ffff, 8},
    {0x3F'44100010, 4, "R_TteTbhHShLimit", 0, 0, 0x0000ffff, 0x00000000, 0, 0x00000000, 8},
    {0x3F'44100014, 4, "R_TteTbhHShUse", 0, 0, 0x00ffffff, 0x00000000, 0, 0x00000000, 8},
    {0x3F'44100018, 4, "R_TteTbhLGrandUse", 0, 0, 0x00ffffff, 0x00000000, 0, 0x00000000, 8},
    {0x3F'4410001C, 4, "R_TteTbhLPeakUse", 0, 0, 0x00ffffff, 0x00ffffff, 0, 0x00000000, 10},
    {0x3F'4412FFF0, 4, "R_TteTbhLTotLimit", 4, 4, 0x0000ffff, 0x0000ffff, 0, 0x00000000, 8},
    {0x3F'4414FFF0, 4, "R_TteTbhLTotUse", 4, 4, 0x00ffffff, 0x00ffffff, 0, 0x00000000, 10},
    {0x3F'441A0000, 4, "R_TteTbhHClassLimits", 4, 252, 0xffffffff, 0xffffffff, 0, 0x00000000, 10},
    {0x3F'441C0000, 4, "R_TteTbhHClassUse", 4, 252, 0x00ffffff, 0x00ffffff, 0, 0x00000000, 10},
    {0x3F'441E0000, 4, "R_TteTbhLClassAlloc", 4, 256, 0xffffffff, 0x7fffffff, 0, 0x00000000, 11},
    {0x3F'44300000, 4, "R_TteCacCfg", 0, 0, 0xffcfffff, 0x0000000f, 0x800, 0x0000080f, 18},
    {0x3F'44301000, 4, "R_TteCacTag", 4, 64, 0xe0ffffff, 0xe0ffffff, 0, 0x00000000, 26},
    {0x3F'44301100, 4, "R_TteCacTagState", 4, 64, 0x00000007, 0x00000007, 0, 0x00000007, 26},
    {0x3F'44302000, 4, "R_TteCacData", 4, 2048, 0xffffffff, 0xffffffff, 0, 0x00000000, 24},
    {0x3F'44306000, 4, "R_TteCacTagCam", 4, 1536, 0x00000000, 0xffffffff, 0, 0x00000000, 26},
    {0x3F'44410000, 4, "R_TteStatFastCntrs", 4, 4096, 0xffffffff, 0xffffffff, 0, 0x00000000, 0},
    {0x3F'44420000, 4, "R_TteStatWrdAccumFast", 4, 8192, 0x0000ffff, 0x0000ffff, 0, 0x00000000, 2},
    {0x3F'44430000, 4, "R_TteStatLWrdAccumFast", 4, 8192, 0x0000ffff, 0x0000ffff, 0, 0x00000000, 26},
    {0x3F'44500000, 4, "R_TteFabricState", 0, 0, 0x00000007, 0x00000007, 0x2, 0x00000007, 0},
    {0x3F'44500004, 4, "R_TteTemplateBaseAddr", 0, 0, 0xfff000ff, 0xfff000ff, 0, 0xfff000ff, 0},
    {0x3F'44500008, 4, "R_TteDbgReg", 0, 0, 0xe1ffffff, 0x01ffffff, 0x6e03f, 0x01ffffff, 0},
    {0x3F'4450000C, 4, "R_TteNmiMask", 0, 0, 0xffffffff, 0xffffffff, 0xc0000000, 0xffffffff, 2},
    {0x3F'44500010, 4, "R_TteNmiState", 0, 0, 0xffffffff, 0xffffffff, 0, 0xffffffff, 2},
    {0x3F'44500014, 4, "R_TteNmiStateAlias", 0, 0, 0xffffffff, 0xfffffffe, 0, 0xffffffff, 2},
    {0x3F'44500018, 4, "R_TteUsecBase", 0, 0, 0x000003ff, 0x000003ff, 0x14b, 0x000003ff, 0},
    {0x3F'4450001C, 4, "R_TteUsecTimer", 0, 0, 0xffffffff, 0x00000000, 0, 0x00000000, 0},
    {0x3F'44500020, 4, "R_TteRcvErrorSegs", 0, 0, 0x000fffff, 0x000fffff, 0, 0x000fffff, 2},
    {0x3F'44500024, 4, "R_TteNpTcpCtrl", 0, 0, 0x000fffff, 0x000fffff, 0, 0x000fffff, 2},
    {0x3F'44500028, 4, "R_TteNpPassThru", 0, 0, 0x000fffff, 0x000fffff, 0, 0x000fffff, 2},
    {0x3F'4450002C, 4, "R_TteSmmRunts", 0, 0, 0x000fffff, 0x000fffff, 0, 0x000fffff, 2},
    {0x3F'44500030, 4, "R_TteSndCookies", 0, 0, 0xffffffff, 0xffffffff, 0, 0xffffffff, 2},
    {0x3F'44500034, 4, "R_TteRcvCookies", 0, 0, 0xffffffff, 0xffffffff, 0, 0xffffffff, 2},
    {0x3F'44500038, 4, "R_TteRcvCookieDrops", 0, 0, 0xffffffff, 0xffffffff, 0, 0xffffffff, 2},
    {0x3F'44500048, 4, "R_TteDbgCap", 0, 0, 0xffffffff, 0x000fffff, 0x10, 0x000fffff, 0},
    {0x3F'4450004C, 4, "R_TteOqCfg", 0, 0, 0xffe00000, 0xffe00000, 0, 0xffe00000, 0},
    {0x3F'44500050, 4, "R_TteRev", 0, 0, 0x0000ffff, 0x00000000, 0x834, 0x0000ffff, 0},
    {0x3F'44500054, 4, "R_TteNmiDetails", 0, 0, 0xffffffff, 0x00000000, 0, 0x00000000, 1},
    {0x3F'44500060, 4, "R_TtePrefetchCfg", 0, 0, 0x0ffff3ff, 0x0ffff3ff, 0, 0x0ffff3ff, 0},
    {0x3F'44500064, 4, "R_TteSynCookie", 0, 0, 0xffffffff, 0xffffffff, 0, 0x00000000, 2},
    {0x3F'44501000, 4, "R_TteCongestionState", 4, 64, 0xffffffff, 0xffffffff, 0, 0x00000000, 2},
    {0x3F'44600000, 4, "R_TteDmcIntCfg", 0, 0, 0x0003ffff, 0x0003ffff, 0, 0x0003ffff, 0},
    {0x3F'44600004, 4, "R_TteDmcBusCfg", 0, 0, 0xe000007f, 0x0000007f, 0, 0x0000007f, 0},
    {0x3F'44600010, 4, "R_TteDmcPopCfg", 4, 4, 0x0000ffff, 0x0000ffff, 0, 0x0000ffff, 0},
    {0x3F'44600020, 4, "R_TteDmcCtrl", 0, 0, 0x00000006, 0x0000001f, 0, 0x0000001f, 2},
    {0x3F'44600024, 4, "R_TteDmcStatus", 0, 0, 0x7fffffff, 0x00000000, 0, 0x00000007, 0},
    {0x3F'44600028, 4, "R_TteDmcEccIntStatus", 0, 0, 0x003f3fff, 0x003f000f, 0, 0x003f3fff, 2},
    {0x3F'4460002C, 4, "R_TteDmcEccErrStatus", 0, 0, 0x3fffffff, 0x00000000, 0, 0x3fffffff, 0},
    {0x3F'44600030, 4, "R_TteDmcDbgCtrl", 0, 0, 0x3fffffff, 0x3fffffff, 0, 0x3fffffff, 2},
    {0x3F'44600034, 4, "R_TteDmcIntervalTimer", 0, 0, 0x00ff0000, 0x00000000, 0, 0x00000000, 9},
    {0x3F'44600038, 4, "R_TteDmcPosIntervalTimer", 0, 0, 0x00ff0000, 0x00000000, 0, 0x00000000, 9},
    {0x3F'4460003C, 4, "R_TteDmcRingFrequency", 0, 0, 0x000003ff, 0x00000000, 0, 0x00000000, 9},
    {0x3F'44700000, 4, "R_TtePcnCfg", 0, 0, 0x00000cff, 0x00000300, 0x1, 0x00000fff, 2},
    {0x3F'44700004, 4, "R_TtePcnTimeslice", 0, 0, 0x00ffffff, 0x00ffffff, 0, 0x00ffffff, 0},
    {0x3F'44710000, 8, "R_TtePcnCnts", 8, 256, 0xffffffff, 0xffffffff, 0, 0x00000000, 0},
    {0x3F'44800000, 4, "R_TteCapCfg", 0, 0, 0x00000001, 0x00000001, 0, 0x00000001, 0},
    {0x3F'44800004, 4, "R_TteCapBuffBase", 0, 0, 0xfff00000, 0xfff00000, 0, 0xfff00000, 0},
    {0x3F'44800008, 4, "R_TteCapBuffBaseMask", 0, 0, 0xfff00000, 0xfff00000, 0, 0xfff00000, 0},
    {0x3F'44800010, 4, "R_TteCapState", 0, 0, 0xf0ffff0f, 0x00000000, 0x20000000, 0xf0ff000f, 0},
    {0x3F'44800014, 4, "R_TteCapTraceTail", 0, 0, 0xffffffff, 0x00000000, 0, 0xffffffff, 0},
    {0x3F'44800018, 4, "R_TteCapTraceCfg", 0, 0, 0x07ffffff, 0x07ffffff, 0, 0x07ffff00, 2},
    {0x3F'4480001C, 4, "R_TteCapTracePostFill", 0, 0, 0xfffe0000, 0xfffe0000, 0, 0xfffe0000, 0},
    {0x3F'44800020, 4, "R_TteCapTraceCtrl", 0, 0, 0x00000000, 0x00000007, 0, 0x00000000, 2},
    {0x3F'44800024, 4, "R_TteCapTime", 0, 0, 0xffffffff, 0x00000000, 0, 0x00000000, 0},
    {0x3F'44800028, 4, "R_TteCapTriggerTime", 0, 0, 0xffffffff, 0x00000000, 0, 0x00000000, 0},
    {0x3F'4480002C, 4, "R_TteCapTimeHi", 0, 0, 0x00ff00ff, 0x00000000, 0, 0x00000000, 0},
};

}  // namespace

void tte_spec_info::add_registers(VregsRegInfo* info) {
  for (const Row& r : kRows)
    info->add_register(r.address, r.size, r.name, r.stride, 0, r.end, r.readMask, r.writeMask, r.resetValue,
                       r.resetMask, r.flags);
}

}  // namespace duza
