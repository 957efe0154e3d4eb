// The memory-management service "ose_mms" and its companion "mms_cleanup".
//
// "ose_mms" hands out regions of the arena (page-rounded, from the memory of
// the process that runs it, which every module of the box maps) and takes
// them back; it reports the free memory and lists its domain and regions.
// A request for a range of IO pages maps it from the card's engine complex
// (the hardware model the box made for the card and recorded, "C14Model").
// A request for a fixed address records memory the asker holds itself (a
// load module's regions lie in its own arena slice): the service lists it,
// and neither gives it nor takes it back. "mms_cleanup" returns a region by
// itself when the process or block that owns it dies (a recorded one's
// record goes). The box runs both on every card, over one table of regions.
//
// The arena holds only data: there are no code regions whose access could
// be switched, so none is listed, and the code-region requests are answered
// as done.
#pragma once

#include <cstdint>
#include <map>
#include <string>

#include "hw/c14/c14.h"
#include "ose/ose.h"

namespace appmgr {

struct Region {
  uint32_t size;
  std::string name;
  uint32_t card;          // the card whose service gave it
  bool hardware = false;  // a card's hardware model: listed, never released
  bool recorded = false;  // the asker's own memory: its release only forgets it
  // A recorded region's owner as "mms_cleanup" was told (0 before): its
  // death drops the record, not a later one at the same address.
  ose::PROCESS owner = 0;
};

struct RegionTable {
  std::map<uint32_t, Region> regions;  // by arena address
};

// Records `complex` as the engine complex of `card`, as the box does for
// each function card: listed, never released, and the card's IO ranges.
void record_card_complex(RegionTable& table, uint32_t card, hw::c14::C14Model* complex);

// Gives a region back to the arena (a recorded one's record only goes);
// false when the table has no region there, or one of hardware that
// outlives every module.
bool release_region(RegionTable& table, uint32_t address);

ose::PROCESS start_memory_service(RegionTable& table);
ose::PROCESS start_memory_cleanup(RegionTable& table);

}  // namespace appmgr
