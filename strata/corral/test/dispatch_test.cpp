// The process's dispatch of the data path's replies: the replies about one
// object, taken only from their peer and within their size, an absent
// object reported, and the parked answers looked at after every reply.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "cairn/embmgt/signals/cairn_signals.h"
#include "corral_fixture.h"
#include "duza/osmapi/fake_osm.h"
#include "duza/osmapi/osmapi.h"
#include "ose/bytes.h"

namespace strata::test {
namespace {

class CorralDispatch : public CorralTest {
 protected:
  // A Corral in fake mode, whose HAL replies come from its own process, with
  // a test table of `kind`.
  void withFakeHal(uint16_t kind, const std::function<void(CorralProcess&, TestTable&)>& body) {
    std::filesystem::create_directories(root.path() + "/ftl0");
    std::ofstream(root.path() + "/ftl0/cfgUtil") << "FAKE_OUT_HAL \"1\"\n";
    run([&] {
      startCorralBroker();
      CorralProcess process(kTestVSwitch);
      TestTable* table = add_test_table(process, kind);
      body(process, *table);
    });
  }
  // A HAL reply of `number` (`bytes` long, status `status`, identifier
  // `id` at `at`), sent to the Corral by itself or, with `stranger`, by the
  // test.
  static void reply(CorralProcess& process, ose::SIGSELECT number, ose::OSBUFSIZE bytes, ose::OSBUFSIZE at, uint32_t id,
                    uint8_t status = 0, bool stranger = false) {
    const auto make = [=] {
      ose::SIGNAL* sig = ose::alloc(bytes, number);
      std::memset(reinterpret_cast<uint8_t*>(sig) + 4, 0, bytes - 4);
      ose::put8(sig, 12, status);
      if (at + 4 <= bytes) ose::put32(sig, at, id);
      return sig;
    };
    if (stranger) {
      ose::SIGNAL* sig = make();
      ose::send(&sig, process.pid);
    } else {
      process.act([&] {
        ose::SIGNAL* sig = make();
        ose::send(&sig, ose::current_process());
      });
    }
    settle();
  }
  static cairn::test::Request create(uint32_t table, const std::string& name, uint32_t index) {
    return host_request(cairn::CAIRN_CREATE, table, name, index, cairn::CAIRN_FLAG_PUSH);
  }
};

TEST_F(CorralDispatch, RepliesAboutAVirtualServiceChangeItsRecord) {
  withFakeHal(kKindVirtualService, [&](CorralProcess& process, TestTable& t) {
    FrontEnd user(broker.pid(), create(tableId("Host_Table"), "web", 5));
    t.entities.findEntity(5)->flags |= kEntityWaitHal;
    reply(process, 0x11ab, 40, 32, 0x00000005);
    EXPECT_TRUE(hasLine("Hal VS Disable resp - web"));
    EXPECT_FALSE(t.entities.findEntity(5)->flags & kEntityWaitHal);
    reply(process, 0x11ad, 36, 32, 0x00000005, 1);
    EXPECT_TRUE(hasLine("Hal VS Delete resp failed"));
    ASSERT_NE(t.entities.findEntity(5), nullptr);
    reply(process, 0x11ad, 36, 32, 0x00000005);
    EXPECT_TRUE(hasLine("Hal VS Delete resp - web"));
    EXPECT_EQ(t.entities.findEntity(5), nullptr);
    EXPECT_EQ(events(corral_evt_hal_ack_invalid_id.id), 0);
  });
}

TEST_F(CorralDispatch, AReplyForAnAbsentObjectRaisesItsEvent) {
  withFakeHal(kKindRealService, [&](CorralProcess& process, TestTable&) {
    reply(process, 0x11db, 44, 40, 0x00000009);
    const SeenEvent* e = last(corral_evt_hal_ack_invalid_id.id);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->text(loadmod::EVT_HEADER_BYTES), "RS");
    EXPECT_EQ(e->word(loadmod::EVT_HEADER_BYTES + 12), 9u);
    EXPECT_EQ(e->word(loadmod::EVT_HEADER_BYTES + 16), 0x11dbu);
    // A static NAT add reply for an absent entry only goes.
    reply(process, 0x11cb, 36, 32, 0x00000003);
    EXPECT_EQ(events(corral_evt_hal_ack_invalid_id.id), 1);
  });
}

TEST_F(CorralDispatch, RepliesFromOthersOrTooShortAreDropped) {
  withFakeHal(kKindVirtualService, [&](CorralProcess& process, TestTable& t) {
    FrontEnd user(broker.pid(), create(tableId("Host_Table"), "web", 5));
    reply(process, 0x11ad, 36, 32, 0x00000005, 0, true);
    EXPECT_NE(t.entities.findEntity(5), nullptr);
    reply(process, 0x11ad, 34, 32, 0x00000005);
    EXPECT_NE(t.entities.findEntity(5), nullptr);
    EXPECT_TRUE(hasLine("HAL reply 0x11ad too short"));
    EXPECT_EQ(events(corral_evt_hal_ack_invalid_id.id), 0);
  });
}

TEST_F(CorralDispatch, ParkedAnswersAreLookedAtAfterEveryHandledReply) {
  withFakeHal(kKindHost, [&](CorralProcess& process, TestTable& t) {
    t.pending.insert("web");
    FrontEnd user(broker.pid(), create(tableId("Host_Table"), "web", 5));
    EXPECT_FALSE(user.answered());
    t.pending.clear();
    reply(process, 0x11d1, 36, 32, 0);  // changes nothing
    EXPECT_TRUE(hasLine("Hal Snat Del resp"));
    // The end of the progress output, then the answer.
    EXPECT_TRUE(await([&] { return user.answered(); }));
    EXPECT_EQ(user.results, (std::vector<uint32_t>{0}));
  });
}

TEST_F(CorralDispatch, SignalsThatComeWhileTheLayerWaitsOnTheBrokerWaitTheirTurn) {
  withFakeHal(kKindHost, [&](CorralProcess& process, TestTable&) {
    process.act([&] {
      Corral& c = *process.corral;
      for (ose::SIGSELECT number : {ose::SIGSELECT(0x11d1), ose::SIGSELECT(0x11c7)}) {
        ose::SIGNAL* sig = ose::alloc(36, number);
        std::memset(reinterpret_cast<uint8_t*>(sig) + 4, 0, 32);
        ose::send(&sig, ose::current_process());
      }
      // A client request through the broker waits for its answer.
      c.realmConfigTable->get();
      c.LOGEVT(7, "client request answered");
    });
    settle();
    const std::vector<std::string> lines = debugLines();
    auto at = [&](const char* text) { return std::find(lines.begin(), lines.end(), text) - lines.begin(); };
    EXPECT_LT(at("client request answered"), at("Hal Snat Del resp"));
    EXPECT_LT(at("Hal Snat Del resp"), at("Hal Dnat Del resp"));
    EXPECT_LT(at("Hal Dnat Del resp"), std::ptrdiff_t(lines.size()));
  });
}

TEST_F(CorralDispatch, ASubscriberManagerCompletionForAnAbsentPolicyNamesItsKind) {
  withFakeHal(kKindHost, [&](CorralProcess& process, TestTable&) {
    duza::test::FakeOsm osm(kTestVSwitch);
    osm.start();
    settle();
    ASSERT_NE(process.corral->osmData, nullptr);
    ASSERT_EQ(process.corral->osmData->osmPid, osm.pid());
    process.act([&] { duza::osmapi_DeletePP(process.corral->osmData, 7); });
    settle();
    const SeenEvent* e = last(corral_evt_osm_ack_invalid_id.id);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->text(loadmod::EVT_HEADER_BYTES), "PP");
    EXPECT_EQ(e->word(loadmod::EVT_HEADER_BYTES + 12), 7u);
    EXPECT_EQ(e->word(loadmod::EVT_HEADER_BYTES + 16), 0x2131u);
    // The same completion from anyone else is dropped.
    ose::SIGNAL* forged = ose::alloc(12, 0x2131);
    ose::put32(forged, 8, 7);
    ose::send(&forged, process.pid);
    settle();
    EXPECT_EQ(events(corral_evt_osm_ack_invalid_id.id), 1);
  });
}

