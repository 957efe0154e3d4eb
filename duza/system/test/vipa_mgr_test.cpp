// VipaMgr in C14M, asked by signal from a forwarding process's stand-in:
// the requests' answers, who may ask, the owner's death, and fuzzed input.
#include <random>

#include "duza/system/testing/c14viprov_fixture.h"

namespace duza::test {
namespace {

using namespace vi_signals;

class VipaMgrTest : public ProviderWorld {
 protected:
  // 0x802 for `subscriber`; the answer's status, record and size.
  struct NewAnswer {
    uint32_t status = ~0u;
    C14ViRecord* record = nullptr;
    uint32_t size = 0;
  };
  static NewAnswer viNew(ose::PROCESS c14m, Subscr subscriber) {
    ose::SIGNAL* sig = request(kViNew, kViNewBytes, {0, uint32_t(C14ChipNum::DLE), subscriber, 1});
    ose::send(&sig, c14m);
    const ose::SIGSELECT sel[] = {1, kViNewAnswer};
    ose::SIGNAL* answer = ose::receive_from(1000, sel, c14m);
    NewAnswer got;
    if (answer == nullptr) return got;
    got.status = ose::get32(answer, 8);
    uint32_t word = ose::get32(answer, 12);
    got.record = word != 0 ? ose::fromWord32<C14ViRecord>(word) : nullptr;
    got.size = ose::get32(answer, 16);
    ose::free_buf(&answer);
    return got;
  }
  // Sends a request and waits until C14M served it (a round trip after it).
  static void sendServed(ose::PROCESS c14m, ose::SIGNAL* sig) {
    ose::send(&sig, c14m);
    ose::SIGNAL* probe = request(kViCloseFinal, kViCloseFinalBytes, {256});
    ose::send(&probe, c14m);  // 256: always dropped, after the request
    sync(c14m);
  }
  // Waits until C14M took everything sent before: the test's C14M echoes
  // kSync after them.
  static void sync(ose::PROCESS c14m) {
    ose::test::send_new(kSync, c14m);
    const ose::SIGSELECT sel[] = {1, kSync};
    ose::SIGNAL* answer = ose::receive_from(5000, sel, c14m);
    ASSERT_NE(answer, nullptr);
    ose::free_buf(&answer);
  }
};

TEST_F(VipaMgrTest, OpenDrainCloseBySignal) {
  withAgent([&](ose::PROCESS c14m) {
    NewAnswer got = viNew(c14m, 3);
    ASSERT_EQ(got.status, kStatusOk) << printed_.errors;
    ASSERT_NE(got.record, nullptr);
    EXPECT_EQ(got.size, 8192u);
    EXPECT_EQ(got.record->magic, C14Vi::kMagic);
    const uint32_t n = got.record->vinum;
    EXPECT_EQ(C14ViProv::vinToPid(n), ose::current_process());
    EXPECT_EQ(got.record->subscriber, 3);

    // Register memory: the request comes back as 0x836.
    uint8_t* bytes = static_cast<uint8_t*>(ose::arena::alloc(256));
    ose::SIGNAL* reg = request(kRegisterMem, kRegisterMemBytes, {n, ose::toWord32(bytes), 256});
    ose::send(&reg, c14m);
    const ose::SIGSELECT sel[] = {1, kRegisterMemAnswer};
    ose::SIGNAL* answer = ose::receive_from(1000, sel, c14m);
    ASSERT_NE(answer, nullptr);
    EXPECT_EQ(ose::get32(answer, 12), ose::toWord32(bytes));
    ose::free_buf(&answer);
    ose::arena::free(bytes);

    // Drain: the answer lands in the record's drain-result field only.
    got.record->drainResult = 7;
    uint8_t* elsewhere = static_cast<uint8_t*>(ose::arena::alloc(4));
    *elsewhere = 7;
    sendServed(c14m, request(kViCloseDrain, kViCloseDrainBytes, {n, ose::toWord32(elsewhere)}));
    EXPECT_EQ(*elsewhere, 7) << "no other address is written";
    EXPECT_FALSE(C14ViProv::entry(n).shutDown);
    sendServed(c14m, request(kViCloseDrain, kViCloseDrainBytes, {n, ose::toWord32(&got.record->drainResult)}));
    EXPECT_EQ(got.record->drainResult, 0);
    EXPECT_TRUE(C14ViProv::entry(n).shutDown);
    ose::arena::free(elsewhere);

    sendServed(c14m, request(kViCloseFinal, kViCloseFinalBytes, {n}));
    EXPECT_FALSE(C14ViProv::entry(n).open);
  });
  EXPECT_EQ(printed_.errors, "");
}

// 0x80c and 0x80d come back to their sender as 0x836 and 0x837, the buffer
// unchanged but for its number, whatever the provider made of them: the
// requester waits for the answer. A release leaves the pages registered
// (they go at the vSwitch's scrub).
TEST_F(VipaMgrTest, MemoryRequestsAreAnsweredWhateverTheOutcome) {
  withAgent([&](ose::PROCESS c14m) {
    NewAnswer got = viNew(c14m, 3);
    ASSERT_NE(got.record, nullptr);
    const uint32_t n = got.record->vinum;
    auto* bytes = static_cast<uint8_t*>(ose::arena::alloc(256));
    const uint32_t entry = hw::c14::kPageTable + 4 * C14Sys::pageIndex(ose::toWord32(bytes), C14Sys::hostMemSize());
    auto pageWord = [&] { return ose::get32(hw::c14::c14_map(model_, entry, 4), 0); };
    // The arena's last 8 bytes pass the agent's check, but the provider
    // refuses them (their end lies past the host memory): still answered.
    auto* last = reinterpret_cast<uint8_t*>(ose::arena::g_end - 8);
    struct Case {
      ose::SIGSELECT number, answer;
      uint8_t* start;
      uint32_t pageAfter;
      bool refused;
    };
    const uint32_t registered = 0x80000000u | 3;
    for (const Case& c : {Case{kRegisterMem, kRegisterMemAnswer, bytes, registered, false},
                          Case{kDeregisterMem, kDeregisterMemAnswer, bytes, registered, false},
                          Case{kRegisterMem, kRegisterMemAnswer, last, registered, true}}) {
      SCOPED_TRACE(std::to_string(c.number));
      const std::string errors = printed_.errors;
      const uint32_t length = c.start == last ? 8 : 256;
      ose::SIGNAL* sig = request(c.number, kRegisterMemBytes, {n, ose::toWord32(c.start), length});
      ose::send(&sig, c14m);
      const ose::SIGSELECT sel[] = {2, kRegisterMemAnswer, kDeregisterMemAnswer};
      ose::SIGNAL* answer = ose::receive_from(1000, sel, c14m);
      ASSERT_NE(answer, nullptr);
      EXPECT_EQ(ose::get32(answer, 0), c.answer);
      EXPECT_EQ(ose::sigsize(&answer), kRegisterMemBytes);
      EXPECT_EQ(ose::get32(answer, 4), 1u);
      EXPECT_EQ(ose::get32(answer, 8), n);
      EXPECT_EQ(ose::get32(answer, 12), ose::toWord32(c.start));
      EXPECT_EQ(ose::get32(answer, 16), length);
      ose::free_buf(&answer);
      EXPECT_EQ(pageWord(), c.pageAfter);
      EXPECT_EQ(printed_.errors != errors, c.refused) << printed_.errors;
    }
    EXPECT_NE(printed_.errors.find("outside legal DUZA space"), std::string::npos);
    ose::arena::free(bytes);
  });
}

TEST_F(VipaMgrTest, TheSubscriberLayersAnswers) {
  for (uint32_t status : {kStatusFailed, kStatusPending}) {
    static uint32_t s_status;
    s_status = status;
    withAgent(
        [&](ose::PROCESS c14m) {
          NewAnswer got = viNew(c14m, 3);
          EXPECT_EQ(got.status, status);
          EXPECT_EQ(got.record, nullptr);
          EXPECT_EQ(got.size, 0u);
          EXPECT_EQ(C14ViProv::vinToPid(2), 0u) << "no VI made";
          got = viNew(c14m, 0);
          EXPECT_EQ(got.status, kStatusOk) << "subscriber 0 is not registered";
        },
        [](ose::PROCESS, Subscr) { return s_status; });
  }
}

TEST_F(VipaMgrTest, StrangersAndShortSignalsAreDropped) {
  withAgent([&](ose::PROCESS c14m) {
    NewAnswer got = viNew(c14m, 3);
    ASSERT_NE(got.record, nullptr);
    const uint32_t n = got.record->vinum;
    // A stranger asks about our VI: dropped, the VI untouched.
    ose::PROCESS me = ose::current_process();
    ose::PROCESS stranger = ose::test::spawn("stranger", 16, [c14m, n, me] {
      for (ose::SIGNAL* sig : {request(kViCloseFinal, kViCloseFinalBytes, {n}),
                               request(kViSetCallback, kViSetCallbackBytes, {n, 97, 1, 0}),
                               request(kViInterrupt, 8, {}), request(kViCloseFinal, kViCloseFinalBytes, {256})})
        ose::send(&sig, c14m);
      ose::test::send_new(0x7E60, me);
    });
    (void)stranger;
    ose::test::take(0x7E60);
    sendServed(c14m, request(kViCloseFinal, 8, {}));  // shorter than its layout
    EXPECT_TRUE(C14ViProv::entry(n).open);
    EXPECT_FALSE(C14ViProv::entry(n).shutDown);
    EXPECT_EQ(VipaMgr::s_dropped, 6u);  // four of the stranger's, the short one, the probe
    // A subscriber no VI may have: refused with a line, not a slice error.
    NewAnswer shared = viNew(c14m, 254);
    EXPECT_EQ(shared.status, kStatusFailed);
    EXPECT_NE(printed_.out.find("asks for subscriber 254: dropped"), std::string::npos);
    EXPECT_NE(printed_.out.find("VipaMgr: signal 0x804 from pid"), std::string::npos);
    EXPECT_NE(printed_.out.find("not the VI's owner: dropped"), std::string::npos);
    EXPECT_NE(printed_.out.find("signal 0x801 from pid"), std::string::npos);
    EXPECT_NE(printed_.out.find("shorter than its layout: dropped"), std::string::npos);
  });
  EXPECT_EQ(printed_.errors, "") << "no slice error";
}

TEST_F(VipaMgrTest, AnOwnersDeathShutsItsVis) {
  withAgent([&](ose::PROCESS c14m) {
    uint32_t n = 0;
    ose::PROCESS me = ose::current_process();
    ose::PROCESS owner = ose::test::spawn("fp.4", 16, [&, c14m, me] {
      NewAnswer got = viNew(c14m, 4);
      n = got.record != nullptr ? got.record->vinum : 0;
      ose::test::send_new(0x7E61, me);
      ose::receive(ose::kAnySignal);
    });
    ose::test::take(0x7E61);
    ASSERT_NE(n, 0u);
    EXPECT_FALSE(C14ViProv::entry(n).shutDown);
    ose::kill_proc(owner);
    sync(c14m);
    EXPECT_TRUE(C14ViProv::entry(n).shutDown) << "processEnded";
    EXPECT_NE(cmpViWord(n, 0) & hw::c14::kCmpViShutdown, 0u);
    // A new forwarding process opens again.
    NewAnswer again = viNew(c14m, 4);
    EXPECT_EQ(again.status, kStatusOk);
  });
}

// Each notice: the interrupt acknowledged with 0x01000001 (the model clears
// bit 0 of what was written), the notice enabled again, VI 0 drained; so a
// second interrupt is noticed as the first.
TEST_F(VipaMgrTest, TheCmpsInterruptServesTheProvidersVi) {
  withAgent([&](ose::PROCESS c14m) {
    s_viZeroReturns = 0;
    EXPECT_FALSE(C14ViProv::s_irqReceived);
    for (uint32_t returns = 1; returns <= 2; ++returns) {
      ose::test::send_new(kPoke, c14m);
      for (int round = 0; round < 200 && s_viZeroReturns < returns; ++round) {
        sync(c14m);
        ose::delay(1);
      }
      EXPECT_EQ(s_viZeroReturns, returns) << "served by 0x801 from the interrupt service";
      EXPECT_FALSE(hw::c14::c14_interrupt_pending(model_)) << "acknowledged";
      EXPECT_EQ(ose::get32(hw::c14::c14_map(model_, C14ViProv::kPciInterruptControl, 4), 0), 0x01000000u);
      EXPECT_TRUE(hw::c14::c14_interrupt_notice_enabled(model_)) << "enabled again";
    }
    EXPECT_TRUE(C14ViProv::s_irqReceived);
    EXPECT_EQ(VipaMgr::s_dropped, 0u);
  });
}

// Seeded garbage: sizes, VI numbers, codes, addresses. 300 requests to
// C14M, some naming VI `n` and addresses into `target`; an owner keeps its
// VI (no final close of it).
void sendGarbage(std::mt19937& rng, ose::PROCESS c14m, uint32_t n, uint8_t* target, bool owner) {
  const ose::SIGSELECT numbers[] = {kViInterrupt,   kViNew,       kViCloseDrain,  kViCloseFinal,
                                    kViSetCallback, kRegisterMem, kDeregisterMem, 0x806};
  for (int i = 0; i < 300; ++i) {
    ose::SIGSELECT number = numbers[rng() % 8];
    auto bytes = ose::OSBUFSIZE(4 + rng() % 28);
    uint32_t vinum = rng() % 3 == 0 ? n : rng() % 300;
    uint32_t address = rng() % 2 ? ose::toWord32(target + (rng() % 4096)) : rng();
    ose::SIGNAL* sig = ProviderWorld::request(number, bytes, {vinum, address, uint32_t(rng()), uint32_t(rng())});
    if (owner && number == kViCloseFinal && bytes >= 12) ose::put32(sig, 8, 300);
    ose::send(&sig, c14m);
  }
}

TEST_F(VipaMgrTest, FuzzedRequests) {
  withAgent([&](ose::PROCESS c14m) {
    NewAnswer mine = viNew(c14m, 3);
    ASSERT_NE(mine.record, nullptr);
    const uint32_t n = mine.record->vinum;
    std::mt19937 rng(134);
    const ose::PROCESS me = ose::current_process();
    std::vector<uint8_t> guard(4096, 0x5A);
    auto* outside = static_cast<uint8_t*>(ose::arena::alloc(4096));
    std::memcpy(outside, guard.data(), 4096);

    // From a stranger: every request about our VI dropped with a line.
    const uint32_t dropped = VipaMgr::s_dropped;
    ose::test::spawn("fuzzer", 16, [&] {
      sendGarbage(rng, c14m, n, outside, false);
      ose::test::send_new(0x7E62, me);
    });
    ose::test::take(0x7E62);
    sync(c14m);
    EXPECT_GT(VipaMgr::s_dropped, dropped + 150) << "the stranger's, with a line each";
    EXPECT_EQ(printed_.errors, "");

    // From the owner itself.
    sendGarbage(rng, c14m, n, outside, true);
    sync(c14m);
    EXPECT_EQ(printed_.errors, "");
    // Answers to the 0x802s and 0x80Cs come to whoever asked.
    while (ose::SIGNAL* left = ose::receive_w_tmo(0, ose::kAnySignal)) ose::free_buf(&left);
    EXPECT_EQ(std::memcmp(outside, guard.data(), 4096), 0) << "no write outside a VI's own region";
    ose::arena::free(outside);
  });
}

}  // namespace
}  // namespace duza::test
