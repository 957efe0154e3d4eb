// The exchange with a server of the test over the socket stand-in, and
// packets handed to the handler as they would arrive.

#include <openssl/evp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>

#include "ntp_fixture.h"
#include "ntp_impl.h"
#include "ose/bytes.h"

namespace ntpk::test {
namespace {

// Each test runs its exchange inside the body given to with_server(): request() waits for a
// datagram from the service and remembers its sender in box_, and answer() sends back to that
// address. hand_over() skips the socket altogether and gives the handler a ready-made receive
// signal.
class ExchangeTest : public NtpTest {
 protected:
  // The service enabled with a server at 127.0.0.1 polled every 15 s.
  void with_server(const std::function<void()>& body, uint32_t key = 0, uint32_t parameters = 0) {
    // An ASSERT that fails in here leaves only this lambda, so the body is skipped while run()
    // still clears up. Parameters and key are set before the server is added, so they are in force
    // from its first request; 0 for either one means it is not set.
    run([&] {
      ASSERT_EQ(start_service(), NTP_OK);
      configure(1);
      pass(100);
      if (parameters) {
        ASSERT_EQ(set_parameters(parameters), NTP_OK);
      }
      if (key) {
        ASSERT_EQ(set_key(key, "secret"), NTP_OK);
      }
      ASSERT_EQ(add_ip(NTP_ADD_IP_SERVER_REQUEST, kLoopback, 4, 4, 4, key), NTP_OK);
      body();
    });
  }
  Peer* server() { return ntpFindExistingIp(kLoopback, nullptr, MODE_CLIENT); }
  // The next request; fails the test when none comes within 70 s.
  std::vector<uint8_t> request() {
    std::vector<uint8_t> r;
    EXPECT_TRUE(server_->next(&r, &box_, 70000));
    return r;
  }
  // Needs an earlier request() or next() to have filled box_. The 50 ms give the service time to
  // take the reply before the caller looks at its counters.
  void answer(const std::vector<uint8_t>& reply) {
    server_->send(reply, box_);
    pass(50);
  }
  // An NTP_RECEIVE_PACKET to the handler, as from `address`:`port` or from
  // the link-handler sender `name`.
  void hand_over(const std::vector<uint8_t>& packet, uint32_t address, uint16_t port = 123, const char* name = "") {
    const size_t n = std::strlen(name);
    ose::SIGNAL* sig = ose::alloc(ose::OSBUFSIZE(kRxBytes + n), NTP_RECEIVE_PACKET);
    // Clearing starts at byte 4 because the first four bytes hold the signal number that alloc()
    // has just set.
    std::memset(reinterpret_cast<uint8_t*>(sig) + 4, 0, kRxBytes + n - 4);
    // At most 80 bytes are copied, though kRxLength below carries the full size of the packet.
    std::memcpy(reinterpret_cast<uint8_t*>(sig) + kRxPacket, packet.data(), std::min<size_t>(packet.size(), 80));
    NtpTimestamp now;
    // The time of arrival is part of the signal, so it is read here, just before sending, as the
    // receiving side would stamp it.
    ntpGetTime(&now);
    ose::put32(sig, kRxTime, now.seconds);
    ose::put32(sig, kRxTime + 4, now.fraction);
    ose::put32(sig, kRxLength, uint32_t(packet.size()));
    ose::put16(sig, kRxSource, 2);
    ose::put16(sig, kRxSource + 2, port);
    ose::put32(sig, kRxSource + 4, address);
    std::memcpy(reinterpret_cast<char*>(sig) + kRxName, name, n + 1);
    ose::send(&sig, ntp.handlerPid);
    pass(50);
  }
  sockaddr_in box_{};  // where the service's datagrams come from
};

// Appends a keyed MD5 trailer: the key id at 48, then at 52 the digest over the key text followed
// by the 48 header bytes. The usual 20 bytes are 4 of id and 16 of digest, 68 in all. With mac =
// 24 the digest is still right but four zero bytes follow it, which gives a packet wrong in size
// alone. mac has to be at least 4.
std::vector<uint8_t> with_mac(std::vector<uint8_t> packet, uint32_t key, const std::string& text, size_t mac = 20) {
  packet.resize(48 + mac, 0);
  ose::put32(packet.data(), 48, key);
  uint8_t digest[16];
  unsigned int n = 0;
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  EVP_DigestInit_ex(ctx, EVP_md5(), nullptr);
  EVP_DigestUpdate(ctx, text.data(), text.size());
  EVP_DigestUpdate(ctx, packet.data(), 48);
  EVP_DigestFinal_ex(ctx, digest, &n);
  EVP_MD_CTX_free(ctx);
  std::memcpy(packet.data() + 52, digest, std::min<size_t>(16, mac - 4));
  return packet;
}

// Shifts the service's present time by whole seconds and keeps the fraction; a negative count
// works too, through unsigned wrap-around.
NtpTimestamp later(int seconds) {
  NtpTimestamp t;
  ntpGetTime(&t);
  t.seconds += uint32_t(seconds);
  return t;
}

TEST_F(ExchangeTest, ALateReplyIsTakenUntilTheTimeOutWhichIsRaisedOnce) {
  with_server([&] {
    std::vector<uint8_t> first = request();
    ASSERT_EQ(first.size(), 48u);
    EXPECT_EQ(first[0], 0xE3);  // leap 3 (unsynchronised), version 4, mode 3
    // Nine seconds is still inside the request's time-out. reply_to() stamps receive and transmit
    // with one and the same time, so no server processing time is subtracted and the whole wait
    // shows up as delay: 9 - 0 = 9 s.
    pass(9000);
    answer(reply_to(first));
    EXPECT_EQ(server()->responses, 1u);
    EXPECT_EQ(server()->requestState, REQUEST_ANSWERED);
    ASSERT_EQ(samples_of(server()), 1u);
    EXPECT_NEAR(newest_sample(server()).delay, 9, 0.1);

    std::vector<uint8_t> second = request();
    // The reference for both checks below: the time-out is due 9900 to 12100 ms after this moment
    // and the next poll 13900 to 16100 ms after it. If no event comes, the loop gives up at 20 s
    // and the first of them fails.
    const ose::OSTICK sent = ose::get_ticks();
    while (events_of(0x540003).empty() && ose::get_ticks() - sent < 20000) pass(100);
    EXPECT_NEAR(double(ose::get_ticks() - sent), 11000, 1100);
    answer(reply_to(second));  // too late: unsolicited
    EXPECT_EQ(server()->unsolicited, 1u);
    EXPECT_EQ(server()->responses, 1u);

    std::vector<uint8_t> third = request();  // the next poll goes out at its time
    EXPECT_NEAR(double(ose::get_ticks() - sent), 15000, 1100);
    // Long enough for the third request to time out as well. The peer counts that one too, giving
    // 2, but the event list stays at one entry because the server has not answered in between.
    pass(13000);
    EXPECT_EQ(server()->timeouts, 2u);
    ASSERT_EQ(events_of(0x540003).size(), 1u);
    EXPECT_EQ(events_of(0x540003)[0].text, "127.0.0.1");
  });
}

TEST_F(ExchangeTest, DuplicatesAndStratumZeroGiveNoSample) {
  with_server([&] {
    // Fixed once and used for two replies, so the second carries a transmit time the service has
    // already seen, although it answers a new request.
    const NtpTimestamp at = later(0);
    answer(reply_to(request(), at));
    ASSERT_EQ(samples_of(server()), 1u);
    EXPECT_EQ(server()->flash, 0u);
    answer(reply_to(request(), at));  // the same transmit time again
    EXPECT_EQ(server()->flash, FLASH_DUPLICATE);
    // The empty time makes reply_to() read the clock, so this reply has a fresh transmit time and
    // is not taken for another duplicate; what is wrong with it is the stratum of 0.
    answer(reply_to(request(), {}, 0));
    // Masked, because other flash bits may be set along with the header ones.
    EXPECT_EQ(server()->flash & FLASH_HEADER, FLASH_HEADER);
    EXPECT_EQ(server()->stratum, 2);  // the failing header is not stored
    EXPECT_EQ(samples_of(server()), 1u);
  });
}

// One answered poll gives the first sample. The next two requests are read but left unanswered,
// and by the time the second of them has gone out the filter holds a filler entry: offset and
// delay 0 with a dispersion of 16 s, the NTP maximum.
TEST_F(ExchangeTest, TwoUnansweredPollsFeedADummySample) {
  with_server([&] {
    answer(reply_to(request()));
    request();
    request();
    ASSERT_EQ(samples_of(server()), 2u);
    EXPECT_EQ(newest_sample(server()).offset, 0);
    EXPECT_EQ(newest_sample(server()).delay, 0);
    EXPECT_EQ(newest_sample(server()).dispersion, 16);
  });
}

TEST_F(ExchangeTest, AuthenticatedRepliesNeedTheRightDigestAndMacSize) {
  with_server(
      [&] {
        std::vector<uint8_t> req = request();
        ASSERT_EQ(req.size(), 68u);
        // Rebuilding the trailer over the request's own first 48 bytes must give the same 68
        // bytes, which checks the key id, the digest and its position at once.
        EXPECT_EQ(req, with_mac(std::vector<uint8_t>(req.begin(), req.begin() + 48), 1, "secret"));
        answer(with_mac(reply_to(req), 1, "wrong"));
        EXPECT_EQ(server()->flash, FLASH_AUTH);
        // 48 + 24 = 72 bytes lie within the 48 to 80 that the receive filter lets through, so it
        // is the MAC size check behind the filter that turns this reply down and writes the line.
        answer(with_mac(reply_to(request()), 1, "secret", 24));
        EXPECT_NE(ring_text().find("L1-ntpReceive: VOD - ERROR, MAC-SIZE Error\n"), std::string::npos);
        EXPECT_EQ(samples_of(server()), 0u);
        answer(with_mac(reply_to(request()), 1, "secret"));
        EXPECT_EQ(server()->flash, 0u);
        EXPECT_TRUE(server()->flags & PEER_AUTHENTIC);
        EXPECT_EQ(samples_of(server()), 1u);
      },
      1);
}

TEST_F(ExchangeTest, TheReceiveFilterTakesFortyEightToEightyBytesFromServersOnly) {
  with_server([&] {
    std::vector<uint8_t> req = request();
    // One byte below and one byte above the accepted range. Both are made from the same request,
    // which stays unanswered and can still be met further down.
    for (size_t size : {47, 81}) {
      std::vector<uint8_t> r = reply_to(req);
      r.resize(size);
      answer(r);
    }
    EXPECT_EQ(ntp.droppedPackets, 2u);
    EXPECT_EQ(server()->responses, 0u);

    // Bound to another loopback address, with port 0 so that the system picks one. The packet is a
    // proper 48-byte reply to the pending request, so its source is the only thing that sets it
    // apart.
    int stranger = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in other{};
    other.sin_family = AF_INET;
    other.sin_addr.s_addr = htonl(0x7F000002);
    ASSERT_EQ(::bind(stranger, reinterpret_cast<sockaddr*>(&other), sizeof other), 0);
    std::vector<uint8_t> r = reply_to(req);
    ::sendto(stranger, r.data(), r.size(), 0, reinterpret_cast<sockaddr*>(&box_), sizeof box_);
    ::close(stranger);
    pass(50);
    EXPECT_EQ(ntp.droppedPackets, 3u);

    // The upper edge of the range, sent from the right address: it counts as the response to the
    // request that the three drops left open. The plain 48-byte reply after it covers the lower
    // edge.
    r.resize(80);
    answer(r);
    EXPECT_EQ(server()->responses, 1u);
    answer(reply_to(request()));
    EXPECT_EQ(server()->responses, 2u);
    EXPECT_EQ(ntp.droppedPackets, 3u);
  });
}

TEST_F(ExchangeTest, ABroadcastIsNotSentWhileTheLocalClockIsTheOnlySourceUnlessAllowed) {
  run([&] {
    ASSERT_EQ(start_service(), NTP_OK);
    configure(1);
    pass(100);
    ASSERT_EQ(result(NTP_ADD_LOCAL_CLOCK_REQUEST, 9, [](ose::SIGNAL* s) { ose::put8(s, kLocalStratum, 3); }), NTP_OK);
    // Gives the service time to select the local clock as its system peer; the broadcast checks
    // mean nothing until that has happened, hence the ASSERT on sysPeer.
    pass(16000);
    ASSERT_EQ(ntp.sysPeer, ntp.localClock);
    ASSERT_EQ(result(NTP_ADD_BROADCAST_REQUEST, kBroadcastRequestBytes,
                     [](ose::SIGNAL* s) {
                       ose::put32(s, kCastAddress, kLoopback);
                       ose::put8(s, kBroadcastPoll, 4);
                       ose::put8(s, kBroadcastVersion, 4);
                     }),
              NTP_OK);
    std::vector<uint8_t> packet;
    // Poll 4 is an interval of 16 s, so 40 s of silence span more than two broadcasts that would
    // have been due. After the parameter is set, 20 s leave room for one full interval.
    EXPECT_FALSE(server_->next(&packet, &box_, 40000));
    ASSERT_EQ(set_parameters(NTP_PARAM_BCAST_ON_LOCAL), NTP_OK);
    ASSERT_TRUE(server_->next(&packet, &box_, 20000));
    EXPECT_EQ(packet[0] & 7, MODE_BROADCAST);
  });
}

TEST_F(ExchangeTest, ANewPassivePeerFailingTheTestsIsAnsweredInModeTwoAndRemoved) {
  with_server([&] {
    std::vector<uint8_t> active(48, 0);
    // Version and mode share the first byte with the leap bits: 4 << 3 | mode, with leap 0. The
    // rest of the header stays zero except for the transmit time at 40, which the answer has to
    // return.
    active[0] = 4 << 3 | MODE_ACTIVE;  // stratum 0: fails the header tests
    NtpTimestamp now = later(0);
    put_ts(active.data(), 40, now);
    hand_over(active, kLoopback);
    std::vector<uint8_t> reply;
    // The packet was handed over as coming from port 123, and run() maps that port to the fake
    // server's socket, so the answer can be read there.
    ASSERT_TRUE(server_->next(&reply, &box_, 1000));
    EXPECT_EQ(reply.size(), 48u);
    EXPECT_EQ(reply[0] & 7, MODE_PASSIVE);
    EXPECT_EQ(get_ts(reply.data(), 24), now);  // originate: the peer's transmit time
    EXPECT_EQ(associations(), 1);              // only the server
  });
}

// Packets go in through hand_over(), past the receive filter on the socket; that is how one of 40
// bytes gets as far as ntpReceive. The first byte selects the check: 4 << 3 | 6 = 38 is version 4,
// mode 6, and 0 << 3 | 3 is version 0. The 70-byte packet has 22 bytes after the header, which is
// no valid MAC size.
TEST_F(ExchangeTest, MalformedPacketsAreDroppedWithTheirLine) {
  with_server([&] {
    struct Case {
      uint8_t first;
      size_t size;
      const char* line;
    };
    const Case cases[] = {{0 << 3 | 3, 48, "ntpReceive: VOD - ERROR, version...\n"},
                          {4 << 3 | 6, 48, "ntpReceive: VOD - ERROR, MODE-CONTROL...\n"},
                          {4 << 3 | 7, 48, "ntpReceive: VOD - ERROR, MODE-PRIVATE...\n"},
                          {4 << 3 | 5, 48, "ntpReceive: VOD - ERROR, BROADCAST MODE\n"},
                          {4 << 3 | 3, 40, "ntpReceive: VOD - ERROR, MAC-SIZE Error\n"},
                          {4 << 3 | 3, 70, "ntpReceive: VOD - ERROR, MAC-SIZE Error\n"}};
    for (const Case& c : cases) {
      std::vector<uint8_t> p(c.size, 0);
      p[0] = c.first;
      hand_over(p, kLoopback);
      EXPECT_NE(ring_text().find(c.line), std::string::npos) << c.line;
    }
    std::vector<uint8_t> reply(48, 0);
    reply[0] = 4 << 3 | 4;
    hand_over(reply, 0x0A0A0A0A);  // a server reply from no association: nothing made
    EXPECT_EQ(associations(), 1);
    // An answer to an ordinary request shows that the service is still running after all the bad
    // packets.
    EXPECT_EQ(result(NTP_GET_PARAMETERS_REQUEST, 12), NTP_OK);
  });
}

TEST_F(ExchangeTest, FastStartSetsTheClockOnlyFromATrustedReply) {
  with_server(
      [&] {
        struct Case {
          const char* what;
          std::function<std::vector<uint8_t>(const std::vector<uint8_t>&)> reply;
        };
        const NtpTimestamp ahead = later(100);
        // The order matters. The first reply has one bit of its originate time flipped and is
        // refused, but its transmit time is remembered; the second is a duplicate only because it
        // repeats that time. The last two take a fresh time, so leap and stratum are what fails
        // them.
        const Case cases[] = {
            {"not a reply to the request",
             [&](const std::vector<uint8_t>& req) {
               auto r = reply_to(req, ahead);
               r[24] ^= 1;
               return r;
             }},
            {"a duplicate", [&](const std::vector<uint8_t>& req) { return reply_to(req, ahead); }},
            {"leap 3", [&](const std::vector<uint8_t>& req) { return reply_to(req, later(100), 2, 3); }},
            {"stratum 0", [&](const std::vector<uint8_t>& req) { return reply_to(req, later(100), 0); }},
        };
        const NtpTimestamp t0 = later(0);
        const ose::OSTICK tick0 = ose::get_ticks();
        for (const Case& c : cases) {
          answer(c.reply(request()));
          EXPECT_EQ(ntp.clockSetByFastStart, 0u) << c.what;
          // Compares the time gone by on the service's clock with the kernel ticks. A step of 100
          // s would show at once against the allowed 10 ms.
          EXPECT_NEAR(ts_diff(later(0), t0), (ose::get_ticks() - tick0) / 1000.0, 0.01) << c.what;
        }
        // Taken before the wait for the next request, which does no harm: the clock is set to this
        // value when the reply arrives, so only the exchange itself and the 50 ms in answer()
        // separate the two afterwards.
        const NtpTimestamp target = later(100);
        answer(reply_to(request(), target));
        EXPECT_EQ(ntp.clockSetByFastStart, 1u);
        EXPECT_NEAR(ts_diff(later(0), target), 0, 1);
        const ose::SIGSELECT notify[] = {1, NTP_NOTIFY};
        bool set_notified = false;
        // A time-out of 0 returns null once no notification is queued, so the loop empties the
        // queue. The notices come to this process because start_service() names it as the manager.
        while (ose::SIGNAL* n = ose::receive_w_tmo(0, notify)) {
          if (ose::get32(n, kNotifyCode) == NTP_NOTIFY_CLOCK_SET) {
            set_notified = true;
            EXPECT_NE(std::string(reinterpret_cast<char*>(n) + kNotifyText).find("->"), std::string::npos);
          }
          ose::free_buf(&n);
        }
        EXPECT_TRUE(set_notified);
        // Asking for fast start again after the clock has been set is accepted with NTP_OK, but
        // the bit reads back as 0.
        ASSERT_EQ(set_parameters(NTP_PARAM_FAST_START), NTP_OK);
        ose::SIGNAL* params = ask_service(NTP_GET_PARAMETERS_REQUEST, 12);
        ASSERT_NE(params, nullptr);
        EXPECT_EQ(ose::get32(params, kParameters) & NTP_PARAM_FAST_START, 0u);
        ose::free_buf(&params);
      },
      0, NTP_PARAM_FAST_START);
}

// A server's configured poll bounds; the system poll starts at 6.
struct PollBounds {
  uint8_t minpoll, maxpoll;
};
// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// PollBounds. The casts make the bounds print as numbers, since uint8_t would go out as a
// character.
void PrintTo(const PollBounds& b, std::ostream* os) { *os << int(b.minpoll) << ".." << int(b.maxpoll); }

class PollBoundsTest : public ExchangeTest, public ::testing::WithParamInterface<PollBounds> {};

// Once selected, a server is polled at the system poll, but never outside
// the bounds it was configured with, whichever way the system poll lies.
TEST_P(PollBoundsTest, ASelectedServerIsPolledWithinItsConfiguredBounds) {
  const PollBounds bounds = GetParam();
  run([&] {
    ASSERT_EQ(start_service(), NTP_OK);
    configure(1);
    pass(100);
    ASSERT_EQ(add_ip(NTP_ADD_IP_SERVER_REQUEST, kLoopback, bounds.minpoll, bounds.maxpoll), NTP_OK);
    // One interval at the upper bound plus 2 s: 18 s for a maxpoll of 4, 514 s for 9.
    const ose::OSTIME longest = (1000u << bounds.maxpoll) + 2000;
    std::vector<uint8_t> req;
    ose::OSTICK previous = 0;
    int selected = 0;
    // Selection takes a number of samples, so up to 16 exchanges are allowed; the loop ends early
    // after three requests seen while the server is a survivor.
    for (int exchange = 0; exchange < 16 && selected < 3; ++exchange) {
      ASSERT_TRUE(server_->next(&req, &box_, longest)) << "exchange " << exchange;
      const ose::OSTICK now = ose::get_ticks();
      if (server()->flags & PEER_SURVIVOR) {
        ++selected;
        EXPECT_GE(req[2], bounds.minpoll) << "the poll carried";
        EXPECT_LE(req[2], bounds.maxpoll) << "the poll carried";
        // There is no interval to measure at the first request, where previous is still 0. For a
        // maxpoll of 4 the limit is 16000 + 1100 ms.
        if (previous) {
          EXPECT_LE(double(now - previous), 1000.0 * (1u << bounds.maxpoll) + 1100) << "exchange " << exchange;
        }
      }
      previous = now;
      answer(reply_to(req));
    }
    EXPECT_EQ(selected, 3) << "the server was selected";
  });
}

// With the system poll starting at 6, the first two ranges lie below it and the third above it, so
// both the upper and the lower bound get to act.
INSTANTIATE_TEST_SUITE_P(Bounds, PollBoundsTest,
                         ::testing::Values(PollBounds{4, 4}, PollBounds{4, 5}, PollBounds{8, 9}),
                         [](const ::testing::TestParamInfo<PollBounds>& info) {
                           return "min" + std::to_string(info.param.minpoll) + "max" +
                                  std::to_string(info.param.maxpoll);
                         });

}  // namespace
}  // namespace ntpk::test

