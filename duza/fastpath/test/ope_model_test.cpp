// The policy engine against the slice's model: the DLE delimits a fed
// session into objects in the engine's GetObject buffers, the SMM keeps
// their streams and carries out the transmission's commands; nothing of the
// chip is recorded or answered by the test.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <memory>
#include <new>
#include <random>
#include <string>

#include "context_managers.h"
#include "duza/system/testing/c14_double.h"
#include "model_support.h"
#include "hw/c14/c14.h"
#include "ope_world.h"
#include "road_policy.h"
#include "ose/arena.h"
#include "ose/bytes.h"

namespace duza {
namespace {

using test::kModelProvider;
using test::ModelVi;

using ObjectProcessing::Context;
using test::OpeWorld;

constexpr uint32_t kSession = 0x12345;
constexpr uint32_t kTarget = 0x54321;
constexpr uint32_t kIsn = 0x1003;
constexpr Subscr kSubscr = 5;
// The slot of a server's session: the virtual service's response policy.
constexpr uint32_t kResponseSlot = OpeWorld::kSlot + 1;

// The engine's VIs on a model of the slice whose page table grants the
// arena, a client session and the server session it is sent to.
struct OnTheModel {
  OnTheModel() : previous(c14ViSetProvider(&kModelProvider)) {
    uint8_t* table = hw::c14::c14_map(slice.model(), hw::c14::kPageTable, 4 * hw::c14::kPageTableWords);
    for (uint32_t i = 0; i < hw::c14::kPageTableWords; ++i) ose::put32(table, 4 * i, 0x800000FE);
    for (uint32_t i = 0; i < 2; ++i) {
      records[i] = new (ose::arena::alloc_pages(4096)) C14ViRecord{};
      vis[i] = std::make_unique<ModelVi>(records[i]);
      slice.loadVi(*vis[i], kSubscr, i, 64);
    }
    world = std::make_unique<OpeWorld>(vis[0].get(), vis[1].get());
    world->install();
    open(kSession, 0x0A000001);
    open(kTarget, 0x0A000001);
  }
  ~OnTheModel() {
    world.reset();
    for (uint32_t i = 0; i < 2; ++i) {
      vis[i].reset();
      ose::arena::free_pages(records[i], 4096);
    }
    c14ViSetProvider(previous);
  }
  // A server's session delivers responses, evaluated at kResponseSlot.
  void open(uint32_t session, uint32_t remoteAddress, bool server = false) {
    hw::c14::DleSessionInfo info{session, 0x123, OpeWorld::kSlot, 0, remoteAddress, 0xC0A80001, 8080, 80, kIsn};
    info.active = server;
    info.subscriber = kSubscr;
    if (server) info.policyOffset = kResponseSlot;
    EXPECT_TRUE(hw::c14::c14_dle_open_session(slice.model(), info));
  }
  // Lets both VIs call back until neither holds a return.
  void pump() {
    while (vis[0]->respCall() || vis[1]->respCall()) {
    }
  }
  void feed(const std::string& bytes, uint32_t session = kSession) {
    ASSERT_TRUE(hw::c14::c14_dle_feed(slice.model(), session, bytes.data(), bytes.size()));
    pump();
  }
  std::string sent(uint32_t session) {
    std::string bytes(hw::c14::kDleSessionBytes, '\0');
    bytes.resize(hw::c14::c14_dle_sent(slice.model(), session, reinterpret_cast<uint8_t*>(bytes.data()), bytes.size()));
    return bytes;
  }

