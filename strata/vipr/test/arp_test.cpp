// The ARP caches of the IP layer's interfaces, on the virtual clock: their
// timers, queues, received frames, configured and application entries,
// announcements and their entries in the network processor.
#include <gtest/gtest.h>

#include <cstring>

#include "engine_fixture.h"
#include "hal/agent/hal_signals.h"
#include "ose/services.h"
#include "strata/layer/layer_evt.h"
#include "strata/vipr/vipr_evt.h"

namespace strata::test {
namespace {

using ArpCache = EngineTest;

constexpr uint32_t kOwn = 0x0A010101;    // 10.1.1.1/24 on port 1
constexpr uint32_t kHop = 0x0A010109;    // 10.1.1.9
constexpr uint32_t kOther = 0x0A02020A;  // behind port 2
// Expected in the word at offset 40 of the add request the layer sends for an entry of port 1.
constexpr uint32_t kEth1Handle = 0x81010000;

// A datagram toward `dst` with identification `ident`.
IpFields toward(uint32_t dst, uint16_t ident = 1, uint8_t ttl = 64) {
  return with([&](IpFields& p) {
    p.src = 0x0A020209;
    p.dst = dst;
    p.ident = ident;
    p.ttl = ttl;
  });
}

// The IP header checksum of `header` computed afresh.
uint16_t fullChecksum(std::vector<uint8_t> header) {
  // The checksum field counts as zero in its own sum. `header` is a copy, so the caller's bytes
  // keep their checksum and can be compared with the result.
  header[10] = header[11] = 0;
  uint32_t sum = 0;
  // Sums the ten 16-bit words of a header without options, so at least 20 bytes must be there. The
  // fold below repeats because adding the carries can carry again: 0x2FFFE gives 0xFFFE + 2 =
  // 0x10000, which gives 1.
  for (size_t i = 0; i < 20; i += 2) sum += uint32_t(header[i] << 8 | header[i + 1]);
  while (sum >> 16) sum = (sum & 0xFFFF) + (sum >> 16);
  // A folded sum of 0xFFFF comes back as 0. The search for `zeroSum` in the checksum test rests on
  // this.
  return uint16_t(~sum);
}

// The datagrams the agent was handed to send to `mac`.
std::vector<std::vector<uint8_t>> sentTo(const std::vector<std::vector<uint8_t>>& pdus, const Mac& mac) {
  std::vector<std::vector<uint8_t>> out;
  for (const auto& pdu : pdus) {
    // ARP frames and datagrams without a 14-byte Ethernet header are passed over, so that the six
    // bytes compared next really are a destination MAC.
    if (isArp(pdu) || pdu[PduSig::kLinkLength] != 14) continue;
    // The link header starts `kLinkOffset`'s byte value past `kData`, and its first six bytes are
    // the destination. Matches keep the order of `pdus`, which the tests of queue order depend on.
    if (std::memcmp(pdu.data() + PduSig::kData + pdu[PduSig::kLinkOffset], mac.data(), 6) == 0)
      out.push_back(ipOf(pdu));
  }
  return out;
}

// Follows one pending entry through its timer: questions at 0, 2 and 4 s, removal at 6 s. The
// waits stop shortly before and after each of these moments, at about 1985, 2005, 4005, 5985 and
// 6005 ms.
TEST_F(ArpCache, ANextHopWithoutAnEntryIsAskedThreeTimesAndGoesWithItsPacketsAfterSixSeconds) {
  run({}, [&] {
    // A fatal assertion leaves only the function it stands in. This wrapper makes a failure inside
    // the start-up helper end the test body too, instead of going on with a half-started router.
    ASSERT_NO_FATAL_FAILURE(startRouter());
    fromAgent(5, toward(kOther), ifIndexOf(ethPort(1)).word, kHop);
    EXPECT_EQ(requestsFor(kHop), 1);
    EXPECT_EQ(counters()[ViprCtr::arpTotalQue], 1u);
    const ArpFrame asked = arpSentByAgent().back();
    EXPECT_EQ(asked.ethDst, (Mac{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}));
    EXPECT_EQ(asked.sha, macOf(ethPort(1)));
    EXPECT_EQ(asked.ethSrc, macOf(ethPort(1)));
    EXPECT_EQ(asked.spa, kOwn) << "from the address of the next hop's subnet";
    // The target's hardware address is what the question is about, so it goes out as zeros.
    EXPECT_EQ(asked.tha, Mac{});
    pass(1985);
    EXPECT_EQ(requestsFor(kHop), 1);
    pass(20);
    EXPECT_EQ(requestsFor(kHop), 2);
    pass(2000);
    EXPECT_EQ(requestsFor(kHop), 3);
    pass(1980);
    // At about 5985 ms the third question has been out for just under 2 s, so the entry still
    // waits for an answer.
    EXPECT_TRUE(entry(ethPort(1), kHop));
    pass(20);
    EXPECT_FALSE(entry(ethPort(1), kHop));
    // The last expiry removes the entry without a fourth question, which is why both this count
    // and `outRequests` stay at 3.
    EXPECT_EQ(requestsFor(kHop), 3);
    EXPECT_EQ(arpCounters(ethPort(1)).agedOut, 1u);
    EXPECT_EQ(arpCounters(ethPort(1)).outRequests, 3u);
    EXPECT_EQ(counters()[ViprCtr::arpTotalQue], 0u) << "its packet went with it";
  });
}

// Two entries learned one after the other get different staggers, so their questions fall due at
// different moments. One is then left unanswered and the other is answered, which shows both ends
// of ageing in one run.
TEST_F(ArpCache, AResolvedEntryAsksOnceAfterItsAgeingTimeAndStaggerAndGoesUnlessRefreshed) {
  run({}, [&] {
    ASSERT_NO_FATAL_FAILURE(startRouter());
    constexpr uint32_t kSecond = 0x0A01010A;
    const Mac second = {0x00, 0x11, 0x22, 0x33, 0x44, 0x66};
    // Learned at `first` (stagger 10) and at `next` (stagger 20); each
    // frame is handled within a millisecond of being sent.
    const ose::OSTICK first = ose::get_ticks();
    // A request from the neighbour is enough to learn it as a resolved entry, so no question goes
    // out and the counts below start from 0.
    arpFromAgent(ethPort(1), request(kHop, kNeighbour, kOwn));
    const ose::OSTICK next = ose::get_ticks();
    arpFromAgent(ethPort(1), request(kSecond, second, kOwn));
    // Waits up to an absolute tick, so time spent on frames and checks does not add up over 300 s.
    // `t` must lie ahead of the current tick, because the difference is passed on as the wait.
    const auto until = [](ose::OSTICK t) { pass(t - ose::get_ticks()); };
    until(first + 300010 - 1);
    EXPECT_EQ(requestsFor(kHop), 0);
    until(first + 300010 + 1);
    EXPECT_EQ(requestsFor(kHop), 1) << "300 s and 10 ms after it was learned";
    until(next + 300020 - 1);
    EXPECT_EQ(requestsFor(kSecond), 0);
    until(next + 300020 + 1);
    EXPECT_EQ(requestsFor(kSecond), 1) << "the next stagger: 20 ms";
    // Sent about 1 ms after the question, well inside the 2 s the entry is given to be confirmed.
    arpFromAgent(ethPort(1), reply(kSecond, second, kOwn, macOf(ethPort(1))));
    until(first + 302010 - 1);
    EXPECT_TRUE(entry(ethPort(1), kHop));
    until(first + 302010 + 1);
    EXPECT_FALSE(entry(ethPort(1), kHop)) << "2 s after its question";
    // One tick past the moment at which the second entry would have gone had its question stayed
    // unanswered.
    until(next + 302020 + 1);
    ArpAddr refreshed;
    ASSERT_TRUE(entry(ethPort(1), kSecond, &refreshed)) << "its reply kept it";
    EXPECT_EQ(Mac(std::to_array(refreshed.physAddr)), second);
    EXPECT_EQ(arpCounters(ethPort(1)).agedOut, 1u);
    // The reply started a new ageing time, so the next question is about 300 s away and the count
    // is still the one from before.
    EXPECT_EQ(requestsFor(kSecond), 1);
  });
}

// A dynamic entry would be gone after 6 s. An application entry starts a new round of questions
// instead, for as long as the retry count is not zero.
TEST_F(ArpCache, AnApplicationEntryIsAskedForEverWhileRetriesAreLeftAndGoesWithoutThem) {
  run({}, [&] {
    ASSERT_NO_FATAL_FAILURE(startRouter());
    // The entry is made without any packet waiting for it, so the questions counted below come
    // from the application's wish alone.
    onCache(ethPort(1), [](ArpCacheImpl& arp) { EXPECT_EQ(arp.arp_addAppEntry(kHop), 0); });
    pass(12500);
    EXPECT_EQ(requestsFor(kHop), 7) << "at 0, 2, 4, then again at 6, 8, 10 and 12 s";
    ArpAddr app;
    ASSERT_TRUE(entry(ethPort(1), kHop, &app));
    EXPECT_EQ(app.application, 1);
    EXPECT_FALSE(app.resolved());
    // Two full rounds have gone unanswered by now, and neither counted as ageing out.
    EXPECT_EQ(arpCounters(ethPort(1)).agedOut, 0u);

    // Without retries it goes as a dynamic entry does.
    EXPECT_EQ(row(cairn::CAIRN_MODIFY, "ip_arp_settings",
                  [](cairn::cairn_SignalBuffer& b) { cairn::test::put_u32(b, 257, 0); })
                  .result,
              0u);
    const int asked = requestsFor(kHop);
    // The change restarted the entry's 2 s wait, so the entry is still there 1990 ms later and
    // gone at 2010 ms.
    pass(1990);
    EXPECT_TRUE(entry(ethPort(1), kHop));
    pass(20);
    EXPECT_FALSE(entry(ethPort(1), kHop));
    EXPECT_EQ(requestsFor(kHop), asked) << "the settings' change sent nothing";
    EXPECT_EQ(arpCounters(ethPort(1)).agedOut, 1u);
  });
}

TEST_F(ArpCache, ASettingsChangeRestartsEveryTimerWithoutSendingAndAgeingZeroNeverAges) {
  run({}, [&] {
    ASSERT_NO_FATAL_FAILURE(startRouter());
    fromAgent(5, toward(kOther), ifIndexOf(ethPort(1)).word, kHop);
    // Stops halfway to the second question, which would be due at 2 s. A timer that was not
    // restarted would show itself by asking about 1 s after the change.
    pass(1000);
    EXPECT_EQ(row(cairn::CAIRN_MODIFY, "ip_arp_settings",
                  [](cairn::cairn_SignalBuffer& b) {
                    cairn::test::put_u32(b, 256, 0);  // agingTimeout
                    cairn::test::put_u32(b, 257, 1);  // retryCount
                    cairn::test::put_u32(b, 258, 5);  // requestTimeout
                  })
                  .result,
              0u);
    EXPECT_EQ(requestsFor(kHop), 1) << "nothing sent at the change";
    // 4980 ms after the change the new 5 s wait is not over. The old 2 s wait would have ended
    // long before.
    pass(4980);
    EXPECT_EQ(requestsFor(kHop), 1);
    pass(30);
    EXPECT_EQ(requestsFor(kHop), 2) << "5 s after the change";
    // The question sent 5 s after the change has its own 5 s wait. It ends at about 10 s, and with
    // a retry count of 1 the entry then goes.
    pass(5000);
    EXPECT_FALSE(entry(ethPort(1), kHop)) << "one retry only";

    arpFromAgent(ethPort(1), request(kHop, kNeighbour, kOwn));
    // One hour, twelve times the 300 s after which an entry is asked for again under the settings
    // the other tests start with.
    pass(3600 * 1000);
    EXPECT_TRUE(entry(ethPort(1), kHop)) << "agingTimeout 0: it never ages";
    // Both questions belong to the earlier, unanswered entry. The learned one has needed none.
    EXPECT_EQ(requestsFor(kHop), 2);
  });
}

// Two limits act in different ways. A full entry queue gives up its oldest packet for the new one
// and counts `queOverflow` on the interface; a full layer refuses the new packet and counts
// `arpTotalQueOverflow`.
TEST_F(ArpCache, TheNinthPacketOfAnEntryPushesOutTheFirstAndTheSeventeenthOfTheLayerIsDropped) {
  run({}, [&] {
    ASSERT_NO_FATAL_FAILURE(startRouter());
    const uint32_t eth1 = ifIndexOf(ethPort(1)).word;
    // The identifications mark the order of arrival. The ninth packet pushes out number 1, which
    // leaves 2 to 9 waiting.
    for (uint16_t ident = 1; ident <= 9; ++ident) fromAgent(5, toward(kOther, ident), eth1, kHop);
    EXPECT_EQ(arpCounters(ethPort(1)).queOverflow, 1u);
    onCache(ethPort(1), [](ArpCacheImpl& arp) { EXPECT_EQ(arp.arp_queued(kHop), 8u); });
    // Eight packets fill a second entry exactly, so nothing is pushed out there. The layer now
    // holds 9 - 1 + 8 = 16.
    for (uint16_t ident = 10; ident <= 17; ++ident) fromAgent(5, toward(kOther, ident), eth1, kHop + 1);
    EXPECT_EQ(counters()[ViprCtr::arpTotalQue], 16u);
    EXPECT_EQ(counters()[ViprCtr::arpTotalQueOverflow], 0u);
    // The eighteenth packet sent, but the seventeenth to be held at once, since one was pushed out
    // before.
    fromAgent(5, toward(kOther, 18), eth1, kHop + 2);
    EXPECT_EQ(counters()[ViprCtr::arpTotalQueOverflow], 1u);
    onCache(ethPort(1), [](ArpCacheImpl& arp) { EXPECT_EQ(arp.arp_queued(kHop + 2), 0u); });
    EXPECT_EQ(requestsFor(kHop + 2), 1) << "the entry is made and asked for all the same";

    // The answer sends the eight that are left, oldest first.
    arpFromAgent(ethPort(1), reply(kHop, kNeighbour, kOwn, macOf(ethPort(1))));
    const auto sent = sentTo(sentByAgent(), kNeighbour);
    ASSERT_EQ(sent.size(), 8u);
    // Bytes 4 and 5 hold the identification. The first datagram out carries 2 and the eighth
    // carries 9.
    for (size_t i = 0; i < sent.size(); ++i) EXPECT_EQ(ose::get16(sent[i].data(), 4), i + 2);
    // Of the 16 held, the eight of the answered entry have left. The rest still wait for `kHop +
    // 1`.
    EXPECT_EQ(counters()[ViprCtr::arpTotalQue], 8u);
  });
}

// Compares the checksum of forwarded datagrams with one computed from scratch, including the one
// header where two forms of zero, 0xffff and 0, could be confused.
TEST_F(ArpCache, AQueuedPacketLeavesWithItsTtlLoweredAndAChecksumEqualToAFullOne) {
  // An identification whose header, its TTL lowered, sums to all ones: the
  // incremental update then gives 0xffff, which is kept as 0.
  uint16_t zeroSum = 0;
  // The counter is 32 bits wide because a 16-bit one would wrap from 0xFFFF to 0 and the loop
  // could run on. The search stops at the first match, and 0 means none was found.
  for (uint32_t ident = 1; ident <= 0xFFFF && !zeroSum; ++ident) {
    // TTL 63 is the value after forwarding; the datagrams themselves go in with the default of 64.
    const IpFields p = toward(kOther, uint16_t(ident), 63);
    // Must match the header of the datagram sent later, byte for byte. Bytes not set below stay
    // zero, and a difference would make the identification found here useless for the last check.
    std::vector<uint8_t> header(20, 0);
    header[0] = p.verIhl;
    ose::put16(header.data(), 2, uint16_t(20 + p.payload.size()));
    ose::put16(header.data(), 4, p.ident);
    header[8] = p.ttl;
    header[9] = p.protocol;
    ose::put32(header.data(), 12, p.src);
    ose::put32(header.data(), 16, p.dst);
    if (fullChecksum(header) == 0) zeroSum = uint16_t(ident);
  }
  ASSERT_NE(zeroSum, 0);
  run({}, [&] {
    ASSERT_NO_FATAL_FAILURE(startRouter());
    const uint32_t eth1 = ifIndexOf(ethPort(1)).word;
    // `zeroSum` has to stay last, because the final check looks at the last datagram sent. Four
    // packets also stay under the eight an entry can queue, so none is pushed out.
    const std::vector<uint16_t> idents = {1, 0x1234, 0xFFFF, zeroSum};
    for (uint16_t ident : idents) fromAgent(5, toward(kOther, ident), eth1, kHop);
    // TTL 0 is answered at once and never queued.
    const size_t before = sentByAgent().size();
    fromAgent(5, toward(kOther, 77, 0), eth1, kHop);
    // Still four: the expired datagram did not join the queue, although its next hop has a pending
    // entry.
    onCache(ethPort(1), [&](ArpCacheImpl& arp) { EXPECT_EQ(arp.arp_queued(kHop), idents.size()); });
    const auto afterTtl0 = sentByAgent();
    ASSERT_EQ(afterTtl0.size(), before + 1);
    const std::vector<uint8_t> exceeded = ipOf(afterTtl0.back());
    // Byte 9 is the IP protocol, and byte 20 is the first after a header without options, which is
    // the ICMP type.
    EXPECT_EQ(exceeded[9], 1) << "ICMP";
    EXPECT_EQ(exceeded[20], 11) << "time exceeded";
    // The answer goes back to the source that `toward` sets.
    EXPECT_EQ(ose::get32(exceeded.data(), 16), 0x0A020209u);

    arpFromAgent(ethPort(1), reply(kHop, kNeighbour, kOwn, macOf(ethPort(1))));
    const auto sent = sentTo(sentByAgent(), kNeighbour);
    ASSERT_EQ(sent.size(), idents.size());
    for (size_t i = 0; i < sent.size(); ++i) {
      SCOPED_TRACE("ident " + std::to_string(idents[i]));
      EXPECT_EQ(sent[i][8], 63) << "TTL";
      EXPECT_EQ(ose::get16(sent[i].data(), 10), fullChecksum(sent[i]));
      EXPECT_TRUE(checksumVerifies(sent[i].data()));
    }
    // The queue is first in, first out, so this is the datagram with `zeroSum`.
    EXPECT_EQ(ose::get16(sent.back().data(), 10), 0) << "0xffff stored as 0";
  });
}

TEST_F(ArpCache, DirectedBroadcastsNeedNoEntryButSlash31And32AddressesDo) {
  run({}, [&] {
    ASSERT_NO_FATAL_FAILURE(startRouter());
    ASSERT_EQ(addAddress(ethPort(3), 0x0A030301, 0xFFFFFFFE), 0u);
    ASSERT_EQ(addAddress(ethPort(4), 0x0A040401, 0xFFFFFF00), 0u);
    act([&] {
      IpIfAddr host;
      host.address = 0x0A040404;
      host.mask = 0xFFFFFFFF;
      static_cast<ViprDnlink*>(ip->l_findIfConn({ethPort(4)}))->vdl_addIfAddr(host, false, false);
    });
    struct Case {
      uint32_t lower, nextHop;
      int result;
    };
    const Case cases[] = {
        {ethPort(1), 0x0A0101FF, ArpCacheImpl::kResolved},
        {ethPort(3), 0x0A030301, ArpCacheImpl::kQueued},
        {ethPort(4), 0x0A0404FF, ArpCacheImpl::kResolved},
        {ethPort(4), 0x0A040404, ArpCacheImpl::kQueued},
    };
    for (const Case& c : cases) {
      SCOPED_TRACE(std::to_string(c.nextHop));
      ose::SIGNAL* pdu = ipPacket(toward(c.nextHop), 0, 0);
      // Prepares a 14-byte Ethernet header with the IPv4 type at offset 12. The resolver then has
      // a destination field to write the broadcast MAC into.
      ose::put8(pdu, PduSig::kLinkLength, 14);
      ose::put16(pdu, PduSig::kData + 12, 0x0800);
      int result = -1;
      // The pointer is passed by address because ownership depends on the result. A queued packet
      // is taken and the pointer cleared; a resolved one stays with the caller, which frees it
      // below.
      onCache(c.lower, [&](ArpCacheImpl& arp) { result = arp.arp_resolve(&pdu, c.nextHop, false); });
      EXPECT_EQ(result, c.result);
      if (result == ArpCacheImpl::kResolved) {
        // The broadcast MAC is already in the packet when the call returns, which is why no entry
        // is made.
        EXPECT_EQ(std::memcmp(reinterpret_cast<uint8_t*>(pdu) + PduSig::kData, "\xFF\xFF\xFF\xFF\xFF\xFF", 6), 0);
        EXPECT_FALSE(entry(c.lower, c.nextHop));
        ose::free_buf(&pdu);
      } else {
        EXPECT_TRUE(entry(c.lower, c.nextHop));
        EXPECT_EQ(pdu, nullptr) << "queued";
      }
    }
  });
}

TEST_F(ArpCache, AFullCacheEvictsItsOldestDynamicEntryAndOneOfStaticAndApplicationEntriesLearnsNothing) {
  run({}, [&] {
    ASSERT_NO_FATAL_FAILURE(startRouter());
    // 3000 resolved dynamic entries, 10.1.x.y from 10.1.2.0 on (a /16
    // interface), oldest first.
    ASSERT_EQ(addAddress(ethPort(3), 0x0A030001, 0xFFFF0000), 0u);
    constexpr uint32_t kFirst = 0x0A030200;
    onCache(ethPort(3), [&](ArpCacheImpl& arp) {
      for (uint32_t i = 0; i < 3000; ++i) {
        ArpAddr a;
        // The entries are added in ascending order, so the lowest address is the oldest and the
        // evictions can be foretold.
        a.netAddr = kFirst + i;
        a.dynamic = 1;
        std::memcpy(a.physAddr, kNeighbour.data(), 6);
        ASSERT_EQ(arp.arp_addEntry(a), ArpCacheImpl::kDone);
      }
    });
    EXPECT_EQ(arpCounters(ethPort(3)).entries, 3000u);
    const Mac learned = {0x00, 0x11, 0x22, 0x33, 0x44, 0x77};
    // The first eviction comes from a received frame and the second, below, from resolving a next
    // hop. Both ways into the cache have to make room.
    arpFromAgent(ethPort(3), request(0x0A030105, learned, 0x0A030001));
    EXPECT_TRUE(entry(ethPort(3), 0x0A030105));
    EXPECT_FALSE(entry(ethPort(3), kFirst)) << "the oldest went";
    EXPECT_TRUE(entry(ethPort(3), kFirst + 1));
    onCache(ethPort(3), [](ArpCacheImpl& arp) { EXPECT_EQ(arp.arp_resolve(nullptr, 0x0A030106, false), 1); });
    EXPECT_FALSE(entry(ethPort(3), kFirst + 1)) << "the next oldest";
    // Two entries came and two went, so the cache is still exactly full.
    EXPECT_EQ(arpCounters(ethPort(3)).entries, 3000u);

    // Port 4: static and application entries only.
    ASSERT_EQ(addAddress(ethPort(4), 0x0A040001, 0xFFFF0000), 0u);
    onCache(ethPort(4), [&](ArpCacheImpl& arp) {
      for (uint32_t i = 0; i < 3000; ++i) {
        // Odd offsets become application entries and even ones static, 1500 of each. Neither kind
        // may be evicted.
        if (i % 2) {
          arp.arp_addAppEntry(0x0A040200 + i);
          continue;
        }
        // `dynamic` is left unset here, and that is what makes the entry a static one.
        ArpAddr a;
        a.netAddr = 0x0A040200 + i;
        std::memcpy(a.physAddr, kNeighbour.data(), 6);
        ASSERT_EQ(arp.arp_addEntry(a), ArpCacheImpl::kDone);
      }
    });
    const ArpCounters full = arpCounters(ethPort(4));
    EXPECT_EQ(full.entries, 3000u);
    arpFromAgent(ethPort(4), request(0x0A040105, learned, 0x0A040001));
    EXPECT_FALSE(entry(ethPort(4), 0x0A040105));
    // A sender that finds no room must not be counted as learned.
    EXPECT_EQ(arpCounters(ethPort(4)).inLearned, full.inLearned);
    onCache(ethPort(4),
            [](ArpCacheImpl& arp) { EXPECT_EQ(arp.arp_resolve(nullptr, 0x0A040106, false), ArpCacheImpl::kNoEntry); });
  });
}

// What one received frame does to the cache of port 1.
struct RxCase {
  // Shown in the trace of a failing check, to tell which row it came from.
  const char* what;
  std::function<void(ArpFrame&)> frame;  // from a request of 10.1.1.9 for 10.1.1.1
  // How far the counters are expected to move. Members a row does not name are zero, so they are
  // checked not to move at all.
  ArpCounters moved;                     // inTotal aside
  bool answered = false, learned = false;
  // With 0 no event is looked up for the row.
  uint32_t event = 0;  // raised once
};

TEST_F(ArpCache, ReceivedFramesAreCountedLearnedFromAndAnsweredAsTheirSenderAllows) {
  // The last byte, 7, is the number of the virtual router that is set up below with this MAC.
  const Mac vrrpMac = {0x00, 0x00, 0x5E, 0x00, 0x01, 0x07};
  constexpr uint32_t kStandby = 0x0A010132, kVrrp = 0x0A010164;
  // Filled in only once the router runs, after the table is built. The row for the interface's own
  // MAC therefore captures it by reference; a copy made in the table would be all zeros.
  Mac own{};
  // The returned function outlives this call, so it holds `spa` and `more` by value.
  const auto from = [](uint32_t spa, const std::function<void(ArpFrame&)>& more = {}) {
    return [spa, more](ArpFrame& f) {
      f.spa = spa;
      if (more) more(f);
    };
  };
  // Sets the ARP sender and the Ethernet source together, so the two agree and the row tests the
  // MAC itself.
  const auto withMac = [](const Mac& mac) { return [mac](ArpFrame& f) { f.sha = f.ethSrc = mac; }; };
  // Malformed frames move `inDiscards` alone, while a well-formed one with an unacceptable sender
  // is first counted as a request or reply. The "short" row has 27 bytes, one less than ARP for
  // IPv4 over Ethernet needs. Rows that learn use different senders, so an entry from one cannot
  // satisfy another.
  const std::vector<RxCase> cases = {
      {"short", [](ArpFrame& f) { f.bodyBytes = 27; }, {.inDiscards = 1}},
      {"hardware length 5", [](ArpFrame& f) { f.hwLength = 5; }, {.inDiscards = 1}},
      {"protocol type IPv6", [](ArpFrame& f) { f.protoType = 0x86DD; }, {.inDiscards = 1}},
      {"protocol length 16", [](ArpFrame& f) { f.protoLength = 16; }, {.inDiscards = 1}},
      {"operation 3", [](ArpFrame& f) { f.op = 3; }, {.inDiscards = 1}},
      {"a request", from(0x0A010111), {.inRequests = 1, .inLearned = 1}, true, true},
      {"hardware type 6 is not checked",
       from(0x0A010112, [](ArpFrame& f) { f.hwType = 6; }),
       {.inRequests = 1, .inLearned = 1},
       true,
       true},
      {"sender 0", from(0), {.inRequests = 1, .inDiscards = 1}},
      {"sender 255.255.255.255", from(0xFFFFFFFF), {.inRequests = 1, .inDiscards = 1}},
      {"sender 224.0.0.5", from(0xE0000005), {.inRequests = 1, .inDiscards = 1}},
      {"sender the directed broadcast", from(0x0A0101FF), {.inRequests = 1, .inDiscards = 1}},
      {"sender off the subnets", from(0x0A090909), {.inRequests = 1, .inDiscards = 1}},
      {"a group MAC",
       from(0x0A010113, withMac({0x01, 0x00, 0x5E, 0x00, 0x00, 0x05})),
       {.inRequests = 1, .inDiscards = 1}},
      {"a zero MAC", from(0x0A010114, withMac({})), {.inRequests = 1, .inDiscards = 1}},
      {"an all-ones MAC",
       from(0x0A010115, withMac({0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF})),
       {.inRequests = 1, .inDiscards = 1}},
      {"the interface's own MAC",
       from(0x0A010116, [&](ArpFrame& f) { f.sha = f.ethSrc = own; }),
       {.inRequests = 1, .inDiscards = 1},
       false,
       false,
       vipr_evt_mac_addr_conflict.id},
      {"a virtual router's MAC",
       from(0x0A010117, withMac(vrrpMac)),
       {.inRequests = 1, .inDiscards = 1},
       false,
       false,
       vipr_evt_mac_addr_conflict.id},
      {"the interface's own address",
       from(kOwn),
       {.inRequests = 1, .inDiscards = 1},
       false,
       false,
       vipr_evt_ip_addr_conflict.id},
      {"a standby address", from(kStandby), {.inRequests = 1, .inLearned = 1}, true, true},
      {"a target not answered for",
       from(0x0A010118, [](ArpFrame& f) { f.tpa = 0x0A01014D; }),
       {.inRequests = 1, .inLearned = 1},
       false,
       true},
      {"an unasked reply", from(0x0A010119, [](ArpFrame& f) { f.op = 2; }), {.inReplies = 1, .inDiscards = 1}},
  };
  run({}, [&] {
    ASSERT_NO_FATAL_FAILURE(startRouter());
    own = macOf(ethPort(1));
    traced(ethPort(1));
    const uint32_t lower = ethPort(1);
    act([&] {
      ip->vipr_vrrpRouterState(7, lower, 2);
      ip->vipr_vrrpAddressUpdate(lower, vrrpMac.data(), {kVrrp}, {});
      // A standby address is configured here but owned elsewhere. A frame from it is therefore no
      // address conflict, unlike one from `kOwn`, and its sender is learned.
      IpIfAddr standby;
      standby.address = kStandby;
      standby.mask = 0xFFFFFFFF;
      standby.flags = IpIfAddr::kOwnedByOther | IpIfAddr::kStandby;
      static_cast<ViprDnlink*>(ip->l_findIfConn({lower}))->vdl_addIfAddr(standby, false, false);
    });
    for (const RxCase& c : cases) {
      SCOPED_TRACE(c.what);
      // A new valid request for each row, so that one row's changes do not reach the next.
      ArpFrame f = request(kHop, kNeighbour, kOwn);
      c.frame(f);
      // The counters run on through the whole table, so the checks compare differences.
      const ArpCounters before = arpCounters(lower);
      const size_t replies = arpSentByAgent().size();
      const int raised = c.event ? events(c.event) : 0;
      arpFromAgent(lower, f);
      const ArpCounters after = arpCounters(lower);
      EXPECT_EQ(after.inTotal - before.inTotal, 1u);
      EXPECT_EQ(after.inRequests - before.inRequests, c.moved.inRequests);
      EXPECT_EQ(after.inReplies - before.inReplies, c.moved.inReplies);
      EXPECT_EQ(after.inDiscards - before.inDiscards, c.moved.inDiscards);
      EXPECT_EQ(after.inLearned - before.inLearned, c.moved.inLearned);
      EXPECT_EQ(arpSentByAgent().size() - replies, c.answered ? 1u : 0u);
      // The row with sender 0 has no address to look up.
      if (f.spa) {
        EXPECT_EQ(entry(lower, f.spa), c.learned);
      }
      if (c.event) {
        EXPECT_EQ(events(c.event) - raised, 1);
      }
    }

    // The reply to a request, in place.
    arpFromAgent(lower, request(0x0A01011A, kNeighbour, kOwn));
    const ArpFrame answer = arpSentByAgent().back();
    EXPECT_EQ(answer.op, 2);
    EXPECT_EQ(answer.ethDst, kNeighbour);
    EXPECT_EQ(answer.ethSrc, own);
    EXPECT_EQ(answer.sha, own);
    // The sender is the address that was asked for, and the target is the asker.
    EXPECT_EQ(answer.spa, kOwn);
    EXPECT_EQ(answer.tha, kNeighbour);
    EXPECT_EQ(answer.tpa, 0x0A01011Au);
    // For the master's virtual address, with its virtual MAC.
    arpFromAgent(lower, request(0x0A01011B, kNeighbour, kVrrp));
    EXPECT_EQ(arpSentByAgent().back().sha, vrrpMac);
    EXPECT_EQ(arpSentByAgent().back().ethSrc, vrrpMac);

    // Without the duplicate check the system's own MACs are learned too.
    setDuplicateCheck(false);
    arpFromAgent(lower, request(0x0A01011C, own, kOwn));
    EXPECT_TRUE(entry(lower, 0x0A01011C));
    arpFromAgent(lower, request(0x0A01011D, vrrpMac, kOwn));
    EXPECT_TRUE(entry(lower, 0x0A01011D));
  });
}

TEST_F(ArpCache, AReplyResolvesAPendingEntryAndAReplyFromTheSystemsMacOnlyWithoutTheCheck) {
  run({}, [&] {
    ASSERT_NO_FATAL_FAILURE(startRouter());
    const uint32_t lower = ethPort(1);
    const Mac own = macOf(lower);
    // Two pending entries without packets: one for the replies with the check on, one kept for the
    // reply after it is turned off.
    onCache(lower, [](ArpCacheImpl& arp) {
      arp.arp_resolve(nullptr, kHop, false);
      arp.arp_resolve(nullptr, kHop + 1, false);
    });
    arpFromAgent(lower, reply(kHop, own, kOwn, own));
    ArpAddr pending;
    ASSERT_TRUE(entry(lower, kHop, &pending));
    // The entry survives the refused reply and stays pending, so the neighbour's real answer can
    // still resolve it.
    EXPECT_FALSE(pending.resolved()) << "the system's own MAC";
    EXPECT_EQ(arpCounters(lower).inDiscards, 1u);
    arpFromAgent(lower, reply(kHop, kNeighbour, kOwn, own));
    ASSERT_TRUE(entry(lower, kHop, &pending));
    EXPECT_EQ(Mac(std::to_array(pending.physAddr)), kNeighbour);
    // Unchanged by the second reply, so the one discard is the refused frame.
    EXPECT_EQ(arpCounters(lower).inDiscards, 1u);
    EXPECT_EQ(arpCounters(lower).inLearned, 0u) << "answers are not learning";

    setDuplicateCheck(false);
    arpFromAgent(lower, reply(kHop + 1, own, kOwn, own));
    ASSERT_TRUE(entry(lower, kHop + 1, &pending));
    EXPECT_EQ(Mac(std::to_array(pending.physAddr)), own);
  });
}

TEST_F(ArpCache, StaticAndApplicationEntriesKeepToTheirKinds) {
  run({}, [&] {
    ASSERT_NO_FATAL_FAILURE(startRouter());
    const uint32_t lower = ethPort(1);
    const Mac configured = {0x00, 0xAA, 0xBB, 0xCC, 0xDD, 0xEE};
    // Adds a static entry for `address` and hands back the cache's verdict, which depends on what
    // is already there: a learned entry gives way, a static or application entry does not.
    const auto configure = [&](uint32_t address) {
      int result = -1;
      onCache(lower, [&](ArpCacheImpl& arp) {
        ArpAddr a;
        a.netAddr = address;
        std::memcpy(a.physAddr, configured.data(), 6);
        result = arp.arp_addEntry(a);
      });
      return result;
    };
    // Over a learned entry: replaced.
    arpFromAgent(lower, request(kHop, kNeighbour, kOwn));
    EXPECT_EQ(configure(kHop), ArpCacheImpl::kDone);
    // Received ARP, ageing and a flush leave it alone.
    arpFromAgent(lower, request(kHop, kNeighbour, kOwn));
    // Longer than the 300 s ageing time and the 2 s wait after it, so a dynamic entry would have
    // been asked for and removed.
    pass(400 * 1000);
    onCache(lower, [](ArpCacheImpl& arp) { arp.arp_flush(0); });
    ArpAddr kept;
    ASSERT_TRUE(entry(lower, kHop, &kept));
    EXPECT_EQ(kept.dynamic, 0);
    EXPECT_EQ(Mac(std::to_array(kept.physAddr)), configured);
    EXPECT_EQ(requestsFor(kHop), 0);

    // Over an application entry: refused.
    onCache(lower, [](ArpCacheImpl& arp) { arp.arp_addAppEntry(kHop + 1); });
    EXPECT_EQ(configure(kHop + 1), ArpCacheImpl::kProtected);
    EXPECT_EQ(configure(kHop), ArpCacheImpl::kProtected) << "a static one is not replaced either";

    // A static entry an application also wants: removed, the application's
    // entry starts resolving at once.
    onCache(lower, [](ArpCacheImpl& arp) {
      // The static entry stays in force and also notes the application's interest. Removing it
      // then leaves an unresolved application entry, not an empty place.
      arp.arp_addAppEntry(kHop);
      EXPECT_EQ(arp.arp_rmEntry(kHop), ArpCacheImpl::kDone);
      EXPECT_EQ(arp.arp_rmEntry(kHop + 2), ArpCacheImpl::kNotFound);
    });
    ArpAddr app;
    ASSERT_TRUE(entry(lower, kHop, &app));
    EXPECT_EQ(app.dynamic, 1);
    EXPECT_EQ(app.application, 1);
    EXPECT_FALSE(app.resolved());
    // The first question for this address in the whole test, as the learned and static entries
    // needed none.
    EXPECT_EQ(requestsFor(kHop), 1);

    // A flush of a resolved application entry asks for it again at once.
    arpFromAgent(lower, reply(kHop, kNeighbour, kOwn, macOf(lower)));
    uint32_t flushed = 0;
    onCache(lower, [&](ArpCacheImpl& arp) { flushed = arp.arp_flush(kHop); });
    EXPECT_EQ(flushed, 1u);
    // Far less than the 2 s request timeout, so a second question within it must come from the
    // flush and not from a retry.
    pass(100);
    EXPECT_EQ(requestsFor(kHop), 2) << "with only the stagger's wait";
    EXPECT_TRUE(entry(lower, kHop));
  });
}

TEST_F(ArpCache, OnlyResolvedEntriesOfInterfacesWithAnAgentPathGoToTheNetworkProcessor) {
  run({}, [&] {
    ASSERT_NO_FATAL_FAILURE(startRouter());
    traced(ethPort(1));
    const Mac own = macOf(ethPort(1));
    onCache(ethPort(1), [](ArpCacheImpl& arp) { arp.arp_resolve(nullptr, kHop, false); });
    EXPECT_EQ(agent->count(hal::HalViprArpAddReq::kNumber), 0) << "not resolved";
    EXPECT_NE(ring().find("ArpEntry::halAdd1():  ARP entry NOT added, ip 10.1.1.9.\n"), std::string::npos);
    arpFromAgent(ethPort(1), reply(kHop, kNeighbour, kOwn, own));
    // Must be fatal, because the next line dereferences the last request.
    ASSERT_EQ(agent->count(hal::HalViprArpAddReq::kNumber), 1);
    const hal::test::FakeRequest& add = *agent->last(hal::HalViprArpAddReq::kNumber);
    // The MAC starts at offset 44 and its six bytes are padded with two zeros, which makes 52.
    EXPECT_EQ(add.size(), 52u);
    EXPECT_EQ(add.u32(24), 1234u) << "tag";
    EXPECT_EQ(add.u32(28), 5u) << "the vRouter";
    EXPECT_EQ(add.u16(32), 1u);
    EXPECT_EQ(add.u32(36), kHop);
    EXPECT_EQ(add.u32(40), kEth1Handle) << "the interface's handle";
    EXPECT_EQ(std::vector<uint8_t>(add.bytes.begin() + 44, add.bytes.begin() + 52),
              (std::vector<uint8_t>{0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0, 0}));
    EXPECT_NE(ring().find("ArpEntry::halAdd3():  ARP entry added, ip 10.1.1.9.\n"), std::string::npos);
    EXPECT_EQ(events(vipr_evt_arp_add.id), 1);

    // Refused: reported, the entry and its packets as if it were written.
    agent->handlers[hal::HalViprArpAddReq::kNumber].handle = [](ose::SIGNAL**, ose::PROCESS) {
      return hal::test::Outcome::failed();
    };
    fromAgent(5, toward(kOther), ifIndexOf(ethPort(1)).word, kHop + 1);
    arpFromAgent(ethPort(1), reply(kHop + 1, kNeighbour, kOwn, own));
    EXPECT_NE(ring().find("ArpEntry::halAdd2():  ARP entry NOT added, ip 10.1.1.10.\n"), std::string::npos);
    EXPECT_EQ(events(vipr_evt_arp_add_failed.id), 1);
    EXPECT_TRUE(entry(ethPort(1), kHop + 1));
    // The first entry had no packet waiting, so the one datagram sent to this MAC is that of the
    // refused entry.
    EXPECT_EQ(sentTo(sentByAgent(), kNeighbour).size(), 1u) << "its packet still left";
  });
}

TEST_F(ArpCache, TheManagementPortsEntriesStayOutOfTheNetworkProcessor) {
  run({}, [&] {
    ASSERT_NO_FATAL_FAILURE(startManagement());
    ose::SIGNAL* pdu =
        arpPacket(request(0x0A000009, kNeighbour, 0x0A000001), peerOf(kMgmtPort).word, ifIndexOf(kMgmtPort).word);
    ose::send(&pdu, ipPid);
    pass(5);
    EXPECT_TRUE(entry(kMgmtPort, 0x0A000009));
    // The entry is resolved, so it is the interface and not its state that keeps it from being
    // written.
    EXPECT_EQ(agent->count(hal::HalViprArpAddReq::kNumber), 0);
    EXPECT_NE(ring().find("ArpEntry::halAdd1():  ARP entry NOT added, ip 10.0.0.9.\n"), std::string::npos);
    ASSERT_FALSE(arpSentToPort().empty());
    EXPECT_EQ(arpSentToPort().back().op, 2) << "answered through the port";
  });
}

TEST_F(ArpCache, TheAgentsDeathDuringAWriteIsTheLayersDetachFromIt) {
  run({}, [&] {
    ASSERT_NO_FATAL_FAILURE(startRouter());
    // Taken first, so that a detach counted during start-up does not matter.
    const int detaches = events(layer_evt_rxd_hal_detach.id);
    // Must come before the frame. Learning a neighbour gives a resolved entry at once, and its
    // write is the request the agent dies on.
    agent->plan(hal::HalViprArpAddReq::kNumber, hal::test::Answer::die);
    arpFromAgent(ethPort(1), request(kHop, kNeighbour, kOwn));
    pass(50);
    EXPECT_EQ(ose::get_ptype(ipPid), ose::OS_ZOOMBIE) << "the layer ended, to be started again";
    EXPECT_EQ(events(layer_evt_rxd_hal_detach.id) - detaches, 1);
  });
}

TEST_F(ArpCache, AnInterfaceGoingDownFlushesAndPurgesBeforeItLeavesTheAgentAndWritesAllWhenBack) {
  run({}, [&] {
    ASSERT_NO_FATAL_FAILURE(startRouter());
    const uint32_t lower = ethPort(1);
    // One dynamic and one static entry, both resolved. Going down removes the first from the cache
    // but keeps the second, though the second must leave the agent as well.
    arpFromAgent(lower, request(kHop, kNeighbour, kOwn));
    onCache(lower, [](ArpCacheImpl& arp) {
      ArpAddr a;
      a.netAddr = kHop + 1;
      std::memcpy(a.physAddr, kNeighbour.data(), 6);
      arp.arp_addEntry(a);
    });
    // Marks the end of the agent's request log, so that requests from start-up are left out below.
    const size_t seen = agent->requests.size();
    // The port reports its link down.
    act([&] {
      auto* lif = static_cast<ViprDnlink*>(ip->l_findIfConn({lower}));
      lif->lif_updateState(kDown);
    });
    std::vector<ose::SIGSELECT> after;
    for (size_t i = seen; i < agent->requests.size(); ++i) after.push_back(agent->requests[i].number);
    // Position of the first request with number `n`, or `after.size()` if there is none.
    const auto at = [&](ose::SIGSELECT n) { return std::find(after.begin(), after.end(), n) - after.begin(); };
    // Rules out the not-found position before the order of the two requests is compared.
    ASSERT_NE(at(hal::HalViprArpRmReq::kNumber), ptrdiff_t(after.size()));
    EXPECT_LT(at(hal::HalViprArpRmReq::kNumber), at(hal::HalViprIfRmReq::kNumber)) << "purged before it left";
    EXPECT_FALSE(entry(lower, kHop)) << "the dynamic entry flushed";
    EXPECT_TRUE(entry(lower, kHop + 1));
    // The agent's table is keyed by vRouter and address. The static entry is gone here although
    // the cache still has it.
    EXPECT_EQ(agent->arp.count({5, kHop + 1}), 0u);

    act([&] { static_cast<ViprDnlink*>(ip->l_findIfConn({lower}))->lif_updateState(kUp); });
    EXPECT_EQ(agent->arp.count({5, kHop + 1}), 1u) << "written again once registered";
  });
}

// Counts the turns it gets while the layer announces: it runs at the
// layer's priority, so only a yield of the layer lets it in.
struct TurnCounter {
  // The spawned process keeps `this`, so the object must stay in place while the process runs.
  explicit TurnCounter(ose::OSPRIORITY priority)
      : pid(spawn("turns", priority, [this] {
          for (;;) {
            // The signal is only a starting shot: its content is ignored and its buffer freed.
            ose::SIGNAL* go = ose::receive(ose::kAnySignal);
            ose::free_buf(&go);
            while (counting) {
              ++turns;
              // Setting its own priority again gives the turn back, so each turn it gets is
              // counted once.
              ose::set_pri(ose::get_pri(ose::current_process()));
            }
          }
        })) {}
  bool counting = false;
  int turns = 0;
  // Must stay the last member. Members are initialised in the order they are declared, so
  // `counting` and `turns` have their values before the process that uses them is spawned.
  ose::PROCESS pid;
};

TEST_F(ArpCache, NineteenOfTwentyAnnouncementsYieldFirstAndEachIsAGratuitousRequest) {
  run({}, [&] {
    ASSERT_NO_FATAL_FAILURE(startManagement());
    TurnCounter counter(ose::get_pri(ipPid));
    const Mac announced = {0x00, 0x00, 0x5E, 0x00, 0x01, 0x09};
    act([&] {
      // Set before the signal that wakes the counter, which would otherwise find it false and go
      // back to waiting.
      counter.counting = true;
      send_new(0x7E60, counter.pid);
      strata::ArpCache& arp = static_cast<ViprDnlink*>(ip->l_findIfConn({kMgmtPort}))->vdl_arp();
      for (int i = 0; i < 20; ++i) arp.arp_sendGratuitous(0x0A000064, announced.data());
      // Cleared before the layer waits again, so turns the counter gets afterwards are not added
      // to those of the announcements.
      counter.counting = false;
    });
    EXPECT_EQ(counter.turns, 19);
    const std::vector<ArpFrame> sent = arpSentToPort();
    ASSERT_EQ(sent.size(), 20u);
    const ArpFrame& g = sent.back();
    EXPECT_EQ(g.ethDst, (Mac{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}));
    EXPECT_EQ(g.ethSrc, announced);
    EXPECT_EQ(g.op, 1);
    EXPECT_EQ(g.sha, announced);
    EXPECT_EQ(g.spa, 0x0A000064u);
    EXPECT_EQ(g.tha, Mac{});
    EXPECT_EQ(g.tpa, 0x0A000001u) << "the interface's first address";
    EXPECT_EQ(arpCounters(kMgmtPort).outRequests, 20u);
  });
}

TEST_F(ArpCache, ATimerThatCannotBeHadLeavesNoEntryAndAStrangersTimerIsDropped) {
  run({}, [&] {
    ASSERT_NO_FATAL_FAILURE(startRouter());
    traced(ethPort(1), 4, false);
    // Buffers of the timer's size are refused, so the entry is made but its timer cannot be.
    // Without one it would neither be asked for again nor time out, so it must not stay.
    refuseBuffersOf(ArpTmo::kSize);
    int result = 0;
    onCache(ethPort(1), [&](ArpCacheImpl& arp) { result = arp.arp_resolve(nullptr, kHop, false); });
    // Lifted before anything else runs, since the second attempt below needs its timer.
    refuseBuffersOf(0);
    EXPECT_EQ(result, ArpCacheImpl::kNoEntry);
    EXPECT_FALSE(entry(ethPort(1), kHop));
    EXPECT_EQ(events(vipr_evt_arp_bad_timer_alloc.id), 1);

    // A forged timer for a pending entry changes nothing.
    onCache(ethPort(1), [&](ArpCacheImpl& arp) { arp.arp_resolve(nullptr, kHop, false); });
    const int asked = requestsFor(kHop);
    ose::SIGNAL* forged = ose::alloc(ArpTmo::kSize, ArpTmo::kNumber);
    // Clears all but the first four bytes, which hold the signal number. The fields not set next
    // are therefore zero.
    std::memset(reinterpret_cast<uint8_t*>(forged) + 4, 0, ArpTmo::kSize - 4);
    // Interface and address both name the real pending entry, so the layer has to tell by
    // something else that this is not the timer it started.
    ose::put32(forged, ArpTmo::kDest, ifIndexOf(ethPort(1)).word);
    ose::put32(forged, ArpTmo::kEntry, kHop);
    ose::send(&forged, ipPid);
    // Enough for the signal to be handled and far short of the 2 s after which the real timer asks
    // again.
    pass(5);
    EXPECT_EQ(requestsFor(kHop), asked);
    EXPECT_EQ(events(vipr_evt_bad_arptimeout_lcm.id), 1);
  });
}

}  // namespace
}  // namespace strata::test
