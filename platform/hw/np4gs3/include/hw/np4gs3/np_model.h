// The model of the box's NPs as the host sees them over PCI: per NP a
// register window (the CAB access registers at the CAB base, the mailbox
// at CAB base + 0x10000) and a D6 window, all in arena memory so that
// every module of the box reaches them at the same addresses (README "The
// NP model"). The host's register routines (the transport's mailbox and
// CAB loads and stores) are np_mbx_write/read and np_cab_bus_write/read;
// the NP's own side works the GP queues in D6 (np_gp_take_transmits,
// np_gp_send_up) and rings the E2H doorbell.
//
// Registers are atomic words; the CAB register file and the NP's side of
// the queues are guarded by a robust lock in the window, so a module that
// dies holding it cannot hang the others.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "hw/np4gs3/gp.h"

namespace hw::np4gs3 {

// The layout of one NP, from its CAB base (page-aligned).
inline constexpr uint32_t NP_MAILBOX_OFFSET = 0x10000, NP_D6_OFFSET = 0x11000;
inline constexpr uint32_t NP_D6_BYTES = 32u << 20;
inline constexpr uint32_t NP_CAB_REGISTERS = 256;
// The codes the NP writes into the control block's fatal word, as
// GP_exception_data_text names them.
inline constexpr uint32_t NP_GP_FATAL_QUEUES = 1, NP_GP_FATAL_NO_BUFFERS = 2, NP_GP_FATAL_TRANSMIT = 3;

struct NpDevice;  // one NP's register window, in the arena

// What the NP did that the host should not have caused, and what it dropped.
struct NpCounters {
  uint32_t transmitted, transmitErrors, received, noBuffers, queueFull;
};

// The host's register routines: a word at an address of a register
// window. A write or read outside every window, or at an offset that has
// no register, does nothing (a read gives 0xFFFFFFFF, as PCI answers an
// address nobody decodes).
void np_mbx_write(uint32_t address, uint32_t value);
void np_mbx_read(uint32_t address, uint32_t* value);
void np_cab_bus_write(uint32_t address, uint32_t value);
void np_cab_bus_read(uint32_t address, uint32_t* value);

// The device's addresses (32-bit arena addresses).
uint32_t np_cab_base(const NpDevice* np);
uint32_t np_mailbox_base(const NpDevice* np);
uint32_t np_d6_base(const NpDevice* np);

// Back to the state after power-on: registers cleared, the CAB register
// file holding the registers the NP decodes at their reset values, the D6
// window's pages given back (it reads as zeros; a page is backed again
// once written).
void np_reset(NpDevice* np);

// The CAB register file as the NP sees it: `np_cab_define` adds a register
// (or sets one that is there; false when the file is full),
// `np_cab_value` reads one (false when there is none).
bool np_cab_define(NpDevice* np, uint32_t address, uint32_t value);
bool np_cab_value(const NpDevice* np, uint32_t address, uint32_t* value);

// Each port's counter blocks as the NP keeps them: a frame through port
// `port` (0-63) counted in (received) or out (transmitted) by its length on
// the wire (the frame and its 4-byte check sequence) and its destination
// (unicast, broadcast, multicast). `np_port_counts` gives a block's words
// in the order the NP reports them: the 21 receive counters (blocks 1 and
// 3) {short, fragment, 64, 127, 255, 511, 1023, 1518, long, jabber, bad
// CRC, unicast, broadcast, multicast, total, error, pause, pause time,
// octets, overrun, jumbo} or the 24 transmit counters (blocks 2 and 4)
// {short, runt, 64 to 1518 (six), long, jabber, late collision, collisions,
// single, multiple, deferral, underrun, bad CRC, excess collisions,
// unicast, broadcast, multicast, octets, jumbo, abort}; the counts this
// model has no cause for stay 0. Empty for a port above 63 or a block
// outside 1-4. Cleared by np_reset.
inline constexpr uint32_t NP_PORT_COUNTED = 64, NP_PORT_RX_COUNTERS = 21, NP_PORT_TX_COUNTERS = 24;
void np_count_port_frame(NpDevice* np, uint8_t port, bool received, const uint8_t* frame, uint32_t length);
std::vector<uint32_t> np_port_counts(const NpDevice* np, uint8_t port, uint32_t block);

// Each port's carrier as its link has it (ports 0-63; a port without a
// link has none), which the model's ports keep and its PHYs report.
void np_set_port_carrier(NpDevice* np, uint8_t port, bool up);
bool np_port_carrier(const NpDevice* np, uint8_t port);
// Each port's PHY loopback (ports 0-63), which its PHY sets and clears: a
// frame the port sends comes back in on it. Cleared by np_reset.
void np_set_port_loopback(NpDevice* np, uint8_t port, bool on);
bool np_port_loopback(const NpDevice* np, uint8_t port);

// The target blade that the agents' frames name the NP by (the destination
// NP of a d205): its index on the card until a processor registration names
// it; a reset keeps it, as the board's wiring does.
void np_set_target_blade(NpDevice* np, uint16_t blade);
uint16_t np_target_blade(const NpDevice* np);

// Port mirroring as the NP has it: its observing port (the port that
// sends the copies out; none after disable), and its one mirrored port,
// whose frames in (`in`) and out (`out`) are copied to the observing port
// `toPort` of the NP whose CAB base is `toNpCab` (the address names an NP
// box-wide, whichever target blade an agent gives it; that NP's observing
// port it must be).
struct NpMirroring {
  bool active = false;
  uint8_t port = 0;
  bool in = false, out = false;
  uint32_t toNpCab = 0;
  uint8_t toPort = 0;
};
void np_set_observing_port(NpDevice* np, bool enabled, uint8_t port);
// The observing port, or -1 for none.
int np_observing_port(const NpDevice* np);
void np_set_mirroring(NpDevice* np, const NpMirroring& mirroring);
NpMirroring np_mirroring(const NpDevice* np);

// The mailbox from the NP's side: the E2H doorbell bits are set and the
// status bit with them; the interrupt line is status & enable & bit 3.
void np_ring_e2h(NpDevice* np, uint32_t bits);
bool np_interrupt_asserted(const NpDevice* np);
// Waits (in this thread, on the word itself, so across processes) up to
// `timeout_ms` for the interrupt line, or for an H2E doorbell, which the
// taking call then clears and returns (0 after the time-out).
bool np_wait_interrupt(NpDevice* np, uint32_t timeout_ms);
uint32_t np_wait_h2e_doorbell(NpDevice* np, uint32_t timeout_ms);

// The NP's side of the GP queues, on the control block the host opened
// (its address in the mailbox's control-block register). Frames the host
// queued for transmission are handed to `sink` in order, their buffers
// given back (transmit complete); the count taken. An entry outside the
// window is skipped and counted; counts that make no sense close the NP's
// side with a fatal error (queues corrupted).
uint32_t np_gp_take_transmits(NpDevice* np, const std::function<void(const uint8_t*, uint32_t)>& sink);
// A frame the NP sends up: into the first buffer of the queue's small or
// else large receive-buffer queue that holds it, posted on `queue`
// (GP_Q_RCV_C or GP_Q_RCV_D) and rung. False, and the frame dropped
// (counted; no-buffers rung when there was none), when it cannot go.
bool np_gp_send_up(NpDevice* np, gp_queue_t queue, const uint8_t* frame, uint32_t length);
// Ends the NP's side of the queues with a fatal error the host reads.
void np_gp_fatal(NpDevice* np, uint32_t code);
NpCounters np_counters(const NpDevice* np);

// All NPs of the box, in the calling module's arena (released with it).
class NpModel {
 public:
  // Null when the arena has no room for them.
  static std::unique_ptr<NpModel> create(uint32_t count);
  ~NpModel();
  NpModel(const NpModel&) = delete;
  NpModel& operator=(const NpModel&) = delete;

  uint32_t count() const { return uint32_t(devices_.size()); }
  NpDevice* device(uint32_t np) const { return np < devices_.size() ? devices_[np] : nullptr; }

 private:
  NpModel() = default;
  std::vector<NpDevice*> devices_;
};

}  // namespace hw::np4gs3
