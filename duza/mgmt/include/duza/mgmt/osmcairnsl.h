// What the OSM process calls of its table layer (the entity tables, the
// liaison with corral, the requests, closures and statistics): its
// start-up, the name registration, and the dispatch handlers of its
// signals. Each handler takes the signal and the global data's address as
// user word and returns 1 when it has taken the signal over.
#pragma once

#include <cstdint>

#include "duza/mgmt/osm_slice_id.h"
#include "ose/ose.h"

namespace duza {

struct osm_GlobalData;

// Registers the statistics tables, starts the replay of the saved
// configuration with OO_SRPL as its completion, and follows corral's name.
void osmcairnsl_Initialize(osm_GlobalData* g);

// Registers "OSM.<subscriber>" once the replay is complete and corral was
// seen; otherwise does nothing.
void osmcairnsl_AttemptOSMNameRegistration(osm_GlobalData* g);

// A slice appeared: its proxy-IP ranges and every virtual service's
// configuration are queued to it. A slice is gone: every entry forgets it.
void osmcairnsl_SlicePresent(const osm_sliceId& id, osm_GlobalData* g);
void osmcairnsl_SliceRemoved(const osm_sliceId& id, osm_GlobalData* g);

// Empties the six entity tables, each entry deconfigured from its slices
// and its held request freed unanswered; with `purge`, queues the purge's
// closure item on every present slice.
void osmcairnsl_ClearCorralConfiguration(osm_GlobalData* g, bool purge);

// The liaison with corral (OO_VAAL, OO_VADE) and the purge (OA_PURG,
// OO_PUCL).
int osmcairnsl_HandleCORRALAlive(ose::SIGNAL* sig, uint32_t user);
int osmcairnsl_HandleCORRALDead(ose::SIGNAL* sig, uint32_t user);
int osmcairnsl_HandlePurge(ose::SIGNAL* sig, uint32_t user);
int osmcairnsl_HandlePurgeClosure(ose::SIGNAL* sig, uint32_t user);

// The requests of corral.
int osmcairnsl_HandleVSAdd(ose::SIGNAL* sig, uint32_t user);
int osmcairnsl_HandleVSDelete(ose::SIGNAL* sig, uint32_t user);
int osmcairnsl_HandleVSDeactivate(ose::SIGNAL* sig, uint32_t user);
int osmcairnsl_HandleQPAdd(ose::SIGNAL* sig, uint32_t user);
int osmcairnsl_HandleQPDelete(ose::SIGNAL* sig, uint32_t user);
int osmcairnsl_HandleQPDeactivate(ose::SIGNAL* sig, uint32_t user);
int osmcairnsl_HandlePPAdd(ose::SIGNAL* sig, uint32_t user);
int osmcairnsl_HandlePPDelete(ose::SIGNAL* sig, uint32_t user);
int osmcairnsl_HandlePPDeactivate(ose::SIGNAL* sig, uint32_t user);
int osmcairnsl_HandleSGAdd(ose::SIGNAL* sig, uint32_t user);
int osmcairnsl_HandleSGDelete(ose::SIGNAL* sig, uint32_t user);
int osmcairnsl_HandleSGDeactivate(ose::SIGNAL* sig, uint32_t user);
int osmcairnsl_HandleRSAdd(ose::SIGNAL* sig, uint32_t user);
int osmcairnsl_HandleRSDelete(ose::SIGNAL* sig, uint32_t user);
int osmcairnsl_HandleRSDeactivate(ose::SIGNAL* sig, uint32_t user);
int osmcairnsl_HandlePIPPRangesAdd(ose::SIGNAL* sig, uint32_t user);
int osmcairnsl_HandlePIPPRangesDelete(ose::SIGNAL* sig, uint32_t user);
int osmcairnsl_HandlePIPPRangesQuery(ose::SIGNAL* sig, uint32_t user);

// The closures that OSM sends itself.
int osmcairnsl_HandleVSClosure(ose::SIGNAL* sig, uint32_t user);
int osmcairnsl_HandleQPClosure(ose::SIGNAL* sig, uint32_t user);
int osmcairnsl_HandlePPClosure(ose::SIGNAL* sig, uint32_t user);
int osmcairnsl_HandleSGClosure(ose::SIGNAL* sig, uint32_t user);
int osmcairnsl_HandleRSClosure(ose::SIGNAL* sig, uint32_t user);
int osmcairnsl_HandlePIPPClosure(ose::SIGNAL* sig, uint32_t user);

// The statistics of the fast paths.
int osmcairnsl_HandleVSStats(ose::SIGNAL* sig, uint32_t user);
int osmcairnsl_HandleQPStats(ose::SIGNAL* sig, uint32_t user);
int osmcairnsl_HandlePPStats(ose::SIGNAL* sig, uint32_t user);
int osmcairnsl_HandleSGStats(ose::SIGNAL* sig, uint32_t user);
int osmcairnsl_HandleRSStats(ose::SIGNAL* sig, uint32_t user);
int osmcairnsl_HandlePIPPStats(ose::SIGNAL* sig, uint32_t user);

}  // namespace duza