  const C14ViProvider* previous;
  test::C14SysDouble slice{hw::c14::ModelConfig{9, 2, 4096}};
  C14ViRecord* records[2] = {};
  std::unique_ptr<ModelVi> vis[2];
  std::unique_ptr<OpeWorld> world;
};

TEST(OpeCore, ASessionsObjectsComeFromTheDleAndGoToTheTargetThroughTheSmm) {
  test::in_card_module([](const auto&) {
    OnTheModel m;
    OpeWorld& w = *m.world;
    w.programs->policy->action = [](Context* c) { c->msgLenEnum = ObjectProcessing::kContentLength; };
    const std::string request = "POST /a HTTP/1.1\r\nHost: a\r\nContent-Length: 4\r\n\r\n";
    m.feed(request + "bo");
    ASSERT_EQ(w.delivered.size(), 1u);
    EXPECT_EQ(w.delivered[0].type, MFP::NewSession) << "the first object announces its session";
    EXPECT_EQ(w.delivered[0].session.remoteAddress, 0x0A000001u);
    EXPECT_EQ(w.delivered[0].session.remotePort, 8080u);
    EXPECT_EQ(w.delivered[0].session.localAddress, 0xC0A80001u);
    EXPECT_EQ(w.delivered[0].session.vsId, 0x123u);
    Context* context = w.ope.context(kSession);
    ASSERT_NE(context, nullptr);
    EXPECT_EQ(w.programs->policy->runs, 1u);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(context->objectData), request.size()), request);
    const uint32_t stream = context->objectStream;
    EXPECT_EQ(hw::c14::c14_stream_users(m.slice.model(), stream), 1u);

    w.rxObj(kSession);
    ASSERT_EQ(w.delivered.size(), 2u);
    EXPECT_EQ(w.delivered[1].type, MFP::RxObjReturn);
    EXPECT_EQ(w.delivered[1].rx.statCode, 0u);

    // Kept for a retry, streamed with its body behind the restart, and the
    // transmission ends with the completion.
    context->contentLength = 4;
    MFP::TxObjCmd tx;
    tx.handle = ose::arena::toWord32(context);
    tx.session = kSession;
    tx.tgtSession = kTarget;
    tx.xmit = 1;
    w.txObj(tx);
    m.pump();
    EXPECT_EQ(hw::c14::c14_stream_users(m.slice.model(), stream), 2u) << "one user more";
    EXPECT_EQ(w.delivered.size(), 2u) << "two bytes of the body still to come";
    m.feed("dy");
    ASSERT_EQ(w.delivered.size(), 3u);
    EXPECT_EQ(w.delivered[2].type, MFP::TxObjReturn);
    EXPECT_EQ(w.delivered[2].tx.statCode, 0u);
    EXPECT_EQ(w.delivered[2].tx.tgtSessStat, 1u);
    EXPECT_EQ(w.delivered[2].tx.curSn, kIsn + request.size() + 4) << "behind the body";
    EXPECT_EQ(m.sent(kTarget), request + "body");

    // The client closes: the next object is empty, and it waits until the
    // engine, done with the request, reads again.
    hw::c14::c14_dle_end(m.slice.model(), kSession);
    m.pump();
    EXPECT_EQ(w.delivered.size(), 3u) << "nothing to the transmission's reply";
    w.freeObj(kSession);
    w.rxObj(kSession);
    m.pump();
    ASSERT_EQ(w.delivered.size(), 4u);
    EXPECT_EQ(w.delivered[3].type, MFP::RxObjReturn);
    EXPECT_EQ(w.delivered[3].rx.empty, 1u);
    EXPECT_EQ(w.programs->policy->runs, 1u) << "an empty object is not evaluated";
    w.freeObj(kSession);
    m.pump();
    EXPECT_EQ(w.ope.context(kSession), nullptr);
    EXPECT_EQ(hw::c14::c14_vi_counters(m.slice.model(), 0).faults, 0u) << hw::c14::c14_model_fault(m.slice.model());
  });
}

MFP::TxObjCmd transmit_to(Context* context, uint32_t target) {
  MFP::TxObjCmd tx;
  tx.handle = ose::arena::toWord32(context);
  tx.session = kSession;
  tx.tgtSession = target;
  tx.xmit = 1;
  return tx;
}

