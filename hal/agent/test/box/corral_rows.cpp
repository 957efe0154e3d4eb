// The corral rows client of the agents' box test, a management application:
// once the test writes /ftl0/services, the process "corralRows" makes in
// vSwitch 1 ("t1") the host "web" (10.1.1.1), its real services rs1 and rs2,
// the group "sg" listing them and the L4FULCRUM service "shop" (10.1.1.50,
// TCP 80) over it, through the broker, and writes each answer to
// "/ftl0/corral_rows.log" ("host <code>", "rs <code>", "group <code>",
// "service <code>"). Then the layer-5 service: a share of function card 1
// for the vSwitch ("engine <code>"), the real services rs3 and rs4, the
// group "sg5" over them and the L4FULCRUM_ADV service "shop5" (10.1.1.51,
// TCP 80) ("rs5 <code>", "group5 <code>", "service5 <code>"). Told the
// service's table (step 1, its number), it plays the subscriber manager:
// it sends the vSwitch's results process the group's two service-engine
// entries (3093) and logs "1 tte <table>".
#include <string>

#include "cairn/broker/broker_client.h"
#include "cairn/broker/sig_iterator.h"
#include "cairn/platform/ppc/startup_module.h"
#include "cairn/smdb/smdb_row.h"
#include "client_log.h"
#include "corral_rows_tables.h"
#include "fulcrum/shc_signals.h"
#include "loadmod/lmdef.h"
#include "mgmt_box.h"

namespace anvil_box {
namespace {

namespace box_test = strata::box_test;

void log(const std::string& line) { appendLine("/ftl0/corral_rows.log", line); }

constexpr uint32_t kVSwitch = 1;
// The session handle of the first engine entry; the second's is one more.
constexpr uint32_t kSessionHandle = 0x5E550001;

// The service `name` of `type` at `address` over `group`, asked again while
// the broker knows no such table or no owner serves it.
cairn::cairn_err createService(cairn::cairn_env* inVSwitch, const char* name, const char* type, const char* address,
                               const char* group) {
  cairn::cairn_err code = cairn::CAIRN_NO_TABLE;
  for (int tries = 0; tries < 300; ++tries, ose::delay(200)) {
    cairn::sig_iterator it(tables::smdb_table__CORRAL, inVSwitch);
    for (const auto& [field, text] : {std::pair<unsigned, const char*>{0, name},
                                      {1, type},
                                      {2, "t1:default"},
                                      {3, address},
                                      {5, "TCP"},
                                      {6, "80"},
                                      {9, group}})
      it.row().fromString(field, text);
    it.create();
    code = it.result();
    if (code != cairn::CAIRN_NO_TABLE && code != cairn::CAIRN_APP_UNAVAILABLE) break;
  }
  return code;
}

// A layer-5 service is served by a function card's engines: the vSwitch's
// share of card 1 first, then the service over its own group.
void createLayer5Service(cairn::cairn_env* inVSwitch) {
  log("engine " + std::to_string(box_test::createRow(tables::smdb_table__serviceEngineBandwidthResource, inVSwitch,
                                                     {"functionCard1"})));
  for (const char* rs : {"rs3", "rs4"})
    log("rs5 " + std::to_string(box_test::createRow(tables::smdb_table__Real_Svc_Table, inVSwitch,
                                                    {rs, "web", rs[2] == '3' ? "1003" : "1004"})));
  log("group5 " +
      std::to_string(box_test::createRow(tables::smdb_table__SG_Table, inVSwitch, {"sg5", "roundRobin", "rs3; rs4"})));
  log("service5 " + std::to_string(createService(inVSwitch, "shop5", "L4FULCRUM_ADV", "10.1.1.51", "sg5")));
}

// The subscriber manager's entries of `table`: two engines of card 1, each
// with its session handle.
void sendEngineEntries(uint16_t table) {
  ose::PROCESS results = 0;
  for (int tries = 0; tries < 600 && !ose::hunt("shcDatabase.1", 0, &results, nullptr); ++tries) ose::delay(100);
  constexpr uint16_t kEntries = 2;
  ose::SIGNAL* sig =
      ose::alloc(fulcrum::kShcTteEntries + kEntries * fulcrum::kShcTteEntrySize, fulcrum::SHC_OSM_TTE_SG_SIG);
  ose::put16(sig, 4, 0);
  ose::put16(sig, fulcrum::kShcTteGroup, table);
  ose::put16(sig, fulcrum::kShcTteCount, kEntries);
  ose::put16(sig, fulcrum::kShcTteCount + 2, 0);
  for (uint16_t i = 0; i < kEntries; ++i) {
    const size_t at = fulcrum::kShcTteEntries + i * fulcrum::kShcTteEntrySize;
    ose::put32(sig, at, kSessionHandle + i);
    ose::put16(sig, at + 4, 1);
    ose::put16(sig, at + 6, 0);
  }
  ose::send(&sig, results);
  log("1 tte " + std::to_string(table));
}

void corralRows_main(int, char**) {
  cairn::module::startup("cairn0");
  cairn::hunt_broker();
  for (int fd; (fd = ose::open("/ftl0/services", ose::EFS_O_RDONLY, 0)) < 0;) ose::delay(100);
  const cairn::refp<cairn::cairn_env> inVSwitch = box_test::inSubRealm(kVSwitch << 8);
  log("host " +
      std::to_string(box_test::createRow(tables::smdb_table__Host_Table, inVSwitch.get(), {"web", "10.1.1.1"})));
  for (const char* rs : {"rs1", "rs2"})
    log("rs " + std::to_string(box_test::createRow(tables::smdb_table__Real_Svc_Table, inVSwitch.get(),
                                                   {rs, "web", rs[2] == '1' ? "1001" : "1002"})));
  log("group " + std::to_string(box_test::createRow(tables::smdb_table__SG_Table, inVSwitch.get(),
                                                    {"sg", "weightedHash", "rs1; rs2"})));
  log("service " + std::to_string(createService(inVSwitch.get(), "shop", "L4FULCRUM", "10.1.1.50", "sg")));
  createLayer5Service(inVSwitch.get());
  sendEngineEntries(uint16_t(std::stoul(awaitStep(1))));
  idle();
}

}  // namespace

VAZI_POCDEF(corralRows_main, loadmod::VAZI_ANCHOR_ADDRESS + 0x30, "corralRows", "1.0", 0, corralRows_main, 32768, 20, 0,
            65536, loadmod::vazi_default_sigsizes, 65536, 0, "%p");

}  // namespace anvil_box
