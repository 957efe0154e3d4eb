// The compatibility bits ("patches") of a session's client, chosen from
// its version line after the identification exchange: the built-in table
// of client families the configured patchVendorIds allow, or the test patch
// an operator set for one exact version line. The protocol code works
// around a client by its slot's sesPatchMask.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace ssh {

struct SshdData;
struct SshdSession;

// The bits the server's own code honours; the kit honours 0x1, 0x4, 0x40
// and 0x40000, its compatibility flags of the same value
// (kit/ssh2/compat.h), which the session hands it.
inline constexpr uint32_t SSHD_PATCH_SIGBLOB = 0x1, SSHD_PATCH_PKSSRVC = 0x2, SSHD_PATCH_OLDSESSIONID = 0x10,
                          SSHD_PATCH_PKAUTH = 0x20, SSHD_PATCH_OPNFAIL = 0x20000, SSHD_PATCH_SECUREFX_NOAUTH = 0x200000;

// 1 when all of `text` matches `pattern` ("*" any run of characters, also
// none; "?" any one character), else 0.
int sshd_patch_match(const char* text, const char* pattern);
// The names of the set bits in table order joined by ",", each added only
// while the text stays below `size` (with its NUL); returns the text.
char* sshd_TestPatchBitsToNames(uint32_t bits, char* buffer, size_t size);
// Chooses the slot's bits from its clientVersionString: the test patch when
// it is that line exactly, else the first built-in entry of an allowed
// vendor whose pattern matches; sesPatchSummary says which and the bits'
// names ("noPatchesApplied" without), and the patchInfo event tells it.
void sshd_ApplyPatches(SshdSession* slot);
// The test patch: `version` and `value` (80 characters each), the value's
// decimal bits and their names in `data`; the four printed through the
// trace (output 0) or the console (1). Without both texts it only prints
// the test patch in force.
void sshd_SetTestPatch(int output, SshdData* data, const char* version, const char* value);
// The built-in table with each entry's bit names, as text (and printed
// like sshd_SetTestPatch's).
std::string sshd_DumpIntPatches(int output, const char* title);

}  // namespace ssh
