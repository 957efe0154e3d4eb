// The client module of the health checker's box test, a management
// application that holds the schema of the health-check tables but none of
// their rows: the process "client" greets the broker, then asks it for the
// first row of each table every second until the broker knows them all,
// writing each answer's code to /ftl0/client.log as "<table> <code>", and
// "known" once it does.

#include <string>

#include "box_calls.h"
#include "cairn/broker/broker_client.h"
#include "cairn/platform/ppc/startup_module.h"
#include "loadmod/lmdef.h"
#include "ose/files.h"
#include "shc_rows_tables.h"

namespace {

void log(const std::string& line) {
  int fd = ose::open("/ftl0/client.log", ose::EFS_O_WRONLY | ose::EFS_O_CREAT | ose::EFS_O_APPEND, 0644);
  const std::string text = line + "\n";
  ose::write(fd, text.c_str(), text.size());
  ose::close(fd);
}

void client_main(int, char**) {
  cairn::module::startup("cairn0");
  cairn::hunt_broker();
  cairn::smdb_table* const tables[] = {&shc_box::tables::smdb_table__ServerHealthCheckType,
                                       &shc_box::tables::smdb_table__ServerHealthCheckStatsForRS,
                                       &shc_box::tables::smdb_table__ServerHealthCheckStatsForSG};
  for (bool known = false; !known; ose::delay(1000)) {
    known = true;
    for (cairn::smdb_table* table : tables) {
      const cairn::cairn_err code = cairn::box_test::first_row(*table);
      log(std::string(table->getName()) + " " + std::to_string(code));
      known = known && code != cairn::CAIRN_NO_TABLE;
    }
  }
  log("known");
  for (;;) ose::delay(1000);
}

}  // namespace

VAZI_POCDEF(client_main, loadmod::VAZI_ANCHOR_ADDRESS + 0x30, "client", "1.0", 0, client_main, 32768, 20, 0, 65536,
            loadmod::vazi_default_sigsizes, 65536, 0, "%p");
