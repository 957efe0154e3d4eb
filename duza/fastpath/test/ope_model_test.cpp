// The policy engine against the slice's model: the DLE delimits a fed
// session into objects in the engine's GetObject buffers, the SMM keeps
// their streams and carries out the transmission's commands; nothing of the
// chip is recorded or answered by the test.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <new>
#include <string>

#include "context_managers.h"
#include "duza/system/testing/c14_double.h"
#include "hw/c14/c14.h"
#include "ope_world.h"
#include "ose/arena.h"
#include "ose/bytes.h"

namespace duza {
namespace {

using ObjectProcessing::Context;
using test::OpeWorld;

constexpr uint32_t kSession = 0x12345;
constexpr uint32_t kTarget = 0x54321;
constexpr uint32_t kIsn = 0x1003;
constexpr Subscr kSubscr = 5;

class ModelVi : public C14Vi {
 public:
  using C14Vi::C14Vi;
};

// The pools register their memory with the VI's provider; the model's page
// table grants the whole arena already.
const C14ViProvider kProvider = [] {
  C14ViProvider p;
  p.registerMem = [](uint32_t, const void*, uint32_t) {};
  return p;
}();

// The engine's VIs on a model of the slice whose page table grants the
// arena, a client session and the server session it is sent to.
struct OnTheModel {
  OnTheModel() : previous(c14ViSetProvider(&kProvider)) {
    uint8_t* table = hw::c14::c14_map(slice.model(), hw::c14::kPageTable, 4 * hw::c14::kPageTableWords);
    for (uint32_t i = 0; i < hw::c14::kPageTableWords; ++i) ose::put32(table, 4 * i, 0x800000FE);
    for (uint32_t i = 0; i < 2; ++i) {
      records[i] = new (ose::arena::alloc_pages(4096)) C14ViRecord{};
      vis[i] = std::make_unique<ModelVi>(records[i]);
      slice.loadVi(*vis[i], kSubscr, i, 64);
    }
    world = std::make_unique<OpeWorld>(vis[0].get(), vis[1].get());
    world->install();
    hw::c14::DleSessionInfo client{kSession, 0x123, OpeWorld::kSlot, 0, 0x0A000001, 0xC0A80001, 8080, 80, kIsn};
    EXPECT_TRUE(hw::c14::c14_dle_open_session(slice.model(), client));
    client.session = kTarget;
    EXPECT_TRUE(hw::c14::c14_dle_open_session(slice.model(), client));
  }
  ~OnTheModel() {
    world.reset();
    for (uint32_t i = 0; i < 2; ++i) {
      vis[i].reset();
      ose::arena::free_pages(records[i], 4096);
    }
    c14ViSetProvider(previous);
  }
  // Lets both VIs call back until neither holds a return.
  void pump() {
    while (vis[0]->respCall() || vis[1]->respCall()) {
    }
  }
  void feed(const std::string& bytes) {
    ASSERT_TRUE(hw::c14::c14_dle_feed(slice.model(), kSession, bytes.data(), bytes.size()));
    pump();
  }
  std::string sent(uint32_t session) {
    uint8_t bytes[1024] = {};
    const size_t n = hw::c14::c14_dle_sent(slice.model(), session, bytes, sizeof bytes);
    return std::string(reinterpret_cast<char*>(bytes), n < sizeof bytes ? n : sizeof bytes);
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

    // The client closes: the next object is empty.
    hw::c14::c14_dle_end(m.slice.model(), kSession);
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
    EXPECT_EQ(hw::c14::c14_stream_users(m.slice.model(), object), 2u);
    EXPECT_EQ(hw::c14::c14_stream_users(m.slice.model(), block), 2u) << "its UseCount and the retry's";
    w.freeObj(kSession);
    m.pump();
    EXPECT_EQ(hw::c14::c14_stream_users(m.slice.model(), object), 1u);
    EXPECT_EQ(hw::c14::c14_stream_users(m.slice.model(), block), 1u);
    EXPECT_EQ(hw::c14::c14_vi_counters(m.slice.model(), 0).faults, 0u) << hw::c14::c14_model_fault(m.slice.model());
  });
}

TEST(ObjectTransmit, ATargetTheChipDoesNotHoldEndsTheTransmissionWithItsStatus) {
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
    EXPECT_EQ(w.delivered[0].tx.statCode, ObjectProcessing::kInvalidTrgtSessionState);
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
    EXPECT_EQ(hw::c14::c14_stream_users(m.slice.model(), stream), 1u) << "no user kept for a retry";
    EXPECT_TRUE(context->userDropped);
    ASSERT_EQ(w.delivered.size(), 1u);
    EXPECT_EQ(w.delivered[0].type, MFP::TxObjReturn);
    EXPECT_EQ(w.delivered[0].tx.statCode, 0u);
    EXPECT_EQ(m.sent(kTarget), request);
  });
}

}  // namespace
}  // namespace duza
