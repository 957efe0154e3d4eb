/*
 * Receives signals one at a time and passes each to the process's own handler, then to its
 * dispatcher, freeing what neither took. The endless loops and the draining of a queue all rest on
 * that single step. ServingProcess adds a channel for the test: act stores a step, signals the
 * process and waits until the process reports that it ran.
 */
#include "dispatch_loop.h"

#include <gtest/gtest.h>

#include <utility>

#include "ose/test_kernel.h"
#include "utils/dispatch.h"
#include "utils/ezns.h"

namespace loadmod::test {
namespace {

constexpr ose::SIGSELECT kStep = 0x7E01;
constexpr ose::SIGSELECT kStepDone = 0x7E02;

}  // namespace

bool offer(utils::Dispatcher* d, ose::SIGNAL* sig) {
  uint8_t consumed = 0;
  if (d) utils::dispatch_DispatchSignal(d, sig, &consumed);
  return consumed != 0;
}

std::optional<ose::SIGSELECT> dispatch_one(utils::Dispatcher* d, ose::OSTIME timeout, const OwnSignals& own) {
  ose::SIGNAL* sig =
      timeout == ose::OS_NO_TIMEOUT ? ose::receive(ose::kAnySignal) : ose::receive_w_tmo(timeout, ose::kAnySignal);
  if (!sig) return std::nullopt;
  // Read before the handlers run, since they may free the buffer.
  const ose::SIGSELECT number = ose::test::number_of(sig);
  if (own && own(&sig)) {
    if (sig) ose::free_buf(&sig);
  } else if (!offer(d, sig)) {
    ose::free_buf(&sig);
  }
  return number;
}

void serve(utils::Dispatcher* d, const OwnSignals& own) {
  for (;;) dispatch_one(d, ose::OS_NO_TIMEOUT, own);
}

void serve_with_ezns(const std::function<void(utils::EZNS*)>& setup, const OwnSignals& own) {
  utils::Dispatcher* d = nullptr;
  utils::dispatch_Init(&d);
  utils::EZNS* ns = nullptr;
  utils::ezns_Init(&ns, d);
  setup(ns);
  serve(d, own);
}

void dispatch_pending(utils::Dispatcher* d, ose::OSTIME quiet) {
  while (dispatch_one(d, quiet)) {
  }
}

void ServingProcess::act(const std::function<void()>& what) {
  // Stored before the signal goes out, because the process runs it as soon as it receives kStep.
  // There is one slot, so steps must not overlap.
  step_ = what;
  ose::test::send_new(kStep, pid);
  ose::test::take(kStepDone);
}

void ServingProcess::start(const char* name, ose::OSPRIORITY priority, std::function<void(utils::Dispatcher*)> setup) {
  pid = ose::test::spawn(name, priority, [this, setup = std::move(setup)] {
    ASSERT_EQ(utils::dispatch_Init(&dispatcher), utils::DISPATCH_DONE);
    setup(dispatcher);
    serve(dispatcher, [this](ose::SIGNAL** sig) {
      const ose::SIGSELECT number = ose::test::number_of(*sig);
      if (number == kStep) {
        // The sender must be read while the buffer still exists.
        const ose::PROCESS from = ose::sender(sig);
        ose::free_buf(sig);
        step_();
        ose::test::send_new(kStepDone, from);
        return true;
      }
      ++received[number];
      // A taken signal is cleared so that dispatch_one does not free it; an unclaimed one stays in
      // *sig for it to free.
      if (offer(dispatcher, *sig)) {
        *sig = nullptr;
      } else {
        ++unclaimed[number];
      }
      return true;
    });
  });
}

}  // namespace loadmod::test
