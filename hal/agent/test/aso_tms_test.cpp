// The tree-search requests over the fake driver: address purges queued as
// tree walks and sent one at a time, and the debug reads of tree-search
// memory answered with the data read.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "aso_fixture.h"
#include "hal/agent/utils/np4gsx/aso_tms_objects.h"
#include "ose/arena.h"
#include "ose/bytes.h"

namespace hal::test {
namespace {

using Rabi = SvcMod_ASO_TmsRABI_Object;
using ReadDirect = SvcMod_ASO_TmsReadDirect_Object;
using ReadIndirect = SvcMod_ASO_TmsReadIndirect_Object;

// A guided frame's first command: after the 4 header bytes, the command
// word and its operands.
constexpr uint32_t kCommandWord = 4, kOperands = 8;

// The L2 address and debug modules' tables with their message upcall.
struct TmsModule {
  // The route is declared last, so it is destroyed first and no upcall can reach a table that is
  // already gone.
  TmsModule() : route(npdd::np_component_t::MSG, [this](const npdd::np_upcall_s& u) { deliver(u); }) {
    // All three tables share one handle, so each message answer arrives at the same deliver()
    // whichever kind asked for it.
    for (SvcMod_ASO_Object_Table* t : std::initializer_list<SvcMod_ASO_Object_Table*>{&walks, &directs, &indirects}) {
      t->userHandle = route.handle;
      t->addNp(kNp2 | kNp3);
    }
    rabi = walks.add(key(0), 1);
  }
  void deliver(const npdd::np_upcall_s& u) {
    // The tables are tried in turn and the first that takes the answer ends the search. An answer
    // that no table takes is dropped.
    for (SvcMod_ASO_Object_Table* t : std::initializer_list<SvcMod_ASO_Object_Table*>{&walks, &directs, &indirects})
      if (deliverQueryAnswer(*t, u)) return;
  }
  SvcMod_ASO_TmsRABI_Object_Table walks;
  SvcMod_ASO_TmsReadDirect_Object_Table directs;
  SvcMod_ASO_TmsReadIndirect_Object_Table indirects;
  Rabi* rabi = nullptr;
  UpcallRoute route;
};

class AsoTms : public AsoTest {
 protected:
  // Tests that loop over cases call this once per case and then expect exactly one frame, so each
  // run must start with no recorded calls.
  void runTms(const std::function<void()>& body) { runModule(tms, body); }
  std::vector<FakeNpdd::Call> frames() const { return driver->callsOf(NpddCall::msg_send_to_ts); }
  std::unique_ptr<TmsModule> tms;
};

TEST_F(AsoTms, AVlanPurgeWalksBothTreesOneAfterTheOther) {
  runTms([&] {
    // The delay holds the first walk unanswered while the checks below run. Its answer comes at
    // about 100 and releases the second walk, whose answer comes at about 200. The first wait of
    // 150 therefore sees two frames, and the second wait, ending near 300, sees an empty queue.
    driver->answer(NpddCall::msg_send_to_ts, FakeNpdd::Answer{}.after(100));
    act([&] {
      tms->rabi->addAmsVlanSelectReq(16, Rabi::PURGE_VLAN, 100, 0, kAllNps);
      tms->rabi->addAmsVlanSelectReq(17, Rabi::PURGE_VLAN, 100, 0, kAllNps);
    });
    ASSERT_EQ(frames().size(), 1u) << "the second waits for the first";
    uint32_t operand = 0;
    // The frame carries a 32-bit word that stands for a pointer, so the operand is read through
    // fromWord32, while the walk is still unanswered. For VLAN 100 it is 0x10000000 + 0x00640000 =
    // 0x10640000.
    act([&] { operand = ose::get32(ose::fromWord32(ose::get32(frames()[0].records.data(), kOperands + 24)), 0); });
    EXPECT_EQ(operand, (1u << 28) + (100u << 16));
    ose::delay(150);
    auto f = frames();
    ASSERT_EQ(f.size(), 2u);
    for (uint32_t i = 0; i < 2; ++i) {
      const uint8_t* frame = f[i].records.data();
      EXPECT_EQ(Bytes(frame, frame + 4), (Bytes{0, 0, 4, 0}));
      EXPECT_EQ(ose::get32(frame, kCommandWord), 8u << 16 | 1u << 6 | npdd::NP_GC_READ_AND_BRANCH);
      EXPECT_EQ(frame[kOperands + 12], 0xFF);
      // The frames differ here: tree 16 first, then 17, in the order they were queued.
      EXPECT_EQ(ose::get16(frame, kOperands + 14), 16 + i) << "tree";
      EXPECT_EQ(ose::get16(frame, kOperands + 16), 0);
      EXPECT_EQ(ose::get16(frame, kOperands + 18), 0);
      EXPECT_EQ(ose::get16(frame, kOperands + 20), 0x00FF);
      EXPECT_EQ(ose::get16(frame, kOperands + 22), Rabi::kAmsVlanSelect);
      EXPECT_EQ(f[i].targets, kNp2 | kNp3);
    }
    ose::delay(150);
    EXPECT_EQ(tms->rabi->queued(), 0u);
    EXPECT_EQ(tms->walks.objectCount, 1u) << "the queue stays, idle";
  });
}

TEST_F(AsoTms, APortPurgeGoesToItsNpAndATrunkPurgeToAll) {
  runTms([&] {
    // The three requests differ in their NP mask, and the queue must keep each mask with its own
    // walk. The frames leave in the order of the calls, which is what lets f[0] to f[2] be matched
    // to them.
    act([&] {
      tms->rabi->addAmsVlanSelectReq(16, Rabi::PURGE_PORT, 10, 7, np_bit(3));
      tms->rabi->addAmsVlanSelectReq(16, Rabi::PURGE_TRUNK, 10, 2, kAllNps);
      tms->rabi->addSigDel2Req(16, 0x11, 0x2233, 0x4455, 0x66, 0x77, 0x88, np_bit(2));
    });
    settle();
    auto f = frames();
    ASSERT_EQ(f.size(), 3u);
    EXPECT_EQ(f[0].targets, kNp3);
    EXPECT_EQ(f[1].targets, kNp2 | kNp3) << "all NPs present";
    EXPECT_EQ(f[2].targets, kNp2);
    // The single-byte arguments are packed in pairs: 0x77 and 0x88 make the 16 bits at 16, and
    // 0x11 and 0x66 those at 18.
    const uint8_t* del2 = f[2].records.data() + kOperands;
    EXPECT_EQ(ose::get16(del2, 16), 0x7788);
    EXPECT_EQ(ose::get16(del2, 18), 0x1166);
    EXPECT_EQ(ose::get16(del2, 22), Rabi::kSigDel2);
  });
}

TEST_F(AsoTms, AWalkThatCannotBeFormattedIsDroppedAndTheNextFollows) {
  runTms([&] {
    // The refusal covers one call, so the first walk fails and the second gets the default answer.
    // A refused walk gets no upcall, so the queue has to move on from the failed send itself, or
    // the second walk would wait for ever. The refused call is recorded too, hence two frames.
    driver->answerNext(NpddCall::msg_send_to_ts, FakeNpdd::refuse(npdd::NP_RC_BADPARMS));
    act([&] {
      tms->rabi->addAmsVlanSelectReq(16, Rabi::PURGE_VLAN, 5, 0, kAllNps);
      tms->rabi->addAmsVlanSelectReq(17, Rabi::PURGE_VLAN, 5, 0, kAllNps);
    });
    settle();
    EXPECT_EQ(ringCount("np_msg_send_to_ts error: rc: 0x1 (NP_RC_BADPARMS)"), 1);
    EXPECT_EQ(frames().size(), 2u);
    EXPECT_EQ(tms->rabi->queued(), 0u);
  });
}

// A read answer: element size and count, then `bytes` bytes 1, 2, ...
Bytes readAnswer(uint16_t elementSize, uint16_t count, uint32_t bytes) {
  // The data starts behind 8 header bytes. The element size and count are set independently of the
  // real length, so a test can announce more or less than the answer holds. The byte pattern
  // wraps: the 256th byte is 0.
  Bytes a(8 + bytes, 0);
  ose::put16(a.data(), 2, elementSize);
  ose::put16(a.data(), 4, count);
  for (uint32_t i = 0; i < bytes; ++i) a[8 + i] = uint8_t(i + 1);
  return a;
}

TEST_F(AsoTms, AReadCopiesItsElementsIntoTheReply) {
  const struct {
    const char* kind;
    bool direct;
    ose::SIGSELECT reply;
    uint32_t at;
  } cases[] = {{"direct", true, ReadDirect::kReply, ReadDirect::kReplyData},
               {"indirect", false, ReadIndirect::kReply, ReadIndirect::kReplyData}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.kind);
    runTms([&] {
      FakeNpdd::Answer a;
      // The answer announces 8 × 4 = 32 bytes but carries 40, so a copy that went by the length of
      // the answer would overrun into the 33rd byte.
      a.build = [](const FakeNpdd::Call&, uint32_t, FakeNpdd::Upcall& u) { u.data = readAnswer(8, 4, 40); };
      driver->answer(NpddCall::msg_send_to_ts, a);
      constexpr ose::OSBUFSIZE kBytes = 320;
      ose::SIGNAL* request = ose::alloc(kBytes, c.reply);
      // The fill starts after the first 4 bytes to keep the signal number. Any byte the copy
      // leaves alone still reads 0xEE.
      std::fill_n(reinterpret_cast<uint8_t*>(request) + 4, kBytes - 4, 0xEE);
      // The test sends the request itself and the agent's process takes it, so the reply comes
      // back to the test.
      ose::send(&request, process->pid);
      act([&] {
        SvcMod_ASO_Query_Object* q;
        if (c.direct) {
          ReadDirect* r = tms->directs.add(key(0));
          r->read = {1, 0x1000, 2, 4, 0, 0, 8, 0, 0};
          q = r;
        } else {
          ReadIndirect* r = tms->indirects.add(key(0));
          r->read = {3, 4, 2, 1, 0, 8, 0, 0};
          q = r;
        }
        q->requestSig = process->take(c.reply);
        q->query(np_bit(2));
      });
      settle();
      auto f = frames();
      ASSERT_EQ(f.size(), 1u);
      EXPECT_EQ(f[0].targets, kNp2);
      const uint8_t* frame = f[0].records.data();
      EXPECT_EQ(ose::get32(frame, kCommandWord) & 0xFF, (c.direct ? 0u : 1u << 6) | npdd::NP_GC_READ_TSM_DATA);
      // The direct descriptor's second field lands at operand 4, the indirect one's first field at
      // operand 0.
      EXPECT_EQ(ose::get32(frame, kOperands + (c.direct ? 4 : 0)), c.direct ? 0x1000u : 3u)
          << "the descriptor as filled";
      ose::SIGNAL* reply = ose::receive_w_tmo(1000, Sel{c.reply});
      ASSERT_NE(reply, nullptr);
      const auto* r = reinterpret_cast<const uint8_t*>(reply);
      for (uint32_t i = 0; i < 32; ++i) EXPECT_EQ(r[c.at + i], i + 1) << i;
      EXPECT_EQ(r[c.at + 32], 0xEE) << "element size × count only";
      ose::free_buf(&reply);
    });
  }
}

TEST_F(AsoTms, AReadIsCopiedWithinTheAnswerTheReplyAndTheLimit) {
  // The copied length is the smallest of four: element size × count, the limit of 256, the room
  // behind byte 52 of the reply, and the bytes in the answer. In the second case these are 128,
  // 256, 40 and 128, so 40 bytes are copied.
  const struct {
    const char* what;
    uint16_t elementSize, count;
    uint32_t answerBytes;
    ose::OSBUFSIZE replyBytes;
    uint32_t copied;
  } cases[] = {
      {"beyond the limit", 8, 64, 512, 400, 256},
      {"beyond the reply", 8, 16, 128, 52 + 40, 40},
      {"beyond the answer", 8, 16, 24, 200, 24},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    runTms([&] {
      FakeNpdd::Answer a;
      a.build = [&](const FakeNpdd::Call&, uint32_t, FakeNpdd::Upcall& u) {
        u.data = readAnswer(c.elementSize, c.count, c.answerBytes);
      };
      driver->answer(NpddCall::msg_send_to_ts, a);
      ose::SIGNAL* request = ose::alloc(c.replyBytes, ReadDirect::kReply);
      std::fill_n(reinterpret_cast<uint8_t*>(request) + 4, c.replyBytes - 4, 0xEE);
      ose::send(&request, process->pid);
      act([&] {
        ReadDirect* r = tms->directs.add(key(0));
        r->requestSig = process->take(ReadDirect::kReply);
        r->query(np_bit(2));
      });
      settle();
      ose::SIGNAL* reply = ose::receive_w_tmo(1000, Sel{ReadDirect::kReply});
      ASSERT_NE(reply, nullptr);
      const auto* r = reinterpret_cast<const uint8_t*>(reply);
      // For 256 copied bytes the cast gives 0, which is what the wrapped pattern holds there and
      // still differs from the 0xEE fill.
      EXPECT_EQ(r[52 + c.copied - 1], uint8_t(c.copied));
      // When the copy fills the reply to its end there is no byte behind it, and reading one would
      // leave the buffer.
      if (52 + c.copied < c.replyBytes) {
        EXPECT_EQ(r[52 + c.copied], 0xEE);
      }
      EXPECT_EQ(ringCount("cut to " + std::to_string(c.copied)), 1);
      ose::free_buf(&reply);
    });
  }
}

}  // namespace
}  // namespace hal::test
