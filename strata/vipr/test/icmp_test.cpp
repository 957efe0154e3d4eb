// ICMP of the IP layer: the messages it receives for its addresses, the
// errors the packet paths ask for, its echo requests, its counters and
// events, with the router of vRouter 5 whose packets come from the agent.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <optional>
#include <string>

#include "engine_fixture.h"
#include "hal/agent/hal_signals.h"
#include "strata/vipr/vipr_evt.h"
#include "strata/vipr/vipr_icmp.h"

namespace strata::test {
namespace {

constexpr uint32_t kOwn = 0x0A010101;   // 10.1.1.1/24
constexpr uint32_t kPeer = 0x0A010102;  // on its subnet
constexpr uint32_t kFar = 0x0A020209;   // behind port 2
constexpr uint32_t kLost = 0x0B000001;  // no route
constexpr uint8_t kIsCp = 11;           // the agent's reason for the layer's own traffic

// An ICMP message: type, code, the 4 bytes after the checksum, the data;
// its checksum right unless `broken`.
std::vector<uint8_t> message(uint8_t type, uint8_t code, uint32_t rest, std::vector<uint8_t> data = {},
                             bool broken = false) {
  // The head takes 8 bytes and the data follows. The checksum field is still zero when the sum is
  // formed, as the algorithm requires.
  std::vector<uint8_t> m(8 + data.size(), 0);
  m[0] = type;
  m[1] = code;
  ose::put32(m.data(), 4, rest);
  std::copy(data.begin(), data.end(), m.begin() + 8);
  ose::put16(m.data(), 2, IcmpImpl::icmp_cksum(m.data(), m.size()));
  // Inverting one byte changes the sum by an odd multiple of 256, which can never cancel out, so
  // the checksum is wrong for any content.
  if (broken) m[2] ^= 0xFF;
  return m;
}

// Wraps an ICMP message as an IP packet of protocol 1, addressed to the layer's own address unless
// the caller says otherwise.
IpFields icmpFrom(uint32_t src, std::vector<uint8_t> payload, uint32_t dst = kOwn) {
  return with([&](IpFields& p) {
    p.src = src;
    p.dst = dst;
    p.protocol = 1;
    p.payload = std::move(payload);
  });
}

// Tests act on ICMP from three sides: packets handed in by the agent, direct calls inside act, and
// settings by the broker. They judge it by the agent's sent packets, the socket layer's
// deliveries, the counters and the events.
class Icmp : public EngineTest {
 protected:
  void start() {
    ASSERT_NO_FATAL_FAILURE(startRouter());
    // The socket layer has to be connected, as the tests count what is passed up to it.
    connectSocket();
    eth1 = ifIndexOf(ethPort(1)).word;
  }
  // Returns a copy, so that a snapshot from before an action stays as it was and can be subtracted
  // from a later one.
  IcmpCounters icmpCounters() {
    IcmpCounters c;
    act([&] { c = *ip->icmp().icmp_counters(); });
    return c;
  }
  // The IP packets the agent got after `from` of them.
  std::vector<std::vector<uint8_t>> sentSince(size_t from) const {
    // The agent's record grows over the whole test. A caller notes its size first and then gets
    // just the packets sent since, reduced to their IP part.
    std::vector<std::vector<uint8_t>> out;
    const auto all = sentByAgent();
    for (size_t i = from; i < all.size(); ++i) out.push_back(ipOf(all[i]));
    return out;
  }
  // Asks ICMP for an error about the packet `offending` (with the packet
  // signal's link and IP flags).
  void askError(const IpFields& offending, uint8_t type, uint8_t code, uint32_t extra = 0, uint32_t linkFlags = 0,
                uint32_t ipFlags = 0) {
    act([&] {
      ose::SIGNAL* pdu = ipPacket(offending, 0, 0);
      // The link flags are added to those the packet already has, while the IP flags are replaced.
      ose::put32(pdu, PduSig::kFlags, ose::get32(pdu, PduSig::kFlags) | linkFlags);
      ose::put32(pdu, PduSig::kIpFlags, ipFlags);
      ip->icmp().sendError(pdu, type, code, 0, extra);
      // sendError leaves the offending packet with its caller, so it is freed here whether or not
      // an error went out.
      ose::free_buf(&pdu);
    });
  }
  void setCfg(uint32_t field, bool on) {
    EXPECT_EQ(row(cairn::CAIRN_MODIFY, "icmp_cfg",
                  [&](cairn::cairn_SignalBuffer& b) {
                    // The fields are tagged from 256 on, so field 4, the replies to mask requests,
                    // is tag 260.
                    b.putTag(256 + field);
                    cairn::toSignal(on, b);
                  })
                  .result,
              0u);
  }
  uint32_t eth1 = 0;
};

// What a received message does.
struct RxCase {
  const char* what;
  IpFields packet;
  // An empty optional is needed for no reply, because 0 is itself a type, that of the echo reply.
  std::optional<uint8_t> reply;  // the type of the reply the layer sends
  bool up = false;               // passed on to the socket layer
  uint32_t inErrors = 0;
  int counted = -1;  // the type counted in, -1 none
};

TEST_F(Icmp, ReceivedMessagesAreAnsweredPassedUpOrDroppedByTheirType) {
  // Seven bytes, an odd length on purpose: the checksum then has to deal with a last byte that has
  // no partner.
  const std::vector<uint8_t> data = {'p', 'i', 'n', 'g', 1, 2, 3};
  // The 4-byte message has a correct checksum, 0x0800 + 0xF7FF = 0xFFFF, so its length alone makes
  // it an error. Echo replies go up for the identifiers 0 and 0x8000 but not for 5, which is
  // ping's. A mask request is answered on the sender's own subnet and passed up from afar. Types
  // 1, 2, 6, 7 and 19 count as errors and still go up.
  const std::vector<RxCase> cases = {
      {"an echo request", icmpFrom(kPeer, message(8, 0, 0x00070001, data)), 0, false, 0, 8},
      {"an echo request from afar", icmpFrom(kFar, message(8, 0, 0x00070002, data)), 0, false, 0, 8},
      {"a bad checksum", icmpFrom(kPeer, message(8, 0, 0x00070003, data, true)), {}, false, 1, -1},
      {"4 bytes", icmpFrom(kPeer, {8, 0, 0xF7, 0xFF}), {}, false, 1, -1},
      {"an echo reply of identifier 0", icmpFrom(kPeer, message(0, 0, 0x00000001)), {}, true, 0, 0},
      {"an echo reply of identifier 0x8000", icmpFrom(kPeer, message(0, 0, 0x80000001)), {}, true, 0, 0},
      {"an echo reply for ping", icmpFrom(kPeer, message(0, 0, 0x00050001)), {}, false, 0, 0},
      {"a mask request", icmpFrom(kPeer, message(17, 0, 0x00090001, {0, 0, 0, 0})), 18, false, 0, 17},
      {"a mask request from afar", icmpFrom(kFar, message(17, 0, 0x00090002, {0, 0, 0, 0})), {}, true, 0, 17},
      {"a short mask request", icmpFrom(kPeer, message(17, 0, 0x00090003)), {}, false, 1, 17},
      {"a timestamp request", icmpFrom(kPeer, message(13, 0, 0x000A0001, std::vector<uint8_t>(12))), {}, true, 0, 13},
      {"a destination unreachable", icmpFrom(kPeer, message(3, 1, 0, std::vector<uint8_t>(28))), {}, true, 0, 3},
      {"type 1", icmpFrom(kPeer, message(1, 0, 0)), {}, true, 1, 1},
      {"type 2", icmpFrom(kPeer, message(2, 0, 0)), {}, true, 1, 2},
      {"type 6", icmpFrom(kPeer, message(6, 0, 0)), {}, true, 1, 6},
      {"type 7", icmpFrom(kPeer, message(7, 0, 0)), {}, true, 1, 7},
      {"type 19", icmpFrom(kPeer, message(19, 0, 0)), {}, true, 1, -1},
  };
  run({}, [&] {
    ASSERT_NO_FATAL_FAILURE(start());
    for (const RxCase& c : cases) {
      SCOPED_TRACE(c.what);
      const IcmpCounters before = icmpCounters();
      const size_t sent = sentByAgent().size(), up = deliveredUp().size();
      // Even the packets from the far address come in by port 1, so the answer's way out is found
      // from the address and not from the arrival.
      fromAgent(kIsCp, c.packet, eth1);
      const IcmpCounters after = icmpCounters();
      EXPECT_EQ(after.inMsgs - before.inMsgs, 1u);
      EXPECT_EQ(after.inErrors - before.inErrors, c.inErrors);
      // All the types are compared, not just the expected one, so a message counted under a wrong
      // type shows up. With -1 no index matches and each difference must be 0.
      for (uint8_t t = 0; t < IcmpCounters::kTypes; ++t)
        EXPECT_EQ(after.inByType[t] - before.inByType[t], t == c.counted ? 1u : 0u) << "type " << int(t);
      EXPECT_EQ(deliveredUp().size() - up, c.up ? 1u : 0u);
      const auto out = sentSince(sent);
      ASSERT_EQ(out.size(), c.reply ? 1u : 0u);
      if (!c.reply) continue;
      const std::vector<uint8_t>& r = out[0];
      EXPECT_EQ(r[0], 0x45);
      EXPECT_EQ(r[8], 64) << "the layer's TTL";
      EXPECT_EQ(r[9], 1);
      EXPECT_EQ(ose::get32(r.data(), 12), kOwn);
      EXPECT_EQ(ose::get32(r.data(), 16), c.packet.src);
      EXPECT_TRUE(checksumVerifies(r.data()));
      // The ICMP length is the total length less the plain 20-byte IP header, which the first byte
      // 0x45 has confirmed.
      const size_t icmpLength = ose::get16(r.data(), 2) - 20;
      EXPECT_EQ(r[20], *c.reply);
      // Summed over a message that includes its own checksum, the result is 0 when the checksum is
      // right.
      EXPECT_EQ(IcmpImpl::icmp_cksum(r.data() + 20, icmpLength), 0);
      EXPECT_EQ(ose::get32(r.data(), 24), ose::get32(c.packet.payload.data(), 4)) << "identifier and sequence kept";
      if (*c.reply == 0) {
        EXPECT_EQ(std::vector<uint8_t>(r.begin() + 28, r.end()), data);
        EXPECT_EQ(after.outByType[0] - before.outByType[0], 1u);
      } else {
        // A mask reply is the 8-byte head and the 4-byte mask.
        EXPECT_EQ(icmpLength, 12u);
        EXPECT_EQ(ose::get32(r.data(), 28), 0xFFFFFF00u) << "the mask of the sender's subnet";
        EXPECT_EQ(after.outByType[18] - before.outByType[18], 1u);
      }
    }
    // Eight of the cases count an input error, but the event is raised for just two.
    EXPECT_EQ(texts(vipr_evt_bad_icmp.id).size(), 2u);
  });
}

// A request whose reply is turned off is counted and then dropped. It must not be passed up as the
// mask request from afar is.
TEST_F(Icmp, TheSettingsTurnTheRepliesOffAndALengthPastThePacketIsAnError) {
  run({}, [&] {
    ASSERT_NO_FATAL_FAILURE(start());
    setCfg(0, false);  // replyToEchos
    setCfg(4, false);  // replyToMasks
    const IcmpCounters before = icmpCounters();
    const size_t sent = sentByAgent().size(), up = deliveredUp().size();
    fromAgent(kIsCp, icmpFrom(kPeer, message(8, 0, 0x00070001)), eth1);
    fromAgent(kIsCp, icmpFrom(kPeer, message(17, 0, 0x00090001, {0, 0, 0, 0})), eth1);
    EXPECT_EQ(sentSince(sent).size(), 0u);
    EXPECT_EQ(deliveredUp().size(), up) << "dropped, not passed on";
    const IcmpCounters after = icmpCounters();
    EXPECT_EQ(after.inByType[8] - before.inByType[8], 1u) << "still counted";
    EXPECT_EQ(after.inByType[17] - before.inByType[17], 1u);

    // Read where the layer hands it over: a total length beyond the packet.
    bool taken = false;
    // This packet is handed straight to icmp_rxPdu with a claimed length of 400 bytes, far more
    // than it has. The method takes it over: it returns true and clears the caller's pointer, so
    // the test must not free it.
    act([&] {
      IpFields p = icmpFrom(kPeer, message(8, 0, 0x00070001));
      p.totalLength = 400;
      ose::SIGNAL* pdu = ipPacket(p, 0, 0);
      auto& lif = *static_cast<ViprDnlink*>(ip->l_findIfConn({ethPort(1)}));
      taken = ip->icmp().icmp_rxPdu(&pdu, lif);
      EXPECT_EQ(pdu, nullptr) << "freed";
    });
    EXPECT_TRUE(taken);
    // The comparison is with the snapshot taken after the two dropped requests, so the one error
    // can come just from the direct call.
    EXPECT_EQ(icmpCounters().inErrors - after.inErrors, 1u);
  });
}

// An error asked of ICMP, and whether it goes.
struct ErrorCase {
  // The flags default to 0, so a case names them just when the refusal is to come from how the
  // packet arrived.
  const char* what;
  IpFields offending;
  uint8_t type, code;
  bool sent;
  uint32_t linkFlags = 0, ipFlags = 0;
};

TEST_F(Icmp, AnErrorIsSentOnlyAboutWhatMayHaveOne) {
  const IpFields udp = with([](IpFields& p) {
    p.src = kFar;
    p.dst = 0x0A0109FE;
  });
  const auto about = [&](std::vector<uint8_t> icmp) {
    return with([&](IpFields& p) {
      p.src = kFar;
      p.protocol = 1;
      p.payload = std::move(icmp);
    });
  };
  // Errors are refused about other errors, but a redirect about one still goes. Queries and
  // replies may have one. In the fragment field 0x0001 is an offset beyond the start, 0x8000 the
  // reserved bit and 0x2000 a first fragment with more to come, the one of the three that is
  // allowed. 0x44 claims a header of 4 words, 16 bytes, below the minimum of 20.
  const std::vector<ErrorCase> cases = {
      {"time exceeded about a datagram", udp, 11, 0, true},
      {"unreachable, off by default", udp, 3, 1, false},
      {"parameter problem, off by default", udp, 12, 20, false},
      {"about an echo request", about(message(8, 0, 0)), 11, 0, true},
      {"about an echo reply", about(message(0, 0, 0)), 11, 0, true},
      {"about a mask reply", about(message(18, 0, 0)), 11, 0, true},
      {"about an error", about(message(3, 1, 0)), 11, 0, false},
      {"a redirect about an error", about(message(11, 0, 0)), 5, 1, true},
      {"a link-layer broadcast", udp, 11, 0, false, PduSig::kBroadcast},
      {"a link-layer multicast", udp, 11, 0, false, PduSig::kMulticast},
      {"an IP broadcast", udp, 11, 0, false, 0, 0x10000000},
      {"a directed broadcast", udp, 11, 0, false, 0, 0x20000000},
      {"a multicast", udp, 11, 0, false, 0, 0x40000000},
      {"a second fragment", with([](IpFields& p) { p.fragment = 0x0001; }), 11, 0, false},
      {"the reserved flag", with([](IpFields& p) { p.fragment = 0x8000; }), 11, 0, false},
      {"a first fragment", with([](IpFields& p) { p.fragment = 0x2000; }), 11, 0, true},
      {"a header of 16 bytes", with([](IpFields& p) { p.verIhl = 0x44; }), 11, 0, false},
  };
  run({}, [&] {
    ASSERT_NO_FATAL_FAILURE(start());
    for (const ErrorCase& c : cases) {
      SCOPED_TRACE(c.what);
      IpFields offending = c.offending;
      // All cases get a source that has a route. Otherwise an error could be missing for lack of a
      // way back and the case would pass for the wrong reason.
      offending.src = kFar;
      const size_t sent = sentByAgent().size();
      askError(offending, c.type, c.code, 0, c.linkFlags, c.ipFlags);
      EXPECT_EQ(sentSince(sent).size(), c.sent ? 1u : 0u);
    }
    // The settings open the gated types.
    setCfg(1, true);   // sendDestUnreachs
    setCfg(3, true);   // sendParamProbs
    setCfg(2, false);  // sendTimeExceeds
    // Types 3 and 12 were refused about the same datagram with the default settings, so the
    // settings alone make the difference.
    for (uint8_t type : {3, 12}) {
      const size_t sent = sentByAgent().size();
      askError(udp, type, 1);
      EXPECT_EQ(sentSince(sent).size(), 1u) << int(type);
    }
    const size_t sent = sentByAgent().size();
    // The same call produced an error in the first case above, before the setting was changed.
    askError(udp, 11, 0);
    EXPECT_EQ(sentSince(sent).size(), 0u) << "time exceeded turned off";
  });
}

// A quote of 548 bytes, the 8-byte ICMP head and the 20-byte IP header make 576, the datagram size
// that every IPv4 host must accept.
TEST_F(Icmp, AnErrorQuotesAtMost548BytesUnderAPlainHeaderWithItsPointerOrMtu) {
  run({}, [&] {
    ASSERT_NO_FATAL_FAILURE(start());
    // Types 3 and 12 are off by default and have to be opened first, or two of the cases would
    // send nothing.
    setCfg(1, true);
    setCfg(3, true);
    const IcmpCounters before = icmpCounters();
    struct Case {
      const char* what;
      IpFields offending;
      uint8_t type, code;
      uint32_t extra;
      size_t quoted;
      // What this word holds depends on the type: the pointer in its top byte for type 12, the MTU
      // in its low half for a needed fragmentation, the gateway's address for a redirect, and 0
      // for time exceeded.
      uint32_t rest;  // the word after the checksum
      uint8_t code_;  // the code sent
    };
    // 980 bytes of payload and the 20-byte header make 1000, well beyond the limit, so the quote
    // is cut.
    const IpFields big = with([](IpFields& p) {
      p.src = kFar;
      p.payload = std::vector<uint8_t>(980, 0xAB);
    });
    const IpFields small = with([](IpFields& p) { p.src = kFar; });
    // 0x46 stands for a header of 6 words. The quote is thus 24 + 8 = 32 bytes, against 28 for the
    // small datagram, while the error's own header stays at 20 bytes.
    const IpFields options = with([](IpFields& p) {
      p.src = kFar;
      p.verIhl = 0x46;
    });
    // For the parameter problem the caller passes the pointer as the code: 20 goes in as the code
    // and comes out as 20 << 24 in the rest word, with the code sent as 0.
    const Case cases[] = {
        {"a big datagram", big, 11, 0, 0, 548, 0, 0},
        {"a small one", small, 11, 0, 0, 28, 0, 0},
        {"options", options, 12, 20, 0, 32, 20u << 24, 0},
        {"fragmentation needed", small, 3, 4, 1400, 28, 1400, 4},
        {"a redirect", small, 5, 1, 0x0A010105, 28, 0x0A010105, 1},
    };
    for (const Case& c : cases) {
      SCOPED_TRACE(c.what);
      const size_t sent = sentByAgent().size();
      askError(c.offending, c.type, c.code, c.extra);
      const auto out = sentSince(sent);
      ASSERT_EQ(out.size(), 1u);
      const std::vector<uint8_t>& e = out[0];
      EXPECT_EQ(e[0], 0x45) << "a plain 20-byte header";
      // The total length adds the error's 20-byte IP header and 8-byte ICMP head: 548 + 28 = 576
      // for the big datagram, 28 + 28 = 56 for the small one.
      EXPECT_EQ(ose::get16(e.data(), 2), c.quoted + 28);
      EXPECT_EQ(e[8], 64);
      EXPECT_EQ(e[9], 1);
      EXPECT_EQ(ose::get32(e.data(), 12), 0x0A020201u) << "the layer's address toward the destination";
      EXPECT_EQ(ose::get32(e.data(), 16), kFar);
      EXPECT_TRUE(checksumVerifies(e.data()));
      EXPECT_EQ(e[20], c.type);
      EXPECT_EQ(e[21], c.code_);
      EXPECT_EQ(ose::get32(e.data(), 24), c.rest);
      EXPECT_EQ(IcmpImpl::icmp_cksum(e.data() + 20, c.quoted + 8), 0);
      EXPECT_EQ(e[28], c.offending.verIhl) << "the quote starts with the offending header";
    }
    const IcmpCounters after = icmpCounters();
    // The five cases are two of type 11 and one each of types 12, 3 and 5.
    EXPECT_EQ(after.outMsgs - before.outMsgs, 5u);
    EXPECT_EQ(after.outByType[11] - before.outByType[11], 2u);
    EXPECT_EQ(after.outByType[12] - before.outByType[12], 1u);
    EXPECT_EQ(after.outByType[3] - before.outByType[3], 1u);
    EXPECT_EQ(after.outByType[5] - before.outByType[5], 1u);
  });
}

TEST_F(Icmp, AnEchoRequestCarriesItsSendTimeAndPattern) {
  run({}, [&] {
    ASSERT_NO_FATAL_FAILURE(start());
    struct Case {
      uint16_t size;
      std::vector<uint8_t> pattern;
      bool dontFragment;
    };
    // The sizes cover data too short for the send time, a pattern that has to repeat, and a
    // default filling longer than 256 bytes.
    const Case cases[] = {{0, {}, false}, {10, {'a', 'b', 'c'}, true}, {300, {}, false}};
    for (const Case& c : cases) {
      SCOPED_TRACE(c.size);
      const size_t sent = sentByAgent().size();
      uint32_t result = 1;
      ose::OSTICK when = 0;
      act([&] {
        // The time is read in the same act just before the call, so that it can be compared
        // exactly with the one in the packet.
        when = ose::get_ticks();
        result =
            ip->icmp().icmp_sendEchoRqst(0, kFar, c.size, 33, 0x10, c.dontFragment, 0x1234, 7,
                                         c.pattern.empty() ? nullptr : c.pattern.data(), uint32_t(c.pattern.size()));
      });
      EXPECT_EQ(result, IcmpImpl::kSent);
      const auto out = sentSince(sent);
      ASSERT_EQ(out.size(), 1u);
      const std::vector<uint8_t>& e = out[0];
      // The send time takes the first 4 data bytes, so a request of size 0 still carries 4 and is
      // 32 bytes long in all.
      const size_t dataBytes = std::max<size_t>(c.size, 4);
      EXPECT_EQ(ose::get16(e.data(), 2), dataBytes + 28);
      EXPECT_EQ(e[1], 0x10);
      EXPECT_EQ(ose::get16(e.data(), 6), c.dontFragment ? 0x4000 : 0);
      EXPECT_EQ(e[8], 33);
      EXPECT_EQ(ose::get32(e.data(), 12), 0x0A020201u) << "the layer chose the source";
      EXPECT_EQ(e[20], 8);
      EXPECT_EQ(ose::get16(e.data(), 24), 0x1234);
      EXPECT_EQ(ose::get16(e.data(), 26), 7);
      EXPECT_EQ(ose::get32(e.data(), 28), uint32_t(when * ose::system_tick())) << "the send time";
      // The pattern is counted from the start of the data, beneath the send time: with abc the
      // first visible byte, index 4, is b, as 4 % 3 = 1. Without a pattern a byte holds its own
      // index modulo 256, so byte 256 is 0 again.
      for (size_t i = 4; i < dataBytes; ++i)
        ASSERT_EQ(e[28 + i], c.pattern.empty() ? uint8_t(i) : c.pattern[i % c.pattern.size()]) << i;
      EXPECT_EQ(IcmpImpl::icmp_cksum(e.data() + 20, dataBytes + 8), 0);
    }
  });
}

// Each kind of message has its own event when it cannot be sent, and a missing buffer has another.
// Four sends fail for want of a route and the fifth for want of a buffer.
TEST_F(Icmp, WhatCannotBeSentIsCountedAndRaisedAsItsEvent) {
  run({}, [&] {
    ASSERT_NO_FATAL_FAILURE(start());
    const IcmpCounters before = icmpCounters();
    // No route toward these senders.
    fromAgent(kIsCp, icmpFrom(kLost, message(8, 0, 0x00070001)), eth1);
    EXPECT_EQ(events(vipr_evt_bad_icmp_echo_reply.id), 1);
    uint32_t result = 0;
    act([&] { result = ip->icmp().icmp_sendEchoRqst(0, kLost, 8, 64, 0, false, 1, 1, nullptr, 0); });
    EXPECT_EQ(result, IcmpImpl::kNotSent);
    EXPECT_EQ(events(vipr_evt_bad_icmp_echo_send.id), 1);
    askError(with([](IpFields& p) { p.src = kLost; }), 11, 0);
    EXPECT_EQ(events(vipr_evt_bad_icmp_error.id), 1);
    // A mask reply when the agent finds no route at all.
    auto query = agent->handlers[hal::HalViprFwdQueryReq::kNumber];
    // The sender is on the layer's own subnet, so the mask reply would normally go out. The
    // agent's route query is made to fail for this one step, and the saved handler is put back
    // right after it, since the error below needs a route again.
    agent->handlers[hal::HalViprFwdQueryReq::kNumber].handle = [](ose::SIGNAL**, ose::PROCESS) {
      return hal::test::Outcome::failed();
    };
    fromAgent(kIsCp, icmpFrom(kPeer, message(17, 0, 0x00090001, {0, 0, 0, 0})), eth1);
    agent->handlers[hal::HalViprFwdQueryReq::kNumber] = query;
    EXPECT_EQ(events(vipr_evt_bad_icmp_addr_mask_reply.id), 1);
    // No buffer for an error (a 48-byte datagram: 48 quoted, 76 sent after
    // 40 bytes of room).
    refuseBuffersOf(PduSig::kOverhead + 40 + 76);
    // 28 bytes of payload and the 20-byte header give a 48-byte datagram, which is quoted whole:
    // 48 + 8 + 20 = 76 bytes to send, the size whose buffer is being refused.
    askError(with([](IpFields& p) {
               p.src = kFar;
               p.payload = std::vector<uint8_t>(28, 0);
             }),
             11, 0);
    // Size 0 ends the refusal, so later allocations succeed again.
    refuseBuffersOf(0);
    EXPECT_EQ(events(vipr_evt_bad_icmp_alloc.id), 1);
    const IcmpCounters after = icmpCounters();
    EXPECT_EQ(after.outErrors - before.outErrors, 4u) << "every one but the buffer's";
    // A message that failed for want of a route counts as sent as well as failed, while the one
    // that got no buffer appears in neither counter.
    EXPECT_EQ(after.outMsgs - before.outMsgs, 4u);
  });
}

}  // namespace
}  // namespace strata::test