TEST(ObjectTransmit, ATransformedHeaderBlockGoesAheadOfTheBodyAndBothStreamsAreReleased) {
  test::in_card_module([](const auto&) {
    OnTheModel m;
    OpeWorld& w = *m.world;
    const std::string request = "PUT /a HTTP/1.1\r\nHost: a\r\nContent-Length: 4\r\n\r\n";
    const std::string rewritten = "PUT /b HTTP/1.1\r\nHost: b\r\nContent-Length: 4\r\n\r\n";
    w.programs->policy->action = [&](Context* c) {
      c->msgLenEnum = ObjectProcessing::kContentLength;
      c->contentLength = 4;
      c->headersEnd = uint32_t(request.size());
    };
    w.programs->transform->applies = [](Context*) { return true; };
    w.programs->transform->run = [&](Context* c, uint32_t) {
      std::memcpy(c->transformBuffer, rewritten.data(), rewritten.size());
      c->writeObject(c->transformBuffer, uint32_t(rewritten.size()));
      return true;
    };
    m.feed(request + "body");
    w.rxObj(kSession);
    Context* context = w.ope.context(kSession);
    ASSERT_NE(context, nullptr);
    const uint32_t object = context->objectStream;
    w.txObj(transmit_to(context, kTarget));
    m.pump();
    ASSERT_TRUE(context->transformedStreamPresent);
    const uint32_t block = context->transformedStream;
    ASSERT_FALSE(w.delivered.empty());
    EXPECT_EQ(w.delivered.back().type, MFP::TxObjReturn);
    EXPECT_EQ(w.delivered.back().tx.statCode, 0u);
    EXPECT_EQ(m.sent(kTarget), rewritten + "body") << "the block in place of the client's header block";
    // The sends took the DLE's and the block's own users; the retry's stay.
    EXPECT_EQ(hw::c14::c14_stream_users(m.slice.model(), object), 1u);
    EXPECT_EQ(hw::c14::c14_stream_users(m.slice.model(), block), 1u);
    w.freeObj(kSession);
    m.pump();
    EXPECT_EQ(hw::c14::c14_stream_users(m.slice.model(), object), 0u) << "gone";
    EXPECT_EQ(hw::c14::c14_stream_users(m.slice.model(), block), 0u) << "gone";
    EXPECT_EQ(hw::c14::c14_vi_counters(m.slice.model(), 0).faults, 0u) << hw::c14::c14_model_fault(m.slice.model());
  });
}

// A server session another engine ended before the object went (the TLS
// glue releases one whose handshake failed): the transmission ends with the
// target's state, which the HTTP engine takes as a refusal and retries.
TEST(ObjectTransmit, ATargetTheChipNoLongerHoldsEndsTheTransmissionWithTheTargetsState) {
  test::in_card_module([](const auto&) {
    OnTheModel m;
    OpeWorld& w = *m.world;
    w.programs->policy->action = [](Context* c) { c->msgLenEnum = ObjectProcessing::kNoBody; };
    m.feed("GET / HTTP/1.1\r\n\r\n");
    w.rxObj(kSession);
    w.delivered.clear();
    w.txObj(transmit_to(w.ope.context(kSession), 0x999));
    m.pump();
    ASSERT_EQ(w.delivered.size(), 1u);
    EXPECT_EQ(w.delivered[0].type, MFP::TxObjReturn);
    EXPECT_EQ(w.delivered[0].tx.statCode, 0u);
    EXPECT_EQ(w.delivered[0].tx.tgtSessStat, 7u);
    EXPECT_EQ(m.sent(kTarget), "");
  });
}

TEST(ObjectTransmit, ADroppingTransmissionKeepsNoUserAndMarksTheObjectDropped) {
  test::in_card_module([](const auto&) {
    OnTheModel m;
    OpeWorld& w = *m.world;
    w.programs->policy->action = [](Context* c) { c->msgLenEnum = ObjectProcessing::kNoBody; };
    const std::string request = "GET / HTTP/1.1\r\n\r\n";
    m.feed(request);
    w.rxObj(kSession);
    Context* context = w.ope.context(kSession);
    ASSERT_NE(context, nullptr);
    const uint32_t stream = context->objectStream;
    w.delivered.clear();
    MFP::TxObjCmd tx = transmit_to(context, kTarget);
    tx.dofree = 1;
    w.txObj(tx);
    m.pump();
    EXPECT_EQ(hw::c14::c14_stream_users(m.slice.model(), stream), 0u) << "no user kept for a retry: gone";
    EXPECT_TRUE(context->userDropped);
    ASSERT_EQ(w.delivered.size(), 1u);
    EXPECT_EQ(w.delivered[0].type, MFP::TxObjReturn);
    EXPECT_EQ(w.delivered[0].tx.statCode, 0u);
    EXPECT_EQ(m.sent(kTarget), request);
  });
}

