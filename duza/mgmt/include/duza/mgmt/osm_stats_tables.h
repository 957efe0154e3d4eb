// The statistics tables the subscriber manager owns: each holds no rows of
// its own but answers a read from the entries' totals, looked up by the
// index the broker resolved from the row's name. The service-group summary
// walks corral's service-group table (SG_OSM_Table, a client object only)
// to list the groups in corral's order, each with its real services.
//
// get_imp and next_imp are public so that the management agent's
// dispatcher and the tests reach them alike.
#pragma once

#include <cstdint>
#include <memory>

#include "cairn/embmgt/em_lib.h"
#include "duza/mgmt/osmcairntable.h"
#include "osm_schema.h"

namespace duza {

// A table of the subscriber `subscriber`'s entities.
template <class Codec>
class osmStatsTable : public Codec {
 public:
  osmStatsTable(cairn::em_Lib* agent, osmcairntable_t* tables, uint8_t subscriber)
      : Codec(agent, cairn::OWNER, uint32_t(subscriber) << 8), tables_(tables) {}

 protected:
  // Every value field's presence cleared, the keys' kept.
  void clearValuePresence(unsigned keys) {
    for (unsigned fx = keys; fx < Codec::kFieldCount; ++fx) this->clearPresent(fx);
  }
  osmcairntable_t* tables_;
};

#define OSM_SINGLE_ENTITY_TABLE(Class)                                        \
  class Class##Table final : public osmStatsTable<tables::Class##BaseTable> { \
   public:                                                                    \
    using osmStatsTable::osmStatsTable;                                       \
    cairn::cairn_err get_imp() override;                                      \
    cairn::cairn_err next_imp() override { return cairn::CAIRN_CMD_FAILED; }  \
  };

OSM_SINGLE_ENTITY_TABLE(VS_L5_Stats)
OSM_SINGLE_ENTITY_TABLE(QP_L5_Stats)
OSM_SINGLE_ENTITY_TABLE(PP_L5_Stats)
OSM_SINGLE_ENTITY_TABLE(SG_L5_Stats)
OSM_SINGLE_ENTITY_TABLE(RS_L5_Stats)
#undef OSM_SINGLE_ENTITY_TABLE

class VS_SSL_StatsTable final : public osmStatsTable<tables::VS_SSL_StatsBaseTable> {
 public:
  using osmStatsTable::osmStatsTable;
  cairn::cairn_err get_imp() override;
  cairn::cairn_err next_imp() override;
};

class RS_SSL_StatsTable final : public osmStatsTable<tables::RS_SSL_StatsBaseTable> {
 public:
  using osmStatsTable::osmStatsTable;
  cairn::cairn_err get_imp() override;
  cairn::cairn_err next_imp() override;
};

// Corral's service-group table seen as a client: reads only.
class SG_OSM_Table final : public tables::SG_TableBaseTable {
 public:
  SG_OSM_Table(cairn::em_Lib* agent, uint8_t subscriber)
      : SG_TableBaseTable(agent, cairn::OWNER, uint32_t(subscriber) << 8) {}
  // The row's lists and names go with it.
  ~SG_OSM_Table() override;

  cairn::cairn_err create_imp() override { return cairn::CAIRN_CMD_FAILED; }
  cairn::cairn_err remove_imp() override { return cairn::CAIRN_CMD_FAILED; }
  cairn::cairn_err modify_imp() override { return cairn::CAIRN_CMD_FAILED; }
  cairn::cairn_err upgrade_imp() override { return cairn::CAIRN_CMD_FAILED; }
};

class SG_L5_Summary_StatsTable final : public osmStatsTable<tables::SG_L5_Summary_StatsBaseTable> {
 public:
  SG_L5_Summary_StatsTable(cairn::em_Lib* agent, osmcairntable_t* tables, uint8_t subscriber)
      : osmStatsTable(agent, tables, subscriber), groups_(std::make_unique<SG_OSM_Table>(agent, subscriber)) {}
  cairn::cairn_err get_imp() override;
  cairn::cairn_err next_imp() override;

 private:
  // The group of corral's table after `after` (the first for a value
  // without name) that the subscriber manager has and that has real
  // services; cairn_NamedIndex_t::kNoIndex when the walk ends.
  uint32_t nextGroup(const cairn::cairn_NamedIndex_t& after);
  cairn::cairn_err answerMember(uint32_t group, uint32_t position);

  std::unique_ptr<SG_OSM_Table> groups_;
};

}  // namespace duza
