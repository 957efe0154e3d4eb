// The simulator transport's receive: the TCP stream from the NP simulator
// cut back into its messages ({u16 flags, u16 length, length bytes of
// body}, big-endian), whatever the reads' boundaries.
#pragma once

#include <cstdint>

namespace hal {

inline constexpr uint32_t SIM_HEADER_BYTES = 4;
// bytes_remaining while fewer than the header's 4 bytes have come.
inline constexpr uint32_t SIM_HEADER_PENDING = 0xFFFFFFFF;

// What survives between reads: a partial header in the state's own bytes,
// or a heap copy of a partial message (header and body so far) with the
// body bytes still missing. One per agent process.
struct sim_pts_rcv_state_s {
  uint8_t header[SIM_HEADER_BYTES] = {};
  uint8_t* save_buf = nullptr;
  uint32_t bytes_saved = 0;
  uint32_t bytes_remaining = 0;  // 0: no message pending
};

// One message's body, valid during the call.
using sim_pts_deliver_t = void (*)(uint32_t length, const uint8_t* body);

// Takes the `n` bytes of one read: every message they complete is handed
// to `deliver`, in order; what is left of a message is kept. A message
// whose copy cannot be had is read off the stream and dropped.
void sim_pts_parse(sim_pts_rcv_state_s* state, const uint8_t* data, uint32_t n, sim_pts_deliver_t deliver);

// Drops what a state keeps (the connection ended).
void sim_pts_rcv_reset(sim_pts_rcv_state_s* state);

// The simulator's commands (flags bit 0): the body leads with {u32 type,
// u32 reference}.
inline constexpr uint32_t SIM_CAB_READ = 1, SIM_CAB_WRITE = 2, SIM_PLB_MBX_READ = 3, SIM_PLB_MBX_WRITE = 4,
                          SIM_EVENT = 5, SIM_MEM_READ = 6, SIM_MEM_WRITE = 7, SIM_LOAD = 8;

// Debug lines for a message of `length` bytes (header included): its
// command and fields, the mailbox register a PLB command names with its
// value's meaning. A message too short for its fields is traced as such.
void dump_sim_dd_cmd(const uint8_t* message, uint32_t length);
void decode_sim_plb_mbx(const uint8_t* message, uint32_t length);
const char* getCmdType(uint32_t type);
const char* getInterruptStatusRegisterValue(uint32_t value);
// origin 1: the NP's (EPC) doorbell bits; 0: the host's (CP).
const char* getDoorBellRegisterValue(uint32_t origin, uint32_t value);
// The host address of an NP address in D6.
uint32_t tr_addr_np2h(uint32_t npAddress);

}  // namespace hal
