// What the agents' box-test clients that speak to the master agent share:
// its process, a request signal of zeros and the status of its answer.
#pragma once

#include "hal/agent/hal_signals.h"
#include "ose/bytes.h"
#include "ose/ose.h"

namespace anvil_box {

// The L2/L3 master agent once it runs (0 after 60 s).
inline ose::PROCESS masterAgent() {
  ose::PROCESS pid = 0;
  for (int tries = 0; tries < 600 && !ose::hunt("anvil:255.2", 0, &pid, nullptr); ++tries) ose::delay(100);
  return pid;
}

// Request `number` of `size` bytes, zero past its number.
inline ose::SIGNAL* request(ose::SIGSELECT number, ose::OSBUFSIZE size) {
  ose::SIGNAL* sig = ose::alloc(size, number);
  for (ose::OSBUFSIZE at = 4; at < size; ++at) ose::put8(sig, at, 0);
  return sig;
}

// The status of the agent's answer to `sig` (9: none within 10 s).
inline int ask(ose::PROCESS agent, ose::SIGNAL* sig) {
  const ose::SIGSELECT reply[] = {1, ose::get32(sig, 0) + 1};
  ose::send(&sig, agent);
  ose::SIGNAL* got = ose::receive_from(10000, reply, agent);
  if (!got) return 9;
  const int status = ose::get8(got, hal::HalHeader::kStatus);
  ose::free_buf(&got);
  return status;
}

}  // namespace anvil_box