constexpr uint32_t kPolicyBase = 0x40000;

// Programs as the policy compiler wrote them from test/policies/ (`base`
// their base handle), in policy memory at `slot`, their texts from the
// unit `unit` on.
void install_compiled(OPE& ope, const char* policy, uint32_t base, uint32_t slot, uint32_t unit) {
  const std::array<std::string, 3> programs = test::compiled_programs(policy, base);
  const uint32_t texts = OPE::kPolicyEntriesBytes / 256 + unit;
  const uint32_t units[3] = {texts, texts + 10, texts + 20};
  for (uint32_t i = 0; i < 3; ++i) {
    ASSERT_TRUE(ope.writeMem(kPolicyBase + units[i] * 256, programs[i].c_str(), uint32_t(programs[i].size() + 1)));
  }
  const std::vector<uint8_t> e = test::entry(OPE::kPolicyMagic, 0, {units[0], units[1], units[2]});
  ASSERT_TRUE(ope.writeMem(kPolicyBase + slot * OPE::kPolicyEntryBytes, e.data(), uint32_t(e.size())));
  ASSERT_TRUE(ope.block(slot).installed);
}

// The virtual service's request programs (road.zs) at the sessions' slot
// and its response programs (road_response.zs) at kResponseSlot.
void install_road(OPE& ope) {
  ope.setDleMemSubscr(kPolicyBase, 0x30000);
  install_compiled(ope, "ope_road_policy", 0x100, OpeWorld::kSlot, 10);
  install_compiled(ope, "ope_road_response_policy", 0x300, kResponseSlot, 40);
}

// A response of the server to a road request and what road_response.zs
// makes of it: a redirect to the service's own host, whatever its port,
// told to the client as the https address and port of road.zs.
struct RoadResponse {
  std::string object;
  uint16_t policyId = 2;
  bool redirected = false;  // the redirect rule's rewrite recorded
  std::string rewritten;
};
RoadResponse road_response(std::mt19937& random) {
  const char* const locations[] = {"http://www.example.com/moved?x=1", "http://www.example.com:8080/a/b",
                                   "http://elsewhere.example.org/c", ""};
  const std::string location = locations[random() % 4];
  const std::string status = location.empty() ? "HTTP/1.1 200 OK\r\n" : "HTTP/1.1 302 Found\r\n";
  const std::string before = status + "Server: road/1\r\n";
  const std::string after = "Content-Length: 0\r\n\r\n";
  RoadResponse r;
  r.object = before + (location.empty() ? "" : "Location: " + location + "\r\n") + after;
  if (!location.empty()) r.policyId = 1;
  r.rewritten = r.object;
  const std::string ours = "http://www.example.com";
  if (location.rfind(ours, 0) == 0) {
    r.redirected = true;
    const std::string path = location.substr(location.find('/', ours.size()));
    r.rewritten = before + "Location: https://www.example.com:8443" + path + "\r\n" + after;
  }
  return r;
}

// Ends a session whose objects the engine let go: the DLE's empty object
// for it, read, then the context let go.
void end_session(OnTheModel& m, uint32_t session) {
  hw::c14::c14_dle_end(m.slice.model(), session);
  m.pump();
  m.world->rxObj(session);
  m.pump();
  m.world->freeObj(session);
  m.pump();
}

// Feeds `response` to the server's session, answers RxObj with the
// request's context and transmits it to the client's session: the client
// is sent the reference's header block.
void answer(OnTheModel& m, const RoadResponse& response, Context* request, uint32_t server, uint32_t client) {
  SCOPED_TRACE(response.object);
  OpeWorld& w = *m.world;
  m.feed(response.object, server);
  w.delivered.clear();
  w.rxObj(server, ose::arena::toWord32(request), 0x77, kResponseSlot);
  m.pump();
  ASSERT_FALSE(w.delivered.empty());
  const test::Delivered& rx = w.delivered.back();
  ASSERT_EQ(rx.type, MFP::RxObjReturn);
  ASSERT_EQ(rx.rx.statCode, 0u);
  EXPECT_EQ(rx.rx.policyId, response.policyId);
  Context* context = w.ope.context(server);
  ASSERT_NE(context, nullptr);
  EXPECT_FALSE(context->isPassive) << "a response";
  EXPECT_EQ(context->requestContext, request);
  EXPECT_EQ(context->locationRewrite, response.redirected);

  const size_t before = m.sent(client).size();
  MFP::TxObjCmd tx = transmit_to(context, client);
  tx.session = server;
  w.txObj(tx);
  m.pump();
  ASSERT_EQ(w.delivered.back().type, MFP::TxObjReturn);
  ASSERT_EQ(w.delivered.back().tx.statCode, 0u);
  EXPECT_EQ(m.sent(client).substr(before), response.rewritten);
}

