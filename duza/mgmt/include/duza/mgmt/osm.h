// The OSM process of one vSwitch: its descriptor, start-up, dispatch table
// and receive loop, the periodic tick, replay completion and shutdown.
//
// Start-up raises duza_osm_started_by_lsm, builds the global data, reads
// the keys "OSMTRACE_DEBUG_MASK" (hexadecimal: bit 0 the trace level
// g_debug, bit 1 the slices' trace) and "errorReboot" (decimal; not 0, or
// no number, kills on a fatal error), finds its subscriber, raises
// duza_osm_running, starts its dispatcher, name service and management
// agent (vSwitch << 8), its table layer and the slice registry, asks for
// the tick (2 s, then every 5 s) and publishes "OSM_PID" and
// "OSM_OSMGDATA_PTR" in its block.
//
// The loop takes each signal only from the process its protocol names
// (osm_senderAllowed); any other is reported as unexpected and freed.
#pragma once

#include <cstdint>

#include "duza/mgmt/osm_global_data.h"
#include "loadmod/lmdef.h"
#include "ose/ose.h"
#include "utils/dispatch.h"

namespace duza {

// The descriptor of the process (the load module's LMPOC_oMgmtMain).
inline constexpr char kOsmDescriptorName[] = "OSM";
inline constexpr char kOsmVersion[] = "1.0";
inline constexpr uint32_t kOsmStackBytes = 131072;
inline constexpr uint8_t kOsmPriority = 20;
inline constexpr char kOsmNameTemplate[] = "OSM.%s";
inline constexpr uint32_t kOsmPoolBytes = 0x100000;
// Not const: the runtime clears the marks of its heap and pool words.
extern loadmod::pocdef oMgmtMain_pocdef;

// The keys read at start-up, with the sizes of their buffers.
inline constexpr char kOsmDebugMaskKey[] = "OSMTRACE_DEBUG_MASK";
inline constexpr uint32_t kOsmDebugMaskBytes = 100;
inline constexpr char kOsmErrorRebootKey[] = "errorReboot";
inline constexpr uint32_t kOsmErrorRebootBytes = 10;

// The tick: first after 2 s, then every 5 s.
inline constexpr uint32_t kOsmFirstTickMs = 2000;
inline constexpr uint32_t kOsmTickMs = 5000;

// The entry: argv[1] is the start reason. Never returns.
void oMgmtMain(int argc, char** argv);

// Builds the global data and runs the start-up after its first event.
osm_GlobalData* osm_Initialize();

// Asks for the tick alarm.
void osm_InitializePeriodicTimer(osm_GlobalData* g);

// The dispatch table: 61 pairs, every number once.
extern const utils::dispatch_map_s osm_defaultDispatch[];
inline constexpr uint32_t kOsmDispatchPairs = 61;

// Whether `sig` comes from the process its protocol names: OA requests from
// corral's recorded process, the process's own signals from itself, a
// slice's presence from the fast path of its name, statistics from a
// slice's fast path, the shutdown request from the application manager and
// the pre-shutdown notification from the subscriber-provisioning process.
// Other signals are checked by their handlers.
bool osm_senderAllowed(const osm_GlobalData& g, ose::SIGNAL* sig);

// The handlers of the process's own signals.
int osm_ShutdownRequest(ose::SIGNAL* sig, uint32_t user);
int osm_PreShutdownSig(ose::SIGNAL* sig, uint32_t user);
int osm_ScpiAttach(ose::SIGNAL* sig, uint32_t user);
int osm_ScpiPresent(ose::SIGNAL* sig, uint32_t user);
int osm_CAIRNReplayComplete(ose::SIGNAL* sig, uint32_t user);
int osm_ProcessTimerTick(ose::SIGNAL* sig, uint32_t user);

}  // namespace duza
