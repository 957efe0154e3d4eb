// The rows module of the monitor's box test: a management application that
// holds the schema of the monitor's test tables and owns the rows of
// alarmTest that the test's alarm watches. The process "rows" greets the
// broker, creates row 1 of alarmTest once the broker knows the table, and
// then sets its counter32 to the number in /ftl0/vigil.value whenever that
// file changes, writing each step's code to /ftl0/vigil_rows.log ("created
// <code>", "set <value> <code>").

#include <string>

#include "cairn/broker/broker_client.h"
#include "cairn/broker/sig_iterator.h"
#include "cairn/platform/ppc/startup_module.h"
#include "cairn/smdb/smdb_row.h"
#include "loadmod/lmdef.h"
#include "ose/files.h"
#include "vigil_box_tables.h"

namespace {

void log(const std::string& line) {
  const int fd = ose::open("/ftl0/vigil_rows.log", ose::EFS_O_WRONLY | ose::EFS_O_CREAT | ose::EFS_O_APPEND, 0644);
  const std::string text = line + "\n";
  ose::write(fd, text.c_str(), text.size());
  ose::close(fd);
}

// The file's first line, or "".
std::string wanted_value() {
  const int fd = ose::open("/ftl0/vigil.value", ose::EFS_O_RDONLY, 0);
  if (fd < 0) return "";
  char text[32] = {};
  const auto n = ose::read(fd, text, sizeof text - 1);
  ose::close(fd);
  std::string value(text, n > 0 ? size_t(n) : 0);
  return value.substr(0, value.find('\n'));
}

// Row 1 of alarmTest with counter32 `value`, created or modified: the code.
cairn::cairn_err write_row(const std::string& value, bool create) {
  cairn::sig_iterator it(vigil_box::tables::smdb_table__alarmTest, nullptr);
  it.row().fromString(0, "1");
  unsigned fx = 0;
  it.getFieldIndex("counter32", fx);
  it.row().fromString(fx, value);
  if (create)
    it.create();
  else
    it.modify();
  return it.result();
}

void rows_main(int, char**) {
  cairn::module::startup("cairn0");
  cairn::hunt_broker();
  cairn::cairn_err code = cairn::CAIRN_NO_TABLE;
  for (int tries = 0; tries < 600 && code != cairn::CAIRN_SUCCESS; ++tries, ose::delay(500))
    code = write_row("3000", true);
  log("created " + std::to_string(code));
  std::string current = "3000";
  for (;; ose::delay(200)) {
    const std::string value = wanted_value();
    if (value.empty() || value == current) continue;
    current = value;
    log("set " + value + " " + std::to_string(write_row(value, false)));
  }
}

}  // namespace

// The monitor's own tables, which the module reaches through the broker.
namespace vigil_box::tables {
cairn::smdb_iterator* makeAlarmConfigIterator(cairn::cairn_env* env) {
  return new cairn::sig_iterator(smdb_table__alarmConfig, env);
}
cairn::smdb_iterator* makeAlarmStatusIterator(cairn::cairn_env* env) {
  return new cairn::sig_iterator(smdb_table__alarmStatus, env);
}
cairn::smdb_iterator* makeRmonConfigIterator(cairn::cairn_env* env) {
  return new cairn::sig_iterator(smdb_table__rmonConfig, env);
}
cairn::smdb_iterator* makeRmonStatusIterator(cairn::cairn_env* env) {
  return new cairn::sig_iterator(smdb_table__rmonStatus, env);
}
cairn::smdb_iterator* makeRmonAlarmPollResultIterator(cairn::cairn_env* env) {
  return new cairn::sig_iterator(smdb_table__rmonAlarmPollResult, env);
}
}  // namespace vigil_box::tables

VAZI_POCDEF(rows_main, loadmod::VAZI_ANCHOR_ADDRESS + 0x30, "rows", "1.0", 0, rows_main, 32768, 20, 0, 65536,
            loadmod::vazi_default_sigsizes, 65536, 0, "%p");
