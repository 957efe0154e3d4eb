// The VRRP engine: timing, the advertisement's bytes, the receive checks,
// the state table and the timers, over a recorded IP layer.

#include <gtest/gtest.h>

#include <string>

#include "ose/bytes.h"
#include "strata/layer/layer_evt.h"
#include "strata/vipr/vipr_icmp.h"
#include "strata/vrrp/vrrp_evt.h"
#include "vrrp_fixture.h"

namespace strata::test {
namespace {

using VrrpEngine = VrrpTest;

// The reason of the last discard event.
std::string reasonOf(const SeenEvent* e) { return e ? e->text(loadmod::EVT_HEADER_BYTES + kLayerEvtNameBytes) : ""; }

// Each case gets its own VRID, since the engine refuses a second router under the same key. For
// priority 100 the skew is (256000 - 100000) >> 8 = 609, cut down from 609.375, and an interval of
// 1 gives 3000 + 609 = 3609 ms.
TEST_F(VrrpEngine, TimingFollowsPriorityAndInterval) {
  struct Case {
    uint8_t priority;
    uint16_t interval;
    uint16_t skew;
    uint32_t masterDown;
  };
  const Case cases[] = {{100, 1, 609, 3609}, {1, 1, 996, 3996}, {254, 1, 7, 3007}, {100, 3, 609, 9609}};
  inEngine([&] {
    uint8_t vrid = 0;
    for (const Case& c : cases) {
      VrrpVirtRouter& r = addRouter(++vrid, c.priority, {}, kVrrpTrue, c.interval);
      EXPECT_EQ(r.skewTime, c.skew) << int(c.priority);
      EXPECT_EQ(r.masterDownInterval, c.masterDown) << int(c.priority);
    }
    // VRID 1 is the router of the first case. Changing it to priority 254 and interval 2 must
    // renew both derived values: 2000 >> 8 = 7 and 2 * 3000 + 7 = 6007.
    VrrpVirtRouter& r = *vrrp->findVirtualRouter(kLower, 1);
    r.setTiming(254, 2);
    EXPECT_EQ(r.skewTime, 7);
    EXPECT_EQ(r.masterDownInterval, 6007u);
  });
}

TEST_F(VrrpEngine, AdvertisementCarriesTheRouterByteForByte) {
  inEngine([&] {
    VrrpVirtRouter& r = addRouter(7, 200, {0x0A000009, 0x0A000001});
    vrrp->sendAdvertisement(r, false);
    vrrp->sendAdvertisement(r, true);
    const std::vector<SentAdvert> sent = takeSent();
    ASSERT_EQ(sent.size(), 2u);
    const SentAdvert& a = sent[0];
    // The destination is the group's MAC address; the source is the virtual MAC, whose last byte
    // is the VRID 7, followed by the IPv4 type 0x0800.
    EXPECT_EQ(a.eth, (std::vector<uint8_t>{0x01, 0x00, 0x5E, 0x00, 0x00, 0x12, 0x00, 0x00, 0x5E, 0x00, 0x01, 0x07, 0x08,
                                           0x00}));
    // The total length 44 is 20 bytes of IP header plus a VRRP message of 8 + 4 * 2 + 8 = 24 bytes
    // for two addresses.
    const std::vector<uint8_t> ip = {0x45, 0, 0, 44, 0, 0, 0, 0, 255, 112, 0, 0, 0xC0, 0, 2, 1, 224, 0, 0, 18};
    // The checksum bytes are blanked for the comparison and proved separately: an Internet
    // checksum taken over data that includes its own correct checksum comes out as 0.
    std::vector<uint8_t> header = a.ip;
    header[10] = header[11] = 0;
    EXPECT_EQ(header, ip);
    EXPECT_EQ(IcmpImpl::icmp_cksum(a.ip.data(), 20), 0);
    ASSERT_EQ(a.vrrp.size(), 24u);
    std::vector<uint8_t> message = a.vrrp;
    // The first byte 0x21 is version 2 in the high half and type 1 in the low half; the last eight
    // bytes are the authentication data, all zero.
    message[6] = message[7] = 0;
    EXPECT_EQ(message,
              (std::vector<uint8_t>{0x21, 7, 200, 2, 0, 1, 0, 0, 10, 0, 0, 1, 10, 0, 0, 9, 0, 0, 0, 0, 0, 0, 0, 0}));
    EXPECT_EQ(IcmpImpl::icmp_cksum(a.vrrp.data(), 24), 0);
    // Without this flag the IP layer would not choose the outgoing interface by the source
    // address.
    EXPECT_EQ(a.ipFlags & 0x01000000u, 0x01000000u);
    EXPECT_EQ(sent[1].priority(), 0);
    // The second message differs in its priority byte, so its checksum has to be computed anew for
    // the sum to be 0 again.
    EXPECT_EQ(IcmpImpl::icmp_cksum(sent[1].vrrp.data(), 24), 0);
  });
}

// Walks through the choice of the source address: a configured primary address wins, otherwise the
// first interface address that is not in the router's own list, otherwise 0.
TEST_F(VrrpEngine, AdvertisementSourceIsPrimaryElseFirstFreeInterfaceAddressElseZero) {
  inEngine([&] {
    host.addresses[kLower] = {kOwnAddress, kVirtual};
    VrrpVirtRouter& r = addRouter(7, 100, {kOwnAddress});
    const auto source = [&] {
      vrrp->sendAdvertisement(r, false);
      // The source address is at byte 12 of the IPv4 header.
      return ose::get32(takeSent().at(0).ip.data(), 12);
    };
    EXPECT_EQ(source(), kVirtual);  // 192.0.2.1 is the router's own
    // The configured address is used although it is also in the router's list; the list only
    // limits the automatic choice.
    r.primaryIp = kOwnAddress;
    EXPECT_EQ(source(), kOwnAddress);
    r.primaryIp = 0;
    // Now both interface addresses belong to the router, so none is left to choose.
    r.modifyIpAddresses({kOwnAddress, kVirtual});
    EXPECT_EQ(source(), 0u);
    host.noPdus = true;
    vrrp->sendAdvertisement(r, false);
    EXPECT_TRUE(host.sent.empty());
  });
}

// One received advertisement against a backup at priority 100 over kLower
// with VRID 7 and 192.0.2.100: the counter it lands in, the discard's
// reason, and whether it was taken.
struct RxCase {
  const char* name;
  Advert packet;
  // A pointer to member lets one loop check whichever counter a case names; the valid case leaves
  // both pointers null.
  uint32_t VrrpRouterCounters::*counter;  // null: one of the engine's
  uint32_t VrrpImpl::*engineCounter;
  const char* reason;  // null: no discard event
  bool accepted;
};

TEST_F(VrrpEngine, ReceiveChecksRunInOrderWithTheirCountersAndReasons) {
  using C = VrrpRouterCounters;
  // Each case starts from a good advertisement and spoils it in one respect, so the counter that
  // moves shows which check caught it.
  const RxCase cases[] = {
      {"bad checksum", advert([](Advert& a) { a.badChecksum = true; }), nullptr, &VrrpImpl::checksumErrors, nullptr,
       false},
      {"version 3", advert([](Advert& a) { a.verType = 0x31; }), nullptr, &VrrpImpl::versionErrors, nullptr, false},
      {"unknown VRID", advert([](Advert& a) { a.vrid = 8; }), nullptr, &VrrpImpl::vridErrors, nullptr, false},
      {"TTL 254", advert([](Advert& a) { a.ttl = 254; }), &C::ipTtlErrors, nullptr, "invalid TTL", false},
      {"type 2", advert([](Advert& a) { a.verType = 0x22; }), &C::invalidTypePktsRcvd, nullptr, "invalid packet type",
       false},
      {"count past the datagram", advert([](Advert& a) { a.count = 2; }), &C::pktLenErrors, nullptr, "length error",
       false},
      {"count far past the datagram", advert([](Advert& a) { a.count = 200; }), &C::pktLenErrors, nullptr,
       "length error", false},
      {"interval mismatch", advert([](Advert& a) { a.interval = 2; }), &C::adIntErrors, nullptr, "interval mismatch",
       false},
      {"count mismatch", advert([](Advert& a) {
         // Two addresses against the router's single one, with a count that agrees with the
         // packet, so the length check passes and the address check fails.
         a.addresses = {kVirtual, kVirtual + 1};
       }),
       &C::addrListErrors, nullptr, "IP address error", false},
      {"foreign address at 254", advert([](Advert& a) {
         // The count matches here but the address is not the router's; at any priority below 255
         // that is a discard.
         a.addresses = {kVirtual + 1};
         a.priority = 254;
       }),
       &C::addrListErrors, nullptr, "IP address error", false},
      {"foreign address at 255", advert([](Advert& a) {
         // At priority 255, that of an address owner, the mismatch is still counted but the
         // advertisement is taken and no discard event is raised.
         a.addresses = {kVirtual + 1};
         a.priority = 255;
       }),
       &C::addrListErrors, nullptr, nullptr, true},
      {"shorter than its headers", advert([](Advert& a) { a.cut = 9; }), nullptr, &VrrpImpl::checksumErrors, nullptr,
       false},
      {"header length past the packet", advert([](Advert& a) {
         // A header length of 15 words claims 60 bytes of IPv4 header. The case must end as a
         // checksum error, before any VRID or message length is looked at.
         a.ihl = 15;
         a.cut = 50;
       }),
       nullptr, &VrrpImpl::checksumErrors, nullptr, false},
      {"valid", Advert{}, nullptr, nullptr, nullptr, true},
  };
  for (const RxCase& c : cases) {
    SCOPED_TRACE(c.name);
    inEngine([&] {
      VrrpVirtRouter& r = backupRouter();
      receive(c.packet);
      settle();
      if (c.counter) {
        EXPECT_EQ(r.counters.*c.counter, 1u);
      }
      if (c.engineCounter) {
        EXPECT_EQ((*vrrp).*c.engineCounter, 1u);
      }
      // The engine's own counters belong to checks made before a router is found, so adsRcvd stays
      // 0 for them; it counts every advertisement that reached a router, discarded ones too.
      EXPECT_EQ(r.counters.adsRcvd, c.engineCounter ? 0u : 1u);
      EXPECT_EQ(events(vrrpevt_advertisement_discarded.id), c.reason ? 1 : 0);
      if (c.reason) {
        EXPECT_EQ(reasonOf(last(vrrpevt_advertisement_discarded.id)), c.reason);
      }
      // The backup has heard no master before, so masterIp shows whether the packet was taken: it
      // becomes the sender's address or stays 0.
      EXPECT_EQ(r.masterIp, c.accepted ? kPeer : 0u);
      EXPECT_EQ(r.state, kVrrpBackup);
    });
    if (c.engineCounter == &VrrpImpl::checksumErrors) {
      EXPECT_EQ(events(vrrpevt_invalid_cksum.id), 1);
    }
    if (c.engineCounter == &VrrpImpl::versionErrors) {
      // The event reports the version alone, 3 from the type byte 0x31.
      EXPECT_EQ(last(vrrpevt_invalid_version.id)->word(loadmod::EVT_HEADER_BYTES), 3u);
    }
    if (c.engineCounter == &VrrpImpl::vridErrors) {
      EXPECT_EQ(last(vrrpevt_unknown_vrid.id)->word(loadmod::EVT_HEADER_BYTES), 8u);
    }
  }
}

// Every cell of the state table: the state it leaves the router in, and
// the state-change and unexpected-transition events it raises.
TEST_F(VrrpEngine, StateTableCells) {
  struct Cell {
    uint32_t from;
    VrrpEvent event;
    uint32_t to;
    int changes, unexpected;
  };
  // The columns are the starting state, the event, the resulting state and the numbers of
  // state-change and unexpected-transition events. The four unexpected cells leave the router
  // where it was.
  const Cell cells[] = {
      {kVrrpInitialize, kVrrpShutdown, kVrrpInitialize, 0, 0},
      {kVrrpInitialize, kVrrpStartup, kVrrpInitialize, 0, 0},  // disabled: init does nothing
      {kVrrpInitialize, kVrrpBecomeMaster, kVrrpMaster, 1, 0},
      {kVrrpInitialize, kVrrpBecomeBackup, kVrrpBackup, 1, 0},
      {kVrrpBackup, kVrrpShutdown, kVrrpInitialize, 1, 0},
      {kVrrpBackup, kVrrpStartup, kVrrpBackup, 0, 1},
      {kVrrpBackup, kVrrpBecomeMaster, kVrrpMaster, 1, 0},
      {kVrrpBackup, kVrrpBecomeBackup, kVrrpBackup, 0, 1},
      {kVrrpMaster, kVrrpShutdown, kVrrpInitialize, 1, 0},
      {kVrrpMaster, kVrrpStartup, kVrrpMaster, 0, 1},
      {kVrrpMaster, kVrrpBecomeMaster, kVrrpMaster, 0, 1},
      {kVrrpMaster, kVrrpBecomeBackup, kVrrpBackup, 1, 0},
  };
  for (const Cell& c : cells) {
    SCOPED_TRACE(std::to_string(c.from) + " " + std::to_string(c.event));
    inEngine([&] {
      VrrpVirtRouter& r = c.from == kVrrpInitialize ? addRouter()
                          : c.from == kVrrpBackup   ? backupRouter()
                                                    : masterRouter();
      settle();
      // Bringing the router into its starting state raises events of its own, so the counts are
      // taken first and only the differences are compared.
      const int changes = events(vrrpevt_state_change.id), unexpected = events(vrrpevt_unexpected_state_transition.id);
      vrrp->executeTransition(r, c.event);
      settle();
      EXPECT_EQ(r.state, c.to);
      EXPECT_EQ(events(vrrpevt_state_change.id) - changes, c.changes);
      EXPECT_EQ(events(vrrpevt_unexpected_state_transition.id) - unexpected, c.unexpected);
    });
  }
}

// Follows a router from start to mastership and on through its periodic advertisements.
TEST_F(VrrpEngine, StartupGoesToBackupAndTheMasterDownTimerMakesMaster) {
  inEngine([&] {
    VrrpVirtRouter& r = backupRouter();
    EXPECT_NE(r.upTime, VrrpUpTime{});
    EXPECT_TRUE(host.sent.empty());
    const ose::OSTICK start = ose::get_ticks();
    ose::OSTICK at = 0;
    ASSERT_EQ(fire(5000, &at), kMasterDownTimer);
    // Priority 100 and interval 1 give the 3609 ms of the timing test.
    EXPECT_EQ(at - start, 3609u);
    EXPECT_EQ(r.state, kVrrpMaster);
    EXPECT_EQ(r.masterIp, kOwnAddress);
    EXPECT_EQ(r.counters.timesMaster, 1u);
    // On becoming master the router hands over its whole address list as added, with nothing
    // removed.
    EXPECT_EQ(host.updates.back(), (AddressUpdate{kLower, 7, {kVirtual}, {}}));
    EXPECT_EQ(std::get<2>(host.states.back()), kVrrpFwdMaster);
    // The first advertisement goes out at once, without waiting for the advertisement timer.
    EXPECT_EQ(takeSent().size(), 1u);
    // Then one advertisement a second.
    for (int i = 0; i < 3; ++i) EXPECT_EQ(fire(1001), kAdvertTimer);
    EXPECT_EQ(takeSent().size(), 3u);
    settle();
    // The two changes are initialize to backup and backup to master.
    EXPECT_EQ(texts(vrrpevt_state_change.id).size(), 2u);
  });
}

// At priority 255 the router skips backup and does not wait for a master-down timer.
TEST_F(VrrpEngine, OwnerAt255StartsAsMaster) {
  inEngine([&] {
    VrrpVirtRouter& r = addRouter(7, 255);
    vrrp->startVirtualRouter(r);
    EXPECT_EQ(r.state, kVrrpMaster);
  });
}

TEST_F(VrrpEngine, MasterYieldsToItsOwnPriorityOnlyFromAHigherAddress) {
  inEngine([&] {
    VrrpVirtRouter& r = masterRouter();
    // Three advertisements that must not unseat the master: the same priority from its own
    // address, the same priority from a lower address, and a lower priority.
    receive(advert([](Advert& a) { a.src = kOwnAddress; }));
    receive(advert([](Advert& a) { a.src = kOwnAddress - 1; }));
    receive(advert([](Advert& a) { a.priority = 99; }));
    EXPECT_EQ(r.state, kVrrpMaster);
    // The unchanged advertisement has the router's own priority and comes from kPeer, the higher
    // address, which decides the tie against this router.
    receive(Advert{});
    EXPECT_EQ(r.state, kVrrpBackup);
    EXPECT_EQ(r.masterIp, kPeer);
    EXPECT_EQ(host.updates.back(), (AddressUpdate{kLower, 7, {}, {kVirtual}}));
    EXPECT_EQ(std::get<2>(host.states.back()), kVrrpFwdBackup);
    // The master-down timer runs again: master once the peer falls silent.
    EXPECT_EQ(fire(3610), kMasterDownTimer);
    EXPECT_EQ(r.state, kVrrpMaster);
  });
}

TEST_F(VrrpEngine, BackupTakesALowerPriorityOnlyWithoutPreempt) {
  for (uint32_t preempt : {kVrrpTrue, kVrrpFalse}) {
    inEngine([&] {
      VrrpVirtRouter& r = addRouter(7, 100, {kVirtual}, preempt);
      vrrp->startVirtualRouter(r);
      // After 3000 of the 3609 ms the old timer has 609 ms left. The wait of 700 ms below
      // therefore sees it expire if the packet was ignored, and sees nothing if the packet
      // restarted the full interval. Both numbers depend on priority 100 and interval 1.
      ose::delay(3000);
      receive(advert([](Advert& a) { a.priority = 50; }));
      EXPECT_EQ(r.masterIp, preempt == kVrrpFalse ? kPeer : 0u);
      // Taken: the master-down interval starts again from the packet.
      EXPECT_EQ(fire(700), preempt == kVrrpFalse ? -1 : int(kMasterDownTimer));
    });
  }
}

// Priority 0 says that the master is leaving, so the backup waits only its skew time, 609 ms
// instead of 3609.
TEST_F(VrrpEngine, PriorityZeroAtABackupArmsTheSkewTime) {
  inEngine([&] {
    VrrpVirtRouter& r = backupRouter();
    receive(advert([](Advert& a) { a.priority = 0; }));
    EXPECT_EQ(r.counters.priZeroPktsRcvd, 1u);
    const ose::OSTICK start = ose::get_ticks();
    ose::OSTICK at = 0;
    EXPECT_EQ(fire(1000, &at), kMasterDownTimer);
    EXPECT_EQ(at - start, 609u);
    EXPECT_EQ(r.state, kVrrpMaster);
  });
}

TEST_F(VrrpEngine, PriorityZeroAtAMasterIsAnsweredAtOnce) {
  inEngine([&] {
    VrrpVirtRouter& r = masterRouter();
    // Drops the advertisement sent on becoming master, so that the count below holds only the
    // answer.
    takeSent();
    receive(advert([](Advert& a) { a.priority = 0; }));
    EXPECT_EQ(r.counters.priZeroPktsRcvd, 1u);
    EXPECT_EQ(takeSent().size(), 1u);
    EXPECT_EQ(r.state, kVrrpMaster);
  });
}

TEST_F(VrrpEngine, ShuttingDownAMasterSendsPriorityZeroOnceABackupNothing) {
  inEngine([&] {
    VrrpVirtRouter& r = masterRouter();
    // Clears the earlier advertisement; what remains after the stop is the farewell with priority
    // 0.
    takeSent();
    vrrp->stopVirtualRouter(r);
    const std::vector<SentAdvert> sent = takeSent();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].priority(), 0);
    EXPECT_EQ(r.counters.priZeroPktsSent, 1u);
    EXPECT_EQ(r.state, kVrrpInitialize);
    EXPECT_EQ(r.masterIp, 0u);
    EXPECT_EQ(r.upTime, VrrpUpTime{});
    EXPECT_EQ(host.updates.back(), (AddressUpdate{kLower, 7, {}, {kVirtual}}));
    EXPECT_EQ(std::get<2>(host.states.back()), kVrrpNotActive);
    // No timer is left running.
    EXPECT_EQ(fire(5000), -1);

    // VRID 7 is stopped but still in the engine, so the backup needs another key.
    VrrpVirtRouter& b = addRouter(8);
    vrrp->startVirtualRouter(b);
    vrrp->stopVirtualRouter(b);
    EXPECT_TRUE(host.sent.empty());
    EXPECT_EQ(b.counters.priZeroPktsSent, 0u);
    EXPECT_EQ(fire(5000), -1);
  });
}

