// The IP interface toward its lower layer: its registration with the agent,
// the addresses the virtual-services layer pushes, virtual routers, the ARP
// answer decision, access lists, and the system-ping registration.
#include <gtest/gtest.h>

#include <cstring>

#include "agent_fixture.h"
#include "cairn/embmgt/signals/cairn_signals.h"
#include "strata/layer/lcm.h"
#include "strata/vipr/vipr_lcm.h"
#include "strata/vipr/vipr_tables.h"
#include "vipr_fixture.h"

namespace strata::test {
namespace {

using cairn::CAIRN_CREATE;

constexpr uint32_t kEvtBadSetPolRtsMsg = 0x2e0021, kEvtRmPolicyNotPresent = 0x2e0025;
// The virtual-services layer of vRouter 5 and its downlink 1.
const LayerIfIndex kCorralDnlink = makeIfIndex(makeLayerId(kCorral, 5), makeLayerIfId(kDownlink, 1));

// The IP layer of vRouter 5 with the broker, the agent and the lower layer eth.1 around it, and a
// fake virtual-services layer as its peer. The tests send the peer's signals with push(), read the
// answers through `corral`, and look into the layer's own objects inside act().
class Downlinks : public ViprTest {
 protected:
  void start() {
    installShare();
    startBroker();
    startAgent();
    // The lower layer is there before the IP layer starts, and the pass() at the end lets their
    // first exchange run.
    lower("eth.1");
    startIp(5);
    pass(50);
  }
  uint32_t addAddress(uint32_t lower, uint32_t address, uint32_t mask) {
    // Each request has an id of its own, counted up from 201, so that an answer belongs to one
    // request.
    const RowAnswer a = askRow(broker.pid(), {CAIRN_CREATE, tableId("ipIfAddr"), subRealm(), 0,
                                              cairn::CAIRN_SIG_VERSION, ++id_, addrRow(lower, address, mask)});
    pass(20);
    return a.result;
  }
  // The virtual-services layer connects to a new downlink of the layer;
  // the downlink's index.
  LayerIfIndex connectCorral() {
    // The peer's handler only frees what arrives. The tests look at the signals afterwards through
    // last() and count().
    corral = std::make_unique<FakePeer>("corral.5", [](ose::SIGNAL** sig) { ose::free_buf(sig); });
    // Downlink 0 as the destination asks for a new downlink. The peer names its own interface and
    // process here, and later pushes are held against both.
    ose::SIGNAL* req = LCM_connRqst::make(makeIfIndex(makeLayerId(kIp, 5), makeLayerIfId(kDownlink, 0)), kCorralDnlink,
                                          corral->pid, 0);
    ose::send_w_s(&req, corral->pid, ipPid);
    pass(20);
    const auto* resp = corral->last(LCM_connResp::kNumber);
    // No answer and a refusal both give an index whose word is 0, which the tests check before
    // they go on.
    if (!resp || ose::get32(resp->data(), LCM_connResp::kResult) != 0) return {};
    return {ose::get32(resp->data(), LCM_connResp::kResponder)};
  }
  // A push of the virtual-services layer: `number` with `count` at +20 and
  // `body` from +24, from `from` (its own process by default).
  void push(ose::SIGSELECT number, LayerIfIndex to, uint16_t count, const std::vector<uint8_t>& body,
            ose::PROCESS from = 0, uint32_t source = kCorralDnlink.word) {
    const ose::OSBUFSIZE size = ose::OSBUFSIZE(24 + body.size());
    ose::SIGNAL* sig = ose::alloc(size, number);
    // Clears everything after the signal number, which takes the first four bytes and was set by
    // alloc().
    std::memset(reinterpret_cast<uint8_t*>(sig) + 4, 0, size - 4);
    ose::put32(sig, VIPR_LCM::kDest, to.word);
    ose::put32(sig, VIPR_LCM::kSource, source);
    // The count is the caller's and is not derived from the body, so a test can claim more entries
    // than it sends.
    ose::put16(sig, VIPR_LCM_polRts::kCount, count);
    std::memcpy(reinterpret_cast<uint8_t*>(sig) + 24, body.data(), body.size());
    // The signal is sent in the name of another process: the layer looks at the sender, and the
    // test's own process would not pass as the peer.
    ose::send_w_s(&sig, from ? from : corral->pid, ipPid);
    pass(5);
  }
  // One policy entry: the id as two 32-bit words, the high one first, then address and mask at
  // their offsets; the other bytes are 0. Without a mask the address is a single host.
  static std::vector<uint8_t> entry(uint64_t id, uint32_t address, uint32_t mask = 0xFFFFFFFF) {
    std::vector<uint8_t> e(ViprPolicyEntry::kSize, 0);
    ose::put32(e.data(), 0, uint32_t(id >> 32));
    ose::put32(e.data(), 4, uint32_t(id));
    ose::put32(e.data(), ViprPolicyEntry::kAddress, address);
    ose::put32(e.data(), ViprPolicyEntry::kMask, mask);
    return e;
  }
  // The body of a removal: bare ids of 8 bytes each. 0x1000000FF goes out as the words 1 and 0xFF.
  static std::vector<uint8_t> ids(std::initializer_list<uint64_t> list) {
    std::vector<uint8_t> out;
    for (uint64_t id : list) {
      uint8_t b[8];
      ose::put32(b, 0, uint32_t(id >> 32));
      ose::put32(b, 4, uint32_t(id));
      out.insert(out.end(), b, b + 8);
    }
    return out;
  }
  static std::vector<uint8_t> cat(std::vector<uint8_t> a, const std::vector<uint8_t>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
  }
  // The statuses of the last acknowledgement.
  std::vector<uint32_t> ackStatuses() const {
    const auto* ack = corral->last(VIPR_LCM_ackPolRts);
    if (!ack) return {};
    std::vector<uint32_t> out;
    const uint32_t n = ose::get16(ack->data(), VIPR_LCM_ackPolRtsSig::kCount);
    // The entries start at byte 24 and take 16 bytes each: the 8-byte id, then the status. The
    // second status is therefore at 24 + 16 + 8 = 48.
    for (uint32_t i = 0; i < n; ++i) out.push_back(ose::get32(ack->data(), 24 + 16 * i + 8));
    return out;
  }

