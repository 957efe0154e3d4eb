/*
 * Finds a peer process by name and keeps track of it through the corral members that a
 * CorralPeerLink points at. The user word is the Corral itself: peer_added sends a hunt,
 * peer_present turns its return into a recorded pid and an attach, and peer_ended clears both when
 * that attach comes back. A returned buffer is used up on every path, so callers must not touch it
 * afterwards.
 */
#include "corral_peer_link.h"

#include "ose/bytes.h"
#include "strata/corral/corral_evt.h"
#include "utils/kalloc.h"

namespace strata {

namespace {

constexpr ose::OSBUFSIZE kLinkSize = 8;

// Whether `sig` is a hunt or attach buffer the layer handed out; any other
// is freed with a line.
bool own_signal(Corral& corral, const CorralPeerLink& peer, ose::SIGNAL** sig) {
  // On true the buffer is still the caller's to free; on false it is already gone.
  if (corral.tookBackLinkSignal(*sig)) return true;
  corral.LOGEVT(7, "%s link signal 0x%x from 0x%x not ours, freed", peer.what, unsigned(ose::get32(*sig, 0)),
                unsigned(ose::sender(sig)));
  ose::free_buf(sig);
  return false;
}

}  // namespace

ose::SIGNAL* peer_link_signal(ose::SIGSELECT number) {
  if (!utils::kalloc_fits(kLinkSize)) return nullptr;
  ose::SIGNAL* sig = utils::bkalloc(kLinkSize, number);
  if (sig) ose::put32(sig, 4, 1);
  return sig;
}

void peer_added(const CorralPeerLink& peer, const char* path, uint32_t user) {
  Corral& corral = corral_of(user);
  ose::SIGNAL* hunt = peer_link_signal(peer.present);
  if (!hunt) {
    loadmod::genevent(&corral_evt_mem_alloc_error, "peer_added", unsigned(__LINE__));
    return;
  }
  corral.l_huntWith(path, &hunt, nullptr);
}

// watched stays set, because the attach is still out and peer_ended compares against it.
void peer_deleted(const CorralPeerLink& peer, uint32_t user) { corral_of(user).*peer.pid = 0; }

bool peer_present(const CorralPeerLink& peer, ose::SIGNAL* sig, uint32_t user) {
  Corral& corral = corral_of(user);
  if (!own_signal(corral, peer, &sig)) return false;
  // The sender is read from the buffer, so this must come before free_buf.
  const ose::PROCESS from = ose::sender(&sig);
  ose::free_buf(&sig);
  ose::SIGNAL* attach = peer_link_signal(peer.attach);
  if (!attach) {
    loadmod::genevent(&corral_evt_mem_alloc_error, "peer_present", unsigned(__LINE__));
    return false;
  }
  corral.*peer.pid = from;
  corral.*peer.watched = from;
  corral.l_attachWith(from, &attach);
  corral.LOGEVT(7, peer.presentLine, unsigned(from));
  return true;
}

bool peer_ended(const CorralPeerLink& peer, ose::SIGNAL* sig, uint32_t user) {
  Corral& corral = corral_of(user);
  if (!own_signal(corral, peer, &sig)) return false;
  const ose::PROCESS from = ose::sender(&sig);
  ose::free_buf(&sig);
  // If a newer process has been recorded since, the late attach of the earlier one must not clear
  // it.
  if (from != corral.*peer.watched) return false;
  corral.*peer.watched = 0;
  if (corral.*peer.pid == from) corral.*peer.pid = 0;
  corral.LOGEVT(7, peer.endedLine, unsigned(from));
  return true;
}

}  // namespace strata
