// The C14 commands the fast path builds for its configuration: each as the
// words the command processor reads (big-endian), made by one function that
// takes the fields, so every sender lays them out alike.
//
// Word 0 of every command: bits 31-28 the target chip, 27-21 the command
// code, low bits the command's own.
#pragma once

#include <cstdint>

#include "hw/api/c14_types.h"
#include "hw/api/c14_message.h"
#include "hw/include/c14_registers.h"

namespace duza {

class duzaOstringstream;

// The command word's fields, common to all commands.
inline constexpr RegField kCmdChip{0, 31, 28};
inline constexpr RegField kCmdCode{0, 27, 21};

// WRMEMC, 16 bytes: the data length rounded up to a multiple of 4 in the
// command word's low 16 bits; word 1 the tag; words 2 and 3 the top 8 and
// the low 32 bits of the 40-bit address, whose bits 39-36 name the chip.
struct WriteMemCmd : RegisterModel<4> {
  static constexpr RegField Length{0, 15, 0};
  static constexpr RegField Tag{1, 31, 0};
  static constexpr RegField AddressHigh{2, 7, 0};
  static constexpr RegField AddressLow{3, 31, 0};

  WriteMemCmd(Address address, uint32_t length, uint32_t tag = 0);
};

// BARRIERC, 12 bytes: the command word and two zero words.
struct BarrierCmd : RegisterModel<3> {
  explicit BarrierCmd(C14ChipNum chip);
};

// GLOBC to `chip` aborting the sessions whose key under `globMask` is
// `globKey` (mask 0: every session), with Start the first time.
GlobCmd c14GlobAbort(C14ChipNum chip, bool start, uint32_t globKey, uint32_t globMask);
// Whether GLOBR's word 0 says no session the command chose remains.
bool c14GlobAllReleased(uint32_t word0);

// ACCTCBC, 28 bytes: WordOffset (13-8) in the command word; word 1 zero;
// word 2 SessionId (low 20 bits); words 3-6 BitMask0, BitMask1, BitData0,
// BitData1: the masked bits of TCB words WordOffset and WordOffset + 1.
struct AccessTcbCmd : RegisterModel<7> {
  static constexpr RegField WordOffset{0, 13, 8};
  static constexpr RegField SessionId{2, 19, 0};
  static constexpr RegField BitMask0{3, 31, 0};
  static constexpr RegField BitMask1{4, 31, 0};
  static constexpr RegField BitData0{5, 31, 0};
  static constexpr RegField BitData1{6, 31, 0};

  AccessTcbCmd(C14ChipNum chip, uint32_t wordOffset, uint32_t sessionId, uint32_t mask0, uint32_t mask1, uint32_t data0,
               uint32_t data1);
};

// The answer to ACCTCBC (code 49), 44 bytes: the three header words, then
// Data0 to Data7, the TCB's words from the command's WordOffset on (a write
// reads them after it).
struct AccessTcbRtn : RegisterModel<11> {
  static constexpr uint32_t kCode = 49;
  static constexpr uint32_t kDataWords = 8;
  // Data0 .. Data7.
  static constexpr RegField data(uint32_t i) { return {uint8_t(3 + i), 31, 0}; }

  // "Data0=<value>" .. "Data7=<value>" joined by `separator`.
  duzaOstringstream& dump(duzaOstringstream& stream, const char* separator) const;
};

}  // namespace duza
