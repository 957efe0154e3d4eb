// The virtual-services layer's client of the subscriber manager: the
// manager's presence taken only from the holder of its name and watched,
// every request as the manager receives it, and the purge.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "duza/osmapi/fake_osm.h"
#include "duza/osmapi/osm_signals.h"
#include "duza/osmapi/osmapi.h"
#include "layer_fixture.h"
#include "ose/seen_signal.h"
#include "utils/dispatch.h"
#include "utils/ezns.h"

namespace duza::test {
namespace {

using namespace ose::test;

// Runs the client against a fake manager, with the test process playing the layer. Client owns the
// dispatcher and name service, and its pump() records each signal before dispatching it; FakeOsm
// records the requests it gets, and the tests compare sizes and fields at literal offsets. Nothing
// moves by itself: after starting the manager, sending a signal or making a request, a test has to
// pump before it looks at the outcome. The switch number here must agree with the literal "OSM.3"
// that one test registers.
constexpr uint8_t kVs = 3;

// The test process as the layer: its dispatcher and name service, the client
// on them, and what reached its main loop.
class Client {
 public:
  // The order matters: the name service is built on the dispatcher, and the client on both. `this`
  // goes along as the callback's argument, so a Client must not be copied or moved.
  Client() {
    utils::dispatch_Init(&dispatcher_);
    utils::ezns_Init(&ezns_, dispatcher_);
    EXPECT_EQ(osmapi_Initialize(
                  dispatcher_, ezns_, kVs, &g, [](void* self) { ++static_cast<Client*>(self)->presences; }, this),
              0u);
  }

  // Serves the main loop for `ms` of the clock.
  void pump(ose::OSTIME ms = 20) {
    const ose::OSTICK until = ose::get_ticks() + ms;
    // Unsigned arithmetic ends the loop. With `until` 120 and `ms` 20, tick 100 gives 20 and goes
    // on, while tick 121 wraps to a huge value, which is greater than 20.
    while (ose::OSTICK(until - ose::get_ticks()) <= ms) {
      // Waits just for the time left, so a stream of signals does not stretch the pump beyond its
      // deadline.
      ose::SIGNAL* sig = ose::receive_w_tmo(until - ose::get_ticks(), ose::kAnySignal);
      if (!sig) break;
      // Copied before dispatch, because a handler that consumes the signal frees its buffer.
      seen.push_back(SeenSignal::of(sig));
      uint8_t consumed = 0;
      utils::dispatch_DispatchSignal(dispatcher_, sig, &consumed);
      // Ownership rule of the main loop: a consumed signal belongs to its handler; the others,
      // such as the manager's completions, are freed here.
      if (!consumed) ose::free_buf(&sig);
    }
  }
  // Look it up again after each pump, since adding to `seen` may move its elements.
  const SeenSignal* last(ose::SIGSELECT number) const { return last_seen(seen, number); }

  osmapi_GlobalData* g = nullptr;
  int presences = 0;
  std::vector<SeenSignal> seen;

