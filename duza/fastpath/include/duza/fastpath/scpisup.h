// The fast path's configuration peers: the subscriber manager OSM, the
// health-check database SHC, the policy compiler BABEL and the certificate
// verifier CV. Each is followed through the name service and an OS attach;
// a peer that appears is told the fast path is present, one that goes is
// reported. Also the header of the SCPI signals.
#pragma once

#include <cstdint>

#include "ose/ose.h"

namespace duza {

struct fp_GlobalData;

// The peers in the order of their records in the global data.
enum scpisup_PeerKind : uint32_t { SCPISUP_OSM, SCPISUP_SHC, SCPISUP_BABEL, SCPISUP_CV, SCPISUP_PEERS };

struct scpisup_Peer {
  ose::PROCESS process = 0;  // 0: none known
  uint32_t generation = 0;   // of the latest hunt; signals of another are stale
  ose::OSATTREF attachRef = 0;
  // The buffers handed to the OS for the latest hunt and attach: only these
  // are taken as the peer's.
  const ose::SIGNAL* huntSig = nullptr;
  const ose::SIGNAL* attachSig = nullptr;
};

// What the server selection and the statistics start when a peer comes or
// goes; none installed: nothing.
struct scpisup_PeerHooks {
  void (*osmFound)(fp_GlobalData* gd) = nullptr;     // the statistics window starts anew
  void (*shcFound)(fp_GlobalData* gd) = nullptr;     // scpifulcrum_registerForShcSgUpdates
  void (*shcDetached)(fp_GlobalData* gd) = nullptr;  // scpi_fulcrum::ilShcShcDetached
  void (*babelFound)(fp_GlobalData* gd) = nullptr;   // the VS and SG configures' resumption
};

inline constexpr ose::SIGSELECT OS_PRSN = 0x1901;
inline constexpr uint32_t kScpiHeaderBytes = 24;

// Subscribes to the four peers' names; a refusal is a slice error and the
// process ends.
void scpisup_Initialize(fp_GlobalData* gd);
void scpisup_InitEZNS(fp_GlobalData* gd);

// The name-service callbacks (user: the global data's arena word).
void scpisup_OSMNSAdded(const char* name, const char* path, uint32_t user);
void scpisup_SHCNSAdded(const char* name, const char* path, uint32_t user);
void scpisup_BABELNSAdded(const char* name, const char* path, uint32_t user);
void scpisup_CvNSAdded(const char* name, const char* path, uint32_t user);
void scpisup_OSMNSDeleted(const char* name, const char* path, uint32_t user);
void scpisup_SHCNSDeleted(const char* name, const char* path, uint32_t user);
void scpisup_BABELNSDeleted(const char* name, const char* path, uint32_t user);
void scpisup_CvNSDeleted(const char* name, const char* path, uint32_t user);

// The dispatch handlers of the hunt and attach returns (0x906-0x90f); they
// never take the signal.
int scpisup_HandleOSMAlive(ose::SIGNAL* sig, uint32_t user);
int scpisup_HandleOSMDead(ose::SIGNAL* sig, uint32_t user);
int scpisup_HandleSHCAlive(ose::SIGNAL* sig, uint32_t user);
int scpisup_HandleSHCDead(ose::SIGNAL* sig, uint32_t user);
int scpisup_HandleBABELAlive(ose::SIGNAL* sig, uint32_t user);
int scpisup_HandleBABELDead(ose::SIGNAL* sig, uint32_t user);
int scpisup_HandleCvAlive(ose::SIGNAL* sig, uint32_t user);
int scpisup_HandleCvDead(ose::SIGNAL* sig, uint32_t user);

// A new SCPI signal of `capacity` + 24 bytes: the number, 0, the slot, the
// slice, the capacity and a TLV length of 0.
ose::SIGNAL* scpisup_InitMsgHdr(ose::SIGSELECT number, uint32_t capacity);

}  // namespace duza
