// The IP forwarding queries over the fake driver: a route with its counter
// summed over the NPs, the next hop of an inter-realm route, ARP entries,
// and the global and interface statistics, each read within its answer.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "aso_fixture.h"
#include "hal/agent/hal_signals.h"
#include "hal/agent/utils/np4gsx/aso_ipps_objects.h"
#include "ose/bytes.h"

namespace hal::test {
namespace {

constexpr ose::SIGSELECT kRouteReply = 4425, kArpReply = 4429, kGlobalReply = 4433, kInterfaceReply = 4435;

// The IP forwarding module's query tables, on an agent of NP 2, with its
// routing of the IPPS query upcalls (one query of a kind at a time).
struct QueryModule {
  QueryModule()
      : agent(2, agent_plat_type_t::Vorn),
        routes(&agent.vipr),
        route(npdd::np_component_t::IPPS, [this](const npdd::np_upcall_s& u) { deliver(u); }) {
    routes.userHandle = counters.userHandle = arps.userHandle = stats.userHandle = route.handle;
    for (SvcMod_ASO_Object_Table* t :
         std::initializer_list<SvcMod_ASO_Object_Table*>{&routes, &counters, &arps, &stats})
      t->addNp(kNp2 | kNp3);
  }
  void deliver(const npdd::np_upcall_s& u) {
    SvcMod_ASO_Object_Table* t = &stats;
    if (u.type == 4) t = &routes;
    if (u.type == 22) t = &counters;
    if (u.type == 9) t = &arps;
    if (auto* q = static_cast<SvcMod_ASO_Query_Object*>(t->getFirst()))
      q->queryUpcall(np_bit(u.sourceNp), u.correlator, u.completion, u.bytes, u.data);
  }

