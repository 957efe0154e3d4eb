// The record of one OSM process, allocated at start-up and never freed.
// Every dispatch handler receives its address as its user word, and the
// fatal action and the debug shell find it through the block's variable
// "OSM_OSMGDATA_PTR".
#pragma once

#include <cstdint>
#include <vector>

#include "duza/mgmt/osm_slices.h"
#include "duza/mgmt/osm_timer.h"
#include "duza/mgmt/osmcairntable.h"
#include "ose/ose.h"

namespace cairn {
class em_Table;
}  // namespace cairn

namespace utils {
class Dispatcher;
class EZNS;
}  // namespace utils

namespace duza {

// The block variables of the process.
inline constexpr char kOsmPidVar[] = "OSM_PID";
inline constexpr char kOsmGlobalDataVar[] = "OSM_OSMGDATA_PTR";

struct osm_GlobalData {
  // Bit 0: the trace level g_debug 999; bit 1: the trace of the slice
  // registry and of every slice created later.
  uint32_t debugBits = 0;
  osmscpisl slices;
  uint8_t subscriber = 0;
  utils::Dispatcher* dispatcher = nullptr;
  utils::EZNS* nameService = nullptr;
  uint8_t replayComplete = 0;  // the management agent replayed the saved configuration
  uint8_t corralSeen = 0;      // corral's virtual-services process answered once
  uint32_t agent = 0;          // the management agent (em_Init)
  Timer timer;
  // The entity tables, kept by the table layer.
  osmcairntable_t tables;
  // The liaison with corral, kept by the table layer: its process (0 until
  // it is found), the hunt's sequence number, the attach, and how often it
  // was contacted.
  ose::PROCESS corralPid = 0;
  uint32_t corralHuntSequence = 0;
  ose::OSATTREF corralAttach = 0;
  uint32_t corralContacts = 1;
  // The buffers handed to the hunts and to the attach on corral and not
  // back yet: an OO_VAAL or OO_VADE is taken only as one of them.
  std::vector<ose::SIGNAL*> corralHunts;
  ose::SIGNAL* corralWatch = nullptr;
  // The purge in progress: closures outstanding and the held OA_PURG.
  uint32_t purgeCount = 0;
  ose::SIGNAL* purgeRequest = nullptr;
  // The statistics tables, registered at start and kept for the life of
  // the process: VS_L5_Stats, QP_L5_Stats, PP_L5_Stats, SG_L5_Stats,
  // SG_L5_Summary_Stats, RS_L5_Stats, VS_SSL_Stats, RS_SSL_Stats.
  static constexpr size_t kStatsTables = 8;
  cairn::em_Table* statsTables[kStatsTables] = {};
  uint8_t shuttingDown = 0;
  uint8_t errorReboot = 1;  // 1: a fatal error kills the process; 0: it stops it
};

}  // namespace duza
