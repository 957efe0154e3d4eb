// The exception reports of an NP's processor management.

#include "hal/agent/hw/np4gsx/np_except.h"

#include <array>
#include <cstdio>
#include <string>

#include "hal/agent/anvil_rc.h"
#include "hal/agent/hal_evt.h"
#include "hal/agent/haltrace.h"
#include "hal/agent/hw/haldevice.h"
#include "loadmod/event.h"
#include "ose/bytes.h"
#include "utils/dbg.h"

namespace hal {
namespace {

// The indication's fields.
constexpr uint32_t kType = 0, kFatal = 1, kCount = 4, kWord = 8;
// The types with handling of their own in npmsExceptionReport(). Others take its default branch
// even when they have a name in the table, as 66, INIT_DONE_FAIL, does.
constexpr uint32_t kBootFailure = 64, kExceptTimeout = 65, kRetriesExhausted = 68, kSoftwareError = 69;
// A failed power-on self test has no code of its own in the agent's table.
constexpr uint32_t kPostFailureRc = 97;

// Pairs a type with its text. The numbers have gaps, such as 3 and 7, so the table is searched by
// value and cannot be indexed by type.
struct TypeText {
  uint32_t type;
  const char* text;
};
// Order does not matter to the lookup as long as each type appears once; a new row needs no other
// change, because the search runs over the whole array.
constexpr TypeText kTypes[] = {
    {0, "BCB_Th_0"},
    {1, "BCB_Th_1"},
    {2, "BCB_Th_2"},
    {4, "FQ_ES_Th0"},
    {5, "FQ_ES_Th1"},
    {6, "FQ_ES_Th2"},
    {8, "TSE_FQ_Th"},
    {9, "TSE_LQ_Th"},
    {13, "DEBUG_INTERRUPT_B_LVL_0"},
    {14, "DEBUG_INTERRUPT_A_LVL_0"},
    {15, "SOFTWARE_INTERRUPT_LVL_0"},
    {17, "MAC_Retries_Excessive"},
    {18, "MAC_Tx_Excessive"},
    {19, "DASL_SWITCHOVER"},
    {20, "SPM_INTERRUPT"},
    {21, "PROBE_DRAM_STOP"},
    {22, "PROBE_MIRROR_STOP"},
    {23, "PROBE_DRAM_OVERFLOW"},
    {29, "DEBUG_INTERRUPT_B_LVL_1"},
    {30, "DEBUG_INTERRUPT_A_LVL_1"},
    {31, "SOFTWARE_INTERRUPT_LVL_1"},
    {49, "TSM_Addr_Range"},
    {50, "Illegal_Shape"},
    {51, "PMM_OVERRUN"},
    {52, "PMM_UNDERRUN"},
    {53, "Stack_Error"},
    {54, "I_SDM_ERROR"},
    {55, "FREEZE_EPC"},
    {56, "MAX_RED_DISP_EXCEED"},
    {57, "ES_TWIN_PORT_QUEUE"},
    {58, "E_FCB_POOL"},
    {59, "D6_PARITY_EPC"},
    {60, "D6_PARITY_PPC"},
    {61, "DEBUG_INTERRUPT_B_LVL_3"},
    {62, "DEBUG_INTERRUPT_A_LVL_3"},
    {63, "SOFTWARE_INTERRUPT_LVL_3"},
    {64, "BOOT_FAILURE"},
    {65, "EXCEPT_TIMEOUT"},
    {66, "INIT_DONE_FAIL"},
    {67, "PLL_LOCK_FAIL"},
    {68, "RETRIES_EXHAUSTED"},
    {69, "SOFTWARE_ERR_NOTIFICATION"},
    {176, "SEM_MAN_ERR_INTERRUPT"},
};

// The debug output's banner around the self test's lines.
void banner() { utils::dbgprintf("%s\n", std::string(81, '#').c_str()); }

// Word n lies at byte 8 + 4 * n, after the header fields: word 0 at 8, word 3 at 20. Nothing is
// bounds-checked here. The highest word read in this code is 11, at bytes 52 to 55, so
// kNpmsExceptionBytes must be at least 56 for the length check in npmsExceptionReport() to cover
// it.
uint32_t word(const uint8_t* indication, uint32_t n) { return ose::get32(indication, kWord + 4 * n); }

// Reports a failed self test twice, as traces for the log and as a bannered block on the debug
// output, and then raises the fatal exception. It reads words 0 to 11, so the caller must have
// checked the indication's length.
void reportPostFailure(HALDevice& device, uint16_t sourceNp, const uint8_t* ind) {
  const uint32_t failCode = word(ind, 0);
  // Word 3 is used twice, as the raw address and as the source of the bank name, which
  // getMemoryBankName() takes from the address bits.
  HALTRACE(HAL_COMP_HW, HAL_LVL_ERR,
           "Boot Fail Info: fail_code(0x%X), expected_data(0x%X), actual_data(0x%X), address(0x%X), memory bank: %s",
           failCode, word(ind, 1), word(ind, 2), word(ind, 3), getMemoryBankName(word(ind, 3)));
  HALTRACE(HAL_COMP_HW, HAL_LVL_ERR,
           "Boot Fail Details: detail1(0x%X), detail2(0x%X), detail3(0x%X), detail4(0x%X), detail5(0x%X), "
           "detail6(0x%X), detail7(0x%X), detail8(0x%X)",
           word(ind, 4), word(ind, 5), word(ind, 6), word(ind, 7), word(ind, 8), word(ind, 9), word(ind, 10),
           word(ind, 11));
  banner();
  utils::dbgprintf("                          NP %d POST Test FAILED\n", sourceNp);
  banner();
  utils::dbgprintf("                          Fail Code: 0x%x\n", failCode);
  // The table's 16-bit codes sit in the upper half of the fail code: 0xC2010000 gives 0xC201, or
  // GPR_FAILED. For a code that isn't listed the lookup returns null and the line is left out,
  // which also keeps a null pointer away from %s.
  if (const char* reason = np_post_reason(uint16_t(failCode >> 16)))
    utils::dbgprintf("                          Reason: %s\n", reason);
  banner();
  // Raised last, so the traces and the printed block are already out however the device reacts to
  // a fatal exception.
  device.throwException(exception_level_t::Fatal, kPostFailureRc, "Post Failure");
}

}  // namespace

// Searched from the top, with the first match winning, so the order of rows matters where a code
// occurs twice. 0xC000 reads POST_PASSED and 0xCA10 reads Z1ZBTMEM_INCR_FAILED, because their
// base-code rows come later. The size comes from kNpPicoPostEntries, which has to change together
// with the rows: too small a count does not compile, and too large a one leaves zeroed entries at
// the end.
const np_pico_post_s npPicoPost[kNpPicoPostEntries] = {
    {"POST_PASSED", 0xC000},
    {"EPOST_PASSED", 0xC010},
    {"POST_PRE_INIT_PASSED", 0xC020},
    {"EPOST_PRE_INIT_PASSED", 0xC030},
    {"THREAD_LOCAL_ACK_TIMEOUT", 0xC10E},
    {"THREAD_LOCAL_TEST_TIMEOUT", 0xC10F},
    {"THREAD_CONTEXT_ACK_TIMEOUT", 0xC11E},
    {"THREAD_CONTEXT_TEST_TIMEOUT", 0xC11F},
    {"THREAD_EXT_MEM_ACK_TIMEOUT", 0xC12E},
    {"THREAD_EXT_MEM_TEST_TIMEOUT", 0xC12F},
    {"THREAD_BRIEF_MEM_ACK_TIMEOUT", 0xC13E},
    {"THREAD_BRIEF_MEM_TEST_TIMEOUT", 0xC13F},
    {"GPR_FAILED", 0xC201},
    {"ALU_LOGIC_FAILED", 0xC211},
    {"ALU_SHIFT_FAILED", 0xC212},
    {"ALU_ASHIFT_FAILED", 0xC213},
    {"ALU_ARITH_FAILED", 0xC214},
    {"ALU_FLAGS_FAILED", 0xC215},
    {"BIT_BRANCH_TEST_FAILED", 0xC216},
    {"SCRATCHMEM_INCR_FAILED", 0xC221},
    {"SCRATCHMEM_WALK_FAILED", 0xC222},
    {"SCRATCHMEM_PATT_FAILED", 0xC223},
    {"DATAPOOL_INCR_FAILED", 0xC231},
    {"DATAPOOL_WALK_FAILED", 0xC232},
    {"DATAPOOL_PATT_FAILED", 0xC233},
    {"INTREG_CABDATA_FAILED", 0xC241},
    {"INTREG_LCBA0_FAILED", 0xC242},
    {"INTREG_LCBA1_FAILED", 0xC243},
    {"INTREG_TSR0_FAILED", 0xC244},
    {"INTREG_TSR1_FAILED", 0xC245},
    {"INTREG_TSR2_FAILED", 0xC246},
    {"INTREG_TSR3_FAILED", 0xC247},
    {"INTREG_ACTIVEFCB1_FAILED", 0xC248},
    {"INTREG_INACTIVEFCB1_FAILED", 0xC249},
    {"INTREG_FCB2_FAILED", 0xC24A},
    {"CONTEXT_SWITCHING_FAILED", 0xC251},
    {"CABREG_FAILED", 0xC311},
    {"INT_TIMER_INTERRUPT_FAILED", 0xC321},
    {"INT_TIMER_TIMER_FAILED", 0xC322},
    {"QCB_INCR_FAILED", 0xC331},
    {"QCB_WALK_FAILED", 0xC332},
    {"QCB_PATT_FAILED", 0xC333},
    {"DASL_MEM_INCR_FAILED", 0xC341},
    {"DASL_MEM_WALK_FAILED", 0xC342},
    {"DASL_MEM_PATT_FAILED", 0xC343},
    {"CNTR_TBL_INCR_FAILED", 0xC351},
    {"CNTR_TBL_WALK_FAILED", 0xC352},
    {"CNTR_TBL_PATT_FAILED", 0xC353},
    {"FCB_INCR_FAILED", 0xC361},
    {"FCB_WALK_FAILED", 0xC362},
    {"FCB_PATT_FAILED", 0xC363},
    {"TPQ_INCR_FAILED", 0xC371},
    {"TPQ_WALK_FAILED", 0xC372},
    {"TPQ_PATT_FAILED", 0xC373},
    {"RCB_INCR_FAILED", 0xC381},
    {"RCB_WALK_FAILED", 0xC382},
    {"RCB_PATT_FAILED", 0xC383},
    {"BCB_INCR_FAILED", 0xC391},
    {"BCB_WALK_FAILED", 0xC392},
    {"BCB_PATT_FAILED", 0xC393},
    {"CIA_INCR_FAILED", 0xC3A1},
    {"CIA_WALK_FAILED", 0xC3A2},
    {"CIA_PATT_FAILED", 0xC3A3},
    {"IN_TX_PROB_INCR_FAILED", 0xC3B1},
    {"IN_TX_PROB_WALK_FAILED", 0xC3B2},
    {"IN_TX_PROB_PATT_FAILED", 0xC3B3},
    {"E_TX_PROB_INCR_FAILED", 0xC3C1},
    {"E_TX_PROB_WALK_FAILED", 0xC3C2},
    {"E_TX_PROB_PATT_FAILED", 0xC3C3},
    {"POL_TBL_INCR_FAILED", 0xC3D1},
    {"POL_TBL_WALK_FAILED", 0xC3D2},
    {"POL_TBL_PATT_FAILED", 0xC3D3},
    {"DS0_INCR_FAILED", 0xC401},
    {"DS0_WALK_FAILED", 0xC402},
    {"DS0_PATT_FAILED", 0xC403},
    {"DS1_INCR_FAILED", 0xC411},
    {"DS1_WALK_FAILED", 0xC412},
    {"DS1_PATT_FAILED", 0xC413},
    {"INGRESS_INCR_FAILED", 0xC421},
    {"INGRESS_WALK_FAILED", 0xC422},
    {"INGRESS_PATT_FAILED", 0xC423},
    {"CTRL_S_INCR_FAILED", 0xC501},
    {"CTRL_S_WALK_FAILED", 0xC502},
    {"CTRL_S_PATT_FAILED", 0xC503},
    {"CTRL_H_INCR_FAILED", 0xC511},
    {"CTRL_H_WALK_FAILED", 0xC512},
    {"CTRL_H_PATT_FAILED", 0xC513},
    {"CTRL_D_INCR_FAILED", 0xC521},
    {"CTRL_D_WALK_FAILED", 0xC522},
    {"CTRL_D_PATT_FAILED", 0xC523},
    {"CTRL_D4_INCR_FAILED", 0xC531},
    {"CTRL_D4_WALK_FAILED", 0xC532},
    {"CTRL_D4_PATT_FAILED", 0xC533},
    {"SIGNATURE_LOCATION_INCR_FAILED", 0xC541},
    {"SIGNATURE_LOCATION_WALK_FAILED", 0xC542},
    {"SIGNATURE_LOCATION_PATT_FAILED", 0xC543},
    {"CCB_L_R_FAILED", 0xC551},
    {"BRIEF_INGRESS_FAILED", 0xC601},
    {"BRIEF_DS0_FAILED", 0xC611},
    {"BRIEF_DS1_FAILED", 0xC621},
    {"BRIEF_S_FAILED", 0xC631},
    {"BRIEF_H_FAILED", 0xC641},
    {"BRIEF_D_FAILED", 0xC651},
    {"FLATMEM_ACCESS_TEST_FAILED", 0xC661},
    {"STRCOPY_COP_FAILED", 0xC701},
    {"THREAD_STRCOPY_ACK_TIMEOUT", 0xC70E},
    {"THREAD_STRCOPY_TEST_TIMEOUT", 0xC70F},
    {"CNTR_COP_INC_FAIL", 0xC711},
    {"CNTR_COP_ADD_FAIL", 0xC712},
    {"CNTR_COP_RDCLR_FAIL", 0xC713},
    {"CNTR_COP_WR_FAIL", 0xC714},
    {"THREAD_CNTR_ACK_TIMEOUT", 0xC71E},
    {"THREAD_CNTR_TEST_TIMEOUT", 0xC71F},
    {"CHKSUM_COP_FAILED", 0xC721},
    {"THREAD_CHKSUM_ACK_TIMEOUT", 0xC72E},
    {"THREAD_CHKSUM_TEST_TIMEOUT", 0xC72F},
    {"POL_COP_CIR_FAILED", 0xC731},
    {"POL_COP_PIR_FAILED", 0xC732},
    {"THREAD_POL_ACK_TIMEOUT", 0xC73E},
    {"THREAD_POL_TEST_TIMEOUT", 0xC73F},
    {"TSE_FM_FAILED", 0xC801},
    {"THREAD_TSE_FM_ACK_TIMEOUT", 0xC80E},
    {"THREAD_TSE_FM_TEST_TIMEOUT", 0xC80F},
    {"TSE_LPM_FAILED", 0xC811},
    {"THREAD_TSE_LPM_ACK_TIMEOUT", 0xC81E},
    {"THREAD_TSE_LPM_TEST_TIMEOUT", 0xC81F},
    {"TSE_SMT_FAILED", 0xC821},
    {"THREAD_TSE_SMT_ACK_TIMEOUT", 0xC82E},
    {"THREAD_TSE_SMT_TEST_TIMEOUT", 0xC82F},
    {"HALFWRAP_CMP_FAILED", 0xC901},
    {"HALFWRAP_TIME_FAILED", 0xC902},
    {"SA_DMUA_INCR_FAILED", 0xCA01},
    {"SA_DMUA_WALK_FAILED", 0xCA02},
    {"SA_DMUA_PATT_FAILED", 0xCA03},
    {"SA_DMUB_INCR_FAILED", 0xCA04},
    {"SA_DMUB_WALK_FAILED", 0xCA05},
    {"SA_DMUB_PATT_FAILED", 0xCA06},
    {"SA_DMUC_INCR_FAILED", 0xCA07},
    {"SA_DMUC_WALK_FAILED", 0xCA08},
    {"SA_DMUC_PATT_FAILED", 0xCA09},
    {"SA_DMUD_INCR_FAILED", 0xCA0A},
    {"SA_DMUD_WALK_FAILED", 0xCA0B},
    {"SA_DMUD_PATT_FAILED", 0xCA0C},
    {"SA_DMUW_INCR_FAILED", 0xCA0D},
    {"SA_DMUW_WALK_FAILED", 0xCA0E},
    {"SA_DMUW_PATT_FAILED", 0xCA0F},
    {"Z1ZBTMEM_INCR_FAILED", 0xCA10},
    {"Z1ZBTMEM_WALK_FAILED", 0xCA11},
    {"Z1ZBTMEM_PATT_FAILED", 0xCA12},
    {"DA_DMUA_INCR_FAILED", 0xCA21},
    {"DA_DMUA_WALK_FAILED", 0xCA22},
    {"DA_DMUA_PATT_FAILED", 0xCA23},
    {"DA_DMUB_INCR_FAILED", 0xCA24},
    {"DA_DMUB_WALK_FAILED", 0xCA25},
    {"DA_DMUB_PATT_FAILED", 0xCA26},
    {"DA_DMUC_INCR_FAILED", 0xCA27},
    {"DA_DMUC_WALK_FAILED", 0xCA28},
    {"DA_DMUC_PATT_FAILED", 0xCA29},
    {"DA_DMUD_INCR_FAILED", 0xCA2A},
    {"DA_DMUD_WALK_FAILED", 0xCA2B},
    {"DA_DMUD_PATT_FAILED", 0xCA2C},
    {"DA_DMUW_INCR_FAILED", 0xCA2D},
    {"DA_DMUW_WALK_FAILED", 0xCA2E},
    {"DA_DMUW_PATT_FAILED", 0xCA2F},
    {"POST_BASE_ERROR_CODE", 0xC000},
    {"GPR_BASE_CODE", 0xC200},
    {"ALU_LOGIC_BASE_CODE", 0xC210},
    {"SCRATCHMEM_BASE_CODE", 0xC220},
    {"DATAPOOL_BASE_CODE", 0xC230},
    {"INTREG_BASE_CODE", 0xC240},
    {"CONTEXT_BASE_CODE", 0xC250},
    {"CABREG_BASE_CODE", 0xC310},
    {"INT_TIMER_TIMER_BASE_CODE", 0xC320},
    {"QCB_BASE_CODE", 0xC330},
    {"DASL_MEM_BASE_CODE", 0xC340},
    {"CNTR_TBL_BASE_CODE", 0xC350},
    {"FCB_BASE_CODE", 0xC360},
    {"TPQ_BASE_CODE", 0xC370},
    {"RCB_BASE_CODE", 0xC380},
    {"BCB_BASE_CODE", 0xC390},
    {"CIA_BASE_CODE", 0xC3A0},
    {"IN_TX_PROB_BASE_CODE", 0xC3B0},
    {"E_TX_PROB_BASE_CODE", 0xC3C0},
    {"POL_TBL_BASE_CODE", 0xC3D0},
    {"DS0_BASE_CODE", 0xC400},
    {"DS1_BASE_CODE", 0xC410},
    {"INGRESS_BASE_CODE", 0xC420},
    {"CTRL_S_BASE_CODE", 0xC500},
    {"CTRL_H_BASE_CODE", 0xC510},
    {"CTRL_D_BASE_CODE", 0xC520},
    {"CTRL_D4_BASE_CODE", 0xC530},
    {"SIGNATURE_LOCATION_BASE_CODE", 0xC540},
    {"BRIEF_INGRESS_BASE_CODE", 0xC600},
    {"BRIEF_DS0_BASE_CODE", 0xC610},
    {"BRIEF_DS1_BASE_CODE", 0xC620},
    {"BRIEF_S_BASE_CODE", 0xC630},
    {"BRIEF_H_BASE_CODE", 0xC640},
    {"BRIEF_D_BASE_CODE", 0xC650},
    {"STRCOPY_COP_BASE_CODE", 0xC700},
    {"CNTR_COP_BASE_CODE", 0xC710},
    {"CHKSUM_COP_BASE_CODE", 0xC720},
    {"POL_COP_BASE_CODE", 0xC730},
    {"FM_TSE_BASE_CODE", 0xC800},
    {"LPM_TSE_BASE_CODE", 0xC810},
    {"SMT_TSE_BASE_CODE", 0xC820},
    {"HALFWRAP_BASE_CODE", 0xC900},
    {"SA_TEST_BASE_ERROR", 0xCA00},
    {"Z1_TEST_BASE_ERROR", 0xCA10},
    {"DA_TEST_BASE_ERROR", 0xCA20},
};

// Returns a string literal in every case, so the result is never null, needs no freeing and can go
// straight to %s. Types not in the table, such as 3, read "Unknown".
const char* str_npms_except_type(uint32_t type) {
  for (const TypeText& t : kTypes)
    if (t.type == type) return t.text;
  return "Unknown";
}

// Turns bits 20 to 25 of an address into one of 64 bank names. The returned pointer belongs to a
// static table, so callers may keep it and must not free it.
const char* getMemoryBankName(uint32_t address) {
  // Built once, on the first call; C++ makes the initialization of a local static safe against
  // concurrent first calls. The strings are not changed afterwards, which keeps the c_str()
  // pointers valid.
  static const std::array<std::string, 64> names = [] {
    std::array<std::string, 64> n;
    // Every slot first gets a placeholder made of its group of four and its two low bits: 5
    // becomes "Reserved-1:01". The casts to char are needed because '0' plus a number is an
    // integer, which cannot be appended to a string with +.
    for (uint32_t i = 0; i < 64; ++i)
      n[i] = "Reserved-" + std::to_string(i / 4) + ":" + char('0' + (i >> 1 & 1)) + char('0' + (i & 1));
    // The assignments from here on replace placeholders. Slots 1 to 3, 5 to 7 and 10 to 31 keep
    // theirs.
    n[0] = "NULL";
    n[4] = "Z0";
    n[8] = "H0";
    n[9] = "H1";
    for (uint32_t i = 0; i < 16; ++i) {
      // Slots 32 to 47 get a group number and a letter: i = 6 fills slot 38 with "D1-C".
      n[32 + i] = "D" + std::to_string(i / 4) + "-" + char('A' + i % 4);
      // Slots 48 to 63 depend on the low two bits alone, so four slots share each name: 48, 52, 56
      // and 60 all read "D6-A".
      n[48 + i] = std::string("D6-") + char('A' + i % 4);
    }
    return n;
  }();
  // The mask leaves six bits, so the index cannot exceed 63, and address bits outside it have no
  // influence. 0x02600000 gives 0x26, slot 38, "D1-C".
  return names[(address & 0x03F00000) >> 20].c_str();
}

// Returns the text of the first row with this code, or null when there is none, so callers have to
// test the result before printing it.
const char* np_post_reason(uint16_t code) {
  for (const np_pico_post_s& entry : npPicoPost)
    if (entry.code == code) return entry.text;
  return nullptr;
}

// Decodes one indication and routes it by type: self-test failures and exhausted retries raise a
// fatal exception on the device, while software errors and the remaining types generate an event
// and a trace without raising one.
void npmsExceptionReport(HALDevice& device, uint16_t tb, uint16_t sourceNp, const uint8_t* ind, uint32_t bytes) {
  // This check comes before any field is read, and the reads below rely on it. An empty or short
  // report is traced and dropped, with no event and no exception.
  if (!ind || bytes < kNpmsExceptionBytes) {
    HALTRACE(HAL_COMP_HW, HAL_LVL_ERR, "NPMS Exception: short report of %u bytes dropped", bytes);
    return;
  }
  // The type is a single byte, so values run from 0 to 255; it is widened to match the lookup's
  // parameter and the trace formats.
  const uint32_t type = ose::get8(ind, kType);
  const char* typeText = str_npms_except_type(type);
  // Only the value 1 counts as fatal, and the flag merely ends up in the texts. Whether a fatal
  // exception is raised depends on the type below, not on this byte.
  const char* fatalText = ose::get8(ind, kFatal) == 1 ? "Yes" : "No";
  const uint32_t count = ose::get32(ind, kCount);
  HALTRACE(HAL_COMP_HW, HAL_LVL_ERR, "NPMS Exception: Type: %s (0x%X)(%u), Fatal: %s, Count: %u", typeText, type, type,
           fatalText, count);
  switch (type) {
    case kBootFailure:
    // A timeout is handled just like a boot failure, so it too is printed as a failed self test
    // and raised with kPostFailureRc.
    case kExceptTimeout: reportPostFailure(device, sourceNp, ind); return;
    case kRetriesExhausted:
      // Uses the same agent code as a refused boot request in NpBringUp::boot(); the text is what
      // tells the two apart.
      device.throwException(exception_level_t::Fatal, NPMS_PROC_BOOT_FAIL, "Retries Exhausted");
      return;
    case kSoftwareError: {
      // The user data's length is the first byte of the first word.
      const int length = ose::get8(ind, kWord);
      // User data starts at word 1, byte 12, since word 0 begins with the length. Six words are
      // copied whatever the length says, so a reader of the event has to use the length to tell
      // how much of them counts.
      const uint32_t u[6] = {word(ind, 1), word(ind, 2), word(ind, 3), word(ind, 4), word(ind, 5), word(ind, 6)};
      // The type is passed twice, as in the trace above, where it is shown in hexadecimal and in
      // decimal.
      loadmod::genevent(&hal_sw_excpt_rpt, unsigned(tb), typeText, type, type, fatalText, count, length, u[0], u[1],
                        u[2], u[3], u[4], u[5]);
      HALTRACE(HAL_COMP_HW, HAL_LVL_ERR,
               "Software Error Info: userdata length(%d), userdata(0x%X, 0x%X, 0x%X, 0x%X, 0x%X, 0x%X)", length, u[0],
               u[1], u[2], u[3], u[4], u[5]);
      return;
    }
    default:
      // Takes the types without a case above, including ones named "Unknown". Only word 0 is
      // reported from the data, and the trace presents it as the violating thread.
      loadmod::genevent(&hal_genhw_excpt_rpt, unsigned(tb), typeText, type, type, fatalText, count, word(ind, 0));
      HALTRACE(HAL_COMP_HW, HAL_LVL_ERR, "Violating thread=0x%X", word(ind, 0));
  }
}

}  // namespace hal
