// The object layer's test process and kinds.

#include "hal/agent/testing/aso_testing.h"

#include <map>
#include <utility>

#include "hal/agent/support/np4gsx/aso/ss/ose/np_ss_tim.h"
#include "ose/bytes.h"
#include "utils/dispatch.h"

namespace hal::testing {
namespace {

namespace npdd = hw::np4gs3;

// The key takes the first 8 bytes of a record, and the other 16 stay zero.
constexpr uint32_t kRecordBytes = 24;
// A selection list with a count of 0 matches every signal.
const ose::SIGSELECT kAny[] = {0};

// The handle names the registration whose upcall function hears the outcome, and the correlator
// comes back in that upcall for the object to match. Only the NPs in npMask are addressed.
npdd::np_req_header_s header_of(const SvcMod_ASO_Object& o, np_mask_t npMask) {
  return npdd::np_req_header(o.table->userHandle, o.correlator, npdd::NP_DEST_NP_MASK, npMask);
}

// Reads back what keyRecord() wrote: two 32-bit words at offsets 0 and 4. Data shorter than 8
// bytes leaves the key as constructed.
aso_object_key_t key_of(const npdd::np_upcall_s& u) {
  aso_object_key_t key;
  if (u.bytes >= 8) setKey(key, ose::get32(u.data, 0), ose::get32(u.data, 4));
  return key;
}

np_mask_t bit_of(const npdd::np_upcall_s& u) { return np_bit(u.sourceNp); }

// Turns the driver's completion into the entry's own upcall: type 1 for an add, 2 for a modify, 3
// for a remove. Other types, and keys no longer in the table, are dropped.
uint32_t ams_upcall(void* user, const npdd::np_upcall_s& u) {
  auto* t = static_cast<TestTables*>(user);
  TestEntry* entry = t->entries.find(key_of(u));
  if (!entry) return 0;
  switch (u.type) {
    case 1: entry->addUpcall(bit_of(u), u.correlator, u.completion); break;
    case 2: entry->modifyUpcall(bit_of(u), u.correlator, u.completion); break;
    case 3: entry->removeUpcall(bit_of(u), u.correlator, u.completion); break;
  }
  return 0;
}

// Type 130 completes a start, and every other type is taken as the completion of an add.
uint32_t mms_upcall(void* user, const npdd::np_upcall_s& u) {
  auto* t = static_cast<TestTables*>(user);
  TestTimer* timer = t->timers.find(key_of(u));
  if (!timer) return 0;
  if (u.type == 130)
    timer->startUpcall(bit_of(u), u.correlator, u.completion);
  else
    timer->addUpcall(bit_of(u), u.correlator, u.completion);
  return 0;
}

// The type is not looked at; whatever arrives for a known key goes to the query together with its
// data.
uint32_t ipps_upcall(void* user, const npdd::np_upcall_s& u) {
  auto* t = static_cast<TestTables*>(user);
  if (TestQuery* q = t->queries.find(key_of(u))) q->queryUpcall(bit_of(u), u.correlator, u.completion, u.bytes, u.data);
  return 0;
}

// The driver the processes' upcalls come from (one per test).
npdd::Npdd* g_driver = nullptr;

int deliver_upcall(ose::SIGNAL* sig, uint32_t) { return g_driver && g_driver->deliver(&sig) ? 1 : 0; }

}  // namespace

std::vector<uint8_t> keyRecord(const aso_object_key_t& key) {
  std::vector<uint8_t> r(kRecordBytes);
  ose::put32(r.data(), 0, key.first);
  ose::put32(r.data(), 4, key.second);
  return r;
}

AsoProcess::AsoProcess(npdd::FakeNpdd& driver, const char* name)
    : AsoProcess(driver, npdd::FakeNpdd::kUpcallSig, name) {}

// The constructing process is remembered in test_, and loop() accepts steps from it alone.
AsoProcess::AsoProcess(npdd::Npdd& driver, ose::SIGSELECT upcallSig, const char* name)
    : driver(driver), upcallSig_(upcallSig), test_(ose::current_process()) {
  // Set before the process starts, because deliver_upcall() has no other way to reach the driver.
  // A later AsoProcess replaces it for all.
  g_driver = &driver;
  pid = ose::create_process(
      ose::OS_PRI_PROC, name, [this] { loop(); }, 0, 20, 0, 0, nullptr, 0, 0);
  ose::start(pid);
  // An empty step returns only after loop() has reached its receive, so the dispatcher is
  // registered once the constructor is done.
  act([] {});
}

// The kernel frees what the process kept.
AsoProcess::~AsoProcess() { ose::kill_proc(pid); }

void AsoProcess::loop() {
  utils::dispatch_Init(&dispatcher);
  uint32_t registration = 0;
  utils::dispatch_Register(dispatcher, ss_dispatch_map, 1, &registration, 0);
  const utils::dispatch_map_s kUpcalls[] = {{upcallSig_, deliver_upcall}};
  utils::dispatch_Register(dispatcher, kUpcalls, 1, &registration, 0);
  for (;;) {
    // Runs before every receive, and so again after each step, since the step branch continues
    // from here.
    driver.deliverReady();
    ose::SIGNAL* sig = ose::receive(kAny);
    // A signal of the same number from another process is no step and goes on to the dispatcher.
    if (ose::get32(sig, 0) == kStep && ose::sender(&sig) == test_) {
      ose::free_buf(&sig);
      step_();
      ose::SIGNAL* done = ose::alloc(4, kStepDone);
      ose::send(&done, test_);
      continue;
    }
    // A signal nobody took is kept rather than freed, so that a test can ask for it with take().
    uint8_t taken = 0;
    if (utils::dispatch_DispatchSignal(dispatcher, sig, &taken) != utils::DISPATCH_DONE || !taken) kept_.push_back(sig);
  }
}

// Hands over the oldest kept signal of this number, which the caller then owns and must free, or
// nullptr if there is none.
ose::SIGNAL* AsoProcess::take(ose::SIGSELECT number) {
  for (auto it = kept_.begin(); it != kept_.end(); ++it)
    if (ose::get32(*it, 0) == number) {
      ose::SIGNAL* sig = *it;
      kept_.erase(it);
      return sig;
    }
  return nullptr;
}

// Runs the callable in the object's process and blocks until it has returned, so it may use the
// caller's locals by reference. Call it only from the process that built the object and never from
// inside a step: the sender check would fail and the wait has no timeout.
void AsoProcess::act(const std::function<void()>& what) {
  step_ = what;
  ose::SIGNAL* sig = ose::alloc(4, kStep);
  ose::send(&sig, pid);
  const ose::SIGSELECT done[] = {1, kStepDone};
  ose::SIGNAL* reply = ose::receive_from(ose::OS_NO_TIMEOUT, done, pid);
  ose::free_buf(&reply);
}

// True means only that the driver accepted the request. The outcome arrives later through
// ams_upcall(), which finds this entry by the key in the record.
bool TestEntry::asoAdd(np_mask_t npMask) {
  const auto record = keyRecord(key);
  return npdd::np_ams_add_fwd_ucMACEntry(header_of(*this, npMask), 1, record.data()) == npdd::NP_RC_SUCCESS;
}

bool TestEntry::asoModify(np_mask_t npMask) {
  const auto record = keyRecord(key);
  return npdd::np_ams_update_fwd_ucMACEntry(header_of(*this, npMask), 1, record.data()) == npdd::NP_RC_SUCCESS;
}

bool TestEntry::asoRemove(np_mask_t npMask) {
  const auto record = keyRecord(key);
  return npdd::np_ams_delete_fwd_ucMACEntry(header_of(*this, npMask), 1, record.data()) == npdd::NP_RC_SUCCESS;
}

bool TestTimer::asoAdd(np_mask_t npMask) {
  const auto record = keyRecord(key);
  return npdd::np_tims_define_timer(header_of(*this, npMask), record.data()) == npdd::NP_RC_SUCCESS;
}

bool TestTimer::asoStart(np_mask_t npMask) {
  const auto record = keyRecord(key);
  return npdd::np_tims_start_timer(header_of(*this, npMask), record.data()) == npdd::NP_RC_SUCCESS;
}

bool TestQuery::asoQuery(np_mask_t npMask) {
  const auto record = keyRecord(key);
  return npdd::np_ipps_query_arpEntry(header_of(*this, npMask), 1, record.data()) == npdd::NP_RC_SUCCESS;
}

// Each result is copied into a vector of its own, so it outlives the upcall's data. Without an
// answers list the results are dropped.
void TestQuery::queryResults(uint32_t length, const uint8_t* data) {
  if (answers) answers->emplace_back(data, data + length);
}

UpcallRoute::UpcallRoute(npdd::np_component_t component, Route route) : route_(std::move(route)) {
  using Register = uint32_t (*)(void*, npdd::np_rcvCtrl_upcall, uint32_t*);
  static const std::map<npdd::np_component_t, Register> kRegister = {
      {npdd::np_component_t::AMS, npdd::np_ams_rcvCtrl_register},
      {npdd::np_component_t::CLS, npdd::np_cls_rcvCtrl_register},
      {npdd::np_component_t::DIAG, npdd::np_diag_rcvCtrl_register},
      {npdd::np_component_t::IMS, npdd::np_ims_rcvCtrl_register},
      {npdd::np_component_t::IPPS, npdd::np_ipps_rcvCtrl_register},
      {npdd::np_component_t::MID, npdd::np_mid_rcvCtrl_register},
      {npdd::np_component_t::MMS, npdd::np_mms_rcvCtrl_register},
      {npdd::np_component_t::MSG, npdd::np_msg_rcvCtrl_register},
      {npdd::np_component_t::PM, npdd::np_pm_rcvCtrl_register},
      {npdd::np_component_t::TEMS, npdd::np_tems_rcvCtrl_register},
      {npdd::np_component_t::VMS, npdd::np_vms_rcvCtrl_register},
  };
  // The driver gets this object's address, so the object must stay in place until it is
  // deregistered. A component not in the map makes at() throw.
  kRegister.at(component)(this, deliver, &handle);
}

UpcallRoute::~UpcallRoute() { npdd::np_rcvCtrl_deregister(handle); }

uint32_t UpcallRoute::deliver(void* user, const npdd::np_upcall_s& upcall) {
  static_cast<UpcallRoute*>(user)->route_(upcall);
  return 0;
}

// Each table takes the handle of its own registration, which header_of() puts in every request.
// Without it the outcomes could not find their way back to these tables.
TestTables::TestTables() {
  npdd::np_ams_rcvCtrl_register(this, ams_upcall, &amsHandle);
  npdd::np_mms_rcvCtrl_register(this, mms_upcall, &mmsHandle);
  npdd::np_ipps_rcvCtrl_register(this, ipps_upcall, &ippsHandle);
  entries.userHandle = amsHandle;
  timers.userHandle = mmsHandle;
  queries.userHandle = ippsHandle;
}

TestTables::~TestTables() {
  for (uint32_t handle : {amsHandle, mmsHandle, ippsHandle}) npdd::np_rcvCtrl_deregister(handle);
}

// The three tables are kept on the same set of NPs.
void TestTables::addNp(np_mask_t mask) {
  entries.addNp(mask);
  timers.addNp(mask);
  queries.addNp(mask);
}

void TestTables::removeNp(np_mask_t mask) {
  entries.removeNp(mask);
  timers.removeNp(mask);
  queries.removeNp(mask);
}

}  // namespace hal::testing
