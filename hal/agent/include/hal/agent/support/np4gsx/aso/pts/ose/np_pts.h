// The driver's physical transport services: the entry points that the NP
// device and the driver call, whichever transport carries the frames (the
// PCI transport, through the GP queues in the NP's D6 window; the
// simulator's TCP connection). Everything runs in the agent process but the
// transports' helper processes; the state is each agent process's own.
#pragma once

#include <cstdint>

#include "ose/ose.h"

namespace hal {

// np_pts_config_s, big-endian, as the NP device fills it.
struct np_pts_config_s {
  static constexpr uint32_t kTransport = 0, kDispatcher = 4, kDdalClient = 8, kDdalDevice = 12, kD6Base = 16,
                            kMailboxBase = 20, kCabBase = 24, kSimPort = 32, kSimAddress = 36, kPolling = 40,
                            kBytes = 44;
};
inline constexpr uint32_t NP_PTS_TRANSPORT_SIM = 0, NP_PTS_TRANSPORT_PCI = 1;

inline constexpr uint32_t NP_RC_PTS_NOT_IMPLEMENTED = 0x11001, NP_RC_PTS_NOT_INITIALIZED = 0x11002,
                          NP_RC_PTS_SOCK_ERR = 0x11003, NP_RC_PTS_WRITE_ERR = 0x11004, NP_RC_PTS_READ_ERR = 0x11005,
                          NP_RC_PTS_CONNECT_ERR = 0x11006, NP_RC_PTS_INVALID_RBUF = 0x11007,
                          NP_RC_PTS_INVALID_SIMFNAME = 0x11008, NP_RC_PTS_GP_INIT_FAIL = 0x11009,
                          NP_RC_PTS_GP_OPEN_FAIL = 0x1100A, NP_RC_PTS_GP_WRITE_ERR = 0x1100B,
                          NP_RC_PTS_D6_MEM_ERR = 0x1100C, NP_RC_PTS_CONN_CLOSED = 0x1100D,
                          NP_RC_PTS_CAB_INIT_FAIL = 0x1100E, NP_RC_PTS_TX_D6_ALLOC_FAIL = 0x1100F,
                          NP_RC_PTS_TX_DATA_TOO_LARGE = 0x11010, NP_RC_PTS_DISPATCH_REG_FAIL = 0x11011;

// The transports' signals, each only its number but the continuation:
// {number, u32 doorbell word, u32 more-work flag}.
inline constexpr ose::SIGSELECT NP_PTS_DOORBELL = 0x1100, NP_PTS_SELECT = 0x1102, NP_PTS_START_POLLING = 0x1103,
                                NP_PTS_AGENT_DIED = 0x1107, NP_PTS_DOORBELL_CONTINUE = 0x110A;
inline constexpr uint32_t NP_PTS_CONTINUE_DOORBELL = 4, NP_PTS_CONTINUE_MORE = 8, NP_PTS_CONTINUE_BYTES = 12;

// The device server's commands for the NP (through ddal_sync_ioctl).
inline constexpr uint32_t NP_ENABLE_INTR = 0x40000000, NP_INIT_ISR = 0x40000004, NP_RESET = 0x40000006;

// A CAB request: {u32 operation, u32 CAB address, u32* value, u32 mask}.
inline constexpr uint32_t NP_PTS_CAB_WRITE = 1, NP_PTS_CAB_READ = 2, NP_PTS_CAB_MASKED_WRITE = 3;
struct pts_cab_request_s {
  uint32_t operation, address;
  uint32_t* value;
  uint32_t mask;
};

// Starts the transport the configuration names and registers the doorbell
// handlers on its dispatcher (they stay registered even when the
// transport's own start failed). Once per process.
uint32_t pts_init(const uint8_t* config);
uint32_t pts_open();
uint32_t pts_close();
// Sends a driver's buffer; on 0 the buffer has been released.
uint32_t pts_transmit(uint8_t* rbuf);
// Asks the simulator to load a picocode file (a name of at most 100
// characters); nothing on any other transport or before pts_init.
void pts_load_simfile(uint32_t start, uint32_t count, uint32_t target, const char* name);
// 0, or 2 for any failure (0x11002 before pts_init; always 2 on the
// simulator, whose transport starts no CAB library).
uint32_t pts_cab_access(const pts_cab_request_s* request);
// The doorbell signals' handlers (user argument unused); both answer 0.
int pts_handle_doorbell(ose::SIGNAL* sig, uint32_t user);
int pts_handle_doorbell_continue(ose::SIGNAL* sig, uint32_t user);

}  // namespace hal
