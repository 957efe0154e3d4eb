// The TCP engine's listen entries of the slice's virtual services, as their
// configuration and removal leave them in the slice's model.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <tuple>
#include <vector>

#include "duza/fastpath/fp_global_data.h"
#include "duza/fastpath/scpivs_requests.h"
#include "duza/fastpath/testing/peer_double.h"
#include "hw/api/c14sys.h"
#include "hw/c14/tte.h"
#include "request_world.h"

namespace duza {
namespace {

using namespace test;

constexpr uint32_t kHttp = 5;
constexpr uint32_t kVip = 0x0A000105;  // 10.0.1.5

// An entry as {address, port, vsId, policy offset, realm}.
using Entry = std::tuple<uint32_t, uint16_t, uint32_t, uint32_t, uint32_t>;

// The entries in the order the model lists them. The tests rely on that order: an entry that was
// removed and added again shows up at the end, one that was kept stays where it was.
std::vector<Entry> entries() {
  std::vector<Entry> all;
  for (const hw::c14::ListenStatus& s : hw::c14::c14_listens(C14Sys::model()))
    all.emplace_back(s.listener.address, s.listener.port, s.listener.vsId, s.listener.policyOffset, s.listener.realm);
  return all;
}

// The entry at `port`: its framing and its range's last port (0 without
// one); the first entry's when none is there.
hw::c14::TteListener listener_at(uint16_t port) {
  const std::vector<hw::c14::ListenStatus> all = hw::c14::c14_listens(C14Sys::model());
  // Compares the first port alone, so an entry with a range is found by where the range starts and
  // not by a port inside it.
  for (const hw::c14::ListenStatus& s : all)
    if (s.listener.port == port) return s.listener;
  // A non-fatal failure: the caller goes on with a value-initialized listener and its own
  // comparisons still run.
  ADD_FAILURE() << "no entry at port " << port;
  return {};
}
hw::c14::DleFraming framing_at(uint16_t port) { return listener_at(port).framing; }

std::vector<uint8_t> place(uint32_t address, uint16_t port, uint8_t realm) {
  return {uint8_t(address >> 24),
          uint8_t(address >> 16),
          uint8_t(address >> 8),
          uint8_t(address),
          uint8_t(port >> 8),
          uint8_t(port),
          realm,
          0};
}

// Configures service `vsID` of `type` at the place (no template, no block:
// answered at once) and expects the answer 0.
void configure_at(RequestWorld& w, uint32_t vsID, uint32_t type, uint32_t address, uint16_t port, uint8_t realm = 3,
                  std::vector<Tlv> more = {}) {
  std::vector<Tlv> tlvs = {{2, be({vsID})}, {36, be({type})}, {80, place(address, port, realm)}};
  tlvs.insert(tlvs.end(), more.begin(), more.end());
  request(w, 0x1902, "cfg", tlvs);
  // Takes the answer out as well, so a later look at 0x1902 in the same test finds just the
  // requests sent after this one.
  EXPECT_EQ(answers(w, 0x1902), (Answers{{"cfg", 0}}));
}

TEST(FpVsListen, AConfiguredServiceListensAtItsPlaceUntilItGoes) {
  struct Case {
    const char* name;
    // A plain function pointer is enough, since the lambdas below capture nothing and get the
    // world as their argument.
    void (*remove)(RequestWorld&);
    uint32_t answered;  // the request's number
    uint32_t status;
  };
  const Case cases[] = {
      {"deconfigured",
       [](RequestWorld& w) {
         request(w, 0x1903, "dc", {{2, be({7})}});
       },
       0x1903, 0},
      {"all deconfigured",
       [](RequestWorld& w) {
         request(w, 0x1903, "dc", {{8, {}}});
       },
       0x1903, 0},
      {"its reconfigure refused",
       [](RequestWorld& w) {
         request(w, 0x1902, "dc", {{2, be({7})}, {25, tcb_params(0xAA, 1)}});
         // The nonzero status 5 refuses the template the reconfigure asked for. The service is
         // then removed, and its listen entry has to go with it although nobody sent a
         // deconfigure.
         grant(w, 5, ~0u, 0, 0);
       },
       0x1902, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    in_request_world(false, [&](RequestWorld& w) {
      // The block brings the policy offset 0x40, which must reach the entry; without a block the
      // other tests see offset 0.
      configure_at(w, 7, kHttp, kVip, 80, 3, {{40, pe_block(0x1000, 0x40)}});
      EXPECT_EQ(entries(), (std::vector<Entry>{{kVip, 80, 7, 0x40, 3}})) << "the block's policy offset, the realm";
      c.remove(w);
      EXPECT_EQ(answers(w, c.answered), (Answers{{"dc", c.status}}));
      EXPECT_EQ(w.gd->tables.getVS(7), nullptr);
      EXPECT_TRUE(entries().empty());
    });
  }
}

TEST(FpVsListen, EachServiceHoldsItsPlaceAndAPlaceTakenStaysWithItsHolder) {
  in_request_world(false, [](RequestWorld& w) {
    configure_at(w, 7, kHttp, kVip, 80);
    configure_at(w, 8, kHttp, kVip, 8080);
    // The place is held by service 7, yet the configure is still answered 0: a service may exist
    // without a listen entry, and the printed line is the sign of it.
    configure_at(w, 9, kHttp, kVip, 80);
    EXPECT_EQ(entries(), (std::vector<Entry>{{kVip, 80, 7, 0, 3}, {kVip, 8080, 8, 0, 3}}));
    EXPECT_NE(w.printed().find("No listen entry for VS, vsId=9 at 10.0.1.5:80"), std::string::npos) << w.printed();

    // Service 9 names the same address and port as 7, so a removal that went by the place alone
    // would take away the entry of 7.
    request(w, 0x1903, "dc", {{2, be({9})}});
    EXPECT_EQ(entries(), (std::vector<Entry>{{kVip, 80, 7, 0, 3}, {kVip, 8080, 8, 0, 3}}))
        << "the refused service leaves the holder's entry";
    request(w, 0x1903, "dc", {{2, be({7})}});
    EXPECT_EQ(entries(), (std::vector<Entry>{{kVip, 8080, 8, 0, 3}}));
    EXPECT_EQ(answers(w, 0x1903), (Answers{{"dc", 0}, {"dc", 0}}));
  });
}

TEST(FpVsListen, AReconfigureMovesTheEntryOnlyWhenItsPlaceOrOffsetChanges) {
  in_request_world(false, [](RequestWorld& w) {
    configure_at(w, 7, kHttp, kVip, 80);
    configure_at(w, 8, kHttp, kVip, 8080);
    // Had the entry been removed and added again, service 7 would now stand behind 8. The request
    // "same" carries no place at all and must not be read as giving the place up.
    configure_at(w, 7, kHttp, kVip, 80);
    request(w, 0x1902, "same", {{2, be({7})}});
    EXPECT_EQ(answers(w, 0x1902), (Answers{{"same", 0}}));
    EXPECT_EQ(entries(), (std::vector<Entry>{{kVip, 80, 7, 0, 3}, {kVip, 8080, 8, 0, 3}}))
        << "the same place, or none named, keeps the entry where it was (entries list in the order added)";

    // The new port means a removal and a new entry, so service 7 moves to the end of the list.
    configure_at(w, 7, kHttp, kVip, 81);
    EXPECT_EQ(entries(), (std::vector<Entry>{{kVip, 8080, 8, 0, 3}, {kVip, 81, 7, 0, 3}}));
    configure_at(w, 7, kHttp, kVip, 81, 3, {{40, pe_block(0x1000, 0x41)}});
    EXPECT_EQ(entries(), (std::vector<Entry>{{kVip, 8080, 8, 0, 3}, {kVip, 81, 7, 0x41, 3}}));
    // A new realm counts as a new place. No block is sent this time, so the offset 0x41 from the
    // configure before stays in force.
    configure_at(w, 7, kHttp, kVip, 81, 4);
    EXPECT_EQ(entries(), (std::vector<Entry>{{kVip, 8080, 8, 0, 3}, {kVip, 81, 7, 0x41, 4}}));
    EXPECT_EQ(framing_at(81), hw::c14::DleFraming::headerBlocks);
    // Address and port stay while the type changes from 5 to 1, which changes the framing; the
    // realm returns to the default 3.
    configure_at(w, 7, 1, kVip, 81);
    EXPECT_EQ(entries(), (std::vector<Entry>{{kVip, 8080, 8, 0, 3}, {kVip, 81, 7, 0x41, 3}}));
    EXPECT_EQ(framing_at(81), hw::c14::DleFraming::deferred) << "a new type, the entry anew";
    // Service 7 moves to port 82 and 9 takes the freed port 81. Removing 7 must then drop the
    // entry at 82 and leave the one at 81, which now belongs to 9.
    configure_at(w, 7, 1, kVip, 82);
    configure_at(w, 9, kHttp, kVip, 81);
    request(w, 0x1903, "dc", {{2, be({7})}});
    EXPECT_EQ(answers(w, 0x1903), (Answers{{"dc", 0}}));
    EXPECT_EQ(entries(), (std::vector<Entry>{{kVip, 8080, 8, 0, 3}, {kVip, 81, 9, 0, 3}}))
        << "the place a service gave up is no longer its own to remove";
  });
}

// The idle time a client may take for each request: its template's.
TEST(FpVsListen, TheEntryCarriesTheIdleTimeOfTheServicesTemplate) {
  in_request_world(false, [](RequestWorld& w) {
    // Anything but exactly one entry yields ~0u, which matches neither expected time, so a lost or
    // doubled entry fails the comparison too.
    const auto idle = [] {
      const std::vector<hw::c14::ListenStatus> all = hw::c14::c14_listens(C14Sys::model());
      return all.size() == 1 ? all[0].listener.idleMs : ~0u;
    };
    request(w, 0x1902, "cfg",
            {{2, be({7})}, {36, be({kHttp})}, {80, place(kVip, 80, 3)}, {25, tcb_params(0xAA, 1, 7)}});
    grant(w, 0, 0x12, 40, 0xAA);
    // The answer is held back until the template's writes have been served, so the commands come
    // before the check.
    serve_commands(w);
    EXPECT_EQ(answers(w, 0x1902), (Answers{{"cfg", 0}}));
    EXPECT_EQ(idle(), 7000u) << "rxTimerLong 7";
    // The key is still 0xAA, so no second grant is needed; the timer alone changes, from 7 to 4.
    request(w, 0x1902, "cfg", {{2, be({7})}, {25, tcb_params(0xAA, 1, 4)}});
    serve_commands(w);
    EXPECT_EQ(answers(w, 0x1902), (Answers{{"cfg", 0}}));
    EXPECT_EQ(idle(), 0u) << "4 or less: none";
  });
}

// The TTE takes a service's connections while its template is valid: from
// its configure, without them from a deactivation (at once, before its
// sessions are aborted) or the shutdown, with them again from an activation.
TEST(FpVsListen, TheEntryGoesWithADeactivationOrTheShutdownAndComesBackWithAnActivation) {
  in_request_world(false, [](RequestWorld& w) {
    configure_at(w, 7, kHttp, kVip, 80);
    configure_at(w, 8, kHttp, kVip, 81);
    request(w, 0x1904, "up", {{2, be({7})}, {9, be({0})}});
    EXPECT_EQ(answers(w, 0x1904), (Answers{{"up", 0}}));
    EXPECT_EQ(entries(), (std::vector<Entry>{{kVip, 80, 7, 0, 3}, {kVip, 81, 8, 0, 3}})) << "kept as it was";
    // With the abort switched on, the deactivation has to wait for its sessions, which leaves a
    // moment to look at the entries before it ends.
    w.gd->globAbort = true;
    request(w, 0x1904, "down", {{2, be({7})}, {9, be({1})}});
    EXPECT_EQ(w.gd->tables.getVS(7)->state, DEACTIVATING) << "its sessions being aborted";
    // Looked at before the abort is answered: the entry is gone while the state is still
    // DEACTIVATING.
    EXPECT_EQ(entries(), (std::vector<Entry>{{kVip, 81, 8, 0, 3}}));
    answer_last(w, 42, 0, 1);  // every session gone
    EXPECT_EQ(answers(w, 0x1904), (Answers{{"down", 0}}));
    request(w, 0x1904, "up", {{2, be({7})}, {9, be({0})}});
    EXPECT_EQ(answers(w, 0x1904), (Answers{{"up", 0}}));
    // Service 7 now stands behind 8, as its entry was added anew by the activation.
    EXPECT_EQ(entries(), (std::vector<Entry>{{kVip, 81, 8, 0, 3}, {kVip, 80, 7, 0, 3}}));

    test::PeerDouble scp("SCP.5");
    // The shutdown is taken from the process stored here, so this has to be set before the request
    // is sent.
    w.gd->scp = scp.pid();
    ASSERT_TRUE(shutdown_from(w, scp.pid()));
    EXPECT_TRUE(entries().empty()) << "the shutdown's services take no connection";
  });
}

// An FTP data service's passive ports {activePort << 16 | first,
// end << 16}: the port manager hands out first to end - 1.
std::vector<Tlv> passive_ports(uint16_t first, uint16_t end) {
  // The second word holds active port 20 above `first`, the third holds `end` in its upper half.
  // The cast to 32 bits before the shift keeps an `end` of 0x8000 or more out of the sign bit of
  // an int.
  return {{65, be({8, 20u << 16 | first, uint32_t(end) << 16, 50})}};
}

// Each type's connections reach its engine: a layer-5 request as a header
// block, an FTP control line as a line, the layer-4 and FTP data types'
// unparsed, announced by an InitParserCmd; an FTP data service's at its
// passive ports.
TEST(FpVsListen, EachTypeListensFramedForItsEngine) {
  using hw::c14::DleFraming;
  struct Case {
    uint32_t type;
    DleFraming framing;
    uint16_t port, lastPort;
  };
  const Case cases[] = {{1, DleFraming::deferred, 80, 0},
                        {2, DleFraming::deferred, 80, 0},
                        {3, DleFraming::headerBlocks, 80, 0},
                        {4, DleFraming::headerBlocks, 80, 0},
                        {5, DleFraming::headerBlocks, 80, 0},
                        {6, DleFraming::headerBlocks, 80, 0},
                        {9, DleFraming::lines, 80, 0},
                        {10, DleFraming::lines, 80, 0},
                        {4096, DleFraming::deferred, 5000, 5098},
                        {4097, DleFraming::deferred, 5000, 5098}};
  for (const Case& c : cases) {
    SCOPED_TRACE("type " + std::to_string(c.type));
    in_request_world(false, [&](RequestWorld& w) {
      // The data types get the range 5000 to 5099 besides port 80. Their entry starts at 5000 and
      // ends at 5098, so port 80 plays no part; the others have no range, hence lastPort 0.
      configure_at(w, 7, c.type, kVip, 80, 3, c.type >= 4096 ? passive_ports(5000, 5099) : std::vector<Tlv>{});
      EXPECT_EQ(entries(), (std::vector<Entry>{{kVip, c.port, 7, 0, 3}}));
      const hw::c14::TteListener l = listener_at(c.port);
      EXPECT_EQ(l.framing, c.framing);
      EXPECT_EQ(l.lastPort, c.lastPort);
    });
  }
  in_request_world(false, [](RequestWorld& w) {
    // Service 7 names port 0 and service 8 sends no place. Both are configured and answered 0, but
    // neither gets an entry.
    configure_at(w, 7, kHttp, kVip, 0);
    request(w, 0x1902, "cfg", {{2, be({8})}, {36, be({kHttp})}});
    EXPECT_EQ(answers(w, 0x1902), (Answers{{"cfg", 0}}));
    EXPECT_TRUE(entries().empty()) << "no port, no place";
  });
}

// The passive ports follow the service's range; without one, or with one
// wider than a listener takes, it has none (a warning).
TEST(FpVsListen, AnFtpDataServicesEntryFollowsItsPassiveRange) {
  in_request_world(false, [](RequestWorld& w) {
    // With other than one entry the pair is the count and 65535, which equals none of the expected
    // ranges.
    const auto range = [] {
      const std::vector<hw::c14::ListenStatus> all = hw::c14::c14_listens(C14Sys::model());
      return all.size() == 1 ? std::make_pair(all[0].listener.port, all[0].listener.lastPort)
                             : std::make_pair(uint16_t(all.size()), uint16_t(~0));
    };
    configure_at(w, 7, APPSVC_FTP_DATA, kVip, 20, 3, passive_ports(5000, 5010));
    EXPECT_EQ(range(), std::make_pair(uint16_t(5000), uint16_t(5009)));
    configure_at(w, 7, APPSVC_FTP_DATA, kVip, 20, 3, passive_ports(6000, 6002));
    EXPECT_EQ(range(), std::make_pair(uint16_t(6000), uint16_t(6001))) << "moved with the range";
    // The end port is not part of the range, so 6000 to 6001 is one port. Its last port is then
    // 6000 itself, not the 0 that stands for no range.
    configure_at(w, 7, APPSVC_FTP_DATA, kVip, 20, 3, passive_ports(6000, 6001));
    EXPECT_EQ(range(), std::make_pair(uint16_t(6000), uint16_t(6000))) << "one port";
    configure_at(w, 7, APPSVC_FTP_DATA, kVip, 20, 3, passive_ports(6000, 6000));
    EXPECT_TRUE(entries().empty()) << "an empty range";
    // The end lies one past the widest range, so 10000 to 11024 would be 1025 ports, and the entry
    // is left out rather than cut short.
    configure_at(w, 7, APPSVC_FTP_DATA, kVip, 20, 3, passive_ports(10000, 10000 + hw::c14::kListenRangePorts + 1));
    EXPECT_TRUE(entries().empty()) << "too wide";
    EXPECT_NE(w.printed().find("No listen entry for VS, vsId=7 at 10.0.1.5:10000-11024"), std::string::npos)
        << w.printed();
    // Service 7 has no entry left, so 8 can take 7000 to 7099. Port 7050 falls inside that range,
    // and service 9 is refused although no entry starts at its port.
    configure_at(w, 8, APPSVC_FTP_DATA, kVip, 20, 3, passive_ports(7000, 7100));
    configure_at(w, 9, APPSVC_L4, kVip, 7050);
    EXPECT_EQ(entries(), (std::vector<Entry>{{kVip, 7000, 8, 0, 3}})) << "a port of the range is taken";
    EXPECT_NE(w.printed().find("No listen entry for VS, vsId=9 at 10.0.1.5:7050"), std::string::npos) << w.printed();
  });
}

// A new fast path of the subscriber starts without the entries an earlier
// one left; other subscribers' stay.
TEST(FpVsListen, AFastPathStartsWithoutTheEntriesAnEarlierOneOfItsSubscriberLeft) {
  in_request_world(false, [](RequestWorld& w) {
    constexpr uint32_t kOurs = 5, kOther = 6;  // the world's fast path is subscriber 5's
    // Put straight into the model without a configure, as entries left behind would be: the tables
    // of this fast path know nothing of them.
    ASSERT_TRUE(
        hw::c14::c14_listen_add(C14Sys::model(), {kVip, 80, 7, 0x3F, 1, hw::c14::DleFraming::headerBlocks, kOurs}));
    ASSERT_TRUE(
        hw::c14::c14_listen_add(C14Sys::model(), {kVip, 81, 6, 0, 1, hw::c14::DleFraming::headerBlocks, kOurs}));
    ASSERT_TRUE(
        hw::c14::c14_listen_add(C14Sys::model(), {kVip, 82, 7, 0, 1, hw::c14::DleFraming::headerBlocks, kOther}));
    scpivs_ListenSweep(w.gd->subscriber);
    EXPECT_EQ(entries(), (std::vector<Entry>{{kVip, 82, 7, 0, 1}}));
    // The stale entry held this very place. Still there, it would have turned the service away;
    // the realm 3 and offset 0 show that the entry is a new one.
    configure_at(w, 7, kHttp, kVip, 80);
    EXPECT_EQ(entries(), (std::vector<Entry>{{kVip, 82, 7, 0, 1}, {kVip, 80, 7, 0, 3}}));
    // The loop alone would pass if nothing listened on port 80, but the comparison above has
    // already shown that an entry is there.
    for (const hw::c14::ListenStatus& s : hw::c14::c14_listens(C14Sys::model())) {
      if (s.listener.port == 80) {
        EXPECT_EQ(s.listener.subscriber, kOurs);
      }
    }
  });
}

}  // namespace
}  // namespace duza
