// The HIFN model: its templates and registers, installations into session
// contexts, what it refuses, and clearing its memory.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "hw/crypto/hifn.h"
#include "ose/arena.h"
#include "ose/bytes.h"
#include "ose/test_kernel.h"

namespace hw::crypto {
namespace {

// Drives the HIFN model through `control` and checks its replies, the session contexts and the
// write-back area. An installation test builds a request with `install_request`, whose fragments
// point into a `KeyMaterial` buffer, submits it, and then compares `context(session)` with the
// buffer. Completion shows in the buffer itself: the write-back area at offset 816 starts as all
// ones, and `await_write_back` polls it until the model overwrites it. An area has to hold all
// ones again before it can signal another installation.
constexpr uint32_t kSessions = 8;

// One copy into a session context: `length` bytes from the arena word `source` to `offset` within
// the context. The fields stand in the order in which the request carries them.
struct Frag {
  uint32_t length, source, offset;
};

// Lays out an install request: the session's address at 0 (four per session, so session 5 is 20),
// the write-back address at 8, twelve bytes per fragment from 12, and the count at 120. That
// leaves room for (120 - 12) / 12 = 9 fragments; a tenth would run into the count, so the
// ten-fragment case alters the count alone.
std::vector<uint8_t> install_request(uint32_t session, uint32_t writeBack, const std::vector<Frag>& frags) {
  std::vector<uint8_t> r(kHifnInstallBytes, 0);
  ose::put32(r.data(), 0, session * 4);
  ose::put32(r.data(), 8, writeBack);
  for (size_t i = 0; i < frags.size(); ++i) {
    ose::put32(r.data(), 12 + 12 * i, frags[i].length);
    ose::put32(r.data(), 16 + 12 * i, frags[i].source);
    ose::put32(r.data(), 20 + 12 * i, frags[i].offset);
  }
  ose::put32(r.data(), 120, uint32_t(frags.size()));
  return r;
}

// Waits (10 s at most) for the write-back area's fourth word to leave all
// ones.
bool await_write_back(const uint8_t* area) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  // The acquire load keeps the caller's later reads of the context and the area's other words from
  // moving ahead of this one.
  while (__atomic_load_n(reinterpret_cast<const uint32_t*>(area + 12), __ATOMIC_ACQUIRE) == 0xFFFFFFFF)
    if (std::chrono::steady_clock::now() > deadline)
      return false;
    else
      std::this_thread::sleep_for(std::chrono::microseconds(50));
  return true;
}

// A context buffer of key material: byte i holds i % 251.
struct KeyMaterial {
  // Requests name memory by 32-bit word, so the buffer comes from the arena, where `toWord32` can
  // express its address.
  uint8_t* p = static_cast<uint8_t*>(ose::arena::alloc(1024));
  KeyMaterial() {
    // 251 is prime, so the pattern does not line up with power-of-two distances: bytes 0 and 256
    // hold 0 and 5, and a copy from the wrong block shows.
    for (size_t i = 0; i < 1024; ++i) p[i] = uint8_t(i % 251);
    std::memset(p + 816, 0xFF, kHifnWriteBackBytes);
  }
  ~KeyMaterial() { ose::arena::free(p); }
  uint32_t at(size_t offset) const { return ose::toWord32(p + offset); }
};

TEST(CryptoModel, HifnTemplatesAndRegistersAnswerTheDriver) {
  ose::test::in_kernel([] {
    Hifn hifn(kSessions);
    std::vector<uint8_t> reply;
    EXPECT_TRUE(hifn.control(kHifnStart, nullptr, 0, &reply));
    ASSERT_TRUE(hifn.control(kHifnTemplates, nullptr, 0, &reply));
    ASSERT_EQ(reply.size(), 24u);
    struct Kind {
      uint8_t cipher, mac;
      uint16_t protocol;
    };
    // The order matters: entry t describes both word t of the reply and `template_bytes(t)`. The
    // next test takes index 4, cipher 3 with MAC 2, as its triple-DES template.
    const Kind expected[6] = {{1, 1, 768}, {1, 1, 769}, {1, 2, 0}, {2, 2, 0}, {3, 2, 0}, {4, 2, 0}};
    for (size_t t = 0; t < 6; ++t) {
      SCOPED_TRACE(t);
      const auto* tpl = static_cast<const uint8_t*>(ose::fromWord32(ose::get32(reply.data(), 4 * t)));
      EXPECT_EQ(tpl, hifn.template_bytes(t));
      // A template is two 512-byte halves, each with its own header; byte 8 numbers the half, 0 or
      // 1.
      for (size_t half : {0u, 512u}) {
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(tpl + half), 4), "HIFN");
        EXPECT_EQ(tpl[half + 4], expected[t].cipher);
        EXPECT_EQ(tpl[half + 5], expected[t].mac);
        EXPECT_EQ(ose::get16(tpl, half + 6), expected[t].protocol);
        EXPECT_EQ(tpl[half + 8], half / 512);
      }
    }
    ASSERT_TRUE(hifn.control(kHifnReadRegisters, nullptr, 0, &reply));
    ASSERT_EQ(reply.size(), 52u);
    EXPECT_EQ(ose::get32(reply.data(), 12), kHifnChipCfg);
    EXPECT_FALSE(hifn.control(15, nullptr, 0, &reply)) << "no such control";
  });
}