 private:
  utils::Dispatcher* dispatcher_ = nullptr;
  utils::EZNS* ezns_ = nullptr;
};

// Counts in the signal pool of the calling process, from which a request's buffer would come; used
// to show that a refused request allocates none.
uint32_t buffers_in_use() { return ose::get_poolcb(ose::get_sig_poolid(ose::current_process()))->buffers_in_use; }

// A process that sends `number` {number, 1} to `to`, from itself.
void send_from_stranger(ose::SIGSELECT number, ose::PROCESS to) {
  spawn("stranger", 16, [number, to] {
    ose::SIGNAL* sig = ose::alloc(8, number);
    ose::put32(sig, 4, 1);
    ose::send(&sig, to);
    // Waits for a number that the tests do not send, so the process stays alive and its id remains
    // valid while the client looks at the sender.
    ose::receive(Sel{0x7E77});
  });
}

class OsmClient : public strata::test::LayerTest {
 protected:
  // Runs `body` with the client and a present manager.
  void withManager(const std::function<void(Client&, FakeOsm&)>& body) {
    run([&] {
      Client client;
      FakeOsm osm(kVs);
      osm.start();
      client.pump();
      // A failed ASSERT returns from this lambda, so `body` does not run without a manager.
      ASSERT_TRUE(osmapi_IsOsmPresent(client.g));
      body(client, osm);
    });
  }
};

TEST_F(OsmClient, ThePresenceOfTheHolderOfTheManagersNameIsTakenAndWatched) {
  run([&] {
    Client client;
    // Taken after the client is set up, so that buffers used by its registration do not count.
    const uint32_t before = buffers_in_use();
    EXPECT_EQ(osmapi_DeleteVS(client.g, 1), 0u) << "no manager yet";
    EXPECT_EQ(osmapi_AddQP(client.g, 1, 0, 2, 0, nullptr, 0, 0, 0), 0u);
    EXPECT_EQ(buffers_in_use(), before) << "nothing allocated";
    EXPECT_FALSE(osmapi_IsOsmPresent(client.g));

    FakeOsm osm(kVs);
    osm.start();
    client.pump();
    ASSERT_TRUE(osmapi_IsOsmPresent(client.g));
    EXPECT_EQ(client.g->osmPid, osm.pid());
    EXPECT_EQ(client.presences, 1);

    // A second presence from a manager already watched: the client has to drop its first attach
    // and make a new one.
    osm.present(ose::current_process());
    client.pump();
    EXPECT_EQ(client.presences, 2) << "each presence runs the callback";

    // Fails the client's check on the sender.
    send_from_stranger(OA_ATCH, ose::current_process());
    client.pump();
    ASSERT_NE(client.last(OA_ATCH), nullptr);
    EXPECT_EQ(client.g->osmPid, osm.pid()) << "an attach signal of another process changes nothing";
    ose::SIGNAL* forged = ose::alloc(kOaAttachSize, OA_ATCH);
    ose::put32(forged, 4, 1);
    // Sent with the manager as sender, so the sender check passes and only the comparison of the
    // buffer's address can reject it.
    ose::send_w_s(&forged, osm.pid(), ose::current_process());
    client.pump();
    EXPECT_EQ(client.g->osmPid, osm.pid()) << "nor one in the manager's name that is not the client's own";

    osm.kill();
    client.pump();
    // The two rejected signals were recorded under the same number as well; `last` picks the
    // newest, the one that came from the kill.
    const SeenSignal* ended = client.last(OA_ATCH);
    ASSERT_NE(ended, nullptr);
    EXPECT_EQ(ended->size(), kOaAttachSize);
    EXPECT_EQ(ended->u32(4), 1u) << "{0x2101, 1}";
    EXPECT_FALSE(osmapi_IsOsmPresent(client.g));
    EXPECT_EQ(osmapi_DeleteVS(client.g, 1), 0u);
  });
}

TEST_F(OsmClient, APresenceFromAProcessThatDoesNotHoldTheNameIsNotTaken) {
  run([&] {
    Client client;
    send_from_stranger(OA_PRST, ose::current_process());
    client.pump();
    // Shows that the signal did arrive, so the two checks after it do not pass merely because
    // nothing came.
    ASSERT_NE(client.last(OA_PRST), nullptr);
    EXPECT_FALSE(osmapi_IsOsmPresent(client.g));
    EXPECT_EQ(client.presences, 0);

    // A manager that presents itself before the name service tells who
    // holds its name is taken once it does.
    const ose::PROCESS self = ose::current_process();
    // Presents itself at once but registers its name only after a delay of 50. The first pump of
    // 20 ends before that, the second of 200 covers it. Its presence also replaces the stranger's
    // in the client's single waiting slot.
    const ose::PROCESS early = spawn("osm.early", 16, [self] {
      ose::SIGNAL* sig = ose::alloc(8, OA_PRST);
      ose::put32(sig, 4, 1);
      ose::send(&sig, self);
      ose::delay(50);
      utils::Dispatcher* d = nullptr;
      utils::EZNS* ezns = nullptr;
      utils::dispatch_Init(&d);
      utils::ezns_Init(&ezns, d);
      utils::ezns_RegisterName(ezns, "OSM.3");
      // Stays alive and keeps serving its own dispatcher, so that signals for the name service it
      // set up are handled.
      for (;;) {
        ose::SIGNAL* s = ose::receive(ose::kAnySignal);
        uint8_t consumed = 0;
        utils::dispatch_DispatchSignal(d, s, &consumed);
        if (!consumed) ose::free_buf(&s);
      }
    });
    client.pump(20);
    EXPECT_FALSE(osmapi_IsOsmPresent(client.g)) << "not yet named";
    client.pump(200);
    EXPECT_EQ(client.g->osmPid, early);
    // Exactly one: the stranger's earlier presence was not taken when the name appeared.
    EXPECT_EQ(client.presences, 1);
  });
}

// ---------------------------------------------------------------------------
// The requests

std::vector<uint8_t> slice(const SeenSignal& r, size_t at, size_t n) {
  // Out of range gives an empty vector, so a comparison with the expected bytes fails and nothing
  // is read past the end.
  if (at + n > r.bytes.size()) return {};
  return {r.bytes.begin() + at, r.bytes.begin() + at + n};
}

TEST_F(OsmClient, AVirtualServiceCarriesItsListsClippedAndItsKeyOnlyWhenItUsesSsl) {
  withManager([&](Client& client, FakeOsm& osm) {
    std::vector<uint32_t> policies(200), groups(3);
    // Values that tell their own position: 1127 at the last place proves that the first 128 were
    // kept and not some others.
    for (uint32_t i = 0; i < 200; ++i) policies[i] = 1000 + i;
    groups = {7, 8, 9};
    std::vector<osmTte_t> engines(12);
    // The engine number equals the position, while the slot alternates between 1 and 2.
    for (uint16_t i = 0; i < 12; ++i) engines[i] = {uint16_t(1 + i % 2), i};
    const std::vector<uint8_t> key(600, 0x4B), cert(900, 0x43);
    const uint16_t protocols[2] = {0x0301, 0x0300}, ciphers[9] = {0x2F, 0x0A};
    osmFtpSvc_t ftp{0x55, 20, 5000, 5100, 50};
    // Varies the service type alone. The key, certificate and other SSL arguments are passed each
    // time, so their absence from a plain service is the client's doing.
    auto add = [&](uint32_t type) {
      return osmapi_AddVS(client.g, 0x101, 1, type, 1, policies.data(), 200, groups.data(), 3, nullptr, nullptr, 0x101,
                          12, engines.data(), 1, &ftp, 0xABCD, 1, 0, 3, 0xFFFFFF00, protocols, ciphers, 1, 0, 1, 9,
                          1024, 600, key.data(), 900, cert.data());
    };
    ASSERT_EQ(add(6), 1u);
    client.pump();
    const SeenSignal* ssl = osm.last(OA_VSAD);
    ASSERT_NE(ssl, nullptr);
    // 1268 for the fixed part, 600 for the key and 900 for the certificate.
    EXPECT_EQ(ssl->size(), 2768u);
    EXPECT_EQ(ssl->u32(4), 1u);
    EXPECT_EQ(ssl->u32(8), 0x101u);
    EXPECT_EQ(ssl->u32(16), 6u);
    EXPECT_EQ(ssl->u32(24), 1000u);
    // The list starts at 24 and its last word lies at 24 + 127 * 4 = 532, right before the count
    // at 536.
    EXPECT_EQ(ssl->u32(24 + 127 * 4), 1127u) << "the first 128 request policies";
    EXPECT_EQ(ssl->u32(536), 128u);
    EXPECT_EQ(ssl->u32(540 + 8), 9u);
    EXPECT_EQ(ssl->u32(1052), 3u);
    EXPECT_EQ(ssl->u32(1060), 10u) << "10 of 12 engines";
    // The tenth and last entry: 4 bytes each from 1064, with the engine in the second halfword.
    EXPECT_EQ(ssl->u16(1064 + 4 * 9 + 2), 9u);
    EXPECT_EQ(ssl->u32(1224), 0x55u);
    EXPECT_EQ(ssl->u16(1228), 20u);
    EXPECT_EQ(ssl->u32(1236), 50u);
    EXPECT_EQ(ssl->u32(1240), 0xABCDu);
    EXPECT_EQ(ssl->u16(1192), 0x0301u);
    EXPECT_EQ(ssl->u16(1196), 0x2Fu);
    EXPECT_EQ(ssl->u16(1248), 1024u);
    EXPECT_EQ(ssl->u32(1252), 600u);
    EXPECT_EQ(ssl->u32(1260), 900u);
    EXPECT_EQ(slice(*ssl, 1264, 600), key) << "the key at 1264";
    EXPECT_EQ(slice(*ssl, 1864, 900), cert) << "the certificate at 1864";
    const SeenSignal* done = client.last(OA_VSAD + 0x1d);
    ASSERT_NE(done, nullptr) << "the manager's completion reaches the main loop";
    EXPECT_EQ(done->from, osm.pid());

    ASSERT_EQ(add(5), 1u);
    client.pump();
    const SeenSignal* plain = osm.last(OA_VSAD);
    ASSERT_EQ(plain->size(), 1268u);
    // Type 5 got the same arguments as type 6. The last offset, 1264, is where a key would start
    // and is also the final word of the 1268 bytes.
    for (size_t at : {1192, 1196, 1220, 1248, 1252, 1260, 1264})
      EXPECT_EQ(plain->u32(at), 0u) << "no SSL field, +" << at;
    EXPECT_EQ(plain->u8(1216), 0);
  });
}

// The listen place lies in words the layout leaves unused: neither the
// size nor the key's place moves, and a service without one sends zeros.
TEST_F(OsmClient, AVirtualServicesListenPlaceTakesTheLayoutsUnusedWords) {
  withManager([&](Client& client, FakeOsm& osm) {
    const std::vector<uint8_t> key(40, 0x4B), cert(30, 0x43);
    const osmTte_t engine{1, 0};
    const osmVsListenPlace_t place{0xC0A80A05, 8080, 7};
    // One call and the fields expected from it. The call passes the same key and certificate in
    // all rows; `type` and `place` vary.
    struct Row {
      const char* what;
      uint32_t type;
      const osmVsListenPlace_t* place;
      ose::OSBUFSIZE size;
      uint32_t address;
      uint16_t port;
      uint8_t realm;
    };
    const std::vector<Row> rows = {
        {"an HTTP service's place", 3, &place, 1268, 0xC0A80A05, 8080, 7},
        {"an SSL service's place before its key", 4, &place, 1268 + 70, 0xC0A80A05, 8080, 7},
        {"no place", 3, nullptr, 1268, 0, 0, 0},
    };
    for (const Row& row : rows) {
      SCOPED_TRACE(row.what);
      ASSERT_EQ(osmapi_AddVS(client.g, 0x102, 1, row.type, 1, nullptr, 0, nullptr, 0, nullptr, nullptr, 0x102, 1,
                             &engine, 1, nullptr, 0xABCD, 1, 1, 0, 0, nullptr, nullptr, 0, 0, 0, 0, 1024, 40,
                             key.data(), 30, cert.data(), row.place),
                1u);
      client.pump();
      const SeenSignal* add = osm.last(OA_VSAD);
      ASSERT_NE(add, nullptr);
      EXPECT_EQ(add->size(), row.size);
      EXPECT_EQ(add->u32(1256), row.address);
      EXPECT_EQ(add->u16(1246), row.port);
      EXPECT_EQ(add->u8(1250), row.realm);
      // The realm is a single byte; its neighbour must stay untouched.
      EXPECT_EQ(add->u8(1251), 0);
      EXPECT_EQ(add->u8(1244), 1) << "disableSynCookies beside it";
      EXPECT_EQ(add->u8(1245), 1) << "clientFirstProtocol beside it";
      EXPECT_EQ(add->u32(1240), 0xABCDu);
      // A key length of 40 is passed in every row, but only type 4 carries it.
      EXPECT_EQ(add->u32(1252), row.type == 4 ? 40u : 0u);
      if (row.type == 4) {
        EXPECT_EQ(slice(*add, 1264, 40), key) << "the key still at 1264";
      }
    }
  });
}

TEST_F(OsmClient, EveryOtherRequestAsTheManagerReceivesIt) {
  withManager([&](Client& client, FakeOsm& osm) {
    const uint16_t rsIndexes[3] = {11, 12, 13};
    const osmRsList_t list{3, rsIndexes};
    const uint32_t responsePolicies[2] = {21, 22};
    const osmProxyIpPoolRange_t ranges[2] = {{0x0A000001, 0x0A000009}, {0x0B000001, 0x0B000002}};
    const std::vector<uint8_t> cert(100, 0x43), publicKey(50, 0x50);
    const uint16_t protocols[2] = {0x0301, 0}, ciphers[9] = {0x2F};
    // `words` pairs an offset with the 32-bit value expected there; a row lists only the fields
    // that it is about.
    struct Row {
      const char* what;
      std::function<uint32_t()> call;
      ose::SIGSELECT number;
      ose::OSBUFSIZE size;
      std::vector<std::pair<size_t, uint32_t>> words;
    };
    // Halfwords appear here as big-endian words: group members 11 and 12 read as 0x000B000C, and
    // the 16-bit index 0x1234 as 0x12340000 with the unused half zero.
    const Row rows[] = {
        {"a group of three",
         [&] { return osmapi_AddSG(client.g, 5, 3, responsePolicies, 2, nullptr, &list, 1, 2); },
         OA_SGAD,
         586,
         {{8, 5}, {12, 3}, {16, 21}, {20, 22}, {528, 2}, {572, 3}, {576, 0x000B000C}}},
        {"a request policy without sorry data",
         [&] { return osmapi_AddQP(client.g, 6, 0, 5, 0, nullptr, 1, 3, 0xFFFF0000); },
         OA_QPAD,
         552,
         {{8, 6}, {16, 5}, {544, 3}, {548, 0xFFFF0000}}},
        {"a response policy",
         [&] { return osmapi_AddPP(client.g, 7, 2, 1, "http://sorry", 1, 1); },
         OA_PPAD,
         540,
         {{8, 7}, {12, 2}, {16, 1}}},
        {"a plain real service",
         [&] {
           // The SSL flag is 0 although protocols, certificate and public key are given; the zero
           // lengths at 140 and 148 and the size of 156 show that they were left out.
           return osmapi_AddRS(client.g, 11, 1, 0x0A000005, 80, 2, 1, 5, 0x77, 0xC0C0, 0xD0D0, 0xFFFFFFFF, 0, 3, 1,
                               nullptr, 0, protocols, ciphers, 1, 1, 4, 100, cert.data(), 1, 50, publicKey.data());
         },
         OA_RSAD,
         156,
         {{16, 0x0A000005}, {24, 2}, {36, 0x77}, {40, 0xC0C0}, {44, 0xD0D0}, {148, 0}, {140, 0}}},
        {"an SSL real service",
         [&] {
           // With the flag at 1, the 100 bytes of certificate and 50 of public key are added to
           // the size.
           return osmapi_AddRS(client.g, 12, 1, 0x0A000006, 443, 2, 1, 6, 0x78, 1, 2, 0xFFFFFFFF, 9, 3, 0, nullptr, 1,
                               protocols, ciphers, 1, 1, 4, 100, cert.data(), 1, 50, publicKey.data());
         },
         OA_RSAD,
         156 + 150,
         {{52, 9}, {104, 0x03010000}, {132, 4}, {140, 50}, {144, 1}, {148, 100}}},
        {"a pool's ranges",
         [&] { return osmapi_AddPIPP(client.g, 8, 2, ranges); },
         OA_VRAD,
         1040,
         {{8, 8}, {12, 2}, {16, 0x0A000001}, {20, 0x0A000009}, {28, 0x0B000002}}},
        {"a pool's ranges gone",
         [&] { return osmapi_DeletePIPP(client.g, 8, 1, ranges); },
         OA_VRDL,
         1040,
         {{8, 8}, {12, 1}}},
        {"a pool's counters", [&] { return osmapi_QueryPIPP(client.g, 8); }, OA_PIPQ, 40, {{8, 8}}},
        {"a virtual service's delete", [&] { return osmapi_DeleteVS(client.g, 0x101); }, OA_VSDL, 12, {{8, 0x101}}},
        {"a group's deactivation", [&] { return osmapi_DeactivateSG(client.g, 5); }, OA_SGDE, 12, {{8, 5}}},
        {"a real service's delete", [&] { return osmapi_DeleteRS(client.g, 0x1234); }, OA_RSDL, 12, {{8, 0x12340000}}},
        {"a response policy's deactivation", [&] { return osmapi_DeactivatePP(client.g, 7); }, OA_PPDE, 12, {{8, 7}}},
    };
    for (const Row& row : rows) {
      SCOPED_TRACE(row.what);
      ASSERT_EQ(row.call(), 1u);
      // One pump serves both directions: the manager gets to run and record the request, and its
      // completion reaches the main loop.
      client.pump();
      const SeenSignal* r = osm.last(row.number);
      ASSERT_NE(r, nullptr);
      EXPECT_EQ(r->size(), row.size);
      EXPECT_EQ(r->u32(4), 1u);
      for (auto [at, value] : row.words) EXPECT_EQ(r->u32(at), value) << "+" << at;
      EXPECT_NE(client.last(osm_completion(row.number)), nullptr) << "its completion came";
    }
    const SeenSignal* qp = osm.last(OA_QPAD);
    // 512 characters and the terminator, all zero because a null text was passed.
    EXPECT_EQ(slice(*qp, 24, 513), std::vector<uint8_t>(513, 0)) << "513 zero bytes of sorry text";
    const SeenSignal* pp = osm.last(OA_PPAD);
    // Read as a C string, so this relies on the terminator in the signal too.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(pp->bytes.data()) + 20), "http://sorry");
    EXPECT_EQ(pp->u8(536), 1);
    // Two rows sent this number; the newest is the SSL service, so there is a certificate to
    // compare.
    const SeenSignal* rs = osm.last(OA_RSAD);
    EXPECT_EQ(slice(*rs, 152, 100), cert);
    EXPECT_EQ(slice(*rs, 252, 50), publicKey);
    // Checks the number as a literal, independently of osm_completion, which the loop above relied
    // on.
    EXPECT_NE(client.last(0x2130), nullptr) << "the response policy's completion";
  });
}

TEST_F(OsmClient, APurgeWaitsForTheManagersAnswerAtMostTwoSeconds) {
  withManager([&](Client& client, FakeOsm& osm) {
    // No pump is needed: the purge receives its answer itself, ahead of the main loop.
    EXPECT_EQ(osmapi_Purge(client.g), 0u);
    EXPECT_EQ(osm.count(OA_PURG), 1);
    osm.silent = true;
    const ose::OSTICK start = ose::get_ticks();
    EXPECT_EQ(osmapi_Purge(client.g), 3u);
    // Equality shows that the wait lasted its full time and not a tick longer.
    EXPECT_EQ(ose::get_ticks() - start, OSMAPI_PURGE_TMO);
    osm.kill();
    // Needed before the last call: until the attach signal is dispatched, the client still holds
    // the ended manager's id and would not return 2.
    client.pump();
    EXPECT_EQ(osmapi_Purge(client.g), 2u) << "no manager";
  });
}

}  // namespace
}  // namespace duza::test
