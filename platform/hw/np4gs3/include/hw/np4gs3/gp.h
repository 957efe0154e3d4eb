// The GP host driver: the host's side of the queues through which frames
// cross between the control point and an NP. Its control block and queues
// lie in the NP's D6 window behind the buffer pools (README "GP queues in
// D6"); its buffers come from the host's pools through the callbacks given
// to GP_open, and the NP's mailbox registers are reached through the
// routines given to GP_init.
//
// One driver per process (the agent of the NP), its state in a signal
// buffer the process owns; everything runs in that process, unlocked. All
// addresses are 32-bit host addresses in the arena.
#pragma once

#include <cstdint>
#include <string>

namespace hw::np4gs3 {

// Mailbox registers, as offsets from the mailbox base.
// The control-block register tells the NP where the block lies (host
// address, written before the block is marked open).
inline constexpr uint32_t GP_MBX_INT_STATUS = 0x00, GP_MBX_INT_ENABLE = 0x08, GP_MBX_E2H_DOORBELL = 0x98,
                          GP_MBX_H2E_DOORBELL = 0xB0, GP_MBX_CONTROL_BLOCK = 0xC0;
// Interrupt status and enable: the E2H doorbell.
inline constexpr uint32_t GP_INT_E2H_DOORBELL = 0x8;
// E2H doorbell bits (the NP's), and the H2E one (the host's).
inline constexpr uint32_t GPH_FATAL_ERROR = 0x08000000, GPH_NO_BUFFERS = 0x10000000, GPH_TRANSMIT_COMPLETE = 0x20000000,
                          GPH_RECEIVE_DATA = 0x40000000, GPH_RECEIVE_CONTROL = 0x80000000,
                          PPC_TRANSMIT_FRAME = 0x80000000;

using gp_mbx_write_t = void (*)(uint32_t address, uint32_t value);
using gp_mbx_read_t = void (*)(uint32_t address, uint32_t* value);

struct GP_config_s {
  uint16_t sc_bufsize, lc_bufsize, sd_bufsize, ld_bufsize;
  uint32_t mailbox_base, memory_base;
  uint16_t xmit_qsize, rba_sc_qsize, rba_lc_qsize, rba_sd_qsize, rba_ld_qsize, rcv_c_qsize, rcv_d_qsize, unused;
  gp_mbx_write_t mbxwrite;
  gp_mbx_read_t mbxread;
};

// The buffer callbacks: a buffer of at least `length` bytes (0 when none;
// type 1 for the data receive queues, 2 for the others) and its release.
using gp_alloc_t = uint32_t (*)(uint32_t length, uint32_t* correlator, uint32_t type);
using gp_free_t = void (*)(uint32_t buffer, uint32_t correlator);
// A received frame; the buffer is the callee's from then on.
using gp_receive_t = void (*)(uint32_t length, uint32_t buffer, uint32_t correlator, uint32_t, uint32_t);
// A finished transmit; the buffer is the callee's again.
using gp_xmit_complete_t = void (*)(uint32_t length, uint32_t buffer, uint32_t correlator, uint32_t errors);
// Exceptions: 0 a fatal error of the NP's side (data its code; the driver is
// closed), 1 invalid queues (data the queue's number), 2 an invalid buffer
// address in a receive entry (data the address; the entry is dropped).
using gp_exception_t = void (*)(uint32_t type, uint32_t data);

inline constexpr uint32_t GP_RC_OK = 0, GP_RC_BAD_CONFIG = 1, GP_RC_NOT_INIT = 2, GP_RC_NOT_OPEN = 3,
                          GP_RC_QUEUE_FULL = 4, GP_RC_BAD_BUFFER = 5, GP_RC_NO_MEMORY = 6;

// The queues in the order of the control block's descriptors.
enum gp_queue_t : uint32_t {
  GP_Q_XMIT = 0,
  GP_Q_RBA_SC,
  GP_Q_RBA_LC,
  GP_Q_RBA_SD,
  GP_Q_RBA_LD,
  GP_Q_RCV_C,
  GP_Q_RCV_D,
  GP_QUEUES
};
// The control block: magic, state, the NP's fatal code, then a 16-byte
// descriptor per queue {ring offset from the block, entries, head, tail};
// the rings follow from GP_RINGS_OFFSET, 12-byte entries {buffer,
// correlator, length}, all big-endian but the heads and tails (the
// producer's and the consumer's free-running counts, native words written
// with release and read with acquire order).
inline constexpr uint32_t GP_CB_MAGIC = 0x47504342, GP_CB_STATE = 4, GP_CB_FATAL = 8, GP_CB_QUEUES = 16,
                          GP_QUEUE_DESC = 16, GP_RINGS_OFFSET = 128, GP_ENTRY = 12;
inline constexpr uint32_t GP_STATE_CLOSED = 0, GP_STATE_OPEN = 1;

// Checks and keeps the configuration (every size nonzero, buffer sizes a
// multiple of 8, both routines given); the D6 bytes the control block and
// rings take from the control-block address go to `memoryNeeded`.
uint32_t GP_init(const GP_config_s* config, uint32_t* memoryNeeded);
// Lays out the control block and rings at `cbAddr`, fills the receive
// queues with buffers, enables the E2H doorbell interrupt and marks the
// block open. The options and time-out are kept; the NP's side takes the
// block as it finds it open.
uint32_t GP_open(uint32_t cbAddr, gp_alloc_t alloc, gp_free_t free, gp_receive_t receive,
                 gp_xmit_complete_t xmitComplete, gp_exception_t exception, uint32_t options, uint32_t timeout);
// Queues a frame of `length` bytes in `buffer` for the NP and rings the H2E
// doorbell; the buffer is the driver's until its transmit completes.
uint32_t GP_write(uint32_t buffer, uint32_t correlator, uint32_t length);
// Hands back every buffer whose transmit the NP finished.
void GP_check_xmit_complete();
// The doorbell's work. With *more 0 the E2H doorbell is read into *doorbell
// and cleared with the status bit; otherwise the given word stands. Then:
// a fatal error closes the driver (exception 0); transmit completions,
// every received control frame and at most 11 data frames are handed on;
// the receive queues are refilled. *more is 1 when 11 data frames were
// handled, else 0, and then, the queues being empty, the E2H interrupt is
// enabled again.
void GP_interrupt(uint32_t* more, uint32_t* doorbell);
// Marks the block closed and hands back the transmit buffers still queued.
uint32_t GP_close();
const char* GP_exception_data_text(uint32_t code);
// The calling process's driver as text, for the debug shell: its state and,
// while open, each queue's entries, head and tail.
std::string gp_dump();

}  // namespace hw::np4gs3
