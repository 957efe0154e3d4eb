// The UDP transport map over the socket client library: receives that fail
// or are too big, the destination address of a datagram and the answer
// that leaves from it, the control messages and names a socket layer gives
// back, the error numbers' events, and a decoder bounded by what arrived.

#include "cairn/snmp/snmp/transport.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "cairn/snmp/asn1/asn1stream.h"
#include "cairn/snmp/asn1/pdu_codec.h"
#include "cairn/snmp/snmp_events.h"
#include "ksl_fixture.h"
#include "kslsock_standin.h"
#include "kosInetApi/ksl.h"
#include "kosInetApi/ksl_signals.h"
#include "net_snmp_peer.h"
#include "snmp_test_log.h"
#include "snmp_test_text.h"

namespace cairn {
namespace {

using namespace snmp_test;
using kosInetApi::test::kLoopback;

class SnmpTransport : public kosInetApi::test::SocketTest {
 protected:
  // The events are opened from inside run, because the process that is to receive them is the one
  // the body runs in. `standIn` goes on to run unchanged; the test that starts a FakeLayer passes
  // false, so that its own process can serve the socket requests.
  void runWithEvents(const std::function<void()>& body, bool standIn = true) {
    run(
        [&] {
          loadmod::test::open_events_to(ose::current_process());
          body();
        },
        standIn);
  }
};

// A UDP socket of the system bound to `address` (host order) on a free port.
int systemSocket(uint32_t address, uint16_t* port) {
  const int s = kosInetApi::ksl_socket(kosInetApi::BSD_AF_INET, kosInetApi::BSD_SOCK_DGRAM, 0);
  kosInetApi::test::Address a = kosInetApi::test::inet(address, 0), bound{};
  // EXPECT and not ASSERT, since a fatal assertion returns without a value and cannot stand in a
  // function that returns the socket.
  EXPECT_EQ(kosInetApi::ksl_bind(s, a.data(), 16), 0);
  int length = 16;
  // The bind asked for port 0, so the port actually given has to be read back before a peer can
  // send to it.
  kosInetApi::ksl_getsockname(s, bound.data(), &length);
  *port = kosInetApi::test::port_of(bound);
  return s;
}

// Sends `n` bytes from `from` to 127.0.0.x:port.
void sendTo(UdpSocket& from, uint32_t address, uint16_t port, size_t n) {
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(port);
  to.sin_addr.s_addr = htonl(address);
  // The content is filler: the callers check lengths and addresses and decode nothing. A failed
  // assertion below leaves this helper, not the calling test.
  const Bytes bytes(n, 0x30);
  ASSERT_TRUE(from.sendTo(to, bytes.data(), bytes.size()));
}

// Waits until the system socket has a datagram.
void awaitInput(int s) {
  kosInetApi::ksl_fd_set readable;
  KSL_FD_ZERO(&readable);
  KSL_FD_SET(s, &readable);
  kosInetApi::ksl_timeval wait{10, 0};
  // ksl_select takes the highest descriptor plus one and returns how many are ready: 1 here, or 0
  // once the ten seconds are over, which fails the assertion instead of hanging the test.
  ASSERT_EQ(kosInetApi::ksl_select(s + 1, &readable, nullptr, nullptr, &wait), 1);
}

TEST_F(SnmpTransport, RecvFromRefusesWhatIsTooBigAndWhatFailed) {
  runWithEvents([] {
    uint16_t port = 0;
    const int s = systemSocket(kLoopback, &port);
    UdpSocket peer;
    unsigned char buffer[2048];

    // One byte over the map's limit of 1450 but well within the 2048 of the buffer, so it is the
    // map's limit that refuses the datagram. receivedLength still tells the real size, 1451.
    sendTo(peer, kLoopback, port, 1451);
    awaitInput(s);
    snmpUdpTransportMap map(s, 1450);
    EXPECT_FALSE(map.RecvFrom(buffer, sizeof buffer));
    EXPECT_EQ(map.receivedLength, 1451);
    Logged l = logged();
    EXPECT_EQ(l.id, logEvent(3));
    EXPECT_EQ(l.text, "snmp: arriving packet size is too big, dropping packet.");

    // Exactly the limit is accepted, which also shows that the refused datagram was taken off the
    // queue: this receive gets the next one.
    sendTo(peer, kLoopback, port, 1450);
    awaitInput(s);
    EXPECT_TRUE(map.RecvFrom(buffer, sizeof buffer));
    EXPECT_EQ(map.Identify(), "127.0.0.1");
    EXPECT_EQ(map.MsgPort(), peer.port());
    EXPECT_EQ(logged().id, 0u);

    int on = 1;
    // Both datagrams have been read, so a blocking receive would wait here for good; non-blocking,
    // it returns at once with an error.
    ASSERT_EQ(kosInetApi::ksl_ioctl(s, kosInetApi::BSD_FIONBIO, &on), 0);
    EXPECT_FALSE(map.RecvFrom(buffer, sizeof buffer)) << "nothing queued: EAGAIN";
    // The error numbers are BSD's, where EAGAIN is 35, whatever number the host system uses.
    EXPECT_EQ(*kosInetApi::ksl_errno(), 35);
    EXPECT_EQ(logged().id, 0u) << "EAGAIN logs nothing";

    // A descriptor this test never opened: the receive fails with something other than EAGAIN, and
    // that failure is logged.
    snmpUdpTransportMap closed(s + 40, 1450);
    EXPECT_FALSE(closed.RecvFrom(buffer, sizeof buffer));
    l = logged();
    EXPECT_EQ(l.id, logEvent(3));
    EXPECT_EQ(l.text, "snmp: recvfrom: unable to fetch message from socket.");
    kosInetApi::ksl_close(s);
  });
}

TEST_F(SnmpTransport, TheAnswerLeavesFromTheAddressTheRequestCameTo) {
  runWithEvents([] {
    uint16_t port = 0;
    const int s = systemSocket(0, &port);
    int on = 1;
    ASSERT_EQ(kosInetApi::ksl_setsockopt(s, 0, 7, &on, 4), 0);
    UdpSocket peer;
    sendTo(peer, 0x7F000005, port, 40);
    awaitInput(s);
    unsigned char buffer[1450];
    snmpUdpTransportMap map(s, 1450);
    ASSERT_TRUE(map.RecvMsg(buffer, sizeof buffer));
    EXPECT_EQ(map.receivedLength, 40);
    EXPECT_EQ(map.GetDstAddress(), 0x7F000005u);
    EXPECT_EQ(map.MsgAddress(), kLoopback);
    EXPECT_EQ(map.MsgPort(), peer.port());

    const uint32_t before = kosInetApi::test::kslsock_requests();
    ASSERT_EQ(map.SendTo(reinterpret_cast<const unsigned char*>("answer"), 6), 6);
    EXPECT_EQ(kosInetApi::test::kslsock_requests() - before, 2u) << "the option, then the datagram";
    sockaddr_in from{};
    std::optional<Bytes> answer = peer.receive(std::chrono::seconds(10), &from);
    ASSERT_TRUE(answer);
    EXPECT_EQ(std::string(answer->begin(), answer->end()), "answer");
    EXPECT_EQ(ntohl(from.sin_addr.s_addr), 0x7F000005u) << "from the request's local address";
    EXPECT_EQ(ntohs(from.sin_port), port);

    // Without a local address no option is set.
    snmpUdpTransportMap towards(s, 1450, kLoopback, peer.port());
    // This map got its peer from the constructor and never received anything, so it has no local
    // address and SendTo makes the single request for the datagram.
    const uint32_t then = kosInetApi::test::kslsock_requests();
    ASSERT_EQ(towards.SendTo(reinterpret_cast<const unsigned char*>("x"), 1), 1);
    EXPECT_EQ(kosInetApi::test::kslsock_requests() - then, 1u);
    ASSERT_TRUE(peer.receive(std::chrono::seconds(10)));
    kosInetApi::ksl_close(s);
  });
}

TEST_F(SnmpTransport, IdentifyAndIdMsgNameThePeer) {
  runWithEvents([] {
    // No socket is opened: the names are built from the address alone. The address is in host
    // order, most significant byte first, so C0 A8 01 14 reads 192.168.1.20.
    snmpUdpTransportMap map(3, 1450, 0xC0A80114, 161);
    EXPECT_EQ(map.Identify(), "192.168.1.20");
    snmpUdpTransportMap other(3, 1450, 0x0A010203, 161);
    other.IdMsg(5);
    const Logged l = logged();
    EXPECT_EQ(l.id, logEvent(5));
    EXPECT_EQ(l.text, "snmp transport map: UDP addr(10.1.2.3) port(161)");
  });
}

// A socket layer of the test's own that answers each recvmsg with the name,
// control data and error number the test chose, and every other request
// with the error number.
struct FakeLayer {
  std::vector<uint8_t> name;
  std::vector<uint8_t> control;
  int error = 0;
  int setsockopts = 0;
  ose::PROCESS pid = 0;