TEST(CryptoModel, HifnInstallsTheFragmentsInOrderThenWritesTheWriteBackArea) {
  ose::test::in_kernel([] {
    Hifn hifn(kSessions);
    const uint32_t tripleDes = ose::toWord32(hifn.template_bytes(4));
    // The sources follow the handshake's triple-DES layout: direction blocks at 176 (client) and
    // 272 (server), with the key 64 bytes in, hence 240 and 336. The server's key goes to 264 in
    // the first half and the client's to 512 + 264 = 776 in the second.
    KeyMaterial keys;
    // A server's triple-DES keys: the template, then the two directions'
    // keys, the second overwriting part of the first.
    const std::vector<uint8_t> request =
        install_request(5, keys.at(816),
                        {{1024, tripleDes, 0}, {24, keys.at(336), 264}, {24, keys.at(240), 776}, {4, keys.at(0), 270}});
    std::vector<uint8_t> reply;
    ASSERT_TRUE(hifn.control(kHifnInstall, request.data(), request.size(), &reply));
    ASSERT_TRUE(await_write_back(keys.p + 816));
    EXPECT_EQ(ose::get32(keys.p, 816), 20u) << "the context's address";
    EXPECT_EQ(ose::get32(keys.p, 820), 4u) << "the fragment count";
    EXPECT_EQ(ose::get32(keys.p, 824), 0u);
    EXPECT_EQ(ose::get32(keys.p, 828), 0u);

    const uint8_t* ctx = hifn.context(5);
    EXPECT_EQ(std::memcmp(ctx, hifn.template_bytes(4), 264), 0) << "the template before the keys";
    // The 24-byte key at 264 is checked in three pieces around the overlap: 6 bytes up to 270, the
    // 4 overwriting bytes, then 14 from 274, whose source is 336 + 10 = 346.
    EXPECT_EQ(std::memcmp(ctx + 264, keys.p + 336, 6), 0);
    EXPECT_EQ(std::memcmp(ctx + 270, keys.p, 4), 0) << "the later fragment wins";
    EXPECT_EQ(std::memcmp(ctx + 274, keys.p + 346, 14), 0);
    EXPECT_EQ(std::memcmp(ctx + 776, keys.p + 240, 24), 0);
    EXPECT_EQ(std::memcmp(ctx + 800, hifn.template_bytes(4) + 800, 224), 0);
    // Had the template landed here, this byte would be the 'H' of its header.
    EXPECT_EQ(hifn.context(4)[0], 0) << "the session beside it untouched";

    // Deleting the context zeroes it and nothing beyond.
    std::vector<uint8_t> del(8);
    ose::put32(del.data(), 0, 5 * 4);
    ose::put32(del.data(), 4, 1024);
    ASSERT_TRUE(hifn.control(kHifnDeleteContext, del.data(), del.size(), &reply));
    EXPECT_EQ(std::vector<uint8_t>(ctx, ctx + 1024), std::vector<uint8_t>(1024, 0));
    // Session 7 is the last of the eight, so 1025 bytes from its start reach one byte beyond the
    // memory.
    ose::put32(del.data(), 0, 7 * 4);
    ose::put32(del.data(), 4, 1025);
    EXPECT_FALSE(hifn.control(kHifnZeroMemory, del.data(), del.size(), &reply)) << "past the memory";
    EXPECT_FALSE(hifn.control(kHifnZeroMemory, del.data(), 7, &reply)) << "short";
  });
}

