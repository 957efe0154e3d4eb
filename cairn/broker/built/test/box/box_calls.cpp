// What a management process of a box test's module asks on its card.

#include "box_calls.h"

#include "appmgr/signals/shell_signals.h"
#include "cairn/broker/sig_iterator.h"
#include "ose/bytes.h"

namespace cairn::box_test {

cairn_err first_row(smdb_table& table) {
  sig_iterator it(table, nullptr);
  it.next();
  return it.result();
}

uint32_t run_shell_command(const char* line) {
  ose::PROCESS daemon = 0;
  if (!ose::hunt(appmgr::kShellDaemonName, 0, &daemon, nullptr)) return ~0u;
  ose::SIGNAL* run = ose::alloc(appmgr::kShelldExecuteBytes, appmgr::SHELLD_EXECUTE);
  ose::put_text(run, appmgr::kShelldLine, appmgr::kShelldPathBytes, line);
  ose::put_text(run, appmgr::kShelldDirectory, appmgr::kShelldPathBytes, "");
  ose::send(&run, daemon);
  const ose::SIGSELECT reply[] = {1, appmgr::SHELLD_EXECUTE_REPLY};
  ose::SIGNAL* answer = ose::receive_w_tmo(5000, reply);
  if (!answer) return ~0u;
  const uint32_t status = ose::get32(answer, appmgr::kShelldStatus);
  ose::free_buf(&answer);
  return status;
}

}  // namespace cairn::box_test
