// Server selection and the in-line health check of a slice.
#include "duza/fastpath/scpifulcrum.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>

#include "duza/fastpath/fp_global_data.h"
#include "duza/fastpath/fp_output.h"
#include "duza/fastpath/scpitable.h"
#include "ose/arena.h"
#include "ose/bytes.h"
#include "utils/cfgutil.h"

namespace duza {
namespace {

// Picks a server of a service group for each request and feeds the outcomes back to the
// health-check process. Each group has a sgWtTable: entries in ascending rsId order, running sums
// and a slot array derived from their weights when next needed, and hash tables from keys to
// server ids. Target tables arrive as signals, are parsed and merged into the group's table;
// executeLb then reads that table, while ilShcSuccess and ilShcFailure count in it. A repeating
// timer reports the counts under a sequence number, and a target table is merged into a
// synchronized group only when it acknowledges that number.
constexpr char kModule[] = "scpi_fulcrum";
// Bytes ahead of the first 4-byte entry of a target table; a signal below this size is refused.
constexpr uint32_t kTargetHeaderBytes = 16;
constexpr uint32_t kReportHeaderBytes = 24;
constexpr uint32_t kRegistrationBytes = 1038;
constexpr uint32_t kTimerBytes = 20;
// Bounds the work of one tick. Groups left over are reached on the next, because the scan position
// is kept between ticks.
constexpr uint32_t kMaxReportsPerTick = 32;
// The first group id refused, so 1024 is the highest one that setSgWeightTable takes.
constexpr uint32_t kOutOfRangeSgId = 1025;
constexpr uint32_t kWeightSlots = 0x10000;  // the values 0 to 65535 a selection by weight looks up

void warn(int line, const std::string& text) { fp::fp_warnLine(kModule, line, text.c_str()); }
// Out of line and cold: the selection's own frame stays free of the text.
[[gnu::cold, gnu::noinline]] void warnValue(int line, const char* text, uint32_t value) {
  warn(line, text + fp::fp_hex(value));
}
void warnInactive(int line, uint32_t sgId) { warnValue(line, "SG inactive or out of range: sgId=", sgId); }

// Handlers receive the global data as a 32-bit arena word; this turns it back into a pointer.
fp_GlobalData* gd_of(uint32_t user) { return ose::arena::fromWord32<fp_GlobalData>(user); }

// The keys of a group's three tables a server is entered with: cookie,
// persist name, its own id.
struct ServerKeys {
  uint32_t key[RS_HASH_TYPES];
};

}  // namespace

const char* scpifulcrum_hashTypeToString(uint32_t type) {
  switch (type) {
    case RS_HASH_COOKIE: return "cookie";
    case RS_HASH_MATCH: return "match";
    case RS_HASH_RSID: return "rsid";
    default: return "unknown";
  }
}

// --- sgWtTable

sgWtTable::sgWtTable(uint32_t sgId, const scpitable_Tables* owner, uint32_t successSeed, uint16_t seqNo, uint32_t now)
    : sgId_(sgId), owner_(owner), successSeed_(successSeed), seqNo_(seqNo), lastSent_(now) {}

// Linear search that gives -1 when the server is not in the group. Callers must test for that
// before they index entries_.
int32_t sgWtTable::indexOf(uint32_t rsId) const {
  for (uint32_t i = 0; i < numRs_; ++i)
    if (entries_[i].rsId == rsId) return static_cast<int32_t>(i);
  return -1;
}

// Prefix sums of the weights: weights 3, 0, 5 give 3, 3, 8. They are rebuilt on demand, so code
// that writes a weight must call weightsChanged(), or selections go on using the old sums.
void sgWtTable::refreshRunningSums() {
  if (!sumsStale_) return;
  uint32_t sum = 0;
  for (uint32_t i = 0; i < numRs_; ++i) runningSums_[i] = sum += entries_[i].weight;
  sumsStale_ = false;
}

// Finds the first entry whose running sum reaches the value. With sums 3, 3, 8 the value 3 gives
// index 0 and 4 gives index 2; the entry of weight 0 repeats the sum before it, so lower_bound
// passes it over. A value above the total goes to the last entry. The table must not be empty, as
// numRs_ - 1 would wrap.
uint32_t sgWtTable::searchRunningSums(uint32_t value) {
  refreshRunningSums();
  const uint32_t* begin = runningSums_;
  const uint32_t* end = begin + numRs_;
  const uint32_t* at = std::lower_bound(begin, end, value);
  return at == end ? numRs_ - 1u : uint32_t(at - begin);
}

// Brings the direct lookup array up to date. False means that it can't be used now, and the caller
// falls back to the binary search, which gives the same index.
bool sgWtTable::refreshSlots() {
  if (!slotsStale_) return true;
  // Temporary weights would cost a fill of all 65536 slots for a single selection and another fill
  // once they are put back. The array is left untouched instead, so it still matches the weights
  // from before the hold.
  if (weightsHeld_) return false;
  // Allocated on first need and then kept. A failed allocation is no error: the search serves this
  // selection and the next one tries again.
  if (slots_ == nullptr) slots_.reset(new (std::nothrow) uint16_t[kWeightSlots]);
  if (slots_ == nullptr) return false;
  refreshRunningSums();
  // Entry i takes the values above the sum before it up to its own; the
  // last entry everything left.
  uint16_t* const slots = slots_.get();
  // Starting at 0 gives value 0 to the first entry even if its weight is 0, which is also what the
  // search returns for it.
  uint32_t from = 0;
  // Stops before the last entry, which gets the rest below. With weights 3, 0, 5, entry 0 takes 0
  // to 3, entry 1 takes nothing and entry 2 takes 4 to 65535.
  for (uint32_t i = 0; i + 1u < numRs_ && from < kWeightSlots; ++i) {
    // The end is exclusive, hence the 1 added to the sum. The cap keeps the fill inside the array
    // when the weights add up to more than it covers.
    const uint32_t to = std::min(runningSums_[i] + 1, kWeightSlots);
    if (to <= from) continue;  // a weight 0 takes nothing
    std::fill(slots + from, slots + to, static_cast<uint16_t>(i));
    from = to;
  }
  // An empty range if the earlier entries have already used up the slots.
  std::fill(slots + from, slots + kWeightSlots, static_cast<uint16_t>(numRs_ - 1u));
  slotsStale_ = false;
  return true;
}

// The value must be below 65536, as the slot lookup has no bounds check of its own.
uint32_t sgWtTable::indexByWeightAfterChange(uint32_t value) {
  return refreshSlots() ? slots_[value] : searchRunningSums(value);
}

// Starts a stretch of temporary weights and notes whether the slots were stale before it. Each
// hold needs a giveWeightsBack() once the weights are restored.
void sgWtTable::holdWeights() {
  slotsStaleBeforeHold_ = slotsStale_;
  weightsHeld_ = true;
}

// Call this after the last weight is back. Each setRsWeight marks the table as changed, so an
// earlier call would have its restored flag overwritten and the slots would be rebuilt for
// nothing. The running sums have no saved flag; they are simply computed again when needed.
void sgWtTable::giveWeightsBack() {
  weightsHeld_ = false;
  slotsStale_ = slotsStaleBeforeHold_;
}

// Compares the failure share with the server's percentage threshold in eighths of a percent, so
// that fractions count. At a threshold of 10, 100 failures in 1000 give 80, which is not above 80;
// 103 in 1000 give 82 and the server is down. The successes include the seed, which damps the
// first few failures. A server that is unknown or not ACTIVE gives false here.
bool sgWtTable::isRsDownByIlShc(const rsWtTableEntry& entry) const {
  const scpitable_RealServiceEntry* rs = realService(entry.rsId);
  if (rs == nullptr || rs->state != ACTIVE) return false;
  // Wide enough that neither the sum nor the product wraps.
  const uint64_t total = uint64_t{entry.failures} + entry.successes;
  const uint64_t ratio = total == 0 ? 0 : uint64_t{entry.failures} * 800 / total;
  return ratio > uint64_t{rs->ilShcFailureRateThreshold} * 8;
}

// Looked up in the configuration on each call, so switching the check on or off needs no change to
// this table. True also implies that owner_ and the group's entry exist, which ilShcFailure relies
// on.
bool sgWtTable::getIlShcEnabled() const {
  const scpitable_ServiceGroupEntry* sg = owner_ != nullptr ? owner_->getSG(sgId_) : nullptr;
  return sg != nullptr && sg->inlineHealthCheck != 0;
}

// 0 stands for no key, and the functions that add and remove keys ignore it. The RSID table has no
// configured key; its callers pass the server id itself.
uint32_t sgWtTable::getRsCfgHash(rsHshTypes_t type, uint32_t rsId) const {
  const scpitable_RealServiceEntry* rs = realService(rsId);
  if (rs == nullptr) return 0;
  return type == RS_HASH_COOKIE ? rs->smcKey : type == RS_HASH_MATCH ? rs->persistNameKey : 0;
}

bool sgWtTable::rsHashFind(rsHshTypes_t type, uint32_t key, uint16_t& rsId) const {
  return type < RS_HASH_TYPES && hash_[type].find(key, rsId);
}

// Goes by the key alone, whichever server it leads to.
void sgWtTable::removeRsHashEntries(rsHshTypes_t type, uint32_t key, uint32_t /*rsId*/) {
  if (key != 0 && type < RS_HASH_TYPES) hash_[type].remove(key);
}

// Removing first keeps one server per key: the last one entered wins.
void sgWtTable::addUpdateRsHashEntries(rsHshTypes_t type, uint32_t key, uint32_t rsId) {
  if (key == 0 || type >= RS_HASH_TYPES) return;
  hash_[type].remove(key);
  hash_[type].insert(key, static_cast<uint16_t>(rsId));
}

// Enters the key if the server belongs to this group. The ascending order lets the loop stop at
// the first id beyond rsId.
void sgWtTable::updateRsHashEntries(rsHshTypes_t type, uint32_t key, uint32_t rsId) {
  if (key == 0) return;
  for (uint32_t i = 0; i < numRs_ && entries_[i].rsId <= rsId; ++i)
    if (entries_[i].rsId == rsId) addUpdateRsHashEntries(type, key, rsId);
}

void sgWtTable::enterServer(uint32_t rsId) {
  addUpdateRsHashEntries(RS_HASH_COOKIE, getRsCfgHash(RS_HASH_COOKIE, rsId), rsId);
  addUpdateRsHashEntries(RS_HASH_MATCH, getRsCfgHash(RS_HASH_MATCH, rsId), rsId);
  addUpdateRsHashEntries(RS_HASH_RSID, rsId, rsId);
}

// Takes the keys from the configuration as it is now. If a server's key changes while it is
// listed, the old key has to be removed through removeRsAllHashEntries, as it can no longer be
// looked up here.
void sgWtTable::removeServer(uint32_t rsId) {
  removeRsHashEntries(RS_HASH_COOKIE, getRsCfgHash(RS_HASH_COOKIE, rsId), rsId);
  removeRsHashEntries(RS_HASH_MATCH, getRsCfgHash(RS_HASH_MATCH, rsId), rsId);
  removeRsHashEntries(RS_HASH_RSID, rsId, rsId);
}

// Merges two lists in ascending rsId order in one pass. With old ids 1, 3 and new ids 2, 3, server
// 1 loses its keys, 2 is entered and 3 keeps its keys. Each resulting entry starts with the seed
// as successes and no failures. The scratch array must hold kFulcrumMaxRs entries.
void sgWtTable::updateTable(const scpifulcrum_TargetTable& update, rsWtTableEntry* scratch) {
  std::fill(scratch, scratch + kFulcrumMaxRs, rsWtTableEntry{});
  uint32_t i = 0;
  uint32_t j = 0;
  uint32_t n = 0;
  while (i < update.numRs || j < numRs_) {
    const bool updateLeft = i < update.numRs;
    const bool oldLeft = j < numRs_;
    // In both lists: the hash keys are left as they are, and the weight comes from the update.
    if (updateLeft && oldLeft && update.entries[i].rsId == entries_[j].rsId) {
      // Down stays down until a report has told the health-check process.
      const uint16_t status = (entries_[j].status & kIlShcDown) != 0 ? entries_[j].status : 0;
      scratch[n++] = {successSeed_, 0, update.entries[i].rsId, update.entries[i].weight, status};
      ++i;
      ++j;
    } else if (oldLeft && (!updateLeft || entries_[j].rsId < update.entries[i].rsId)) {
      removeServer(entries_[j].rsId);
      ++j;
    } else {
      scratch[n++] = {successSeed_, 0, update.entries[i].rsId, update.entries[i].weight, 0};
      enterServer(update.entries[i].rsId);
      ++i;
    }
  }
  // Copied back at the end because the merge still reads old entries while it produces new ones;
  // writing in place could overwrite some not yet read.
  std::copy(scratch, scratch + n, entries_);
  numRs_ = static_cast<uint16_t>(n);
  weightsChanged();
  weightSpace_ = update.weightSpace;
  ackNo_ = update.ackNo;
  // A shorter list could leave the round-robin position past its end. With position 5 and 3
  // servers left it becomes 2; an empty list is kept away from the modulo.
  rrPos_ = numRs_ == 0 ? 0 : rrPos_ % numRs_;
}

// Opens a new counting period once a report has been sent: marks and counts it carried are cleared
// so that they are not reported twice.
void sgWtTable::ilShcUpdateSentToShc(uint32_t now) {
  for (uint32_t i = 0; i < numRs_; ++i) {
    clearRsDown(i);
    setRsFailures(i, 0);
    setRsSuccesses(i, successSeed_);
  }
  lastSent_ = now;
  updatePending_ = 0;
}

// Entries and weights stay, so selection goes on without the peer. Clearing synchronized_ makes
// the next target table set the sequence number afresh.
void sgWtTable::ilShcProtocolReset() {
  ackNo_ = 0;
  seqNo_ = 0;
  tableCount_ = 0;
  synchronized_ = 0;
}

void sgWtTable::dump(std::ostream& out) const {
  char line[160];
  const char* dashes = "-------------------------------------------------\n";
  out << dashes;
  std::snprintf(line, sizeof line, "Service Group: %d\nSeq No: %d\nAck No: %d\nNum RS: %d  WeightSpace: %d  Mark: %d\n",
                static_cast<int>(sgId_), seqNo_, ackNo_, numRs_, weightSpace_, rrPos_);
  out << line;
  for (uint32_t i = 0; i < numRs_; ++i) {
    const rsWtTableEntry& e = entries_[i];
    const uint64_t total = uint64_t{e.failures} + e.successes;
    // A whole percentage for reading, coarser than the eighths the down decision uses.
    const int rate = total == 0 ? 0 : static_cast<int>(uint64_t{e.failures} * 100 / total);
    std::snprintf(line, sizeof line, "\tRS: %08x\tWT: %d\tST: %04x P: %08x F: %08x R: %d\n", e.rsId, e.weight, e.status,
                  e.successes, e.failures, rate);
    out << line;
  }
  const char* titles[RS_HASH_TYPES] = {"...Cookie hash table\n", "...Match hash table\n", "...RSID hash table\n"};
  for (uint32_t t = 0; t < RS_HASH_TYPES; ++t) {
    out << titles[t];
    hash_[t].dump(out);
  }
  out << dashes;
}

// --- scpi_fulcrum: binding and tables

scpi_fulcrum::Settings scpi_fulcrum::readSettings() {
  Settings s;
  s.ilShcInterval = utils::cfgUtilGetFieldLong(nullptr, "ILSHC_INTERVAL", s.ilShcInterval);
  s.ilShcUpdateInterval = utils::cfgUtilGetFieldLong(nullptr, "ILSHC_UPDATE_INTERVAL", s.ilShcUpdateInterval);
  s.successSeed = utils::cfgUtilGetFieldLong(nullptr, "ILSHC_SUCCESS_SEED", s.successSeed);
  return s;
}

// tmoRef_ is 0 when no timer is pending. Otherwise the timer is cancelled, and the signal that
// comes back has to be freed here.
scpi_fulcrum::~scpi_fulcrum() {
  for (sgWtTable*& t : tables_) {
    delete t;
    t = nullptr;
  }
  if (tmoRef_ != 0) {
    ose::SIGNAL* pending = ose::cancel_tmo(&tmoRef_);
    if (pending != nullptr) ose::free_buf(&pending);
  }
}

// The settings must be stored first, because the timer request reads its interval from them.
void scpi_fulcrum::start(const Settings& settings) {
  settings_ = settings;
  ilShcTosvRequest();
}

sgWtTable* scpi_fulcrum::activeTable(uint32_t sgId) const {
  sgWtTable* t = table(sgId);
  if (t == nullptr) warnInactive(__LINE__, sgId);
  return t;
}

// True if the key leads to exactly this server in this group; a missing group or key gives false.
bool scpi_fulcrum::verifyHash(uint32_t sgId, uint32_t key, uint32_t rsId, rsHshTypes_t type) const {
  const sgWtTable* t = table(sgId);
  uint16_t found = 0;
  return t != nullptr && t->rsHashFind(type, key, found) && found == rsId;
}

// The pointer goes straight into the group's table, so it must not be kept across an update or
// removal of that table. index is set only on success.
rsWtTableEntry* scpi_fulcrum::getFulcrumRs(uint32_t sgId, uint32_t rsId, uint32_t& index) {
  sgWtTable* t = activeTable(sgId);
  if (t == nullptr) return nullptr;
  const int32_t i = t->indexOf(rsId);
  if (i < 0) return nullptr;
  index = static_cast<uint32_t>(i);
  return &t->entries_[i];
}

bool scpi_fulcrum::getRsWeight(uint32_t sgId, uint32_t rsId, uint16_t& weight) {
  uint32_t index = 0;
  const rsWtTableEntry* e = getFulcrumRs(sgId, rsId, index);
  if (e == nullptr) return false;
  weight = e->weight;
  return true;
}

// Changes one weight and keeps the total in step: with a space of 100, lowering a weight from 30
// to 0 leaves 70. False if the group or the server is missing.
bool scpi_fulcrum::setRsWeight(uint32_t sgId, uint32_t rsId, uint16_t weight) {
  uint32_t index = 0;
  rsWtTableEntry* e = getFulcrumRs(sgId, rsId, index);
  if (e == nullptr) return false;
  sgWtTable& t = *tables_[sgId];
  // Must come before the assignment below, since it subtracts the old weight.
  t.weightSpace_ = static_cast<uint16_t>(t.weightSpace_ + weight - e->weight);
  e->weight = weight;
  t.weightsChanged();
  return true;
}

// Accepts a target table into its group and creates the group's table on first arrival. Ids out of
// range or not configured leave everything as it was.
void scpi_fulcrum::setSgWeightTable(const scpifulcrum_TargetTable& update) {
  // Checked before the id is used as an index into tables_.
  if (update.sgId >= kOutOfRangeSgId) {
    warnValue(__LINE__, "SG out of range: sgId=", update.sgId);
    return;
  }
  if (owner_ == nullptr || owner_->getSG(update.sgId) == nullptr) return;
  if (sgWtTable* t = tables_[update.sgId]) {
    // After a detach the numbers on both sides no longer match. Taking over the peer's number
    // makes the comparison below succeed for this table.
    if (!t->synchronized()) {
      t->setSynchronized();
      t->setSeqNo(update.ackNo);
    }
    // Stored even if the table itself is then passed over, so the next report carries the count of
    // the latest table received.
    t->tableCount_ = update.tableCount;
    // One computed before the health-check process saw the last report.
    if (update.ackNo == t->seqNo()) t->updateTable(update, scratch_);
    return;
  }
  // A new table starts with the peer's number as its own, so its first content needs no
  // comparison.
  auto* t = new (std::nothrow) sgWtTable(update.sgId, owner_, settings_.successSeed, update.ackNo, clock_);
  if (t == nullptr) return;  // the group stays inactive here until the next table
  t->tableCount_ = update.tableCount;
  t->updateTable(update, scratch_);
  tables_[update.sgId] = t;
}

// Until another target table arrives, selections for this group give kFulcrumNoTable.
bool scpi_fulcrum::clearSgWeightTable(uint32_t sgId) {
  sgWtTable* t = activeTable(sgId);
  if (t == nullptr) return false;
  delete t;
  tables_[sgId] = nullptr;
  return true;
}

// Enters a key in the groups that list the server; the result is 1 in every case.
int scpi_fulcrum::updateRsAllHashEntries(rsHshTypes_t type, uint32_t key, uint32_t rsId) {
  for (sgWtTable* t : tables_)
    if (t != nullptr) t->updateRsHashEntries(type, key, rsId);
  return 1;
}

void scpi_fulcrum::removeRsAllHashEntries(rsHshTypes_t type, uint32_t key, uint32_t rsId) {
  for (sgWtTable* t : tables_)
    if (t != nullptr) t->removeRsHashEntries(type, key, rsId);
}

void scpi_fulcrum::ilShcShcDetached() {
  for (sgWtTable* t : tables_)
    if (t != nullptr) t->ilShcProtocolReset();
}

// --- Selection

int32_t scpi_fulcrum::executeLb(osmFulcrumType_t type, uint32_t sgId, uint32_t key) {
  sgWtTable* t = table(sgId);
  if (t == nullptr) {
    warnValue(__LINE__, "SG inactive or out of range", sgId);
    return kFulcrumNoTable;
  }
  switch (type) {
    case FULCRUM_TYPE_RR: return executeRRLb(*t);
    // These three share the weighted random draw; the key plays no part in it.
    case FULCRUM_TYPE_WRR:
    case FULCRUM_TYPE_WRS:
    case FULCRUM_TYPE_WHASH: return executeWRSLb(*t);
    case FULCRUM_TYPE_LC: return executeLCLb(*t);
    case FULCRUM_TYPE_SS: {
      // Folds the 32-bit key into the 16 bits of the weight space. Key 1 gives 0x100 ^ 0x1000 ^
      // 0x8000 ^ 1 = 0x9101, so neighbouring keys land far apart.
      const uint32_t h = (key << 8) ^ (key << 12) ^ (key << 15) ^ key ^ (key >> 8) ^ (key >> 16);
      return executeSSLb(*t, h & 0xFFFF);
    }
    case FULCRUM_TYPE_SWITCH_COOKIE: return executeKeyLb(*t, RS_HASH_COOKIE, key);
    // The key's low 16 bits serve as the hash without further mixing.
    case FULCRUM_TYPE_FIELDHASH: return executeSSLb(*t, key & 0xFFFF);
    case FULCRUM_TYPE_FIELDMATCH: return executeKeyLb(*t, RS_HASH_MATCH, key);
    default:
      warnValue(__LINE__, "Bad fulcrumType value! - Defaulting to RR: fulcrumType=", type);
      return executeRRLb(*t);
  }
}

// Runs a selection with the weights of the listed servers set to 0 for its duration, then restores
// them. The table is changed in place, so nothing else may use it in between.
int32_t scpi_fulcrum::executeLb(osmFulcrumType_t type, uint32_t sgId, uint32_t key, uint32_t count,
                                const uint32_t* excluded) {
  // The plain selection gives the warning and the code for a missing table. Past this line
  // tables_[sgId] can be used directly.
  if (!isSgActive(sgId)) return executeLb(type, sgId, key);
  // Keeps the two local arrays within bounds; ids beyond the limit are ignored.
  count = std::min(count, kFulcrumMaxRs);
  uint16_t saved[kFulcrumMaxRs];
  bool held[kFulcrumMaxRs];
  sgWtTable& t = *tables_[sgId];
  t.holdWeights();
  for (uint32_t i = 0; i < count; ++i) {
    // False for an id that is not in the group, which then has nothing to restore. An id of weight
    // 5 listed twice saves 5 and then 0, so going back writes 0 and finally 5.
    held[i] = getRsWeight(sgId, excluded[i], saved[i]);
    if (held[i]) setRsWeight(sgId, excluded[i], 0);
  }
  const int32_t result = executeLb(type, sgId, key);
  // Backwards, so that an id listed twice ends with the weight it had first.
  for (uint32_t i = count; i-- > 0;)
    if (held[i]) setRsWeight(sgId, excluded[i], saved[i]);
  t.giveWeightsBack();
  return result;
}

// Returns the server at the index, or the next usable one after it if that server is down or
// inactive.
int32_t scpi_fulcrum::chosen(sgWtTable& t, uint32_t index) {
  if (t.isRsDownOrInactive(t.entries_[index])) return executeFailOverNextCheckLb(t, index);
  return t.entries_[index].rsId;
}

// Goes round from the stored position for at most one full turn. With 3 servers, position 1 and a
// weight of 0 there, entry 2 is returned and the next call starts at 0.
int32_t scpi_fulcrum::executeRRLb(sgWtTable& t) {
  if (t.numRs_ == 0) return kFulcrumESRCH;
  if (t.weightSpace_ == 0) return kFulcrumENOENT;
  const uint16_t start = t.rrPos_;
  do {
    const rsWtTableEntry& e = t.entries_[t.rrPos_];
    const bool qualifies = e.weight != 0 && !t.isRsDownOrInactive(e);
    // Moved on before the return, so that the next call starts after the server just chosen.
    t.rrPos_ = static_cast<uint16_t>((t.rrPos_ + 1) % t.numRs_);
    if (qualifies) return e.rsId;
  } while (t.rrPos_ != start);
  return kFulcrumESRCH;
}

// Random choice in proportion to weight. With weights 3, 0, 5 and a space of 8, draws 0 to 2 give
// entry 0 and draws 3 to 7 give entry 2.
int32_t scpi_fulcrum::executeWRSLb(sgWtTable& t) {
  if (t.numRs_ == 0) return kFulcrumESRCH;
  if (t.weightSpace_ == 0) return kFulcrumENOENT;
  // The first entry whose running sum passes the draw: where subtracting
  // the weights in turn first goes below 0.
  const uint32_t r = static_cast<uint32_t>(wrsRand_.draw()) % t.weightSpace_;
  // The running sums are whole numbers: passing r is reaching r + 1, at
  // most the space's 65535.
  const uint32_t index = t.indexByWeight(r + 1);
  return chosen(t, index);
}

// Takes the usable server with the fewest sessions. A weight matters only by being 0 or not, and
// on a tie the lower id wins because the comparison is strict.
int32_t scpi_fulcrum::executeLCLb(sgWtTable& t) {
  if (t.numRs_ == 0) return kFulcrumESRCH;
  if (t.weightSpace_ == 0) return kFulcrumENOENT;
  uint32_t best = 0xFFFFFFFF;
  int32_t result = kFulcrumESRCH;
  for (uint32_t i = 0; i < t.numRs_; ++i) {
    const rsWtTableEntry& e = t.entries_[i];
    if (e.weight == 0 || t.isRsDownOrInactive(e)) continue;
    const uint32_t connections = t.realService(e.rsId)->basicStats[RSStats::serverSessions];
    if (connections < best) {
      best = connections;
      result = e.rsId;
    }
  }
  return result;
}

// Maps a hash to a server by weight, so equal hashes reach the same entry while the weights stay
// the same. With weights 32767 and 32768, hash 32767 gives entry 0 and 32768 gives entry 1.
int32_t scpi_fulcrum::executeSSLb(sgWtTable& t, uint32_t hash) {
  if (t.numRs_ == 0) return kFulcrumESRCH;
  // The hash covers 0 to 65535, so the shares are right only if the weights fill that whole space.
  if (t.weightSpace_ != 0xFFFF) return kFulcrumENOENT;
  // Entry i takes the values above the earlier weights' sum up to the sum
  // with its own (entry 0 also 0); the last takes what lies beyond.
  const uint32_t index = t.indexByWeight(hash);
  return chosen(t, index);
}

// Goes from key to server id to entry. The weight of the server found is not looked at, so a key
// can still lead to one of weight 0.
int32_t scpi_fulcrum::executeKeyLb(sgWtTable& t, rsHshTypes_t type, uint32_t key) {
  if (t.numRs_ == 0) return kFulcrumESRCH;
  if (t.weightSpace_ == 0) return kFulcrumENOENT;
  uint16_t rsId = 0;
  if (!t.rsHashFind(type, key, rsId)) return kFulcrumESRCH;
  const int32_t index = t.indexOf(rsId);
  // Guards the index in case the key leads to an id without an entry.
  if (index < 0) return kFulcrumESRCH;
  return chosen(t, static_cast<uint32_t>(index));
}

// Tries the entries after index in turn and wraps round: with 3 servers and index 1 the order is
// 2, 0, 1. Reaching index itself means that no other server was usable. Weights are not
// considered.
int32_t scpi_fulcrum::executeFailOverNextCheckLb(sgWtTable& t, uint32_t index) {
  for (uint32_t k = 1; k <= t.numRs_; ++k) {
    const uint32_t candidate = (index + k) % t.numRs_;
    if (t.isRsDownOrInactive(t.entries_[candidate])) continue;
    return candidate == index ? kFulcrumESRCH : t.entries_[candidate].rsId;
  }
  return kFulcrumESRCH;
}

// --- In-line health check

void scpi_fulcrum::ilShcSuccess(uint32_t sgId, uint32_t rsId) {
  sgWtTable* t = table(sgId);
  if (t == nullptr || !t->getIlShcEnabled()) return;
  const int32_t i = t->indexOf(rsId);
  // Stops at the maximum; wrapping to 0 would make the server look as if it had only failures.
  if (i >= 0 && t->entries_[i].successes != 0xFFFFFFFF) ++t->entries_[i].successes;
}

// Counts a failure and decides at once whether it marks the server down. In a group that is not
// sticky, a server of weight below 4 is marked by a single failure.
void scpi_fulcrum::ilShcFailure(uint32_t sgId, uint32_t rsId, FailureType /*kind*/) {
  sgWtTable* t = table(sgId);
  if (t == nullptr || !t->getIlShcEnabled()) return;
  const int32_t i = t->indexOf(rsId);
  if (i < 0) return;
  rsWtTableEntry& e = t->entries_[i];
  if (e.failures != 0xFFFFFFFF) ++e.failures;
  const scpitable_ServiceGroupEntry* sg = owner_->getSG(sgId);
  // A heavy server, or any of a sticky group, goes only by the ratio.
  const bool byRatio = sg->fulcrumType == FULCRUM_TYPE_SS || e.weight >= 4;
  if (byRatio && !t->isRsDownByIlShc(e)) return;
  e.status |= kIlShcDown;
  // Makes the next tick report this group without waiting for the update interval.
  t->updatePending_ = 1;
}

void scpi_fulcrum::ilShcTosvRequest() {
  ose::SIGNAL* sig = ose::alloc_or_null(kTimerBytes, kIlShcTimer);
  if (sig == nullptr) {
    fp::fp_errorLine(kModule, __LINE__, "SCPI ILSHC: Could not alloc signal to request TOSV event.");
    return;
  }
  ose::put32(sig, 4, 0);
  // Noted before request_tmo takes the signal, so that isOwnTimer can later recognise it by its
  // address.
  timerSig_ = sig;
  tmoRef_ = ose::request_tmo(settings_.ilShcInterval, &sig);
}

// One tick: moves the clock on, sends the reports that are due and asks for the next tick.
void scpi_fulcrum::ilShcTosvHandler() {
  // The timer has fired, so neither its signal nor its reference is pending any more; the
  // destructor must not try to cancel it.
  timerSig_ = nullptr;
  tmoRef_ = 0;
  // Time here is the sum of the intervals asked for, good for comparing with lastSent() but not a
  // time of day.
  clock_ += settings_.ilShcInterval;
  if (shc_ != nullptr && *shc_ != 0) {
    uint32_t sent = 0;
    // Visits each slot at most once and resumes where the last tick stopped. If slots 0 to 39 are
    // all due, the first tick reports 0 to 31 and the next begins at 32.
    for (uint32_t examined = 0; examined < kFulcrumSlots && sent < kMaxReportsPerTick; ++examined) {
      const uint32_t slot = scanPos_;
      scanPos_ = (scanPos_ + 1) % kFulcrumSlots;
      const sgWtTable* t = tables_[slot];
      if (t == nullptr) continue;
      // Due when a failure has marked a server, or when more than the update interval has passed
      // since the last report.
      if (!t->updatePending() && clock_ - t->lastSent() <= settings_.ilShcUpdateInterval) continue;
      ilShcSendUpdate(slot);
      ++sent;
    }
  }
  ilShcTosvRequest();
}

// Builds and sends one group's report, then starts its counts afresh. The peer must be attached.
void scpi_fulcrum::ilShcSendUpdate(uint32_t sgId) {
  sgWtTable* t = table(sgId);
  if (t == nullptr || shc_ == nullptr || *shc_ == 0) return;
  const uint32_t n = t->numRs();
  ose::SIGNAL* sig = ose::alloc_or_null(kReportHeaderBytes + 8 * n, kShcIlShcUpdate);
  if (sig == nullptr) return;  // still pending: the next tick tries again
  auto* bytes = reinterpret_cast<uint8_t*>(sig);
  // Bytes 0 to 3 hold the signal number and must survive. The entries start at byte 14, so zeros
  // remain behind the last one.
  std::fill(bytes + 4, bytes + kReportHeaderBytes + 8 * n, uint8_t{0});
  // Raised only once the buffer exists, so a failed allocation uses up no number. It wraps from
  // 65535 to 0, which is harmless as numbers are compared for equality alone.
  t->setSeqNo(static_cast<uint16_t>(t->seqNo() + 1));
  ose::put16(sig, 4, 1);
  ose::put16(sig, 6, static_cast<uint16_t>(n));
  ose::put16(sig, 8, static_cast<uint16_t>(sgId));
  ose::put16(sig, 10, t->seqNo());
  ose::put16(sig, 12, t->tableCount());
  for (uint32_t i = 0; i < n; ++i) {
    const rsWtTableEntry& e = t->entry(i);
    const uint32_t at = 14 + 8 * i;
    ose::put16(sig, at, e.rsId);
    ose::put16(sig, at + 2, e.weight);
    // The failures share this field with the status flags and are capped at 255 to stay in the low
    // byte; 300 failures go out as 255.
    ose::put16(sig, at + 4, static_cast<uint16_t>(e.status | std::min<uint32_t>(e.failures, 255)));
    // The seed is not a real success and is taken off: with a seed of 100, a count of 130 is
    // reported as 30.
    const uint32_t successes = e.successes > t->successSeed_ ? e.successes - t->successSeed_ : 0;
    ose::put16(sig, at + 6, static_cast<uint16_t>(std::min<uint32_t>(successes, 0xFFFF)));
  }
  ose::send(&sig, *shc_);
  // Must follow the loop above, as it resets the counts the report was built from.
  t->ilShcUpdateSentToShc(clock_);
}

void scpi_fulcrum::dumpTable(std::ostream& out) const {
  out << "-=- SCPI FULCRUM Table -=-\n";
  for (const sgWtTable* t : tables_)
    if (t != nullptr) t->dump(out);
}

// --- Signals

bool scpifulcrum_readTargetTable(ose::SIGNAL* sig, scpifulcrum_TargetTable& update,
                                 scpifulcrum_TargetEntry (&entries)[kFulcrumMaxRs]) {
  const uint32_t size = ose::sigsize(&sig);
  if (size < kTargetHeaderBytes) return false;
  // Trusts the stated count no further than the bytes reach: 28 bytes hold 3 entries even if the
  // header says 10.
  uint32_t n = std::min<uint32_t>(ose::get16(sig, 6), (size - kTargetHeaderBytes) / 4);
  if (n > kFulcrumMaxRs) {
    warn(__LINE__, "Target table of " + std::to_string(n) + " entries: the first 1024 taken");
    n = kFulcrumMaxRs;
  }
  update.sgId = ose::get16(sig, 8);
  update.weightSpace = ose::get16(sig, 10);
  update.tableCount = ose::get16(sig, 12);
  update.ackNo = ose::get16(sig, 14);
  uint32_t kept = 0;
  uint32_t skipped = 0;
  for (uint32_t i = 0; i < n; ++i) {
    const scpifulcrum_TargetEntry e{ose::get16(sig, 16 + 4 * i), ose::get16(sig, 18 + 4 * i)};
    // The merge needs ascending ids; an entry out of order would break it.
    if (kept > 0 && e.rsId <= entries[kept - 1].rsId) {
      ++skipped;
      continue;
    }
    entries[kept++] = e;
  }
  if (skipped != 0)
    warn(__LINE__, "Target table of sgId=" + fp::fp_hex(update.sgId) + ": " + std::to_string(skipped) +
                       " entries out of rsId order skipped");
  update.numRs = static_cast<uint16_t>(kept);
  update.entries = entries;
  return true;
}

int scpifulcrum_processIlShcTimerSignal(ose::SIGNAL* sig, uint32_t user) {
  fp_GlobalData* gd = gd_of(user);
  // Another signal of this number would move the clock on early and start a second chain of timers
  // beside the first.
  if (!gd->fulcrum.isOwnTimer(sig) || ose::sender(&sig) != ose::current_process()) {
    warn(__LINE__, "In-line timer signal not asked for: dropped");
    return 0;
  }
  gd->fulcrum.ilShcTosvHandler();
  return 0;
}

int scpifulcrum_processShcUpdateSignal(ose::SIGNAL* sig, uint32_t user) {
  fp_GlobalData* gd = gd_of(user);
  // 0 while no health-check process is attached; its tables are then dropped.
  const ose::PROCESS shc = gd->peers[SCPISUP_SHC].process;
  if (shc == 0 || ose::sender(&sig) != shc) {
    warn(__LINE__, "Update table sig from unknown SHC!");
    return 0;
  }
  scpifulcrum_TargetTable update{};
  // The entries stay in the shared intake array until setSgWeightTable has merged them, so one
  // signal must be finished before the next is parsed.
  if (!scpifulcrum_readTargetTable(sig, update, gd->fulcrum.intake)) {
    warn(__LINE__, "Target table shorter than its header: dropped");
    return 0;
  }
  gd->fulcrum.setSgWeightTable(update);
  return 0;
}

// Tells the health-check process which groups are configured. Nothing is sent without a peer or
// without groups.
void scpifulcrum_registerForShcSgUpdates(fp_GlobalData* gd) {
  const ose::PROCESS shc = gd->peers[SCPISUP_SHC].process;
  if (shc == 0) return;
  ose::SIGNAL* sig = ose::alloc(kRegistrationBytes, kShcRegistration);
  std::memset(reinterpret_cast<uint8_t*>(sig) + 4, 0, kRegistrationBytes - 4);
  ose::put16(sig, 4, 0xc01);
  uint16_t count = 0;
  for (uint32_t sgId = 0; sgId <= kScpiMaxSgId; ++sgId) {
    if (gd->tables.getSG(sgId) == nullptr) continue;
    ose::put16(sig, 8 + 2 * count, static_cast<uint16_t>(sgId));
    ++count;
  }
  // Filled in after the loop, when the number of ids is known.
  ose::put16(sig, 6, count);
  if (count == 0) {
    ose::free_buf(&sig);
    return;
  }
  ose::send(&sig, shc);
}

void scpifulcrum_shcDetached(fp_GlobalData* gd) { gd->fulcrum.ilShcShcDetached(); }

}  // namespace duza
