// The configuration peers followed through the name service and OS attach.
#include "duza/fastpath/scpisup.h"

#include <cstdio>
#include <string>

#include "duza/fastpath/fp_global_data.h"
#include "duza/fastpath/fp_output.h"
#include "duza/fastpath/tls_client.h"
#include "duza/mgmt/duza_events.h"
#include "duza/system/util/oasputil.h"
#include "loadmod/event.h"
#include "ose/arena.h"
#include "ose/bytes.h"
#include "utils/ezns.h"
#include "utils/platinfo.h"

namespace duza {
namespace {

constexpr char kModule[] = "scpisup";
constexpr ose::OSBUFSIZE kPeerSigBytes = 12;
constexpr uint32_t kGenerationAt = 8;

struct PeerTraits {
  const char* nameFormat;  // with the subscriber number
  ose::SIGSELECT huntSig;
  ose::SIGSELECT attachSig;
  bool toldPresence;        // OS_PRSN when found
  const char* goneWarning;  // null: none
  const char* eventName;
  const char* subscribeName;  // in the subscription failure
  utils::ezns_callback added;
  utils::ezns_callback removed;
};

const PeerTraits kPeers[SCPISUP_PEERS] = {
    {"OSM.%d", 0x906, 0x907, true, "DuZA OSM Dead", "OSM", "OSM", scpisup_OSMNSAdded, scpisup_OSMNSDeleted},
    {"shcDatabase.%d", 0x90a, 0x90b, false, "DuZA SHC Dead", "SHC", "SHC", scpisup_SHCNSAdded, scpisup_SHCNSDeleted},
    {"babel.%d", 0x90c, 0x90d, true, nullptr, "BABEL", "BABEL", scpisup_BABELNSAdded, scpisup_BABELNSDeleted},
    {"cv.%d", 0x90e, 0x90f, true, "DuZA Cv Dead", "Cv", "CV", scpisup_CvNSAdded, scpisup_CvNSDeleted},
};

fp_GlobalData* gd_of(uint32_t user) { return ose::arena::fromWord32<fp_GlobalData>(user); }

ose::OSUSER own_user() { return ose::get_pcb(ose::current_process())->user; }

// A peer signal of the current generation: its number, 1, the generation.
ose::SIGNAL* peer_signal(ose::SIGSELECT number, uint32_t generation) {
  ose::SIGNAL* sig = ose::alloc(kPeerSigBytes, number);
  ose::put32(sig, 4, 1);
  ose::put32(sig, kGenerationAt, generation);
  return sig;
}

// The verifier the fast path asked is no longer the one it follows: the
// connections waiting for its answer end, and what it was asked is asked
// again of the next.
void verifier_lost(scpisup_PeerKind kind, fp_GlobalData* gd) {
  if (kind == SCPISUP_CV) tlsc_verifierLost(gd);
}

void name_added(scpisup_PeerKind kind, const char* name, const char* path, uint32_t user) {
  fp_GlobalData* gd = gd_of(user);
  scpisup_Peer& peer = gd->peers[kind];
  if (peer.process != 0) {
    ose::detach(&peer.attachRef);
    peer.process = 0;
    peer.attachSig = nullptr;
    verifier_lost(kind, gd);
  }
  ++peer.generation;
  ose::SIGNAL* hunt = peer_signal(kPeers[kind].huntSig, peer.generation);
  peer.huntSig = hunt;
  // The holder's hunt path reaches it also on another card.
  ose::hunt(path != nullptr && *path != '\0' ? path : name, own_user(), nullptr, &hunt);
}

// Whether `sig` is the peer's `expected` buffer of the current generation:
// a stale one is ignored, one the fast path did not hand over is warned.
bool of_current_hunt(const scpisup_Peer& peer, ose::SIGNAL* sig, const ose::SIGNAL* expected) {
  if (ose::sigsize(&sig) < kPeerSigBytes) {
    fp::fp_warnLine(kModule, __LINE__,
                    ("Peer signal 0x" + fp::fp_hex(ose::get32(sig, 0)) + " too short: dropped").c_str());
    return false;
  }
  if (ose::get32(sig, kGenerationAt) != peer.generation) return false;
  if (sig == expected) return true;
  fp::fp_warnLine(kModule, __LINE__,
                  ("Peer signal 0x" + fp::fp_hex(ose::get32(sig, 0)) + " from unexpected sender 0x" +
                   fp::fp_hex(ose::sender(&sig)) + ": dropped")
                      .c_str());
  return false;
}

int peer_found(scpisup_PeerKind kind, ose::SIGNAL* sig, uint32_t user) {
  fp_GlobalData* gd = gd_of(user);
  scpisup_Peer& peer = gd->peers[kind];
  if (!of_current_hunt(peer, sig, peer.huntSig)) return 0;
  peer.huntSig = nullptr;
  peer.process = ose::sender(&sig);
  ose::SIGNAL* attach = peer_signal(kPeers[kind].attachSig, peer.generation);
  peer.attachSig = attach;
  peer.attachRef = ose::attach(&attach, peer.process);
  if (kPeers[kind].toldPresence) {
    ose::SIGNAL* presence = scpisup_InitMsgHdr(OS_PRSN, 0);
    ose::send(&presence, peer.process);
  }
  if (kind == SCPISUP_OSM && gd->peerHooks.osmFound != nullptr) gd->peerHooks.osmFound(gd);
  if (kind == SCPISUP_SHC && gd->peerHooks.shcFound != nullptr) gd->peerHooks.shcFound(gd);
  if (kind == SCPISUP_BABEL && gd->peerHooks.babelFound != nullptr) gd->peerHooks.babelFound(gd);
  loadmod::genevent(&duza_fp_peer_up, kPeers[kind].eventName);
  return 0;
}

int peer_gone(scpisup_PeerKind kind, ose::SIGNAL* sig, uint32_t user) {
  fp_GlobalData* gd = gd_of(user);
  scpisup_Peer& peer = gd->peers[kind];
  // The attach's own buffer comes back only from the kernel, at the peer's
  // end. The type of the peer's id cannot tell that end: a process of
  // another module stands as a phantom while that module runs.
  if (!of_current_hunt(peer, sig, peer.attachSig)) return 0;
  peer.process = 0;
  peer.attachSig = nullptr;
  peer.attachRef = 0;
  verifier_lost(kind, gd);
  if (kind == SCPISUP_SHC && gd->peerHooks.shcDetached != nullptr) gd->peerHooks.shcDetached(gd);
  // A vSwitch going down does not report its peers.
  if (gd->preShutdown) return 0;
  if (kind == SCPISUP_BABEL) {
    if (!gd->babelChunkOutstanding) return 0;
    loadmod::genevent(&duza_fp_peer_down, kPeers[kind].eventName);
    fp::fp_errorLine(kModule, __LINE__, "DuZA BABEL Dead with outstanding request");
    return 0;
  }
  fp::fp_warnLine(kModule, __LINE__, kPeers[kind].goneWarning);
  loadmod::genevent(&duza_fp_peer_down, kPeers[kind].eventName);
  return 0;
}

}  // namespace

void scpisup_Initialize(fp_GlobalData* gd) { scpisup_InitEZNS(gd); }

void scpisup_InitEZNS(fp_GlobalData* gd) {
  for (uint32_t kind = SCPISUP_OSM; kind < SCPISUP_PEERS; ++kind) {
    const PeerTraits& traits = kPeers[kind];
    char name[64];
    std::snprintf(name, sizeof name, traits.nameFormat, int(gd->subscriber));
    const uint32_t rc =
        utils::ezns_SubscribeName(gd->nameService, name, traits.added, traits.removed, ose::arena::toWord32(gd));
    if (rc != utils::EZNS_DONE) {
      fp::fp_errorLine(
          kModule, __LINE__,
          (std::string("Could not Subscribe for ") + traits.subscribeName + ": ezns_rc=" + fp::fp_hex(rc)).c_str());
      ose::kill_proc(ose::current_process());
      return;
    }
    gd->peers[kind].process = 0;
    gd->peers[kind].generation = 0;
  }
}

void scpisup_OSMNSAdded(const char* name, const char* path, uint32_t user) {
  name_added(SCPISUP_OSM, name, path, user);
}
void scpisup_SHCNSAdded(const char* name, const char* path, uint32_t user) {
  name_added(SCPISUP_SHC, name, path, user);
}
void scpisup_BABELNSAdded(const char* name, const char* path, uint32_t user) {
  name_added(SCPISUP_BABEL, name, path, user);
}
void scpisup_CvNSAdded(const char* name, const char* path, uint32_t user) { name_added(SCPISUP_CV, name, path, user); }

// A name that goes says nothing: the attach tells when its holder ends.
void scpisup_OSMNSDeleted(const char*, const char*, uint32_t) {}
void scpisup_SHCNSDeleted(const char*, const char*, uint32_t) {}
void scpisup_BABELNSDeleted(const char*, const char*, uint32_t) {}
void scpisup_CvNSDeleted(const char*, const char*, uint32_t) {}

int scpisup_HandleOSMAlive(ose::SIGNAL* sig, uint32_t user) { return peer_found(SCPISUP_OSM, sig, user); }
int scpisup_HandleOSMDead(ose::SIGNAL* sig, uint32_t user) { return peer_gone(SCPISUP_OSM, sig, user); }
int scpisup_HandleSHCAlive(ose::SIGNAL* sig, uint32_t user) { return peer_found(SCPISUP_SHC, sig, user); }
int scpisup_HandleSHCDead(ose::SIGNAL* sig, uint32_t user) { return peer_gone(SCPISUP_SHC, sig, user); }
int scpisup_HandleBABELAlive(ose::SIGNAL* sig, uint32_t user) { return peer_found(SCPISUP_BABEL, sig, user); }
int scpisup_HandleBABELDead(ose::SIGNAL* sig, uint32_t user) { return peer_gone(SCPISUP_BABEL, sig, user); }
int scpisup_HandleCvAlive(ose::SIGNAL* sig, uint32_t user) { return peer_found(SCPISUP_CV, sig, user); }
int scpisup_HandleCvDead(ose::SIGNAL* sig, uint32_t user) { return peer_gone(SCPISUP_CV, sig, user); }

ose::SIGNAL* scpisup_InitMsgHdr(ose::SIGSELECT number, uint32_t capacity) {
  ose::SIGNAL* sig = ose::alloc(ose::OSBUFSIZE(capacity + kScpiHeaderBytes), number);
  ose::put32(sig, 4, 0);
  ose::put32(sig, 8, oasputil_GetSlotId());
  ose::put32(sig, 12, utils::platGetSlice(utils::platGetInfoWait()));
  ose::put32(sig, 16, capacity);
  ose::put32(sig, 20, 0);
  return sig;
}

}  // namespace duza
