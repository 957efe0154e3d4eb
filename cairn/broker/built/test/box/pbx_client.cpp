// The client module of the parsed-documents box test, a management
// application that holds the schema of strata's and the system logger's
// tables but none of their rows: the process "client" greets the broker,
// then asks it for the first row of each table every second until the
// broker knows them all, and writes
// each answer's code to /ftl0/client.log as "<table> <code>"; then it has
// the card's shell run "cairnbroker tables" and logs "ran <status>".

#include <string>

#include "box_calls.h"
#include "cairn/broker/broker_client.h"
#include "cairn/platform/ppc/startup_module.h"
#include "loadmod/lmdef.h"
#include "ose/bytes.h"
#include "ose/files.h"
#include "pbx_tables_tables.h"

namespace {

using cairn::box_test::first_row;
using cairn::box_test::run_shell_command;

void log(const std::string& line) {
  int fd = ose::open("/ftl0/client.log", ose::EFS_O_WRONLY | ose::EFS_O_CREAT | ose::EFS_O_APPEND, 0644);
  const std::string text = line + "\n";
  ose::write(fd, text.c_str(), text.size());
  ose::close(fd);
}

void client_main(int, char**) {
  cairn::module::startup("cairn0");
  cairn::hunt_broker();
  cairn::smdb_table* const tables[] = {&cairn::test::smdb_table__if_tbl, &cairn::test::smdb_table__portConfigOper,
                                       &cairn::test::smdb_table__sysloghosts, &cairn::test::smdb_table__CORRAL,
                                       &cairn::test::smdb_table__httpDerivedVariable_table};
  for (bool known = false; !known; ose::delay(1000)) {
    known = true;
    for (cairn::smdb_table* table : tables) {
      const cairn::cairn_err code = first_row(*table);
      log(std::string(table->getName()) + " " + std::to_string(code));
      known = known && code != cairn::CAIRN_NO_TABLE;
    }
  }
  log("known");
  log("ran " + std::to_string(run_shell_command("cairnbroker tables")));
  for (;;) ose::delay(1000);
}

}  // namespace

VAZI_POCDEF(client_main, loadmod::VAZI_ANCHOR_ADDRESS + 0x30, "client", "1.0", 0, client_main, 32768, 20, 0, 65536,
            loadmod::vazi_default_sigsizes, 65536, 0, "%p");
