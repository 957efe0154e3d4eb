// The server-selection target table of one virtual service: a run of
// target-table blocks of the module's pool (16 bins of 32 bytes each), the
// bin count and hash parameters its members copy into their PCBs, and the
// classification objects that use it. The health checker's results
// process writes the bins (4534); the debug shell reads them back (4592).
#pragma once

#include <cstdint>
#include <vector>

#include "hal/agent/utils/np4gsx/aso_corral_objects.h"
#include "ose/ose.h"

namespace hal {

class SvcMod_CORRAL_NP;
class SvcMod_CORRAL_CS;

class SvcMod_CORRAL_TT {
 public:
  static constexpr uint32_t kMaxBlocks = 64, kBinsPerBlock = SvcMod_ASO_TT_Object::kEntries;
  static constexpr uint32_t kBinBytes = SvcMod_ASO_TT_Object::kEntryBytes;
  static constexpr uint8_t kDefaultHash = 64, kNoServiceType = SvcMod_ASO_TT_Object::NOT_INITIALIZED;

  SvcMod_CORRAL_TT(uint8_t sub, uint32_t ttId, SvcMod_CORRAL_NP* module) : m_sub(sub), m_ttId(ttId), m_svcMod(module) {}
  // Its blocks go back to the pool.
  ~SvcMod_CORRAL_TT();
  SvcMod_CORRAL_TT(const SvcMod_CORRAL_TT&) = delete;
  SvcMod_CORRAL_TT& operator=(const SvcMod_CORRAL_TT&) = delete;

  // Blocks for `size` bins: the same number kept with their bins, another
  // number taken afresh. 0, or -1 when the blocks cannot be had.
  int allocTargetTable(uint16_t size);
  // Bin i (its block marked for writing), or null beyond the blocks held.
  uint8_t* getTargetTablePtr(uint32_t i);
  // Every block marked for writing written again to all NPs. 0.
  int writeTargetTable();
  // A new bin count rebuilds the members' PCBs; an L5 table's members are
  // rebuilt on every write, as its real services copy its first bins.
  void setTargetTableBins(uint16_t n);
  void buildMemberPcbs();
  // A write request's bins set (false, nothing changed, when it does not
  // fit the table), and a query's records put into its buffer (false
  // after its trace).
  bool handleTargetTableWriteReqSig(ose::SIGNAL* sig);
  bool handleTargetTableQueryReqSig(ose::SIGNAL* sig);
  uint32_t capacity() const { return uint32_t(m_numBlocks) * kBinsPerBlock; }

  uint8_t m_sub;
  uint32_t m_ttId;  // the id it is kept under
  SvcMod_CORRAL_NP* m_svcMod;
  std::vector<SvcMod_CORRAL_CS*> m_csList;  // its members, in join order; not owned
  uint16_t m_bins = 0;
  uint16_t m_numBlocks = 0;
  uint16_t m_address = 0;  // the first block's index × 16
  uint8_t m_hash = kDefaultHash;
  uint8_t m_serviceType = kNoServiceType;
  SvcMod_ASO_TT_Object* m_blocks[kMaxBlocks] = {};
};

}  // namespace hal
