// The slice's server selection: which real service of a group takes the
// next connection, from the weight tables the health-check process pushes
// (0xc14) and the SCPI tables' entries; the in-line health check that takes
// failing servers out of selection and reports the counts back (0xc1b); the
// registration of the configured groups (0xc13); and the per-group key
// tables the persistence methods look servers up in.
//
// Selection is on the per-connection path: fixed arrays indexed directly,
// trie lookups, nothing allocated but a group's slot table, once, at its
// first selection by weight.
#pragma once

#include <cstdint>
#include <memory>
#include <ostream>

#include "duza/fastpath/fp_rand.h"
#include "duza/fastpath/scpitable.h"
#include "duza/fastpath/smc_hash_table.h"
#include "duza/osmapi/osmapi.h"
#include "ose/ose.h"

namespace duza {

struct fp_GlobalData;

enum : osmFulcrumType_t {
  FULCRUM_TYPE_RR = 0,
  FULCRUM_TYPE_WRR = 1,
  FULCRUM_TYPE_WRS = 2,
  FULCRUM_TYPE_WHASH = 3,
  FULCRUM_TYPE_LC = 4,
  FULCRUM_TYPE_SS = 5,
  FULCRUM_TYPE_SWITCH_COOKIE = 6,
  FULCRUM_TYPE_FIELDHASH = 7,
  FULCRUM_TYPE_FIELDMATCH = 8,
};

// Which key table of a group.
enum rsHshTypes_t : uint32_t { RS_HASH_COOKIE = 0, RS_HASH_MATCH = 1, RS_HASH_RSID = 2, RS_HASH_TYPES = 3 };
const char* scpifulcrum_hashTypeToString(uint32_t type);

// What the connection engines report of a failed server connection; it
// does not change the counting.
enum FailureType : uint32_t { ILSHC_CONNECT_FAILURE = 0, ILSHC_RESPONSE_FAILURE = 1 };

// The negative results of a selection.
inline constexpr int32_t kFulcrumNoTable = -1;
inline constexpr int32_t kFulcrumENOENT = -2;  // the weight space does not allow the method
inline constexpr int32_t kFulcrumESRCH = -3;   // no entries, or no usable server

inline constexpr uint32_t kFulcrumMaxSgId = 512;
inline constexpr uint32_t kFulcrumSlots = kFulcrumMaxSgId + 1;
inline constexpr uint32_t kFulcrumMaxRs = 1024;
inline constexpr uint32_t kIlShcDown = 0x100;  // status bit: taken down by the in-line check

inline constexpr ose::SIGSELECT kShcRegistration = 0xc13;
inline constexpr ose::SIGSELECT kShcTargetTableUpdate = 0xc14;
inline constexpr ose::SIGSELECT kShcIlShcUpdate = 0xc1b;
inline constexpr ose::SIGSELECT kIlShcTimer = 0x910;

struct rsWtTableEntry {
  uint32_t successes;
  uint32_t failures;
  uint16_t rsId;
  uint16_t weight;
  uint16_t status;
};

// One entry of a target table as the health-check process sends it.
struct scpifulcrum_TargetEntry {
  uint16_t rsId;
  uint16_t weight;
};

// A target-table update 0xc14, read out of its signal.
struct scpifulcrum_TargetTable {
  uint16_t sgId;
  uint16_t weightSpace;
  uint16_t tableCount;
  uint16_t ackNo;
  uint16_t numRs;
  const scpifulcrum_TargetEntry* entries;
};

class sgWtTable {
 public:
  sgWtTable(uint32_t sgId, const scpitable_Tables* owner, uint32_t successSeed, uint16_t seqNo, uint32_t now);
  sgWtTable(const sgWtTable&) = delete;
  sgWtTable& operator=(const sgWtTable&) = delete;

  // Merges the update's servers into the table (both in ascending rsId
  // order), keeping down servers down and restarting the counters, and
  // keeps the key tables in step with who is in the group.
  void updateTable(const scpifulcrum_TargetTable& update, rsWtTableEntry* scratch);
  // A report was sent at `now`: down bits cleared, counters restarted.
  void ilShcUpdateSentToShc(uint32_t now);
  void ilShcProtocolReset();
  void setSeqNo(uint16_t seqNo) { seqNo_ = seqNo; }
  void setSynchronized() { synchronized_ = 1; }
  void clearRsDown(uint32_t index) { entries_[index].status &= ~kIlShcDown; }
  void setRsFailures(uint32_t index, uint32_t n) { entries_[index].failures = n; }
  void setRsSuccesses(uint32_t index, uint32_t n) { entries_[index].successes = n; }
  bool isRsDownByIlShc(const rsWtTableEntry& entry) const;
  bool getIlShcEnabled() const;
  uint32_t getRsCfgHash(rsHshTypes_t type, uint32_t rsId) const;
  bool rsHashFind(rsHshTypes_t type, uint32_t key, uint16_t& rsId) const;
  void removeRsHashEntries(rsHshTypes_t type, uint32_t key, uint32_t rsId);
  void addUpdateRsHashEntries(rsHshTypes_t type, uint32_t key, uint32_t rsId);
  void updateRsHashEntries(rsHshTypes_t type, uint32_t key, uint32_t rsId);

