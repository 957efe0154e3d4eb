/*
 * Ties the test tables to web command names. Constant arrays of field numbers make up views, lists
 * of pointers to views make up what a command can show, and command() joins a table, a name and
 * such a list into one entry that allows create, modify and delete. register_commands() builds the
 * entries in static storage and hands their addresses to httpcmd::add, so the pointers stay valid
 * after it returns.
 */
#include "table_pages_fixture.h"

#include "cairn/httpd/httpcmd.h"
#include "cairn/httpd/httpcmd_arg.h"
#include "tp_test_tables.h"

namespace cairn::test::tp {

namespace {

const uint8_t kHostFields[] = {0, 1, 2, 3}, kGlobalFields[] = {0, 1, 2}, kSvcFields[] = {0, 1, 2},
              kPortFields[] = {0, 1, 2};
// A value is a table field and its index the view position: position 1 of {0, 2, 1} is field 2,
// and position 2 of {3, 0, 1} is field 1.
const uint8_t kPortsReversed[] = {0, 2, 1}, kPortsBySite[] = {3, 0, 1};
const uint8_t kGlobalSuppress[] = {0, 0, 1};  // the banner only while it has a value
const httpcmd_show hostView{nullptr, 4, kHostFields, nullptr, nullptr};
const httpcmd_show hostBrief{"brief", 2, kHostFields, nullptr, nullptr};
const httpcmd_show globalView{nullptr, 3, kGlobalFields, nullptr, kGlobalSuppress};
const httpcmd_show globalBare{"bare", 3, kGlobalFields, nullptr, nullptr};
const httpcmd_show svcView{nullptr, 3, kSvcFields, nullptr, nullptr};
const httpcmd_show portView{nullptr, 3, kPortFields, nullptr, nullptr};
const httpcmd_show portReversed{"reversed", 3, kPortsReversed, nullptr, nullptr};
const httpcmd_show portBySite{"bySite", 3, kPortsBySite, nullptr, nullptr};
const httpcmd_show* const hostViews[] = {&hostView, &hostBrief};
const httpcmd_show* const globalViews[] = {&globalView, &globalBare};
const httpcmd_show* const svcViews[] = {&svcView};
const httpcmd_show* const portViews[] = {&portView, &portReversed, &portBySite};
const uint8_t kUserFields[] = {0, 1, 2};
const httpcmd_show userView{nullptr, 3, kUserFields, nullptr, nullptr};
const httpcmd_show* const userViews[] = {&userView};

}  // namespace

httpcmd_arg command(smdb_table* table, const char* name, uint8_t nviews, const httpcmd_show* const* views) {
  httpcmd_arg made{};
  made.table = table;
  made.name = name;
  made.nviews = nviews;
  made.views = views;
  made.allowCreate = made.allowModify = made.allowDelete = 1;
  return made;
}

void register_commands() {
  // A count below the list's length leaves the later views out: the second tpHost command has no
  // "brief".
  static httpcmd_arg commands[] = {
      command(&smdb_table__tpHost, "vSwitch tpHost", 2, hostViews),
      command(&smdb_table__tpHost, "vSwitch resource portBandwidth", 1, hostViews),
      command(&smdb_table__tpGlobal, "switchServices tpGlobal", 2, globalViews),
      command(&smdb_table__tpSvc, "vSwitch tpSvc", 1, svcViews),
      command(&smdb_table__tpPorts, "vSwitch tpPorts", 3, portViews),
      command(&smdb_table__tpPorts, "vSwitch vRouter tpPorts", 1, portViews),
      command(&smdb_table__tpReset, "switchServices tpReset", 0, nullptr),
      command(&smdb_table__tpSave, "switchServices tpSave", 0, nullptr),
      command(&smdb_table__tpPing, "switchServices tpPing", 0, nullptr),
      command(&smdb_table__tpUser, "vSwitch tpUser", 1, userViews),
  };
  // The initialiser of a local static runs once, so repeated calls add no command twice.
  static const bool registered = [] {
    for (const httpcmd_arg& c : commands) httpcmd::add(c.name, &c);
    return true;
  }();
  (void)registered;
}

}  // namespace cairn::test::tp
