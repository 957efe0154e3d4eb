// What the SSH server's fuzzers share: the card's identity in their
// kernel and the family's environment, made once.
#pragma once

#include "ose/ose.h"
#include "ssh/sshd_env.h"

namespace ssh::fuzz {

// The card's "SystemName" on a process "main" (the environment asks for
// the card's platform record), then the environment, which each input
// starts from.
inline SshdEnv* make_family() {
  const ose::PROCESS main = ose::create_process(
      ose::OS_PRI_PROC, "main", [] { ose::receive(ose::kAnySignal); }, 0, 16, 0, 0, nullptr, 0, 0);
  ose::set_env(main, "SystemName", "fuzz_0");
  ose::start(main);
  return new SshdEnv();
}

// What the session raised and traced to its own process goes.
inline void drain() {
  while (ose::SIGNAL* sig = ose::receive_w_tmo(0, ose::kAnySignal)) ose::free_buf(&sig);
}

}  // namespace ssh::fuzz
