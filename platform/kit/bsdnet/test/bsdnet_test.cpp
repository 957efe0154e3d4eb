// The BSD numbers and layouts over Linux sockets of loopback.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>

#include "kit/bsdnet/bsd.h"
#include "kit/bsdnet/fd_set.h"
#include "kit/bsdnet/options.h"
#include "kit/bsdnet/sockaddr.h"
#include "ose/files.h"

namespace bsdnet {
namespace {

// A datagram socket of loopback for the option cases.
class BsdKit : public ::testing::Test {
 protected:
  // A fresh socket for each case, so that options set in one do not carry over to the next.
  void SetUp() override { fd_ = ::socket(AF_INET, SOCK_DGRAM, 0); }
  void TearDown() override { ::close(fd_); }
  // Hands back the BSD error number unchecked, so that the caller states what it expects.
  int set_int(uint32_t level, uint32_t name, int32_t v) {
    return bsd_setsockopt(fd_, level, name, reinterpret_cast<uint8_t*>(&v), sizeof v);
  }
  int32_t get_int(uint32_t level, uint32_t name, uint32_t* length = nullptr) {
    // Starts at -1, so that a call which writes nothing cannot pass for an option that reads as 0.
    int32_t v = -1;
    uint32_t n = sizeof v;
    EXPECT_EQ(bsd_getsockopt(fd_, level, name, reinterpret_cast<uint8_t*>(&v), &n), 0) << name;
    if (length) *length = n;
    return v;
  }
  int fd_ = -1;
};

TEST_F(BsdKit, MessageFlagsBothWays) {
  struct Case {
    uint32_t bsd;
    int linux_flags;
  } cases[] = {
      {0, 0},
      {BSD_MSG_OOB, MSG_OOB},
      {BSD_MSG_PEEK, MSG_PEEK},
      {BSD_MSG_DONTROUTE, MSG_DONTROUTE},
      {BSD_MSG_EOR, MSG_EOR},
      {BSD_MSG_TRUNC, MSG_TRUNC},
      {BSD_MSG_CTRUNC, MSG_CTRUNC},
      {BSD_MSG_WAITALL, MSG_WAITALL},
      {BSD_MSG_DONTWAIT, MSG_DONTWAIT},
      {BSD_MSG_PEEK | BSD_MSG_DONTWAIT, MSG_PEEK | MSG_DONTWAIT},
  };
  for (const Case& c : cases) {
    // MSG_NOSIGNAL is expected on top of each case, even of no flags at all. The way back starts
    // from the flags without it.
    EXPECT_EQ(linux_msg_flags(c.bsd), c.linux_flags | MSG_NOSIGNAL) << c.bsd;
    EXPECT_EQ(bsd_msg_flags(c.linux_flags), c.bsd) << c.bsd;
  }
  EXPECT_EQ(linux_msg_flags(0x100), MSG_NOSIGNAL);  // BSD's end-of-file flag: none on Linux
}

TEST_F(BsdKit, SocketAddressesBothWays) {
  const uint8_t good[16] = {16, 2, 0x1F, 0x90, 10, 1, 2, 3};
  sockaddr_in in{};
  EXPECT_EQ(linux_sockaddr_in(good, 16, &in), 0);
  EXPECT_EQ(in.sin_family, AF_INET);
  EXPECT_EQ(ntohs(in.sin_port), 8080);
  EXPECT_EQ(ntohl(in.sin_addr.s_addr), 0x0A010203u);
  uint8_t back[16];
  EXPECT_EQ(bsd_sockaddr(reinterpret_cast<sockaddr*>(&in), sizeof in, back), 16u);
  // Compares all 16 bytes, so the length byte and the trailing zeros count too.
  EXPECT_EQ(std::memcmp(back, good, 16), 0);

  struct Bad {
    uint32_t length;
    uint8_t family;
    int error;
  } bad[] = {{15, 2, ose::BSD_EINVAL},
             {17, 2, ose::BSD_EINVAL},
             {256, 2, ose::BSD_ENAMETOOLONG},
             {16, 1, ose::BSD_EAFNOSUPPORT},
             {16, 0, ose::BSD_EAFNOSUPPORT}};
  // Longer than the greatest length tried, 256. Byte 0 stays 16 throughout, which shows that the
  // length argument is what gets judged, not the length byte in the address.
  uint8_t room[300] = {16};
  for (const Bad& b : bad) {
    room[1] = b.family;
    EXPECT_EQ(linux_sockaddr_in(room, b.length, &in), b.error) << b.length << " " << int(b.family);
  }

  sockaddr_in6 six{};
  six.sin6_family = AF_INET6;
  // A sockaddr_in6 is long enough to pass the length check, so it is the family that is refused
  // here. The next line is the reverse: an IPv4 address refused for its length.
  EXPECT_EQ(bsd_sockaddr(reinterpret_cast<sockaddr*>(&six), sizeof six, back), 0u);
  EXPECT_EQ(bsd_sockaddr(reinterpret_cast<sockaddr*>(&in), 0, back), 0u);

  const uint8_t empty[16] = {16, 2};
  EXPECT_TRUE(is_empty_sockaddr_in(empty, 16));
  EXPECT_FALSE(is_empty_sockaddr_in(good, 16));
  // The same bytes as the accepted address, but a length of 4 does not reach the IP address.
  EXPECT_FALSE(is_empty_sockaddr_in(empty, 4));
}

TEST_F(BsdKit, SelectSetsAreBigEndianWords) {
  uint8_t set[BSD_FD_SET_BYTES] = {};
  // One descriptor each from the first, the second and the last word. 1023 / 32 is word 31, which
  // starts at byte 124, and 1023 % 32 is its bit 31.
  bsd_fd_set(set, 0);
  bsd_fd_set(set, 33);
  bsd_fd_set(set, 1023);
  EXPECT_EQ(set[3], 0x01);    // descriptor 0: the low bit of word 0
  EXPECT_EQ(set[7], 0x02);    // 33: bit 1 of word 1
  EXPECT_EQ(set[124], 0x80);  // 1023: the top bit of the last word
  EXPECT_TRUE(bsd_fd_isset(set, 33));
  // 32 is the neighbour of 33 in the same word, so a set that marked too many bits would show
  // here.
  EXPECT_FALSE(bsd_fd_isset(set, 32));
  bsd_fd_clr(set, 33);
  EXPECT_FALSE(bsd_fd_isset(set, 33));
  EXPECT_TRUE(bsd_fd_isset(set, 0));
}

TEST_F(BsdKit, FlagOptionsReadAsTheirBit) {
  for (int name : {BSD_SO_REUSEADDR, BSD_SO_BROADCAST, BSD_SO_KEEPALIVE, BSD_SO_REUSEPORT, BSD_SO_DONTROUTE}) {
    EXPECT_EQ(set_int(BSD_SOL_SOCKET, name, 1), 0) << name;
    // Set with 1 but read as the option's number: BSD_SO_BROADCAST gives 0x20.
    EXPECT_EQ(get_int(BSD_SOL_SOCKET, name), name);
    EXPECT_EQ(set_int(BSD_SOL_SOCKET, name, 0), 0) << name;
    EXPECT_EQ(get_int(BSD_SOL_SOCKET, name), 0);
  }
}

TEST_F(BsdKit, ValuesOfTheirOwnLayout) {
  uint32_t length = 0;
  // A datagram socket is type 2 in both numberings, so the value passes through unconverted.
  EXPECT_EQ(get_int(BSD_SOL_SOCKET, BSD_SO_TYPE, &length), BSD_SOCK_DGRAM);
  EXPECT_EQ(length, 4u);
  EXPECT_EQ(set_int(BSD_IPPROTO_IP, BSD_IP_TTL, 17), 0);
  EXPECT_EQ(get_int(BSD_IPPROTO_IP, BSD_IP_TTL), 17);

  // Time values: two 4-byte words here.
  const int32_t tv[2] = {3, 200000};  // whole kernel ticks
  // Linux keeps the timeout in ticks. 200000 microseconds are 20 ticks at 100 Hz and 50 at 250 Hz,
  // so the value reads back without rounding.
  EXPECT_EQ(bsd_setsockopt(fd_, BSD_SOL_SOCKET, BSD_SO_RCVTIMEO, reinterpret_cast<const uint8_t*>(tv), 8), 0);
  int32_t got[2] = {};
  length = sizeof got;
  EXPECT_EQ(bsd_getsockopt(fd_, BSD_SOL_SOCKET, BSD_SO_RCVTIMEO, reinterpret_cast<uint8_t*>(got), &length), 0);
  EXPECT_EQ(length, 8u);
  EXPECT_EQ(got[0], 3);
  EXPECT_EQ(got[1], 200000);

  // One byte: the multicast time-to-live, set from an int too.
  EXPECT_EQ(set_int(BSD_IPPROTO_IP, BSD_IP_MULTICAST_TTL, 9), 0);
  uint8_t ttl[4] = {};
  length = sizeof ttl;
  EXPECT_EQ(bsd_getsockopt(fd_, BSD_IPPROTO_IP, BSD_IP_MULTICAST_TTL, ttl, &length), 0);
  // The length went in as 4 and comes back as 1, the size of the value rather than of the room.
  EXPECT_EQ(length, 1u);
  EXPECT_EQ(ttl[0], 9);

  // A read into less room than the value: cut, and the length says so.
  int32_t two = 0;
  length = 2;
  EXPECT_EQ(bsd_getsockopt(fd_, BSD_SOL_SOCKET, BSD_SO_TYPE, reinterpret_cast<uint8_t*>(&two), &length), 0);
  EXPECT_EQ(length, 2u);
}

TEST_F(BsdKit, ErrorsOfOptions) {
  const int32_t one = 1;
  const auto* v = reinterpret_cast<const uint8_t*>(&one);
  // Three bytes are one short of an int.
  EXPECT_EQ(bsd_setsockopt(fd_, BSD_SOL_SOCKET, BSD_SO_REUSEADDR, v, 3), ose::BSD_EINVAL);
  EXPECT_EQ(bsd_setsockopt(fd_, BSD_SOL_SOCKET, BSD_SO_USELOOPBACK, v, 4), ose::BSD_ENOPROTOOPT);
  // Unlike the option above, SO_ERROR has a row in the table; it is refused because it can only be
  // read.
  EXPECT_EQ(bsd_setsockopt(fd_, BSD_SOL_SOCKET, BSD_SO_ERROR, v, 4), ose::BSD_ENOPROTOOPT);
  EXPECT_EQ(bsd_setsockopt(fd_, 99, 1, v, 4), ose::BSD_ENOPROTOOPT);
  // The option and its value are good, so the call reaches Linux, and the error is the translated
  // errno.
  EXPECT_EQ(bsd_setsockopt(-1, BSD_SOL_SOCKET, BSD_SO_REUSEADDR, v, 4), ose::BSD_EBADF);
  // A membership takes an ip_mreq of 8 bytes; 4 are refused before Linux is asked.
  EXPECT_EQ(bsd_setsockopt(fd_, BSD_IPPROTO_IP, BSD_IP_ADD_MEMBERSHIP, v, 4), ose::BSD_EINVAL);
}

// Binds `s` to loopback on a port of the system's choice; its address.
sockaddr_in bind_loopback(int s) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  EXPECT_EQ(::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  // bind does not write the chosen port back into `a`. getsockname does, and the callers need it
  // to send or connect there.
  socklen_t len = sizeof a;
  ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &len);
  return a;
}

// A refused connection leaves its error, read in BSD numbering.
TEST_F(BsdKit, SoErrorGivesTheBsdNumber) {
  // Bound only to learn a port number that was free a moment ago; it never listens.
  const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a = bind_loopback(listener);
  ::close(listener);  // nothing listens on the port now
  const int s = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
  EXPECT_NE(::connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);  // refused now or soon
  // Waits up to 5 seconds for the non-blocking connect to settle, since until then there may be no
  // error to read.
  pollfd p{s, POLLOUT, 0};
  ::poll(&p, 1, 5000);
  int32_t error = 0;
  uint32_t n = sizeof error;
  EXPECT_EQ(bsd_getsockopt(s, BSD_SOL_SOCKET, BSD_SO_ERROR, reinterpret_cast<uint8_t*>(&error), &n), 0);
  // Linux's own number for this is 111, so an untranslated value would fail here.
  EXPECT_EQ(error, 61);  // ECONNREFUSED
  ::close(s);
}

// A datagram's destination address comes back as BSD's IP_RECVDSTADDR.
TEST_F(BsdKit, TheDestinationAddressOfADatagram) {
  const int s = ::socket(AF_INET, SOCK_DGRAM, 0);
  const int32_t on = 1;
  ASSERT_EQ(bsd_setsockopt(s, BSD_IPPROTO_IP, BSD_IP_RECVDSTADDR, reinterpret_cast<const uint8_t*>(&on), 4), 0);
  sockaddr_in a = bind_loopback(s);
  // The socket sends to its own address, so the destination to be reported is 127.0.0.1.
  ASSERT_EQ(::sendto(s, "x", 1, 0, reinterpret_cast<sockaddr*>(&a), sizeof a), 1);

  char data[4];
  iovec v{data, sizeof data};
  // The CMSG macros read headers in place, so the buffer is aligned for them.
  alignas(cmsghdr) uint8_t control[kLinuxControlRoom];
  msghdr m{};
  m.msg_iov = &v;
  m.msg_iovlen = 1;
  m.msg_control = control;
  m.msg_controllen = sizeof control;
  ASSERT_EQ(::recvmsg(s, &m, 0), 1);
  uint8_t out[32] = {};
  bool truncated = false;
  // A 12-byte header and the 4-byte address.
  ASSERT_EQ(bsd_control(m, out, sizeof out, &truncated), 16u);
  EXPECT_FALSE(truncated);
  uint32_t header[3];
  std::memcpy(header, out, sizeof header);
  EXPECT_EQ(header[0], 16u);
  EXPECT_EQ(header[1], uint32_t(BSD_IPPROTO_IP));
  EXPECT_EQ(header[2], uint32_t(BSD_IP_RECVDSTADDR));
  // The address follows the header in network order, hence the big-endian read, whereas the header
  // words above are in native order.
  EXPECT_EQ(ose::get32(out, 12), 0x7F000001u);

  // No room for it: left out, and said.
  EXPECT_EQ(bsd_control(m, out, 8, &truncated), 0u);
  EXPECT_TRUE(truncated);
  ::close(s);
}

// Option 70 keeps a source address for the caller's socket, and a send
// given it leaves from that address; 0 restores the socket's own.
TEST_F(BsdKit, TheSendSourceOptionChoosesTheSourceOfLaterDatagrams) {
  const int receiver = ::socket(AF_INET, SOCK_DGRAM, 0);
  const sockaddr_in to = bind_loopback(receiver);
  const int s = ::socket(AF_INET, SOCK_DGRAM, 0);
  uint32_t source = 0;
  const uint32_t chosen = htonl(0x7F000005);
  const auto* v = reinterpret_cast<const uint8_t*>(&chosen);
  // The call leaves out sendSource, so the option is looked up in the table and not found.
  EXPECT_EQ(bsd_setsockopt(s, BSD_IPPROTO_IP, BSD_IP_SENDSRCADDR, v, 4), ose::BSD_ENOPROTOOPT) << "nowhere to keep it";
  EXPECT_EQ(bsd_setsockopt(s, BSD_IPPROTO_IP, BSD_IP_SENDSRCADDR, v, 3, &source), ose::BSD_EINVAL);
  ASSERT_EQ(bsd_setsockopt(s, BSD_IPPROTO_IP, BSD_IP_SENDSRCADDR, v, 4, &source), 0);
  EXPECT_EQ(source, chosen);

  // Sends one byte with the given source and returns the address the receiver saw it come from, in
  // host order.
  auto sendFrom = [&](uint32_t from) {
    char byte = 'x';
    iovec data{&byte, 1};
    msghdr m{};
    m.msg_name = const_cast<sockaddr_in*>(&to);
    m.msg_namelen = sizeof to;
    m.msg_iov = &data;
    m.msg_iovlen = 1;
    // Declared beside `m`, which points into it until sendmsg returns.
    uint8_t control[kSendSourceRoom];
    bsd_send_from(m, from, control);
    // With 0, bsd_send_from leaves `m` without control data, and Linux picks the source itself.
    EXPECT_EQ(m.msg_control != nullptr, from != 0);
    EXPECT_EQ(::sendmsg(s, &m, 0), 1);
    sockaddr_in peer{};
    socklen_t length = sizeof peer;
    char in;
    EXPECT_EQ(::recvfrom(receiver, &in, 1, 0, reinterpret_cast<sockaddr*>(&peer), &length), 1);
    return ntohl(peer.sin_addr.s_addr);
  };
  EXPECT_EQ(sendFrom(source), 0x7F000005u);
  const uint32_t none = 0;
  // Setting four zero bytes overwrites the stored source with 0; nothing has to be undone on the
  // socket itself.
  ASSERT_EQ(bsd_setsockopt(s, BSD_IPPROTO_IP, BSD_IP_SENDSRCADDR, reinterpret_cast<const uint8_t*>(&none), 4, &source),
            0);
  EXPECT_EQ(sendFrom(source), 0x7F000001u) << "the socket's own again";
  ::close(s);
  ::close(receiver);
}

}  // namespace
}  // namespace bsdnet
