// The slice registry of one OSM process (its SCPI sublayer): one record
// per forwarding slice of the subscriber, created with the work that resets
// the slice's fast path when the fast path announces itself and removed
// when it ends; and the liaison with the subscriber's health-check results
// process ("shcDatabase.<subscriber>" in fulcrum), which learns which
// slices serve each virtual service (the TTE service-group update 0x0c15).
#pragma once

#include <cstdint>
#include <map>
#include <memory>

#include "duza/mgmt/osm_enum_texts.h"
#include "duza/mgmt/osm_slice_id.h"
#include "duza/mgmt/osm_slice_info.h"
#include "ose/ose.h"

namespace utils {
class EZNS;
}  // namespace utils

namespace duza {

// The name of the health-check results process, "%d" the subscriber.
inline constexpr char kShcNameFormat[] = "shcDatabase.%d";

// The state machine's table that every slice runs, one row per state
// (osm_scpi_machine.h).
extern const osmscpisl_smStateCallback* const osmscpisl_CallbackTable;

// The highest virtual-service id and TTE group id that a resynchronisation
// of the health-check process walks.
inline constexpr uint32_t kOsmMaxVsId = 1024;
inline constexpr uint32_t kOsmMaxTteGroupId = 512;

class osmscpisl {
 public:
  osmscpisl() = default;
  ~osmscpisl();
  osmscpisl(const osmscpisl&) = delete;
  osmscpisl& operator=(const osmscpisl&) = delete;

  osmtrace_ObjDebug trace;

  // Subscribes to "shcDatabase.<subscriber>" with the global data's
  // address as `user`; the name service's result.
  uint32_t init(utils::EZNS* nameService, uint8_t subscriber, uint32_t user);

  // The slice of `id` (and whose fast path is `fastPath`); null when there
  // is none.
  osmscpisl_SliceInfo* getSlice(const osm_sliceId& id) const;
  osmscpisl_SliceInfo* getSlice(const osm_sliceId& id, ose::PROCESS fastPath) const;

  // Whether `pid` is the fast path of one of the slices.
  bool isSliceProcess(ose::PROCESS pid) const;

  // A new slice whose queue holds the 13 items that reset its fast path;
  // its trace follows `traceFlag`. An identifier already held raises
  // duza_osm_slice_already_exists and takes the fatal action.
  void createSlice(const osm_sliceId& id, ose::PROCESS fastPath, uint8_t traceFlag, Timer* wheel);
  // Tells the health-check process of every virtual service of the slice,
  // then deletes it (duza_osm_slice_removed also when there is none).
  void removeSlice(const osm_sliceId& id);
  // Runs every slice's queue, in identifier order.
  void processWorkQueues();
  // Every slice returns the work-item buffers it kept to the heap.
  void releaseSpareWorkItems();
  // Every slice in identifier order, framed by its identifier, through the
  // printf-style `print` (the debug shell's printout).
  void printSliceInfo(int (*print)(const char*, ...)) const;
  // Adds every slice's identifier to `list` (key and value equal).
  void getSliceList(std::map<osm_sliceId, osm_sliceId>& list) const;
  size_t sliceCount() const { return slices_.size(); }

  // Sends the health-check process the slices where `vsId` of `tteGroupId`
  // is active, in identifier order; with none, only when `force` is set.
  // Nothing while no health-check process is known.
  void sendVSSliceInfoToSHC(uint32_t vsId, uint32_t tteGroupId, bool force);

  // The health-check results process, 0 while none is known.
  ose::PROCESS shcPid() const { return shcPid_; }

  // The name-service callbacks and the dispatch handlers of OO_SHAL and
  // OO_SHDE; `user` is the global data's address.
  static void shcNSAdded(const char* name, const char* path, uint32_t user);
  static void shcNSDeleted(const char* name, const char* path, uint32_t user);
  static int shcAlive(ose::SIGNAL* sig, uint32_t user);
  static int shcDead(ose::SIGNAL* sig, uint32_t user);

 private:
  // Hunts the holder of the name by its hunt path.
  void handleSHCNSAdded(const char* path);
  void handleSHCAlive(ose::SIGNAL* sig);
  void handleSHCDead(ose::SIGNAL* sig, bool shuttingDown);

  // Queues the reset items of a new slice.
  void queueResetItems(osmscpisl_SliceInfo& slice);
  // Whether some slice knows `vsId`.
  bool anySliceHas(uint32_t vsId) const;

  ose::PROCESS shcPid_ = 0;
  uint32_t shcSeqNum_ = 0;
  ose::OSATTREF shcAttach_ = 0;
  std::map<osm_sliceId, std::unique_ptr<osmscpisl_SliceInfo>> slices_;
};

}  // namespace duza
