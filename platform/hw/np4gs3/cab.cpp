// The CAB library: indirect register access through the address, data and
// status registers at the CAB base.

#include "hw/np4gs3/cab.h"

#include "process_state.h"

namespace hw::np4gs3 {
namespace {

// Reaches the NP's registers in two steps: select() writes the wanted address and checks the
// status, then the caller moves the value through the data register. cab_init must come first,
// since the other calls find the base and routines in the process's own state and return
// CAB_RC_NOT_INIT without it. The address register is shared by all accesses, so one access has to
// finish before the next one selects.
constexpr char kVariable[] = "CAB_STATE";
constexpr ose::SIGSELECT kStateSig = 0x7E62;

struct CabState {
  ose::SIGSELECT sigNo = 0;
  ose::PROCESS owner = 0;
  uint32_t base = 0;
  cab_write_t write = nullptr;
  cab_read_t read = nullptr;
};

// Names the register; the status says whether the NP has one there.
const CabState* select(uint32_t address, uint32_t* rc) {
  const CabState* cab = own_state<CabState>(kVariable);
  if (!cab || !cab->write) {
    *rc = CAB_RC_NOT_INIT;
    return nullptr;
  }
  // The status has to be read after this write, which clears the no-register bit; the bit read
  // next then speaks of this address alone.
  cab->write(cab->base + CAB_ADDRESS, address);
  uint32_t status = 0;
  cab->read(cab->base + CAB_STATUS, &status);
  *rc = status & CAB_STATUS_NO_REGISTER ? CAB_RC_NO_REGISTER : CAB_RC_OK;
  return *rc == CAB_RC_OK ? cab : nullptr;
}

}  // namespace

uint32_t cab_init(uint32_t base, cab_write_t write, cab_read_t read) {
  if (!base || !write || !read) return CAB_RC_BAD_PARMS;
  CabState* cab = make_own_state<CabState>(kVariable, kStateSig);
  if (!cab) return CAB_RC_NO_MEMORY;
  cab->base = base;
  cab->write = write;
  cab->read = read;
  return CAB_RC_OK;
}

uint32_t cab_write(uint32_t address, uint32_t value) {
  uint32_t rc = 0;
  if (const CabState* cab = select(address, &rc)) cab->write(cab->base + CAB_DATA, value);
  return rc;
}

uint32_t cab_read(uint32_t address, uint32_t* value) {
  uint32_t rc = 0;
  if (const CabState* cab = select(address, &rc)) cab->read(cab->base + CAB_DATA, value);
  return rc;
}

uint32_t cab_masked_write(uint32_t address, uint32_t value, uint32_t mask) {
  uint32_t rc = 0;
  const CabState* cab = select(address, &rc);
  if (!cab) return rc;
  uint32_t old = 0;
  cab->read(cab->base + CAB_DATA, &old);
  // The address is still selected, so the data register is written without a second select. With
  // old 0xF0, value 0x3A and mask 0x0F the register gets 0xFA.
  cab->write(cab->base + CAB_DATA, (old & ~mask) | (value & mask));
  return rc;
}

uint32_t cab_cntl(uint32_t command) {
  const CabState* cab = own_state<CabState>(kVariable);
  if (!cab || !cab->write) return CAB_RC_NOT_INIT;
  if (command != CAB_CNTL_RESTART) return CAB_RC_BAD_PARMS;
  cab->write(cab->base + CAB_ADDRESS, 0);
  return CAB_RC_OK;
}

}  // namespace hw::np4gs3
