// The slice registry of one OSM process (its SCPI sublayer): the
// forwarding slices of the subscriber and the liaison with the subscriber's
// health-check results process ("shcDatabase.<subscriber>" in fulcrum).
//
// So far the registry keeps the liaison and holds no slice: slices are
// created from the fast paths' presence signals once their work queues
// exist, so every lookup finds none.
#pragma once

#include <cstdint>

#include "duza/mgmt/osm_enum_texts.h"
#include "duza/mgmt/osm_slice_id.h"
#include "ose/ose.h"

namespace utils {
class EZNS;
}  // namespace utils

namespace duza {

// The health-check liaison's signals: the hunt's answer and the attach of
// the process found, both 12 bytes {number, 0, the hunt's sequence number}.
inline constexpr ose::SIGSELECT OO_SHAL = 0x1e06;
inline constexpr ose::SIGSELECT OO_SHDE = 0x1e07;
inline constexpr ose::OSBUFSIZE kShcLiaisonSize = 12;

// The name of the health-check results process, "%d" the subscriber.
inline constexpr char kShcNameFormat[] = "shcDatabase.%d";

class osmscpisl_SliceInfo;

class osmscpisl {
 public:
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

  ose::PROCESS shcPid_ = 0;
  uint32_t shcSeqNum_ = 0;
  ose::OSATTREF shcAttach_ = 0;
};

}  // namespace duza
