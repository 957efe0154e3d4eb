// The C14 commands the fast path and the control point build for the
// engines' configuration: each a generated record (hw/api/vregs), made by
// one function that takes the fields, so every sender lays them out alike.
#pragma once

#include <cstdint>

#include "dfa_spec_class_vregs.h"
#include "hw/api/c14_types.h"
#include "hw/api/c14_message.h"

namespace duza {

// WRMEMC of `length` bytes (the header's Length rounded up to whole words;
// the data follow by DMA) to the 40-bit `address`, whose bits 39-36 name
// the chip.
WriteMemCmd c14WriteMem(Address address, uint32_t length, uint32_t tag = 0);

// ACCTCBC to `chip`: the bits of TCB words `wordOffset` and `wordOffset` + 1
// of session `sessionId` that `mask0` and `mask1` select take those of
// `data0` and `data1` (masks 0: a read of eight words from `wordOffset`).
AccessTcbCmd c14AccessTcb(C14ChipNum chip, uint32_t wordOffset, uint32_t sessionId, uint32_t mask0, uint32_t mask1,
                          uint32_t data0, uint32_t data1);

// GLOBC to `chip` aborting the sessions whose key under `globMask` is
// `globKey` (mask 0: every session), with Start the first time.
GlobCmd c14GlobAbort(C14ChipNum chip, bool start, uint32_t globKey, uint32_t globMask);
// Whether GLOBR's word 0 says no session the command chose remains.
bool c14GlobAllReleased(uint32_t word0);

}  // namespace duza