  TestAnvil agent;
  SvcMod_ASO_FwdQuery_Object_Table routes;
  SvcMod_ASO_EntryCounterQuery_Object_Table counters;
  SvcMod_ASO_ArpQuery_Object_Table arps;
  SvcMod_ASO_CounterQuery_Object_Table stats;
  UpcallRoute route;
};

// Every NP answers with the data `make` gives for it.
FakeNpdd::Answer answering(const std::function<Bytes(uint32_t np)>& make) {
  FakeNpdd::Answer a;
  a.build = [make](const FakeNpdd::Call&, uint32_t np, FakeNpdd::Upcall& u) { u.data = make(np); };
  return a;
}

// An NP's route answer for 10.1.0.0/16.
Bytes route_answer(uint16_t flags, uint32_t noCounter, uint32_t counterIndex) {
  Bytes a(44);
  ose::put16(a.data(), 8, 16);
  ose::put32(a.data(), 12, 0x0A010000);
  ose::put32(a.data(), 20, noCounter);
  ose::put32(a.data(), 24, counterIndex);
  ose::put32(a.data(), 32, 0x77);
  ose::put32(a.data(), 36, 0x0A000001);
  ose::put16(a.data(), 40, 0x021);
  ose::put16(a.data(), 42, flags);
  return a;
}

Bytes counter_answer(uint32_t high, uint32_t low) {
  Bytes a(20);
  ose::put32(a.data(), 12, high);
  ose::put32(a.data(), 16, low);
  return a;
}

class AsoIppsQuery : public AsoTest {
 protected:
  void runQueries(const std::function<void()>& body) { runModule(queries, body); }
  // Sends the object process a request of `bytes` renumbered to `reply`,
  // with its realm or scope at 28 and its byte 32; a step takes it.
  void sendRequest(ose::SIGSELECT reply, ose::OSBUFSIZE bytes, uint32_t word28 = 0, uint8_t byte32 = 0) {
    ose::SIGNAL* sig = ose::alloc(bytes, reply);
    std::fill_n(reinterpret_cast<uint8_t*>(sig) + 4, bytes - 4, 0);
    ose::put32(sig, 28, word28);
    ose::put8(sig, 32, byte32);
    ose::send(&sig, process->pid);
  }
  // The route query of realm 3 for 10.1.0.0/16 on NP 2.
  void queryRoute(bool countersWanted) {
    sendRequest(kRouteReply, SvcMod_ASO_FwdQuery_Object::kReplyBytes, 3, countersWanted ? 1 : 0);
    act([&] {
      SvcMod_ASO_FwdQuery_Object* q = queries->routes.add(key(0x0A010000, 16));
      q->m_entryCounterTable = &queries->counters;
      q->m_address = 0x0A010000;
      q->m_prefixLength = 16;
      q->m_realm = 3;
      q->requestSig = process->take(kRouteReply);
      q->query(kNp2);
    });
    settle();
  }
  // The answers of `number` the test was sent, in order.
  static std::vector<Bytes> answers(ose::SIGSELECT number) {
    std::vector<Bytes> out;
    while (ose::SIGNAL* sig = ose::receive_w_tmo(10, Sel{number})) {
      const auto* b = reinterpret_cast<const uint8_t*>(sig);
      out.emplace_back(b, b + ose::sigsize(&sig));
      ose::free_buf(&sig);
    }
    return out;
  }
  std::unique_ptr<QueryModule> queries;
};

TEST_F(AsoIppsQuery, ARouteWithACounterAnswersOnceWithTheCounterSummedOverTheNps) {
  runQueries([&] {
    act([&] { queries->agent.vipr.addRealm(3)->createIfEntry(0x80000001, &queries->agent)->m_viprIfId = 0x5021; });
    driver->answer(NpddCall::ipps_query_ucForwardingEntry, answering([](uint32_t) { return route_answer(0, 0, 55); }));
    driver->answer(NpddCall::ipps_query_genericCounterValues,
                   answering([](uint32_t np) { return np == 2 ? counter_answer(0, 5) : counter_answer(1, 7); }));
    queryRoute(true);
    auto routeQueries = driver->callsOf(NpddCall::ipps_query_ucForwardingEntry);
    ASSERT_EQ(routeQueries.size(), 1u);
    EXPECT_EQ(routeQueries[0].targets, kNp2);
    EXPECT_EQ(routeQueries[0].records, (Bytes{0, 16, 0, 0, 0x0A, 0x01, 0, 0, 3, 0, 0, 0}));
    auto counterQueries = driver->callsOf(NpddCall::ipps_query_genericCounterValues);
    ASSERT_EQ(counterQueries.size(), 1u);
    EXPECT_EQ(counterQueries[0].targets, kNp2 | kNp3);
    EXPECT_EQ(counterQueries[0].records, (Bytes{0, 0, 0, 55, 0, 1, 0, 0}));

    auto replies = answers(kRouteReply);
    ASSERT_EQ(replies.size(), 1u) << "answered once, after the counter";
    const uint8_t* r = replies[0].data();
    EXPECT_EQ(ose::get8(r, HalHeader::kStatus), HalHeader::kStatusOk);
    EXPECT_EQ(ose::get32(r, 48), 0x0A010000u);
    EXPECT_EQ(ose::get16(r, 52), 16);
    EXPECT_EQ(ose::get32(r, 56), 0x0A000001u);
    EXPECT_EQ(ose::get32(r, 60), 0x5021u);
    EXPECT_EQ(ose::get32(r, 64), 0x77u);
    EXPECT_EQ(ose::get64(r, 72), (uint64_t{1} << 32) + 12);
    EXPECT_TRUE(queries->routes.objects.empty());
    EXPECT_TRUE(queries->counters.objects.empty());
  });
}

TEST_F(AsoIppsQuery, WithoutACounterOrWithoutCountersWantedTheRouteAnswersAtOnce) {
  for (const bool counter : {false, true}) {
    SCOPED_TRACE(counter ? "counter not wanted" : "no counter");
    runQueries([&] {
      driver->answer(NpddCall::ipps_query_ucForwardingEntry,
                     answering([&](uint32_t) { return route_answer(0, counter ? 0 : 1, 55); }));
      queryRoute(!counter);
      EXPECT_EQ(callsOf(NpddCall::ipps_query_genericCounterValues), 0u);
      auto replies = answers(kRouteReply);
      ASSERT_EQ(replies.size(), 1u);
      EXPECT_EQ(ose::get64(replies[0].data(), 72), 0u);
      EXPECT_EQ(ose::get32(replies[0].data(), 60), 0u) << "no interface of that context";
    });
  }
}

TEST_F(AsoIppsQuery, AnInterRealmRouteTakesTheNextHopOfItsRouteObject) {
  for (const bool present : {false, true}) {
    SCOPED_TRACE(present ? "route object present" : "route object absent");
    runQueries([&] {
      act([&] {
        SvcMod_VIPR_RealmInfo* realm = queries->agent.vipr.addRealm(3);
        SvcMod_ASO_Fwd_Object* route = realm->m_fwdTable->add(key(present ? 0x0A010000 : 0x0A020000, 16));
        route->m_nextHop = 0x0B000001;
      });
      driver->answer(NpddCall::ipps_query_ucForwardingEntry,
                     answering([](uint32_t) { return route_answer(SvcMod_ASO_Fwd_Object::kTargetBladePort, 1, 0); }));
      queryRoute(false);
      auto replies = answers(kRouteReply);
      ASSERT_EQ(replies.size(), 1u);
      EXPECT_EQ(ose::get32(replies[0].data(), 56), present ? 0x0B000001u : 0u);
      EXPECT_EQ(ringCount("Unable to determine NHIP for IRR Route, realm: 3, 10.1.0.0/16"), present ? 0 : 1);
    });
  }
}

TEST_F(AsoIppsQuery, AShortRouteAnswerOrReplyFillsNothing) {
  runQueries([&] {
    driver->answer(NpddCall::ipps_query_ucForwardingEntry, answering([](uint32_t) {
                     Bytes a = route_answer(0, 0, 55);
                     a.resize(40);
                     return a;
                   }));
    queryRoute(true);
    auto replies = answers(kRouteReply);
    ASSERT_EQ(replies.size(), 1u);
    EXPECT_EQ(ose::get32(replies[0].data(), 48), 0u);
    EXPECT_EQ(callsOf(NpddCall::ipps_query_genericCounterValues), 0u) << "no counter was read from the answer";
    EXPECT_EQ(ringCount("SvcMod_ASO_FwdQuery_Object{0x0A010000:0x00000010}: answer of 40 bytes, 44 needed"), 1);
  });
}

TEST_F(AsoIppsQuery, AnArpQueryCopiesTheMacWithinTheAnswer) {
  for (const uint32_t length : {24u, 14u}) {
    SCOPED_TRACE(length);
    runQueries([&] {
      driver->answer(NpddCall::ipps_query_arpEntry, answering([&](uint32_t) {
                       Bytes a(length);
                       for (uint32_t i = 9; i < length; ++i) a[i] = uint8_t(0xA0 + i);
                       return a;
                     }));
      sendRequest(kArpReply, 52);
      act([&] {
        SvcMod_ASO_ArpQuery_Object* q = queries->arps.add(key(0x0A010203, 0x21));
        q->m_realm = 3;
        q->m_interface = 0x21;
        q->m_address = 0x0A010203;
        q->requestSig = process->take(kArpReply);
        q->query(kNp2);
      });
      settle();
      auto queriesSent = driver->callsOf(NpddCall::ipps_query_arpEntry);
      ASSERT_EQ(queriesSent.size(), 1u);
      EXPECT_EQ(queriesSent[0].records, (Bytes{0, 3, 0, 0, 0, 0, 0, 0x21, 0x0A, 0x01, 0x02, 0x03}));
      auto replies = answers(kArpReply);
      ASSERT_EQ(replies.size(), 1u);
      const Bytes mac(replies[0].begin() + 44, replies[0].begin() + 50);
      EXPECT_EQ(mac, length == 24 ? (Bytes{0xA9, 0xAA, 0xAB, 0xAC, 0xAD, 0xAE}) : Bytes(6, 0));
    });
  }
}

// A statistics answer record: status, id, value.
void put_record(Bytes& a, uint16_t id, uint64_t value, uint8_t status = 0) {
  const size_t at = a.size();
  a.resize(at + SvcMod_ASO_CounterQuery_Object::kAnswerBytes);
  ose::put8(a.data(), at, status);
  ose::put16(a.data(), at + 2, id);
  ose::put32(a.data(), at + 12, uint32_t(value >> 32));
  ose::put32(a.data(), at + 16, uint32_t(value));
}

TEST_F(AsoIppsQuery, StatisticsAskTheirCountersAndAddTheAnswersByCounterId) {
  const struct {
    ose::SIGSELECT reply;
    std::vector<uint16_t> ids;
    uint32_t scope;
  } kinds[] = {
      {kGlobalReply, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 13, 10, 11, 12, 256, 257, 1280, 1281}, 0x0300},
      {kInterfaceReply, {512, 513, 1792, 1793, 1794, 1795, 1796, 1797, 1798, 1799}, 0x044},
  };
  for (const auto& k : kinds) {
    SCOPED_TRACE(k.reply);
    runQueries([&] {
      const bool global = k.reply == kGlobalReply;
      driver->answer(NpddCall::ipps_query_counterValues, answering([&](uint32_t np) {
                       Bytes a;
                       if (global) {
                         put_record(a, 12, 7);
                         put_record(a, 13, 9);
                         put_record(a, 3, 0x100000002);  // 32-bit: the low word
                         put_record(a, 999, 1);
                         put_record(a, 4, 5, 1);  // not status 0
                         put_record(a, 1280, 0x100000002);
                       } else {
                         put_record(a, 513, 0x100000002);
                         put_record(a, 1799, 3);
                         put_record(a, 700, 1);
                       }
                       if (np == 3) a.resize(a.size() - 30);  // a record and a half short
                       return a;
                     }));
      sendRequest(k.reply, 120, 0x0300, 2);
      act([&] {
        SvcMod_ASO_CounterQuery_Object* q = queries->stats.add(key(1));
        q->m_context = 0x044;
        q->requestSig = process->take(k.reply);
        q->query(kNp2 | kNp3);
      });
      settle();
      auto sent = driver->callsOf(NpddCall::ipps_query_counterValues);
      ASSERT_EQ(sent.size(), 1u);
      ASSERT_EQ(sent[0].count, k.ids.size());
      for (size_t i = 0; i < k.ids.size(); ++i) {
        const uint8_t* r = sent[0].records.data() + i * SvcMod_ASO_CounterQuery_Object::kRecordBytes;
        EXPECT_EQ(ose::get16(r, 0), k.ids[i]) << i;
        EXPECT_EQ(ose::get32(r, 4), k.scope) << i;
        EXPECT_EQ(ose::get8(r, 8), 2) << i;
      }
      auto replies = answers(k.reply);
      ASSERT_EQ(replies.size(), 1u);
      const uint8_t* r = replies[0].data();
      if (global) {
        EXPECT_EQ(ose::get32(r, 92), 14u) << "id 12, from both NPs";
        EXPECT_EQ(ose::get32(r, 88), 18u) << "id 13";
        EXPECT_EQ(ose::get32(r, 52), 4u) << "id 3: the low words";
        EXPECT_EQ(ose::get64(r, 104), 0x100000002u) << "id 1280: NP 3's record was cut short";
        EXPECT_EQ(ose::get32(r, 56), 0u) << "a record with a status is skipped";
        EXPECT_EQ(ringCount("unknown global counter id =999"), 2);
      } else {
        EXPECT_EQ(ose::get64(r, 48), 0x200000004u) << "id 513";
        EXPECT_EQ(ose::get64(r, 112), 3u) << "id 1799: NP 3's record was cut short";
        EXPECT_EQ(ringCount("unknown intf counter id: 700"), 1);
      }
    });
  }
}

}  // namespace
}  // namespace hal::test
