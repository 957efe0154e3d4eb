// For the tests of the object layer and its kinds: a process that serves
// objects as an agent process does, and three small kinds over the fake
// driver with the upcall routing a service module would give them.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "hal/agent/utils/np4gsx/aso_object.h"
#include "hw/np4gs3/fake_npdd.h"
#include "ose/ose.h"

namespace utils {
class Dispatcher;
}

namespace hal::testing {

// A process whose receive loop, as an agent's, dispatches the timers'
// time-out (NP_SS_TIMEOUT) and the driver's upcalls (the fake's signals, or
// the model driver's ready answers before each receive), and runs the
// test's steps in the process; it keeps every
// other signal for a step to take (the requests a query answers). Time
// moves while the test waits.
class AsoProcess {
 public:
  static constexpr ose::SIGSELECT kStep = 0x7E71, kStepDone = 0x7E72;

  // Starts "name" at priority 20; the caller is the test's process.
  explicit AsoProcess(hw::np4gs3::FakeNpdd& driver, const char* name = "anvil:255.2");
  // The same over any driver whose upcalls come as signals `upcallSig`.
  AsoProcess(hw::np4gs3::Npdd& driver, ose::SIGSELECT upcallSig, const char* name = "anvil:255.2");
  ~AsoProcess();
  AsoProcess(const AsoProcess&) = delete;
  AsoProcess& operator=(const AsoProcess&) = delete;

  // Runs `what` in the process and waits until it is done.
  void act(const std::function<void()>& what);
  // In a step: the oldest kept signal of `number`, or null.
  ose::SIGNAL* take(ose::SIGSELECT number);

  ose::PROCESS pid = 0;
  utils::Dispatcher* dispatcher = nullptr;
  hw::np4gs3::Npdd& driver;

 private:
  void loop();
  ose::SIGSELECT upcallSig_;
  std::function<void()> step_;
  ose::PROCESS test_ = 0;
  std::vector<ose::SIGNAL*> kept_;
};

// A persistent entry over the driver's unicast MAC calls, its key in the
// record: {first word, second word} at offsets 0 and 4.
class TestEntry : public SvcMod_ASO_Persistent_Object {
 public:
  static constexpr const char* kType = "TestEntry";
  using SvcMod_ASO_Persistent_Object::SvcMod_ASO_Persistent_Object;
  bool asoAdd(np_mask_t npMask) override;
  bool asoModify(np_mask_t npMask) override;
  bool asoRemove(np_mask_t npMask) override;
};

// A started entry over the driver's timer calls.
class TestTimer : public SvcMod_ASO_Started_Object {
 public:
  static constexpr const char* kType = "TestTimer";
  using SvcMod_ASO_Started_Object::SvcMod_ASO_Started_Object;
  bool asoAdd(np_mask_t npMask) override;
  bool asoStart(np_mask_t npMask) override;
};

// A query over the driver's ARP query: it keeps each answer's bytes.
class TestQuery : public SvcMod_ASO_Query_Object {
 public:
  static constexpr const char* kType = "TestQuery";
  using SvcMod_ASO_Query_Object::SvcMod_ASO_Query_Object;
  bool asoQuery(np_mask_t npMask) override;
  void queryResults(uint32_t length, const uint8_t* data) override;
  std::vector<std::vector<uint8_t>>* answers = nullptr;  // where the answers go
};

using TestEntryTable = SvcMod_ASO_Kind_Table<TestEntry>;
using TestTimerTable = SvcMod_ASO_Kind_Table<TestTimer>;
using TestQueryTable = SvcMod_ASO_Kind_Table<TestQuery>;

// A test's service module for the kinds of one driver component: it
// registers, in the calling process, for the component's upcalls and hands
// each to `route` (which finds the object as the module would).
class UpcallRoute {
 public:
  using Route = std::function<void(const hw::np4gs3::np_upcall_s& upcall)>;
  UpcallRoute(hw::np4gs3::np_component_t component, Route route);
  ~UpcallRoute();
  UpcallRoute(const UpcallRoute&) = delete;
  UpcallRoute& operator=(const UpcallRoute&) = delete;

  uint32_t handle = 0;  // the user handle the tables' requests carry

 private:
  static uint32_t deliver(void* user, const hw::np4gs3::np_upcall_s& upcall);
  Route route_;
};

// The record of a key, as the test kinds send it.
std::vector<uint8_t> keyRecord(const aso_object_key_t& key);

// The tables a test service module keeps, registered with the driver for
// their upcalls, which it routes by the key in the echoed record.
struct TestTables {
  // Registers (in the calling process) for the AMS, MMS and IPPS upcalls
  // and gives the tables their handles.
  TestTables();
  ~TestTables();
  TestTables(const TestTables&) = delete;
  TestTables& operator=(const TestTables&) = delete;

  void addNp(np_mask_t mask);
  void removeNp(np_mask_t mask);

  TestEntryTable entries;
  TestTimerTable timers;
  TestQueryTable queries;
  uint32_t amsHandle = 0, mmsHandle = 0, ippsHandle = 0;
};

}  // namespace hal::testing
