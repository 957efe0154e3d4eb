// The buffer manager's management tables: the pools' figures, each
// vSwitch's classes, the groups' private shares (the one table that changes
// anything) and the groups' limits, rows of the own slot and slice only.
#include "duza/system/c14m/c14mgr_bm_tables.h"

#include <cmath>

#include "cairn/embmgt/em_lib.h"
#include "duza/system/c14m/c14m_evt.h"
#include "duza/system/c14m/c14m_signals.h"
#include "duza/system/c14m/c14mgr.h"
#include "duza/system/c14m/c14mgr_errHnd.h"
#include "duza/system/c14m_debug.h"
#include "duza/system/util/util_line.h"
#include "loadmod/event.h"
#include "ose/bytes.h"
#include "utils/dispatch.h"

namespace duza::c14m {
namespace {

// Hands back the stream to write one trace or error line on, tagged with this file and the given
// line number. Callers finish the line with oEndl and pass it to handleOut.
duzaOstringstream& line(int at) { return utilLine(__FILE__, at, "", 0); }

constexpr uint32_t kTypes = BmTable::kTypes, kGroups = BmTable::kGroups;

// Routes the signal for the end of the configuration replay to c14mgr_bhg_Replay_Done.
// em_PoolReadConfig registers this map with a literal count of 1, so a second entry here needs
// that count raised too.
constexpr utils::dispatch_map_s c14mgr_table_bhg_Dispatch[] = {
    {kC14mBhgReplayDone, BmTable::c14mgr_bhg_Replay_Done},
};

// Shared end of the registration, replay and default-row failures: it records the text with the
// result code, then makes the slice fatal. It does not return, so callers put nothing after it to
// stop their own flow.
[[noreturn]] void tablesFailed(const char* what, uint32_t result) {
  C14M_RAISE(c14m_unexpected_embmgt_error, what, result);
  C14MgrErrHandler::errSliceFatal();
}

// Where a next request's key stands against the own (slot, slice): before
// it, at it, or after it.
enum class Place { before, own, after };

// Slot is compared first and the slice only when the slots are equal. With own (3, 1), a request
// at (2, 9) is before, (3, 0) is before, (3, 1) is own and (3, 2) or (4, 0) is after. An absent
// slot sorts before everything, while an absent slice within the own slot counts as own.
Place placeOf(const cairn::em_Table& t, unsigned slotFx, uint32_t slot, unsigned engineFx, uint32_t engine) {
  const C14MgrComponentHeader& own = bm_p->header;
  if (!t.isPresent(slotFx) || slot < own.slot) return Place::before;
  if (slot > own.slot) return Place::after;
  if (!t.isPresent(engineFx) || engine == own.slice) return Place::own;
  return engine < own.slice ? Place::before : Place::after;
}

// The own slot and slice, and when given the engine index.
bool ownRow(const cairn::em_Table& t, uint32_t slot, unsigned engineFx, uint32_t engine) {
  // A request that leaves out the engine index matches on the slot alone. One that gives it must
  // name the own slice too.
  const C14MgrComponentHeader& own = bm_p->header;
  return slot == own.slot && (!t.isPresent(engineFx) || engine == own.slice);
}

// The (type, group) after the request's in the walk of group 0..3 within
// type 0..4; false past (4, 3) or for a type outside 0..4.
bool nextTypeGroup(const cairn::em_Table& t, Place place, unsigned typeFx, unsigned groupFx, uint32_t* type,
                   uint32_t* group) {
  // Nothing of the own rows is left once the request stands past them, so type and group are left
  // untouched and the walk ends.
  if (place == Place::after) return false;
  // A request from before the own rows, or one with no type yet, starts at (0, 0), whatever type
  // or group values it carried.
  if (place == Place::before || !t.isPresent(typeFx)) {
    *type = 0;
    *group = 0;
    return true;
  }
  // This test comes before the group is looked at, so a type of 5 ends the walk even when no group
  // was given.
  if (*type >= kTypes) return false;
  // A type without a group asks for the first row of that same type: type 2 alone gives (2, 0),
  // not (3, 0).
  if (!t.isPresent(groupFx)) {
    *group = 0;
    return true;
  }
  // The group moves fastest and carries into the type: (2, 1) gives (2, 2), (2, 3) gives (3, 0),
  // and (4, 3) has no successor.
  if (*group + 1 < kGroups) {
    ++*group;
    return true;
  }
  if (*type + 1 >= kTypes) return false;
  ++*type;
  *group = 0;
  return true;
}

// --- The read-only tables: each row filled, then get and next by table.

void fillRow(BufferManagerResourceStatisticsBaseTable& t) {
  // Needs t.type below kTypes, as the type indexes the per-pool arrays directly. Both callers
  // reach this through filled after a range check or a walk step. The five usage figures are taken
  // in one poolUse call, which strips the raw words to their valid bits.
  const BmTable& bm = *bm_p;
  const uint32_t type = t.type;
  t.set_slot(bm.header.slot);
  t.set_engineIndex(bm.header.slice);
  t.set_noRsrcTotal(bm.noRsrcTotal[type]);
  const BmTable::PoolUse use = bm.poolUse(bufferManagerType(type));
  t.set_noRsrcTotalInUse(use.inUse);
  t.set_noRsrcShared(use.shared);
  t.set_noRsrcSharedInUse(use.sharedInUse);
  t.set_noAllocFailed(use.failed);
  t.set_noPeakUsed(use.peak);
}

// The vSwitch comes from the request's subscriber and not from a key column. The limits are the
// configured ones in subRows, while the use is asked of classInUse, because one type keeps its
// count elsewhere. Type, vSwitch and group must all have been range-checked before this.
void fillRow(BufferManagerSubResourceStatisticsBaseTable& t) {
  const BmTable& bm = *bm_p;
  const uint8_t v = t.getSubscriber();
  const uint32_t type = t.type, group = t.resourceGroup;
  t.set_slot(bm.header.slot);
  t.set_engineIndex(bm.header.slice);
  const BmTable::SubResourceRow& row = bm.subRows[type][v][group];
  t.set_minimum(row.minimum);
  t.set_maximum(row.maximum);
  t.set_noRsrcInUse(bm.classInUse(bufferManagerType(type), v, group));
}

void fillRow(C14GroupResourceStatsBaseTable& t) {
  const BmTable& bm = *bm_p;
  t.set_slot(bm.header.slot);
  t.set_engineIndex(bm.header.slice);
  t.set_rsrcLimit(bm.rsrcLimit[t.type][t.resourceGroup]);
  // Only the low 24 bits of the word are the count, the same width that poolUse and classInUse
  // keep for their use figures.
  t.set_noRsrcInUse(bm.bhGroupUse[t.type][t.resourceGroup] & 0xffffffu);
}

// The key's row filled when it is one of the own slot and slice.
template <class T>
cairn::cairn_err filled(T& t, bool exists) {
  // The range check travels in as exists and is tested first, so fillRow never indexes an array
  // with a key its caller found out of range. A key of another slot or slice is answered as
  // missing, not as an error.
  if (!exists || !ownRow(t, t.slot, T::engineIndex_fx, t.engineIndex)) return cairn::CAIRN_NO_ENTRY;
  // The walks assign the type field directly, so it is put through its setter here once for all
  // three tables.
  t.set_type(t.type);
  fillRow(t);
  return cairn::CAIRN_SUCCESS;
}

// The pools: one row per type.
cairn::cairn_err getRow(BufferManagerResourceStatisticsBaseTable& t) { return filled(t, t.type < kTypes); }

cairn::cairn_err nextRow(BufferManagerResourceStatisticsBaseTable& t) {
  // One step over a single key: an earlier or typeless request gives type 0, type 1 gives type 2,
  // and type 4 ends the walk.
  const Place place = placeOf(t, t.slot_fx, t.slot, t.engineIndex_fx, t.engineIndex);
  if (place == Place::after) return cairn::CAIRN_NO_ENTRY;
  if (place == Place::before || !t.isPresent(t.type_fx)) {
    t.type = 0;
  } else if (t.type + 1 < kTypes) {
    ++t.type;
  } else {
    return cairn::CAIRN_NO_ENTRY;
  }
  // The request may have come from a lower slot or slice. Without replacing both with the own
  // values, the ownRow test in filled would refuse the very row the walk has just chosen.
  t.slot = bm_p->header.slot;
  t.engineIndex = bm_p->header.slice;
  return filled(t, true);
}

// The groups: one row per type and group.
template <class T>
cairn::cairn_err getGroupRow(T& t) {
  // Only a group within range is written back through its setter. One outside leaves the request
  // as it came, and the next line turns it into CAIRN_NO_ENTRY.
  if (t.resourceGroup < kGroups) t.set_resourceGroup(t.resourceGroup);
  return filled(t, t.type < kTypes && t.resourceGroup < kGroups);
}

// Shared by the tables keyed by type and group. The place is worked out from the request's own
// slot and slice, so those two fields may be overwritten only after nextTypeGroup has used it.
template <class T>
cairn::cairn_err nextGroupRow(T& t) {
  const Place place = placeOf(t, T::slot_fx, t.slot, T::engineIndex_fx, t.engineIndex);
  if (!nextTypeGroup(t, place, T::type_fx, T::resourceGroup_fx, &t.type, &t.resourceGroup))
    return cairn::CAIRN_NO_ENTRY;
  t.set_resourceGroup(t.resourceGroup);
  t.slot = bm_p->header.slot;
  t.engineIndex = bm_p->header.slice;
  return filled(t, true);
}

cairn::cairn_err getRow(C14GroupResourceStatsBaseTable& t) { return getGroupRow(t); }
cairn::cairn_err nextRow(C14GroupResourceStatsBaseTable& t) { return nextGroupRow(t); }

// The classes: only those of the requesting vSwitch, 0..61.
cairn::cairn_err getRow(BufferManagerSubResourceStatisticsBaseTable& t) {
  if (g_debug >= 1)
    handleOut(line(__LINE__) << "BufferManagerSubResourceStatisticsTable::get_imp, entered, type=" << oDec << t.type
                             << " sub=" << unsigned(t.getSubscriber()) << " group=" << t.resourceGroup << oEndl);
  // The subscriber indexes subRows in fillRow, so it is bounded before anything else is looked up.
  // The walk below repeats the test, as it does not pass through here.
  if (t.getSubscriber() >= BmTable::kServedVSwitches) return cairn::CAIRN_NO_ENTRY;
  return getGroupRow(t);
}

// The walk covers the 20 type and group pairs of the requesting vSwitch and then ends. It does not
// go on to the next vSwitch.
cairn::cairn_err nextRow(BufferManagerSubResourceStatisticsBaseTable& t) {
  if (t.getSubscriber() >= BmTable::kServedVSwitches) return cairn::CAIRN_NO_ENTRY;
  return nextGroupRow(t);
}

}  // namespace

// The Base type picks the row function: passing *this to getRow selects the overload written for
// that base table. A new read-only table therefore needs its own getRow, nextRow and fillRow
// overloads, and an instantiation below.
template <class Base>
cairn::cairn_err ReadOnlyTable<Base>::get_imp() {
  return getRow(*this);
}

template <class Base>
cairn::cairn_err ReadOnlyTable<Base>::next_imp() {
  return nextRow(*this);
}

// The template bodies and the row functions they call are local to this source, so the three
// tables must be instantiated here for other sources to link against them.
template class ReadOnlyTable<BufferManagerResourceStatisticsBaseTable>;
template class ReadOnlyTable<BufferManagerSubResourceStatisticsBaseTable>;
template class ReadOnlyTable<C14GroupResourceStatsBaseTable>;

// --- C14GroupResourceConfig

void C14GroupResourceConfigTable::trace(const char* who) const {
  if (g_debug < 1) return;
  const BmTable& bm = *bm_p;
  // create_imp and modify_imp trace before they check their keys, so the bounds are tested here
  // ahead of the array access. A key out of range is shown as not configured.
  const bool configured = type < kTypes && resourceGroup < kGroups && bm.isConfigured[type][resourceGroup];
  handleOut(line(__LINE__) << who << " isConfigured " << oDec << unsigned(configured) << " type " << type << " group "
                           << resourceGroup << " slot " << slot << " engineIndex " << engineIndex << oEndl);
}

cairn::cairn_err C14GroupResourceConfigTable::takePercent(bool truncated) {
  BmTable& bm = *bm_p;
  const auto t = bufferManagerType(type);
  if (isPresent(percentPrivate_fx)) {
    // NaN fails every comparison of the check: refused like a negative.
    if (std::isnan(percentPrivate) || !bm.groupCheckPercentPrivate(t, resourceGroup, percentPrivate)) {
      if (BmTable::s_debugLevel >= 1) {
        duzaOstringstream& out = line(__LINE__) << "invalid private percent=";
        // Converting an infinity to an integer is undefined in C++, so infinities and NaN take the
        // floating-point branch even when truncation is asked for.
        if (truncated && std::isfinite(percentPrivate)) {
          out << oDec << int64_t(percentPrivate);
        } else {
          out << percentPrivate;
        }
        handleOut(out << oEndl);
      }
      // The offending column is marked and the request refused before anything is stored, so the
      // old share and the isConfigured flag both stand.
      flagField(percentPrivate_fx);
      return cairn::CAIRN_INVALID_FIELD;
    }
    // The new share has to be in the array first: groupRenormalize is handed only the type, not
    // the group or the percentage. It works per type, since the groups of one type divide the same
    // pool.
    bm.percentPrivate[t][resourceGroup] = percentPrivate;
    bm.groupRenormalize(t);
  }
  // Set even when the request carried no percentage, in which case the current share stays. The
  // flag keeps em_GroupWriteAppDefaults from creating a default row for this pair.
  bm.isConfigured[t][resourceGroup] = true;
  return cairn::CAIRN_SUCCESS;
}

cairn::cairn_err C14GroupResourceConfigTable::create_imp() {
  trace("C14GroupResourceConfigTable::create_imp");
  // The bounds come first because the next line indexes isConfigured with both keys.
  if (type >= kTypes || resourceGroup >= kGroups) return cairn::CAIRN_NO_ENTRY;
  if (bm_p->isConfigured[type][resourceGroup]) return cairn::CAIRN_DUPLICATE_ENTRY;
  if (!ownRow(*this, slot, engineIndex_fx, engineIndex)) return cairn::CAIRN_NO_ENTRY;
  return takePercent(false);
}

cairn::cairn_err C14GroupResourceConfigTable::modify_imp() {
  trace("C14GroupResourceConfigTable::modify_imp");
  if (type >= kTypes) return cairn::CAIRN_NO_ENTRY;
  // Only groups 0 and 1 can be modified; any higher number, in range or not, gets
  // CAIRN_RESOURCE_IN_USE. This test also keeps the group within the arrays that takePercent
  // writes.
  if (resourceGroup > 1) return cairn::CAIRN_RESOURCE_IN_USE;
  if (!ownRow(*this, slot, engineIndex_fx, engineIndex)) return cairn::CAIRN_NO_ENTRY;
  return takePercent(true);
}

// Rows of this table are never removed on request. After the defaults are written there is one for
// each type and group.
cairn::cairn_err C14GroupResourceConfigTable::remove_imp() { return cairn::CAIRN_RESOURCE_IN_USE; }

// --- Registration

BmTable::PoolUse BmTable::poolUse(bufferManagerType type) const {
  // The shared limit is a 16-bit figure in units of two to the power of the scale: a limit of 0x10
  // with scale 4 is 0x10 << 4 = 256. Only the low six bits of the scale count. A shift of 32 or
  // more is undefined for a 32-bit value, so it yields 0.
  const uint32_t shift = scale[type] % 64;
  return {.shared = shift >= 32 ? 0 : (bhShLimit[type] & 0xffffu) << shift,
          .inUse = bhGrandUse[type] & 0xffffffu,
          .sharedInUse = bhShUse[type] & 0xffffffu,
          .failed = bhFailCnt[type] & 0xffffu,
          .peak = bhPeakUse[type] & 0xffffffu};
}

uint32_t BmTable::classInUse(bufferManagerType type, uint8_t vSwitch, uint32_t group) const {
  // TCB templates have no entry read from classUse. Their count is kept in subRows and reported
  // under group 0, with the other groups showing 0 so that a sum over groups counts it once.
  if (type == bufferManagerType_TCBTemplates) return group == 0 ? subRows[type][vSwitch][group].noRsrcInUse : 0;
  return classUse[type][classTableIndex(vSwitch, group)] & 0xffffffu;
}

// Registers three tables in turn. Two of them report their closure straight after registration,
// but CLOSURE_BHG stays open: the configured shares arrive through the replay, and
// c14mgr_bhg_Replay_Done reports that closure when the replay has ended.
void BmTable::em_PoolReadConfig() {
  cairn::em_Lib* agent = cairn::em_Lib::fromHandle(header.emHandle);
  if (s_debugLevel >= 1) handleOut(line(__LINE__) << "Register for BufferManagerResourceStatistics table." << oEndl);
  poolTable = new BufferManagerResourceStatisticsTable(agent, cairn::OWNER, kOwnSubRealm);
  registerOwn(*poolTable, poolTable->slot, poolTable->engineIndex, poolTable->slot_fx, poolTable->engineIndex_fx,
              "C14 BufferManagerResourceStatistics__register Registration Failed");
  header.closure(CLOSURE_BM_STATS);

  if (s_debugLevel >= 1) handleOut(line(__LINE__) << "Register for C14GroupResourceConfig table." << oEndl);
  groupConfigTable = new C14GroupResourceConfigTable(agent, cairn::OWNER, kOwnSubRealm);
  registerOwn(*groupConfigTable, groupConfigTable->slot, groupConfigTable->engineIndex, groupConfigTable->slot_fx,
              groupConfigTable->engineIndex_fx, "C14 C14GroupResourceConfig__register Registration Failed");
  if (s_debugLevel >= 1) handleOut(line(__LINE__) << "Trigger replay for C14GroupResourceConfig table." << oEndl);
  // The signal is built here and handed to replay, to come back once the stored rows have been
  // delivered. Its number sits in the first four bytes, so the payload words start at offset 4.
  ose::SIGNAL* done = ose::alloc(kC14mReplayDoneBytes, kC14mBhgReplayDone);
  ose::put32(done, 4, 0);
  ose::put32(done, 8, CLOSURE_BHG);
  const cairn::cairn_err result = groupConfigTable->replay(&done);
  if (result != cairn::CAIRN_SUCCESS) tablesFailed("C14 C14GroupResourceConfig Replay Trigger Failed.", result);
  // The map can follow the replay request because the end of the replay is a signal, handled only
  // when this process next gets to its dispatcher.
  c14mgr_registerMap(c14mgr_table_bhg_Dispatch, 1, header.dispatcher);

  if (s_debugLevel >= 1) handleOut(line(__LINE__) << "Register for C14GroupResourceStats table." << oEndl);
  groupStatsTable = new C14GroupResourceStatsTable(agent, cairn::OWNER, kOwnSubRealm);
  registerOwn(*groupStatsTable, groupStatsTable->slot, groupStatsTable->engineIndex, groupStatsTable->slot_fx,
              groupStatsTable->engineIndex_fx, "C14 C14GroupResourceStats__register Registration Failed");
  header.closure(CLOSURE_BHG_STATS);
}

// Unlike the other three tables, this one is registered for every vSwitch's sub-realm, as its rows
// depend on which vSwitch asks.
void BmTable::em_ClassReadConfig() {
  if (s_debugLevel >= 1) handleOut(line(__LINE__) << "Register for BufferManagerSubResourceStatistics table." << oEndl);
  classTable = new BufferManagerSubResourceStatisticsTable(cairn::em_Lib::fromHandle(header.emHandle), cairn::OWNER,
                                                           kEveryVSwitchSubRealm);
  registerOwn(*classTable, classTable->slot, classTable->engineIndex, classTable->slot_fx, classTable->engineIndex_fx,
              "C14 BufferManagerSubResourceStatistics__register Registration Failed");
  header.closure(CLOSURE_SBM_STATS);
}

// The two references and the field numbers must belong to the table passed in. Both keys are
// filled and marked present before registerRows, which limits the registration to rows of the own
// slot and slice. A failed registration ends in tablesFailed.
void BmTable::registerOwn(cairn::em_Table& table, uint32_t& slotField, uint32_t& engineField, unsigned slotFx,
                          unsigned engineFx, const char* failure) const {
  slotField = header.slot;
  table.setPresent(slotFx);
  engineField = header.slice;
  table.setPresent(engineFx);
  const cairn::cairn_err result = table.registerRows();
  if (result != cairn::CAIRN_SUCCESS) tablesFailed(failure, result);
}

int BmTable::c14mgr_bhg_Replay_Done(ose::SIGNAL* sig, uint32_t) {
  // Only the signal this process allocated itself is accepted; one from another sender goes to
  // c14mgr_refuse and must not close the step.
  if (ose::sender(&sig) != ose::current_process()) return c14mgr_refuse(sig, "the management agent's replay end");
  if (s_debugLevel >= 1) handleOut(line(__LINE__) << "C14GroupResourceConfig replay completed." << oEndl);
  // The defaults are written before the closure is reported, so whoever waits for CLOSURE_BHG
  // finds all 20 pairs configured.
  bm_p->em_GroupWriteAppDefaults();
  bm_p->header.closure(CLOSURE_BHG);
  return 0;
}

// Runs after the replay, when isConfigured tells which pairs had a stored row. Each remaining pair
// gets a row with the share that percentPrivate holds at that moment.
void BmTable::em_GroupWriteAppDefaults() {
  if (s_debugLevel >= 1) handleOut(line(__LINE__) << "groupWriteAppDefaults" << oEndl);
  C14GroupResourceConfigTable& row = *groupConfigTable;
  for (uint32_t type = 0; type < kTypes; ++type) {
    for (uint32_t group = 0; group < kGroups; ++group) {
      if (isConfigured[type][group]) {
        if (s_debugLevel >= 1)
          handleOut(line(__LINE__) << "BmTable::writeBhGroupAppDefaults skipping row creation, type=" << oDec << type
                                   << " group=" << group << oEndl);
        continue;
      }
      // One table object serves all the rows, so keys and values are cleared each time round and
      // nothing of the previous pair is carried into the next row. Clearing includes the slot and
      // slice, which are therefore set again.
      row.clearKeys();
      row.clearValues();
      row.set_slot(header.slot);
      row.set_engineIndex(header.slice);
      row.set_type(type);
      row.set_resourceGroup(group);
      row.set_percentPrivate(percentPrivate[type][group]);
      if (s_debugLevel >= 1)
        handleOut(line(__LINE__) << "BmTable::writeBhGroupAppDefaults creating default row"
                                 << " slot=" << oDec << header.slot << " type=" << type << " group=" << group
                                 << " priv percent=" << percentPrivate[type][group] << oEndl);
      const cairn::cairn_err result = row.create(kOwnSubRealm);
      // A duplicate means that the row is already there, which is all this loop wants, so it
      // counts as success.
      if (result != cairn::CAIRN_SUCCESS && result != cairn::CAIRN_DUPLICATE_ENTRY)
        tablesFailed("C14GroupResourceConfig row create failed", result);
      // Set only after the create, because create_imp answers CAIRN_DUPLICATE_ENTRY for a pair
      // whose flag is already up.
      isConfigured[type][group] = true;
    }
  }
}

}  // namespace duza::c14m