  // The process answers for as long as the test runs and reads this object's fields on each
  // request, so the object must outlive the calls made to it. A test changes the fields between
  // calls, while the process waits for the next request.
  void start() {
    pid = ose::test::spawn("kslSock:0.0", 16, [this] {
      for (;;) {
        ose::SIGNAL* sig = ose::receive(ose::kAnySignal);
        answer(sig);
        // The answer is written into the request's own signal, which then goes back to whoever
        // sent it.
        const ose::PROCESS to = ose::sender(&sig);
        ose::send(&sig, to);
      }
    });
  }

  void answer(ose::SIGNAL* r) {
    const ose::SIGSELECT number = ose::get32(r, 0);
    // Counted ahead of the error check, so that an option the layer refuses is counted too.
    if (number == kosInetApi::KSL_SETSOCKOPT) ++setsockopts;
    if (error) {
      ose::put32(r, kosInetApi::KSL_RESULT, uint32_t(-1));
      ose::put32(r, kosInetApi::KSL_ERRNO, uint32_t(error));
      return;
    }
    // The result is 1 for every request that does not fail; for a recvmsg it is also the one byte
    // set as the vector's length below.
    ose::put32(r, kosInetApi::KSL_RESULT, 1);
    if (number != kosInetApi::KSL_RECVMSG) return;
    // The header copy at 52, its name area behind it, then the vector, the
    // control area and the data (kosInetApi/calls.cpp).
    auto* bytes = reinterpret_cast<uint8_t*>(r);
    const uint32_t header = 52, nameArea = header + kosInetApi::KSL_MSGHDR_BYTES;
    const uint32_t control = nameArea + 256 + kosInetApi::KSL_IOVEC_BYTES;
    std::memcpy(bytes + nameArea, name.data(), std::min<size_t>(name.size(), 256));
    // The lengths reported are the full sizes, although the copies stop at 256 and 16 bytes. A
    // test can thus claim more than the areas hold: 28 bytes of control data are copied as 16 and
    // reported as 28.
    ose::put32(r, header + 4, uint32_t(name.size()));
    std::memcpy(bytes + control, this->control.data(), std::min<size_t>(this->control.size(), 16));
    ose::put32(r, header + 20, uint32_t(this->control.size()));
    ose::put32(r, nameArea + 256 + 4, 1);  // one byte received
  }
};

// A BSD IPv4 address of 127.0.0.1 and `port`.
std::vector<uint8_t> inetName(uint16_t port) {
  const kosInetApi::test::Address a = kosInetApi::test::inet(kLoopback, port);
  return {a.begin(), a.end()};
}

// A control message: its three header words in the caller's byte order,
// then `data`.
std::vector<uint8_t> controlMessage(uint32_t length, uint32_t level, uint32_t type, const std::vector<uint8_t>& data) {
  // With four bytes of data the message is 12 + 4 = 16 bytes, the length an honest header carries.
  // `length` is written as given, so a test can make it disagree with the real size.
  std::vector<uint8_t> m(12 + data.size());
  const uint32_t words[3] = {length, level, type};
  std::memcpy(m.data(), words, 12);
  for (size_t i = 0; i < data.size(); ++i) m[12 + i] = data[i];
  return m;
}

TEST_F(SnmpTransport, ControlMessagesNamesAndErrorNumbersFromTheSocketLayer) {
  runWithEvents(
      [] {
        FakeLayer fake;
        fake.start();
        unsigned char buffer[64];
        const std::vector<uint8_t> ten = {10, 0, 0, 5};
        struct Case {
          std::vector<uint8_t> control;
          uint32_t local;
          const char* what;
        };
        // Each message is really 16 bytes long. A length of 4 is less than the 12 of the header
        // and 20 is more than the 16 there are, so neither yields an address; the last two are
        // well formed but not level 0, type 7.
        const Case cases[] = {
            {controlMessage(16, 0, 7, ten), 0x0A000005, "the destination"},
            {controlMessage(4, 0, 7, ten), 0, "a length below a header stops the walk"},
            {controlMessage(20, 0, 7, ten), 0, "one that would end past the control length stops the walk"},
            {controlMessage(16, 1, 7, ten), 0, "another level"},
            {controlMessage(16, 0, 8, ten), 0, "another type"},
        };
        for (const Case& c : cases) {
          fake.name = inetName(4000);
          fake.control = c.control;
          // A new map for each case, so that an address found in one cannot pass for the result of
          // the next.
          snmpUdpTransportMap map(3, 1450);
          ASSERT_TRUE(map.RecvMsg(buffer, sizeof buffer)) << c.what;
          EXPECT_EQ(map.GetDstAddress(), c.local) << c.what;
          EXPECT_EQ(map.MsgPort(), 4000u) << c.what;
        }

        // A second, unknown message behind the destination is skipped (the
        // map's area holds 16 bytes; the layer claimed 28).
        fake.control = controlMessage(16, 0, 7, ten);
        const std::vector<uint8_t> unknown = controlMessage(12, 0, 9, {});
        for (uint8_t b : unknown) fake.control.push_back(b);
        snmpUdpTransportMap skipping(3, 1450);
        ASSERT_TRUE(skipping.RecvMsg(buffer, sizeof buffer));
        EXPECT_EQ(skipping.GetDstAddress(), 0x0A000005u);

        // A name longer than an IPv4 address: the event, the old peer kept.
        snmpUdpTransportMap map(3, 1450);
        fake.control.clear();
        fake.name = inetName(5000);
        ASSERT_TRUE(map.RecvMsg(buffer, sizeof buffer));
        // Empties the queue of events, so that the next one read belongs to the receive below.
        allLogged();
        fake.name.resize(20, 0x77);
        ASSERT_TRUE(map.RecvMsg(buffer, sizeof buffer));
        EXPECT_EQ(map.MsgPort(), 5000u);
        Logged l = logged();
        EXPECT_EQ(l.id, snmpevt_generic_debug.id);
        EXPECT_EQ(l.text, "snmpUdpTransportMap::RecvMsg: Returned src address too big\n");

        // Each error number of the tables raises its text once; others none.
        const std::pair<int, const char*> receives[] = {
            {4, "EINTR"},     {9, "EBADF"},     {14, "EFAULT"},       {22, "EINVAL"}, {35, "EAGAIN"},
            {38, "ENOTSOCK"}, {57, "ENOTCONN"}, {61, "ECONNREFUSED"}, {13, nullptr},  {42, nullptr},
        };
        // Every failure makes RecvMsg return false; the table only decides whether a text is
        // raised. A null name stands for a number without one.
        for (const auto& [number, name] : receives) {
          fake.error = number;
          EXPECT_FALSE(map.RecvMsg(buffer, sizeof buffer));
          const std::vector<Logged> raised = allLogged();
          if (!name) {
            EXPECT_TRUE(raised.empty()) << number;
            continue;
          }
          ASSERT_EQ(raised.size(), 1u) << number;
          EXPECT_EQ(raised[0].id, snmpevt_generic_debug.id);
          EXPECT_EQ(raised[0].text,
                    std::string("snmpUdpTransportMap::RecvMsg: Call to recvmsg() returned ") + name + "\n");
        }
        // SendTo sets the option only when it has a local address, so one is given here to reach
        // that call.
        map.SetDstAddress(0x7F000005);
        const std::pair<int, const char*> options[] = {
            {9, "EBADF"}, {14, "EFAULT"}, {38, "ENOTSOCK"}, {42, "ENOPROTOOPT"}, {22, nullptr}};
        // The two calls have tables of their own: 42 is silent on a receive but named here, and 22
        // is the other way round. The layer refuses the option and the datagram with the same
        // number, hence the negative result.
        for (const auto& [number, name] : options) {
          fake.error = number;
          const int before = fake.setsockopts;
          EXPECT_LT(map.SendTo(buffer, 4), 0);
          EXPECT_EQ(fake.setsockopts, before + 1) << "the datagram goes anyway";
          const std::vector<Logged> raised = allLogged();
          if (!name) {
            EXPECT_TRUE(raised.empty()) << number;
            continue;
          }
          ASSERT_EQ(raised.size(), 1u) << number;
          EXPECT_EQ(raised[0].text, std::string("snmpUdpTransportMap::SendTo: Call to setsockopt() returned ") + name);
        }
      },
      false);
}

TEST_F(SnmpTransport, TheDecoderReadsWhatArrivedAndNoMore) {
  runWithEvents([] {
    uint16_t port = 0;
    const int s = systemSocket(kLoopback, &port);
    // 40 bytes of a GetRequest whose list claims more than arrived.
    const Bytes head = bytesOf(
        "30 82 00 38 02 01 01 04 01 74 A0 30 02 01 05 02 01 00 02 01 00 30 25"
        "30 0A 06 06 2B 06 01 02 01 01 05 00 30 0A 06 06 2B");
    // The first binding is 12 bytes, at offsets 23 to 34. The second starts at 35 and is as long,
    // so 5 of its bytes are within the 40 and 7 are not.
    ASSERT_EQ(head.size(), 40u);
    UdpSocket peer;
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    to.sin_addr.s_addr = htonl(kLoopback);
    ASSERT_TRUE(peer.sendTo(to, head.data(), head.size()));
    awaitInput(s);
    // The buffer's tail holds a binding that would complete the list.
    unsigned char buffer[1450];
    const Bytes tail = bytesOf("06 01 02 01 01 05 00");
    // Exactly the 7 missing bytes, placed before the receive, which writes only the first 40. A
    // decoder that ran past the end would find a complete second binding and report no failure.
    std::memcpy(buffer + 40, tail.data(), tail.size());
    snmpUdpTransportMap map(s, 1450);
    ASSERT_TRUE(map.RecvFrom(buffer, sizeof buffer));
    ASSERT_EQ(map.receivedLength, 40);
    // The stream is bounded by what arrived, not by the size of the buffer; this is what keeps the
    // tail out of reach.
    asn1istream is(buffer, map.receivedLength);
    is.readSequence();
    asnObj version, community;
    is >> version >> community;
    refp<snmpPdu> pdu;
    is >> pdu;
    EXPECT_TRUE(is.fail()) << "the second binding ends at byte 40";
    EXPECT_LE(is.tellg(), 40u);
    ASSERT_TRUE(pdu);
    // A cut message still yields a PDU, with the incomplete binding in its list, so a caller has
    // to look at fail() and not just at the pointer.
    EXPECT_EQ(pdu->varBinds.count, 2u) << "the first whole, the second cut";
    kosInetApi::ksl_close(s);
  });
}

}  // namespace
}  // namespace cairn
