// Running objects in a test: a fresh kernel on the virtual clock with its
// debug ring and event sink (the layers' test kernel), the fake driver, a
// process that serves the objects as an agent does, and the test tables in
// it.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "anvil_fixture.h"
#include "hal/agent/testing/aso_testing.h"

namespace hal::test {

using hal::testing::AsoProcess;
using hal::testing::TestEntry;
using hal::testing::TestQuery;
using hal::testing::TestTables;
using hal::testing::TestTimer;
using hw::np4gs3::FakeNpdd;
using hw::np4gs3::NpddCall;

class AsoTest : public AnvilTest {
 protected:
  // Runs `body` in a fresh kernel (with the card's platform process when
  // asked) with the driver, the object process and its tables (built in
  // that process), every trace of UTIL let through.
  void runAso(const std::function<void()>& body, bool platform = false);
  // Runs `what` in the object process.
  void act(const std::function<void()>& what) { process->act(what); }
  // The calls of one kind the driver took so far.
  size_t callsOf(NpddCall call) const { return driver->callsOf(call).size(); }

  FakeNpdd* driver = nullptr;
  AsoProcess* process = nullptr;
  TestTables* tables = nullptr;
};

// A key.
aso_object_key_t key(uint32_t first, uint32_t second = 0);

}  // namespace hal::test
