// The corral rows client of the agents' box test, a management application:
// once the test writes /ftl0/services, the process "corralRows" makes in
// vSwitch 1 ("t1") the host "web" (10.1.1.1), its real services rs1 and rs2,
// the group "sg" listing them and the L4FULCRUM service "shop" (10.1.1.50,
// TCP 80) over it, through the broker, and writes each answer to
// "/ftl0/corral_rows.log" ("host <code>", "rs <code>", "group <code>",
// "service <code>").
#include <string>

#include "cairn/broker/broker_client.h"
#include "cairn/broker/sig_iterator.h"
#include "cairn/platform/ppc/startup_module.h"
#include "cairn/smdb/smdb_row.h"
#include "client_log.h"
#include "corral_rows_tables.h"
#include "loadmod/lmdef.h"
#include "mgmt_box.h"

namespace anvil_box {
namespace {

namespace box_test = strata::box_test;

void log(const std::string& line) { appendLine("/ftl0/corral_rows.log", line); }

constexpr uint32_t kVSwitch = 1;

// The service "shop", asked again while the broker knows no such table or
// no owner serves it.
cairn::cairn_err createService(cairn::cairn_env* inVSwitch) {
  cairn::cairn_err code = cairn::CAIRN_NO_TABLE;
  for (int tries = 0; tries < 300; ++tries, ose::delay(200)) {
    cairn::sig_iterator it(tables::smdb_table__CORRAL, inVSwitch);
    for (const auto& [field, text] : {std::pair<unsigned, const char*>{0, "shop"},
                                      {1, "L4FULCRUM"},
                                      {2, "t1:default"},
                                      {3, "10.1.1.50"},
                                      {5, "TCP"},
                                      {6, "80"},
                                      {9, "sg"}})
      it.row().fromString(field, text);
    it.create();
    code = it.result();
    if (code != cairn::CAIRN_NO_TABLE && code != cairn::CAIRN_APP_UNAVAILABLE) break;
  }
  return code;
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
  log("service " + std::to_string(createService(inVSwitch.get())));
  idle();
}

}  // namespace

VAZI_POCDEF(corralRows_main, loadmod::VAZI_ANCHOR_ADDRESS + 0x30, "corralRows", "1.0", 0, corralRows_main, 32768, 20, 0,
            65536, loadmod::vazi_default_sigsizes, 65536, 0, "%p");

}  // namespace anvil_box
