// What the virtual services' request handlers share: the request's TLVs,
// their reports, the check of a VI return, the template signals to the
// control point.
#pragma once

#include <cstdint>
#include <string>

#include "duza/system/c14vi.h"
#include "ose/ose.h"

namespace duza {
struct fp_GlobalData;
}

namespace duza::scpivs {

inline constexpr char kModule[] = "scpivs";
inline constexpr uint16_t kTlvVsId = 2;
inline constexpr uint16_t kTlvOldPeBlock = 41;
// A session's key carries its virtual service in its top ten bits.
inline constexpr uint32_t kSessKeyShift = 22;

// The value of `tag` when it is at least `bytes` long; a shorter one counts
// as missing.
const uint8_t* tlvValue(ose::SIGNAL* request, uint16_t tag, uint16_t bytes);
bool tlvPresent(ose::SIGNAL* request, uint16_t tag);

void trace(const std::string& text);
// With the contexts' debug output on (debug bit 0x80), service `vsID`'s
// entry and the template hash onto the debug console.
void debugDump(fp_GlobalData* gd, uint32_t vsID);
void warn(int line, const std::string& text);
void fatal(int line, const std::string& text);

// A VI return of the command sent: its code and status must be the
// expected ones, which the process does not survive otherwise. The
// response is released in any case.
bool checkReturn(C14Vi* vi, C14RespWrap* resp, uint32_t code, const char* command);

// The control point's template request 0x807 or give-back 0x808: 20 bytes,
// 1, the virtual-service side, then `word3` and `word4`.
void sendTcbAllocSignal(fp_GlobalData* gd, uint32_t number, uint32_t word3, uint32_t word4);

}  // namespace duza::scpivs
