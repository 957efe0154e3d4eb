// The TLS server's session-id cache: ids in sequence, one slot an id, a
// newer session taking an older one's slot, the sessions forgotten one by
// one or all at once, the rule that a cached session must still fit the
// service and the client, and a dump that never shows a master secret.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "duza/fastpath/scpitable.h"
#include "duza/fastpath/tls_sid_cache.h"
#include "scpi_print_capture.h"

namespace duza::test {
namespace {

// A session as a full handshake leaves it: a new id, the cipher and a
// master secret every byte of which is `secret`.
tlsResumeInfo_t newSession(TlssSidCache& cache, uint32_t cipher, uint8_t secret) {
  tlsResumeInfo_t info;
  cache.getNewSid(info);
  info.cipher = cipher;
  std::memset(info.encMs, secret, sizeof info.encMs);
  return info;
}

// A client's later hello asks for the session by its id alone.
tlsResumeInfo_t askFor(const tlsResumeInfo_t& session) {
  tlsResumeInfo_t asked;
  std::memcpy(asked.sessId, session.sessId, sizeof asked.sessId);
  asked.sessIdLength = session.sessIdLength;
  return asked;
}

class TlsSidCache : public ::testing::Test {
 protected:
  void SetUp() override {
    g_scpi_printed.clear();
    ASSERT_TRUE(cache.init(128));
  }
  TlssSidCache cache;
};

TEST_F(TlsSidCache, IdsAreTheSequenceNumberBigEndianThenEightZeroBytes) {
  const tlsResumeInfo_t first = newSession(cache, 10, 1);
  const tlsResumeInfo_t second = newSession(cache, 10, 2);
  EXPECT_TRUE(first.valid);
  EXPECT_EQ(first.sessIdLength, 16);
  const std::vector<uint8_t> want1 = {0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0};
  const std::vector<uint8_t> want2 = {0, 0, 0, 0, 0, 0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0};
  EXPECT_EQ(std::vector<uint8_t>(first.sessId, first.sessId + 16), want1);
  EXPECT_EQ(std::vector<uint8_t>(second.sessId, second.sessId + 16), want2);
}

TEST_F(TlsSidCache, AStoredSessionIsFoundByItsIdWithCipherAndSecret) {
  const tlsResumeInfo_t session = newSession(cache, 47, 0x5A);
  tlsResumeInfo_t asked = askFor(session);
  EXPECT_FALSE(cache.get(asked)) << "not stored before its handshake finished";
  cache.create(session);
  ASSERT_TRUE(cache.get(asked));
  EXPECT_TRUE(asked.valid);
  EXPECT_EQ(asked.cipher, 47u);
  EXPECT_EQ(std::memcmp(asked.encMs, session.encMs, sizeof asked.encMs), 0);
}

TEST_F(TlsSidCache, OnlyTheSameSixteenBytesHit) {
  const tlsResumeInfo_t session = newSession(cache, 10, 7);
  cache.create(session);
  struct Case {
    const char* name;
    void (*change)(tlsResumeInfo_t&);
  };
  const Case cases[] = {
      {"a byte of the tail", [](tlsResumeInfo_t& i) { i.sessId[15] = 1; }},
      {"the number's top byte (the same slot)", [](tlsResumeInfo_t& i) { i.sessId[0] = 1; }},
      {"shorter", [](tlsResumeInfo_t& i) { i.sessIdLength = 15; }},
      {"the 32 bytes a client may send", [](tlsResumeInfo_t& i) { i.sessIdLength = 32; }},
      {"empty", [](tlsResumeInfo_t& i) { i.sessIdLength = 0; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    tlsResumeInfo_t asked = askFor(session);
    c.change(asked);
    EXPECT_FALSE(cache.get(asked));
    EXPECT_FALSE(asked.valid);
  }
  tlsResumeInfo_t asked = askFor(session);
  EXPECT_TRUE(cache.get(asked)) << "the session itself is still there";
}

TEST_F(TlsSidCache, TwoIdsSharingASlotTheNewerReplacesTheOlder) {
  const tlsResumeInfo_t older = newSession(cache, 10, 1);  // id 1
  for (int i = 0; i < 127; ++i) newSession(cache, 10, 0);  // ids 2 to 128 never finish
  const tlsResumeInfo_t newer = newSession(cache, 47, 2);  // id 129: slot 1 as well
  cache.create(older);
  cache.create(newer);
  tlsResumeInfo_t askedOlder = askFor(older);
  EXPECT_FALSE(cache.get(askedOlder)) << "its slot holds the newer session";
  tlsResumeInfo_t askedNewer = askFor(newer);
  ASSERT_TRUE(cache.get(askedNewer));
  EXPECT_EQ(askedNewer.cipher, 47u);
  // The older one forgotten leaves the newer one in the slot.
  cache.invalidate(askedOlder);
  askedNewer = askFor(newer);
  EXPECT_TRUE(cache.get(askedNewer));
}

TEST_F(TlsSidCache, InvalidateForgetsTheSessionAndTheContextsCopy) {
  const tlsResumeInfo_t session = newSession(cache, 10, 0x33);
  cache.create(session);
  tlsResumeInfo_t context = session;
  cache.invalidate(context);
  EXPECT_FALSE(context.valid);
  EXPECT_EQ(context.encMs[0], 0) << "no secret left behind";
  tlsResumeInfo_t asked = askFor(session);
  EXPECT_FALSE(cache.get(asked));
}

TEST_F(TlsSidCache, ClearEmptiesEverySlot) {
  std::vector<tlsResumeInfo_t> sessions;
  for (int i = 0; i < 5; ++i) sessions.push_back(newSession(cache, 10, uint8_t(i + 1)));
  for (const tlsResumeInfo_t& s : sessions) cache.create(s);
  cache.clear();
  for (const tlsResumeInfo_t& s : sessions) {
    tlsResumeInfo_t asked = askFor(s);
    EXPECT_FALSE(cache.get(asked));
  }
  // New sessions go on from the next id: an old client's id never hits a
  // new session.
  const tlsResumeInfo_t later = newSession(cache, 10, 9);
  EXPECT_EQ(later.sessId[7], 6);
  cache.create(later);
  tlsResumeInfo_t asked = askFor(later);
  EXPECT_TRUE(cache.get(asked));
}

TEST_F(TlsSidCache, InitAgainEmptiesTheTableAndZeroSlotsAreRefused) {
  const tlsResumeInfo_t session = newSession(cache, 10, 1);
  cache.create(session);
  ASSERT_TRUE(cache.init(4));
  EXPECT_EQ(cache.count(), 4u);
  tlsResumeInfo_t asked = askFor(session);
  EXPECT_FALSE(cache.get(asked));
  EXPECT_FALSE(cache.init(0));
  EXPECT_EQ(cache.count(), 0u);
  cache.create(session);  // nowhere to go: nothing happens
  asked = askFor(session);
  EXPECT_FALSE(cache.get(asked));
}

TEST_F(TlsSidCache, TheDumpNamesEachSessionButNoSecret) {
  cache.dump(scpi_capture);
  EXPECT_EQ(g_scpi_printed, "TlssSidCache: 128 entries, nextId 1\n");
  g_scpi_printed.clear();
  newSession(cache, 10, 0);
  const tlsResumeInfo_t session = newSession(cache, 47, 0xAB);  // id 2, slot 2
  cache.create(session);
  cache.dump(scpi_capture);
  EXPECT_EQ(g_scpi_printed,
            "TlssSidCache: 128 entries, nextId 3\n"
            " slot 2:\n"
            "  cipher: 47\n"
            "  sessId:\n"
            "   00 00 00 00 00 00 00 02  00 00 00 00 00 00 00 00 \n"
            "  encMs: (scrubbed)\n");
  EXPECT_EQ(g_scpi_printed.find("ab"), std::string::npos);
}

// The service and the client a cached session of suite 10 meets again.
struct Resumption {
  std::vector<uint32_t> serviceCiphers;  // ended by 101 when shorter than nine
  std::vector<uint8_t> clientCiphers;    // the hello's raw list
  std::vector<uint8_t> compressions;
  bool agreed;
};

TEST(TlsSidCacheRule, ACachedSessionIsResumedOnlyWhileServiceAndClientStillAgree) {
  const struct {
    const char* name;
    Resumption r;
  } cases[] = {
      {"still listed and offered", {{47, 10, 101}, {0, 47, 0, 10}, {0}, true}},
      {"its cipher removed from the service", {{47, 5, 101}, {0, 47, 0, 10}, {0}, false}},
      {"listed only behind the end value", {{47, 101, 10}, {0, 10}, {0}, false}},
      {"the ninth word of a full list", {{47, 47, 47, 47, 47, 47, 47, 47, 10}, {0, 10}, {0}, true}},
      {"not offered by the client", {{10, 101}, {0, 47}, {0}, false}},
      {"offered only in the high byte", {{10, 101}, {10, 0}, {0}, false}},
      {"no null compression", {{10, 101}, {0, 10}, {1}, false}},
      {"null compression second", {{10, 101}, {0, 10}, {1, 0}, true}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    scpitable_VirtualServiceEntry vs{};
    for (uint32_t i = 0; i < kScpiCiphers; ++i)
      vs.ciphers[i] = i < c.r.serviceCiphers.size() ? c.r.serviceCiphers[i] : TLS_CIPHERS_UNKNOWN;
    TlsClientHello hello;
    hello.cipherCount = uint16_t(c.r.clientCiphers.size() / 2);
    hello.ciphers = c.r.clientCiphers.data();
    hello.compressionCount = uint8_t(c.r.compressions.size());
    hello.compressions = c.r.compressions.data();
    EXPECT_EQ(tlss_cachedSessionAgreed(vs, hello, 10), c.r.agreed);
  }
}

}  // namespace
}  // namespace duza::test
