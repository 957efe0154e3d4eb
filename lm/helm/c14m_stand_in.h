// The least control point "C14M.<slot>" that the forwarding processes need
// until the C14 control point lands: it opens the VI provider on the
// slice's model, serves the VI requests through VipaMgr, takes a
// forwarding process of a non-zero subscriber as registered at once, hands
// out the slice's TCB templates (0x807, 0x808: tcb_templates.h), sends a
// process granted a VI its provisioning update (0x874), wakes the owner of
// a VI with a new response (0x834: vipa_events.h), and serves the
// policy-memory blocks (0x88e, 0x890) over a DLE VI of its own.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "duza/system/sblock_table.h"
#include "ose/ose.h"

namespace helm {

// What the stand-in answers a forwarding process's first VI request: 0
// registered; a test sets 1 (refused) or 2 (pending).
extern uint32_t g_c14mRegistrationStatus;

// The provisioning update 0x874 that a forwarding process gets after each
// VI granted to it: its words after the signal number are the slice's
// memory status (always met: the stand-in keeps no memory states), the
// vSwitch's gMin and aMax (the stand-in's own share for every vSwitch,
// until roster's records reach the control point), the base run interval,
// half the C14 session count of the configuration for clients and servers,
// the SSL buffer total and the DLE's longest header.
inline constexpr ose::SIGSELECT kC14mProvisioningUpdate = 0x874;
inline constexpr ose::OSBUFSIZE kC14mProvisioningBytes = 36;
inline constexpr uint32_t kC14mGMin = 10;
inline constexpr uint32_t kC14mAMax = 100;
inline constexpr uint32_t kC14mBaseRunInterval = 800000;  // microseconds
inline constexpr uint32_t kC14mBaseTotalSsl = 4096;
inline constexpr uint32_t kC14mDleMaxHdrLen = 8192;
std::array<uint32_t, 8> c14m_provisioningWords();

// The process's entry, started by the card's local system monitor (its
// arguments are not used; the card's cfgUtil key "C14M_VI_DEBUG_LEVEL"
// gives the provider's debug level: 1 tells each VI created, shut down and
// closed). It starts the slice's thread and the slice's TTE (hw/c14/tte.h), whose
// sockets are in the network namespace of the card's variable "c14.netns"
// (the box profile's card.<slot>.c14_netns; the host's when empty): it
// listens on the model's listen entries.
void c14m_main(int argc, char** argv);
// Ends the TTE and the slice's thread the entry started, and forgets the
// blocks (the module's end).
void c14m_serveStop();

// The policy-memory blocks the stand-in serves: the subscribers, their most
// units and the doubling flag from the card's variables "c14.sblocks"
// ("<s>:<u>,...") and "c14.sblock_double" (the box profile's
// card.<slot>.sblocks and sblock_double, until the control point's
// per-subscriber resources replace them); the blocks come from the upper
// half of the DLE's `dleBytes` of memory, whose lower half stays the fast
// path's own buffers' (DLE objects, its tests' memory).
duza::SBlockTable::Config c14m_blockConfig(size_t dleBytes);

}  // namespace helm
