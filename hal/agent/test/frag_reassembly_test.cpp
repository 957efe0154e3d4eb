// The IP fragment reassembly: datagrams completed in any order with a fresh
// header, kept apart by realm; the attack checks and what they discard; the
// size limit of a sent datagram and its padding; the ager on the virtual
// clock; the bounds on what is held; memory shortage; fragments that do not
// hold themselves; a seeded random stream of fragments.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "aso_fixture.h"
#include "hal/agent/haltrace.h"
#include "hal/agent/support/np4gsx/aso/ss/ose/np_ss_buf.h"
#include "hal/agent/svcmod/np4gsx/svcmod_vipr_np_frag.h"
#include "hw/np4gs3/npdd.h"
#include "hw/np4gs3/npdd_codes.h"
#include "loadmod/heap/heap.h"
#include "ose/bytes.h"

namespace hal::test {
namespace {

constexpr uint32_t kSource = 0x0A010203, kDestination = 0xC0A80917;
constexpr uint32_t kDstIf = 0x7ABC;  // its ingress context: 0xABC
constexpr uint8_t kUdp = 17, kTcp = 6;

// A datagram sent back into the NP, as the module's send got it.
struct Sent {
  Bytes packet;  // the buffer's bytes, its length's worth
  Bytes lookup, source;
  uint16_t ifId = 0;
  uint8_t realm = 0, subscriber = 0;
};

// The module as the reassembly sees it: counters per realm, subscriber
// realm + 100, a send that keeps what it got and answers `sendRc` (taking
// the buffer on 0, as the transport does).
class SendRecorder : public IpFragOwner {
 public:
  IpFragCounters& fragCounters(uint8_t realm) override { return counters[realm]; }
  uint8_t fragSubscriber(uint8_t realm) override { return uint8_t(realm + 100); }
  uint32_t fragSend(uint8_t* rbuf, const np_ts_prot_parms_s& parms) override {
    const uint8_t* payload = hw::np4gs3::np_rbuf_payload(rbuf);
    Sent s;
    s.packet.assign(payload, payload + ose::get32(rbuf, hw::np4gs3::np_rbuf::kLength));
    s.lookup.assign(parms.lookup, parms.lookup + NP_TS_ADDR_BYTES);
    s.source.assign(parms.source, parms.source + NP_TS_ADDR_BYTES);
    s.ifId = parms.ifId;
    s.realm = parms.realm;
    s.subscriber = parms.subscriber;
    sent.push_back(std::move(s));
    if (!sendRc) np_ss_ret_Rbuf(rbuf);
    return sendRc;
  }