  std::unique_ptr<FakePeer> corral;

 private:
  uint32_t id_ = 200;
};

// Follows one list of addresses through set, remove and change. In the acknowledgements status 4
// means done and 0 failed, and there is one status for each entry in the order of the push.
TEST_F(Downlinks, PushedAddressesAreAcknowledgedEntryByEntry) {
  run({}, [&] {
    start();
    const LayerIfIndex lif = connectCorral();
    ASSERT_NE(lif.word, 0u);
    pass(50);

    push(VIPR_LCM_setPolRts, lif, 2, cat(entry(0x100000001, 0x14000001), entry(0x100000002, 0x14000002)));
    const auto* ack = corral->last(VIPR_LCM_ackPolRts);
    ASSERT_NE(ack, nullptr);
    EXPECT_EQ(ack->size(), 40u + 16 * 2);
    EXPECT_EQ(ose::get16(ack->data(), 20), 2u);
    EXPECT_EQ(ose::get32(ack->data(), 12), kCorralDnlink.word);
    EXPECT_EQ(ose::get32(ack->data(), 16), lif.word);
    // Byte 28 is the low word of the first entry's id: 0x100000001 gives 1.
    EXPECT_EQ(ose::get32(ack->data(), 24 + 4), 1u) << "the first id";
    EXPECT_EQ(ackStatuses(), (std::vector<uint32_t>{4, 4}));
    // The downlink is found by the peer's index, not by the one connectCorral() returned.
    ViprDnlink* vs = dnlink(kCorralDnlink.word);
    ASSERT_NE(vs, nullptr);
    act([&] { EXPECT_EQ(vs->vdl_addresses().size(), 2u); });

    // A subnet the interface has: done, nothing added.
    push(VIPR_LCM_setPolRts, lif, 1, entry(0x100000003, 0x14000001));
    // The entry has a new id but the address and mask of the first one. It is acknowledged like a
    // success, and the list keeps its two addresses.
    EXPECT_EQ(ackStatuses(), (std::vector<uint32_t>{4}));
    act([&] { EXPECT_EQ(vs->vdl_addresses().size(), 2u); });

    // Removing an unknown id: failed, with its event.
    push(VIPR_LCM_rmPolRts, lif, 2, ids({0x100000002, 0x1000000FF}));
    // The entries stand for themselves: the known id is removed although the other one in the same
    // push fails.
    EXPECT_EQ(ackStatuses(), (std::vector<uint32_t>{4, 0}));
    EXPECT_EQ(events(kEvtRmPolicyNotPresent), 1);
    act([&] {
      ASSERT_EQ(vs->vdl_addresses().size(), 1u);
      EXPECT_EQ(vs->vdl_addresses().front().address, 0x14000001u);
    });

    // A change replaces the address.
    push(VIPR_LCM_changePolRts, lif, 0, entry(0x100000001, 0x14000009));
    // The change was sent with a count of 0, and its one entry is acknowledged all the same.
    EXPECT_EQ(ackStatuses(), (std::vector<uint32_t>{4}));
    act([&] {
      ASSERT_EQ(vs->vdl_addresses().size(), 1u);
      EXPECT_EQ(vs->vdl_addresses().front().address, 0x14000009u);
      // A pushed address is marked as owned by another layer, and the mark is still there after
      // the change.
      EXPECT_EQ(vs->vdl_addresses().front().flags & IpIfAddr::kOwnedByOther, IpIfAddr::kOwnedByOther);
    });
  });
}

// Each push breaks one condition and keeps the others: the length, the source interface, the
// sending process. Each adds one event, so the expected totals go 1, 2, 3.
TEST_F(Downlinks, APushThatIsNotThePeersOrShorterThanItsCountIsDropped) {
  run({}, [&] {
    start();
    const LayerIfIndex lif = connectCorral();
    ASSERT_NE(lif.word, 0u);
    pass(50);
    // Taken before the bad pushes: the same number at the end shows that none of them was
    // answered, not even with a failure.
    const int acks = corral->count(VIPR_LCM_ackPolRts);
    push(VIPR_LCM_setPolRts, lif, 3, entry(1, 0x14000001));
    EXPECT_EQ(events(kEvtBadSetPolRtsMsg), 1) << "three entries claimed, one there";
    // The 0 leaves the peer's own process as the sender, so only the source index is wrong.
    push(VIPR_LCM_setPolRts, lif, 1, entry(2, 0x14000002), 0, 0x10059999);
    EXPECT_EQ(events(kEvtBadSetPolRtsMsg), 2) << "from another interface";
    FakePeer stranger("stranger");
    // Here the source index is the peer's and only the process is not.
    push(VIPR_LCM_setPolRts, lif, 1, entry(3, 0x14000003), stranger.pid);
    EXPECT_EQ(events(kEvtBadSetPolRtsMsg), 3) << "from another process";
    EXPECT_EQ(corral->count(VIPR_LCM_ackPolRts), acks);
    ViprDnlink* vs = dnlink(kCorralDnlink.word);
    act([&] { EXPECT_TRUE(vs->vdl_addresses().empty()); });
  });
}

TEST_F(Downlinks, VirtualRoutersTellTheAgentWhenTheyBecomeMaster) {
  run({}, [&] {
    start();
    ASSERT_EQ(addAddress(ethPort(1), 0x0A010101, 0xFFFFFF00), 0u);
    ViprDnlink* lif = dnlink(ethPort(1));
    // The virtual MAC of VRRP for IPv4, whose last byte is the VRID, here 7.
    const uint8_t mac[6] = {0, 0, 0x5e, 0, 1, 7};
    act([&] {
      // The router's state is set before its address is added, as in the ARP test below.
      EXPECT_EQ(lif->vdl_updateVrrpState(7, IpVrrpEntry::kBackup), kViprOk);
      EXPECT_EQ(lif->vdl_addVrrpAddr(0x0A0101FE, 7, mac), kViprOk);
    });
    EXPECT_EQ(agent->count(hal::HalViprVrrpStateReq::kNumber), 0) << "backup is no change";
    act([&] { lif->vdl_updateVrrpState(7, IpVrrpEntry::kMaster); });
    ASSERT_EQ(agent->count(hal::HalViprVrrpStateReq::kNumber), 1);
    const auto* vrrp = agent->last(hal::HalViprVrrpStateReq::kNumber);
    EXPECT_EQ(vrrp->u32(hal::HalViprVrrpStateReq::kIfIndex), ethPort(1));
    // The agent is told 1 for master.
    EXPECT_EQ(vrrp->u8(hal::HalViprVrrpStateReq::kState), 1u);
    EXPECT_EQ(vrrp->u8(hal::HalViprVrrpStateReq::kVrid), 7u);
    // The same state again is no transition and sends nothing, so the count stays at 1.
    act([&] { lif->vdl_updateVrrpState(7, IpVrrpEntry::kMaster); });
    EXPECT_EQ(agent->count(hal::HalViprVrrpStateReq::kNumber), 1) << "a second master notice";

    // A redirect rule goes by its handle.
    act([&] { EXPECT_EQ(lif->vdl_rmHalIPRule(0x55), kViprOk); });
    const auto* rm = agent->last(hal::HalPolicyRmRuleReq::kNumber);
    ASSERT_NE(rm, nullptr);
    EXPECT_EQ(rm->u32(hal::HalPolicyRmRuleReq::kHandle), 0x55u);
    EXPECT_EQ(rm->u8(hal::HalPolicyRmRuleReq::kSubscriber), 0u);

    // With the ICMP flag the router's addresses are host addresses too.
    act([&] {
      EXPECT_EQ(lif->vdl_vrrpIcmpChange(7, true), kViprOk);
      const IpIfAddr* host = lif->vdl_findIfAddr(0x0A0101FE);
      ASSERT_NE(host, nullptr);
      EXPECT_EQ(host->mask, 0xFFFFFFFFu);
      // `host` must not be used from here on: the entry it points to is removed with the router.
      EXPECT_EQ(lif->vdl_updateVrrpState(7, IpVrrpEntry::kNone), kViprOk);
      EXPECT_EQ(lif->vdl_findIfAddr(0x0A0101FE), nullptr) << "state 0 removes them";
      EXPECT_EQ(lif->vdl_getVrrpState(7), IpVrrpEntry::kNone);
    });
  });
}

// The table asks interface 1 for different targets. Two things are checked for each: whether it
// answers at all, and whether the answer carries the virtual router's MAC.
TEST_F(Downlinks, TheArpAnswerDecision) {
  run({}, [&] {
    start();
    ASSERT_EQ(addAddress(ethPort(1), 0x0A010101, 0xFFFFFF00), 0u);  // 10.1.1.1/24
    ASSERT_EQ(addAddress(ethPort(2), 0x0A010105, 0xFFFFFFFC), 0u);  // 10.1.1.5/30, another interface
    const LayerIfIndex vs = connectCorral();
    ASSERT_NE(vs.word, 0u);
    pass(50);
    push(VIPR_LCM_setPolRts, vs, 1, entry(1, 0x0A010164));  // the virtual service 10.1.1.100
    ViprDnlink* lif = dnlink(ethPort(1));
    const uint8_t routerMac[6] = {0, 0, 0x5e, 0, 1, 9};
    struct Case {
      const char* what;
      uint32_t target, sender;
      uint8_t routerState;  // of router 9, covering 10.1.1.0/24 (0: none)
      bool answer;
      bool routerMacAnswered;
    } const cases[] = {
        {"a virtual-router address", 0x0A0101FE, 0x0A010132, IpVrrpEntry::kBackup, true, true},
        {"its own address", 0x0A010101, 0x0A010132, 0, true, false},
        {"outside its subnets", 0x0B000001, 0x0A010132, 0, false, false},
        {"another interface's address", 0x0A010105, 0x0A010132, 0, true, false},
        {"a virtual service, no router", 0x0A010164, 0x0A010132, 0, true, false},
        {"a virtual service, router backup", 0x0A010164, 0x0A010132, IpVrrpEntry::kBackup, false, false},
        {"a virtual service, router master", 0x0A010164, 0x0A010132, IpVrrpEntry::kMaster, true, true},
    };
    for (const Case& c : cases) {
      SCOPED_TRACE(c.what);
      act([&] {
        // Takes away router 9 as the last case left it. Otherwise the backup router of the first
        // case would still be there for the second, which expects none.
        lif->vdl_updateVrrpState(9, IpVrrpEntry::kNone);
        if (c.routerState) {
          lif->vdl_updateVrrpState(9, c.routerState);
          lif->vdl_addVrrpAddr(0x0A0101FE, 9, routerMac);
        }
        // Starts as null in each case, so a MAC seen below was set by this very call.
        const uint8_t* mac = nullptr;
        EXPECT_EQ(lif->vdl_arpReply(c.target, c.sender, &mac), c.answer);
        // The pointer is tested before the bytes are compared. An answer without the router's MAC,
        // or none, gives false here.
        EXPECT_EQ(mac != nullptr && std::memcmp(mac, routerMac, 6) == 0, c.routerMacAnswered);
      });
    }
  });
}

// The first half counts registrations, one for the new address and one for the new MTU. The second
// half makes one fail and has the self test repeat it.
TEST_F(Downlinks, AFailedRegistrationIsRetriedByTheNextSelfTestAndAnMtuChangeRegistersAgain) {
  run({}, [&] {
    start();
    // The handler is replaced before the address is added, because adding it sends the first
    // registration.
    agent->handlers[hal::HalViprIfAddReq::kNumber].handle = [](ose::SIGNAL**, ose::PROCESS) {
      return hal::test::Outcome{};
    };
    ASSERT_EQ(addAddress(ethPort(1), 0x0A010101, 0xFFFFFF00), 0u);
    ViprDnlink* lif = dnlink(ethPort(1));
    const int sent = agent->count(hal::HalViprIfAddReq::kNumber);
    EXPECT_EQ(sent, 1);
    act([&] {
      // kKeep leaves the other settings alone; only the MTU changes, to 1400.
      lif->lif_setIfCfg(Layer::kKeep, Layer::kKeep, Layer::kKeep, nullptr, Layer::kKeep, Layer::kKeep, false, 1400);
    });
    ASSERT_EQ(agent->count(hal::HalViprIfAddReq::kNumber), 2);
    EXPECT_EQ(agent->last(hal::HalViprIfAddReq::kNumber)->u32(hal::HalViprIfAddReq::kMtu), 1400u);

    // Without the agent's process the registration fails and waits for the
    // next self test.
    act([&] {
      // The order matters. The interface goes down first, so that going up again without an agent
      // process tries a registration that cannot succeed and leaves the handle at 0.
      lif->lif_updateState(kDown);
      ip->l_halPid = 0;
      lif->lif_updateState(kUp);
      EXPECT_EQ(lif->vdl_halHandle(), 0u);
      ip->l_halPid = agent->pid();
      // Putting the process back does not register by itself. The self test does, and its result
      // is passed on as the interface's new state.
      lif->lif_updateState(lif->lif_selfTest());
      EXPECT_EQ(lif->vdl_halHandle(), ethPort(1)) << "registered by the self test";
    });
  });
}

// The broker's name of vRouter 5, served by a process that owns ipResolver.
class ResolverTable : public ipResolverBaseTable {
 public:
  using ipResolverBaseTable::ipResolverBaseTable;

