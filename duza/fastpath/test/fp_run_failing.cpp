/*
 * Attaches to the process before starting it, then waits for the attach signal of its death and
 * reports the result.
 */
#include "fp_run_failing.h"

namespace duza::test {

Outcome run_failing(const fp::fp_FatalSettings* settings, const std::function<void()>& fail) {
  const ose::PROCESS pid = ose::create_process(
      ose::OS_PRI_PROC, "RD.1.0",
      [settings, fail] {
        if (settings != nullptr) fp::fp_publishFatalSettings(settings);
        fail();
        ose::receive(ose::kAnySignal);
      },
      0, 16, 0, 0, nullptr, 0, 0);
  ose::attach(nullptr, pid);
  ose::start(pid);
  const ose::SIGSELECT death[] = {1, ose::OS_ATTACH_SIG};
  ose::SIGNAL* sig = ose::receive_w_tmo(1000, death);
  Outcome outcome{sig != nullptr, ose::ProcStatus::ready};
  if (sig != nullptr) {
    ose::free_buf(&sig);
  } else {
    // Read before the kill, which would otherwise replace the state that the failing code left
    // behind.
    outcome.status = ose::get_pcb(pid)->status;
    ose::kill_proc(pid);
  }
  return outcome;
}

}  // namespace duza::test
