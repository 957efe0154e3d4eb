// Ping and traceroute: the sessions on the virtual clock, with the router
// of vRouter 5 whose packets the agent carries, the requester played by a
// front end that acknowledges the push messages (or interrupts them), and
// the checks of the six tables.
#include <gtest/gtest.h>

#include <algorithm>
#include <regex>
#include <string>

#include "engine_fixture.h"
#include "ip_schema.h"
#include "strata/vipr/vipr_icmp.h"
#include "strata/vipr/vipr_ping.h"
#include "strata/vipr/vipr_ping_tables.h"

namespace strata::test {
namespace {

using cairn::test::put_u32;
using Buffer = cairn::cairn_SignalBuffer;
using Fill = std::function<void(Buffer&)>;

constexpr uint32_t kOwn = 0x0A010101;    // 10.1.1.1/24
constexpr uint32_t kPeer = 0x0A010102;   // on its subnet
constexpr uint32_t kOther = 0x0A010103;  // another host there
constexpr uint32_t kFar = 0x0A020209;    // behind port 2
constexpr uint32_t kHop = 0x0A020205;    // a router on the way
constexpr uint8_t kIsCp = 11;            // the agent's reason for the layer's own traffic
const std::string kPinging1 = "Pinging 10.1.1.2 with 56 bytes of data, request #1";  // 50 characters

// A result line starts with 50 of these to wipe the Pinging line off the requester's screen, so
// the count has to equal that line's length. It holds for the one-digit request numbers used here.
std::string backspaces(size_t n) { return std::string(n, '\b'); }

// The lines with their times in ms as "#".
std::vector<std::string> withoutTimes(std::vector<std::string> lines) {
  // Static, so the pattern is compiled once. The rest of the line, padding included, is kept and
  // still compared exactly.
  static const std::regex time(" in [0-9]+ ms");
  for (std::string& line : lines) line = std::regex_replace(line, time, " in # ms");
  return lines;
}

// The IP packets of `protocol` among what the agent was handed.
class PingTest : public EngineTest {
 protected:
  // Has to run first in a test body: eth1 and eth2 are 0 until then, and reply() and answer()
  // deliver on them. An ASSERT leaves just the function it stands in, so callers wrap this call in
  // ASSERT_NO_FATAL_FAILURE again to stop the test as well.
  void start() {
    ASSERT_NO_FATAL_FAILURE(startRouter());
    eth1 = ifIndexOf(ethPort(1)).word;
    eth2 = ifIndexOf(ethPort(2)).word;
  }
  // Rebuilt from the agent's whole record at each call, so the result is cumulative and in sending
  // order: request #n of a lone session is at index n - 1. A copy taken earlier does not grow,
  // which is why the tests call again after each step that may send.
  std::vector<std::vector<uint8_t>> sent(uint8_t protocol) const {
    std::vector<std::vector<uint8_t>> out;
    for (const auto& pdu : sentByAgent()) {
      std::vector<uint8_t> packet = ipOf(pdu);
      // The size is checked first because the protocol is byte 9 of the 20-byte IP header.
      if (packet.size() >= 20 && packet[9] == protocol) out.push_back(std::move(packet));
    }
    return out;
  }
  // 1 is ICMP and 17 is UDP: ping sends echo requests, traceroute sends UDP probes.
  std::vector<std::vector<uint8_t>> echoRequests() const { return sent(1); }
  std::vector<std::vector<uint8_t>> probes() const { return sent(17); }
  // The sender's time stamp in microseconds, the first data word of an echo request: 20 bytes of
  // IP header and 8 of ICMP header come before it.
  static uint32_t stampOf(const std::vector<uint8_t>& request) { return ose::get32(request.data(), 28); }

  // The echo reply to `request` from `from`, measured `rttMs` ago, with
  // `dataBytes` of data (-1: all of the request's).
  void reply(const std::vector<uint8_t>& request, uint32_t from = kPeer, uint32_t rttMs = 3, int dataBytes = -1,
             int sequence = -1) {
    // Cutting off the 20-byte IP header keeps the ICMP identifier and sequence number, by which
    // the reply finds its session and request.
    std::vector<uint8_t> icmp(request.begin() + 20, request.end());
    // Shortens (or pads with zeros) the data after the 8-byte ICMP header. With 2 data bytes the
    // message is 10 bytes long and has no whole time stamp.
    if (dataBytes >= 0) icmp.resize(8 + size_t(dataBytes));
    icmp[0] = 0;
    // The checksum field has to be 0 while the sum is computed. The sum is written last, after
    // type, sequence and time stamp have their final values.
    icmp[2] = icmp[3] = 0;
    if (sequence >= 0) ose::put16(icmp.data(), 6, uint16_t(sequence));
    // The round trip is made by dating the echoed stamp back, not by letting the clock run: with
    // rttMs 3 the stamp lies 3 ticks before now. The clock must already be past rttMs, or the
    // subtraction goes below zero.
    if (icmp.size() >= 12) ose::put32(icmp.data(), 8, uint32_t((ose::get_ticks() - rttMs) * ose::system_tick()));
    ose::put16(icmp.data(), 2, IcmpImpl::icmp_cksum(icmp.data(), icmp.size()));
    fromAgent(kIsCp, with([&](IpFields& p) {
                p.src = from;
                p.dst = kOwn;
                p.protocol = 1;
                // Comes back as TTL=60 in the reply lines that the tests expect.
                p.ttl = 60;
                p.payload = icmp;
              }),
              eth1);
  }
  // An ICMP message of `type` and `code` from `from` quoting `probe`.
  void answer(const std::vector<uint8_t>& probe, uint32_t from, uint8_t type, uint8_t code) {
    std::vector<uint8_t> icmp(8, 0);
    icmp[0] = type;
    icmp[1] = code;
    // Quotes the probe's 20-byte IP header and its 8-byte UDP header, the least that traceroute
    // accepts. The probe must have at least 28 bytes.
    icmp.insert(icmp.end(), probe.begin(), probe.begin() + 28);
    ose::put16(icmp.data(), 2, IcmpImpl::icmp_cksum(icmp.data(), icmp.size()));
    fromAgent(kIsCp, with([&](IpFields& p) {
                p.src = from;
                // Bytes 12 to 15 of the probe are its source address, so the answer goes back to
                // whichever address the trace was sent from.
                p.dst = ose::get32(probe.data(), 12);
                p.protocol = 1;
                p.payload = icmp;
              }),
              eth2);
    // A command's first push waits up to 50 ms for an acknowledgement.
    pass(60);
  }