 protected:
  // Answers any index with the name "inside" and keeps the index that was asked for.
  cairn::cairn_err modify_imp() override {
    set_vRouterName(cairn::cairn_NamedIndex_t(vRouterName.index, "inside"));
    return cairn::CAIRN_SUCCESS;
  }
};

// The attempts are 5 s apart. The first two find no owner of the name table and log an error; the
// third comes after the owner is there and succeeds.
TEST_F(Downlinks, TheSystemPingRegistrationIsRetriedUntilTheVRouterHasAName) {
  run({}, [&] {
    // The broker knows the table before the layer starts, but no process serves it until `owner`
    // is made below.
    broker.declare("ipResolver", 1, false, 3);
    start();
    // Counts the error lines in the whole log so far. The totals only compare with each other, so
    // the tests below work from the value of `first`.
    const auto errors = [&] {
      const std::string text = ring();
      int n = 0;
      for (size_t at = text.find("Reg-ERROR"); at != std::string::npos; at = text.find("Reg-ERROR", at + 1)) ++n;
      return n;
    };
    const int first = errors();
    EXPECT_GE(first, 1) << "no name yet";
    pass(5000);
    EXPECT_EQ(errors(), first + 1) << "retried after 5 s";

    cairn::test::Owner owner("resolver", 0x0005);
    std::unique_ptr<ResolverTable> names;
    // The table is made in the process that owns it, and the reset at the end runs there too,
    // while `owner` still exists.
    owner.act([&] {
      names = std::make_unique<ResolverTable>(&owner.agent());
      names->registerRows();
    });
    pass(5000);
    // An unchanged count after another 5 s means that this attempt logged no error.
    EXPECT_EQ(errors(), first + 1) << "registered this time";
    EXPECT_NE(ring().find("vrouter: inside, errors 0"), std::string::npos);
    // A further call finds the registration in place and only says so in the log.
    act([&] { ip->vipr_RegisterSystemPing(); });
    EXPECT_NE(ring().find("already registered ping"), std::string::npos);
    owner.act([&] { names.reset(); });
  });
}

}  // namespace
}  // namespace strata::test