  // The index of `rsId`, or -1.
  int32_t indexOf(uint32_t rsId) const;
  // The entry whose share of the summed weights holds `value` (0 to
  // 65535): the first whose running sum reaches it, the last when none
  // does. One look into the group's slot table, rebuilt at the first
  // selection after a merge or a weight set; while exclusions hold weights
  // back, or without the memory for the slot table, a binary search over
  // the running sums.
  uint32_t indexByWeight(uint32_t value) { return slotsStale_ ? indexByWeightAfterChange(value) : slots_[value]; }
  // Exclusions set weights to 0 for one selection and give them back, so
  // the slot table is left alone meanwhile and afterwards as it was.
  void holdWeights();
  void giveWeightsBack();
  // Down by the in-line check, or its real-service entry missing, not
  // ACTIVE or quiescing.
  bool isRsDownOrInactive(const rsWtTableEntry& entry) const {
    if ((entry.status & kIlShcDown) != 0) return true;
    const scpitable_RealServiceEntry* rs = realService(entry.rsId);
    return rs == nullptr || rs->state != ACTIVE || rs->quiescing != 0;
  }

  void dump(std::ostream& out) const;

  uint32_t sgId() const { return sgId_; }
  uint16_t numRs() const { return numRs_; }
  uint16_t weightSpace() const { return weightSpace_; }
  uint16_t rrPos() const { return rrPos_; }
  uint16_t ackNo() const { return ackNo_; }
  uint16_t seqNo() const { return seqNo_; }
  uint16_t tableCount() const { return tableCount_; }
  bool synchronized() const { return synchronized_ != 0; }
  bool updatePending() const { return updatePending_ != 0; }
  uint32_t lastSent() const { return lastSent_; }
  const rsWtTableEntry& entry(uint32_t index) const { return entries_[index]; }

 private:
  friend class scpi_fulcrum;
  const scpitable_RealServiceEntry* realService(uint32_t rsId) const {
    return owner_ != nullptr ? owner_->getRS(rsId) : nullptr;
  }
  void enterServer(uint32_t rsId);
  void removeServer(uint32_t rsId);
  void weightsChanged() { sumsStale_ = slotsStale_ = true; }
  void refreshRunningSums();
  uint32_t searchRunningSums(uint32_t value);
  bool refreshSlots();
  uint32_t indexByWeightAfterChange(uint32_t value);

  uint32_t sgId_;
  uint16_t numRs_ = 0;
  uint16_t weightSpace_ = 0;
  uint16_t rrPos_ = 0;
  rsWtTableEntry entries_[kFulcrumMaxRs] = {};
  uint32_t runningSums_[kFulcrumMaxRs] = {};  // of the weights up to each entry
  bool sumsStale_ = true;
  // The entry index of every value a selection by weight looks up; 128 KB,
  // only for a group selected from by weight.
  std::unique_ptr<uint16_t[]> slots_;
  bool slotsStale_ = true;
  bool weightsHeld_ = false;
  bool slotsStaleBeforeHold_ = true;
  SMCHashTable hash_[RS_HASH_TYPES];
  const scpitable_Tables* owner_;
  uint32_t successSeed_;
  uint8_t updatePending_ = 0;
  uint16_t ackNo_ = 0;
  uint16_t seqNo_;
  uint16_t tableCount_ = 0;
  uint8_t synchronized_ = 1;
  uint32_t lastSent_;
};

class scpi_fulcrum {
 public:
  // The in-line settings: "ILSHC_INTERVAL", "ILSHC_UPDATE_INTERVAL",
  // "ILSHC_SUCCESS_SEED".
  struct Settings {
    uint32_t ilShcInterval = 1000;
    uint32_t ilShcUpdateInterval = 3000;
    uint32_t successSeed = 500;
  };
  static Settings readSettings();

  // Over the slice's tables and the health-check peer's process word (0
  // while none is known).
  scpi_fulcrum(const scpitable_Tables* tables, const ose::PROCESS* shc) : owner_(tables), shc_(shc) {}
  scpi_fulcrum(const scpi_fulcrum&) = delete;
  scpi_fulcrum& operator=(const scpi_fulcrum&) = delete;
  ~scpi_fulcrum();

  // Takes `settings` and asks for the first in-line timer; in the
  // fast-path process.
  void start(const Settings& settings);

