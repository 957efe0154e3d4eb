// The command processor's macro table: 512 instruction entries (one
// CmpMacroInstr each, 64 bytes of big-endian words), where a macro number
// is the entry its macro starts at. Bring-up builds the table and writes it
// in one piece to the region the CMP's macro-base register names; the six
// macro programs of the forwarding processes lie in entries 1 to 53, every
// other entry holds the default instruction (not valid: a macro started
// there stops at once).
#pragma once

#include <cstdint>

#include "hw/api/c14_types.h"

namespace duza {

class C14Acc;

inline constexpr uint32_t kDfaMacroEntries = 512;
inline constexpr uint32_t kDfaMacroEntryBytes = 64;
inline constexpr uint32_t kDfaMacroTableBytes = kDfaMacroEntries * kDfaMacroEntryBytes;

// Builds the whole table and writes its 32768 bytes to `addr` through
// `acc` in one write (which, from 0x80000000 of PCI space on, reaches the
// region directly). The image depends on nothing but this code.
void dfa_macros_instrs__load(C14Acc* acc, Address addr);

// The default instruction into the 64 bytes at `entry`; `index` (the
// entry's number) changes nothing.
void dfa_macros_instrs__loadDefault(int index, unsigned char* entry);

// Each writes its program into consecutive entries from `entry` on. Every
// branch is an offset from its own entry, so `index` (the macro number of
// the first entry) changes nothing.
void dfa_macros_instrs__loadSppWrSendStreamMacro(int index, unsigned char* entry);
void dfa_macros_instrs__loadSppWrSendSendStreamReMacro(int index, unsigned char* entry);
void dfa_macros_instrs__loadFtpCreSessionCreCreStream2Macro(int index, unsigned char* entry);
void dfa_macros_instrs__loadFtpWrSendStreamMacro(int index, unsigned char* entry);
void dfa_macros_instrs__loadCmpCreWrSendStream2Macro(int index, unsigned char* entry);
void dfa_macros_instrs__loadCmpWrSendSendStreamReMacro(int index, unsigned char* entry);

}  // namespace duza
