/*
 * Counts statistics signals in a process of its own and serves the counters back as one-row
 * tables. A signal passes countStat, which checks its sender and raises a counter in the running
 * AgentStandIn; the tables read that counter when their row is next fetched. Handler and tables
 * reach the fixture through the pointer `standIn`, so one instance can be active at a time, and it
 * must be set before they run. The broker test helpers at the end supply a process whose
 * increments are accepted.
 */
#include "agent_stand_in.h"

#include <initializer_list>

#include "cairn/util/message.h"
#include "ose/bytes.h"
#include "utils/dispatch.h"

namespace cairn::test {

namespace {

AgentStandIn* standIn = nullptr;  // the one of the running test

bool fromASnmpProcess(ose::PROCESS sender) {
  if (sender == standIn->process.pid) return true;
  // The trap process is hunted for on each signal because inTrapProcess spawns and kills one per
  // call, so a remembered id would go stale.
  ose::PROCESS trap = 0;
  return ose::hunt(snmpTrapProcess, 0, &trap, nullptr) && trap == sender;
}

int countStat(ose::SIGNAL* sig, uint32_t) {
  if (!fromASnmpProcess(ose::sender(&sig))) {
    ++standIn->refused;
    // The sender is read from the signal itself, so the log line has to come before free_buf. Both
    // paths free the signal and return 1.
    message_fmt(4, "snmp", "statistics increment from process %#x refused", unsigned(ose::sender(&sig)));
    ose::free_buf(&sig);
    return 1;
  }
  ++*standIn->stats.counter(ose::get32(sig, SNMP_STAT_INCR_TYPE));
  ose::free_buf(&sig);
  return 1;
}

const utils::dispatch_map_s kStatMap[] = {{SNMP_STAT_INCR, countStat}};

// The statistics tables' one row, from the stand-in's counters.
cairn_err refusedOrDone() { return standIn->failReads ? CAIRN_CMD_FAILED : CAIRN_SUCCESS; }
// The number is the type a counting signal carries: one signal of type 7 raises what
// unknownengineids reads by one.
uint32_t count(unsigned type) { return standIn->counted(type); }

class MpdStats : public snmpMPDStatsBaseTable {
 public:
  using snmpMPDStatsBaseTable::snmpMPDStatsBaseTable;

 protected:
  cairn_err get_imp() override {
    set_unknownsecuritymodels(count(0));
    set_invalidmsgs(count(1));
    set_unknownpduhandlers(count(2));
    // The columns are filled in either case; failReads changes the returned code alone.
    return refusedOrDone();
  }
  cairn_err next_imp() override { return CAIRN_NO_ENTRY; }
};

class UsmStats : public usmStatsBaseTable {
 public:
  using usmStatsBaseTable::usmStatsBaseTable;

 protected:
  cairn_err get_imp() override {
    set_unsupportedseclevels(count(3));
    set_notintimewindows(count(5));
    set_unknownusernames(count(6));
    set_unknownengineids(count(7));
    set_wrongdigests(count(9));
    set_decryptionerrors(count(8));
    return refusedOrDone();
  }
  cairn_err next_imp() override { return CAIRN_NO_ENTRY; }
};

class TargetObjects : public snmpTargetObjectsBaseTable {
 public:
  using snmpTargetObjectsBaseTable::snmpTargetObjectsBaseTable;

 protected:
  cairn_err get_imp() override {
    set_spinlock(0);
    set_unavailablecontexts(count(11));
    set_unknowncontexts(count(10));
    return refusedOrDone();
  }
  cairn_err next_imp() override { return CAIRN_NO_ENTRY; }
  cairn_err modify_imp() override { return CAIRN_CMD_FAILED; }
};

class EngineConf : public engineConfBaseTable {
 public:
  using engineConfBaseTable::engineConfBaseTable;

 protected:
  cairn_err get_imp() override {
    // The engine's values are fetched at each read, so a setEngine call shows in the next one
    // without registering the table again.
    set_engineId(standIn->engineId);
    set_engineTime(standIn->engineTime);
    set_engineMaxMsgSize(kMaxMessageSize);
    return refusedOrDone();
  }
  cairn_err next_imp() override { return CAIRN_NO_ENTRY; }

 private:
  static constexpr uint32_t kMaxMessageSize = 1500;
};

class EngineBoots : public engineBootsBaseTable {
 public:
  using engineBootsBaseTable::engineBootsBaseTable;

 protected:
  cairn_err get_imp() override {
    set_engineBoots(standIn->engineBoots);
    return refusedOrDone();
  }
  cairn_err next_imp() override { return CAIRN_NO_ENTRY; }
};

// The system group's row: the engine reads none of it.
class SystemGroup : public systemBaseTable {
 public:
  using systemBaseTable::systemBaseTable;

 protected:
  cairn_err get_imp() override {
    ++standIn->systemReads;
    return refusedOrDone();
  }
  cairn_err next_imp() override { return CAIRN_NO_ENTRY; }
  cairn_err modify_imp() override { return CAIRN_CMD_FAILED; }
};

}  // namespace

// The tables are built together and registered once all six exist. The destructor that frees them
// is defined below, where this type is complete.
struct AgentStandIn::Tables {
  explicit Tables(em_Lib* agent) : mpd(agent), usm(agent), target(agent), conf(agent), boots(agent), system(agent) {
    for (em_Table* t : std::initializer_list<em_Table*>{&mpd, &usm, &target, &conf, &boots, &system}) t->registerRows();
  }
  MpdStats mpd;
  UsmStats usm;
  TargetObjects target;
  EngineConf conf;
  EngineBoots boots;
  SystemGroup system;
};

AgentStandIn::AgentStandIn() : process(snmpAgentProcess) {
  standIn = this;
  // Registration runs inside the agent process, so the handler and the tables belong to it and not
  // to the test's process.
  process.act([this] {
    uint32_t id = 0;
    utils::dispatch_Register(process.dispatcher, kStatMap, 1, &id, 0);
    tables_ = std::make_unique<Tables>(&process.agent());
  });
  settle();
}

AgentStandIn::~AgentStandIn() {
  // The tables go first, and in their own process, because their reads go through `standIn`.
  process.act([this] { tables_.reset(); });
  standIn = nullptr;
}

void EngineBrokerTest::runWithBroker(const std::function<void()>& body) {
  run([&] {
    startBroker();
    body();
  });
}

void EngineBrokerTest::inTrapProcess(const std::function<void()>& body) {
  constexpr ose::SIGSELECT kDone = 0x7E51;
  const ose::PROCESS waiter = ose::current_process();
  // The lambda captures `body` and `waiter` by reference, which holds because this function does
  // not return before kDone has arrived.
  const ose::PROCESS trap = ose::test::spawn(snmpTrapProcess, 16, [&] {
    body();
    ose::test::send_new(kDone, waiter);
    // Parks the process after the body, so it stays alive until kill_proc ends it.
    ose::receive(ose::kAnySignal);
  });
  ose::test::take(kDone);
  ose::kill_proc(trap);
  settle();
}

}  // namespace cairn::test