  // A create of `table` from `user` (push messages taken), in `realm`.
  void create(Requester& user, const std::string& table, const Fill& fill, uint16_t flags = cairn::CAIRN_FLAG_PUSH,
              uint32_t realm = 5) {
    // The counter belongs to the test and not to the requester, so requests of several requesters
    // have different numbers, from 41 up. Because of the wait below, the first packet is already
    // 60 ms old when create() returns, and time-outs in the tests have to be reckoned from there.
    user.send(ipPid, {cairn::CAIRN_CREATE, tableId(table), realm, flags, cairn::CAIRN_SIG_VERSION, ++requestId_, fill});
    // The agent library waits up to 50 ms for the acknowledgement of a
    // command's first push.
    pass(60);
  }
  // A cast to a reference throws std::bad_cast if the layer holds another kind of table, so a
  // wrong type cannot go on as a null pointer.
  PingTbl& pingTbl() { return dynamic_cast<PingTbl&>(ip->pingTbl()); }
  TraceRtTbl& traceRtTbl() { return dynamic_cast<TraceRtTbl&>(ip->traceRtTbl()); }

  uint32_t eth1 = 0, eth2 = 0;

 private:
  uint32_t requestId_ = 40;
};

// The fields in tag order, as the codecs read them.
Fill fields(std::initializer_list<std::pair<uint32_t, uint32_t>> values) {
  // The values are copied because the array behind an initializer_list ends with the call, while
  // the returned function runs later. Sorting lets a test name fields in any order: tags 256, 260,
  // 261, 258 are written as 256, 258, 260, 261.
  std::vector<std::pair<uint32_t, uint32_t>> copy(values);
  std::sort(copy.begin(), copy.end());
  return [copy](Buffer& b) {
    for (auto [tag, value] : copy) put_u32(b, tag, value);
  };
}

// Tags of the ping and traceroute rows.
constexpr uint32_t kHost = 256, kCount = 257, kSize = 258, kIncr = 259, kTimeout = 260;
constexpr uint32_t kResult = 267, kOkExtended = 268;
// Apart from kHost, which both kinds of row share, the same numbers mean other fields here: 258 is
// the size of a ping but the time-out of a traceroute. A constant of the wrong group would compile
// and set the wrong field.
constexpr uint32_t kTrSrc = 257, kTrTimeout = 258, kTrCount = 259, kTrMin = 260, kTrMax = 261, kTrSize = 263;
constexpr uint32_t kTrResult = 264, kTrOkExtended = 265;

using PingSession = PingTest;

TEST_F(PingSession, TheDefaultsSendFiveRequestsPacedByRepliesAndTimeouts) {
  run({}, [&] {
    ASSERT_NO_FATAL_FAILURE(start());
    Requester user;
    create(user, "ipPing", fields({{kHost, kPeer}}));
    EXPECT_EQ(user.answers, std::vector<uint32_t>{cairn::CAIRN_APP_MESSAGES}) << "answered at once";
    auto requests = echoRequests();
    ASSERT_EQ(requests.size(), 1u);
    // 20 bytes of IP header + 8 of ICMP header + 56 of data.
    EXPECT_EQ(ose::get16(requests[0].data(), 2), 84) << "56 data bytes";
    EXPECT_EQ(ose::get16(requests[0].data(), 24), 1) << "the session's identifier";
    EXPECT_EQ(ose::get16(requests[0].data(), 26), 1) << "request #1";
    // #1 answered after 2 ms, #2 not, #3 to #5 after 4, 6, 8 ms.
    pass(2);
    // Read before the reply is delivered, since the pause until request #2 is counted from this
    // moment.
    ose::OSTICK replied = ose::get_ticks();
    reply(requests[0], kPeer, 2);
    // Covers the 20 ms pause with 10 ms to spare, so request #2 is 10 ms old afterwards.
    pass(30);
    requests = echoRequests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(stampOf(requests[1]), (replied + 20) * 1000) << "20 ms after the reply";
    // Request #2 is now 1990 ms old, just short of its time-out. The 40 ms that follow take it to
    // 2030 ms, past the 2000 at which #3 goes out.
    pass(1980);
    EXPECT_EQ(echoRequests().size(), 2u);
    pass(40);
    requests = echoRequests();
    ASSERT_EQ(requests.size(), 3u);
    // Stamps are in microseconds, hence the factor 1000. After a time-out the next request follows
    // at once, without the 20 ms pause that a reply brings.
    EXPECT_EQ(stampOf(requests[2]), stampOf(requests[1]) + 2000 * 1000) << "2000 ms after the unanswered one";
    for (uint16_t n = 3; n <= 5; ++n) {
      reply(echoRequests()[n - 1], kPeer, 2u * (n - 1));
      // Longer than the 20 ms pause, so request n + 1 exists when the next round indexes it.
      pass(25);
    }
    ASSERT_EQ(echoRequests().size(), 5u);
    // Longer than pause and time-out together, so a sixth request would have shown up.
    pass(3000);
    EXPECT_EQ(echoRequests().size(), 5u) << "five in all";
    const auto pinging = [](int n) { return "Pinging 10.1.1.2 with 56 bytes of data, request #" + std::to_string(n); };
    const auto replyLine = [](int n, int us) {
      return backspaces(50) + "Ping reply #" + std::to_string(n) +
             " from 10.1.1.2 ipBytes=84 time=" + std::to_string(us) + "us TTL=60\n";
    };
    // The time-out text has 37 characters and its 13 blanks bring it to 50, enough to cover the
    // Pinging line it overwrites. The average is taken over the answered requests alone: (2000 +
    // 4000 + 6000 + 8000) / 4 = 5000. The empty text at the end is the push that closes the
    // command.
    const std::vector<std::string> expected = {
        pinging(1),
        replyLine(1, 2000),
        pinging(2),
        backspaces(50) + "Ping request #2 to 10.1.1.2 timed out" + std::string(13, ' ') + "\n",
        pinging(3),
        replyLine(3, 4000),
        pinging(4),
        replyLine(4, 6000),
        pinging(5),
        replyLine(5, 8000),
        "Ping statistics for 10.1.1.2 \n     Packets: Sent = 5, Received = 4, Lost = 1 (20% loss)\n",
        "Approximate round trip times in microseconds: \n     Minimum = 2000us, Maximum = 8000us, Average = 5000us \n",
        "",
    };
    EXPECT_EQ(user.pushes, expected);
    ASSERT_FALSE(user.pushed.empty());
    EXPECT_TRUE(user.pushed.back().last);
    EXPECT_EQ(user.pushed.back().result, 0u) << "replies came";
    // The first session of a fresh table has identifier 1, as its request showed.
    act([&] { EXPECT_EQ(pingTbl().find(1), nullptr) << "the stopped session is deleted"; });
  });
}

TEST_F(PingSession, AGrowingSizeStopsAt1472WhileTheLineNamesTheConfiguredSize) {
  run({}, [&] {
    ASSERT_NO_FATAL_FAILURE(start());
    Requester user;
    create(user, "ipPing", fields({{kHost, kPeer}, {kCount, 3}, {kSize, 1400}, {kIncr, 100}}));
    for (size_t n = 0; n < 3; ++n) {
      ASSERT_EQ(echoRequests().size(), n + 1);
      reply(echoRequests()[n]);
      pass(25);
    }
    const auto requests = echoRequests();
    ASSERT_EQ(requests.size(), 3u);
    EXPECT_EQ(ose::get16(requests[0].data(), 2), 1400 + 28);
    // 1400 + 100 would be 1500 bytes of data; the cap of 1472 makes the whole IP packet 1500 bytes
    // with its 28 bytes of headers. The third request stays at the cap.
    EXPECT_EQ(ose::get16(requests[1].data(), 2), 1472 + 28) << "1500 capped";
    EXPECT_EQ(ose::get16(requests[2].data(), 2), 1472 + 28);
    // Each answered request gives two pushes, its Pinging line and its result, so the line of
    // request #3 is at index 4.
    ASSERT_GE(user.pushes.size(), 5u);
    EXPECT_EQ(user.pushes[4], "Pinging 10.1.1.2 with 1400 bytes of data, request #3");
  });
}

TEST_F(PingSession, LateForeignAndStrayRepliesAreReportedAndOnlyTheCurrentOneCounts) {
  run({}, [&] {
    ASSERT_NO_FATAL_FAILURE(start());
    Requester user;
    pass(3000);  // a clock past the late reply's time stamp
    create(user, "ipPing", fields({{kHost, kPeer}, {kCount, 2}}));
    const auto first = echoRequests()[0];
    // Together with the 60 ms in create() this makes 2070 ms: request #1 has timed out at 2000 and
    // #2 has been waiting for 70 ms. The four replies below therefore all meet request #2 or a
    // session that has ended, and their order matters.
    pass(2010);
    ASSERT_EQ(echoRequests().size(), 2u);
    reply(echoRequests()[1], kOther);           // another host
    reply(first, kPeer);                        // after its time-out
    // The stamp says 2500 ms, more than the 2000 ms time-out, but the timer for #2 has not expired
    // yet. The reply is marked late and still counts as received, and being the answer to the last
    // request it ends the session.
    reply(echoRequests()[1], kPeer, 2500);      // measured past the time-out, before the timer
    reply(echoRequests()[1], kPeer, 1, -1, 2);  // the session has stopped
    pass(10);
    // A reply that is ignored first ends the open Pinging line with a single newline. From then on
    // there is nothing to wipe, so the lines after it have no backspaces, not even the one for the
    // reply that counts.
    const std::vector<std::string> expected = {
        kPinging1,
        backspaces(50) + "Ping request #1 to 10.1.1.2 timed out" + std::string(13, ' ') + "\n",
        "Pinging 10.1.1.2 with 56 bytes of data, request #2",
        "\n",
        "Ping reply #2 from 10.1.1.3 ignored...expected #2, from 10.1.1.2\n",
        "Ping reply #1 from 10.1.1.2 ignored...expected #2\n",
        "Ping reply #2 from 10.1.1.2 ipBytes=84 time=2500000us TTL=60 (late)\n",
        "Ping statistics for 10.1.1.2 \n     Packets: Sent = 2, Received = 1, Lost = 1 (50% loss)\n",
        std::string("Approximate round trip times in microseconds: \n     Minimum = 2500000us, Maximum = 2500000us, ") +
            "Average = 2500000us \n",
        "",
    };
    EXPECT_EQ(user.pushes, expected) << "a reply after the end finds no session";
  });
}

TEST_F(PingSession, NoReplyIsAllLostAndTheCommandFails) {
  run({}, [&] {
    ASSERT_NO_FATAL_FAILURE(start());
    Requester user;
    create(user, "ipPing", fields({{kHost, kPeer}, {kCount, 2}, {kTimeout, 100}}));
    // With the 60 ms in create() 360 ms go by, enough for two time-outs of 100 ms each.
    pass(300);
    // Two Pinging lines, two time-outs, the statistics and the closing push. The round-trip line
    // is left out, as there is no time to give a minimum or average of.
    ASSERT_EQ(user.pushes.size(), 6u);
    EXPECT_EQ(user.pushes[4],
              "Ping statistics for 10.1.1.2 \n     Packets: Sent = 2, Received = 0, Lost = 2 (100% loss)\n");
    const Requester::Push& last = user.pushed.back();
    EXPECT_EQ(last.text, "") << "no round-trip line";
    EXPECT_TRUE(last.last);
    EXPECT_EQ(last.result, cairn::CAIRN_CMD_FAILED);
    EXPECT_EQ(last.value, 2u) << "No replies received from host within timeout period.";
  });
}

TEST_F(PingSession, ASecondPingOfTheRequesterEndsTheFirstWithoutResults) {
  run({}, [&] {
    ASSERT_NO_FATAL_FAILURE(start());
    Requester user;
    create(user, "ipPing", fields({{kHost, kPeer}}));
    // The same requester again: the new session replaces the old one, which pushes a blank line
    // instead of statistics and then its closing push. Only after that does the new session's
    // first line appear.
    create(user, "ipPing", fields({{kHost, kFar}}));
    ASSERT_GE(user.pushes.size(), 4u);
    EXPECT_EQ(user.pushes[1], " \n");
    EXPECT_TRUE(user.pushed[2].last) << "the first command's end";
    EXPECT_EQ(user.pushes[3], "Pinging 10.2.2.9 with 56 bytes of data, request #1");
    EXPECT_EQ(user.answers, (std::vector<uint32_t>{4, 4}));
    act([&] {
      // The sessions were given identifiers 1 and 2. The first is deleted and not merely stopped.
      EXPECT_EQ(pingTbl().find(1), nullptr);
      ASSERT_NE(pingTbl().find(2), nullptr);
      EXPECT_TRUE(pingTbl().find(2)->running());
    });
    const auto requests = echoRequests();
    EXPECT_EQ(ose::get16(requests.back().data(), 24), 2);
  });
}

TEST_F(PingSession, IdentifiersRunFrom1To32767) {
  run({}, [&] {
    ASSERT_NO_FATAL_FAILURE(start());
    // The next identifier is one above the last: 32766 gives 32767, and after that the count
    // starts again at 1, leaving out 0.
    act([&] { pingTbl().setLastIdentifier(32766); });
    // Two requesters, because a second ping from the same one would end the first session.
    Requester a, b;
    create(a, "ipPing", fields({{kHost, kPeer}}));
    create(b, "ipPing", fields({{kHost, kPeer}}));
    const auto requests = echoRequests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(ose::get16(requests[0].data(), 24), 32767);
    EXPECT_EQ(ose::get16(requests[1].data(), 24), 1);
  });
}

TEST_F(PingSession, AnInterruptStopsTheSession) {
  run({}, [&] {
    ASSERT_NO_FATAL_FAILURE(start());
    Requester user;
    user.interruptAt = 0;
    create(user, "ipPing", fields({{kHost, kPeer}}));
    reply(echoRequests()[0]);
    // Outlasts both the 20 ms pause after a reply and the 2000 ms time-out, so neither can hide a
    // further request.
    pass(3000);
    EXPECT_EQ(echoRequests().size(), 1u) << "nothing more sent";
    ASSERT_EQ(user.pushes.size(), 4u);
    // The blank line stands where the statistics would be, as it does for a session that is
    // replaced.
    EXPECT_EQ(user.pushes[2], " \n") << "no results";
    EXPECT_EQ(user.pushed[3].result, cairn::CAIRN_CMD_FAILED) << "the interrupted reply was not counted";
  });
}

TEST_F(PingSession, AShortReplyHasNoRoundTrip) {
  run({}, [&] {
    ASSERT_NO_FATAL_FAILURE(start());
    Requester user;
    create(user, "ipPing", fields({{kHost, kPeer}, {kCount, 1}}));
    // Two data bytes leave no room for the 4-byte time stamp, so the reply is accepted with a time
    // of 0. Its IP length is 20 + 8 + 2 = 30.
    reply(echoRequests()[0], kPeer, 3, 2);
    ASSERT_GE(user.pushes.size(), 2u);
    EXPECT_EQ(user.pushes[1], backspaces(50) + "Ping reply #1 from 10.1.1.2 ipBytes=30 time=0us TTL=60\n");
  });
}

TEST_F(PingSession, AWebPingAnswersOnceWithItsTextCutAt999Characters) {
  run({}, [&] {
    ASSERT_NO_FATAL_FAILURE(start());
    Requester web;
    // Flags 0: without push messages the session collects its text and returns it in a single row
    // at the end. The first nine reply lines have 58 characters and the other eleven 59, in all
    // 1171, so the limit of 999 cuts the text before the statistics.
    create(web, "webIpPing", fields({{kHost, kPeer}, {kCount, 20}}), 0);
    for (size_t n = 0; n < 20; ++n) {
      ASSERT_EQ(echoRequests().size(), n + 1);
      reply(echoRequests()[n]);
      pass(25);
    }
    EXPECT_TRUE(web.pushes.empty());
    ASSERT_EQ(web.rows.size(), 1u);
    EXPECT_EQ(web.rows[0].result, 0u);
    const std::string text = web.rows[0].text(kResult);
    EXPECT_EQ(text.size(), 999u);
    // Searching backwards from position 0 can match nowhere but at the start, so this tests a
    // prefix.
    EXPECT_EQ(text.rfind("Ping reply #1 from 10.1.1.2 ipBytes=84 time=3000us TTL=60\n", 0), 0u)
        << "no Pinging line, no backspaces";
    EXPECT_EQ(web.rows[0].u32(kOkExtended), 0u);

    Requester silent;
    create(silent, "webIpPing", fields({{kHost, kPeer}, {kCount, 1}, {kTimeout, 100}}), 0);
    pass(200);
    ASSERT_EQ(silent.rows.size(), 1u);
    // The time-out line has neither the backspaces nor the 13 blanks of the pushed form, as no
    // Pinging line has to be covered.
    EXPECT_EQ(silent.rows[0].text(kResult),
              "Ping request #1 to 10.1.1.2 timed out\nPing statistics for 10.1.1.2 \n     Packets: Sent = 1, Received "
              "= 0, Lost = 1 (100% loss)\n");
    // A web ping without replies reports its failure in this field, which is 0 when replies came.
    EXPECT_EQ(silent.rows[0].u32(kOkExtended), uint32_t(cairn::CAIRN_CONTINUE_QUERY));
  });
}

// ---------------------------------------------------------------------------
// Traceroute

using TraceRtSession = PingTest;

TEST_F(TraceRtSession, TheProbesOfAHopShareTheirSourcePortAndStepTheDestination) {
  run({}, [&] {
    ASSERT_NO_FATAL_FAILURE(start());
    Requester user;
    create(user, "ipTraceRt", fields({{kHost, kFar}, {kTrCount, 3}, {kTrMax, 2}}));
    for (size_t n = 0; n < 3; ++n) {
      ASSERT_EQ(probes().size(), n + 1);
      // Type 11 code 0 says that the TTL ran out in transit. Each answer makes the trace send its
      // next probe at once, so the following round finds one more.
      answer(probes()[n], kHop, 11, 0);
    }
    auto sent = probes();
    ASSERT_EQ(sent.size(), 4u);
    for (size_t n = 0; n < 3; ++n) {
      SCOPED_TRACE(n);
      EXPECT_EQ(sent[n][8], 1) << "TTL";
      // The source port is the session's identifier 0xc000 plus the TTL: 0xc001 for hop 1 and
      // 0xc002 for hop 2. The probes of one hop differ in the destination port, which starts again
      // from 33434 at each hop.
      EXPECT_EQ(ose::get16(sent[n].data(), 20), 0xc001) << "identifier + TTL";
      EXPECT_EQ(ose::get16(sent[n].data(), 22), 33434 + n);
      EXPECT_EQ(ose::get16(sent[n].data(), 2), 40 + 28);
      EXPECT_EQ(ose::get16(sent[n].data(), 24), 48) << "UDP length";
      // Byte 39 is the last of the 40 data bytes, which begin after 28 bytes of headers.
      EXPECT_EQ(sent[n][28 + 39], 39) << "data byte i is i";
    }
    EXPECT_EQ(sent[3][8], 2);
    EXPECT_EQ(ose::get16(sent[3].data(), 20), 0xc002) << "the next hop, the next source port";
    EXPECT_EQ(ose::get16(sent[3].data(), 22), 33434);
    // Type 3 code 3, port unreachable, coming from the target means that it was reached. The trace
    // still sends the remaining probes of this hop before it finishes.
    answer(sent[3], kFar, 3, 3);
    // Read anew, since this probe was sent after the copy above was taken.
    answer(probes()[4], kFar, 3, 3);
    answer(probes()[5], kFar, 3, 3);
    const std::vector<std::string> expected = {
        " hopping        10.2.2.5 on hop #1   sequence #1  in # ms\n",
        " hopping        10.2.2.5 on hop #1   sequence #2  in # ms\n",
        " hopping        10.2.2.5 on hop #1   sequence #3  in # ms\n",
        " reached        10.2.2.9 on hop #2   sequence #1  in # ms\n",
        " reached        10.2.2.9 on hop #2   sequence #2  in # ms\n",
        " reached        10.2.2.9 on hop #2   sequence #3  in # ms\n",
        "TraceRoute to 10.2.2.9 Finished\n",
        "",
    };
    EXPECT_EQ(withoutTimes(user.pushes), expected);
    EXPECT_EQ(user.pushed.back().result, 0u);
  });
}

TEST_F(TraceRtSession, TheTargetAtTheFirstHopEndsTheTraceWithSuccess) {
  run({}, [&] {
    ASSERT_NO_FATAL_FAILURE(start());
    Requester user;
    // Without kTrCount a hop gets one probe, so one answer from the target is enough to finish.
    create(user, "ipTraceRt", fields({{kHost, kFar}}));
    pass(7);
    answer(probes()[0], kFar, 3, 3);
    // The probe went at the create, 60 + 7 ms before the answer.
    EXPECT_EQ(user.pushes, (std::vector<std::string>{" reached        10.2.2.9 on hop #1   sequence #1  in 67 ms\n",
                                                     "TraceRoute to 10.2.2.9 Finished\n", ""}));
    EXPECT_EQ(user.pushed.back().result, 0u);
    EXPECT_EQ(probes().size(), 1u);
  });
}

TEST_F(TraceRtSession, ASilentTargetEndsAfterTheLastTtlEvenAt255) {
  run({}, [&] {
    ASSERT_NO_FATAL_FAILURE(start());
    Requester user;
    create(user, "ipTraceRt", fields({{kHost, kFar}, {kTrMin, 253}, {kTrMax, 255}, {kTrTimeout, 100}}));
    // Three hops of 100 ms each end well within this time. 255 is the highest value of the 8-bit
    // TTL field: a count that ran on would start again at 0, and there would be more than three
    // probes.
    pass(1000);
    const auto sent = probes();
    ASSERT_EQ(sent.size(), 3u);
    EXPECT_EQ(sent[2][8], 255);
    ASSERT_EQ(user.pushes.size(), 5u);
    EXPECT_EQ(user.pushes[2], " timeout --------------- on hop #255 sequence #1  (timed out)\n");
    EXPECT_EQ(user.pushes[3], "TraceRoute to 10.2.2.9 Finished\n");
    EXPECT_EQ(user.pushed[4].result, cairn::CAIRN_CMD_FAILED);
    EXPECT_EQ(user.pushed[4].value, 6u) << "Target not found within maximum TTL.";
  });
}

TEST_F(TraceRtSession, OnlyAnswersQuotingAWholeProbeAreTaken) {
  run({}, [&] {
    ASSERT_NO_FATAL_FAILURE(start());
    Requester user;
    create(user, "ipTraceRt", fields({{kHost, kFar}}));
    const auto probe = probes()[0];
    // Code 1 is also a time exceeded, but for reassembly, and it says nothing about a hop. The
    // trace goes on waiting for its first probe, which the cases below rely on.
    answer(probe, kHop, 11, 1);
    EXPECT_TRUE(user.pushes.empty()) << "a reassembly time exceeded";
    // Made by hand: the ICMP message's bytes after the IP header.
    const auto quoting = [&](size_t quotedBytes, uint8_t verIhl, uint16_t quotedLength) {
      std::vector<uint8_t> icmp(8, 0);
      icmp[0] = 11;
      icmp.insert(icmp.end(), probe.begin(), probe.begin() + std::min<size_t>(quotedBytes, probe.size()));
      icmp[8] = verIhl;
      ose::put16(icmp.data(), 10, quotedLength);
      return icmp;
    };
    struct Case {
      const char* what;
      std::vector<uint8_t> icmp;
      bool taken;
    };
    // 0x46 announces a 24-byte header, so the UDP header would not start at byte 20. The accepted
    // case has to come last, because it uses up the probe that the others quote.
    const Case cases[] = {
        {"the ports cut off", quoting(24, 0x45, 68), false},
        {"quoted options", quoting(28, 0x46, 68), false},
        {"a quoted length below 28", quoting(28, 0x45, 27), false},
        {"a whole probe", quoting(28, 0x45, 68), true},
    };
    for (const Case& c : cases) {
      SCOPED_TRACE(c.what);
      bool taken = false;
      act([&] {
        ose::SIGNAL* pdu = ipPacket(with([&](IpFields& p) {
                                      p.src = kHop;
                                      p.dst = kOwn;
                                      p.protocol = 1;
                                      p.payload = c.icmp;
                                    }),
                                    0, 0);
        taken = traceRtTbl().rxReply(&pdu);
        // rxReply() gets the address of the pointer and may take the buffer over. What is still
        // set afterwards belongs to the test and is freed here.
        if (pdu) ose::free_buf(&pdu);
      });
      EXPECT_EQ(taken, c.taken);
    }
    // One line in all, from the accepted case. The refused messages leave no trace with the
    // requester.
    EXPECT_EQ(user.pushes.size(), 1u);
  });
}

TEST_F(TraceRtSession, IdentifiersStepBy256From0xc000To0xff00) {
  run({}, [&] {
    ASSERT_NO_FATAL_FAILURE(start());
    std::vector<uint16_t> given;
    act([&] {
      // Seven different requesters, so that no start replaces the session of an earlier one. The
      // step of 256 leaves the low byte for the TTL: the ports of 0xc000 reach up to 0xc0ff at TTL
      // 255, and the next session begins at 0xc100.
      for (ose::PROCESS requester = 1; requester <= 7; ++requester) {
        traceRtTbl().start(true, TraceRtParams{kFar}, requester, nullptr);
        given.push_back(traceRtTbl().lastIdentifier());
      }
      // Another step of 0x100 from here would overflow 16 bits to 0, so the series begins again at
      // 0xc000.
      traceRtTbl().setLastIdentifier(0xff00);
      traceRtTbl().start(true, TraceRtParams{kFar}, 8, nullptr);
      given.push_back(traceRtTbl().lastIdentifier());
    });
    EXPECT_EQ(given, (std::vector<uint16_t>{0xc000, 0xc100, 0xc200, 0xc300, 0xc400, 0xc500, 0xc600, 0xc000}));
  });
}

TEST_F(TraceRtSession, AWebTraceIsCutAt1999Characters) {
  run({}, [&] {
    ASSERT_NO_FATAL_FAILURE(start());
    Requester web;
    create(web, "webIpTraceRt", fields({{kHost, kFar}, {kTrCount, 10}, {kTrMax, 4}, {kTrTimeout, 100}}), 0);
    // 4 hops of 10 probes at 100 ms each take 4000 ms. The 40 time-out lines have at least 62
    // characters each, 2480 or more together, which is beyond the limit of 1999.
    pass(4100);
    ASSERT_EQ(web.rows.size(), 1u);
    const std::string text = web.rows[0].text(kTrResult);
    EXPECT_EQ(text.size(), 1999u);
    EXPECT_EQ(text.rfind(" timeout --------------- on hop #1   sequence #1  (timed out)\n", 0), 0u);
    EXPECT_EQ(web.rows[0].u32(kTrOkExtended), uint32_t(cairn::CAIRN_CONTINUE_QUERY));
  });
}

// ---------------------------------------------------------------------------
// The tables

using PingTraceTables = PingTest;

// One create and the row it is answered with. The flagged fields are counted from tag 256: 0 is
// the host, 1 the source, 4 and 5 the lowest and highest TTL (tags 260 and 261). With the defaults
// a case expects no message and no flagged field.
struct CheckCase {
  const char* what;
  Fill fill;
  uint32_t result;
  uint32_t message = 0;
  std::vector<uint32_t> flagged = {};
};

TEST_F(PingTraceTables, TheTracerouteChecksInOrder) {
  const std::vector<CheckCase> cases = {
      {"127.0.0.1", fields({{kHost, 0x7F000001}}), 35, 2, {0}},
      {"0.0.0.0", fields({{kHost, 0}}), 35, 2, {0}},
      {"224.0.0.5", fields({{kHost, 0xE0000005}}), 35, 2, {0}},
      {"no host", fields({}), 35, 2, {0}},
      {"minTTL above maxTTL", fields({{kHost, kFar}, {kTrMin, 10}, {kTrMax, 5}}), 35, 3, {4}},
      {"minTTL above 64", fields({{kHost, kFar}, {kTrMin, 70}}), 35, 3, {4}},
      {"maxTTL below 1", fields({{kHost, kFar}, {kTrMax, 0}}), 35, 3, {5}},
      {"a source not of the vRouter", fields({{kHost, kFar}, {kTrSrc, 0x0A010109}}), 35, 5, {1}},
      {"a loopback source", fields({{kHost, kFar}, {kTrSrc, 0x7F000001}}), 35, 5, {1}},
      {"223.255.255.1", fields({{kHost, 0xDFFFFF01}}), 4},
      {"an own source", fields({{kHost, kFar}, {kTrSrc, kOwn}}), 4},
      {"size 484", fields({{kHost, kFar}, {kTrSize, 484}}), 4, 4},
  };
  run({}, [&] {
    ASSERT_NO_FATAL_FAILURE(start());
    for (const CheckCase& c : cases) {
      SCOPED_TRACE(c.what);
      // A new requester for each case, so that traces started by accepted cases neither replace
      // one another nor mix their rows.
      Requester user;
      create(user, "ipTraceRt", c.fill);
      ASSERT_EQ(user.rows.size(), 1u);
      EXPECT_EQ(user.rows[0].result, c.result);
      EXPECT_EQ(user.rows[0].message, c.message);
      EXPECT_EQ(user.rows[0].errors, c.flagged);
    }
  });
}

TEST_F(PingTraceTables, AWebTraceOfManyHopsIsConfirmedFirst) {
  run({}, [&] {
    ASSERT_NO_FATAL_FAILURE(start());
    const auto ask = [&](const Fill& fill, uint16_t flags) {
      Requester web;
      create(web, "webIpTraceRt", fill, flags);
      return web.rows.empty() ? RowAnswer{} : web.rows[0];
    };
    // An interactive web request for 20 hops gets result 1, a question back, and not a trace.
    EXPECT_EQ(ask(fields({{kHost, kFar}, {kTrMax, 20}}), cairn::CAIRN_FLAG_INTERACTIVE).result, 1u);
    EXPECT_EQ(ask(fields({{kHost, 0x7F000001}, {kTrMax, 20}}), cairn::CAIRN_FLAG_INTERACTIVE).result, 1u)
        << "before the host's check";
    // The same bad host without the interactive flag: the question is skipped and the check of the
    // host refuses it. The two requests together show that the question comes before the check.
    const RowAnswer confirmed = ask(fields({{kHost, 0x7F000001}, {kTrMax, 20}}), 0);
    EXPECT_EQ(confirmed.result, 35u);
    EXPECT_EQ(confirmed.message, 2u);
    EXPECT_EQ(ask(fields({{kHost, 0x7F000001}, {kTrMax, 10}}), cairn::CAIRN_FLAG_INTERACTIVE).result, 35u)
        << "10 hops ask nothing";
  });
}

TEST_F(PingTraceTables, ARequestOfAnotherVRouterFindsNoEntry) {
  run({}, [&] {
    ASSERT_NO_FATAL_FAILURE(start());
    for (const char* table : {"ipPing", "webIpPing", "ipTraceRt", "webIpTraceRt"}) {
      SCOPED_TRACE(table);
      Requester user;
      create(user, table, fields({{kHost, kPeer}}), cairn::CAIRN_FLAG_PUSH, 6);
      // The row is asked for in realm 6 while the layer serves vRouter 5, and all four tables
      // refuse it before a packet is sent.
      EXPECT_EQ(user.answers, std::vector<uint32_t>{37});
    }
    EXPECT_TRUE(echoRequests().empty());
  });
}

TEST_F(PingTraceTables, ASystemPingIsAnsweredByTheVRouterItsKeyNames) {
  run({}, [&] {
    ASSERT_NO_FATAL_FAILURE(start());
    std::vector<std::unique_ptr<cairn::em_Table>> tables;
    // Registered in vRouter 5 for vRouter 5 and, as a broker might route
    // it, for vRouter 6.
    act([&] {
      for (uint32_t vRouter : {5u, 6u}) {
        const std::string name = "vr" + std::to_string(vRouter);
        tables.push_back(makeSystemPingTable(*ip, false, cairn::cairn_NamedIndex_t(vRouter, name.c_str())));
        tables.back()->registerRows();
      }
    });
    // Here the row's key is the vRouter, at tag 256, and the host follows at 257, so the constants
    // for the ipPing rows do not fit.
    const auto key = [](uint32_t vRouter) {
      return [vRouter](Buffer& b) {
        const std::string name = "vr" + std::to_string(vRouter);
        b.putTag(256);
        cairn::toSignal(cairn::cairn_NamedIndex_t(vRouter, name.c_str()), b);
        put_u32(b, 257, kPeer);
        put_u32(b, 259, 1);
      };
    };
    Requester other;
    // Both requests come in the same realm 0xFF00, so the vRouter in the key is what decides. The
    // table registered for 6 finds that its layer is vRouter 5, refuses and logs the mismatch.
    create(other, "systemPing", key(6), cairn::CAIRN_FLAG_PUSH, 0xFF00);
    EXPECT_EQ(other.answers, std::vector<uint32_t>{37});
    EXPECT_NE(ring().find("systemPingTable::create_imp: ip.5"), std::string::npos);
    EXPECT_NE(ring().find(", Error, realm is 6, expected 5\n"), std::string::npos);
    Requester own;
    create(own, "systemPing", key(5), cairn::CAIRN_FLAG_PUSH, 0xFF00);
    EXPECT_EQ(own.answers, std::vector<uint32_t>{4});
    EXPECT_EQ(echoRequests().size(), 1u);
    // The tables were built on the layer, so they are destroyed while it still runs, and through
    // act() just as they were made.
    act([&] { tables.clear(); });
  });
}

TEST_F(PingSession, ASessionThatCannotReachItsRequesterEndsAtOnce) {
  run({}, [&] {
    ASSERT_NO_FATAL_FAILURE(start());
    // No push context for the requester: the first line finds it gone.
    act([&] {
      PingParams params;
      params.host = kPeer;
      // start() returns 0 although the session is already over: its first push failed and it was
      // deleted before the call came back. A caller therefore has to look the session up by its
      // identifier and cannot assume that it exists.
      EXPECT_EQ(pingTbl().start(Ping::ipPing, params, ipPid, nullptr), 0u);
      EXPECT_EQ(pingTbl().find(pingTbl().lastIdentifier()), nullptr) << "deleted";
    });
  });
}

}  // namespace
}  // namespace strata::test
