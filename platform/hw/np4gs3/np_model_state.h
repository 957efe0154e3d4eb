// The inside of an NP's register window, shared by the model's sources.
#pragma once

#include <pthread.h>

#include <atomic>
#include <cstdint>

#include "hw/np4gs3/np_ipps.h"
#include "hw/np4gs3/np_model.h"

namespace hw::np4gs3 {

inline constexpr uint32_t kDeviceMagic = 0x4E504D44;  // "NPMD"
// Behind the CAB access registers, in the window's first page run.
inline constexpr uint32_t kStateOffset = 0x100;
// The IP forwarding tables (np_ipps.h), behind the D6 window: zero bytes
// are empty tables, so that giving the pages back empties them.
inline constexpr uint32_t kIppsOffset = NP_D6_OFFSET + NP_D6_BYTES, kIppsBytes = 8u << 20;
// The classifier table of the last download (np_ipps.h), behind them, the
// same way.
inline constexpr uint32_t kClsOffset = kIppsOffset + kIppsBytes, kClsBytes = 4u << 20;
// The tree-search-memory tables (np_tsm.h), behind them, the same way.
inline constexpr uint32_t kTsmOffset = kClsOffset + kClsBytes, kTsmBytes = 11u << 20;
inline constexpr uint32_t kWindowBytes = kTsmOffset + kTsmBytes;

struct CabRegister {
  uint32_t address, value;
};

struct NpState {
  uint32_t magic;
  // Robust: the register file; the NP's side of the transmit queue; its
  // side of the receive queues (a transmit's sink may send a frame up).
  pthread_mutex_t cabLock, txLock, rxLock;
  // Robust: the IP forwarding tables; the tree-search-memory tables.
  pthread_mutex_t ippsLock, tsmLock;
  uint32_t cabCount;
  CabRegister cab[NP_CAB_REGISTERS];
  // Bumped whenever the interrupt line may have risen: the word waited on.
  uint32_t irqWord;
  NpCounters counters;
  // An exception report posted on the NP (np_post_exception): its bytes,
  // then the word set, which the driver over the NP takes at its next poll.
  uint8_t exception[56];
  uint32_t exceptionPosted;
  // Each port's counters (np_count_port_frame), atomic words.
  uint32_t portRx[NP_PORT_COUNTED][NP_PORT_RX_COUNTERS];
  uint32_t portTx[NP_PORT_COUNTED][NP_PORT_TX_COUNTERS];
  // Port mirroring, atomic words: the observing port + 1 (0 none); the
  // mirrored port + 1 (0 none), its directions (bit 0 in, bit 1 out) and
  // the observing NP and port.
  uint32_t observing, mirrored, mirrorDirections, mirrorToNpCab, mirrorToPort;
  // The target blade the agents' frames name the NP by (np_target_blade),
  // an atomic word.
  uint32_t targetBlade;
  // The ports' carriers, a bit each (port p: bit p % 32 of word p / 32).
  uint32_t carrier[NP_PORT_COUNTED / 32];
  // The ports' PHY loopbacks, a bit each as the carriers.
  uint32_t loopback[NP_PORT_COUNTED / 32];
  // Other agents' interface handles of each port (np_ipps_alias_port; 0
  // free), under the IP forwarding's lock. The driver's, not the chip's: a
  // reset keeps them.
  uint32_t portAliases[NP_PORT_COUNTED][NP_IPPS_PORT_ALIASES];
  // The layer-2 tables (np_l2.h): their arena address.
  uint32_t l2;
};
static_assert(kStateOffset + sizeof(NpState) <= NP_MAILBOX_OFFSET);

uint8_t* window(const NpDevice* np);

// What the downloaded classifier table does with a forwarded IPv4 packet:
// the first rule by priority that `ipKey` (a packet key of kind IP
// extended) or, for a UDP or TCP rule, `portKey` (of kind `portKind`)
// matches decides, its hit counted; no rule lets the packet pass. Takes
// the IP forwarding's lock.
enum class NpClsVerdict : uint8_t { pass, deny, toControlPoint };
NpClsVerdict np_cls_classify(NpDevice* np, const uint8_t* ipKey, const uint8_t* portKey, np_cls_kind portKind);
NpState* state(const NpDevice* np);
// A register word at `offset` from the CAB base, and one of the mailbox.
std::atomic_ref<uint32_t> word(const NpDevice* np, uint32_t offset);
std::atomic_ref<uint32_t> mailbox(const NpDevice* np, uint32_t offset);

}  // namespace hw::np4gs3
