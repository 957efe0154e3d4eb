// The on-demand probe tests: an operator runs one probe of a profile against
// a server, from the command line (action table "ShcTest") or from the web
// (action "WebShcTest"). `ServerHealthCheckTest`, the realm master's keeper of
// both tables, turns each request into a pending test; the realm master starts
// a test probe for it, and the probe's result comes back through TestDone,
// which tells the requester: a line pushed to the command line, or the held web
// request answered with the outcome in its row.
//
// Rows without `realServerAddress` are refused (35, the field flagged): the
// probe has nothing to reach. A row without `realServerPort` tests port 80,
// the schema's default.
#pragma once

#include <cstdint>
#include <memory>

#include "serverHealthCheck_schema.h"

namespace fulcrum {

class ServerHealthCheckTest;

// One pending test. It stays in the realm master's process.
struct HealthCheckTest {
  HealthCheckTest* next = nullptr;
  HealthCheckTest* prev = nullptr;
  char profileName[65] = {};
  uint32_t serverAddress = 0;
  uint32_t testGroup = 0;  // the test service group, set when the test starts
  int32_t probeType = 0;   // the profile's type, set when the test starts
  uint16_t port = 0;
  uint8_t realm = 0;
  bool pending = false;                          // in the list of pending tests
  ose::PROCESS requester = 0;                    // a command-line test's management application
  cairn::cairn_Signal_t* heldRequest = nullptr;  // a web test's request
};

// Test service groups run from 0x40000000; after 0xFFFFFFFF comes
// 0x40000000 again.
inline constexpr uint32_t kShcFirstTestGroup = 0x40000000;
constexpr uint32_t shcFollowingTestGroup(uint32_t group) {
  return group == 0xFFFFFFFFu ? kShcFirstTestGroup : group + 1;
}

class ShcTestTable : public ShcTestBaseTable {
 public:
  ShcTestTable(cairn::em_Lib* agent, ServerHealthCheckTest& keeper);

 protected:
  // 35 (message 2, `name` flagged) for a profile the broker did not resolve;
  // else the early answer 4 and a pending test, whose outcome follows as a
  // pushed line.
  cairn::cairn_err create_imp() override;

 private:
  ServerHealthCheckTest& keeper_;
};

class WebShcTestTable : public WebShcTestBaseTable {
 public:
  WebShcTestTable(cairn::em_Lib* agent, ServerHealthCheckTest& keeper);

 protected:
  // As ShcTestTable; the request is held (3) until the test is done, or
  // answered 0 at once when no test could be built.
  cairn::cairn_err create_imp() override;

 private:
  friend class ServerHealthCheckTest;
  ServerHealthCheckTest& keeper_;
};

class ServerHealthCheckTest {
 public:
  // Creates both tables (registration type 0, sub-realm 0xFF00) and
  // registers their rows.
  explicit ServerHealthCheckTest(cairn::em_Lib* agent);
  // Held web requests are answered 36: their tests will not finish.
  ~ServerHealthCheckTest();
  ServerHealthCheckTest(const ServerHealthCheckTest&) = delete;
  ServerHealthCheckTest& operator=(const ServerHealthCheckTest&) = delete;

  // A pending test from the decoded action row, made the changed entry;
  // false when none was built (no memory, the default vRouter unknown).
  bool AddHealthCheckTestEntry(ShcTestTable& table);
  bool AddHealthCheckTestEntry(WebShcTestTable& table);

  // The list of pending tests, in order of arrival.
  void AddHealthCheckTestListEntry(HealthCheckTest* test);
  void RemoveHealthCheckTestListEntry(HealthCheckTest* test);
  HealthCheckTest* head() const { return head_; }

  // Reports the outcome of the test of `testGroup` (status 1 success) and
  // removes it; *realm receives its realm. Returns 0 while another test of
  // the same probe type and realm is pending, else 1 (also for an unknown
  // group, which is ignored).
  int TestDone(uint32_t testGroup, uint32_t status, uint8_t* realm, const char* text);

  // The test the last request built, or null; ClearList forgets it (and
  // drops it when the realm master did not start it).
  HealthCheckTest* ServeChangedEntriesList() const { return changed_; }
  void ClearList();

  // The next test service group: from 0x40000000, after 0xFFFFFFFF again.
  uint32_t takeTestGroup();
  // The realm of the vRouter "default", 255 until it was looked up.
  uint8_t defaultRealm() const { return defaultRealm_; }

  // Traces the pending tests (at most 100) under the info bit.
  void DebugHealthCheckTestListEntry(const char* label, const HealthCheckTest* test) const;

  ShcTestTable& cli() { return *cli_; }
  WebShcTestTable& web() { return *web_; }

 private:
  HealthCheckTest* build(cairn::em_Table& table, const cairn::cairn_NamedIndex_t& name, uint32_t address,
                         bool portGiven, uint32_t port, bool vrouterGiven, const cairn::cairn_NamedIndex_t& vrouter);
  bool resolveDefaultRealm(uint8_t subscriber);
  void answerWeb(HealthCheckTest& test, cairn::cairn_err result, bool done, uint32_t status, const char* text);
  void drop(HealthCheckTest* test);

  cairn::em_Lib* agent_;
  std::unique_ptr<ShcTestTable> cli_;
  std::unique_ptr<WebShcTestTable> web_;
  HealthCheckTest* head_ = nullptr;
  HealthCheckTest* tail_ = nullptr;
  HealthCheckTest* changed_ = nullptr;
  uint8_t defaultRealm_ = 255;
  uint32_t nextTestGroup_ = kShcFirstTestGroup;
};

}  // namespace fulcrum
