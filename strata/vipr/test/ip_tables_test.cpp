// The IP tables of the engines' factory and the table checks the IP layer
// makes itself: the MIB-II addresses, the redirect-traffic address and its
// write, the vRouter's and vSwitch's admin state, the interface tables'
// answers to stacking results and removals.
#include <gtest/gtest.h>

#include <algorithm>

#include "cairn/embmgt/signals/cairn_signals.h"
#include "engine_fixture.h"
#include "strata/layer/layer_types.h"
#include "strata/vipr/vipr_evt.h"
#include "strata/vipr/vipr_ip_tables.h"
#include "strata/vipr/vipr_tables.h"

namespace strata::test {
namespace {

using Buffer = cairn::cairn_SignalBuffer;
using cairn::test::put_u32;

constexpr uint32_t kOwn1 = 0x0A010101, kOwn2 = 0x0A020201;

// Fills a request with the one key of the address tables, tag 256. The address is captured by
// value because the returned function runs after this one has returned.
std::function<void(Buffer&)> address(uint32_t a) {
  return [a](Buffer& b) { put_u32(b, 256, a); };
}

// A provisioning row of `index` with its admin state.
std::function<void(Buffer&)> provisioning(uint32_t index, uint32_t adminState) {
  // Tag 256 carries the index and a name built from it, so index 5 is sent as 5 with "vr5"; the
  // admin state goes at tag 259, and the fields between are left out.
  return [=](Buffer& b) {
    const std::string name = "vr" + std::to_string(index);
    b.putTag(256);
    cairn::toSignal(cairn::cairn_NamedIndex_t(index, name.c_str()), b);
    put_u32(b, 259, adminState);
  };
}

class IpTables : public EngineTest {
 protected:
  // Needs an existing interface over `lower`, as the lookup's result is dereferenced at once. The
  // state is copied out inside act(), so the caller holds no pointer into the layer.
  LayerIfState stateOf(uint32_t lower) {
    LayerIfState state{};
    act([&] { state = ip->l_findIfConn({lower})->lif_getState(); });
    return state;
  }
};

TEST_F(IpTables, TheMibAddressesOfAVRouterAndNoneOfTheManagementOne) {
  run({}, [&] {
    ASSERT_NO_FATAL_FAILURE(startRouter());
    const RowAnswer got = row(cairn::CAIRN_GET, "ipAddrMib", address(kOwn2));
    ASSERT_EQ(got.result, 0u);
    EXPECT_EQ(got.u32(257), ifIndexOf(ethPort(2)).word) << "the interface's own ifIndex";
    EXPECT_EQ(got.u32(258), 0xFFFFFF00u);
    EXPECT_EQ(got.u32(259), 1u);
    EXPECT_EQ(got.u32(260), 1500u);
    // Zero lies below both addresses, so NEXT from it must give the smallest, kOwn1.
    const RowAnswer first = row(cairn::CAIRN_NEXT, "ipAddrMib", address(0));
    ASSERT_EQ(first.result, 0u);
    EXPECT_EQ(first.u32(256), kOwn1);
    EXPECT_EQ(row(cairn::CAIRN_NEXT, "ipAddrMib", address(kOwn2)).result, 37u);
    EXPECT_EQ(row(cairn::CAIRN_GET, "ipAddrMib", address(0x0A010109)).result, 37u);
  });
}

TEST_F(IpTables, TheManagementVRouterShowsNoMibAddresses) {
  run({}, [&] {
    ASSERT_NO_FATAL_FAILURE(startManagement());
    EXPECT_EQ(row(cairn::CAIRN_GET, "ipAddrMib", address(0x0A000001)).result, 37u);
    // NEXT from zero would find any address there is, so 37 here means that the whole table is
    // empty, not just that one key is missing.
    EXPECT_EQ(row(cairn::CAIRN_NEXT, "ipAddrMib", address(0)).result, 37u);
  });
}

TEST_F(IpTables, TheRedirectAddressIsTheLayersAndItsRowIsWrittenWhenItChanges) {
  run({}, [&] {
    ASSERT_NO_FATAL_FAILURE(startRouter());
    uint32_t current = 0;
    act([&] { current = ip->redirectTraffic(); });
    EXPECT_EQ(current, kOwn1) << "the smallest address";
    EXPECT_EQ(row(cairn::CAIRN_GET, "ipRedirectTraffic", address(kOwn1)).result, 0u);
    // Unlike ipAddrMib, where NEXT from the last address answers 37, a NEXT keyed by the current
    // redirect address still answers 0.
    EXPECT_EQ(row(cairn::CAIRN_NEXT, "ipRedirectTraffic", address(kOwn1)).result, 0u);
    EXPECT_EQ(row(cairn::CAIRN_GET, "ipRedirectTraffic", address(kOwn2)).result, 37u);
    EXPECT_EQ(row(cairn::CAIRN_CREATE, "ipRedirectTraffic", address(kOwn2)).result, 0u);
    EXPECT_EQ(row(cairn::CAIRN_GET, "ipRedirectTraffic", address(kOwn2)).result, 37u) << "a create changes nothing";
    cairn::test::FakeTable& stored = *broker.table("ipRedirectTraffic");
    EXPECT_EQ(stored.rows.size(), 1u) << "written at the change";
    // Creates and deletes are summed because a change of address does both: it makes the new key's
    // row and removes the old one's.
    const int writes = broker.received[cairn::CAIRN_CREATE] + broker.received[cairn::CAIRN_DELETE];
    act([&] { ip->vipr_updateRedirectTraffic(); });
    EXPECT_EQ(broker.received[cairn::CAIRN_CREATE] + broker.received[cairn::CAIRN_DELETE], writes)
        << "the current address writes nothing";
    // The address is the row's key: the row of a new address is made (the
    // store has no row of that key to modify).
    broker.refuseRows("ipRedirectTraffic", cairn::CAIRN_CREATE, cairn::CAIRN_CMD_FAILED, 1);
    // Flags kOwn2 as the redirect address: tags 256 and 257 are the row's keys, 259 the flag, and
    // the mask at 258 is left out. The refusal above has to be in place first, since this change
    // sets off the write. With the new row refused and the old one deleted, the stored rows go
    // from 1 to 0.
    ASSERT_EQ(row(cairn::CAIRN_MODIFY, "ipIfAddr",
                  [](Buffer& b) {
                    put_u32(b, 256, ethPort(2));
                    put_u32(b, 257, kOwn2);
                    b.putTag(259);
                    cairn::toSignal(true, b);
                  })
                  .result,
              0u);
    pass(20);
    act([&] { current = ip->redirectTraffic(); });
    EXPECT_EQ(current, kOwn2) << "the flagged address";
    EXPECT_EQ(texts(vipr_evt_ip_redirect_traffic_update_failed.id).size(), 1u) << "the refused write";
    EXPECT_EQ(stored.rows.size(), 0u) << "the previous address's row went";
  });
}

TEST_F(IpTables, TheVRoutersAdminStateTakesItsInterfacesDownAndUp) {
  run({}, [&] {
    ASSERT_NO_FATAL_FAILURE(startRouter());
    // Sends the row straight to the IP layer as an observer's notice. The answer is 0 even for a
    // row of another vRouter, so it does not tell whether the row was applied; the interface
    // states must be checked as well.
    const auto observed = [&](const char* table, uint32_t index, uint32_t adminState) {
      return askRow(ipPid, {cairn::CAIRN_MODIFY, tableId(table), subRealm(), cairn::CAIRN_FLAG_OBSERVER,
                            cairn::CAIRN_SIG_VERSION, 9, provisioning(index, adminState)})
          .result;
    };
    EXPECT_EQ(observed("realmConfig", 6, 3), 0u);
    EXPECT_EQ(stateOf(ethPort(1)), kUp) << "another vRouter's row";
    EXPECT_EQ(observed("realmConfig", 5, 3), 0u);
    EXPECT_EQ(stateOf(ethPort(1)), kDown);
    EXPECT_EQ(stateOf(ethPort(2)), kDown);
    act([&] { EXPECT_EQ(ip->l_getState(), kDown); });
    // The vRouter must be up again before the vSwitch's row is tried, or the kDown expected at the
    // end would hold without that row having done anything.
    EXPECT_EQ(observed("realmConfig", 5, 1), 0u);
    pass(20);
    EXPECT_EQ(stateOf(ethPort(1)), kUp);
    act([&] { EXPECT_EQ(ip->l_getState(), kUp) << "its self test"; });
    EXPECT_EQ(observed("subscriberConfig", 0, 3), 0u);
    EXPECT_EQ(stateOf(ethPort(2)), kDown) << "the vSwitch's row";
  });
}

TEST_F(IpTables, StackingResultsAndRemovalsAnswerTheirCodes) {
  run({}, [&] {
    ASSERT_NO_FATAL_FAILURE(startRouter());
    struct Case {
      uint32_t result;  // class and code
      cairn::cairn_err answer;
    };
    // The class is in the upper 16 bits and the code in the lower: 0x10007 is class 1, code 7, and
    // still a success. In class 2, code 0 answers CAIRN_NO_ENTRY and the other codes tried answer
    // CAIRN_INVALID_FIELD.
    const Case cases[] = {
        {0, cairn::CAIRN_SUCCESS},
        {0x10007, cairn::CAIRN_SUCCESS},
        {0x20000, cairn::CAIRN_NO_ENTRY},
        {0x20005, cairn::CAIRN_INVALID_FIELD},
        {0x2000B, cairn::CAIRN_INVALID_FIELD},
        {0x20063, cairn::CAIRN_INVALID_FIELD},
    };
    for (const Case& c : cases) {
      // The trace shows the result in decimal: 0x20005 appears as 131077.
      SCOPED_TRACE(c.result);
      act([&] {
        ipIfAddTable& table = *ip->ipIfAdd();
        // The cases share the layer's one table object, so each starts from a reset state and its
        // field flag comes from its own response.
        table.resetState();
        EXPECT_EQ(table.stackConnectResp(c.result), c.answer);
        EXPECT_EQ(table.fieldFlagged(ipIfAddBaseTable::loLayer_fx), c.answer == cairn::CAIRN_INVALID_FIELD);
      });
    }
    // A row for an interface that exists answers 38.
    EXPECT_EQ(viaBroker(cairn::CAIRN_CREATE, "ipIfAdd", ifAddRow(ethPort(1))).result, 38u);
    // An address the layer does not have answers 37.
    EXPECT_EQ(row(cairn::CAIRN_DELETE, "ipIfAddr", addrRow(ethPort(1), 0x0A010109)).result, 37u);
  });
}

TEST_F(IpTables, RemovingAVlansIfCfgRowRemovesItsInterfaceAndItsStoredRow) {
  run({}, [&] {
    ASSERT_NO_FATAL_FAILURE(startRouter());
    lower("vlan.5");
    const uint32_t vlan = makeIfIndex(makeLayerId(kVlan, 10)).word;
    const uint32_t otherVlan = makeIfIndex(makeLayerId(kVlan, 11)).word;
    ASSERT_EQ(viaBroker(cairn::CAIRN_CREATE, "ipIfAdd", ifAddRow(vlan)).result, 0u);
    ASSERT_NE(dnlink(vlan), nullptr) << "the interface over the VLAN";
    const cairn::test::FakeTable& stored = *broker.table("ipIfAdd");
    // A stored row starts with its first field's tag and length, 4 bytes each, so the word at
    // offset 8 is the value of that field, the lower layer's ifIndex.
    const auto storedOver = [&](uint32_t lower) {
      return std::any_of(stored.rows.begin(), stored.rows.end(),
                         [&](const auto& r) { return ose::get32(r.second.data(), 8) == lower; });
    };
    ASSERT_TRUE(storedOver(vlan));
    // The VLAN's if_cfg row goes, as the VLAN layer's removal takes it: the
    // observer removes the interface and its ipIfAdd row.
    const auto ifCfgRow = [](uint32_t index) { return [index](Buffer& b) { put_u32(b, 256, index); }; };
    // The other VLAN's row goes first, while the interface still exists: this shows that the
    // observer compares the index and does not act on just any if_cfg removal.
    EXPECT_EQ(viaBroker(cairn::CAIRN_DELETE, "if_cfg", ifCfgRow(otherVlan)).result, 0u);
    EXPECT_NE(dnlink(vlan), nullptr) << "another VLAN's row changes nothing";
    EXPECT_EQ(viaBroker(cairn::CAIRN_DELETE, "if_cfg", ifCfgRow(vlan)).result, 0u);
    EXPECT_EQ(dnlink(vlan), nullptr) << "the interface removed";
    EXPECT_FALSE(storedOver(vlan)) << "its stored ipIfAdd row removed";
    EXPECT_TRUE(storedOver(ethPort(1))) << "the other rows stay";
  });
}

}  // namespace
}  // namespace strata::test