  int32_t executeLb(osmFulcrumType_t type, uint32_t sgId, uint32_t key);
  int32_t executeLb(osmFulcrumType_t type, uint32_t sgId, uint32_t key, uint32_t count, const uint32_t* excluded);
  bool isSgActive(uint32_t sgId) const { return table(sgId) != nullptr; }
  bool verifyHash(uint32_t sgId, uint32_t key, uint32_t rsId, rsHshTypes_t type) const;
  // A weight is changed only through setRsWeight, which keeps the searches
  // by weight in step.
  rsWtTableEntry* getFulcrumRs(uint32_t sgId, uint32_t rsId, uint32_t& index);
  bool getRsWeight(uint32_t sgId, uint32_t rsId, uint16_t& weight);
  bool setRsWeight(uint32_t sgId, uint32_t rsId, uint16_t weight);

  void ilShcSuccess(uint32_t sgId, uint32_t rsId);
  void ilShcFailure(uint32_t sgId, uint32_t rsId, FailureType kind);

  // A target table from the health-check process, its sender checked by
  // the signal's handler.
  void setSgWeightTable(const scpifulcrum_TargetTable& update);
  bool clearSgWeightTable(uint32_t sgId);
  int updateRsAllHashEntries(rsHshTypes_t type, uint32_t key, uint32_t rsId);
  void removeRsAllHashEntries(rsHshTypes_t type, uint32_t key, uint32_t rsId);
  void ilShcShcDetached();

  // The in-line timer's tick and its next request; one report.
  void ilShcTosvHandler();
  void ilShcTosvRequest();
  void ilShcSendUpdate(uint32_t sgId);
  // Whether `sig` is the in-line timer this object asked for.
  bool isOwnTimer(const ose::SIGNAL* sig) const { return sig != nullptr && sig == timerSig_; }

  void dumpTable(std::ostream& out) const;
  void debug(int32_t level) { debugLevel = level; }

  sgWtTable* table(uint32_t sgId) const { return sgId < kFulcrumSlots ? tables_[sgId] : nullptr; }
  uint32_t clock() const { return clock_; }
  uint32_t scanPos() const { return scanPos_; }
  const Settings& settings() const { return settings_; }
  // What weighted random draws from: this process's own rand() sequence,
  // unseeded until someone seeds it.
  FpRand& wrsRand() { return wrsRand_; }

  uint8_t debugFlag = 0;
  int32_t debugLevel = 0;
  // Where a target table's entries are read to, ordered, before the merge.
  scpifulcrum_TargetEntry intake[kFulcrumMaxRs] = {};

 private:
  // The inline ones are defined, and called, only in the selection's own
  // unit, so that a selection runs within executeLb.
  int32_t executeRRLb(sgWtTable& t);
  inline int32_t executeWRSLb(sgWtTable& t);
  int32_t executeLCLb(sgWtTable& t);
  inline int32_t executeSSLb(sgWtTable& t, uint32_t h);
  int32_t executeKeyLb(sgWtTable& t, rsHshTypes_t type, uint32_t key);
  int32_t executeFailOverNextCheckLb(sgWtTable& t, uint32_t index);
  inline int32_t chosen(sgWtTable& t, uint32_t index);
  sgWtTable* activeTable(uint32_t sgId) const;

  ose::OSTMOREF tmoRef_ = 0;
  const ose::SIGNAL* timerSig_ = nullptr;
  Settings settings_;
  uint32_t scanPos_ = 0;
  uint32_t clock_ = 0;
  const scpitable_Tables* owner_ = nullptr;
  const ose::PROCESS* shc_ = nullptr;
  sgWtTable* tables_[kFulcrumSlots] = {};
  rsWtTableEntry scratch_[kFulcrumMaxRs] = {};
  FpRand wrsRand_;
};

// Reads a 0xc14 into `update`: n taken only as far as 16 + 4n fits the
// signal, at most 1024 entries (warned), entries out of ascending rsId
// order skipped (warned) into `entries`. False when the signal is shorter
// than its header.
bool scpifulcrum_readTargetTable(ose::SIGNAL* sig, scpifulcrum_TargetTable& update,
                                 scpifulcrum_TargetEntry (&entries)[kFulcrumMaxRs]);

// The dispatch handlers of the in-line timer 0x910 and the target table
// 0xc14; they never take the signal.
int scpifulcrum_processIlShcTimerSignal(ose::SIGNAL* sig, uint32_t user);
int scpifulcrum_processShcUpdateSignal(ose::SIGNAL* sig, uint32_t user);

// Tells the health-check process every configured group (0xc13); nothing
// while none is known or no group is configured.
void scpifulcrum_registerForShcSgUpdates(fp_GlobalData* gd);
// The health-check process went away: the tables' protocol starts anew.
void scpifulcrum_shcDetached(fp_GlobalData* gd);

}  // namespace duza