// Every signal the process takes only from its peer, sent by a stranger: each
// is freed with its line, no field of it read, and the process serves on.
TEST_F(CorralDispatch, EverySignalOfAPeerFromAStrangerIsFreedWithItsLine) {
  struct Case {
    ose::SIGSELECT number;
    ose::OSBUFSIZE size;
    const char* line;  // the start of the line that drops it
  };
  const Case cases[] = {
      {kCorralShutdownRequest, 16, "Shutdown request from 0x"},
      {kCorralInitComplete, 4, "Init complete notice from 0x"},
      {kCorralTimerTick, 4, "Tick from 0x"},
      {kHalCorralRegisterReply, 32, "HAL registration reply from 0x"},
      {0x11ab, 40, "HAL reply 0x11ab from 0x"},
      {0x11ad, 36, "HAL reply 0x11ad from 0x"},
      {0x11d9, 36, "HAL reply 0x11d9 from 0x"},
      {0x11db, 44, "HAL reply 0x11db from 0x"},
      {0x11c1, 36, "HAL reply 0x11c1 from 0x"},
      {0x11cb, 36, "HAL reply 0x11cb from 0x"},
      {0x11c7, 36, "HAL reply 0x11c7 from 0x"},
      {0x11d1, 36, "HAL reply 0x11d1 from 0x"},
      {0x2121, 12, "Subscriber manager completion 0x2121 from 0x"},
      {0x212b, 12, "Subscriber manager completion 0x212b from 0x"},
  };
  withFakeHal(kKindVirtualService, [&](CorralProcess& process, TestTable& t) {
    FrontEnd user(broker.pid(), create(tableId("Host_Table"), "web", 5));
    for (const Case& c : cases) {
      ose::SIGNAL* sig = ose::alloc(c.size, c.number);
      std::memset(reinterpret_cast<uint8_t*>(sig) + 4, 0, c.size - 4);
      if (c.size >= 36) ose::put32(sig, 32, 5);
      ose::send(&sig, process.pid);
      settle();
      const std::vector<std::string> lines = debugLines();
      EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [&](const std::string& l) { return l.starts_with(c.line); }))
          << c.line;
    }
    ASSERT_NE(process.corral, nullptr);
    EXPECT_NE(t.entities.findEntity(5), nullptr);
    EXPECT_FALSE(hasLine("Hal VS Delete resp - web"));
    EXPECT_FALSE(hasLine("Shutdown request"));
    EXPECT_EQ(events(corral_evt_hal_ack_invalid_id.id), 0);
    EXPECT_EQ(events(corral_evt_osm_ack_invalid_id.id), 0);
  });
}

}  // namespace
}  // namespace strata::test
