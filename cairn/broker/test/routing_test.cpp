// Routing in the broker: which registrations a request reaches at each
// virtualization level, the own-requests option, and a copy that cannot be
// had.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "appmgr/signals/pool_info.h"
#include "cairn/broker/process_registry.h"
#include "broker_fixture.h"
#include "cairn/embmgt/signals/cairn_signals.h"
#include "ose/arena.h"
#include "ose/bytes.h"
#include "ose/services.h"

namespace cairn::test {
namespace {

using BrokerRouting = BrokerTest;

TEST_F(BrokerRouting, RegistrationsForEveryVSwitchOrVRouterReachEachOne) {
  run([&] {
    startBroker();
    struct Case {
      const char* what;
      bool vRouterTable;
      uint32_t registered;  // the owner's vSwitch/vRouter word
      uint32_t requested;
      bool reached;
    };
    const Case cases[] = {
        {"a vSwitch table, the same vSwitch", false, 0x0300, 0x0300, true},
        {"a vSwitch table, another vSwitch", false, 0x0300, 0x0500, false},
        {"a vSwitch table, its vRouter does not count", false, 0x0300, 0x0307, true},
        {"a vSwitch table registered for every vSwitch", false, 0xFE00, 0x0500, true},
        {"a vRouter table, the same vRouter", true, 0x0002, 0x0002, true},
        {"a vRouter table, another vRouter", true, 0x0002, 0x0003, false},
        {"a vRouter table, its vSwitch does not count", true, 0x0002, 0x0902, true},
        {"a vRouter table registered for every vRouter", true, 0x0001, 0x0306, true},
    };
    for (const Case& c : cases) {
      SCOPED_TRACE(c.what);
      std::unique_ptr<OwnerOf<VSwitchOwner>> vSwitch;
      std::unique_ptr<OwnerOf<VRouterOwner>> vRouter;
      uint32_t table;
      if (c.vRouterTable) {
        vRouter = std::make_unique<OwnerOf<VRouterOwner>>("owner", c.registered);
        table = smdb_table__brokerTestVRouter.id();
      } else {
        vSwitch = std::make_unique<OwnerOf<VSwitchOwner>>("owner", c.registered);
        table = smdb_table__brokerTestVSwitch.id();
      }
      cairn_Signal_t* answer = ask({CAIRN_GET, table, c.requested, 0, 6, 1, row_id(1)});
      ASSERT_NE(answer, nullptr);
      EXPECT_EQ(result_of(answer), c.reached ? CAIRN_SUCCESS : CAIRN_APP_UNAVAILABLE);
      cairn_free_buf(&answer);
      EXPECT_EQ(c.vRouterTable ? vRouter->table->requests : vSwitch->table->requests, c.reached ? 1 : 0);
    }
  });
}

TEST_F(BrokerRouting, TheOptionDecidesWhetherARegistrantGetsItsOwnRequests) {
  run([&] {
    startBroker();
    for (bool option : {false, true}) {
      SCOPED_TRACE(option ? "with the option" : "without it");
      Owner registrant("registrant");
      registrant.act([&] {
        register_raw(brokerPid, "brokerTestRows", 0, option);
        cairn_Signal_t* request = make_request({CAIRN_GET, smdb_table__brokerTestRows.id(), 0, 0, 6, 8, row_name("a")});
        cairn_send(&request, brokerPid);
        if (option) {
          // The copy comes back to its requester, who answers it.
          cairn_Signal_t* copy = nullptr;
          cairn_receive_w_tmo(5000, Sel{CAIRN_GET}, &copy);
          ASSERT_NE(copy, nullptr);
          EXPECT_EQ(ose::get32(copy, kEnvWord), ose::current_process()) << "the requester's process word";
          ose::put32(copy, kSigNo, CAIRN_RESPONSE);
          ose::put32(copy, kResult, CAIRN_SUCCESS);
          cairn_send(&copy, brokerPid);
        }
        cairn_Signal_t* answer = nullptr;
        cairn_receive_w_tmo(5000, Sel{CAIRN_RESPONSE}, &answer);
        ASSERT_NE(answer, nullptr);
        EXPECT_EQ(result_of(answer), option ? CAIRN_SUCCESS : CAIRN_APP_UNAVAILABLE);
        cairn_free_buf(&answer);
      });
      ose::kill_proc(registrant.pid);
      settle();
    }
  });
}

// The pool service of a card that gives `left` buffers to `caller` and then
// refuses; any other process is served by the OS.
struct StingyPool {
  static inline ose::PROCESS caller = 0;
  static inline int left = 0;
  static ose::OSADDRESS entry(ose::OSADDRESS address, ose::OSADDRESS, ose::OSADDRESS, ose::OSADDRESS) {
    namespace pool = appmgr::pool_info;
    auto* request = reinterpret_cast<uint8_t*>(address);
    if (ose::get32(request, pool::kCaller) != caller) return 0;
    ose::SIGNAL* sig = left-- > 0 ? ose::alloc(ose::get32(request, pool::kSize), 0) : nullptr;
    ose::put32(request, pool::kGiven, sig ? 1 : 0);
    ose::put32(request, pool::kBuffer, sig ? ose::toWord32(sig) : 0);
    return 1;
  }
};

TEST_F(BrokerRouting, ACopyThatCannotBeHadEndsTheRoutingAndTheCopiesSentStayListed) {
  run([&] {
    process_registry registry(ose::current_process());
    // Three registrants of the whole table; their registrations come to
    // this process, which keeps the registry.
    std::vector<ose::PROCESS> registrants;
    const ose::PROCESS self = ose::current_process();
    for (const char* name : {"first", "second", "third"}) {
      registrants.push_back(spawn(name, 16, [self] {
        register_raw(self, "brokerTestRows", 0, false);
        for (;;) {
          ose::SIGNAL* copy = ose::receive(Sel{CAIRN_GET});
          ose::free_buf(&copy);
        }
      }));
    }
    for (size_t i = 0; i < registrants.size(); ++i) {
      cairn_Signal_t* sig = nullptr;
      cairn_receive(Sel{CAIRN_REGISTER}, &sig);
      bool first = false;
      EXPECT_EQ(registry.register_proc(sig, smdb_table__brokerTestRows, 0, first), CAIRN_SUCCESS);
      EXPECT_TRUE(first);
      ose::put32(sig, kSigNo, CAIRN_REG_RESP);
      cairn_send(&sig, cairn_sender(&sig));
    }
    cairn_Signal_t* request = make_request({CAIRN_GET, smdb_table__brokerTestRows.id(), 0, 0, 6, 1, row_name("a")});
    StingyPool::caller = self;
    StingyPool::left = 1;
    ose::bios_install("kos_pool_info", StingyPool::entry);
    std::vector<ose::PROCESS> receivers;
    EXPECT_EQ(registry.send_signal(request, receivers, 0, Virtualization::system, true), CAIRN_RESOURCE_LIMIT);
    EXPECT_EQ(receivers, std::vector<ose::PROCESS>{registrants.front()}) << "the lowest process first";
    StingyPool::left = 3;
    receivers.clear();
    EXPECT_EQ(registry.send_signal(request, receivers, registrants[1], Virtualization::system, true), CAIRN_SUCCESS);
    EXPECT_EQ(receivers, (std::vector<ose::PROCESS>{registrants[0], registrants[2]})) << "not to the requester";
    cairn_free_buf(&request);
  });
}

}  // namespace
}  // namespace cairn::test