TEST_F(VrrpEngine, InterfaceDownKeepsARouterInInitializeUntilItComesUp) {
  inEngine([&] {
    // With no interface up, starting the router only enables it: it stays in initialize and arms
    // no timer.
    host.up.clear();
    VrrpVirtRouter& r = addRouter();
    vrrp->startVirtualRouter(r);
    EXPECT_EQ(r.state, kVrrpInitialize);
    EXPECT_EQ(fire(5000), -1);
    host.up.insert(kLower);
    vrrp->vrrp_handleIfUp(kLower);
    EXPECT_EQ(r.state, kVrrpBackup);
    // A second up notification must not start the router again; it only raises the debug event.
    vrrp->vrrp_handleIfUp(kLower);
    settle();
    EXPECT_EQ(texts(vrrpevt_generic_debug.id).back(),
              "Virtual router not in the initialize state and received an interface up notification");
  });
}

TEST_F(VrrpEngine, DownAndUpAgainGivesANewUpTime) {
  inEngine([&] {
    // The clock is set before the router starts, because the up-time is taken at the start.
    // 1700000000 falls in 2023, and field 5 counts years from 1900, hence 123.
    ose::TimePair t{1700000000, 0};
    ose::rtc_set_time(&t);
    VrrpVirtRouter& r = backupRouter();
    const VrrpUpTime first = r.upTime;
    EXPECT_EQ(first[5], 123);  // 2023
    vrrp->vrrp_handleIfDown(kLower);
    EXPECT_EQ(r.state, kVrrpInitialize);
    EXPECT_EQ(r.upTime, VrrpUpTime{});
    // The router stays enabled while its interface is down, and that lets the up notification
    // restart it.
    EXPECT_EQ(r.adminState, kVrrpEnabled);
    t.seconds += 3600;
    ose::rtc_set_time(&t);
    vrrp->vrrp_handleIfUp(kLower);
    EXPECT_EQ(r.state, kVrrpBackup);
    // Field 2 is the hour; the modulo keeps the comparison right when the added hour passes
    // midnight.
    EXPECT_EQ(r.upTime[2], (first[2] + 1) % 24);
  });
}

