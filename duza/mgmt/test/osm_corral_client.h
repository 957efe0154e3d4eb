// The test process as corral: the real client on its own dispatcher and
// name service, served while it waits.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>

#include "duza/osmapi/osmapi.h"
#include "loadmod/event.h"
#include "ose/ose.h"
#include "utils/dispatch.h"
#include "utils/ezns.h"

namespace duza::test {

class CorralClient {
 public:
  explicit CorralClient(uint8_t vSwitch) {
    utils::dispatch_Init(&dispatcher_);
    utils::ezns_Init(&ezns_, dispatcher_);
    EXPECT_EQ(osmapi_Initialize(dispatcher_, ezns_, vSwitch, &g, nullptr, nullptr), 0u);
  }
  // Serves what comes within `ms`.
  void pump(ose::OSTIME ms = 20) {
    const ose::OSTICK until = ose::get_ticks() + ms;
    while (ose::OSTICK(until - ose::get_ticks()) <= ms) {
      // The events stay for the test, which is the event manager.
      const ose::SIGSELECT notEvents[] = {ose::SIGSELECT(-1), loadmod::EVT_SIGNAL};
      ose::SIGNAL* sig = ose::receive_w_tmo(until - ose::get_ticks(), notEvents);
      if (!sig) break;
      uint8_t consumed = 0;
      utils::dispatch_DispatchSignal(dispatcher_, sig, &consumed);
      if (!consumed) ose::free_buf(&sig);
    }
  }
  // Serves until `done`, at most `ms` of the clock.
  bool pump_until(const std::function<bool()>& done, ose::OSTIME ms = 2000) {
    for (ose::OSTIME waited = 0; !done(); waited += 20) {
      if (waited >= ms) return false;
      pump(20);
    }
    return true;
  }
  osmapi_GlobalData* g = nullptr;

 private:
  utils::Dispatcher* dispatcher_ = nullptr;
  utils::EZNS* ezns_ = nullptr;
};

}  // namespace duza::test
