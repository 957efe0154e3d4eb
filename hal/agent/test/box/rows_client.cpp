// The rows client of the agents' box test, a management application: the
// process "rowsClient" creates the cabRegister row of agent 0 through the
// broker (again while the agent's halMgmt has not registered), reads it back,
// and asks the agent's picoCodeCounters row; it writes each answer to
// "/ftl0/rows_client.log".
#include <string>

#include "cairn/broker/broker_client.h"
#include "cairn/broker/sig_iterator.h"
#include "cairn/platform/ppc/startup_module.h"
#include "cairn/smdb/smdb_row.h"
#include "client_log.h"
#include "hal_rows_tables.h"
#include "loadmod/lmdef.h"

namespace anvil_box {
namespace {

void log(const std::string& line) { appendLine("/ftl0/rows_client.log", line); }

// The cabRegister row of agent 0 created with an address and the data to
// write, asked again while the broker knows no such table or owner.
cairn::cairn_err createCab() {
  cairn::cairn_err result = cairn::CAIRN_NO_TABLE;
  for (int tries = 0; tries < 600; ++tries, ose::delay(200)) {
    cairn::sig_iterator it(tables::smdb_table__cabRegister, nullptr);
    it.row().fromString(0, "hal0");
    it.row().fromString(1, "0x100");
    it.row().fromString(3, "0x5");
    it.create();
    result = it.result();
    if (result != cairn::CAIRN_NO_TABLE && result != cairn::CAIRN_APP_UNAVAILABLE) break;
  }
  return result;
}

void rowsClient_main(int, char**) {
  cairn::module::startup("cairn0");
  cairn::hunt_broker();
  log("create " + std::to_string(createCab()));
  cairn::sig_iterator cab(tables::smdb_table__cabRegister, nullptr);
  cab.row().fromString(0, "hal0");
  cab.get();
  log("get " + std::to_string(cab.result()) + ": " + cab.row().toString(1) + " " + cab.row().toString(2) + " " +
      cab.row().toString(3));
  cairn::sig_iterator counters(tables::smdb_table__picoCodeCounters, nullptr);
  counters.row().fromString(0, "hal0");
  counters.get();
  log("counters " + std::to_string(counters.result()));
  idle();
}

}  // namespace

VAZI_POCDEF(rowsClient_main, loadmod::VAZI_ANCHOR_ADDRESS + 0x30, "rowsClient", "1.0", 0, rowsClient_main, 32768, 20, 0,
            262144, loadmod::vazi_default_sigsizes, 262144, 0, "%p");

}  // namespace anvil_box
