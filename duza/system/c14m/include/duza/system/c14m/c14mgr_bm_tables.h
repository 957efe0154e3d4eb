// The buffer manager's four management tables of "Quorlan-Hardware", rows
// of the own slot and slice only, walked by (slot, engineIndex, type[,
// group]):
// - BufferManagerResourceStatistics: one row per pool (type 0..4);
// - BufferManagerSubResourceStatistics: the requesting vSwitch's classes
//   (vSwitches 0..61), one row per pool and group;
// - C14GroupResourceConfig: the groups' private shares, the one table that
//   changes anything (groups 0 and 1 only; a share the pool's check refuses
//   is answered 35 with the field named);
// - C14GroupResourceStats: the groups' limits and use.
// Reads past the last row, of another slot or slice, or of a type or group
// outside the pools are answered 37.
#pragma once

#include "duza/system/c14m/c14mgr_component.h"
#include "quorlanHardware_schema.h"

namespace duza::c14m {

using BufferManagerResourceStatisticsTable = ReadOnlyTable<BufferManagerResourceStatisticsBaseTable>;
using BufferManagerSubResourceStatisticsTable = ReadOnlyTable<BufferManagerSubResourceStatisticsBaseTable>;
using C14GroupResourceStatsTable = ReadOnlyTable<C14GroupResourceStatsBaseTable>;
// Their get and next are their rows' (c14mgr_bm_tables.cpp).
extern template class ReadOnlyTable<BufferManagerResourceStatisticsBaseTable>;
extern template class ReadOnlyTable<BufferManagerSubResourceStatisticsBaseTable>;
extern template class ReadOnlyTable<C14GroupResourceStatsBaseTable>;

class C14GroupResourceConfigTable : public C14GroupResourceConfigBaseTable {
 public:
  using C14GroupResourceConfigBaseTable::C14GroupResourceConfigBaseTable;

 protected:
  // A new (type, group) of the own slot and slice: its share when given and
  // valid (the groups recomputed), then configured; 38 once configured.
  ::cairn::cairn_err create_imp() override;
  // Groups 0 and 1 only (42 for the others); the share as create takes it.
  ::cairn::cairn_err modify_imp() override;
  // 42: the groups stay.
  ::cairn::cairn_err remove_imp() override;

 private:
  void trace(const char* who) const;
  // The request's share when present: refused (35, the field named) or
  // stored with the type's groups recomputed; the group configured. The
  // refusal's trace shows the share cut to an integer when `truncated`.
  ::cairn::cairn_err takePercent(bool truncated);
};

}  // namespace duza::c14m
