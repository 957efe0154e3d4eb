// The agent's own tables.

#include "debug_tables.h"

#include "cairn/embmgt/em_lib.h"
#include "cairn/embmgt/regkey.h"
#include "embmgt_schema.h"

namespace cairn {
namespace {

using Registrations = std::multimap<em_RegKey, em_TableCB*>;

// The state and error counters of the agent.
class embmgt_statusTable : public embmgt_statusBaseTable {
 public:
  using embmgt_statusBaseTable::embmgt_statusBaseTable;

 protected:
  cairn_err get_imp() override {
    if (procname != agent()->processName()) return CAIRN_NO_ENTRY;
    fill();
    return CAIRN_SUCCESS;
  }

  cairn_err next_imp() override {
    if (!(procname < agent()->processName())) return CAIRN_NO_ENTRY;
    set_procname(agent()->processName());
    fill();
    return CAIRN_SUCCESS;
  }

 private:
  void fill() {
    em_Lib& a = *agent();
    set_state(uint32_t(a.state()));
    set_broker_pid(a.brokerPid());
    set_subrealm(a.defaultSubRealm());
    set_replayreq_qsize(uint32_t(a.replayQueue().size()));
    set_num_registrations(uint32_t(a.registrations().size()));
    set_notinited_errors(a.counter(em_Lib::NOT_INITED));
    set_tablenotfound_errors(a.counter(em_Lib::TABLE_NOT_FOUND));
    set_uninitedtable_errors(a.counter(em_Lib::TABLE_NOT_INITED));
    set_resourcelimit_errors(a.counter(em_Lib::RESOURCE_LIMIT));
    set_duphuntsig_errors(a.counter(em_Lib::DUP_HUNT_SIG));
    set_mismatchedreqid_errors(a.counter(em_Lib::MISMATCHED_REQ_ID));
    set_mismatchedtableid_errors(a.counter(em_Lib::MISMATCHED_TABLE_ID));
    set_mismatchedsigvers_errors(a.counter(em_Lib::MISMATCHED_SIG_VERS));
    set_registration_errors(a.counter(em_Lib::REGISTRATION));
    set_replay_errors(a.counter(em_Lib::REPLAY));
    set_unmarshall_errors(a.counter(em_Lib::UNMARSHALL));
  }
};

// The registrations, in registration-key order.
class embmgt_regtableTable : public embmgt_regtableBaseTable {
 public:
  using embmgt_regtableBaseTable::embmgt_regtableBaseTable;

 protected:
  cairn_err get_imp() override {
    const em_TableProps_t* props = agent()->tableProps(tableid);
    if (procname != agent()->processName() || !props) return CAIRN_NO_ENTRY;
    em_TableKeys view(keys.data(), uint16_t(getTlvLengthOfKeys(props, uint32_t(keys.size()), keys.data())));
    const Registrations& regs = agent()->registrations();
    auto it = regs.lower_bound(em_RegKey(subrealm, em_RegType_t(regtype), tableid, &view));
    if (it == regs.end()) return CAIRN_NO_ENTRY;
    set_tablename(agent()->tableProps(it->first.tableIndex)->name);
    set_state(uint32_t(it->first.state));
    return CAIRN_SUCCESS;
  }

  cairn_err next_imp() override {
    std::string own = agent()->processName();
    if (own < procname) return CAIRN_NO_ENTRY;
    const Registrations& regs = agent()->registrations();
    Registrations::const_iterator it;
    if (procname < own) {
      it = regs.lower_bound(em_RegKey(0, OWNER, 0, nullptr));
    } else {
      uint32_t index = agent()->tableProps(tableid) ? tableid : 0;
      const em_TableProps_t* props = agent()->tableProps(index);
      if (!props) return CAIRN_NO_ENTRY;
      em_TableKeys view(keys.data(), uint16_t(getTlvLengthOfKeys(props, uint32_t(keys.size()), keys.data())));
      it = regs.upper_bound(em_RegKey(subrealm, em_RegType_t(regtype), index, &view));
    }
    if (it == regs.end()) return CAIRN_NO_ENTRY;
    const em_RegKey& key = it->first;
    set_procname(own);
    set_tableid(key.tableIndex);
    set_regtype(key.type);
    set_subrealm(key.subRealm);
    set_keys(key.keys ? std::vector<uint8_t>(key.keys->bytes(), key.keys->bytes() + key.keysLength())
                      : std::vector<uint8_t>{});
    set_tablename(agent()->tableProps(key.tableIndex)->name);
    set_state(uint32_t(key.state));
    return CAIRN_SUCCESS;
  }
};

// The replay queue, by position from its head.
class embmgt_replayrequestsTable : public embmgt_replayrequestsBaseTable {
 public:
  using embmgt_replayrequestsBaseTable::embmgt_replayrequestsBaseTable;

 protected:
  cairn_err get_imp() override {
    if (procname != agent()->processName()) return CAIRN_NO_ENTRY;
    return fill(index);
  }

  cairn_err next_imp() override {
    std::string own = agent()->processName();
    if (own < procname) return CAIRN_NO_ENTRY;
    uint64_t position = procname < own ? 0 : uint64_t(index) + 1;
    if (position >= agent()->replayQueue().size()) return CAIRN_NO_ENTRY;
    set_procname(own);
    set_index(uint32_t(position));
    return fill(uint32_t(position));
  }

 private:
  cairn_err fill(uint32_t position) {
    const auto& queue = agent()->replayQueue();
    if (position >= queue.size()) return CAIRN_NO_ENTRY;
    const em_Lib::ReplayRequest_t& r = queue[position];
    set_tablename(agent()->tableProps(r.tableIndex)->name);
    set_subrealm(r.subRealm);
    set_regtype(r.type);
    set_state(uint32_t(r.state));
    return CAIRN_SUCCESS;
  }
};

// The start-up profiling switch: a row for this process, or for "all".
class embmgt_startup_prof_cfgTable : public embmgt_startup_prof_cfgBaseTable {
 public:
  using embmgt_startup_prof_cfgBaseTable::embmgt_startup_prof_cfgBaseTable;

 protected:
  cairn_err create_imp() override { return apply(true); }
  cairn_err modify_imp() override { return apply(true); }
  cairn_err remove_imp() override { return apply(false); }

 private:
  cairn_err apply(bool on) {
    if (procname == agent()->processName() || procname == "all")
      agent()->setProfiling(on, on && isPresent(calcperrow_fx) && calcperrow);
    return CAIRN_SUCCESS;
  }
};

// Keys a table to the own process's rows and registers it.
template <class Table>
std::unique_ptr<em_Table> own_rows(em_Lib& agent) {
  auto table = std::make_unique<Table>(&agent, OWNER, 0);
  table->set_procname(agent.processName());
  table->registerRows();
  return table;
}

}  // namespace

bool make_debug_tables(em_Lib& agent, std::unique_ptr<em_Table> (&tables)[4]) {
  auto profiling = std::make_unique<embmgt_startup_prof_cfgTable>(&agent, OWNER, 0);
  if (profiling->registerRows() != CAIRN_SUCCESS || profiling->replay(nullptr) != CAIRN_SUCCESS) return false;
  tables[0] = std::move(profiling);
  tables[1] = own_rows<embmgt_statusTable>(agent);
  tables[2] = own_rows<embmgt_regtableTable>(agent);
  tables[3] = own_rows<embmgt_replayrequestsTable>(agent);
  return true;
}

}  // namespace cairn
