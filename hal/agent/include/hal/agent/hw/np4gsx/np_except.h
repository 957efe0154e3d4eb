// The exception reports of an NP's processor management: each report is
// traced, raised as a system event for the operator, or, for a failed
// power-on self test and exhausted boot retries, ends the agent.
#pragma once

#include <cstdint>

namespace hal {

class HALDevice;

// The exception indication (big-endian): type (8), fatal flag (8 at 1),
// count (32 at 4), then the type's words from 8 (README of hw/np4gs3).
inline constexpr uint32_t kNpmsExceptionBytes = 56;

// The text of an exception type ("Unknown" for a type of no entry).
const char* str_npms_except_type(uint32_t type);
// The name of the memory bank an address lies in (bits 20-25).
const char* getMemoryBankName(uint32_t address);

// One result code of the power-on self test.
struct np_pico_post_s {
  const char* text;
  uint16_t code;
};
inline constexpr uint32_t kNpPicoPostEntries = 209;
extern const np_pico_post_s npPicoPost[kNpPicoPostEntries];
// The text of the first entry with `code`, or null.
const char* np_post_reason(uint16_t code);

// Reports the indication of `bytes` bytes that NP `sourceNp` sent to the
// agent of target blade `tb`. Types 64 and 65 (POST failed) end the agent
// with rc 97 "Post Failure", 68 with rc 80 "Retries Exhausted"; 69 raises
// hal_sw_excpt_rpt, every other type hal_genhw_excpt_rpt. A report shorter
// than the indication is traced and dropped.
void npmsExceptionReport(HALDevice& device, uint16_t tb, uint16_t sourceNp, const uint8_t* indication, uint32_t bytes);

}  // namespace hal
