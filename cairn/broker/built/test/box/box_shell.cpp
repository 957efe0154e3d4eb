// The shell daemon of the caller's card runs a command line for a box
// test's module. Apart from the broker's calls, so that a module of a
// function card links it without the management application.

#include "appmgr/signals/shell_signals.h"
#include "box_calls.h"
#include "ose/bytes.h"
#include "ose/ose.h"

namespace cairn::box_test {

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
