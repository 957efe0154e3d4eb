// The policy memory's four tables: the card's shared ratio and its pool's
// pages, each vSwitch's most pages and its block's pages. Each answers for
// the own slot and slice only (37 otherwise); a refusal changes nothing.
#include "duza/system/c14m/c14mgr_sblock_tables.h"

#include "duza/system/c14m/c14mgr_errHnd.h"
#include "duza/system/c14m/c14mgr_rosterlayer.h"
#include "duza/system/c14m/c14mgr_sblock.h"
#include "duza/system/c14m_debug.h"
#include "duza/system/sblock_partition.h"
#include "duza/system/util/util_line.h"

namespace duza::c14m {

namespace {

duzaOstringstream& line(int at) { return utilLine(__FILE__, at, "", 0); }

// Whether a request's keys name the own slot and slice (an absent slice
// names any).
template <class Table>
bool ownKeys(const Table& t) {
  const SBlockTable& s = *sBlock_p;
  return t.slot == s.slot && (!t.isPresent(Table::engineIndex_fx) || t.engineIndex == s.engineIndex);
}

// Whether a next request's keys lie before the own row: (slot, slice)
// lower than the own, in that order.
template <class Table>
bool beforeOwnRow(const Table& t) {
  const SBlockTable& s = *sBlock_p;
  if (!t.isPresent(Table::slot_fx) || t.slot < s.slot) return true;
  return t.slot == s.slot && t.isPresent(Table::engineIndex_fx) && t.engineIndex < s.engineIndex;
}

// The vSwitch a row operation may change: one of the slice's, with the own
// keys.
bool ownVSwitch(const PolicyMemorySubResourceConfigTable& t) {
  return ownKeys(t) && t.getSubscriber() < C14MgrRosterLayer::kServedVSwitches;
}

void traceEntered(const char* where, uint8_t v) {
  if (g_debug >= 1) handleOut(line(__LINE__) << where << " entered, sub=" << oDec << unsigned(v) << oEndl);
}

}  // namespace

cairn::cairn_err PolicyMemoryResourceConfigTable::create_imp() {
  if (sBlock_p->resourceConfigured) return cairn::CAIRN_DUPLICATE_ENTRY;
  return apply();
}

cairn::cairn_err PolicyMemoryResourceConfigTable::apply() {
  if (!ownKeys(*this)) return cairn::CAIRN_NO_ENTRY;
  if (isPresent(sharedRatio_fx)) {
    // NaN and the infinities fail the range too; -0.0 is 0.
    if (!(sharedRatio >= 0.0 && sharedRatio <= 1.0)) {
      flagField(sharedRatio_fx);
      return cairn::CAIRN_INVALID_FIELD;
    }
    sBlock_p->sharedRatio = sharedRatio;
  }
  sBlock_p->resourceConfigured = true;
  return cairn::CAIRN_SUCCESS;
}

cairn::cairn_err PolicyMemoryResourceStatisticsTable::get_imp() {
  if (!ownKeys(*this)) return cairn::CAIRN_NO_ENTRY;
  fill();
  return cairn::CAIRN_SUCCESS;
}

cairn::cairn_err PolicyMemoryResourceStatisticsTable::next_imp() {
  if (!beforeOwnRow(*this)) return cairn::CAIRN_NO_ENTRY;
  fill();
  return cairn::CAIRN_SUCCESS;
}

void PolicyMemoryResourceStatisticsTable::fill() {
  const SBlockTable& s = *sBlock_p;
  set_slot(s.slot);
  set_engineIndex(s.engineIndex);
  set_noPagesTotal(s.noPagesTotal);
  set_noPagesPrivate(s.noPagesPrivate);
  set_noPagesShared(s.noPagesShared);
  set_noPagesFree(s.noPagesFree());
  set_noPagesLargestFreeBlock(s.noPagesLargestFreeBlock());
}

cairn::cairn_err PolicyMemorySubResourceConfigTable::create_imp() {
  traceEntered("PolicyMemorySubResourceConfigTable::create_imp", getSubscriber());
  if (sBlock_p->subConfigState[getSubscriber()] == SBlockTable::subCfgConfigured) return cairn::CAIRN_DUPLICATE_ENTRY;
  return apply();
}

cairn::cairn_err PolicyMemorySubResourceConfigTable::modify_imp() {
  traceEntered("PolicyMemorySubResourceConfigTable::modify_imp", getSubscriber());
  return apply();
}

cairn::cairn_err PolicyMemorySubResourceConfigTable::remove_imp() {
  return ownVSwitch(*this) ? cairn::CAIRN_SUCCESS : cairn::CAIRN_NO_ENTRY;
}

cairn::cairn_err PolicyMemorySubResourceConfigTable::apply() {
  if (!ownVSwitch(*this)) return cairn::CAIRN_NO_ENTRY;
  SBlockTable& s = *sBlock_p;
  const uint8_t v = getSubscriber();
  if (isPresent(noPagesMax_fx)) {
    if (noPagesMax < 1 || noPagesMax > SBlockPartition::kMaxPages) {
      flagField(noPagesMax_fx);
      return cairn::CAIRN_INVALID_FIELD;
    }
    s.setPagesMax(v, noPagesMax);
  }
  s.subConfigState[v] = SBlockTable::subCfgConfigured;
  return cairn::CAIRN_SUCCESS;
}

cairn::cairn_err PolicyMemorySubResourceStatisticsTable::get_imp() {
  if (!ownKeys(*this) || !sBlock_p->subProvisioned[getSubscriber()]) return cairn::CAIRN_NO_ENTRY;
  fill();
  return cairn::CAIRN_SUCCESS;
}

cairn::cairn_err PolicyMemorySubResourceStatisticsTable::next_imp() {
  if (!beforeOwnRow(*this)) return cairn::CAIRN_NO_ENTRY;
  fill();
  return cairn::CAIRN_SUCCESS;
}

void PolicyMemorySubResourceStatisticsTable::fill() {
  const SBlockTable& s = *sBlock_p;
  set_slot(s.slot);
  set_engineIndex(s.engineIndex);
  set_noPagesAllocated(s.noPagesAllocated(getSubscriber()));
}

}  // namespace duza::c14m
