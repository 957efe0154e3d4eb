// The client module of the journal box test, a management application: the
// process "client" stores two rows through the broker, then, every time it
// finds a new broker, reads both rows and writes what it read; at the first
// new broker it also saves the configuration. Every line goes to
// /ftl0/client.log.

#include <string>

#include "cairn/broker/broker_client.h"
#include "cairn/broker/cdb_iterators.h"
#include "cairn/broker/sig_iterator.h"
#include "cairn/embmgt/signals/cairn_signals.h"
#include "cairn/platform/ppc/startup_module.h"
#include "cairn/smdb/smdb_row.h"
#include "jbx_tables_tables.h"
#include "loadmod/lmdef.h"
#include "ose/files.h"

namespace {

void log(const std::string& line) {
  int fd = ose::open("/ftl0/client.log", ose::EFS_O_WRONLY | ose::EFS_O_CREAT | ose::EFS_O_APPEND, 0644);
  const std::string text = line + "\n";
  ose::write(fd, text.c_str(), text.size());
  ose::close(fd);
}

// The stored row `id` created with `size`, or read: the result, and the
// size read.
std::string stored(const char* id, const char* size = nullptr) {
  static cairn::smdb_cdb_table rows(cairn::test::smdb_table__brokerTestStored, nullptr);
  cairn::smdb_cdb_iterator it(cairn::test::smdb_table__brokerTestStored, nullptr, &rows);
  it.row().fromString(0, id);
  if (size) {
    it.row().fromString(1, size);
    it.create();
    return std::to_string(it.result());
  }
  it.get();
  return it.result() == cairn::CAIRN_SUCCESS ? it.row().toString(1) : "none";
}

std::string save() {
  cairn::sig_iterator it(cairn::test::smdb_table__cdb_save_cmd, nullptr);
  it.create();
  return std::to_string(it.result());
}

void client_main(int, char**) {
  cairn::module::startup("cairn0");
  cairn::hunt_broker();
  log("created " + stored("5", "9") + " " + stored("6", "10"));
  const ose::SIGSELECT ended[] = {1, cairn::CAIRN_ATTACH_SIG};
  for (int brokers = 1;; ++brokers) {
    // Waits for the broker's end, then greets the next one; its first
    // answers show what it had before it served anything.
    for (;;) {
      ose::SIGNAL* sig = ose::receive_w_tmo(50, ended);
      if (!sig) continue;
      const bool gone = ose::sender(&sig) == cairn::broker_pid;
      ose::free_buf(&sig);
      if (gone) break;
    }
    cairn::hunt_broker();
    log("broker " + std::to_string(brokers) + " rows " + stored("5") + " " + stored("6"));
    if (brokers == 1) log("save " + save());
  }
}

}  // namespace

VAZI_POCDEF(client_main, loadmod::VAZI_ANCHOR_ADDRESS + 0x30, "client", "1.0", 0, client_main, 32768, 20, 0, 65536,
            loadmod::vazi_default_sigsizes, 65536, 0, "%p");
