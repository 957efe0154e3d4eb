// The broker's start-up: the process variables, the module groups in their
// order, the ACL module's initialisation of a stand-in of the command
// interpreter's access view, the name published, the start event, and
// requests that came before the loop ran.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cairn/broker/broker.h"
#include "cairn/broker/checks.h"
#include "cairn/broker/events/broker_events.h"
#include "appmgr/shell_daemon.h"
#include "broker_fixture.h"
#include "cairn/platform/ppc/startup_module.h"
#include "cairn/embmgt/signals/cairn_signals.h"
#include "cairn/platform/ppc/platform.h"
#include "ose/bytes.h"
#include "cairn/smdb/smdb_iterator.h"
#include "cairn/smdb/smdb_table.h"
#include "cairn/smdb/type_objects.h"
#include "utils/dispatch.h"
#include "utils/ezns.h"

namespace cairn::test {
namespace {

// What each start-up module saw when it ran.
struct Seen {
  std::string group;
  bool dispatcher;
  bool nameService;
};
std::vector<Seen> g_seen;

class Recorder : public module {
 public:
  Recorder(const char* group, int order) : module(group, order), group_(group) {}
  void module_init() override {
    const ose::PROCESS self = ose::current_process();
    g_seen.push_back(
        {group_, ose::get_envp(self, utils::DISPATCH_HANDLE) != 0, ose::get_envp(self, utils::EZNS_HANDLE) != 0});
  }

 private:
  const char* group_;
};

// Registered in the order that the start-up must not follow.
Recorder g_application("cairn1", 0);
Recorder g_framework("cairn0", 100);

// A stand-in of the command interpreter's view "aclview" over its stored
// access lists "acl": its iterator's initialize is recorded as a step.
class aclview_iterator final : public smdb_iterator {
 public:
  using smdb_iterator::smdb_iterator;
  void initialize() { g_seen.push_back({"aclview_iterator::initialize", env() != nullptr, false}); }
};
int g_aclIterators = 0;  // made of "acl"

const field_properties kAclFields[] = {
    {FIELD_CREATABLE | FIELD_REQUIRED, "profilename", nullptr, "", &smdb_type_paddedKeyText_instance, nullptr, nullptr},
};
extern smdb_table kAclview;
table_properties kAclviewRecord = {{1, 0, 0, 0},
                                   0xC0080400,
                                   0,
                                   0,
                                   "aclview",
                                   "",
                                   kAclFields,
                                   [](cairn_env* env) -> smdb_iterator* { return new aclview_iterator(kAclview, env); },
                                   nullptr,
                                   nullptr,
                                   nullptr,
                                   nullptr,
                                   nullptr};
smdb_table kAclview(kAclviewRecord);
extern smdb_table kAcl;
table_properties kAclRecord = {{1, 0, 0, 0},
                               0xC0080400,
                               0,
                               0,
                               "acl",
                               "",
                               kAclFields,
                               [](cairn_env* env) -> smdb_iterator* {
                                 ++g_aclIterators;
                                 return new smdb_iterator(kAcl, env);
                               },
                               nullptr,
                               nullptr,
                               nullptr,
                               nullptr,
                               nullptr};
smdb_table kAcl(kAclRecord);

// What the interpreter sets in its load module.
const bool g_interpreter = (
    aclview_initialize = [](smdb_iterator& view) { dynamic_cast<aclview_iterator&>(view).initialize(); }, true);

using BrokerStartUp = BrokerTest;

TEST_F(BrokerStartUp, TheStepsInTheirOrder) {
  run([&] {
    appmgr::start_shell_daemon();  // the broker registers its command first
    const ose::PROCESS broker = ose::create_process(
        ose::OS_PRI_PROC, "CAIRNBroker:255.0", [] { broker_main(); }, 0, 20, 0, 0, nullptr, 0, 0);
    // Requests sent before the broker runs wait for its loop.
    send_new(CAIRN_HELLO, broker, 4);
    cairn_Signal_t* early = make_request({CAIRN_GET, 9999, 0, 0, 6, 5, row_id(1)});
    cairn_send(&early, broker);
    ose::start(broker);
    settle();

    ASSERT_EQ(g_seen.size(), 3u);
    EXPECT_EQ(g_seen[0].group, "cairn0");
    EXPECT_EQ(g_seen[1].group, "cairn1");
    for (size_t i = 0; i < 2; ++i) {
      EXPECT_TRUE(g_seen[i].dispatcher) << g_seen[i].group;
      EXPECT_TRUE(g_seen[i].nameService) << g_seen[i].group;
    }
    EXPECT_EQ(g_seen[2].group, "aclview_iterator::initialize") << "the ACL module after the applications' first";
    EXPECT_FALSE(g_seen[2].dispatcher) << "its iterator has no environment";
    EXPECT_EQ(g_aclIterators, 1) << "one of the stored access lists beside it";
    EXPECT_TRUE(std::any_of(registry.holders.begin(), registry.holders.end(),
                            [&](const auto& h) { return h.pid == broker && h.name.rfind("CAIRNBroker", 0) == 0; }));
    EXPECT_EQ(events(cairn_evt_started.id), 1);

    ose::SIGNAL* hello = ose::receive_w_tmo(1000, Sel{CAIRN_HELLO});
    ASSERT_NE(hello, nullptr);
    ose::free_buf(&hello);
    cairn_Signal_t* answer = nullptr;
    cairn_receive_w_tmo(1000, Sel{CAIRN_RESPONSE}, &answer);
    ASSERT_NE(answer, nullptr);
    EXPECT_EQ(result_of(answer), CAIRN_NO_TABLE);
    EXPECT_EQ(ose::get32(answer, kRequestId), 5u);
    cairn_free_buf(&answer);

    std::string version = "unchanged";
    getSoftwareVersion(version);
    EXPECT_EQ(version, "unchanged") << "no VERSION";
    ose::PROCESS main = 0;
    ASSERT_TRUE(ose::hunt("main", 0, &main, nullptr));
    ose::set_env(ose::get_bid(main), "VERSION", "2.0R6");
    getSoftwareVersion(version);
    EXPECT_EQ(version, "2.0R6");

    // A later life of the broker does not initialise the view again.
    ose::kill_proc(broker);
    startBroker();
    EXPECT_EQ(g_seen.size(), 3u);
  });
}

}  // namespace
}  // namespace cairn::test