// road.zs (cookie persistence, a query hash for searches, the client's
// address and a fixed header added, the Connection header rewritten) over
// 1,000 recorded requests, each fed to a client's session of the DLE,
// evaluated on its GetObject return, answered to RxObj and transmitted by
// TxObj to a server's session: the policy ids and sticky hashes RxObj
// returns and the header blocks the server's session was sent are the
// reference's. Each request's response (road_response.zs) comes back from
// the server's session, answered to RxObj with the request's context and
// transmitted to the client's session, its Location rewritten as the
// reference's. A client's session carries 20 requests one after the other
// (the DLE keeps 8 KB of a session's stream), the addresses changing.
TEST(OpePolicyRoad, RecordedRequestsThroughTheModelsSessions) {
  test::in_card_module([](const auto&) {
    OnTheModel m;
    OpeWorld& w = *m.world;
    install_road(w.ope);
    end_session(m, kTarget);
    std::mt19937 random(137);
    constexpr int kRequests = 1000;
    constexpr int kPerSession = 20;
    for (int batch = 0; batch * kPerSession < kRequests; ++batch) {
      const uint32_t client = batch == 0 ? kSession : 0x20000 + 2 * uint32_t(batch);
      const uint32_t server = 0x20001 + 2 * uint32_t(batch);
      const uint32_t address = 0x0A000000u | uint32_t(batch + 1) << 8 | uint32_t(batch * 7 % 256);
      if (batch > 0) m.open(client, address);
      m.open(server, address, true);
      for (int i = 0; i < kPerSession; ++i) {
        const test::RoadRequest r = test::road_request(random, batch == 0 ? 0x0A000001 : address);
        SCOPED_TRACE(std::to_string(batch) + "." + std::to_string(i) + ": " + r.object);
        if (i > 0) {
          w.freeObj(server);
          w.freeObj(client);
        }
        m.feed(r.object, client);
        w.delivered.clear();
        w.rxObj(client);
        m.pump();
        ASSERT_FALSE(w.delivered.empty());
        const test::Delivered& rx = w.delivered.back();
        ASSERT_EQ(rx.type, MFP::RxObjReturn);
        ASSERT_EQ(rx.rx.statCode, 0u);
        EXPECT_TRUE(rx.rx.policyMatched);
        EXPECT_EQ(rx.rx.policyId, r.policyId);
        EXPECT_EQ(rx.rx.stickyHashValid, r.hashed);
        EXPECT_EQ(rx.rx.stickyHash, r.hashed ? r.hash : 0u);
        Context* context = w.ope.context(client);
        ASSERT_NE(context, nullptr);
        EXPECT_EQ(context->cookiePersistence != nullptr, r.persisted);

        const size_t before = m.sent(server).size();
        MFP::TxObjCmd tx = transmit_to(context, server);
        tx.session = client;
        tx.forceconnection = 1;
        tx.forcekeepalive = 0;
        w.txObj(tx);
        m.pump();
        ASSERT_EQ(w.delivered.back().type, MFP::TxObjReturn);
        ASSERT_EQ(w.delivered.back().tx.statCode, 0u);
        EXPECT_EQ(m.sent(server).substr(before), r.rewritten + "\r\n");

        answer(m, road_response(random), context, server, client);
      }
      w.freeObj(server);
      w.freeObj(client);
      m.pump();
      end_session(m, client);
      end_session(m, server);
    }
    EXPECT_EQ(hw::c14::c14_vi_counters(m.slice.model(), 0).faults, 0u) << hw::c14::c14_model_fault(m.slice.model());
  });
}

}  // namespace
}  // namespace duza
