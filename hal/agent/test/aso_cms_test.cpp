// The counter-set queries over the fake driver: the sums of the NPs'
// counters at each reply's offsets, the chains over the blocks of a
// service and over the endpoints of a proxy-IP pool, and counter resets.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "aso_fixture.h"
#include "hal/agent/utils/np4gsx/aso_cms_objects.h"
#include "hal/agent/utils/np4gsx/aso_corral_objects.h"
#include "ose/bytes.h"

namespace hal::test {
namespace {

using Q = SvcMod_ASO_CounterSetQuery_Object;

// Counter i of NP n in the block: high word n, low word block × 100 + i.
uint32_t lowOf(uint32_t block, uint32_t i) { return block * 100 + i; }
uint64_t valueOf(uint32_t block, uint32_t np, uint32_t i) { return uint64_t(np) << 32 | lowOf(block, i); }

// An answer of `counters` counters of the block the request names.
void answerCounters(const FakeNpdd::Call& call, uint32_t np, FakeNpdd::Upcall& u, uint32_t counters, uint8_t highest) {
  const uint8_t block = call.records[0];
  u.data.assign(12 + 8 * counters, 0);
  u.data[0] = block;
  u.data[8] = highest;
  u.data[9] = 1;
  for (uint32_t i = 0; i < counters; ++i) {
    ose::put32(u.data.data(), 12 + 8 * i, lowOf(block, i));
    ose::put32(u.data.data(), 16 + 8 * i, np);
  }
}

// The virtual-service module's counter queries, with its routing of the
// counter reads, and its proxy-IP pools with their EPTs.
struct CmsModule {
  CmsModule()
      : agent(2, agent_plat_type_t::Vorn),
        route(npdd::np_component_t::MMS, [this](const npdd::np_upcall_s& u) { deliver(u); }) {
    queries.userHandle = agent.corral.m_eptTable.userHandle = route.handle;
    queries.addNp(kNp2 | kNp3);
  }
  void deliver(const npdd::np_upcall_s& u) { deliverQueryAnswer(queries, u); }
  TestAnvil agent;
  SvcMod_ASO_CounterSetQuery_Object_Table queries;
  UpcallRoute route;
};

class AsoCms : public AsoTest {
 protected:
  void runCms(const std::function<void()>& body) {
    runModule(cms, [&] {
      FakeNpdd::Answer a;
      a.build = [this](const FakeNpdd::Call& c, uint32_t np, FakeNpdd::Upcall& u) {
        answerCounters(c, np, u, counters, highest);
      };
      driver->answer(NpddCall::cms_read_counter, a);
      driver->answer(NpddCall::cms_read_clear_counter, a);
      body();
    });
  }
  // Sends a request numbered as its reply and reads {block, index} for it.
  ose::SIGNAL* query(ose::SIGSELECT reply, ose::OSBUFSIZE bytes, uint32_t block, uint32_t index, uint32_t count,
                     const std::function<void(Q*)>& more = {}) {
    ose::SIGNAL* request = ose::alloc(bytes, reply);
    std::fill_n(reinterpret_cast<uint8_t*>(request) + 4, bytes - 4, 0);
    ose::send(&request, process->pid);
    act([&] {
      Q* q = cms->queries.add(key(block, index));
      q->requestSig = process->take(reply);
      q->counterCount = count;
      if (more) more(q);
      q->query(kAllNps);
    });
    settle();
    return ose::receive_w_tmo(1000, Sel{reply});
  }
  // The reads of the blocks, in order: {block, set index, highest counter}.
  std::vector<std::vector<uint32_t>> reads(NpddCall call = NpddCall::cms_read_counter) const {
    std::vector<std::vector<uint32_t>> out;
    for (const FakeNpdd::Call& c : driver->callsOf(call)) {
      EXPECT_EQ(c.targets, kNp2 | kNp3);
      out.push_back({c.records[0], ose::get32(c.records.data(), 4), c.records[8]});
    }
    return out;
  }
  std::unique_ptr<CmsModule> cms;
  uint32_t counters = 4;
  uint8_t highest = 3;
};

TEST_F(AsoCms, AServiceQueryReadsItsThreeBlocksAndAnswersOnce) {
  const struct {
    ose::SIGSELECT reply;
    ose::OSBUFSIZE bytes;
    uint32_t block1[2], block2[2], block3[4];
  } cases[] = {
      {Q::kVirtualServiceReply, 288, {256, 264}, {240, 248}, {272, 276, 280, 284}},
      {Q::kRealServiceReply, 224, {192, 200}, {176, 184}, {208, 212, 216, 220}},
      {Q::kDnatReply, 112, {80, 88}, {64, 72}, {96, 100, 104, 108}},
      {Q::kSnatReply, 120, {112, 104}, {96, 88}, {0, 0, 0, 0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.reply);
    runCms([&] {
      ose::SIGNAL* reply = query(c.reply, c.bytes, Q::kServiceBlock1, 9, 2);
      ASSERT_NE(reply, nullptr);
      EXPECT_EQ(reads(), (std::vector<std::vector<uint32_t>>{{28, 9, 1}, {29, 9, 1}, {30, 9, 3}}));
      for (uint32_t i = 0; i < 2; ++i) {
        EXPECT_EQ(ose::get64(reply, c.block1[i]), valueOf(28, 2, i) + valueOf(28, 3, i));
        EXPECT_EQ(ose::get64(reply, c.block2[i]), valueOf(29, 2, i) + valueOf(29, 3, i));
      }
      for (uint32_t i = 0; i < 4; ++i) {
        if (c.block3[i]) {
          EXPECT_EQ(ose::get32(reply, c.block3[i]), 2 * lowOf(30, i));
        }
      }
      ose::free_buf(&reply);
      EXPECT_EQ(ose::receive_w_tmo(0, Sel{c.reply}), nullptr) << "answered once";
      EXPECT_EQ(cms->queries.getFirst(), nullptr);
    });
  }
}

TEST_F(AsoCms, APicocodeAnswerAddsAtMostABlocksCounters) {
  runCms([&] {
    counters = 21;
    highest = 20;
    ose::SIGNAL* reply = query(Q::kPicoReply, 40 + 8 * 17, Q::kPicoBlock, 0, 16);
    ASSERT_NE(reply, nullptr);
    for (uint32_t i = 0; i < 16; ++i)
      EXPECT_EQ(ose::get64(reply, 40 + 8 * i), 2 * valueOf(31, 0, i) + 5 * (1ull << 32));
    EXPECT_EQ(ose::get64(reply, 40 + 8 * 16), 0u) << "the 17th counter is not added";
    ose::free_buf(&reply);
  });
}

TEST_F(AsoCms, APolicerAndAPoolReplyGetTheirPairsAndDifferences) {
  runCms([&] {
    ose::SIGNAL* reply = query(Q::kPolicerReply, 80, 31, 600, 3);
    ASSERT_NE(reply, nullptr);
    const uint32_t bytesAt[3] = {56, 64, 72}, framesAt[3] = {44, 48, 52};
    for (uint32_t i = 0; i < 3; ++i) {
      // NP n's high word n: byte count bits 39-32 n, frames n >> 8 = 0.
      EXPECT_EQ(ose::get64(reply, bytesAt[i]), valueOf(31, 2, i) + valueOf(31, 3, i));
      EXPECT_EQ(ose::get32(reply, framesAt[i]), 0u);
    }
    ose::free_buf(&reply);
  });
}

TEST_F(AsoCms, APoolsEndpointsAreReadOneAfterTheOther) {
  runCms([&] {
    std::vector<uint32_t> epts;
    act([&] {
      SvcMod_CORRAL_NP& corral = cms->agent.corral;
      corral.m_subInfo[4] = std::make_unique<SvcMod_CORRAL_SubInfo>(4, &corral);
      for (uint32_t i = 0; i < 3; ++i) ASSERT_EQ(corral.m_subInfo[4]->addPip(77, 0x0A000001 + i), 0);
      const SvcMod_ASO_PIP_Object* pool = corral.findPipObject(4, 77, 0);
      ASSERT_NE(pool, nullptr);
      for (uint32_t i = 0; i < 3; ++i) epts.push_back(pool->getEptIndex(i));
    });
    ose::SIGNAL* request = ose::alloc(68, Q::kPipReply);
    std::fill_n(reinterpret_cast<uint8_t*>(request) + 4, 64, 0);
    ose::put32(request, 44, 10000);
    ose::send(&request, process->pid);
    act([&] {
      Q* q = cms->queries.add(key(Q::kEndpointBlock, epts[0]));
      q->requestSig = process->take(Q::kPipReply);
      q->counterCount = 2;
      q->module = &cms->agent.corral;
      q->realm = 4;
      q->pipId = 77;
      q->endpointPosition = 1;
      q->query(kAllNps);
    });
    settle();
    EXPECT_EQ(reads(), (std::vector<std::vector<uint32_t>>{{33, epts[0], 1}, {33, epts[1], 1}, {33, epts[2], 1}}));
    ose::SIGNAL* reply = ose::receive_w_tmo(1000, Sel{Q::kPipReply});
    ASSERT_NE(reply, nullptr);
    const uint32_t c0 = 6 * lowOf(33, 0), c1 = 6 * lowOf(33, 1), c3 = 6 * lowOf(33, 3);
    EXPECT_EQ(ose::get32(reply, 48), c0);
    EXPECT_EQ(ose::get32(reply, 52), c1);
    EXPECT_EQ(ose::get32(reply, 64), c3);
    EXPECT_EQ(ose::get32(reply, 56), c0 - c1);
    EXPECT_EQ(ose::get32(reply, 60), 10000 - (c0 - c1));
    ose::free_buf(&reply);
    EXPECT_EQ(ose::receive_w_tmo(0, Sel{Q::kPipReply}), nullptr) << "answered once";
  });
}

TEST_F(AsoCms, AResetReadsAndClearsAndSendsNothing) {
  runCms([&] {
    act([&] {
      Q* q = cms->queries.add(key(Q::kEndpointBlock, 5));
      q->counterCount = 2;
      q->readAndClear = 1;
      q->query(kAllNps);
    });
    settle();
    EXPECT_EQ(reads(NpddCall::cms_read_clear_counter), (std::vector<std::vector<uint32_t>>{{33, 5, 1}}));
    EXPECT_EQ(callsOf(NpddCall::cms_read_counter), 0u);
    EXPECT_EQ(cms->queries.getFirst(), nullptr);
    EXPECT_EQ(ose::receive_w_tmo(0, Sel{}), nullptr);
  });
}

TEST_F(AsoCms, AnUnknownReplyIsTracedAndAnswered) {
  runCms([&] {
    ose::SIGNAL* reply = query(4999, 64, 31, 0, 4);
    ASSERT_NE(reply, nullptr);
    EXPECT_EQ(ringCount("Ctrquery: unknown resp type: 4999????"), 2) << "one per NP";
    ose::free_buf(&reply);
  });
}

TEST_F(AsoCms, AShortAnswerOrReplyAddsNothing) {
  runCms([&] {
    counters = 1;
    ose::SIGNAL* reply = query(Q::kVirtualServiceReply, 288, Q::kServiceBlock1, 2, 2);
    ASSERT_NE(reply, nullptr);
    EXPECT_EQ(ose::get64(reply, 256), 0u) << "an answer of one counter where two are read";
    EXPECT_EQ(reads().size(), 3u) << "the chain goes on";
    ose::free_buf(&reply);
    counters = 4;
    reply = query(Q::kVirtualServiceReply, 200, Q::kServiceBlock1, 2, 2);
    ASSERT_NE(reply, nullptr);
    EXPECT_GE(ringCount("reply of 200 bytes, 288 needed"), 1);
    ose::free_buf(&reply);
  });
}

}  // namespace
}  // namespace hal::test