  std::array<IpFragCounters, 256> counters{};
  std::vector<Sent> sent;
  uint32_t sendRc = 0;
};

// One piece of a datagram: its data range, its more-fragments flag and its
// header length (20 and up: the options a pattern).
struct Piece {
  uint32_t offset;
  uint32_t length;
  bool more;
  uint32_t ihl = 20;
};

struct Datagram {
  uint8_t protocol = kUdp;
  uint16_t id = 0x4711;
  uint16_t flags = 0;  // reserved and DF bits of every piece
  uint32_t source = kSource, destination = kDestination;
  Bytes data;
};

Bytes pattern(uint32_t length, uint32_t seed = 1) {
  Bytes b(length);
  for (uint32_t i = 0; i < length; ++i) b[i] = uint8_t(i * 7 + seed * 13 + (i >> 8));
  return b;
}

// The IPv4 fragment of `piece` of `d` (its data from d.data, zero beyond).
Bytes fragmentOf(const Datagram& d, const Piece& piece) {
  Bytes ip(piece.ihl + piece.length);
  ip[0] = uint8_t(0x40 | (piece.ihl / 4 & 0x0F));
  ose::put16(ip.data(), 2, uint16_t(piece.ihl + piece.length));
  ose::put16(ip.data(), 4, d.id);
  ose::put16(ip.data(), 6, uint16_t(d.flags | (piece.more ? 0x2000 : 0) | piece.offset / 8));
  ip[8] = 64;
  ip[9] = d.protocol;
  ose::put16(ip.data(), 10, 0xBEEF);  // whatever came in: recomputed
  ose::put32(ip.data(), 12, d.source);
  ose::put32(ip.data(), 16, d.destination);
  for (uint32_t i = 20; i < piece.ihl && i < ip.size(); ++i) ip[i] = uint8_t(0xC0 + i);
  for (uint32_t i = 0; i < piece.length && piece.offset + i < d.data.size(); ++i)
    ip[piece.ihl + i] = d.data[piece.offset + i];
  return ip;
}

bool checksumGood(const Bytes& packet) {
  const uint32_t ihl = (packet[0] & 0x0F) * 4u;
  uint32_t sum = 0;
  for (uint32_t i = 0; i < ihl; i += 2) sum += ose::get16(packet.data(), i);
  while (sum >> 16) sum = (sum & 0xFFFF) + (sum >> 16);
  return sum == 0xFFFF;
}

Bytes addressBlock(uint32_t address) {
  Bytes b(NP_TS_ADDR_BYTES);
  b[0] = NP_TS_ADDR_IPV4;
  ose::put32(b.data(), 1, address);
  return b;
}

// The datagram `d` should come out as: the header of its first piece with
// only the reserved bit of the flags, its whole length and a good checksum
// (the checksum itself not compared), then its data.
void expectDatagram(const Sent& s, const Datagram& d, uint32_t firstIhl = 20) {
  ASSERT_GE(s.packet.size(), firstIhl + d.data.size());
  Bytes header = fragmentOf(d, {0, 0, false, firstIhl});
  ose::put16(header.data(), 2, uint16_t(firstIhl + d.data.size()));
  ose::put16(header.data(), 6, d.flags & 0x8000);
  EXPECT_TRUE(checksumGood(s.packet));
  Bytes got = s.packet;
  ose::put16(got.data(), 10, 0xBEEF);
  EXPECT_TRUE(std::equal(header.begin(), header.end(), got.begin())) << "the header";
  EXPECT_TRUE(std::equal(d.data.begin(), d.data.end(), got.begin() + firstIhl)) << "the data";
  EXPECT_EQ(s.lookup, addressBlock(d.destination));
  EXPECT_EQ(s.source, addressBlock(d.source));
}

class FragReassembly : public AsoTest {
 protected:
  // Runs `body` with a reassembly made in the object process (its ager
  // started when asked) and destroyed there afterwards.
  void run(const std::function<void()>& body, bool ager = false) {
    runAso([&] {
      act([&] {
        frag = std::make_unique<IpFragReassembly>(owner);
        if (ager) {
          ASSERT_EQ(frag->start_ager(), 0u);
        }
      });
      body();
      act([&] { frag.reset(); });
    });
  }
  // In the object process: feeds the fragment to the reassembly.
  void feed(const Bytes& ip, uint8_t realm = 1) {
    frag->handle_fragment({realm, kDstIf, ip.data(), uint32_t(ip.size())});
  }
  void feed(const Datagram& d, const std::vector<Piece>& pieces, uint8_t realm = 1) {
    for (const Piece& p : pieces) feed(fragmentOf(d, p), realm);
  }