namespace ntpk::test {
namespace {

using LinkHandlerTest = ExchangeTest;

// An NTP_LNH_PACKET of the 48 header bytes from `sender`.
ose::SIGNAL* lnh_packet(const std::vector<uint8_t>& header, const char* sender) {
  // The sender's name goes last, with its terminator, and sets the size of the signal. The header
  // must hold at least 48 bytes; the caller owns the result until it is sent.
  const size_t n = std::strlen(sender);
  ose::SIGNAL* sig = ose::alloc(ose::OSBUFSIZE(kLnhSender + n + 1), NTP_LNH_PACKET);
  std::memset(reinterpret_cast<uint8_t*>(sig) + 4, 0, kLnhSender - 4);
  std::memcpy(reinterpret_cast<uint8_t*>(sig) + kLnhPacket, header.data(), 48);
  std::memcpy(reinterpret_cast<char*>(sig) + kLnhSender, sender, n + 1);
  return sig;
}

// Copies the header out, so the bytes outlive the signal, which the receiver frees.
std::vector<uint8_t> header_of(ose::SIGNAL* lnh) {
  const auto* b = reinterpret_cast<const uint8_t*>(lnh) + kLnhPacket;
  return std::vector<uint8_t>(b, b + 48);
}

TEST_F(LinkHandlerTest, PacketsTravelAsSignalsBetweenNtpServicesBothWays) {
  run([&] {
    ASSERT_EQ(start_service(), NTP_OK);
    configure(1);
    pass(100);
    ASSERT_EQ(set_parameters(NTP_PARAM_FAST_START), NTP_OK);
    // The other board's service, named by its path: it answers each request.
    NtpTimestamp ahead{};  // the other board's clock runs 2 s ahead
    std::vector<std::vector<uint8_t>> requests;
    spawn("peer", 18, [&] {
      const ose::SIGSELECT lnh[] = {1, NTP_LNH_PACKET};
      for (;;) {
        ose::SIGNAL* req = ose::receive(lnh);
        requests.push_back(header_of(req));
        EXPECT_STREQ(reinterpret_cast<char*>(req) + kLnhSender, "tq_ntp");
        // Only client requests get a reply. The service's own answer, in the second half of the
        // test, is recorded in requests and goes no further.
        if ((requests.back()[0] & 7) == MODE_CLIENT) {
          ahead = later(2);
          ose::SIGNAL* reply = lnh_packet(reply_to(requests.back(), ahead), "box_0/peer");
          ose::PROCESS to = 0;  // the sender's name, as a service resolves it
          ose::hunt(reinterpret_cast<char*>(req) + kLnhSender, 0, &to, nullptr);
          ose::send(&reply, to);
        }
        ose::free_buf(&req);
      }
    });
    const char path[] = "box_0/peer";
    ASSERT_EQ(result(NTP_ADD_LNH_SERVER_REQUEST, ose::OSBUFSIZE(kLnhPath + sizeof path),
                     [&](ose::SIGNAL* s) {
                       ose::put8(s, kLnhMinPoll, 4);
                       ose::put8(s, kLnhMaxPoll, 4);
                       std::memcpy(reinterpret_cast<char*>(s) + kLnhPath, path, sizeof path);
                     }),
              NTP_OK);
    // Long enough for exactly one poll, as the check on requests.size() demands.
    pass(16000);
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0][0], 0xE3);  // leap 3, version 4, client
    Peer* other = ntpFindExistingLnh(path, nullptr, MODE_CLIENT);
    ASSERT_NE(other, nullptr);
    EXPECT_EQ(samples_of(other), 1u);
    EXPECT_EQ(other->reach, 1);
    EXPECT_EQ(ntp.clockSetByFastStart, 1u);  // the reply came through tq_ntp's fast start
    // The reply set the clock to `ahead`, and it has run on since then for the rest of the 16 s
    // wait, about one second.
    EXPECT_NEAR(ts_diff(later(0), ahead), 1, 0.5);

    // A client request of the other service is answered as a server.
    std::vector<uint8_t> ask(48, 0);
    ask[0] = 4 << 3 | MODE_CLIENT;
    put_ts(ask.data(), 40, later(0));
    ose::SIGNAL* sig = lnh_packet(ask, "box_0/peer");
    ose::send(&sig, service_);
    pass(100);
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[1][0] & 7, MODE_SERVER);
    EXPECT_EQ(get_ts(requests[1].data(), 24), get_ts(ask.data(), 40));

    // One whose sender name is not terminated is dropped.
    ose::SIGNAL* bad = ose::alloc(kLnhSender + 4, NTP_LNH_PACKET);
    // Fills everything from byte 4 to the very end of the signal, so no zero byte ends the name.
    // The size in the logged line is kLnhSender + 4 = 88.
    std::memset(reinterpret_cast<uint8_t*>(bad) + 4, 'x', kLnhSender);
    ose::send(&bad, service_);
    pass(100);
    EXPECT_NE(ring_text().find("L1-tq_ntp: malformed NTP_LNH_PACKET of 88 bytes\n"), std::string::npos);
    EXPECT_EQ(requests.size(), 2u);
    EXPECT_EQ(result(NTP_GET_PARAMETERS_REQUEST, 12), NTP_OK);
  });
}

}  // namespace
}  // namespace ntpk::test
