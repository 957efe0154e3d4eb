// The on-demand probe tests (see shc_test_tables.h).
#include "fulcrum/shc_test_tables.h"

#include <cstring>
#include <new>
#include <utility>

#include "cairn/embmgt/em.h"
#include "cairn/embmgt/em_lib.h"
#include "fulcrum/shc_utility.h"

namespace fulcrum {

using cairn::cairn_err;

namespace {

// Runs single health-check tests that are requested by creating a row in a CLI or a web table.
// Both create_imp methods check the fields with refused and let ServerHealthCheckTest build the
// test, which waits in changed_ until AddHealthCheckTestListEntry puts it on the pending list.
// TestDone later finds it by its test group, answers the requester and frees it. A CLI request is
// answered at once and gets the outcome as a pushed message, while a web request is held in the
// test until the outcome is known. changed_ has room for one test, so a new one displaces a
// predecessor that was not listed.
constexpr uint32_t kSubRealm = 0xFF00;
constexpr uint8_t kProfileMustExist = 2;
constexpr uint32_t kDefaultPort = 80;
// Marks a realm that is not known yet, and is therefore not accepted as a vRouter index either.
constexpr uint8_t kNoRealm = 255;
constexpr uint32_t kStatusSucceeded = 1;
constexpr char kSucceeded[] = "Health check test succeeded\n";

// The checks both actions make first: 0, or 35 with the field flagged.
template <class Table>
cairn_err refused(Table& table) {
  // A profile name that was given but has no index is refused. A request without any name passes.
  if (table.isPresent(Table::name_fx) && table.name.index == cairn::cairn_NamedIndex_t::kNoIndex) {
    table.flagField(Table::name_fx);
    table.message(kProfileMustExist);
    return cairn::CAIRN_INVALID_FIELD;
  }
  if (!table.isPresent(Table::realServerAddress_fx)) {
    table.flagField(Table::realServerAddress_fx);
    return cairn::CAIRN_INVALID_FIELD;
  }
  return cairn::CAIRN_SUCCESS;
}

}  // namespace

ShcTestTable::ShcTestTable(cairn::em_Lib* agent, ServerHealthCheckTest& keeper)
    : ShcTestBaseTable(agent, cairn::OWNER, kSubRealm), keeper_(keeper) {}

cairn_err ShcTestTable::create_imp() {
  if (cairn_err result = refused(*this); result != cairn::CAIRN_SUCCESS) return result;
  // The requester is read and the test built while the table still has its request, which
  // takeRequest then hands to this method to answer and free.
  const ose::PROCESS requester = getMgmtAppPid();
  const bool built = keeper_.AddHealthCheckTestEntry(*this);
  cairn::cairn_Signal_t* request = takeRequest();
  sendResponse(&request, cairn::CAIRN_APP_MESSAGES);
  cairn::cairn_free_buf(&request);
  // The early answer opened the output; without a test it ends at once.
  if (!built) cairn::em_appPushMessage(agent()->handle(), requester, "", cairn::CAIRN_SUCCESS, 0);
  // Returned also when no test was built, because the response has already been sent above.
  return cairn::CAIRN_PENDING_RESPONSE;
}

WebShcTestTable::WebShcTestTable(cairn::em_Lib* agent, ServerHealthCheckTest& keeper)
    : WebShcTestBaseTable(agent, cairn::OWNER, kSubRealm), keeper_(keeper) {}

cairn_err WebShcTestTable::create_imp() {
  if (cairn_err result = refused(*this); result != cairn::CAIRN_SUCCESS) return result;
  // Pending is returned only when the test has taken over the request and will answer it. If none
  // was built, the request was not taken from the table.
  return keeper_.AddHealthCheckTestEntry(*this) ? cairn::CAIRN_PENDING_RESPONSE : cairn::CAIRN_SUCCESS;
}

ServerHealthCheckTest::ServerHealthCheckTest(cairn::em_Lib* agent)
    : agent_(agent),
      cli_(std::make_unique<ShcTestTable>(agent, *this)),
      web_(std::make_unique<WebShcTestTable>(agent, *this)) {
  for (cairn::em_Table* table :
       {static_cast<cairn::em_Table*>(cli_.get()), static_cast<cairn::em_Table*>(web_.get())}) {
    // A failed registration is traced and the object lives on, so one table can still work without
    // the other.
    if (cairn_err result = table->registerRows(); result != cairn::CAIRN_SUCCESS) {
      shcTrace(kShcDbgError, "ServerHealthCheckTest: %s not registered (%u)\n", table->props()->name, unsigned(result));
    }
  }
}

ServerHealthCheckTest::~ServerHealthCheckTest() {
  // Frees a test that was built but not listed; a listed one is left to the loop. Web requests
  // still held are answered as failed through web_, which is still alive while this body runs.
  ClearList();
  while (head_) {
    HealthCheckTest* test = head_;
    RemoveHealthCheckTestListEntry(test);
  }
}

uint32_t ServerHealthCheckTest::takeTestGroup() {
  const uint32_t group = nextTestGroup_;
  nextTestGroup_ = shcFollowingTestGroup(group);
  return group;
}

bool ServerHealthCheckTest::resolveDefaultRealm(uint8_t subscriber) {
  // The realm is looked up once and kept. A failed lookup is not remembered, so the next request
  // tries again.
  if (defaultRealm_ != kNoRealm) return true;
  uint32_t index = 0;
  // The subscriber goes into the second byte of the realm argument: subscriber 2 gives 0x200.
  const cairn_err result = cairn::em_resolveName(cairn::em_getBrokerPid(agent_->handle()), "realmConfig", "default",
                                                 uint32_t(subscriber) << 8, &index);
  if (result != cairn::CAIRN_SUCCESS) {
    shcTrace(kShcDbgError, "ServerHealthCheckTest: no vRouter \"default\" (%u)\n", unsigned(result));
    return false;
  }
  defaultRealm_ = uint8_t(index);
  return true;
}

HealthCheckTest* ServerHealthCheckTest::build(cairn::em_Table& table, const cairn::cairn_NamedIndex_t& name,
                                              uint32_t address, bool portGiven, uint32_t port, bool vrouterGiven,
                                              const cairn::cairn_NamedIndex_t& vrouter) {
  auto* test = new (std::nothrow) HealthCheckTest{};
  if (!test) return nullptr;
  test->serverAddress = address;
  test->port = uint16_t(portGiven ? port : kDefaultPort);
  // The given vRouter counts only with an index other than 0 and, in its low byte, other than 255.
  // Otherwise the default realm is used.
  if (vrouterGiven && vrouter.index != 0 && uint8_t(vrouter.index) != kNoRealm) {
    test->realm = uint8_t(vrouter.index);
  } else if (resolveDefaultRealm(table.getSubscriber())) {
    test->realm = defaultRealm_;
  } else {
    // Failing before ClearList leaves an earlier test in changed_ undisturbed.
    delete test;
    return nullptr;
  }
  // One byte less than the field is copied; the zeroed test supplies the terminator for a long
  // name.
  if (name.name()) std::strncpy(test->profileName, name.name(), sizeof test->profileName - 1);
  // Must come before the store, or an unlisted predecessor would be lost with its web request
  // unanswered.
  ClearList();
  changed_ = test;
  return test;
}

bool ServerHealthCheckTest::AddHealthCheckTestEntry(ShcTestTable& t) {
  HealthCheckTest* test = build(t, t.name, t.realServerAddress, t.isPresent(ShcTestTable::realServerPort_fx),
                                t.realServerPort, t.isPresent(ShcTestTable::vrouter_fx), t.vrouter);
  if (test) test->requester = t.getMgmtAppPid();
  return test != nullptr;
}

bool ServerHealthCheckTest::AddHealthCheckTestEntry(WebShcTestTable& t) {
  HealthCheckTest* test = build(t, t.name, t.realServerAddress, t.isPresent(WebShcTestTable::realServerPort_fx),
                                t.realServerPort, t.isPresent(WebShcTestTable::vrouter_fx), t.vrouter);
  // Taken only once the test exists, since from here on the test has to answer and free the
  // request.
  if (test) test->heldRequest = t.takeRequest();
  return test != nullptr;
}

// Appends at the tail and marks the test pending, which makes the list its owner: ClearList then
// forgets the pointer without freeing it. The test must not be listed already.
void ServerHealthCheckTest::AddHealthCheckTestListEntry(HealthCheckTest* test) {
  test->next = nullptr;
  test->prev = tail_;
  (tail_ ? tail_->next : head_) = test;
  tail_ = test;
  test->pending = true;
}

// Takes a listed or an unlisted test and frees it, so the caller's pointer is dead afterwards.
// Only a pending test has links to mend.
void ServerHealthCheckTest::RemoveHealthCheckTestListEntry(HealthCheckTest* test) {
  if (test->pending) {
    (test->prev ? test->prev->next : head_) = test->next;
    (test->next ? test->next->prev : tail_) = test->prev;
  }
  if (changed_ == test) changed_ = nullptr;
  drop(test);
}

// Frees a test; a web request still held is answered that it failed.
void ServerHealthCheckTest::drop(HealthCheckTest* test) {
  if (test->heldRequest) answerWeb(*test, cairn::CAIRN_CMD_FAILED, false, 0, nullptr);
  delete test;
}

void ServerHealthCheckTest::answerWeb(HealthCheckTest& test, cairn_err result, bool done, uint32_t status,
                                      const char* text) {
  WebShcTestTable& row = *web_;
  // The one web table serves as the row for every answer, so keys and values of an earlier test
  // must go first.
  row.clearKeys();
  row.clearValues();
  if (done) {
    row.set_cairn_ok_extended(status == kStatusSucceeded ? 0 : int32_t(cairn::CAIRN_CONTINUE_QUERY));
    if (text) row.set_result(text);
  }
  row.sendResponse(&test.heldRequest, result);
  // heldRequest has to be null after this, because drop reads a remaining pointer as a request
  // still to be answered.
  cairn::cairn_free_buf(&test.heldRequest);
}

void ServerHealthCheckTest::ClearList() {
  HealthCheckTest* test = std::exchange(changed_, nullptr);
  if (test && !test->pending) drop(test);
}

int ServerHealthCheckTest::TestDone(uint32_t testGroup, uint32_t status, uint8_t* realm, const char* text) {
  HealthCheckTest* test = head_;
  while (test && test->testGroup != testGroup) test = test->next;
  // An unknown group returns 1 and leaves *realm unwritten.
  if (!test) {
    shcTrace(kShcDbgWarn, "ServerHealthCheckTest: no test of group 0x%x\n", unsigned(testGroup));
    return 1;
  }
  if (realm) *realm = test->realm;
  if (test->heldRequest) {
    answerWeb(*test, cairn::CAIRN_SUCCESS, true, status, text);
  } else if (status == kStatusSucceeded) {
    cairn::em_appPushMessage(agent_->handle(), test->requester, kSucceeded, cairn::CAIRN_SUCCESS, 0);
  } else {
    cairn::em_appPushMessage(agent_->handle(), test->requester, text ? text : "", cairn::CAIRN_CMD_FAILED, 0);
  }
  // Worked out before the removal, which frees test. The result is 0 if a listed test of another
  // group has the same probe type and realm, and 1 if this was the last of its kind.
  bool another = false;
  for (const HealthCheckTest* t = head_; t; t = t->next) {
    another |= t != test && t->testGroup != testGroup && t->probeType == test->probeType && t->realm == test->realm;
  }
  RemoveHealthCheckTestListEntry(test);
  return another ? 0 : 1;
}

void ServerHealthCheckTest::DebugHealthCheckTestListEntry(const char* label, const HealthCheckTest* test) const {
  if ((shcEnv.debugLevel & kShcDbgInfo) == 0) return;
  shcTrace(kShcDbgInfo, "%s: test %p\n", label, static_cast<const void*>(test));
  int rows = 0;
  // Stops after 100 rows, as each trace line also costs a delay. The test passed in is printed as
  // a pointer and not read.
  for (const HealthCheckTest* t = head_; t && rows < 100; t = t->next, ++rows) {
    shcTrace(kShcDbgInfo, "  %s group 0x%08x type %d server 0x%08x:%u realm %u\n", t->profileName,
             unsigned(t->testGroup), int(t->probeType), unsigned(t->serverAddress), unsigned(t->port),
             unsigned(t->realm));
  }
}

}  // namespace fulcrum
