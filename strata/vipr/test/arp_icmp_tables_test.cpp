// The tables of the ARP and ICMP documents, served by the IP layer of
// vRouter 5 from its interfaces' caches and its ICMP, as the broker routes
// their requests.
#include <gtest/gtest.h>

#include <cstring>
#include <optional>
#include <tuple>

#include "engine_fixture.h"
#include "strata/vipr/vipr_arp_tables.h"

namespace strata::test {
namespace {

using cairn::test::put_u32;

// The fields of the ARP tables: loLayer and netAddr, then the rest.
enum : uint32_t { kLoLayer = 256, kNetAddr = 257, kPhysAddr = 258, kTypeSnmp = 259, kType = 260 };

const Mac kStatic = {0x00, 0xAA, 0xBB, 0xCC, 0xDD, 0x01};

std::function<void(cairn::cairn_SignalBuffer&)> keys(uint32_t lower, uint32_t address) {
  return [=](cairn::cairn_SignalBuffer& b) {
    put_u32(b, kLoLayer, lower);
    put_u32(b, kNetAddr, address);
  };
}

std::function<void(cairn::cairn_SignalBuffer&)> staticRow(uint32_t lower, uint32_t address, std::optional<Mac> mac) {
  return [=](cairn::cairn_SignalBuffer& b) {
    put_u32(b, kLoLayer, lower);
    put_u32(b, kNetAddr, address);
    if (!mac) return;
    cairn::cairn_MacAddress_t value;
    std::memcpy(value.octets, mac->data(), 6);
    b.putTag(kPhysAddr);
    cairn::toSignal(value, b);
  };
}

Mac macIn(const RowAnswer& a) {
  Mac mac{};
  auto it = a.fields.find(kPhysAddr);
  if (it != a.fields.end() && it->second.size() >= 6) std::memcpy(mac.data(), it->second.data(), 6);
  return mac;
}

class ArpIcmpTables : public EngineTest {
 protected:
  // Port 1 holds 10.1.1.5 static, 10.1.1.7 an application's and 10.1.1.9
  // learned; port 2 none; port 3 (10.3.3.1/24) 10.3.3.9 learned.
  void start() {
    ASSERT_NO_FATAL_FAILURE(startRouter());
    ASSERT_EQ(addAddress(ethPort(3), 0x0A030301, 0xFFFFFF00), 0u);
    arpFromAgent(ethPort(1), request(0x0A010109, kNeighbour, 0x0A010101));
    arpFromAgent(ethPort(3), request(0x0A030309, kNeighbour, 0x0A030301));
    onCache(ethPort(1), [](ArpCacheImpl& arp) { arp.arp_addAppEntry(0x0A010107); });
    ASSERT_EQ(row(cairn::CAIRN_CREATE, "ip_arp_static", staticRow(ethPort(1), 0x0A010105, kStatic)).result, 0u);
  }
};

TEST_F(ArpIcmpTables, TheDynamicTableWalksByInterfaceThenAddressAndTellsTheKinds) {
  run({}, [&] {
    ASSERT_NO_FATAL_FAILURE(start());
    using Row = std::tuple<uint32_t, uint32_t, uint32_t, uint32_t, Mac>;  // lower, address, SNMP kind, kind, MAC
    std::vector<Row> walked;
    uint32_t lower = 0, address = 0;
    for (int i = 0; i < 10; ++i) {
      const RowAnswer a = row(cairn::CAIRN_NEXT, "ip_arp_dynamic", keys(lower, address));
      if (a.result != 0) {
        EXPECT_EQ(a.result, 37u) << "the end of the walk";
        break;
      }
      lower = a.u32(kLoLayer);
      address = a.u32(kNetAddr);
      walked.emplace_back(lower, address, a.u32(kTypeSnmp), a.u32(kType), macIn(a));
    }
    const std::vector<Row> expected = {
        {ethPort(1), 0x0A010105, 4, 4, kStatic},
        {ethPort(1), 0x0A010107, 3, 5, Mac{}},
        {ethPort(1), 0x0A010109, 3, 3, kNeighbour},
        {ethPort(3), 0x0A030309, 3, 3, kNeighbour},
    };
    EXPECT_EQ(walked, expected);

    const RowAnswer got = row(cairn::CAIRN_GET, "ip_arp_dynamic", keys(ethPort(1), 0x0A010109));
    EXPECT_EQ(got.result, 0u);
    EXPECT_EQ(macIn(got), kNeighbour);
    EXPECT_EQ(row(cairn::CAIRN_GET, "ip_arp_dynamic", keys(ethPort(1), 0x0A010108)).result, 37u);
    EXPECT_EQ(row(cairn::CAIRN_GET, "ip_arp_dynamic", keys(ethPort(7), 0x0A010109)).result, 37u);
    // A walk from an interface that is not there goes on with the next one.
    const RowAnswer after = row(cairn::CAIRN_NEXT, "ip_arp_dynamic", keys(ethPort(2), 0x0A0202FF));
    EXPECT_EQ(after.u32(kLoLayer), ethPort(3));
    EXPECT_EQ(after.u32(kNetAddr), 0x0A030309u);
  });
}

TEST_F(ArpIcmpTables, AStaticEntryTakesTheAddressAndARemovalTakesAnyKind) {
  run({}, [&] {
    ASSERT_NO_FATAL_FAILURE(start());
    // Over the learned entry, keeping its MAC when none is given.
    ASSERT_EQ(row(cairn::CAIRN_MODIFY, "ip_arp_static", staticRow(ethPort(1), 0x0A010109, std::nullopt)).result, 0u);
    ArpAddr e;
    ASSERT_TRUE(entry(ethPort(1), 0x0A010109, &e));
    EXPECT_EQ(e.dynamic, 0);
    EXPECT_EQ(Mac(std::to_array(e.physAddr)), kNeighbour);
    EXPECT_EQ(agent->arp.count({5, 0x0A010109}), 1u) << "written to the network processor at once";
    // Over the application's entry: static, still the application's.
    ASSERT_EQ(row(cairn::CAIRN_CREATE, "ip_arp_static", staticRow(ethPort(1), 0x0A010107, kStatic)).result, 0u);
    ASSERT_TRUE(entry(ethPort(1), 0x0A010107, &e));
    EXPECT_EQ(e.dynamic, 0);
    EXPECT_EQ(e.application, 1);
    // And its MAC changes again although an application wants it.
    const Mac changed = {0x00, 0xAA, 0xBB, 0xCC, 0xDD, 0x02};
    ASSERT_EQ(row(cairn::CAIRN_MODIFY, "ip_arp_static", staticRow(ethPort(1), 0x0A010107, changed)).result, 0u);
    ASSERT_TRUE(entry(ethPort(1), 0x0A010107, &e));
    EXPECT_EQ(e.dynamic, 0);
    EXPECT_EQ(e.application, 1);
    EXPECT_EQ(Mac(std::to_array(e.physAddr)), changed);

    const RowAnswer noIf = row(cairn::CAIRN_CREATE, "ip_arp_static", staticRow(ethPort(7), 0x0A070701, kStatic));
    EXPECT_EQ(noIf.result, 35u);
    EXPECT_EQ(noIf.message, 1u) << "Must add interface before arp entry.";
    EXPECT_EQ(noIf.errors, (std::vector<uint32_t>{0}));

    // A learned entry goes by the static table's key too.
    EXPECT_EQ(row(cairn::CAIRN_DELETE, "ip_arp_static", keys(ethPort(3), 0x0A030309)).result, 0u);
    EXPECT_FALSE(entry(ethPort(3), 0x0A030309));
    EXPECT_EQ(row(cairn::CAIRN_DELETE, "ip_arp_static", keys(ethPort(3), 0x0A030309)).result, 37u);
    EXPECT_EQ(row(cairn::CAIRN_DELETE, "ip_arp_static", keys(ethPort(7), 0x0A030309)).result, 37u);

    // A full cache of configured entries refuses one more.
    onCache(ethPort(3), [](ArpCacheImpl& arp) {
      for (uint32_t i = 1; arp.arp_counters()->entries < ArpCacheImpl::kMaxEntries; ++i) {
        ArpAddr a;
        a.netAddr = 0x0A030000 + i;
        arp.arp_addEntry(a);
      }
    });
    EXPECT_EQ(row(cairn::CAIRN_CREATE, "ip_arp_static", staticRow(ethPort(3), 0x0A03FF01, kStatic)).result, 41u);
    EXPECT_FALSE(entry(ethPort(3), 0x0A03FF01));
  });
}

TEST_F(ArpIcmpTables, TheStatisticsRowsAreTheCachesCountersInOrder) {
  run({}, [&] {
    ASSERT_NO_FATAL_FAILURE(start());
    onCache(ethPort(1), [](ArpCacheImpl& arp) {
      ArpCounters& c = arp.counters();
      c = {c.entries, 11, 12, 13, 14, 15, 16, 17, 18};
    });
    const RowAnswer a =
        row(cairn::CAIRN_GET, "ip_arp_stats", [](cairn::cairn_SignalBuffer& b) { put_u32(b, kLoLayer, ethPort(1)); });
    ASSERT_EQ(a.result, 0u);
    std::vector<uint32_t> values;
    for (uint32_t tag = 257; tag <= 265; ++tag) values.push_back(a.u32(tag));
    EXPECT_EQ(values, (std::vector<uint32_t>{3, 11, 12, 13, 14, 15, 16, 17, 18}));
    std::vector<uint32_t> walked;
    for (uint32_t lower = 0;;) {
      const RowAnswer n =
          row(cairn::CAIRN_NEXT, "ip_arp_stats", [&](cairn::cairn_SignalBuffer& b) { put_u32(b, kLoLayer, lower); });
      if (n.result != 0) {
        EXPECT_EQ(n.result, 37u);
        break;
      }
      lower = n.u32(kLoLayer);
      walked.push_back(lower);
    }
    EXPECT_EQ(walked, (std::vector<uint32_t>{ethPort(1), ethPort(2), ethPort(3)}));
    EXPECT_EQ(
        row(cairn::CAIRN_GET, "ip_arp_stats", [](cairn::cairn_SignalBuffer& b) { put_u32(b, kLoLayer, ethPort(7)); })
            .result,
        37u);
  });
}

TEST_F(ArpIcmpTables, TheSettingsRefuseARequestTimeoutOfZeroAndTheirRemovalRestoresTheDefaults) {
  run({}, [&] {
    ASSERT_NO_FATAL_FAILURE(start());
    const RowAnswer zero = row(cairn::CAIRN_MODIFY, "ip_arp_settings", [](cairn::cairn_SignalBuffer& b) {
      put_u32(b, 256, 60);
      put_u32(b, 258, 0);
    });
    EXPECT_EQ(zero.result, 35u);
    EXPECT_EQ(zero.errors, (std::vector<uint32_t>{2}));
    ASSERT_EQ(row(cairn::CAIRN_CREATE, "ip_arp_settings",
                  [](cairn::cairn_SignalBuffer& b) {
                    put_u32(b, 256, 60);
                    put_u32(b, 257, 5);
                    put_u32(b, 258, 3);
                    b.putTag(259);
                    cairn::toSignal(false, b);
                  })
                  .result,
              0u);
    const auto settingsOf = [&](uint32_t lower) {
      ArpSettings s;
      onCache(lower, [&](ArpCacheImpl& arp) { s = arp.settings(); });
      return std::make_tuple(s.agingTimeout, s.retryCount, s.requestTimeout, s.checkForDuplicateMacs);
    };
    EXPECT_EQ(settingsOf(ethPort(1)), std::make_tuple(60u, 5u, 3u, uint8_t(0)));
    EXPECT_EQ(settingsOf(ethPort(3)), std::make_tuple(60u, 5u, 3u, uint8_t(0)));
    ASSERT_EQ(addAddress(ethPort(4), 0x0A040401, 0xFFFFFF00), 0u);
    EXPECT_EQ(settingsOf(ethPort(4)), std::make_tuple(60u, 5u, 3u, uint8_t(0))) << "a new cache copies them";
    ASSERT_EQ(row(cairn::CAIRN_DELETE, "ip_arp_settings", {}).result, 0u);
    EXPECT_EQ(settingsOf(ethPort(1)), std::make_tuple(300u, 2u, 2u, uint8_t(0))) << "the duplicate check kept";
  });
}

TEST_F(ArpIcmpTables, AFlushTakesTheDynamicEntriesOfOneOrEveryInterface) {
  run({}, [&] {
    ASSERT_NO_FATAL_FAILURE(start());
    arpFromAgent(ethPort(1), reply(0x0A010107, kNeighbour, 0x0A010101, macOf(ethPort(1))));
    arpFromAgent(ethPort(1), request(0x0A010108, kNeighbour, 0x0A010101));
    const auto flush = [&](std::function<void(cairn::cairn_SignalBuffer&)> fill) {
      return row(cairn::CAIRN_CREATE, "arp_flush", std::move(fill)).result;
    };
    EXPECT_EQ(flush([](cairn::cairn_SignalBuffer& b) {
                put_u32(b, 256, ethPort(1));
                put_u32(b, 257, 0x0A010108);
              }),
              0u);
    EXPECT_FALSE(entry(ethPort(1), 0x0A010108));
    EXPECT_TRUE(entry(ethPort(1), 0x0A010109));
    EXPECT_EQ(flush([](cairn::cairn_SignalBuffer& b) { put_u32(b, 256, ethPort(3)); }), 0u);
    EXPECT_FALSE(entry(ethPort(3), 0x0A030309));
    EXPECT_TRUE(entry(ethPort(1), 0x0A010109)) << "only that interface";
    arpFromAgent(ethPort(3), request(0x0A030309, kNeighbour, 0x0A030301));
    const int asked = requestsFor(0x0A010107);
    EXPECT_EQ(flush({}), 0u);
    EXPECT_FALSE(entry(ethPort(1), 0x0A010109));
    EXPECT_FALSE(entry(ethPort(3), 0x0A030309));
    EXPECT_TRUE(entry(ethPort(1), 0x0A010105)) << "static entries stay";
    EXPECT_TRUE(entry(ethPort(1), 0x0A010107)) << "the application's stays";
    pass(100);
    EXPECT_EQ(requestsFor(0x0A010107), asked + 1) << "and is asked for again";
    EXPECT_EQ(flush([](cairn::cairn_SignalBuffer& b) { put_u32(b, 256, ethPort(7)); }), 37u);
  });
}

TEST_F(ArpIcmpTables, IcmpSettingsAndCountersAreTheirTablesFields) {
  run({}, [&] {
    ASSERT_NO_FATAL_FAILURE(start());
    const auto cfg = [&] {
      IcmpConfig c;
      act([&] { c = *ip->icmp().icmp_config(); });
      return std::make_tuple(c.replyToEchos, c.sendDestUnreachs, c.sendTimeExceeds, c.sendParamProbs, c.replyToMasks);
    };
    EXPECT_EQ(cfg(), std::make_tuple(1, 0, 1, 0, 1));
    ASSERT_EQ(row(cairn::CAIRN_MODIFY, "icmp_cfg",
                  [](cairn::cairn_SignalBuffer& b) {
                    b.putTag(257);
                    cairn::toSignal(true, b);
                    b.putTag(260);
                    cairn::toSignal(false, b);
                  })
                  .result,
              0u);
    EXPECT_EQ(cfg(), std::make_tuple(1, 1, 1, 0, 0));
    // The saved row comes back as a create.
    ASSERT_EQ(row(cairn::CAIRN_CREATE, "icmp_cfg",
                  [](cairn::cairn_SignalBuffer& b) {
                    b.putTag(256);
                    cairn::toSignal(false, b);
                  })
                  .result,
              0u);
    EXPECT_EQ(cfg(), std::make_tuple(0, 1, 1, 0, 0));

    // Every counter its own value: in, errors, in by type 0 to 18 (100 + t),
    // out, errors, out by type (200 + t).
    act([&] {
      auto& c = const_cast<IcmpCounters&>(*ip->icmp().icmp_counters());
      c.inMsgs = 1;
      c.inErrors = 2;
      c.outMsgs = 3;
      c.outErrors = 4;
      for (uint32_t t = 0; t < IcmpCounters::kTypes; ++t) {
        c.inByType[t] = 100 + t;
        c.outByType[t] = 200 + t;
      }
    });
    const RowAnswer stats = row(cairn::CAIRN_GET, "icmp_stats", {});
    ASSERT_EQ(stats.result, 0u);
    std::vector<uint32_t> values;
    for (uint32_t tag = 256; tag < 256 + 30; ++tag) values.push_back(stats.u32(tag));
    const std::vector<uint32_t> byType = {3, 11, 12, 4, 5, 8, 0, 13, 14, 17, 18, 9, 10};
    std::vector<uint32_t> expected = {1, 2};
    for (uint32_t t : byType) expected.push_back(100 + t);
    expected.insert(expected.end(), {3, 4});
    for (uint32_t t : byType) expected.push_back(200 + t);
    EXPECT_EQ(values, expected);
  });
}

TEST_F(ArpIcmpTables, AnOwnerThatIsNoIpLayerAnswersNothingThere) {
  run({}, [&] {
    ASSERT_NO_FATAL_FAILURE(start());
    LayerProcess eth("eth.9", LayerDescr::ld_find(kEth), 0x900);
    settle();
    std::vector<std::unique_ptr<cairn::em_Table>> owned;
    eth.act([&] {
      for (ShareTable which : {ShareTable::ip_arp_stats, ShareTable::icmp_stats}) {
        owned.push_back(makeArpIcmpTable(*eth.layer, which, cairn::OWNER, cairn::kDefaultSubRealm));
        owned.back()->registerRows();
      }
    });
    pass(20);
    for (const char* table : {"ip_arp_stats", "icmp_stats"}) {
      SCOPED_TRACE(table);
      const RowAnswer a = askRow(eth.pid, {cairn::CAIRN_GET, tableId(table), 0, 0, cairn::CAIRN_SIG_VERSION, 9,
                                           [](cairn::cairn_SignalBuffer& b) { put_u32(b, kLoLayer, ethPort(1)); }});
      EXPECT_EQ(a.result, 37u);
    }
    eth.act([&] { owned.clear(); });
  });
}

}  // namespace
}  // namespace strata::test
