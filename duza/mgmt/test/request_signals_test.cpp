// corral's requests as its real client builds them, read by the manager's
// decoders; the manager's answer; and the requests the running process
// drops because they are shorter than their layouts.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "duza/mgmt/duza_events.h"
#include "duza/mgmt/osm_requests.h"
#include "duza/mgmt/osm_table_standins.h"
#include "duza/osmapi/fake_osm.h"
#include "duza/osmapi/osm_signals.h"
#include "duza/osmapi/osmapi.h"
#include "ose/bytes.h"
#include "ose/seen_signal.h"
#include "osm_box.h"
#include "osm_corral_client.h"
#include "utils/dispatch.h"
#include "utils/ezns.h"

namespace duza {
namespace {

using test::contains;
using test::OsmBox;

// A vSwitch of its own, so that the manager of the box stays out of it.
constexpr uint8_t kClientVs = 6;

// A signal with the bytes of a request as the manager received it.
struct Received {
  // The decoders take a signal, not a byte vector, so the bytes are copied into a new buffer of
  // exactly the size seen; osm_requestFits judges by that size. The copy starts at offset 0 and so
  // covers the number as well.
  explicit Received(const ose::test::SeenSignal& seen) {
    sig = ose::alloc(ose::OSBUFSIZE(seen.size()), seen.number);
    std::memcpy(sig, seen.bytes.data(), seen.size());
  }
  // The buffer stays with this object, so a check may read the signal but must not free or send
  // it.
  ~Received() { ose::free_buf(&sig); }
  ose::SIGNAL* sig;
};

// counting(3, 2000) gives 2000, 2001, 2002. As the values rise, a list that was cut can be
// compared with a shorter count from the same start, and a shifted or reordered one shows.
std::vector<uint32_t> counting(uint32_t n, uint32_t from) {
  std::vector<uint32_t> values(n);
  for (uint32_t i = 0; i < n; ++i) values[i] = from + i;
  return values;
}

// Each case calls the real client, takes the bytes the fake manager saw, and checks them three
// ways: the whole size, the manager's own length check, and the fields its decoder reads. A change
// to a layout on one side alone shows up here.
TEST(OsmRequestSignals, TheClientsRequestsReadAsTheirLayoutsSay) {
  OsmBox::run("", "5", [](OsmBox& box) {
    box.until(duza_osm_cairn_replay_complete.id);
    // The client and the fake manager must share this vSwitch number. The manager is started
    // before the pump, and the client has to report it present before the first request is made.
    test::CorralClient corral(kClientVs);
    test::FakeOsm manager(kClientVs);
    manager.start();
    corral.pump();
    ASSERT_TRUE(osmapi_IsOsmPresent(corral.g));
    osmapi_GlobalData* g = corral.g;

    // Two more than the 128 a request carries, so the cut falls inside the list: 1000 to 1127
    // arrive, 1128 and 1129 do not.
    const std::vector<uint32_t> policies = counting(130, 1000);
    const std::vector<uint32_t> groups = counting(3, 2000);
    // The tenth entry, {12, 1}, is the last one to arrive, and its second number sets it apart
    // from its neighbours; slots 13 and 14 are cut off.
    const osmTte_t ttes[12] = {{3, 1}, {4, 0},  {5, 2},  {6, 0},  {7, 0},  {8, 0},
                               {9, 0}, {10, 0}, {11, 0}, {12, 1}, {13, 0}, {14, 0}};
    const uint16_t protocols[2] = {0x0300, 0x0301};
    const uint16_t ciphers[9] = {4, 5, 10, 0, 0, 0, 0, 0, 0};
    // Key and certificate differ in length and content, so a reader that swapped the two or split
    // them at the wrong byte would fail the comparison.
    const uint8_t key[5] = {1, 2, 3, 4, 5};
    const uint8_t cert[7] = {9, 8, 7, 6, 5, 4, 3};
    const uint16_t realServices[3] = {11, 12, 13};
    const osmRsList_t three{3, realServices};
    // An empty list is still passed as a list, with count 0 and no array behind it.
    const osmRsList_t none{0, nullptr};
    const osmProxyIpPoolRange_t ranges[2] = {{0x0a000001, 0x0a0000ff}, {0x0b000001, 0x0b000002}};
    const osmFtpSvc_t ftp{517, 20, 5000, 5099, 50};
    const osmVsListenPlace_t place{0xC0A80A05, 443, 7};
    // Longer than the 512 characters that the policy requests carry.
    const std::string longSorry(600, 's');

    // `send` calls the client and gives back its result, `size` is the length of the whole signal
    // with its number, and `check` decodes the copy. The lambdas refer to the locals above, so
    // these must outlive the loop.
    struct Case {
      const char* name;
      ose::SIGSELECT number;
      std::function<uint32_t()> send;
      size_t size;
      std::function<void(ose::SIGNAL*)> check;
    };
    const Case cases[] = {
        {"a plain virtual service: 130 policies arrive as 128, 12 TTEs as 10", OA_VSAD,
         [&] {
           // The SSL arguments, key and certificate are given here too, though the service is
           // plain. The size of 1268 and the checks on the empty fields show that the client
           // leaves them out.
           return osmapi_AddVS(g, 5, 1, 0, 6, policies.data(), 130, groups.data(), 3, nullptr, nullptr, 5, 12, ttes, 1,
                               &ftp, 0x77, 1, 0, 1, 0xffffff00, protocols, ciphers, 1, 1, 1, 9, 1024, 5, key, 7, cert);
         },
         1268,
         [&](ose::SIGNAL* sig) {
           const osm_VsAddRequest r = osm_decodeVsAdd(sig);
           EXPECT_EQ(r.vsId, 5u);
           EXPECT_EQ(r.requestPolicies, counting(128, 1000));
           EXPECT_EQ(r.serviceGroups, groups);
           EXPECT_EQ(r.tteGroupId, 5u);
           // An assertion that ends the check, because ttes[9] below would read past a shorter
           // vector.
           ASSERT_EQ(r.ttes.size(), 10u);
           EXPECT_EQ(r.ttes[0], (osm_sliceId{3, 1}));
           EXPECT_EQ(r.ttes[9], (osm_sliceId{12, 1}));
           EXPECT_EQ(r.ftpDataVsId, 517u);
           EXPECT_EQ(r.ftpPassiveEnd, 5099u);
           EXPECT_EQ(r.ftpPassivePairs, 50u);
           EXPECT_EQ(r.forwardedWord, 0x77u);
           EXPECT_EQ(r.disableSynCookies, 1);
           EXPECT_EQ(r.srcAddrPersist, 1);
           EXPECT_EQ(r.srcAddrMask, 0xffffff00u);
           EXPECT_EQ(r.sslProtocols[0], 0) << "no SSL fields for a plain service";
           EXPECT_TRUE(r.privateKey.empty());
           EXPECT_TRUE(r.certificate.empty());
           // The call gives no place, and this reads as port 0 and address 0.
           EXPECT_EQ(r.listenPlace.port, 0) << "no listen place given";
           EXPECT_EQ(r.listenPlace.address, 0u);
         }},
        {"an SSL virtual service carries its key and certificate", OA_VSAD,
         [&] {
           // The same key and certificate as above, but with service type 2, so they now follow
           // the fixed part: 1268 + 5 + 7 = 1280 bytes. This call also gives the listen place as
           // its last argument.
           return osmapi_AddVS(g, 6, 1, 2, 6, nullptr, 0, nullptr, 0, nullptr, nullptr, 6, 1, ttes, 1, nullptr, 0, 0, 1,
                               0, 0, protocols, ciphers, 1, 0, 1, 9, 1024, 5, key, 7, cert, &place);
         },
         1268 + 5 + 7,
         [&](ose::SIGNAL* sig) {
           const osm_VsAddRequest r = osm_decodeVsAdd(sig);
           EXPECT_EQ(r.appSvcType, 2u);
           EXPECT_EQ(r.sslProtocols[1], 0x0301);
           EXPECT_EQ(r.sslCiphers[2], 10);
           EXPECT_EQ(r.renegotiation, 1);
           EXPECT_EQ(r.resumption, 1);
           EXPECT_EQ(r.sslStatsGroup, 9u);
           EXPECT_EQ(r.privateKeyBits, 1024);
           EXPECT_EQ(r.privateKey, std::vector<uint8_t>(key, key + 5));
           EXPECT_EQ(r.certificate, std::vector<uint8_t>(cert, cert + 7));
           EXPECT_EQ(r.listenPlace.address, 0xC0A80A05u);
           EXPECT_EQ(r.listenPlace.port, 443);
           EXPECT_EQ(r.listenPlace.realm, 7);
           EXPECT_EQ(r.clientFirstProtocol, 1);
         }},
        {"a plain real service: 156 bytes, the SSL fields zero", OA_RSAD,
         [&] {
           // A certificate and a key are passed here as well, yet the request stays at its fixed
           // 156 bytes and both lengths read as zero.
           return osmapi_AddRS(g, 300, 1, 0x0a000005, 8080, 2, 6, 0, 0x11, 0x22, 0x33, 0xffff0000, 4, 50, 1, nullptr, 0,
                               protocols, ciphers, 1, 1, 9, 7, cert, 1, 5, key);
         },
         156,
         [&](ose::SIGNAL* sig) {
           const osm_RsAddRequest r = osm_decodeRsAdd(sig);
           EXPECT_EQ(r.rsId, 300);
           EXPECT_EQ(r.ipAddress, 0x0a000005u);
           EXPECT_EQ(r.port, 8080);
           EXPECT_EQ(r.realm, 2u);
           EXPECT_EQ(r.npHandle, 0x11u);
           EXPECT_EQ(r.poolId, 4u);
           EXPECT_EQ(r.quiesceInProgress, 1);
           EXPECT_EQ(r.sslProtocols[0], 0);
           EXPECT_EQ(r.sslCiphers[0], 0);
           EXPECT_EQ(r.sslStatsGroup, 0u);
           EXPECT_TRUE(r.certificate.empty());
           EXPECT_TRUE(r.publicKey.empty());
         }},
        {"an SSL real service: certificate, then public key", OA_RSAD,
         [&] {
           // The tail adds 7 bytes of certificate and 5 of key, which makes 168. The array `key`
           // arrives as the public key here, while the virtual service carried it as its private
           // key.
           return osmapi_AddRS(g, 301, 1, 0, 443, 0, 6, 2, 0, 0, 0, 0, 0, 0, 0, nullptr, 1, protocols, ciphers, 1, 1, 9,
                               7, cert, 1, 5, key);
         },
         156 + 7 + 5,
         [&](ose::SIGNAL* sig) {
           const osm_RsAddRequest r = osm_decodeRsAdd(sig);
           EXPECT_EQ(r.certificate, std::vector<uint8_t>(cert, cert + 7));
           EXPECT_EQ(r.publicKey, std::vector<uint8_t>(key, key + 5));
           EXPECT_EQ(r.certVerificationType, 1u);
         }},
        {"a service group without real services", OA_SGAD,
         [&] { return osmapi_AddSG(g, 40, 2, groups.data(), 3, nullptr, &none, 1, 2); }, 580,
         [&](ose::SIGNAL* sig) {
           // With no real services the request is its fixed part alone, 580 bytes.
           const osm_SgAddRequest r = osm_decodeSgAdd(sig);
           EXPECT_EQ(r.sgId, 40u);
           EXPECT_EQ(r.lbType, 2u);
           EXPECT_EQ(r.responsePolicies, groups);
           EXPECT_EQ(r.inlineHealthCheck, 1);
           EXPECT_EQ(r.retryCount, 2);
           EXPECT_TRUE(r.realServices.empty());
         }},
        {"a service group with three", OA_SGAD,
         [&] { return osmapi_AddSG(g, 41, 0, nullptr, 0, nullptr, &three, 0, 0); }, 586,
         [&](ose::SIGNAL* sig) {
           // Each real service adds a 16-bit id to the fixed part: 580 + 3 * 2 = 586.
           EXPECT_EQ(osm_decodeSgAdd(sig).realServices, (std::vector<uint16_t>{11, 12, 13}));
         }},
        {"a request policy's sorry text is cut at 512", OA_QPAD,
         [&] { return osmapi_AddQP(g, 8, 1, 40, 2, longSorry.c_str(), 1, 3, 0xffffff00); }, 552,
         [&](ose::SIGNAL* sig) {
           // The 600 characters given arrive as the first 512. The signal has the fixed size of
           // 552 whatever the length of the text.
           const osm_QpAddRequest r = osm_decodeQpAdd(sig);
           EXPECT_EQ(r.qpId, 8u);
           EXPECT_EQ(r.serviceGroupId, 40u);
           EXPECT_EQ(r.sorryActionData, std::string(512, 's'));
           EXPECT_EQ(r.usePooled, 1);
           EXPECT_EQ(r.persistType, 3u);
         }},
        {"a response policy's too", OA_PPAD, [&] { return osmapi_AddPP(g, 9, 1, 2, longSorry.c_str(), 1, 1); }, 540,
         [&](ose::SIGNAL* sig) {
           const osm_PpAddRequest r = osm_decodePpAdd(sig);
           EXPECT_EQ(r.ppId, 9u);
           EXPECT_EQ(r.sorryServiceString, std::string(512, 's'));
           EXPECT_EQ(r.insertCookie, 1);
           EXPECT_EQ(r.inlineFailure, 1);
         }},
        {"proxy-IP ranges", OA_VRAD, [&] { return osmapi_AddPIPP(g, 4, 2, ranges); }, 1040,
         [&](ose::SIGNAL* sig) {
           // The size does not follow the count: two ranges travel in the same 1040 bytes as a
           // full list. The array of 128 ranges at 8 bytes each takes 1024 of them.
           const osm_RangeRequest r = osm_decodeRanges(sig);
           EXPECT_EQ(r.poolId, 4u);
           EXPECT_EQ(r.ranges,
                     (std::vector<std::pair<uint32_t, uint32_t>>{{0x0a000001, 0x0a0000ff}, {0x0b000001, 0x0b000002}}));
         }},
        {"a virtual service's delete", OA_VSDL, [&] { return osmapi_DeleteVS(g, 70000); }, 12,
         [](ose::SIGNAL* sig) { EXPECT_EQ(osm_requestEntityId(sig), 70000u); }},
        {"a service group's deactivation", OA_SGDE, [&] { return osmapi_DeactivateSG(g, 41); }, 12,
         [](ose::SIGNAL* sig) { EXPECT_EQ(osm_requestEntityId(sig), 41u); }},
        {"a real service's delete, 16 bits", OA_RSDL, [&] { return osmapi_DeleteRS(g, 301); }, 12,
         [](ose::SIGNAL* sig) { EXPECT_EQ(osm_requestEntityId(sig), 301u); }},
        {"a response policy's deactivation", OA_PPDE, [&] { return osmapi_DeactivatePP(g, 9); }, 12,
         [](ose::SIGNAL* sig) { EXPECT_EQ(osm_requestEntityId(sig), 9u); }},
    };
    // Some numbers occur in more than one case, so the manager's counts are compared before and
    // after each send instead of with 1: the second OA_VSAD goes from 1 to 2.
    for (const Case& c : cases) {
      SCOPED_TRACE(c.name);
      const int before = manager.count(c.number);
      // The calls answer 1 when they succeed; without that there is no new signal to look at.
      ASSERT_EQ(c.send(), 1u);
      corral.pump();
      ASSERT_EQ(manager.count(c.number), before + 1);
      // The count just checked makes sure that there is a last signal of this number, so the
      // pointer can be followed.
      const ose::test::SeenSignal& seen = *manager.last(c.number);
      EXPECT_EQ(seen.size(), c.size);
      Received received(seen);
      // Comes before the decoder, as in the manager: the decoders read at the offsets of the
      // layout and rely on the length having been checked.
      EXPECT_TRUE(osm_requestFits(received.sig));
      c.check(received.sig);
    }
    manager.kill();
  });
}

// An answer costs no new buffer: osm_answerRequest changes the number and sends the request back
// to the process it came from. The test plays the manager, and a process of its own plays the
// asker for each case.
TEST(OsmRequestSignals, AnAnswerIsTheRequestsBufferRenumberedToItsSender) {
  OsmBox::run("", "5", [](OsmBox& /*box*/) {
    const ose::PROCESS self = ose::current_process();
    struct Case {
      ose::SIGSELECT request, answer;
      ose::OSBUFSIZE size;
    };
    // The sizes matter as much as the numbers, since each answer must come back as long as its
    // request. The OA_VSAD of 1280 bytes is longer than its fixed part of 1268, so a tail has to
    // survive as well.
    const Case cases[] = {{OA_PURG, 0x2120, 8},    {OA_VSAD, 0x2121, 1280}, {OA_RSDE, 0x212c, 12},
                          {OA_VRDL, 0x212e, 1040}, {OA_PPAD, 0x2130, 540},  {OA_PPDE, 0x2132, 12},
                          {OA_PIPQ, 0x212f, 40}};
    for (const Case& c : cases) {
      SCOPED_TRACE(c.request);
      ose::test::SeenSignal answer{};
      // The answer goes to the sender of the request, so the asker has to be another process than
      // the one that answers. It writes what it got into `answer`, which lives in this round of
      // the loop.
      const ose::PROCESS asker = ose::test::spawn("asker", 16, [&] {
        ose::SIGNAL* sig = ose::alloc(c.size, c.request);
        // A mark in the word after the signal number. The manager's side does not write it in this
        // test, so finding it in the answer shows that the content came back untouched.
        ose::put32(sig, 4, 0xabcd);
        ose::send(&sig, self);
        ose::SIGNAL* back = ose::receive(ose::kAnySignal);
        answer = ose::test::SeenSignal::of(back);
        ose::free_buf(&back);
      });
      ose::SIGNAL* request = ose::receive_w_tmo(100, ose::kAnySignal);
      // Signals from other processes may be waiting here as well, and they are freed until the
      // asker's request turns up. A wait of 100 without any signal ends the loop with null, which
      // the assertion below reports.
      while (request != nullptr && ose::sender(&request) != asker) {
        ose::free_buf(&request);
        request = ose::receive_w_tmo(100, ose::kAnySignal);
      }
      ASSERT_NE(request, nullptr);
      // The buffer goes away with the answer and the caller's pointer is set to null, so the test
      // has nothing left to free.
      osm_answerRequest(&request);
      EXPECT_EQ(request, nullptr);
      // Gives the asker time to run and store the answer before it is read, and before `answer`
      // goes out of scope.
      ose::delay(5);
      EXPECT_EQ(answer.number, c.answer);
      EXPECT_EQ(answer.size(), c.size);
      EXPECT_EQ(answer.u32(4), 0xabcdu) << "the same buffer";
    }
  });
}

// The process must check a request's length before a handler reads it. Every short one has to
// leave an unexpected-signal event and a line with its number and size, but no table entry and no
// answer.
TEST(OsmRequestSignals, RequestsShorterThanTheirLayoutsAreDroppedUnread) {
  OsmBox::run("", "5", [](OsmBox& box) {
    osm_GlobalData& g = box.global();
    box.until(duza_osm_cairn_replay_complete.id);
    test::TestCorral corral(5);
    // Makes the test's own process the corral that the manager knows, so an answer sent to it
    // would show in received().
    g.corralPid = corral.pid();
    struct Case {
      const char* name;
      ose::SIGSELECT number;
      ose::OSBUFSIZE size;
      // Writes fields into the signal before it is sent; left empty where the size alone is
      // already too short.
      std::function<void(ose::SIGNAL*)> fill;
    };
    // Some cases are one byte under the fixed part, others have a tail that passes the end: three
    // real services need 586 bytes, not 585. The length near 2^32 tests the sum itself: in 32 bits
    // 1268 + 0xFFFFFFFF wraps to 1267, which would seem to fit into 1268 bytes.
    const Case cases[] = {
        {"a virtual service under 1268 bytes", OA_VSAD, 1267, {}},
        {"a key reaching past the signal", OA_VSAD, 1270,
         [](ose::SIGNAL* sig) {
           // The fixed part is complete here, but the lengths ask for 1268 + 4 + 3 = 1275 bytes of
           // a signal that has 1270.
           ose::put32(sig, OsmVsAdd::kKeyLength, 4);
           ose::put32(sig, OsmVsAdd::kCertLength, 3);
         }},
        {"a certificate length near 2^32", OA_VSAD, 1268,
         [](ose::SIGNAL* sig) { ose::put32(sig, OsmVsAdd::kCertLength, 0xFFFFFFFF); }},
        {"a group whose real services pass its end", OA_SGAD, 585,
         [](ose::SIGNAL* sig) { ose::put32(sig, OsmSgAdd::kRsCount, 3); }},
        {"a group under 580 bytes", OA_SGAD, 579, {}},
        {"a real service's certificate past its end", OA_RSAD, 156,
         [](ose::SIGNAL* sig) { ose::put32(sig, OsmRsAdd::kCertLength, 1); }},
        {"a request policy under 552", OA_QPAD, 551, {}},
        {"a response policy under 540", OA_PPAD, 539, {}},
        {"ranges under 1040", OA_VRAD, 1039, {}},
        {"a delete under 12", OA_VSDL, 11, {}},
        {"a pool query under 40", OA_PIPQ, 39, {}},
    };
    for (const Case& c : cases) {
      SCOPED_TRACE(c.name);
      box.send(c.number, c.size, corral.pid(), c.fill);
      // Collects the event texts up to and including the unexpected-signal event, so the last one
      // is the event itself and the line about the length can be looked for among them all.
      const std::vector<std::string> texts = box.texts_until(duza_osm_unexpected_signal);
      ASSERT_FALSE(texts.empty());
      // rfind with position 0 tests the start of the text only; what the event says after the
      // expected part is left open.
      EXPECT_EQ(texts.back().rfind(test::unexpected(c.number), 0), 0u) << texts.back();
      char line[96];
      std::snprintf(line, sizeof line, "Signal 0x%x of %u bytes, shorter than its layout, dropped", c.number,
                    unsigned(c.size));
      EXPECT_TRUE(contains(texts, line));
      // Looked at after every case, so an entry made from a short request is blamed on the right
      // one.
      const osmcairntable_t& t = g.tables;
      EXPECT_TRUE(t.virtualServices.empty() && t.serviceGroups.empty() && t.realServices.empty() &&
                  t.requestPolicies.empty() && t.responsePolicies.empty())
          << "no handler saw it";
    }
    EXPECT_TRUE(corral.received().empty());
    // As long as its layout, it reaches its handler.
    box.send(OA_SGAD, 586, corral.pid(), [](ose::SIGNAL* sig) { ose::put32(sig, OsmSgAdd::kRsCount, 3); });
    // Waits for the events to stop, so that the handler has finished with the group before the
    // table and the answers are read.
    box.quiet_texts();
    // One byte more than the dropped group of 585, and the same count of 3 is accepted. The table
    // then holds this group alone, and its completion is the only answer corral has received in
    // the whole test.
    EXPECT_EQ(g.tables.serviceGroups.size(), 1u);
    EXPECT_EQ(corral.received(), std::vector<ose::SIGSELECT>{osm_completion(OA_SGAD)});
  });
}

// The length check covers the tails, but a count for a fixed array does not change the size, so
// the decoders themselves must limit how many entries they read. Here the signals are built by
// hand, because the real client cuts its lists before sending.
TEST(OsmRequestSignals, CountsAboveTheArraysAreCutToThem) {
  OsmBox::run("", "5", [](OsmBox& box) {
    box.until(duza_osm_cairn_replay_complete.id);
    // A sender that does not cut its lists: the fixed arrays bound the reads.
    ose::SIGNAL* vs = ose::alloc(OsmVsAdd::kSize, OA_VSAD);
    // Clears everything after the signal number. The key and certificate lengths have to be 0, or
    // the bare fixed part would not pass osm_requestFits.
    std::memset(reinterpret_cast<uint8_t*>(vs) + 4, 0, OsmVsAdd::kSize - 4);
    // Three counts above their arrays: 500 and 0xFFFFFFFF are both read as 128, and 50 engines as
    // 10.
    ose::put32(vs, OsmVsAdd::kPolicyCount, 500);
    ose::put32(vs, OsmVsAdd::kGroupCount, 0xFFFFFFFF);
    ose::put32(vs, OsmVsAdd::kEngineCount, 50);
    ASSERT_TRUE(osm_requestFits(vs));
    const osm_VsAddRequest service = osm_decodeVsAdd(vs);
    ose::free_buf(&vs);
    EXPECT_EQ(service.requestPolicies.size(), 128u);
    EXPECT_EQ(service.serviceGroups.size(), 128u);
    EXPECT_EQ(service.ttes.size(), 10u);
    // Just the count is set and the rest of the buffer is not filled, so the number of ranges is
    // checked but not their values.
    ose::SIGNAL* ranges = ose::alloc(OsmPoolRanges::kSize, OA_VRDL);
    ose::put32(ranges, OsmPoolRanges::kCount, 1000);
    EXPECT_EQ(osm_decodeRanges(ranges).ranges.size(), 128u);
    ose::free_buf(&ranges);

    // A group of more real services than its entry holds keeps the first
    // 1024 and says so, without ending the process.
    const uint32_t count = 1030;
    // The buffer really has room for all 1030 ids, 580 + 2 * 1030 = 2640 bytes, so the length
    // check passes and the cut is left to the decoder.
    ose::SIGNAL* sig = ose::alloc(ose::OSBUFSIZE(OsmSgAdd::size(count)), OA_SGAD);
    ose::put32(sig, OsmSgAdd::kRsCount, count);
    // The ids count from 1, so the last one kept equals the number kept: 1024. The ids 1025 to
    // 1030 are dropped.
    for (uint32_t i = 0; i < count; ++i) ose::put16(sig, OsmSgAdd::kRealServices + 2 * i, uint16_t(i + 1));
    ASSERT_TRUE(osm_requestFits(sig));
    const osm_SgAddRequest r = osm_decodeSgAdd(sig);
    ose::free_buf(&sig);
    ASSERT_EQ(r.realServices.size(), 1024u);
    EXPECT_EQ(r.realServices.back(), 1024);
    // The decoder was called by the test itself, and its report still arrives among the box's
    // event texts.
    const std::vector<std::string> texts = box.texts_until(duza_osm_unexpected_internal_app_error);
    ASSERT_FALSE(texts.empty());
    // The expected text stops at the bracket after the file name, so the place inside that file is
    // not compared and may move.
    EXPECT_EQ(texts.back().rfind("Internal application error detected - too many real services (osm_requests.cpp(", 0),
              0u)
        << texts.back();
  });
}

}  // namespace
}  // namespace duza
