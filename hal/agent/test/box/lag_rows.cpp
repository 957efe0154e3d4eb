// The LAG rows client of the agents' LAG box test, a management application
// doing what an operator does to make a link-aggregation group and a VLAN
// over it: the process "lagRows" creates the LAG "lag1" (strata's lag.1)
// of eth.1.2 and eth.1.3 and the vSwitch "v67" through the broker; once the
// test has named the vRouter whose VLAN module the vSwitch runs ("realm
// <vSwitch> <vRouter>" in the file "/ftl0/lag_realm" it leaves in the
// volume), it creates VLAN 20 ("v20") there of the LAG, eth.1.1, eth.1.4
// and eth.1.5. Each answer goes to "/ftl0/lag_rows.log".
#include <cstdio>
#include <string>

#include "cairn/broker/broker_client.h"
#include "cairn/broker/sig_iterator.h"
#include "cairn/smdb/smdb_row.h"
#include "cairn/platform/ppc/startup_module.h"
#include "client_log.h"
#include "lag_rows_tables.h"
#include "loadmod/lmdef.h"
#include "mgmt_box.h"
#include "ose/files.h"

namespace lag_rows_box {
namespace {

namespace box_test = strata::box_test;

void log(const std::string& line) { anvil_box::appendLine("/ftl0/lag_rows.log", line); }

// The text of the test's file naming the vRouter, once it is in the volume.
std::string awaitRealm() {
  int fd;
  while ((fd = ose::open("/ftl0/lag_realm", ose::EFS_O_RDONLY, 0)) < 0) ose::delay(50);
  char text[64] = {};
  const int n = ose::read(fd, text, sizeof text - 1);
  ose::close(fd);
  return std::string(text, n > 0 ? size_t(n) : 0);
}

// `what` and the answers of the rows `rows` of `table` created in `env`.
// The LAG's process starts after its lagId row, and its layer comes up in
// its own time: until then its rows and the VLAN's join of it are refused,
// so a refusal is asked again (createRowOnceTaken), and the last
// one once more for its text, which follows its code.
void createAll(const std::string& what, cairn::smdb_table& table, cairn::cairn_env* env,
               std::initializer_list<std::initializer_list<const char*>> rows) {
  std::string line = what;
  for (const auto& fields : rows) {
    const cairn::cairn_err result = box_test::createRowOnceTaken(table, env, fields);
    line += " " + std::to_string(result);
    if (result != cairn::CAIRN_SUCCESS) {
      cairn::sig_iterator it(table, env);
      unsigned fx = 0;
      for (const char* text : fields) it.row().fromString(fx++, text);
      it.create();
      line += " [" + std::to_string(it.result()) + " " + it.getErrorText(false) + "]";
    }
  }
  log(line);
}

void lagRows_main(int, char**) {
  cairn::module::startup("cairn0");
  cairn::hunt_broker();
  createAll("lagId", tables::smdb_table__lagId, nullptr, {{"lag1"}});
  createAll("lagAddPort", tables::smdb_table__lagAddPort, nullptr, {{"lag1", "eth.1.2"}, {"lag1", "eth.1.3"}});
  createAll("vSwitch", tables::smdb_table__subscriberConfig, nullptr, {{"v67"}});
  unsigned vSwitch = 0, vRouter = 0;
  std::sscanf(awaitRealm().c_str(), "realm %u %u", &vSwitch, &vRouter);
  const cairn::refp<cairn::cairn_env> env = box_test::inSubRealm(vSwitch << 8 | vRouter);
  createAll("vlanId", tables::smdb_table__vlanId, env.get(), {{"v20", "20"}});
  createAll("vlanIfAdd", tables::smdb_table__vlanIfAdd, env.get(),
            {{"v20", "lag.lag1"}, {"v20", "eth.1.1"}, {"v20", "eth.1.4"}, {"v20", "eth.1.5"}});
  anvil_box::idle();
}

}  // namespace

VAZI_POCDEF(lagRows_main, loadmod::VAZI_ANCHOR_ADDRESS + 0x30, "lagRows", "1.0", 0, lagRows_main, 32768, 20, 0, 262144,
            loadmod::vazi_default_sigsizes, 262144, 0, "%p");

}  // namespace lag_rows_box
