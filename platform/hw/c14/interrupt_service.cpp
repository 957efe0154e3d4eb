// The CMP's interrupt notices, as the board's driver posts them: one per
// interrupt raised while the notice is enabled, which each notice disables
// until the agent enables it again.
#include <sys/epoll.h>
#include <sys/socket.h>

#include "hw/c14/c14.h"
#include "model_state.h"
#include "ose/bytes.h"
#include "ose/ose.h"
#include "ose/robust_lock.h"

namespace hw::c14 {
namespace {

// Until the model told `raised` of an interrupt or of the notice enabled
// (drained), or a tick without it.
void await_interrupt(int raised) {
  if (raised < 0) {
    ose::delay(1);
    return;
  }
  ose::wait_fd(raised, EPOLLIN);
  char drain[64];
  while (recv(raised, drain, sizeof drain, MSG_DONTWAIT) > 0) {
  }
}

}  // namespace

ose::PROCESS c14_start_interrupt_service(C14Model* model, ose::PROCESS agent, ose::SIGSELECT number) {
  if (model == nullptr) return 0;
  __atomic_store_n(&model->irqNoticeEnabled, 1, __ATOMIC_RELEASE);
  // The model raises the interrupt from whichever thread serves it, and
  // tells the service's descriptor: the service sleeps on it (a wait of the
  // OS's, so a test's virtual clock runs on meanwhile), as every return the
  // host awaits passes by here, and a look at the count every tick cost each
  // up to a tick. Without the descriptor it looks every tick. An interrupt
  // raised while the notice is disabled is told once it is enabled again.
  ose::PROCESS pid = ose::create_process(
      ose::OS_PRI_PROC, "C14IrqService",
      [model, agent, number] {
        const int raised = c14_interrupt_descriptor(model);
        uint32_t seen = c14_interrupt_count(model);
        for (;;) {
          await_interrupt(raised);
          if (!c14_interrupt_notice_enabled(model)) continue;
          const uint32_t now = c14_interrupt_count(model);
          if (now == seen) continue;
          seen = now;
          __atomic_store_n(&model->irqNoticeEnabled, 0, __ATOMIC_RELEASE);
          ose::SIGNAL* sig = ose::alloc(4, number);
          ose::send(&sig, agent);
        }
      },
      0, 15, 0, ose::get_bid(ose::current_process()), nullptr, 0, 0);
  ose::start(pid);
  return pid;
}

void c14_interrupt_enable(C14Model* model) {
  __atomic_store_n(&model->irqNoticeEnabled, 1, __ATOMIC_RELEASE);
  model::ModelLocked held(model);
  if (model->irqWakeNameBytes != 0) model::send_wake(model->irqWakeName, model->irqWakeNameBytes);
}

bool c14_interrupt_notice_enabled(const C14Model* model) {
  return __atomic_load_n(&model->irqNoticeEnabled, __ATOMIC_ACQUIRE) != 0;
}

}  // namespace hw::c14
