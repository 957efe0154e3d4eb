// The layer and the routing daemon of its vRouter: the interface and
// address lists in chunks, the global request, wake-ups, purges and route
// queries, with a daemon played by the test, and the box's own daemon
// against the layer.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "appmgr/gated.h"
#include "service_fixture.h"

namespace strata::test {
namespace {

using appmgr::GatedRouteQuery;
using appmgr::GatedWakeUp;
using appmgr::VIPR_LCM_addrResp;
using appmgr::VIPR_LCM_addrRqst;
using appmgr::VIPR_LCM_gblRqst;
using appmgr::VIPR_LCM_ifResp;
using appmgr::VIPR_LCM_ifRqst;

// The requester's interface, which the answers name.
constexpr uint32_t kRequester = 0x12340000;

// The test plays the daemon itself here: gated is a fake peer under the daemon's process name.
// Layer and peer share one exchange protocol in which the peer asks by signal, and the tests judge
// the layer by what the peer has collected.
class Daemon : public ServiceTest {
 protected:
  // The layer is started before the peer exists. A test that wants another daemon, or its own
  // start order, calls neither this nor touches gated, which then stays null.
  void startWithDaemon() {
    start();
    gated = std::make_unique<FakePeer>("gatedCore:0.5");
  }
  // A list request from `from` for `ifIndex` (all interfaces by default).
  void ask(FakePeer& from, ose::SIGSELECT number, uint32_t ifIndex = kLayer) {
    // The request is 24 bytes long, with the wanted ifIndex in its last word at offset 20.
    // kRequester goes along as the source, and lastList expects it back in the answer.
    sendLcm(
        from.pid, number, 24, [&](ose::SIGNAL* sig) { ose::put32(sig, 20, ifIndex); }, kLayer, kRequester);
  }
  void interfaces(uint32_t n) {
    for (uint32_t port = 1; port <= n; ++port)
      ASSERT_EQ(viaBroker(cairn::CAIRN_CREATE, "ipIfAdd", ifAddRow(ethPort(port))).result, 0u) << port;
  }
  // The entries' ifIndexes of the last answer `number` of `peer`, with its
  // last flag.
  template <class Resp>
  std::pair<std::vector<uint32_t>, bool> lastList(const FakePeer& peer) {
    // No answer yields an empty list with the last flag false, which keeps it apart from an empty
    // but complete answer, {} with true.
    const auto* got = peer.last(Resp::kNumber);
    if (!got) return {{}, false};
    const ose::SIGNAL* sig = reinterpret_cast<const ose::SIGNAL*>(got->data());
    EXPECT_TRUE(Resp::fits(sig, ose::OSBUFSIZE(got->size())));
    EXPECT_EQ(ose::get32(sig, Resp::kRequester), kRequester);
    EXPECT_EQ(ose::get32(sig, Resp::kLayer), kLayer);
    std::vector<uint32_t> out;
    for (unsigned i = 0; i < Resp::count(sig); ++i) {
      // The two answers have different entry types, so the branch is settled at compile time.
      // Interfaces are compared by ifIndex and addresses by the address itself, since several
      // addresses may share one interface.
      if constexpr (std::is_same_v<Resp, VIPR_LCM_ifResp>)
        out.push_back(VIPR_LCM_ifResp::entry(sig, i).if_index);
      else
        out.push_back(VIPR_LCM_addrResp::entry(sig, i).addr.address);
    }
    return {out, Resp::last(sig)};
  }
  // Both ends are included: ports(11, 20) gives ten ifIndexes, ports(21, 25) five.
  static std::vector<uint32_t> ports(uint32_t first, uint32_t last) {
    std::vector<uint32_t> out;
    for (uint32_t p = first; p <= last; ++p) out.push_back(ethPort(p));
    return out;
  }
  std::unique_ptr<FakePeer> gated;
};

// With 25 interfaces the list takes three answers of 10, 10 and 5 entries, and just the third
// carries the last flag. The requester's repeated request is what fetches the next chunk.
TEST_F(Daemon, TheInterfaceListComesInChunksOfTenEachAfterTheNextRequest) {
  run({}, [&] {
    startWithDaemon();
    interfaces(25);
    FakePeer stranger("stranger");
    LayerState state = kUninitialized;
    // The state is read before the list is asked for, so that the state word in the first chunk
    // can be compared with it.
    act([&] { state = ip->l_getState(); });
    ask(*gated, VIPR_LCM_ifRqst::kNumber);
    ASSERT_EQ(gated->count(VIPR_LCM_ifResp::kNumber), 1);
    EXPECT_EQ(gated->last(VIPR_LCM_ifResp::kNumber)->size(), VIPR_LCM_ifResp::kSizeMany);
    EXPECT_EQ(lastList<VIPR_LCM_ifResp>(*gated), std::make_pair(ports(1, 10), false));
    EXPECT_EQ(ose::get32(gated->last(VIPR_LCM_ifResp::kNumber)->data(), VIPR_LCM_ifResp::kLayerState), state);

    // Meanwhile: the requester's address request at once, another's
    // requests only after the exchange.
    sendLcm(stranger.pid, VIPR_LCM_gblRqst::kNumber, 20);
    // The stranger sends the same request number that would continue the exchange. It must be told
    // apart by its sender and held back, or it would take the chunk meant for the daemon.
    ask(stranger, VIPR_LCM_ifRqst::kNumber);
    ask(*gated, VIPR_LCM_addrRqst::kNumber);
    EXPECT_EQ(gated->count(VIPR_LCM_addrResp::kNumber), 1) << "answered in the middle of the exchange";
    EXPECT_EQ(gated->count(VIPR_LCM_ifResp::kNumber), 1) << "no chunk without the next request";
    EXPECT_EQ(stranger.count(VIPR_LCM_ifResp::kNumber), 0) << "not a continuation";

    ask(*gated, VIPR_LCM_ifRqst::kNumber);
    EXPECT_EQ(lastList<VIPR_LCM_ifResp>(*gated), std::make_pair(ports(11, 20), false));
    // Two chunks are out and five interfaces remain, so the stranger's global request must still
    // be waiting.
    EXPECT_EQ(stranger.count(VIPR_LCM_gblRqst::kReplyNumber), 0);
    ask(*gated, VIPR_LCM_ifRqst::kNumber);
    EXPECT_EQ(lastList<VIPR_LCM_ifResp>(*gated), std::make_pair(ports(21, 25), true));
    EXPECT_EQ(gated->count(VIPR_LCM_ifResp::kNumber), 3);

    // The third chunk closed the exchange. The stranger's two held requests are now taken up: the
    // global one is answered, and the list request opens an exchange of its own that starts again
    // at port 1.
    pass(10);
    EXPECT_EQ(stranger.count(VIPR_LCM_gblRqst::kReplyNumber), 1) << "served once the exchange ended";
    EXPECT_EQ(lastList<VIPR_LCM_ifResp>(stranger), std::make_pair(ports(1, 10), false)) << "its own exchange";
  });
}

// Covers the two ways out of an exchange other than its last chunk: a timeout of two seconds, and
// the death of the requester. In both, requests held back from others must be served again.
TEST_F(Daemon, AnExchangeEndsWhenTheRequesterIsSilentOrTheDaemonEnds) {
  run({}, [&] {
    startWithDaemon();
    // Twelve interfaces are enough to leave two entries over after the first chunk of ten, which
    // keeps the exchange open.
    interfaces(12);
    FakePeer stranger("stranger");
    ask(*gated, VIPR_LCM_ifRqst::kNumber);
    sendLcm(stranger.pid, VIPR_LCM_gblRqst::kNumber, 20);
    // The waits of 1900 and then 200 ms bracket the limit: nothing may be served at 1900 ms, and
    // the held request must be answered by 2100 ms.
    pass(1900);
    EXPECT_EQ(stranger.count(VIPR_LCM_gblRqst::kReplyNumber), 0) << "still waiting for the next request";
    pass(200);
    EXPECT_EQ(stranger.count(VIPR_LCM_gblRqst::kReplyNumber), 1) << "two seconds later the exchange ended";
    // The position of the abandoned exchange must be forgotten: the list starts at port 1 and does
    // not go on at 11. This request also leaves a fresh exchange open for the next step.
    ask(*gated, VIPR_LCM_ifRqst::kNumber);
    EXPECT_EQ(lastList<VIPR_LCM_ifResp>(*gated), std::make_pair(ports(1, 10), false)) << "a new exchange";

    // The daemon ends in the middle of it.
    act([&] { ip->vipr_gatedWakeUp(); });
    // At this point the daemon has both an open exchange and an unacknowledged wake-up, so its
    // death has to clear the two together.
    ose::kill_proc(gated->pid);
    pass(10);
    // Only 10 ms have passed since the kill, far less than the two seconds of the timeout, so an
    // immediate answer shows that the death itself ended the exchange.
    sendLcm(stranger.pid, VIPR_LCM_gblRqst::kNumber, 20);
    EXPECT_EQ(stranger.count(VIPR_LCM_gblRqst::kReplyNumber), 2);
    act([&] {
      EXPECT_EQ(ip->gatedPid(), 0u);
      EXPECT_EQ(ip->wakeUpState(), 0u);
    });
  });
}

TEST_F(Daemon, TheAddressListNamesInterfacesByTheirLowerLayerAndLeavesStandbyOut) {
  run({}, [&] {
    startWithDaemon();
    for (uint32_t port = 1; port <= 3; ++port)
      for (uint32_t host = 1; host <= 4; ++host)
        ASSERT_EQ(addAddress(ethPort(port), 0x0A000000 | port << 16 | host << 8 | 1, 0xFFFFFF00), 0u);
    // Naming one lower layer narrows the list to its own four addresses, which fit one answer and
    // so come with the last flag at once.
    ask(*gated, VIPR_LCM_addrRqst::kNumber, ethPort(3));
    EXPECT_EQ(lastList<VIPR_LCM_addrResp>(*gated),
              std::make_pair(std::vector<uint32_t>{0x0A030101, 0x0A030201, 0x0A030301, 0x0A030401}, true));
    EXPECT_EQ(gated->last(VIPR_LCM_addrResp::kNumber)->size(), VIPR_LCM_addrResp::kSizeMany);

    // Without a named interface all twelve addresses are listed: the four of port 1, the four of
    // port 2 and the first two of port 3 fill the chunk of ten, and the next request brings the
    // remaining two.
    ask(*gated, VIPR_LCM_addrRqst::kNumber);
    auto [first, more] = lastList<VIPR_LCM_addrResp>(*gated);
    EXPECT_EQ(first.size(), 10u);
    EXPECT_FALSE(more);
    ask(*gated, VIPR_LCM_addrRqst::kNumber);
    EXPECT_EQ(lastList<VIPR_LCM_addrResp>(*gated), std::make_pair(std::vector<uint32_t>{0x0A030301, 0x0A030401}, true));

    // An unknown interface: one empty, complete answer.
    ask(*gated, VIPR_LCM_addrRqst::kNumber, kLayer | 0x1077);
    // The answer has to be sent even with nothing to list. If it were missing, lastList would
    // still show the previous, filled answer.
    EXPECT_EQ(lastList<VIPR_LCM_addrResp>(*gated), std::make_pair(std::vector<uint32_t>{}, true));

    // A standby address of the virtual-services layer is not listed.
    const LayerIfIndex vs = connectCorral();
    // Two policy entries of 40 bytes follow the 24-byte head, so the second one starts at offset
    // 64.
    sendLcm(
        corral->pid, VIPR_LCM_setPolRts, 24 + 80,
        [](ose::SIGNAL* sig) {
          ose::put16(sig, VIPR_LCM_polRts::kCount, 2);
          for (uint32_t i = 0; i < 2; ++i) {
            const size_t at = 24 + 40 * i;
            ose::put32(sig, at + 4, i + 1);
            ose::put32(sig, at + ViprPolicyEntry::kAddress, 0x14000001 + i);
            ose::put32(sig, at + ViprPolicyEntry::kMask, 0xFFFFFFFF);
            // The loop index serves as the standby flag: 0x14000001 gets 0 and is active,
            // 0x14000002 gets 1 and is the standby address the list must leave out.
            ose::put16(sig, at + ViprPolicyEntry::kStandby, uint16_t(i));
          }
        },
        vs.word, kCorralDnlink.word);
    // The question names the lower layer of the virtual services, not the layer vs itself, as with
    // the Ethernet ports above.
    ask(*gated, VIPR_LCM_addrRqst::kNumber, kCorralDnlink.word);
    EXPECT_EQ(lastList<VIPR_LCM_addrResp>(*gated), std::make_pair(std::vector<uint32_t>{0x14000001}, true));
  });
}

// Follows the wake-up state through its values. The first wake-up sends a signal, the second is
// merely remembered and makes the state 2. An acknowledgement in state 2 sends one more signal and
// leaves 1, and an acknowledgement in state 1 leaves 0 and sends nothing.
TEST_F(Daemon, WakeUpsWaitForTheDaemonsAcknowledgement) {
  run({}, [&] {
    startWithDaemon();
    FakePeer stranger("stranger");
    act([&] {
      ip->vipr_gatedWakeUp();
      ip->vipr_gatedWakeUp();
    });
    pass(5);
    ASSERT_EQ(gated->count(GatedWakeUp::kNumber), 1) << "one signal for two wake-ups";
    EXPECT_EQ(gated->last(GatedWakeUp::kNumber)->size(), GatedWakeUp::kSize);
    EXPECT_EQ((*gated->last(GatedWakeUp::kNumber))[GatedWakeUp::kAcknowledge], 1u) << "asks for the acknowledgement";
    const auto ack = [&](FakePeer& from) {
      ose::SIGNAL* sig = ose::alloc(GatedWakeUp::kSize, GatedWakeUp::kNumber);
      // The acknowledgement has the number and size of the wake-up itself, with the word after the
      // number cleared.
      ose::put32(sig, 4, 0);
      // send_w_s sets the sender explicitly, so that the layer sees the chosen peer as the origin
      // although the test's own process sends the signal.
      ose::send_w_s(&sig, from.pid, ipPid);
      pass(5);
    };
    // An acknowledgement from another process must change nothing: the state stays at 2, and the
    // daemon's own acknowledgement still finds the remembered wake-up.
    ack(stranger);
    act([&] { EXPECT_EQ(ip->wakeUpState(), 2u) << "only the daemon acknowledges"; });
    ack(*gated);
    EXPECT_EQ(gated->count(GatedWakeUp::kNumber), 2) << "exactly one more";
    act([&] { EXPECT_EQ(ip->wakeUpState(), 1u); });
    ack(*gated);
    EXPECT_EQ(gated->count(GatedWakeUp::kNumber), 2);
    act([&] { EXPECT_EQ(ip->wakeUpState(), 0u); });
  });
}

TEST_F(Daemon, RouteQueriesWaitHalfASecondAtMost) {
  run({}, [&] {
    startWithDaemon();
    uint32_t nextHop = 0, ifIndex = 0;
    // Silent: false after 500 ms.
    act([&] {
      // system_tick gives the microseconds of one tick, so the product divided by 1000 is in
      // milliseconds. The query waits inside the call, and the comparison is exact: 500, no more
      // and no less.
      const ose::OSTICK before = ose::get_ticks();
      EXPECT_FALSE(ip->vipr_gatedQueryRt(0x14000001, nextHop, ifIndex));
      EXPECT_EQ((ose::get_ticks() - before) * ose::system_tick() / 1000, 500u);
    });
    EXPECT_EQ(gated->count(GatedRouteQuery::kNumber), 1);
    EXPECT_EQ(ose::get32(gated->last(GatedRouteQuery::kNumber)->data(), GatedRouteQuery::kDestination), 0x14000001u);

    // The handler below captures this variable by reference, so a later assignment changes what
    // the daemon answers without a new handler.
    uint32_t answerIf = ethPort(2);
    // The handler owns the signal it gets. Anything but a route query is freed, and a query is
    // filled in and sent back in the same buffer, which passes the ownership on.
    gated->handle = [&](ose::SIGNAL** sig) {
      if (ose::get32(*sig, 0) != GatedRouteQuery::kNumber) return ose::free_buf(sig);
      ose::put32(*sig, GatedRouteQuery::kNextHop, 0x0A0000FE);
      ose::put32(*sig, GatedRouteQuery::kIfIndex, answerIf);
      ose::send(sig, ose::sender(sig));
    };
    act([&] {
      EXPECT_TRUE(ip->vipr_gatedQueryRt(0x14000002, nextHop, ifIndex));
      EXPECT_EQ(nextHop, 0x0A0000FEu);
      EXPECT_EQ(ifIndex, ethPort(2));
    });
    // The daemon still answers, and with a next hop, but an ifIndex of 0 alone makes the query
    // fail.
    answerIf = 0;
    act([&] { EXPECT_FALSE(ip->vipr_gatedQueryRt(0x14000003, nextHop, ifIndex)) << "no route"; });

    // The daemon's end clears both of its processes.
    act([&] { ip->vipr_gatedWakeUp(); });
    // Both pids are checked to be set first. Otherwise the zeros expected after the kill would
    // prove nothing.
    act([&] {
      EXPECT_NE(ip->gatedPid(), 0u);
      EXPECT_NE(ip->gatedQueryPid(), 0u);
    });
    ose::kill_proc(gated->pid);
    pass(10);
    act([&] {
      EXPECT_EQ(ip->gatedPid(), 0u);
      EXPECT_EQ(ip->gatedQueryPid(), 0u);
      EXPECT_FALSE(ip->vipr_gatedQueryRt(0x14000004, nextHop, ifIndex)) << "no daemon";
    });
  });
}

TEST_F(Daemon, RouteConfigurationComesBackCorrectedWithEachRoutesState) {
  run({}, [&] {
    startWithDaemon();
    ASSERT_EQ(addAddress(ethPort(1), 0x0A010101, 0xFFFFFF00), 0u);
    using appmgr::VIPR_LCM_setRts;
    // The value in further[5] is a marker: it must come back unchanged, which shows that the reply
    // carries the whole entry and not just the fields the layer works on.
    const auto route = [](uint32_t destination, uint32_t mask, uint32_t nextHop, uint32_t ifIndex) {
      appmgr::IpRtCfg cfg;
      cfg.destination = destination;
      cfg.mask = mask;
      cfg.next_hop = nextHop;
      cfg.if_index = ifIndex;
      cfg.type = appmgr::IpRtCfg::kRemote;
      cfg.further[5] = 0xABCD;
      return cfg;
    };
    const std::vector<appmgr::IpRtCfg> routes = {route(0x14000000, 0xFF000000, 0x0A0101FE, 0),
                                                 route(0x15000000, 0xFF000000, 0x7F000001, 0),
                                                 route(0x16000000, 0xFFFF0000, 0, ethPort(1))};
    // The claimed count is independent of the entries really written, which are three in each
    // call, so a caller can announce more than the signal holds.
    const auto configure = [&](bool reply, uint32_t operation, int claimed) {
      sendLcm(
          gated->pid, VIPR_LCM_setRts::kNumber, VIPR_LCM_setRts::size(unsigned(routes.size())),
          [&](ose::SIGNAL* sig) {
            ose::put8(sig, VIPR_LCM_setRts::kReplyWanted, reply);
            ose::put8(sig, VIPR_LCM_setRts::kCount, uint8_t(claimed));
            for (unsigned i = 0; i < routes.size(); ++i)
              VIPR_LCM_setRts::put_entry(sig, i, routes[i], VIPR_LCM_setRts::kProtoStatic, operation);
          },
          kLayer, kRequester);
    };
    configure(true, VIPR_LCM_setRts::kAdd, 3);
    ASSERT_EQ(gated->count(VIPR_LCM_setRts::kReplyNumber), 1);
    const auto& back = *gated->last(VIPR_LCM_setRts::kReplyNumber);
    const ose::SIGNAL* sig = reinterpret_cast<const ose::SIGNAL*>(back.data());
    EXPECT_EQ(ose::get32(sig, 12), kRequester);
    EXPECT_EQ(ose::get32(sig, 16), kLayer);
    EXPECT_EQ(VIPR_LCM_setRts::state(sig, 0), VIPR_LCM_setRts::kActive);
    // The refused route comes back corrected in place, its next hop replaced by all ones, beside a
    // state that tells it was not taken.
    EXPECT_EQ(VIPR_LCM_setRts::cfg(sig, 1).next_hop, 0xFFFFFFFFu) << "a loopback next hop";
    EXPECT_EQ(VIPR_LCM_setRts::state(sig, 1), VIPR_LCM_setRts::kNoSuchRoute);
    EXPECT_EQ(VIPR_LCM_setRts::state(sig, 2), VIPR_LCM_setRts::kActive) << "by the named lower layer";
    EXPECT_EQ(VIPR_LCM_setRts::cfg(sig, 2).if_index, ethPort(1)) << "the ifIndex it came with";
    EXPECT_EQ(VIPR_LCM_setRts::cfg(sig, 2).further[5], 0xABCDu);
    act([&] { EXPECT_NE(ip->rtTbl()->findBestRt(0x16000101), nullptr); });

    // A count beyond the signal is cut to it. The request's buffer is one
    // that held a fourth route before, past the three entries and 40 bytes
    // the request is long: a layer that read on would add that route.
    {
      const ose::OSBUFSIZE longer = VIPR_LCM_setRts::size(4), shorter = VIPR_LCM_setRts::size(3) + 40;
      // Gives the index of the smallest buffer size of the pool that holds the wanted size. The
      // binary search relies on the sizes being in ascending order.
      const auto classOf = [](ose::OSBUFSIZE size) {
        const std::vector<ose::OSBUFSIZE> sizes =
            ose::get_poolcb(ose::get_sig_poolid(ose::current_process()))->sigsizes;
        return std::lower_bound(sizes.begin(), sizes.end(), size) - sizes.begin();
      };
      // The rest of this block depends on both sizes sharing a buffer class. Without it the second
      // alloc could not get the freed buffer, and the leftover route would not lie behind the new
      // entries.
      ASSERT_EQ(classOf(longer), classOf(shorter)) << "one buffer serves both";
      ose::SIGNAL* spent = ose::alloc(longer, VIPR_LCM_setRts::kNumber);
      VIPR_LCM_setRts::put_entry(spent, 3, route(0x17000000, 0xFF000000, 0x0A0101FE, 0), VIPR_LCM_setRts::kProtoStatic,
                                 VIPR_LCM_setRts::kAdd);
      ose::free_buf(&spent);
      ose::SIGNAL* sig = ose::alloc(shorter, VIPR_LCM_setRts::kNumber);
      // The clearing starts after the signal number, which alloc has set, and stops at the
      // entries. What lies behind the three new entries is left alone, because the old fourth one
      // has to survive there.
      std::memset(reinterpret_cast<uint8_t*>(sig) + 4, 0, VIPR_LCM_setRts::kEntries - 4);
      ose::put32(sig, VIPR_LCM::kDest, kLayer);
      ose::put32(sig, VIPR_LCM::kSource, kRequester);
      ose::put8(sig, VIPR_LCM_setRts::kReplyWanted, 1);
      ose::put8(sig, VIPR_LCM_setRts::kCount, 4);
      for (unsigned i = 0; i < routes.size(); ++i)
        VIPR_LCM_setRts::put_entry(sig, i, routes[i], VIPR_LCM_setRts::kProtoStatic, VIPR_LCM_setRts::kAdd);
      ose::send_w_s(&sig, gated->pid, ipPid);
      pass(5);
    }
    ASSERT_EQ(gated->count(VIPR_LCM_setRts::kReplyNumber), 2);
    // The reply keeps the full length of the request, including the 40 bytes that hold no whole
    // entry.
    EXPECT_EQ(gated->last(VIPR_LCM_setRts::kReplyNumber)->size(), VIPR_LCM_setRts::size(3) + 40);
    act([&] { EXPECT_EQ(ip->rtTbl()->findBestRt(0x17000001), nullptr) << "nothing taken past the signal"; });

    // Without the reply flag nothing comes back; a count beyond the signal
    // is cut to it.
    configure(false, VIPR_LCM_setRts::kRemove, 200);
    EXPECT_EQ(gated->count(VIPR_LCM_setRts::kReplyNumber), 2);
    act([&] {
      EXPECT_EQ(ip->rtTbl()->getRt(routes[0]), nullptr);
      EXPECT_EQ(ip->rtTbl()->findBestRt(0x16000101), nullptr);
    });
  });
}

TEST_F(Daemon, TheGlobalRequestTellsForwarding) {
  run({}, [&] {
    startWithDaemon();
    // The request is 20 bytes, without the ifIndex word of the list requests. The answer must name
    // both the requester and the layer.
    sendLcm(gated->pid, VIPR_LCM_gblRqst::kNumber, 20, {}, kLayer, kRequester);
    const auto* answer = gated->last(VIPR_LCM_gblRqst::kReplyNumber);
    ASSERT_NE(answer, nullptr);
    EXPECT_EQ(answer->size(), VIPR_LCM_gblRqst::kReplySize);
    EXPECT_EQ(ose::get32(answer->data(), VIPR_LCM_gblRqst::kRequester), kRequester);
    EXPECT_EQ(ose::get32(answer->data(), VIPR_LCM_gblRqst::kLayer), kLayer);
    EXPECT_EQ(ose::get32(answer->data(), VIPR_LCM_gblRqst::kForwarding), 1u);
  });
}

// The system logger asks the layer of its own vRouter with a 24-byte
// request naming the management port's layer (top byte 0x71), and takes
// the entries that are up.
TEST_F(Daemon, TheSystemLoggersRequestGetsTheManagementPortsAddress) {
  // The pieces are started one by one instead of by start(), since this test needs platform 3 and
  // the management port as the lower layer.
  run({.platform = 3}, [&] {
    viprInstallShare(&services);
    startBroker();
    lower("ethMgmt.1");
    startIp(0);
    pass(50);
    ASSERT_EQ(viaBroker(cairn::CAIRN_CREATE, "ipIfAddr", addrRow(kMgmtPort, 0xC0000201, 0xFFFFFF00)).result, 0u);
    FakePeer logger("sysLogger");
    sendLcm(
        logger.pid, VIPR_LCM_addrRqst::kNumber, 24, [](ose::SIGNAL* sig) { ose::put8(sig, 20, 0x71); }, 0x40000000);
    const auto* answer = logger.last(VIPR_LCM_addrResp::kNumber);
    ASSERT_NE(answer, nullptr);
    const ose::SIGNAL* sig = reinterpret_cast<const ose::SIGNAL*>(answer->data());
    ASSERT_EQ(VIPR_LCM_addrResp::count(sig), 1u);
    EXPECT_TRUE(VIPR_LCM_addrResp::last(sig));
    const appmgr::AddrListEntry entry = VIPR_LCM_addrResp::entry(sig, 0);
    // The entry gives the port's ifIndex in full, although the request filled in just the top
    // byte.
    EXPECT_EQ(entry.if_index, kMgmtPort);
    EXPECT_EQ(entry.state, 3u) << "up";
    EXPECT_EQ(entry.addr.address, 0xC0000201u);
  });
}

// The box's daemon reads the real layer's lists and answers its queries.
TEST_F(Daemon, TheBoxsDaemonRoutesOverTheLayersInterfaces) {
  run({}, [&] {
    // start() alone is used, so no fake peer takes the daemon's name before start_gated runs.
    start();
    ASSERT_EQ(addAddress(ethPort(1), 0x0A010101, 0xFFFFFF00), 0u);
    std::vector<std::string> log;
    appmgr::GatedConfig config;
    config.vSwitch = 0;
    config.vRouter = kVRouter;
    config.routes = {{0x14000000, 0xFF000000, 0x0A0101FE, 0}};
    config.log = [&](const std::string& line) { log.push_back(line); };
    appmgr::start_gated(config);
    // Gives the daemon time to come up and read the interface and address lists before the first
    // query.
    pass(3000);
    // The next hop starts at 1 so that the 0 expected for a connected destination must have been
    // written by the query.
    uint32_t nextHop = 1, ifIndex = 0;
    act([&] {
      EXPECT_TRUE(ip->vipr_gatedQueryRt(0x0A010177, nextHop, ifIndex));
      EXPECT_EQ(nextHop, 0u) << "connected";
      EXPECT_EQ(ifIndex, ethPort(1));
      EXPECT_TRUE(ip->vipr_gatedQueryRt(0x14010203, nextHop, ifIndex));
      EXPECT_EQ(nextHop, 0x0A0101FEu) << "the static route";
      EXPECT_FALSE(ip->vipr_gatedQueryRt(0x1E000001, nextHop, ifIndex));
    });
    // A new subnet wakes the daemon, which reads the lists again.
    ASSERT_EQ(addAddress(ethPort(2), 0x0B000001, 0xFFFF0000), 0u);
    pass(100);
    act([&] {
      EXPECT_TRUE(ip->vipr_gatedQueryRt(0x0B00AA01, nextHop, ifIndex));
      EXPECT_EQ(ifIndex, ethPort(2));
      EXPECT_EQ(ip->wakeUpState(), 0u) << "every wake-up acknowledged";
    });
    for (const std::string& line : log) EXPECT_EQ(line.find("abandon"), std::string::npos) << line;
  });
}

}  // namespace
}  // namespace strata::test