TEST(CryptoModel, HifnRefusesARequestItCannotCarryOutAndChangesNothing) {
  ose::test::in_kernel([] {
    Hifn hifn(kSessions);
    KeyMaterial keys;
    const uint32_t wb = keys.at(816);
    struct Case {
      const char* what;
      std::vector<uint8_t> request;
    };
    // Each case breaks one limit: session 8 where the last is 7, or 1000 + 32 = 1032 bytes in a
    // 1024-byte context.
    std::vector<Case> cases = {
        {"a session past the memory", install_request(kSessions, wb, {{16, keys.at(0), 0}})},
        {"a fragment past the context", install_request(1, wb, {{32, keys.at(0), 1000}})},
        {"a fragment's source outside the arena", install_request(1, wb, {{16, 0x100, 0}})},
        {"a write-back area outside the arena", install_request(1, 0x100, {{16, keys.at(0), 0}})},
        {"ten fragments", install_request(1, wb, {{16, keys.at(0), 0}})},
        {"not a context's address", install_request(1, wb, {{16, keys.at(0), 0}})},
    };
    // The last two cases start as valid requests and are spoiled here by index, so reordering the
    // list means changing these lines. Address 5 is not a multiple of four.
    ose::put32(cases[4].request.data(), 120, 10);
    ose::put32(cases[5].request.data(), 0, 5);
    std::vector<uint8_t> reply;
    for (const Case& c : cases)
      EXPECT_FALSE(hifn.control(kHifnInstall, c.request.data(), c.request.size(), &reply)) << c.what;
    const std::vector<uint8_t> good = install_request(1, wb, {{16, keys.at(0), 0}});
    EXPECT_FALSE(hifn.control(kHifnInstall, good.data(), good.size() - 1, &reply)) << "short";

    // Nothing was queued: the one good request after them is the first
    // the model writes back.
    ASSERT_TRUE(hifn.control(kHifnInstall, good.data(), good.size(), &reply));
    ASSERT_TRUE(await_write_back(keys.p + 816));
    EXPECT_EQ(ose::get32(keys.p, 816), 4u);
    for (uint32_t s = 0; s < kSessions; ++s) {
      if (s != 1) {
        EXPECT_EQ(hifn.context(s)[0], 0) << s;
      }
    }
    EXPECT_EQ(hifn.context(kSessions), nullptr);
  });
}

TEST(CryptoModel, HifnLatencyAndSilenceLeaveTheWriteBackAreaAsSet) {
  ose::test::in_kernel([] {
    KeyMaterial silentKeys, keys;
    std::vector<uint8_t> reply;
    {
      Hifn slow(kSessions);
      slow.set_latency(std::chrono::seconds(60));
      const std::vector<uint8_t> r = install_request(2, keys.at(816), {{16, keys.at(0), 0}});
      ASSERT_TRUE(slow.control(kHifnInstall, r.data(), r.size(), &reply));
      EXPECT_EQ(ose::get32(keys.p, 828), 0xFFFFFFFFu) << "not within its latency";
    }  // the device ends without waiting for the latency
    // Ending the device did not carry out the pending request. The area is therefore still all
    // ones, which the wait on the second device below depends on.
    EXPECT_EQ(ose::get32(keys.p, 828), 0xFFFFFFFFu);

    Hifn hifn(kSessions);
    hifn.set_silent(true);
    const std::vector<uint8_t> dropped = install_request(3, silentKeys.at(816), {{16, silentKeys.at(0), 0}});
    ASSERT_TRUE(hifn.control(kHifnInstall, dropped.data(), dropped.size(), &reply));
    hifn.set_silent(false);
    // Installations keep their order, so once this later request is written back, the untouched
    // silent area means the earlier one was dropped, not merely late.
    const std::vector<uint8_t> taken = install_request(2, keys.at(816), {{16, keys.at(0), 0}});
    ASSERT_TRUE(hifn.control(kHifnInstall, taken.data(), taken.size(), &reply));
    ASSERT_TRUE(await_write_back(keys.p + 816));
    EXPECT_EQ(std::vector<uint8_t>(silentKeys.p + 816, silentKeys.p + 832), std::vector<uint8_t>(16, 0xFF));
    EXPECT_EQ(hifn.context(3)[0], 0);
  });
}

// The driver looks first 300 microseconds after its request, which a
// thread of the model need not have run by on a loaded machine: without a
// latency the context is in place when the request is answered, unless an
// earlier installation still waits (the order stays).
TEST(CryptoModel, HifnWithoutALatencyHasInstalledWhenItAnswers) {
  ose::test::in_kernel([] {
    // Declared before the device and so destroyed after it: two installations naming these buffers
    // are still waiting when the test ends.
    KeyMaterial keys, later;
    std::vector<uint8_t> reply;
    Hifn hifn(kSessions);
    const std::vector<uint8_t> now = install_request(2, keys.at(816), {{16, keys.at(0), 0}});
    ASSERT_TRUE(hifn.control(kHifnInstall, now.data(), now.size(), &reply));
    // Read without `await_write_back` on purpose, since polling would hide an installation
    // finished only after the answer.
    EXPECT_EQ(ose::get32(keys.p, 828), 0u);
    EXPECT_EQ(std::memcmp(hifn.context(2), keys.p, 16), 0);

    std::memset(keys.p + 816, 0xFF, kHifnWriteBackBytes);
    hifn.set_latency(std::chrono::seconds(60));
    ASSERT_TRUE(hifn.control(kHifnInstall, now.data(), now.size(), &reply));
    // The waiting request keeps the 60 seconds it was submitted with; the next has no latency of
    // its own and is held back only by the order.
    hifn.set_latency(std::chrono::microseconds(0));
    const std::vector<uint8_t> behind = install_request(3, later.at(816), {{16, later.at(0), 0}});
    ASSERT_TRUE(hifn.control(kHifnInstall, behind.data(), behind.size(), &reply));
    EXPECT_EQ(ose::get32(later.p, 828), 0xFFFFFFFFu) << "behind the waiting one";
  });
}

}  // namespace
}  // namespace hw::crypto