TEST_F(VrrpEngine, DeletingTheInterfaceRemovesItsRouters) {
  inEngine([&] {
    VrrpVirtRouter& r = masterRouter();
    // A second router that was never started shows that deletion covers idle routers too; it sends
    // nothing.
    addRouter(9);
    (void)r;
    // This destroys both routers, so r must not be used afterwards and the checks look only at the
    // engine and the sent packets.
    vrrp->vrrp_handleIfDeleted(kLower);
    EXPECT_TRUE(vrrp->routers().empty());
    EXPECT_EQ(takeSent().size(), 2u);  // the master's first and its priority 0
    EXPECT_EQ(fire(5000), -1);
  });
}

// A time-out may already be queued when its router stops or goes away. Each timer kind is tried
// without a router and with one in initialize, where neither timer applies.
TEST_F(VrrpEngine, LateTimersAreReportedAndFreed) {
  struct Case {
    uint32_t kind;
    bool routerExists;
    const char* text;
  };
  const Case cases[] = {
      {kMasterDownTimer, false, "Received master down timeout but can't find associated virtual router"},
      {kMasterDownTimer, true, "Received master down timeout but not in backup state"},
      {kAdvertTimer, false, "Received advertisement interval timeout but can't find associated virtual router"},
      {kAdvertTimer, true, "Received advertisement interval timeout but not in master state"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    inEngine([&] {
      if (c.routerExists) addRouter();
      // Builds the time-out signal by hand and sends it from the engine's own process, since a
      // signal from another sender would be turned away before the router is looked up.
      ose::SIGNAL* sig = ose::alloc(kVrrpTmoSize, kVrrpTmoSig);
      ose::put32(sig, kVrrpTmoIfIndex, kLower);
      ose::put8(sig, kVrrpTmoVrid, 7);
      ose::put32(sig, kVrrpTmoKind, c.kind);
      ose::send(&sig, ose::current_process());
      EXPECT_EQ(fire(10), int(c.kind));
      settle();
      ASSERT_FALSE(texts(vrrpevt_generic_debug.id).empty());
      EXPECT_EQ(texts(vrrpevt_generic_debug.id).back(), c.text);
    });
  }
}

TEST_F(VrrpEngine, ATimerSignalFromAnotherProcessIsNotTaken) {
  inEngine([&] {
    VrrpVirtRouter& r = backupRouter();
    const ose::PROCESS self = ose::current_process();
    // The same signal as a real master-down time-out, but sent by another process; self is
    // captured outside because current_process() in there would name the stranger.
    spawn("stranger", 20, [self] {
      ose::SIGNAL* sig = ose::alloc(kVrrpTmoSize, kVrrpTmoSig);
      ose::put32(sig, kVrrpTmoIfIndex, kLower);
      ose::put8(sig, kVrrpTmoVrid, 7);
      ose::put32(sig, kVrrpTmoKind, kMasterDownTimer);
      ose::send(&sig, self);
    });
    // The signal arrives, yet the router stays a backup. The wait of 10 ms is far below 3609 ms,
    // so the router's real timer cannot interfere.
    EXPECT_EQ(fire(10), int(kMasterDownTimer));
    EXPECT_EQ(r.state, kVrrpBackup);
  });
}

TEST_F(VrrpEngine, TrapOnNewMasterOnlyWhenEnabled) {
  for (uint32_t traps : {kVrrpDisabled, kVrrpEnabled}) {
    inEngine([&] {
      vrrp->trapsEnabled = traps;
      masterRouter();
      settle();
      // Becoming master raises this event once with traps enabled and not at all otherwise; its
      // first argument is the new master's address, here the interface's own.
      EXPECT_EQ(events(0x3b0007), traps == kVrrpEnabled ? 1 : 0);
      if (traps == kVrrpEnabled) {
        EXPECT_EQ(last(0x3b0007)->word(loadmod::EVT_HEADER_BYTES), kOwnAddress);
      }
    });
  }
}

}  // namespace
}  // namespace strata::test
