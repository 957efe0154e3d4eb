// Running objects in a test: a fresh kernel on the virtual clock with its
// debug ring and event sink (the layers' test kernel), the fake driver, a
// process that serves the objects as an agent does, and the test tables in
// it.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "anvil_fixture.h"
#include "hal/agent/testing/aso_testing.h"

namespace hal::test {

using hal::testing::AsoProcess;
using hal::testing::TestEntry;
using hal::testing::TestQuery;
using hal::testing::TestTables;
using hal::testing::TestTimer;
using hal::testing::UpcallRoute;
using hw::np4gs3::FakeNpdd;
using hw::np4gs3::NpddCall;
namespace npdd = hw::np4gs3;
// Records and answers as the driver sees them.
using Bytes = std::vector<uint8_t>;

// The two NPs the tests' tables serve.
inline constexpr np_mask_t kNp2 = 0x2000, kNp3 = 0x1000;

class AsoTest : public AnvilTest {
 protected:
  // Runs `body` in a fresh kernel (with the card's platform process when
  // asked) with the driver, the object process and its tables (built in
  // that process), every trace of UTIL let through.
  void runAso(const std::function<void()>& body, bool platform = false);
  // Runs `body` with a test module of the kinds built in the object process
  // (the driver's calls counted from after its registrations) and
  // destroyed there at the end.
  template <class Module>
  void runModule(std::unique_ptr<Module>& module, const std::function<void()>& body) {
    runAso([&] {
      act([&] { module = std::make_unique<Module>(); });
      driver->calls.clear();
      body();
      act([&] { module.reset(); });
    });
  }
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

// In the object process: starts its system services on `dispatcher` with
// every trace of theirs let through.
void start_system_services(utils::Dispatcher* dispatcher);

// Hands an answer to the query of the table whose latest request it
// echoes, as a module routes its query answers: false when none is.
bool deliverQueryAnswer(SvcMod_ASO_Object_Table& table, const npdd::np_upcall_s& u);

// An NP's answer to a read of a policer's counter set: the read's record
// echoed, then counter i packing 10 i + NP frames over 1000 i + NP bytes.
void answerPolicerCounterSet(const FakeNpdd::Call& call, uint32_t np, FakeNpdd::Upcall& u);
// The frame and byte counts of a policer reply whose counter set the NPs of
// `nps` (2 and 3) answered as above.
void expectPolicerCounterSetSums(ose::SIGNAL* reply, np_mask_t nps);

}  // namespace hal::test
