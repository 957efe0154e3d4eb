// Routing in the broker: which registrations a request reaches at each
// virtualization level, the own-requests option, an owner's own change, a
// copy that cannot be had, and a request handed over.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <initializer_list>
#include <vector>

#include "cairn/broker/events/broker_events.h"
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

// An owner that writes a row of its own table through the broker (so that
// the observers hear of it) applies the change itself: the broker sends it
// no copy, takes the change as written and tells the observers. A read of
// its own rows still finds nobody else to answer (above).
TEST_F(BrokerRouting, AnOwnersOwnChangeIsTakenAndTheObserversHearOfIt) {
  run([&] {
    startBroker();
    Holder owner("owner", brokerPid);
    Holder observer("observer", brokerPid, "brokerTestRows", true);
    uint32_t id = 40;
    for (ose::SIGSELECT number : {CAIRN_CREATE, CAIRN_MODIFY, CAIRN_DELETE}) {
      SCOPED_TRACE(number);
      const size_t ownerHeld = owner.held(), observerHeld = observer.held();
      owner.send(make_request({number, smdb_table__brokerTestRows.id(), 0, 0, 6, ++id, row_name("a")}));
      ASSERT_EQ(owner.held(), ownerHeld + 1) << "its answer alone, no copy of its own request";
      EXPECT_EQ(owner.number(ownerHeld), CAIRN_RESPONSE);
      EXPECT_EQ(owner.word(ownerHeld, kRequestId), id);
      EXPECT_EQ(owner.result(ownerHeld), CAIRN_SUCCESS);
      ASSERT_EQ(observer.held(), observerHeld + 1);
      EXPECT_EQ(observer.number(observerHeld), number);
      EXPECT_EQ(observer.text_of(observerHeld, 256), "a");
    }
    EXPECT_EQ(
        events(cairn_evt_create_failed.id) + events(cairn_evt_modify_failed.id) + events(cairn_evt_delete_failed.id),
        0);
  });
}

// Registrants of the whole table, one per name, whose registrations come to
// the calling process, which keeps `registry`; each hands every get it
// receives to `take`, which frees it.
std::vector<ose::PROCESS> register_whole_table(process_registry& registry, std::initializer_list<const char*> names,
                                               const std::function<void(ose::SIGNAL*)>& take) {
  std::vector<ose::PROCESS> registrants;
  const ose::PROCESS self = ose::current_process();
  for (const char* name : names) {
    registrants.push_back(spawn(name, 16, [self, take] {
      register_raw(self, "brokerTestRows", 0, false);
      for (;;) take(ose::receive(Sel{CAIRN_GET}));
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
  return registrants;
}

void free_copy(ose::SIGNAL* copy) { ose::free_buf(&copy); }

TEST_F(BrokerRouting, ACopyThatCannotBeHadEndsTheRoutingAndTheCopiesSentStayListed) {
  run([&] {
    process_registry registry(ose::current_process());
    const ose::PROCESS self = ose::current_process();
    const std::vector<ose::PROCESS> registrants =
        register_whole_table(registry, {"first", "second", "third"}, free_copy);
    cairn_Signal_t* request = make_request({CAIRN_GET, smdb_table__brokerTestRows.id(), 0, 0, 6, 1, row_name("a")});
    int left = 1;
    StingyPool::refuses = [&](ose::PROCESS caller, ose::OSBUFSIZE) { return caller == self && left-- <= 0; };
    ose::bios_install("kos_pool_info", StingyPool::entry);
    std::vector<ose::PROCESS> receivers;
    EXPECT_EQ(registry.send_signal(request, receivers, 0, Virtualization::system, true), CAIRN_RESOURCE_LIMIT);
    EXPECT_EQ(receivers, std::vector<ose::PROCESS>{registrants.front()}) << "the lowest process first";
    left = 3;
    receivers.clear();
    EXPECT_EQ(registry.send_signal(request, receivers, registrants[1], Virtualization::system, true), CAIRN_SUCCESS);
    EXPECT_EQ(receivers, (std::vector<ose::PROCESS>{registrants[0], registrants[2]})) << "not to the requester";
    cairn_free_buf(&request);
    StingyPool::refuses = nullptr;
  });
}

// A request that is handed over goes itself to the one process it is for,
// listed once though both of the table's lookups find its registration; to
// two it goes as copies, and without the hand-over as a copy.
TEST_F(BrokerRouting, AHandedOverRequestGoesItselfToItsOneReceiver) {
  run([&] {
    process_registry registry(ose::current_process());
    std::vector<const void*> received;
    const auto keep_address = [&](ose::SIGNAL* sig) {
      received.push_back(sig);
      ose::free_buf(&sig);
    };
    std::vector<ose::PROCESS> registrants = register_whole_table(registry, {"first"}, keep_address);
    struct Case {
      const char* what;
      size_t receivers;
      bool handOver;
      bool goesItself;
    };
    const Case cases[] = {
        {"one receiver, handed over", 1, true, true},
        {"one receiver, kept", 1, false, false},
        {"two receivers, handed over", 2, true, false},
    };
    for (const Case& c : cases) {
      SCOPED_TRACE(c.what);
      if (registrants.size() < c.receivers)
        registrants.push_back(register_whole_table(registry, {"second"}, keep_address).front());
      received.clear();
      cairn_Signal_t* request = make_request({CAIRN_GET, smdb_table__brokerTestRows.id(), 0, 0, 6, 1, row_name("a")});
      const void* const sent = request;
      std::vector<ose::PROCESS> receivers;
      EXPECT_EQ(registry.send_signal(request, receivers, 0, Virtualization::system, true, c.handOver), CAIRN_SUCCESS);
      std::sort(registrants.begin(), registrants.end());
      EXPECT_EQ(receivers, registrants);
      EXPECT_EQ(request == nullptr, c.goesItself);
      for (int waited = 0; received.size() < registrants.size() && waited < 5000; ++waited) ose::delay(1);
      ASSERT_EQ(received.size(), registrants.size());
      EXPECT_EQ(received.front() == sent, c.goesItself);
      cairn_free_buf(&request);
    }
  });
}

}  // namespace
}  // namespace cairn::test
