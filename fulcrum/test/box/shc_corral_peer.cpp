// The processes of the health checker's box test with corral, in one test
// module on the default box: a probe that follows the slot masters' ends of
// their replays (the agent library's "replay done" raised by a "fulcrum"
// process) and corral's debug lines about its health-check link, writing
// each to "/ftl0/shc_corral.log" as "<name> replay-done" or
// "<name> debug <text>"; and a management application that makes the
// vSwitch "h1" through the broker ("created <result>"), then in it the TCP
// profile "tcp1" ("profile <result>"), the host "web" (10.1.1.1), the real
// services rs1 and rs2 (ports 8080 and 8081), the group "sg" over them checked by "tcp1" ("group
// <result>") and the L4FULCRUM service "shop" (10.1.1.50, TCP 80) over the
// group ("service <result>"). It then reads the group's rows of the
// statistics table "ServerHealthCheckStatsForSG" through the broker until
// both real services are there ("stats 0: [sg rs1 <status>] [sg rs2
// <status>]"), and again once the test writes /ftl0/again ("stats 1: ...").
// When the box's flash holds /ftl0/servers ("<address> <port> <port>
// <port>"), the host has that address and rs1, rs2 and rs4 those ports.
// When it holds /ftl0/query (the box's corral is the test's build,
// `shc_query_corral.cpp`), the module also makes the real service rs3 and
// the group "spare" over it, which no service uses, and the real service
// rs4, the standby of "sg" ("standby <result>"); it waits until the probes
// took rs2 down ("stats down: ..."), has corral ask the results database
// about the service, the groups, the real services and a service that does
// not exist, in that order, then writes "queried"; the probe writes
// corral's debug lines about the answers. Once the last is answered it
// takes rs2 out of "sg" ("alone <result>"), turns passive probing on in
// "tcp1" ("passive <result>") and starts a forwarding process of its own
// that registers for "sg" with the results database and reports in-line
// successes for rs1 and rs4 every second; it then reads the group's rows
// until the probe skipped a cycle for rs1 ("stats passive: [sg rs1 <status>
// <skipped>] ...").

#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <iterator>
#include <string>
#include <utility>

#include "cairn/broker/broker_client.h"
#include "cairn/broker/sig_iterator.h"
#include "cairn/platform/ppc/startup_module.h"
#include "cairn/smdb/smdb_row.h"
#include "evtMgr/evtmgr_signals.h"
#include "fulcrum/shc_signals.h"
#include "loadmod/lmdef.h"
#include "loadmod/signals/event_signals.h"
#include "mgmt_box.h"
#include "ose/bytes.h"
#include "ose/files.h"
#include "shc_corral_tables_tables.h"
#include "shc_query.h"
#include "sim_box.h"
#include "volume_text.h"

