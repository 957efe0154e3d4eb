// Running the HAL client in a test: the layers' test kernel (a card with its
// debug ring and platform process, the name server, the event sink), the
// library's module state forgotten first, the key file, and the fake agent.
#pragma once

#include <functional>
#include <string>

#include "hal/api/fake_hal_agent.h"
#include "layer_fixture.h"

namespace hal::test {

using namespace ose::test;
using strata::test::settle;

class HalTest : public strata::test::LayerTest {
 protected:
  // Runs `body` as the first process of a fresh kernel.
  void run(const std::function<void()>& body);

  // Writes the key file "/ftl0/cfgUtil" (before run, or within it followed
  // by a fresh cache: utils::cfgUtilInit).
  void keys(const std::string& text);

  FakeHalAgent agent;
};

// Whether `pid` ended: waits for its end at most a second.
bool ended(ose::PROCESS pid);

// The next signal numbered `number` from `from` within a second, or null.
ose::SIGNAL* next(ose::SIGSELECT number, ose::PROCESS from);

}  // namespace hal::test
