// The NMI driver's register dump: the NMI and error registers of every
// chip read over the chips' diagnostic buses (so that it works while the
// normal register path is stuck), a one-line summary naming the NMI causes
// set, and the registers with their values.
#pragma once

#include <cstdint>

namespace duza {

// The summary text: at most 50 characters and the terminator.
inline constexpr uint32_t kNmiSummaryBytes = 51;

// Prints the summary and the registers (with `all` 0 only those not 0);
// `summaryOut`, when not null (kNmiSummaryBytes or more), receives the
// summary.
void c14NmiDrv__regDump(int all, char* summaryOut);

uint32_t c14NmiDrv__diagBusReadLong(int chip);
void c14NmiDrv__diagBusWriteLong(int chip, uint32_t word);
// Debug-bus register `reg` of chip `chip`: 0xA0000000 | reg << 8 | the
// chip's select byte written, then a word read.
uint32_t dbReadReg(int chip, int reg);
// "   %-26s : 0x%08x", unless the value is 0 and `all` is 0.
void dbDumpReg(int all, const char* name, uint32_t value);
// "   %-23s[%d] : 0x%08x".
void dbDumpRam(const char* name, uint32_t index, uint32_t value);
// One line under this source's line header, while the control point's
// g_debug is 0 or more.
void c14NmiDrv__putsEndl(const char* text);
// The summary's bounded append: `text` while it leaves room for ", ...",
// else ", ..." while that fits; the summary never reaches 50 characters.
void c14NmiDrv_strcat(char* summary, const char* text);

// The bit-name decoders: ", " and the name of each cause set in `value`,
// from the highest bit down, appended to `summary`.
void nmi_info__R_TteNmiState(uint32_t value, char* summary);
void nmi_info__R_TteNmiDetails(uint32_t value, char* summary);
void nmi_info__R_DleGblSliceErrs(uint32_t value, char* summary);
void nmi_info__R_DleGblSubscrErrs(uint32_t value, char* summary);
void nmi_info__R_SmmIntStat(uint32_t value, char* summary);
void nmi_info__R_SmmAuxIntStat(uint32_t value, char* summary);
void nmi_info__R_SrpSliceErrs(uint32_t value, char* summary);
void nmi_info__R_SrpNmiState(uint32_t value, char* summary);
void nmi_info__R_CmpError(uint32_t value, char* summary);

}  // namespace duza
