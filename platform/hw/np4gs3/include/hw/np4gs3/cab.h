// The CAB library: the host's access to an NP's registers on its control
// access bus, indirect through three registers at the CAB base (README "CAB
// access"), reached through the routines given to cab_init (on PCI plain
// 32-bit loads and stores). One per process (the agent of the NP), its
// state in a signal buffer the process owns.
#pragma once

#include <cstdint>

namespace hw::np4gs3 {

// The access registers, as offsets from the CAB base.
inline constexpr uint32_t CAB_ADDRESS = 0x00, CAB_DATA = 0x04, CAB_STATUS = 0x08;
// Status: the last access named no register of the NP (cleared by writing
// the address register).
inline constexpr uint32_t CAB_STATUS_NO_REGISTER = 0x1;

inline constexpr uint32_t CAB_RC_OK = 0, CAB_RC_NOT_INIT = 1, CAB_RC_BAD_PARMS = 2, CAB_RC_NO_REGISTER = 3,
                          CAB_RC_NO_MEMORY = 4;

using cab_write_t = void (*)(uint32_t address, uint32_t value);
using cab_read_t = void (*)(uint32_t address, uint32_t* value);

// Keeps the base and the routines (a base of 0 or a missing routine:
// CAB_RC_BAD_PARMS).
uint32_t cab_init(uint32_t base, cab_write_t write, cab_read_t read);
// One register of the NP, by its CAB address: CAB_RC_NO_REGISTER when the NP
// has none there (a read then leaves *value alone).
uint32_t cab_write(uint32_t address, uint32_t value);
uint32_t cab_read(uint32_t address, uint32_t* value);
// The bits of `mask` take those of `value`, the others keep theirs.
uint32_t cab_masked_write(uint32_t address, uint32_t value, uint32_t mask);

// Controls the library. CAB_CNTL_RESTART takes up access again after the
// NP's reset, which cleared its access registers. CAB_RC_NOT_INIT before
// cab_init, CAB_RC_BAD_PARMS for any other command.
inline constexpr uint32_t CAB_CNTL_RESTART = 1;
uint32_t cab_cntl(uint32_t command);

}  // namespace hw::np4gs3
