// The realm master's tables in a running box, held by a test module until
// the health checker's own processes serve them: the process "master"
// registers the profile table with the built-in profile "none" and a
// service group 7 that uses the profile "lst", so that a delete of a profile
// that "lst" lists asks the requester first, and the on-demand test tables,
// whose tests it passes as they are built (/ftl0/master.log). The broker
// learns the tables from the module's document in its own time, and an owner
// it refused tries again only a minute later: the master registers once the
// box test's client has found the tables known.

#include <string>
#include <vector>

#include "cairn/embmgt/em.h"
#include "cairn/embmgt/em_lib.h"
#include "fulcrum/shc_cfg.h"
#include "fulcrum/shc_group_record.h"
#include "fulcrum/shc_profile_record.h"
#include "fulcrum/shc_service_group.h"
#include "fulcrum/shc_test_tables.h"
#include "fulcrum/shc_utility.h"
#include "loadmod/lmdef.h"
#include "ose/bytes.h"
#include "ose/files.h"
#include "utils/dispatch.h"
#include "volume_text.h"

namespace {

using namespace fulcrum;

// vSwitch 1, where the box test's client asks.
constexpr uint32_t kSubRealm = 0x0100;

void addBuiltInProfile(ServerHealthCheckConfig& table) {
  auto* none = static_cast<uint8_t*>(shc_bmalloc(kShcProfileSize));
  ose::put_text(none, kShcProfileName, kShcProfileNameWidth, kShcProfileNone);
  ose::put32(none, kShcProfileType, kShcTypeNone);
  table.AddHealthCheckListEntry(none);
}

void addGroupUsing(ServiceGroupConfig& groups, uint32_t id, const char* profile) {
  std::vector<uint8_t> group(shcRealServiceGroupSize(0));
  ose::put32(group.data(), kShcGroupId, id);
  ose::put_text(group.data(), kShcGroupProfileName, kShcGroupNameWidth, profile);
  groups.AddGroupListEntry(group.data(), kShcOperCreate);
  groups.ClearList();
}

// Stands in for the realm master and a probe that passes the test the last
// request built: the test is started with its group and done at once. Logged to /ftl0/master.log as
// "test <profile> group <id> realm <realm> done <TestDone's answer>".
void passBuiltTest(ServerHealthCheckTest& tests, HealthCheckTest& test) {
  test.testGroup = tests.takeTestGroup();
  tests.AddHealthCheckTestListEntry(&test);
  tests.ClearList();
  const std::string built = std::string("test ") + test.profileName + " group " + std::to_string(test.testGroup) +
                            " realm " + std::to_string(test.realm);
  const int done = tests.TestDone(test.testGroup, 1, nullptr, nullptr);
  const std::string line = built + " done " + std::to_string(done) + "\n";
  const int fd = ose::open("/ftl0/master.log", ose::EFS_O_WRONLY | ose::EFS_O_CREAT | ose::EFS_O_APPEND, 0644);
  ose::write(fd, line.c_str(), line.size());
  ose::close(fd);
}

void master_main(int, char**) {
  utils::Dispatcher* dispatcher = nullptr;
  utils::dispatch_Init(&dispatcher);
  const uint32_t agent = cairn::em_Init(dispatcher, kSubRealm, nullptr);
  ServerHealthCheckConfig table(cairn::em_Lib::fromHandle(agent));
  addBuiltInProfile(table);
  ServiceGroupConfig groups;
  addGroupUsing(groups, 7, "lst");
  table.shc_cfgSetRmRawGroupListPtr(&groups);
  shc_box::awaitVolumeText("/ftl0/client.log", "known\n", 90000);
  table.registerRows();
  ServerHealthCheckTest tests(cairn::em_Lib::fromHandle(agent));
  for (;;) {
    ose::SIGNAL* sig = ose::receive(ose::kAnySignal);
    uint8_t consumed = 0;
    utils::dispatch_DispatchSignal(dispatcher, sig, &consumed);
    if (!consumed) ose::free_buf(&sig);
    table.ClearList();
    if (HealthCheckTest* built = tests.ServeChangedEntriesList()) passBuiltTest(tests, *built);
  }
}

}  // namespace

VAZI_POCDEF(master_main, loadmod::VAZI_ANCHOR_ADDRESS + 0x30, "master", "1.0", 0, master_main, 16384, 20, 0, 65536,
            loadmod::vazi_default_sigsizes, 65536, 0, "%p");
