// A peer process of the layer that it finds by name and watches (the
// health checker's realm master and results database, the key manager):
// the name's appearance is hunted with the layer's own signal, the process
// that answers is recorded and attached to with another of the layer's
// own, and its end or the name's going forgets it. Hunt and attach buffers
// the layer did not hand out are freed with a line.
#pragma once

#include <cstdint>

#include "ose/arena.h"
#include "ose/ose.h"
#include "strata/corral/corral.h"

namespace strata {

struct CorralPeerLink {
  ose::PROCESS Corral::*pid;      // the peer, 0 while unknown
  ose::PROCESS Corral::*watched;  // the process the attach watches
  ose::SIGSELECT present, attach;
  const char* what;         // the lines' name of the link
  const char* presentLine;  // "%x" the peer's pid
  const char* endedLine;
};

inline Corral& corral_of(uint32_t user) { return *ose::fromWord32<Corral>(user); }

// An 8-byte link signal {number, 1}; none when the pool has none.
ose::SIGNAL* peer_link_signal(ose::SIGSELECT number);
void peer_added(const CorralPeerLink& peer, const char* path, uint32_t user);
void peer_deleted(const CorralPeerLink& peer, uint32_t user);
// The hunt came back from the peer's process: recorded and watched. False
// when it was not the layer's buffer or no attach buffer could be had.
bool peer_present(const CorralPeerLink& peer, ose::SIGNAL* sig, uint32_t user);
// The attach came back: true when the process ended was the one known last.
bool peer_ended(const CorralPeerLink& peer, ose::SIGNAL* sig, uint32_t user);

}  // namespace strata