  SendRecorder owner;
  std::unique_ptr<IpFragReassembly> frag;
};

// ---------------------------------------------------------------------------

TEST_F(FragReassembly, CompletesInAnyOrderWithAFreshHeader) {
  struct Case {
    const char* name;
    std::vector<Piece> pieces;
    uint32_t firstIhl = 20;
  };
  const std::vector<Case> cases = {
      {"in order", {{0, 1480, true}, {1480, 1480, true}, {2960, 1040, false}}},
      {"reverse", {{2960, 1040, false}, {1480, 1480, true}, {0, 1480, true}}},
      {"overlapping", {{0, 1600, true}, {2952, 1048, false}, {800, 800, true}, {1480, 1480, true}}},
      {"duplicated", {{2960, 1040, false}, {0, 1480, true}, {2960, 1040, false}, {0, 1480, true}, {1480, 1480, true}}},
      {"header lengths", {{1480, 1480, true, 60}, {2960, 1040, false, 24}, {0, 1480, true, 40}}, 40},
      {"blocks crossed", {{0, 4088, true}, {4088, 16, true}, {4104, 100, false}}},
  };
  run([&] {
    for (const Case& c : cases) {
      SCOPED_TRACE(c.name);
      Datagram d;
      d.flags = 0xC000;  // reserved and DF: only the reserved bit stays
      uint32_t end = 0;
      for (const Piece& p : c.pieces) end = std::max(end, p.offset + p.length);
      d.data = pattern(end);
      owner = {};
      act([&] {
        feed(d, c.pieces);
        EXPECT_EQ(frag->datagramsHeld(), 0u);
        EXPECT_EQ(frag->dataBlocksHeld(), 0u);
      });
      ASSERT_EQ(owner.sent.size(), 1u);
      expectDatagram(owner.sent[0], d, c.firstIhl);
      EXPECT_EQ(owner.sent[0].packet.size(), c.firstIhl + end);
      EXPECT_EQ(owner.sent[0].ifId, 0xABC);
      EXPECT_EQ(owner.sent[0].realm, 1);
      EXPECT_EQ(owner.sent[0].subscriber, 101);
      EXPECT_EQ(owner.counters[1].ip_frags_ReceivedGoodFrags, c.pieces.size());
      EXPECT_EQ(owner.counters[1].ip_frags_CompletedPktsSent, 1u);
      EXPECT_EQ(owner.counters[1].ip_frags_DiscardedFrags, 0u);
    }
  });
}

TEST_F(FragReassembly, FragmentsDifferingOnlyInRealmMakeTwoDatagrams) {
  run([&] {
    Datagram one, two;
    one.data = pattern(2000, 1);
    two.data = pattern(2000, 2);
    act([&] {
      feed(fragmentOf(one, {0, 1000, true}), 3);
      feed(fragmentOf(two, {0, 1000, true}), 4);
      feed(fragmentOf(one, {1000, 1000, false}), 3);
      EXPECT_EQ(frag->datagramsHeld(), 1u);
    });
    ASSERT_EQ(owner.sent.size(), 1u);
    EXPECT_EQ(owner.sent[0].realm, 3);
    expectDatagram(owner.sent[0], one);
    act([&] { feed(fragmentOf(two, {1000, 1000, false}), 4); });
    ASSERT_EQ(owner.sent.size(), 2u);
    EXPECT_EQ(owner.sent[1].realm, 4);
    EXPECT_EQ(owner.sent[1].subscriber, 104);
    expectDatagram(owner.sent[1], two);
    EXPECT_EQ(owner.counters[3].ip_frags_CompletedPktsSent, 1u);
    EXPECT_EQ(owner.counters[4].ip_frags_CompletedPktsSent, 1u);
  });
}

// Each case's last piece is refused; the datagram is discarded with that
// reason, its data freed, and its later fragments (the rest of the
// datagram) are purged and never sent.
TEST_F(FragReassembly, RefusalsDiscardTheDatagramAndPurgeItsLaterFragments) {
  struct Case {
    const char* name;
    uint8_t protocol;
    std::vector<Piece> accepted;
    Piece refused;
    FragDiscardReason reason;
    uint16_t totalField = 0;  // a total length of its own for the refused piece
    uint8_t ihlField = 0;     // a header length of its own (in words)
  };
  const std::vector<Case> cases = {
      {"TCP first fragment with 8 bytes", kTcp, {{16, 100, true}}, {0, 8, true}, kFragTinyFirst},
      {"TCP fragment at offset 8", kTcp, {}, {8, 100, true}, kFragTinyOffset},
      {"UDP at offset 8 is fine, beyond 65535 is not", kUdp, {{8, 100, true}}, {65528, 16, false}, kFragPingOfDeath},
      {"past the announced end", kUdp, {{1000, 100, false}}, {1096, 16, true}, kFragLenExceedsEnd},
      {"a second last fragment ending later",
       kUdp,
       {{0, 800, true}, {1000, 100, false}},
       {1200, 100, false},
       kFragLenExceedsEnd},
      {"a second last fragment ending earlier", kUdp, {{1000, 100, false}}, {800, 100, false}, kFragLenExceedsEnd},
      {"total below the header length", kUdp, {{0, 800, true}}, {800, 0, true, 24}, kFragLenBelowIphl, 20},
      {"header length below 20", kUdp, {{0, 800, true}}, {800, 100, false}, kFragNoStore, 0, 4},
  };
  run([&] {
    for (const Case& c : cases) {
      SCOPED_TRACE(c.name);
      owner = {};
      Datagram d;
      d.protocol = c.protocol;
      d.data = pattern(1200);
      // The pieces that would complete it after the refusal.
      const std::vector<Piece> rest = {{0, 1000, true}, {1000, 200, false}};
      act([&] {
        feed(d, c.accepted);
        Bytes refused = fragmentOf(d, c.refused);
        if (c.totalField) ose::put16(refused.data(), 2, c.totalField);
        if (c.ihlField) refused[0] = uint8_t(0x40 | c.ihlField);
        feed(refused);
        EXPECT_EQ(frag->dataBlocksHeld(), 0u) << "the data is freed at once";
        EXPECT_EQ(frag->datagramsHeld(), 1u) << "the record stays until the ager";
        feed(d, rest);
        frag->release_all_fragments();
      });
      const IpFragCounters& n = owner.counters[1];
      EXPECT_TRUE(owner.sent.empty());
      EXPECT_EQ(n.ip_frags_ReceivedGoodFrags, c.accepted.size());
      EXPECT_EQ(n.ip_frags_error[c.reason], 1u);
      EXPECT_EQ(n.ip_frags_error_purged, rest.size());
      EXPECT_EQ(n.ip_frags_DiscardedFrags, 1 + rest.size());
      uint64_t errors = 0;
      for (uint64_t e : n.ip_frags_error) errors += e;
      EXPECT_EQ(errors, 1u) << "one reason only";
    }
  });
}

TEST_F(FragReassembly, OnlyDatagramsUpTo14336BytesAreSent) {
  struct Case {
    uint32_t total;
    bool sent;
  };
  run([&] {
    for (const Case c : {Case{14336, true}, Case{14337, false}}) {
      SCOPED_TRACE(c.total);
      owner = {};
      Datagram d;
      d.data = pattern(c.total - 20);
      act([&] {
        feed(d, {{0, 8000, true}, {8000, c.total - 20 - 8000, false}});
        EXPECT_EQ(frag->datagramsHeld(), 0u);
        EXPECT_EQ(frag->dataBlocksHeld(), 0u);
      });
      EXPECT_EQ(owner.sent.size(), c.sent ? 1u : 0u);
      EXPECT_EQ(owner.counters[1].ip_frags_CompletedPktsSent, c.sent ? 1u : 0u);
      EXPECT_EQ(owner.counters[1].ip_frags_CompletedPktsBad, c.sent ? 0u : 1u);
      if (c.sent) expectDatagram(owner.sent[0], d);
    }
    EXPECT_GE(ringCount("total packet length is too large: 14337"), 1);
  });
}

TEST_F(FragReassembly, ASmallDatagramGoesOutIn50BytesPaddedWithZeros) {
  run([&] {
    Datagram d;
    d.data = pattern(16);
    act([&] {
      // A buffer of the same size full of old bytes, given back first.
      uint8_t* old = np_ss_get_Rbuf(50);
      std::memset(hw::np4gs3::np_rbuf_payload(old), 0xAA, 50);
      np_ss_ret_Rbuf(old);
      feed(d, {{8, 8, false}, {0, 8, true}});
    });
    ASSERT_EQ(owner.sent.size(), 1u);
    const Bytes& packet = owner.sent[0].packet;
    ASSERT_EQ(packet.size(), 50u);
    EXPECT_EQ(ose::get16(packet.data(), 2), 36);
    expectDatagram(owner.sent[0], d);
    EXPECT_TRUE(std::all_of(packet.begin() + 36, packet.end(), [](uint8_t b) { return b == 0; }));
  });
}

TEST_F(FragReassembly, CompletionFailuresDropTheDatagram) {
  struct Case {
    const char* name;
    bool noBuffer;
    uint32_t sendRc;
  };
  const std::vector<Case> cases = {
      {"no transmit buffer", true, 0},
      {"the send refused", false, hw::np4gs3::NP_RC_NOT_INITIALIZED},
  };
  run([&] {
    for (const Case& c : cases) {
      SCOPED_TRACE(c.name);
      owner = {};
      owner.sendRc = c.sendRc;
      Datagram d;
      d.data = pattern(1600);
      act([&] {
        feed(d, {{0, 1480, true}});
        // The last piece needs no memory of the reassembly: the buffer is
        // the next allocation.
        if (c.noBuffer) loadmod::heap_inject_exhaustion(1);
        feed(d, {{1480, 120, false}});
        loadmod::heap_inject_exhaustion(0);
        EXPECT_EQ(frag->datagramsHeld(), 0u);
      });
      EXPECT_EQ(owner.sent.size(), c.noBuffer ? 0u : 1u);
      EXPECT_EQ(owner.counters[1].ip_frags_CompletedPktsDropped, 1u);
      EXPECT_EQ(owner.counters[1].ip_frags_CompletedPktsSent, 0u);
    }
  });
}

// A fresh datagram's first piece allocates, in order: the record, its
// first hole, a data block, the hole before it (offset > 0), the hole
// after it.
TEST_F(FragReassembly, MemoryShortageDropsTheFragmentOrDiscardsTheDatagram) {
  struct Case {
    const char* trace;
    uint32_t after;
    uint32_t held;  // datagrams held after the fragment
    FragDiscardReason reason;
  };
  const std::vector<Case> cases = {
      {"alloc of frag list head failed", 0, 0, kFragNone},
      {"alloc of frag hole descriptor head failed", 1, 0, kFragNone},
      {"alloc of frag data store failed", 2, 1, kFragNoStore},
      {"alloc of frag hole descriptor failed", 3, 1, kFragNoHole},
      {"alloc of frag hole descriptor failed (2)", 4, 1, kFragNoHole},
  };
  run([&] {
    for (const Case& c : cases) {
      SCOPED_TRACE(c.trace);
      owner = {};
      const int before = ringCount(c.trace);
      Datagram d;
      d.data = pattern(3000);
      act([&] {
        loadmod::heap_inject_exhaustion(1, c.after);
        feed(d, {{1480, 1480, true}});
        loadmod::heap_inject_exhaustion(0);
        EXPECT_EQ(frag->datagramsHeld(), c.held);
        EXPECT_EQ(frag->dataBlocksHeld(), 0u);
        frag->release_all_fragments();
      });
      const IpFragCounters& n = owner.counters[1];
      EXPECT_EQ(ringCount(c.trace), before + 1);
      EXPECT_EQ(n.ip_frags_ReceivedGoodFrags, 0u);
      EXPECT_EQ(n.ip_frags_DroppedFrags, c.reason ? 0u : 1u);
      EXPECT_EQ(n.ip_frags_DiscardedFrags, c.reason ? 1u : 0u);
      EXPECT_EQ(n.ip_frags_error[c.reason], c.reason ? 1u : 0u);
    }
  });
}

TEST_F(FragReassembly, FragmentsThatDoNotHoldTheirHeaderAndDataAreDropped) {
  struct Case {
    const char* name;
    uint32_t length;      // bytes handed over
    uint16_t totalField;  // what the header says
  };
  const std::vector<Case> cases = {
      {"shorter than a header", 19, 19},
      {"shorter than its total length", 60, 100},
  };
  run([&] {
    for (const Case& c : cases) {
      SCOPED_TRACE(c.name);
      owner = {};
      Datagram d;
      d.data = pattern(100);
      Bytes ip = fragmentOf(d, {0, 80, true});
      ose::put16(ip.data(), 2, c.totalField);
      ip.resize(c.length);
      act([&] {
        feed(ip);
        EXPECT_EQ(frag->datagramsHeld(), 0u);
      });
      EXPECT_EQ(owner.counters[1].ip_frags_DroppedFrags, 1u);
      EXPECT_EQ(owner.counters[1].ip_frags_ReceivedGoodFrags, 0u);
    }
  });
}

TEST_F(FragReassembly, HoldsAtMostItsDatagramsAndItsData) {
  run([&] {
    Datagram d;
    d.data = pattern(65515);
    act([&] {
      // Records: one piece each, in as many datagrams as are allowed.
      for (uint32_t i = 0; i < IpFragReassembly::kMaxFragDatagrams; ++i) {
        d.id = uint16_t(i);
        feed(fragmentOf(d, {0, 8, true}));
      }
      EXPECT_EQ(frag->datagramsHeld(), IpFragReassembly::kMaxFragDatagrams);
      d.id = 0xFFFF;
      feed(fragmentOf(d, {0, 8, true}));
      EXPECT_EQ(frag->datagramsHeld(), IpFragReassembly::kMaxFragDatagrams);
      EXPECT_EQ(owner.counters[1].ip_frags_DroppedFrags, 1u);
      d.id = 7;
      feed(fragmentOf(d, {8, 8, false}));  // a held datagram still completes
      EXPECT_EQ(owner.sent.size(), 1u);
      frag->release_all_fragments();

      // Data: whole datagrams of 16 blocks until the blocks are all held.
      const uint32_t full = IpFragReassembly::kMaxFragDataBlocks / frag_list_head::kBlocks;
      for (uint32_t i = 0; i < full; ++i) {
        d.id = uint16_t(i);
        feed(fragmentOf(d, {0, 65515, true}));
      }
      EXPECT_EQ(frag->dataBlocksHeld(), IpFragReassembly::kMaxFragDataBlocks);
      d.id = 0xFFFF;
      feed(fragmentOf(d, {0, 8, true}));
      EXPECT_EQ(frag->datagramsHeld(), full) << "no record for a fragment without room";
      EXPECT_EQ(owner.counters[1].ip_frags_DroppedFrags, 2u);
      // A fragment into blocks its datagram holds needs no more.
      d.id = 3;
      feed(fragmentOf(d, {0, 800, true}));
      EXPECT_EQ(owner.counters[1].ip_frags_DroppedFrags, 2u);
      frag->release_all_fragments();
      EXPECT_EQ(frag->dataBlocksHeld(), 0u);
    });
    EXPECT_EQ(owner.counters[1].ip_frags_ReceivedGoodFrags,
              IpFragReassembly::kMaxFragDatagrams + 1 + IpFragReassembly::kMaxFragDataBlocks / 16 + 1);
  });
}

// The ager runs every 2 s from its start: a datagram that began right
// after it is gone at its sixth run, 12 s on; one that completes before
// then is sent.
TEST_F(FragReassembly, ADatagramMissingAFragmentGoesAfterSixAgerRuns) {
  run(
      [&] {
        Datagram missing, late;
        missing.id = 1;
        late.id = 2;
        missing.data = late.data = pattern(2000);
        act([&] {
          feed(missing, {{0, 1000, true}});
          feed(late, {{0, 1000, true}});
        });
        ose::delay(11500);
        act([&] {
          EXPECT_EQ(frag->datagramsHeld(), 2u);
          feed(late, {{1000, 1000, false}});
        });
        EXPECT_EQ(owner.sent.size(), 1u);
        ose::delay(400);
        act([&] { EXPECT_EQ(frag->datagramsHeld(), 1u); });
        ose::delay(200);
        act([&] {
          EXPECT_EQ(frag->datagramsHeld(), 0u);
          EXPECT_EQ(frag->dataBlocksHeld(), 0u);
          EXPECT_TRUE(frag->agerRunning());
        });
        EXPECT_EQ(owner.counters[1].ip_frags_IncompletePktsTimeout, 1u);
        // Its last piece now starts a datagram of its own, which never completes.
        act([&] { feed(missing, {{1000, 1000, false}}); });
        EXPECT_EQ(owner.sent.size(), 1u);
      },
      true);
}

TEST_F(FragReassembly, AnAgerWhoseRestartFailedIsStartedByTheNextFragment) {
  run(
      [&] {
        ose::delay(1900);
        // The restart at 2 s is the process's next allocation.
        act([] { loadmod::heap_inject_exhaustion(1); });
        ose::delay(200);
        act([&] {
          loadmod::heap_inject_exhaustion(0);
          EXPECT_FALSE(frag->agerRunning());
        });
        EXPECT_EQ(ringCount("failed to restart m_npEventTraceTimer"), 1);
        Datagram d;
        d.data = pattern(100);
        act([&] {
          feed(d, {{0, 8, true}});
          EXPECT_TRUE(frag->agerRunning());
        });
        ose::delay(12500);
        act([&] { EXPECT_EQ(frag->datagramsHeld(), 0u); });
      },
      true);
}

// A datagram of the random stream and the header length of its first
// fragment.
struct Source {
  Datagram d;
  uint32_t firstIhl;
};
// The fragments of a seeded random stream, and the datagrams whose
// fragments agree (by identification).
struct RandomStream {
  std::map<uint16_t, Source> agreeing;
  std::vector<Bytes> stream;
};

// Pieces covering a datagram's data, at multiples of 8, then duplicates and
// overlaps of them.
std::vector<Piece> random_pieces(const Source& s, const std::function<uint32_t(uint32_t)>& below) {
  const uint32_t size = uint32_t(s.d.data.size());
  std::vector<Piece> pieces;
  for (uint32_t at = 0; at < size;) {
    uint32_t length = std::min(size - at, 8 * (1 + below(200)));
    const bool last = at + length == size;
    pieces.push_back({at, length, !last, at ? 20 + 4 * below(11) : s.firstIhl});
    at += length;
  }
  for (uint32_t extra = below(4); extra; --extra) {
    Piece p = pieces[below(uint32_t(pieces.size()))];
    if (p.more && p.offset) {  // an overlap moved by some 8-byte steps, within the data
      const uint32_t shift = 8 * below(p.offset / 8 + 1);
      p.offset -= shift;
      p.ihl = 20 + 4 * below(11);
      if (!p.offset) p.ihl = s.firstIhl;
    }
    pieces.push_back(p);
  }
  return pieces;
}

RandomStream random_stream(uint32_t seed) {
  std::mt19937 random(seed);
  const std::function<uint32_t(uint32_t)> below = [&](uint32_t n) { return uint32_t(random() % n); };
  RandomStream out;
  std::map<uint16_t, Source>& agreeing = out.agreeing;
  std::vector<Bytes>& stream = out.stream;
  for (uint16_t id = 1; id <= 300; ++id) {
    Source s;
    s.d.id = id;
    s.d.flags = uint16_t(below(2) ? 0x8000 : 0);
    s.d.data = pattern(8 + below(6000), id);
    s.firstIhl = 20 + 4 * below(11);
    const std::vector<Piece> pieces = random_pieces(s, below);
    const bool disagree = id % 5 == 0;
    for (const Piece& p : pieces) {
      Bytes ip = fragmentOf(s.d, p);
      if (disagree) ip.back() ^= 0x5A;
      stream.push_back(std::move(ip));
    }
    if (!disagree) agreeing.emplace(id, std::move(s));
  }
  // Noise: random headers, totals and offsets, in a few datagrams of their
  // own (so that what is held stays within the bounds).
  for (uint32_t i = 0; i < 1500; ++i) {
    Bytes ip(20 + below(200));
    for (uint8_t& b : ip) b = uint8_t(random());
    ip[0] = uint8_t(0x40 | below(16));
    ose::put16(ip.data(), 4, uint16_t(1000 + below(10)));
    ip[9] = kUdp;
    ose::put32(ip.data(), 12, kSource + 1);
    ose::put32(ip.data(), 16, kDestination);
    if (below(2)) ose::put16(ip.data(), 2, uint16_t(below(uint32_t(ip.size()) + 1)));
    stream.push_back(std::move(ip));
  }
  std::shuffle(stream.begin(), stream.end(), random);
  return out;
}

// Datagrams whose fragments agree (each byte the same wherever fragments
// overlap) come out as they went in, whatever the order, duplicates, overlaps
// and header lengths; beside them datagrams with disagreeing overlaps and
// fragments of random headers, totals and offsets, which must only do no
// harm.
TEST_F(FragReassembly, SeededRandomStreamReassemblesWhatAgrees) {
  const RandomStream random = random_stream(20261228);
  const std::vector<Bytes>& stream = random.stream;
  const std::map<uint16_t, Source>& agreeing = random.agreeing;
  run([&] {
    act([&] {
      // Per-fragment traces would fill the ring for nothing.
      haltrace_set_comp_mask(kHalTraceInitialMasks[HAL_LVL_DEBUG] & ~(1u << HAL_COMP_SM_VIPR), HAL_LVL_DEBUG);
      for (const Bytes& ip : stream) feed(ip);
    });
    std::map<uint16_t, int> completed;
    for (const Sent& s : owner.sent) {
      EXPECT_TRUE(checksumGood(s.packet));
      const uint16_t id = ose::get16(s.packet.data(), 4);
      auto it = agreeing.find(id);
      if (it == agreeing.end()) continue;
      SCOPED_TRACE(id);
      ++completed[id];
      expectDatagram(s, it->second.d, it->second.firstIhl);
    }
    for (const auto& [id, source] : agreeing) EXPECT_GE(completed[id], 1) << "datagram " << id << " completed";
    act([&] { frag->release_all_fragments(); });
  });
}

}  // namespace
}  // namespace hal::test
