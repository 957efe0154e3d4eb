// The NMI driver's register dump: every chip's NMI and error registers over
// its diagnostic bus, the summary of the causes set, the registers listed.
#include "hw/api/boot/c14nmi_drv.h"

#include <cstdio>
#include <cstring>
#include <initializer_list>

#include "duza/system/c14m_debug.h"
#include "duza/system/util/util_line.h"
#include "hw/api/c14_report.h"
#include "hw/api/c14sys.h"

namespace duza {
namespace {

// Reads the NMI and error registers of four chips, prints them and builds a one-line text of the
// causes set. c14NmiDrv__regDump drives the work: the registers go into one NmiRegs first, the
// summary is built from it, then the summary line, the listing and the DLE's debug signals are
// printed. The nmi_info__ functions name a word's bits through decode, which appends with
// c14NmiDrv_strcat to keep the text within its buffer. One piece of state lives in a chip: the
// group last selected by a bus write decides what a read of TTE register 2 returns.
constexpr const char* kNmiDrvUnit = "hw/api/C14NmiDrv";
// Passed as plain ints and cast to C14ChipNum by the bus wrappers, so the values must match that
// type's numbering.
constexpr int kDle = 2, kTte = 3, kSmm = 4, kSrp = 6;
// One byte less than the buffer, which keeps room for the terminating zero.
constexpr uint32_t kSummaryLimit = kNmiSummaryBytes - 1;

// A cause: any bit of hi..lo set.
struct Cause {
  // Both bit numbers are inclusive, and hi must not be below lo: decode subtracts them unsigned.
  uint32_t hi, lo;
  const char* name;
};

// Appends the name of each cause with a bit set, in table order. Bits that no entry covers add
// nothing, and entries may overlap, in which case one bit gives several names. The tables run from
// high bits to low, so the low causes are the first to be dropped when the summary fills up.
void decode(uint32_t value, std::initializer_list<Cause> causes, char* summary) {
  for (const Cause& c : causes) {
    const uint32_t width = c.hi - c.lo + 1;
    // A full-width field needs its own case because shifting a 32-bit value by 32 is undefined.
    // For {8, 4} the width is 5 and the mask 0x1F << 4 = 0x1F0.
    const uint32_t mask = (width == 32 ? ~0u : (1u << width) - 1) << c.lo;
    if ((value & mask) == 0) continue;
    char text[64];
    // The separator comes before the name, so the summary should already hold a first word, as
    // summarize sees to. Separator and name are appended as one piece and are therefore kept or
    // replaced together.
    std::snprintf(text, sizeof text, ", %s", c.name);
    c14NmiDrv_strcat(summary, text);
  }
}

// The TTE's debug-signal groups: the select word, the name as printed.
struct SignalGroup {
  // Written to the TTE's bus just before its register 2 is read.
  uint32_t select;
  const char* name;
};
// The names are padded to 30 characters, more than the 26 that dbDumpReg pads to, so these lines
// align among themselves with their colon four columns further right than the other registers.
constexpr SignalGroup kTteSignalGroups[] = {
    {0x900000E0, "R_TteGblDebugSigs [dmc ]      "}, {0x90000060, "R_TteGblDebugSigs [cap ]      "},
    {0x900000C0, "R_TteGblDebugSigs [cac1]      "}, {0x90000040, "R_TteGblDebugSigs [cac2]      "},
    {0x90000020, "R_TteGblDebugSigs [cac3]      "}, {0x900000A0, "R_TteGblDebugSigs [picState]  "},
    {0x900000A1, "R_TteGblDebugSigs [BkgdTimer] "}, {0x900000A2, "R_TteGblDebugSigs [picRnpTx1] "},
    {0x900000A3, "R_TteGblDebugSigs [picRnpTx2] "}, {0x90000080, "R_TteGblDebugSigs [pecState]  "},
    {0x90000081, "R_TteGblDebugSigs [pecCmd]    "}, {0x90000082, "R_TteGblDebugSigs [pecCtrl]   "},
    {0x90000083, "R_TteGblDebugSigs [pecSmmb]   "}, {0x90000084, "R_TteGblDebugSigs [pecPrr]    "},
    {0x90000085, "R_TteGblDebugSigs [pecBypass] "},
};

// What the dump reads first, by chip and debug-bus register.
struct NmiRegs {
  // Filled once by readRegs and then only read, so the summary and the listing show the same
  // values even if the chips change in between.
  uint32_t tteNmiState, tteNmiDetails;
  uint32_t dleRev, dleSliceErrs, dleSubscrErrs, dleSubscrTrig, dleDebugCtls;
  uint32_t smmDebugLo, smmDebugHi, smmIntStat, smmAuxIntStat, smmDmc0IntStat, smmDmc1IntStat, smmFirstIntStat,
      smmFirstAuxIntStat, smmScPoints, smmHmPoints, smmOtherPoints, smmDbRdPoints, smmDbWrPoints;
  uint32_t srpSliceErrs, srpNmiState, cmpError, cmpErrState, cmpErrState2;
};

// The second argument of each read is a register index that counts per chip: index 2 is one
// register on the DLE and another on the SMM. The reads follow one another, so the values are
// close in time but not from a single instant.
NmiRegs readRegs() {
  NmiRegs r{};
  r.tteNmiState = dbReadReg(kTte, 0);
  r.tteNmiDetails = dbReadReg(kTte, 1);
  r.dleSliceErrs = dbReadReg(kDle, 2);
  r.dleSubscrErrs = dbReadReg(kDle, 3);
  r.dleRev = dbReadReg(kDle, 0);
  r.dleSubscrTrig = dbReadReg(kDle, 4);
  r.dleDebugCtls = dbReadReg(kDle, 5);
  r.smmIntStat = dbReadReg(kSmm, 2);
  r.smmAuxIntStat = dbReadReg(kSmm, 3);
  r.smmFirstIntStat = dbReadReg(kSmm, 6);
  r.smmFirstAuxIntStat = dbReadReg(kSmm, 7);
  r.smmDmc0IntStat = dbReadReg(kSmm, 4);
  r.smmDmc1IntStat = dbReadReg(kSmm, 5);
  r.smmDebugHi = dbReadReg(kSmm, 1);
  r.smmDebugLo = dbReadReg(kSmm, 0);
  r.smmScPoints = dbReadReg(kSmm, 8);
  r.smmHmPoints = dbReadReg(kSmm, 9);
  r.smmOtherPoints = dbReadReg(kSmm, 10);
  r.smmDbRdPoints = dbReadReg(kSmm, 11);
  r.smmDbWrPoints = dbReadReg(kSmm, 12);
  r.srpSliceErrs = dbReadReg(kSrp, 0);
  r.srpNmiState = dbReadReg(kSrp, 1);
  r.cmpError = dbReadReg(kSrp, 2);
  r.cmpErrState = dbReadReg(kSrp, 3);
  r.cmpErrState2 = dbReadReg(kSrp, 4);
  return r;
}

// Expects a zero-terminated summary, empty at the start. The first word comes from the TTE's
// gathered chip bits, the cause names from the registers themselves, so causes can follow "No nmi"
// when a register has bits set but no chip bit is up. R_TteNmiDetails and R_DleGblSubscrErrs are
// left to the listing.
void summarize(const NmiRegs& r, char* summary) {
  // Bit 0 stands for the TTE, 1 for the DLE, 2 for the SMM and 3 for the SRP: 0x6 gives "Nmi, Dle,
  // Smm".
  const uint32_t chips = r.tteNmiState & 0xF;
  c14NmiDrv_strcat(summary, chips != 0 ? "Nmi" : "No nmi");
  if ((chips & 2) != 0) c14NmiDrv_strcat(summary, ", Dle");
  if ((chips & 4) != 0) c14NmiDrv_strcat(summary, ", Smm");
  if ((chips & 8) != 0) c14NmiDrv_strcat(summary, ", Srp");
  if ((chips & 1) != 0) c14NmiDrv_strcat(summary, ", Tte");
  // This table has no names for bits 3..0, so the chips named above are not repeated here.
  nmi_info__R_TteNmiState(r.tteNmiState, summary);
  nmi_info__R_DleGblSliceErrs(r.dleSliceErrs, summary);
  nmi_info__R_SmmIntStat(r.smmIntStat, summary);
  nmi_info__R_SmmAuxIntStat(r.smmAuxIntStat, summary);
  nmi_info__R_CmpError(r.cmpError, summary);
  nmi_info__R_SrpSliceErrs(r.srpSliceErrs, summary);
  nmi_info__R_SrpNmiState(r.srpNmiState, summary);
}

// Prints in a fixed order, the TTE's first. `all` is handed on to dbDumpReg, which leaves out zero
// values when it is 0.
void listRegs(int all, const NmiRegs& r) {
  dbDumpReg(all, "R_TteNmiState", r.tteNmiState);
  dbDumpReg(all, "R_TteNmiDetails", r.tteNmiDetails);
  for (const SignalGroup& group : kTteSignalGroups) {
    // The select must come before the read, since all groups are seen through the same register 2.
    // The last group of the table stays selected after the loop.
    c14NmiDrv__diagBusWriteLong(kTte, group.select);
    dbDumpReg(all, group.name, dbReadReg(kTte, 2));
  }
  // The order of the rows is the order of the printed lines, which differs from the order of the
  // reads.
  const std::pair<const char*, uint32_t> regs[] = {
      {"R_DleGblSliceErrs", r.dleSliceErrs},
      {"R_DleGblSubscrErrs", r.dleSubscrErrs},
      {"R_SmmIntStat", r.smmIntStat},
      {"R_SmmAuxIntStat", r.smmAuxIntStat},
      {"R_SmmFirstIntStat", r.smmFirstIntStat},
      {"R_SmmFirstAuxIntStat", r.smmFirstAuxIntStat},
      {"R_SmmDmc0IntStat", r.smmDmc0IntStat},
      {"R_SmmDmc1IntStat", r.smmDmc1IntStat},
      {"R_SmmDebug[63:32]", r.smmDebugHi},
      {"R_SmmDebug[31:0]", r.smmDebugLo},
      {"R_SmmScPoints", r.smmScPoints},
      {"R_SmmHmPoints", r.smmHmPoints},
      {"R_SmmOtherPoints", r.smmOtherPoints},
      {"R_SmmDbRdPoints", r.smmDbRdPoints},
      {"R_SmmDbWrPoints", r.smmDbWrPoints},
      {"R_SrpSliceErrs", r.srpSliceErrs},
      {"R_SrpNmiState", r.srpNmiState},
      {"R_CmpError", r.cmpError},
      {"R_CmpErrState", r.cmpErrState},
      {"R_CmpErrState2", r.cmpErrState2},
      {"R_DleGblRev", r.dleRev},
      {"R_DleGblSubscrTrig", r.dleSubscrTrig},
      {"R_DleGblDebugCtls", r.dleDebugCtls},
  };
  for (const auto& [name, value] : regs) dbDumpReg(all, name, value);
}

// The DLE's debug signals, when they are not all alike; then those of its
// current ones that differ, and its slice errors when they changed.
void listDleSignals(uint32_t sliceErrs) {
  // Registers 16 to 23 hold the signals compared first, and 24 to 31 their current counterparts,
  // index for index.
  constexpr uint32_t kSignals = 8, kFirstSignal = 16, kFirstCurrent = 24;
  uint32_t sig[kSignals];
  bool alike = true;
  for (uint32_t i = 0; i < kSignals; ++i) {
    sig[i] = dbReadReg(kDle, int(kFirstSignal + i));
    alike = alike && sig[i] == sig[0];
  }
  // Leaves before the current signals and the slice errors are read again, so a change of the
  // slice errors is reported only when the signals differ among themselves.
  if (alike) return;
  // All eight are printed, zeros included, because dbDumpRam has no zero filter.
  for (uint32_t i = 0; i < kSignals; ++i) dbDumpRam("R_DleGblDebugSigs", i, sig[i]);
  for (uint32_t i = 0; i < kSignals; ++i) {
    const uint32_t current = dbReadReg(kDle, int(kFirstCurrent + i));
    // A line here means the signal moved away from the value printed just above it under the same
    // index.
    if (current != sig[i]) dbDumpRam("R_DleGblCurDbgSigs", i, current);
  }
  // Register 2 is the one readRegs took sliceErrs from, so a difference shows errors that came or
  // went during the dump.
  const uint32_t now = dbReadReg(kDle, 2);
  // The 1 makes dbDumpReg print a zero as well; otherwise errors that have been cleared since
  // would go unmentioned.
  if (now != sliceErrs) dbDumpReg(1, "R_DleGblSliceErrs", now);
}

}  // namespace

uint32_t c14NmiDrv__diagBusReadLong(int chip) { return C14Sys::diagBusReadLong(C14ChipNum(chip)); }

// Replaces whatever select word the chip's bus held, so it decides what later reads through a
// selected register return.
void c14NmiDrv__diagBusWriteLong(int chip, uint32_t word) { C14Sys::diagBusWriteLong(C14ChipNum(chip), word); }

// The platform's register read keeps the chip's select byte in the word it
// writes, so that the TTE's debug-signal group stays selected.
uint32_t dbReadReg(int chip, int reg) { return C14Sys::diagBusReadReg(C14ChipNum(chip), uint32_t(reg)); }

// With `all` 0 only non-zero registers appear, so a missing line means the value was zero.
void dbDumpReg(int all, const char* name, uint32_t value) {
  if (value == 0 && all == 0) return;
  char text[256];
  // The name is padded to 26 characters and a longer one is not cut: R_CmpError with 0x21 ends in
  // " : 0x00000021".
  std::snprintf(text, sizeof text, "   %-26s : 0x%08x", name, value);
  c14NmiDrv__putsEndl(text);
}

void dbDumpRam(const char* name, uint32_t index, uint32_t value) {
  char text[256];
  // A 23-character name field plus "[7]" makes 26, which puts the colon under that of dbDumpReg.
  // An index of two digits would move it by one column.
  std::snprintf(text, sizeof text, "   %-23s[%d] : 0x%08x", name, int(index), value);
  c14NmiDrv__putsEndl(text);
}

// The single way out for the dump's text, one line a call. A negative debug level silences it,
// while the register reads and the copy of the summary still take place.
void c14NmiDrv__putsEndl(const char* text) {
  if (c14m::g_debug < 0) return;
  c14HandleOut(utilLine(__FILE__, __LINE__, kNmiDrvUnit, 0) << text << "\n");
}

// A bounded append for a zero-terminated buffer of kNmiSummaryBytes. Text that does not fit is
// replaced as a whole by ", ...", not cut in the middle of a name.
void c14NmiDrv_strcat(char* summary, const char* text) {
  const size_t used = std::strlen(summary);
  // The mark is 5 characters long; with fewer than 7 characters left below the limit, nothing more
  // is written, not even the mark.
  if (used + 6 >= kSummaryLimit) return;
  // Text goes in only when the mark would still fit after it. ", DleCmpErr" has 11 characters, so
  // it is added while used + 17 is below the limit.
  std::strcat(summary, used + std::strlen(text) + 6 < kSummaryLimit ? text : ", ...");
}

// summaryOut may be null; otherwise it must have room for kNmiSummaryBytes, since the whole buffer
// is copied and not just the text.
void c14NmiDrv__regDump(int all, char* summaryOut) {
  const NmiRegs r = readRegs();
  // Zeroed because the first append looks for a terminator, and because the bytes behind the text
  // are copied out too.
  char summary[kNmiSummaryBytes] = {};
  summarize(r, summary);
  char text[256];
  c14NmiDrv__putsEndl("NMI Cause Register Summary:");
  if ((r.tteNmiState & 0xF) != 0)
    std::snprintf(text, sizeof text, "%%Warning: NMI Detected from: %s", summary);
  else
    std::snprintf(text, sizeof text, "NMI Status: %s", summary);
  c14NmiDrv__putsEndl(text);
  listRegs(all, r);
  // Given the slice errors from the first read, so it can tell whether they changed since.
  listDleSignals(r.dleSliceErrs);
  // The copy does not depend on the printed line, which `text` limits to 255 characters.
  if (summaryOut != nullptr) std::memcpy(summaryOut, summary, kNmiSummaryBytes);
}

// Bits 8..4 share one name, so 0x30 adds TteFifoOverrunErr once. Bits 3..0 are the chip bits that
// summarize reads by itself.
void nmi_info__R_TteNmiState(uint32_t value, char* summary) {
  decode(value, {{31, 31, "TteCapTrigger"},     {30, 30, "TteRdStrFault"},  {29, 29, "TteCorruptedTcb"},
                 {28, 28, "TteCommonCacErr"},   {27, 27, "TteStatEngErr"},  {26, 26, "TteRnpi"},
                 {25, 25, "TteRnpo"},           {24, 24, "TteSmmbEop"},     {23, 23, "TteSmmbRtn"},
                 {22, 22, "TteSmmbOut"},        {21, 21, "TteOqActiveErr"}, {20, 20, "TtePicRnpTx"},
                 {19, 19, "TtePicSnoop"},       {18, 18, "TtePicFxbm"},     {17, 17, "TtePicCmd"},
                 {16, 16, "TtePecInFlightErr"}, {15, 15, "TtePecTcps"},     {14, 14, "TtePecSnoop"},
                 {13, 13, "TtePecFxbm"},        {12, 12, "TtePecCmd"},      {11, 11, "TtePecCmdBp"},
                 {10, 10, "TteFxbmToFatal"},    {9, 9, "TteDmcEccErr"},     {8, 4, "TteFifoOverrunErr"}},
         summary);
}

// Several entries are fields of two or three bits. They are named when non-zero and their value is
// not shown: 0x1000 and 0x3000 both give just TteEncFrameState.
void nmi_info__R_TteNmiDetails(uint32_t value, char* summary) {
  decode(value, {{31, 31, "TteCacDmcError"},     {30, 30, "TteCommonCacFxbqErr"},  {29, 29, "TtePecTcbCorrupted"},
                 {28, 28, "TtePicTcbCorrupted"}, {27, 26, "TtePicFxbMsg"},         {25, 24, "TtePecFxbMsg"},
                 {23, 23, "TteSmmiBulk"},        {22, 22, "TteSmmoBulk"},          {21, 21, "TteSmmFxbMsg"},
                 {20, 20, "TteLioFxbMsg"},       {19, 19, "TteDleFxbMsg"},         {18, 18, "TteSrpFxbMsg"},
                 {17, 16, "TteEncCsState"},      {15, 15, "TteRnpoPfa"},           {14, 12, "TteEncFrameState"},
                 {11, 11, "TteRnpBcb"},          {10, 10, "TteRnpTteGnt"},         {9, 9, "TteRnpBypGnt"},
                 {8, 8, "TteRdstrcFifoFull"},    {7, 7, "TteCapFifoFull"},         {6, 6, "TteHdrFifoFull"},
                 {5, 5, "TteFrameBufFull"},      {4, 4, "TteFxbmToWarn"},          {3, 3, "TtePicCacIfWrErr"},
                 {2, 2, "TtePecCacIfWrErr"},     {1, 1, "TtePecInflightUnderrun"}, {0, 0, "TtePecOqActiveErr"}},
         summary);
}

// Bits 29, 28 and 24 have no name; if set, they show only in the register's hex value.
void nmi_info__R_DleGblSliceErrs(uint32_t value, char* summary) {
  decode(value, {{31, 31, "DleSetAll"},      {30, 30, "DleClearAll"},      {27, 27, "DleFxbmTmoFatal"},
                 {26, 26, "DleFxbmTmoWarn"}, {25, 25, "DleFatalUcodeErr"}, {23, 23, "DleRdStrmFatal"},
                 {22, 22, "DlePosOutSrp"},   {21, 21, "DlePosOutTte"},     {20, 20, "DlePosOutSmm"},
                 {19, 19, "DleCmpErr"},      {18, 18, "DlePciiErr"},       {17, 17, "DlePcitErr"},
                 {16, 16, "DleParsLdrErr"},  {15, 15, "DlePreParsErr"},    {14, 14, "DleObjFmtErr"},
                 {13, 13, "DleSessCtlrErr"}, {12, 12, "DleDramMuxErr"},    {11, 11, "DleBadMsgDle"},
                 {10, 10, "DleBadMsgSrp"},   {9, 9, "DleBadMsgSmm"},       {8, 8, "DleBadMsgTte"},
                 {7, 7, "DlePosInSrp"},      {6, 6, "DlePosInTte"},        {5, 5, "DlePosInSmm"},
                 {4, 4, "DlePosInNone"},     {3, 3, "DleSpare3"},          {2, 2, "DleDmcEccUncor"},
                 {1, 1, "DleDmcHwErr"},      {0, 0, "DleLioHwErr"}},
         summary);
}

// Bits 25..23 are named twice, as a group and one by one, so 0x01000000 gives "DleCapMonitorErr,
// DleCapMiscErr". Bits 29, 28, 22 to 20, 17, 15 and 13 have no name.
void nmi_info__R_DleGblSubscrErrs(uint32_t value, char* summary) {
  decode(value, {{31, 31, "DleSetAll"},         {30, 30, "DleClearAll"},      {27, 27, "DleDebugNmi"},
                 {26, 26, "DleCapTriggered"},   {25, 23, "DleCapMonitorErr"}, {25, 25, "DleRdStrmLate"},
                 {24, 24, "DleCapMiscErr"},     {23, 23, "DleCapFilterErr"},  {19, 19, "DleUcodeAbort"},
                 {18, 18, "DlePpRdStrmErr"},    {16, 16, "DleScRejectMsg"},   {14, 14, "DleOfRejectCmd"},
                 {12, 12, "DleMemErrSessCtlr"}, {11, 11, "DleMemErrObjFmt"},  {10, 10, "DleMemErrParsLdr"},
                 {9, 9, "DleMemErrPolicyEng"},  {8, 8, "DleMemErrLioMstr"},   {7, 7, "DleSentErrorRtn"},
                 {6, 6, "DleSentFatalEvt"},     {5, 5, "DleDivertFatalErr"},  {4, 4, "DleUnknMsgSrp"},
                 {3, 3, "DleRtnRdMemErr"},      {2, 2, "DleRtnWrMemErr"},     {1, 1, "DleDmcEccCorr"},
                 {0, 0, "DleFrozePpCntx"}},
         summary);
}

// Bit 28 and bits 26 to 22 have no name. summarize decodes the auxiliary register whether or not
// bit 27 is set here.
void nmi_info__R_SmmIntStat(uint32_t value, char* summary) {
  decode(value,
         {{31, 31, "SmmForceClear"}, {30, 30, "SmmForceSet"},      {29, 29, "SmmCap"},       {27, 27, "SmmAuxNmi"},
          {21, 21, "SmmBogusSte"},   {20, 20, "SmmLioErr"},        {19, 19, "SmmDmc2HwInt"}, {18, 18, "SmmDmc1HwInt"},
          {17, 17, "SmmDmc0HwInt"},  {16, 16, "SmmHMPidAllocErr"}, {15, 15, "SmmHMHung"},    {14, 14, "SmmPos0BIErr"},
          {13, 13, "SmmPos0NIErr"},  {12, 12, "SmmPos0BOErr"},     {11, 11, "SmmPos0NOErr"}, {10, 10, "SmmPos1BIErr"},
          {9, 9, "SmmPos1NIErr"},    {8, 8, "SmmPos1BOErr"},       {7, 7, "SmmPos1NOErr"},   {6, 6, "SmmPos2BIErr"},
          {5, 5, "SmmPos2NIErr"},    {4, 4, "SmmPos2BOErr"},       {3, 3, "SmmPos2NOErr"},   {2, 2, "SmmDmc2EccInt"},
          {1, 1, "SmmDmc1EccInt"},   {0, 0, "SmmDmc0EccInt"}},
         summary);
}

// Names all 32 bits. The names of bits 31 and 30 also occur in R_SmmIntStat's table, so the
// summary may hold them twice and does not tell which register they came from.
void nmi_info__R_SmmAuxIntStat(uint32_t value, char* summary) {
  decode(value,
         {{31, 31, "SmmForceClear"},
          {30, 30, "SmmForceSet"},
          {29, 29, "SmmPos2BlockTbmxb"},
          {28, 28, "SmmPos1BlockTbmxb"},
          {27, 27, "SmmPos2BlockTnmxb"},
          {26, 26, "SmmPos1BlockTnmxb"},
          {25, 25, "SmmPos0BlockTnmxb"},
          {24, 24, "SmmLioBlockRbmxb"},
          {23, 23, "SmmDb2BlockRbmxb"},
          {22, 22, "SmmDb1BlockRbmxb"},
          {21, 21, "SmmLioOutCtrlFifoWrErr"},
          {20, 20, "SmmLioOutDataFifoWrErr"},
          {19, 19, "SmmLioInFifoWrErr"},
          {18, 18, "SmmLioTimeout"},
          {17, 17, "SmmRnmxbFTimeout"},
          {16, 16, "SmmRnmxbWTimeout"},
          {15, 15, "SmmTnmxbFTimeout"},
          {14, 14, "SmmTnmxbWTimeout"},
          {13, 13, "SmmRbmxbFTimeout"},
          {12, 12, "SmmRbmxbWTimeout"},
          {11, 11, "SmmTbmxbFTimeout"},
          {10, 10, "SmmTbmxbWTimeout"},
          {9, 9, "SmmR2NotSane"},
          {8, 8, "SmmR1NotSane"},
          {7, 7, "SmmR0NotSane"},
          {6, 6, "SmmW2NotSane"},
          {5, 5, "SmmW1NotSane"},
          {4, 4, "SmmW0NotSane"},
          {3, 3, "SmmHMMultiEntryErr"},
          {2, 2, "SmmHMReAllocErr"},
          {1, 1, "SmmHMDirtyEmptyEntryErr"},
          {0, 0, "SmmFifoOverflow"}},
         summary);
}

// Bits 31 and 30 share one entry, so 0xC0000000 adds SrpReserved once; each of the other bits has
// its own.
void nmi_info__R_SrpSliceErrs(uint32_t value, char* summary) {
  decode(value,
         {{31, 30, "SrpReserved"},    {29, 29, "SrpMppWrErr"},  {28, 28, "SrpHfnBadRd"},    {27, 27, "SrpRsrWrErr"},
          {26, 26, "SrpShdrWrErr"},   {25, 25, "SrpRhdrWrErr"}, {24, 24, "SrpRcvWrErr"},    {23, 23, "SrpHfnWrErr"},
          {22, 22, "SrpCmdWrErr"},    {21, 21, "SrpHsiWrErr"},  {20, 20, "SrpDlePosiPerr"}, {19, 19, "SrpSmmPosiPerr"},
          {18, 18, "SrpTtePosiPerr"}, {17, 17, "SrpPciI"},      {16, 16, "SrpPciT"},        {15, 15, "SrpCmpCac"},
          {14, 14, "SrpLatCmpCac"},   {13, 13, "SrpMppMsg1"},   {12, 12, "SrpMppMsg0"},     {11, 11, "SrpMppRsr"},
          {10, 10, "SrpDlePos1"},     {9, 9, "SrpDlePos0"},     {8, 8, "SrpTtePos1"},       {7, 7, "SrpTtePos0"},
          {6, 6, "SrpSmmPos1"},       {5, 5, "SrpSmmPos0"},     {4, 4, "SrpCmpPt"},         {3, 3, "SrpPciTgt1"},
          {2, 2, "SrpPciTgt0"},       {1, 1, "SrpLioMsg"},      {0, 0, "SrpCmpMsg"}},
         summary);
}

// One name for each of the 32 bits. The longest, of bit 22, takes 27 characters with its
// separator, well within decode's 64.
void nmi_info__R_SrpNmiState(uint32_t value, char* summary) {
  decode(value, {{31, 31, "SrpForceNmi"},       {30, 30, "SrpStuckMaxInflight"},
                 {29, 29, "SrpFxbmToFatal"},    {28, 28, "SrpFxbmToWarn"},
                 {27, 27, "SrpBadQPop"},        {26, 26, "SrpFifoWrErr"},
                 {25, 25, "SrpBcPciIntPin"},    {24, 24, "SrpBcInterruptPin"},
                 {23, 23, "SrpLioMstrErr"},     {22, 22, "SrpBcWrstrcSessIdMisMatch"},
                 {21, 21, "SrpSmmStall"},       {20, 20, "SrpBcAuthErr"},
                 {19, 19, "SrpBcPadErr"},       {18, 18, "SrpBcDecErr"},
                 {17, 17, "SrpBcDeadLock"},     {16, 16, "SrpMppFxbRsrError"},
                 {15, 15, "SrpMppFxbMsgError"}, {14, 14, "SrpGorTagFull"},
                 {13, 13, "SrpBcEncErr"},       {12, 12, "SrpBcSessIdMisMatch"},
                 {11, 11, "SrpTpdFetchFail"},   {10, 10, "SrpBadBcRdstrr"},
                 {9, 9, "SrpInternalSrpErr"},   {8, 8, "SrpInvTpdDfaCmd"},
                 {7, 7, "SrpInvDfaCmd"},        {6, 6, "SrpTtePosoErr"},
                 {5, 5, "SrpTtePosiErr"},       {4, 4, "SrpSmmPosoErr"},
                 {3, 3, "SrpSmmPosiErr"},       {2, 2, "SrpDlePosoErr"},
                 {1, 1, "SrpDlePosiErr"},       {0, 0, "SrpDmcEccErr"}},
         summary);
}

// Covers the low 16 bits only: 0x00010000 adds nothing to the summary, though the listing still
// prints the full word.
void nmi_info__R_CmpError(uint32_t value, char* summary) {
  decode(value,
         {{15, 15, "CmpRtnBitsErr"},
          {14, 14, "CmpMacLoopErr"},
          {13, 13, "CmpUserErr"},
          {12, 12, "CmpBufErr"},
          {11, 11, "CmpFlightInvErr"},
          {10, 10, "CmpViInvErr"},
          {9, 9, "CmpCinLengthErr"},
          {8, 8, "CmpCinCmdErr"},
          {7, 7, "CmpCinTwoViErr"},
          {6, 6, "CmpCinAddrErr"},
          {5, 5, "CmpRouDmaErr"},
          {4, 4, "CmpCouNoDuzaErr"},
          {3, 3, "CmpCouLengthErr"},
          {2, 2, "CmpMacroInvErr"},
          {1, 1, "CmpSubCmdErr"},
          {0, 0, "CmpRdmaErr"}},
         summary);
}

}  // namespace duza