namespace shc_corral_box {
namespace {

using namespace loadmod;
namespace box_test = strata::box_test;

// The events followed: corral's debug line and the agent library's end of
// its replays.
constexpr uint32_t kDebugLine = 0x310001, kReplayDone = 0x290010;
constexpr uint32_t kVSwitch = 1;  // the first vSwitch roster makes

void log(const std::string& line) { box_test::log(line + "\n", "/ftl0/shc_corral.log"); }

std::string text_at(ose::SIGNAL* sig, uint32_t at, uint32_t most) {
  const uint32_t size = ose::sigsize(&sig);
  if (size <= at) return {};
  return std::string(reinterpret_cast<const char*>(sig) + at, ose::text_length(sig, at, std::min(most, size - at)));
}

void follow(ose::SIGNAL* event) {
  const std::string name = text_at(event, EVT_OFF_NAME, 20);
  const uint32_t id = ose::get32(event, EVT_OFF_ID);
  if (id == kReplayDone && name.rfind("fulcrum", 0) == 0) log(name + " replay-done");
  const std::string text = text_at(event, EVT_HEADER_BYTES, ose::sigsize(&event));
  if (id == kDebugLine && name.rfind("corral", 0) == 0 && text.rfind("SHC ", 0) == 0) log(name + " debug " + text);
}

void events_main(int, char**) {
  ose::PROCESS evtMgr = 0;
  while (!ose::hunt(evtMgr::kEvtMgrProcess, 0, &evtMgr, nullptr)) ose::delay(100);
  for (uint32_t id : {kDebugLine, kReplayDone}) evtMgr::register_observer(evtMgr, id);
  for (;;) {
    ose::SIGNAL* sig = ose::receive(ose::kAnySignal);
    if (ose::get32(sig, 0) == evtMgr::EVT_MGR_EVENT && ose::sigsize(&sig) >= EVT_HEADER_BYTES) follow(sig);
    ose::free_buf(&sig);
  }
}

bool exists(const char* path) {
  const int fd = ose::open(path, ose::EFS_O_RDONLY);
  if (fd >= 0) ose::close(fd);
  return fd >= 0;
}

// The layer-4 service "shop" over the group "sg", created in `env` (its
// fields by index: the type, the vRouter, the address, protocol and port,
// the group), asked again while no owner serves it: the answer's code.
cairn::cairn_err createService(cairn::cairn_env* env) {
  cairn::cairn_err code = cairn::CAIRN_NO_TABLE;
  for (int tries = 0; tries < 300; ++tries, ose::delay(200)) {
    cairn::sig_iterator it(tables::smdb_table__CORRAL, env);
    for (const auto& [fx, text] : {std::pair<unsigned, const char*>{0, "shop"},
                                   {1, "L4FULCRUM"},
                                   {2, "h1:default"},
                                   {3, "10.1.1.50"},
                                   {5, "TCP"},
                                   {6, "80"},
                                   {9, "sg"}})
      it.row().fromString(fx, text);
    it.create();
    code = it.result();
    if (code != cairn::CAIRN_NO_TABLE && code != cairn::CAIRN_APP_UNAVAILABLE) break;
  }
  return code;
}

// The results process's rows of the group, read every 200 ms until they
// hold each of `wanted` (at most 60 s): the last text read.
std::string groupStats(cairn::cairn_env* env, std::initializer_list<const char*> wanted = {" rs1 ", " rs2 "}) {
  std::string rows;
  for (int tries = 0; tries < 300; ++tries, ose::delay(200)) {
    rows = box_test::rowsText(tables::smdb_table__ServerHealthCheckStatsForSG, env, {0, 1, 2});
    bool all = true;
    for (const char* text : wanted) all = all && rows.find(text) != std::string::npos;
    if (all) break;
  }
  return rows;
}

// The host's address and rs1's and rs2's ports: /ftl0/servers, else the
// defaults.
struct Servers {
  std::string address = "10.1.1.1", port1 = "8080", port2 = "8081", port4 = "8083";
};
Servers servers() {
  Servers s;
  char address[64] = {}, port1[16] = {}, port2[16] = {}, port4[16] = {};
  if (std::sscanf(shc_box::volumeText("/ftl0/servers").c_str(), "%63s %15s %15s %15s", address, port1, port2, port4) ==
      4)
    s = {address, port1, port2, port4};
  return s;
}

// Has corral query the results database about the object `name` of `kind`.
void query(ose::PROCESS corral, uint32_t kind, const char* name) {
  using namespace shc_query;
  ose::SIGNAL* ask = ose::alloc(kAskSize, kAskNumber);
  std::memset(reinterpret_cast<char*>(ask) + 4, 0, kAskSize - 4);
  ose::put32(ask, kKind, kind);
  std::strncpy(reinterpret_cast<char*>(ask) + kName, name, kNameBytes - 1);
  ose::send(&ask, corral);
}

void queries(cairn::cairn_env* env, const Servers& at) {
  log("rs3 " + std::to_string(box_test::createRow(tables::smdb_table__Real_Svc_Table, env, {"rs3", "web", "8082"})));
  log("spare " +
      std::to_string(box_test::createRow(tables::smdb_table__SG_Table, env, {"spare", "weightedHash", "rs3", "tcp1"})));
  log("rs4 " +
      std::to_string(box_test::createRow(tables::smdb_table__Real_Svc_Table, env, {"rs4", "web", at.port4.c_str()})));
  log("standby " + std::to_string(box_test::modifyRow(tables::smdb_table__SG_Table, env, {{0, "sg"}, {6, "rs4"}})));
  log("stats down:" + groupStats(env, {" rs1 UP]", " rs2 DOWN]", " rs4 UP]"}));
  const ose::PROCESS corral = box_test::find("corral.1");
  for (const auto& [kind, name] : {std::pair{shc_query::kService, "shop"},
                                   {shc_query::kGroup, "sg"},
                                   {shc_query::kGroup, "spare"},
                                   {shc_query::kRealService, "rs1"},
                                   {shc_query::kRealService, "rs2"},
                                   {shc_query::kRealService, "rs3"},
                                   {shc_query::kRealService, "rs4"},
                                   {shc_query::kService, "nothing"}})
    query(corral, kind, name);
  log("queried");
}

// A forwarding process of the group "sg" (id 1, corral's index): registered
// with the vSwitch's results database, it reports in-line successes for rs1
// and rs4 (ids 1 and 4) every second, so that their last activity is
// recent; the weight tables it is sent are dropped.
void slice_main() {
  using namespace fulcrum;
  constexpr uint16_t kGroup = 1;
  const ose::PROCESS results = box_test::find("shcDatabase.1");
  ose::SIGNAL* reg = ose::alloc(kShcRegGroups + 2, SHC_SCPI_REGISTRATION_SIG);
  std::memset(reinterpret_cast<char*>(reg) + 4, 0, kShcRegGroups + 2 - 4);
  ose::put16(reg, kShcRegCount, 1);
  ose::put16(reg, kShcRegGroups, kGroup);
  ose::send(&reg, results);
  for (uint16_t number = 1;; ++number) {
    const uint16_t ids[] = {1, 4};
    const size_t size = kShcIlEntries + kShcIlEntrySize * std::size(ids);
    ose::SIGNAL* report = ose::alloc(ose::OSBUFSIZE(size), SHC_INLINE_UPDATE_SIG);
    std::memset(reinterpret_cast<char*>(report) + 4, 0, size - 4);
    ose::put16(report, kShcIlCount, uint16_t(std::size(ids)));
    ose::put16(report, kShcIlGroup, kGroup);
    ose::put16(report, kShcIlAck, number);
    for (size_t i = 0; i < std::size(ids); ++i) {
      ose::put16(report, kShcIlEntries + kShcIlEntrySize * i, ids[i]);
      ose::put16(report, kShcIlEntries + kShcIlEntrySize * i + 6, 1);  // one success
    }
    ose::send(&report, results);
    while (ose::SIGNAL* table = ose::receive_w_tmo(1000, ose::kAnySignal)) ose::free_buf(&table);
  }
}

// The rows of "sg" once passive probing is on and rs1 and rs4 carry
// traffic: rs1 skipped a cycle, as the results database's answer let the
// probe report passive successes.
void passive(cairn::cairn_env* env) {
  if (!shc_box::awaitVolumeText("/ftl0/shc_corral.log", "SHC test answer 0xc21 index 4 ", 60000)) return;
  log("alone " + std::to_string(box_test::modifyRow(tables::smdb_table__SG_Table, env, {{0, "sg"}, {2, "rs1"}})));
  log("passive " + std::to_string(box_test::modifyRow(tables::smdb_table__ServerHealthCheckType, env,
                                                      {{0, "tcp1"}, {25, "3"}, {26, "3600"}, {29, "2000"}})));
  ose::start(ose::create_process(ose::OS_PRI_PROC, "shcSlice", slice_main, 8192, 20, 0, 0, nullptr, 0, 0));
  // Until rs1 is up with a skip counted (at most 60 s): the last rows read.
  const auto skipped = [](const std::string& rows) {
    return rows.find(" rs1 UP ") != std::string::npos && rows.find(" rs1 UP 0]") == std::string::npos;
  };
  std::string rows;
  for (int tries = 0; tries < 300 && !skipped(rows); ++tries, ose::delay(200))
    rows = box_test::rowsText(tables::smdb_table__ServerHealthCheckStatsForSG, env, {0, 1, 2, 24});
  log("stats passive:" + rows);
}

void asker_main(int, char**) {
  cairn::module::startup("cairn0");
  cairn::hunt_broker();
  log("created " + std::to_string(box_test::createRow(tables::smdb_table__subscriberConfig, nullptr, {"h1"})));
  const cairn::refp<cairn::cairn_env> inVSwitch = box_test::inSubRealm(kVSwitch << 8);
  cairn::cairn_env* const env = inVSwitch.get();
  log("profile " +
      std::to_string(box_test::createRow(tables::smdb_table__ServerHealthCheckType, env, {"tcp1", "TCP"})));
  const Servers at = servers();
  log("host " + std::to_string(box_test::createRow(tables::smdb_table__Host_Table, env, {"web", at.address.c_str()})));
  for (const auto& [rs, port] : {std::pair{"rs1", at.port1.c_str()}, {"rs2", at.port2.c_str()}})
    log(std::string(rs) + " " +
        std::to_string(box_test::createRow(tables::smdb_table__Real_Svc_Table, env, {rs, "web", port})));
  log("group " + std::to_string(box_test::createRow(tables::smdb_table__SG_Table, env,
                                                    {"sg", "weightedHash", "rs1; rs2", "tcp1"})));
  log("service " + std::to_string(createService(env)));
  log("stats 0:" + groupStats(env));
  if (exists("/ftl0/query")) {
    queries(env, at);
    passive(env);
  }
  while (!exists("/ftl0/again")) ose::delay(100);
  log("stats 1:" + groupStats(env));
  box_test::idle();
}

constexpr uint32_t At(uint32_t i) { return VAZI_ANCHOR_ADDRESS + 0x30 * i; }

}  // namespace

VAZI_POCDEF(events_main, At(1), "shcEvents", "1.0", 0, events_main, 16384, 20, 0, 65536, vazi_default_sigsizes, 65536,
            0, "%p");
VAZI_POCDEF(asker_main, At(2), "shcAsker", "1.0", 0, asker_main, 32768, 20, 0, 65536, vazi_default_sigsizes, 65536, 0,
            "%p");

}  // namespace shc_corral_box
