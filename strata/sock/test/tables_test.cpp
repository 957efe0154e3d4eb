// The TCP and UDP tables of the realm's stack against what Linux reports
// in the realm's namespace (root).
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sched.h>
#include <sys/socket.h>
#include <unistd.h>

#include <arpa/inet.h>
#include <fcntl.h>

#include <algorithm>
#include <tuple>

#include "agent_fixture.h"
#include "bsdsocket/init/bsd_stats.h"
#include "ose/bytes.h"
#include "sock_fixture.h"
#include "strata/sock/sock_tables.h"

namespace strata::test {
namespace {

std::string text(const std::vector<std::vector<uint32_t>>& rows) {
  std::string out;
  for (const auto& r : rows) {
    for (uint32_t v : r) out += std::to_string(v) + " ";
    out += "\n";
  }
  return out;
}

constexpr uint32_t kA = 0x0A000005, kPeer = 0xC6336407, kLoopback = 0x7F000001;
constexpr uint32_t kHigh = 0xC0A80105;  // 192.168.1.5: negative as a signed number

TEST(TcpUdpTables, LinuxStatesMapToTheTablesStates) {
  // Linux's states 1 to 11, then one it does not have.
  const uint32_t expected[] = {5, 3, 4, 6, 7, 11, 1, 8, 9, 2, 10, 0};
  for (int linux = 1; linux <= 12; ++linux) EXPECT_EQ(sock_tcpState(linux), expected[linux - 1]) << linux;
}

class TablesTest : public SockTest {
 protected:
  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "the realm's namespace needs root";
    if (!have("nsenter") || !have("ss")) GTEST_SKIP() << "nsenter and ss (iproute2) are missing";
  }
  void startWithAddress() {
    start();
    addAddresses({kA});
    ose::delay(20);  // the tables registered
  }
  static sockaddr_in name(uint32_t address, uint16_t port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(address);
    return a;
  }
  int bound(int type, uint32_t address, uint16_t port) const {
    const int s = realmSocket(type);
    const sockaddr_in a = name(address, port);
    const int on = 1;
    ::setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    EXPECT_EQ(::bind(s, reinterpret_cast<const sockaddr*>(&a), sizeof a), 0);
    return s;
  }
  RowAnswer row(ose::SIGSELECT op, const char* table, const std::vector<uint32_t>& keys, int32_t state = -1) {
    return askRow(sockPid,
                  {op, tableId(table), 0, 0, cairn::CAIRN_SIG_VERSION, ++request_, [&](cairn::cairn_SignalBuffer& b) {
                     for (size_t i = 0; i < keys.size(); ++i) cairn::test::put_u32(b, uint32_t(256 + i), keys[i]);
                     if (state >= 0) cairn::test::put_u32(b, 256 + 4, uint32_t(state));
                   }});
  }
  // Every row of a connection table, walked from the empty key.
  std::vector<std::vector<uint32_t>> walk(const char* table, size_t keys) {
    std::vector<std::vector<uint32_t>> rows;
    std::vector<uint32_t> key(keys, 0);
    for (int i = 0; i < 1000; ++i) {
      const RowAnswer a = row(cairn::CAIRN_NEXT, table, key);
      if (a.result != 0) {
        EXPECT_EQ(a.result, 37u) << "the walk ends with entry doesn't exist";
        break;
      }
      std::vector<uint32_t> r;
      // The keys, and a TCP connection's state.
      for (size_t k = 0; k < (keys == 4 ? 5 : keys); ++k) r.push_back(a.u32(uint32_t(256 + k)));
      key.assign(r.begin(), r.begin() + ptrdiff_t(keys));
      rows.push_back(r);
    }
    return rows;
  }
  uint32_t request_ = 100;
};

TEST_F(TablesTest, TcpConnectionsAreWalkedInOrderOnceAndAgreeWithSs) {
  run([&] {
    startWithAddress();
    const int listener = bound(SOCK_STREAM, kA, 7100);
    ASSERT_EQ(::listen(listener, 8), 0);
    std::vector<int> clients;
    for (uint16_t port : {40002, 40001}) {
      const int c = bound(SOCK_STREAM, kA, port);
      const sockaddr_in to = name(kA, 7100);
      ASSERT_EQ(::connect(c, reinterpret_cast<const sockaddr*>(&to), sizeof to), 0);
      clients.push_back(c);
    }
    act([] { bsdsocket::bsd_conns_changed(); });
    const auto rows = walk("tcpConn", 4);
    // The listener, first for its address and port; its two connections in
    // ascending remote port; the two clients' ends.
    const std::vector<std::vector<uint32_t>> expected = {
        {kA, 7100, 0, 0, 2},      {kA, 7100, kA, 40001, 5}, {kA, 7100, kA, 40002, 5},
        {kA, 40001, kA, 7100, 5}, {kA, 40002, kA, 7100, 5},
    };
    EXPECT_EQ(rows, expected);
    const std::string ss = inRealm("ss -Htan");
    EXPECT_EQ(size_t(std::count(ss.begin(), ss.end(), '\n')), rows.size()) << ss;
    EXPECT_EQ(row(cairn::CAIRN_GET, "tcpConn", {kA, 7100, 0, 0}).u32(256 + 4), 2u);
    EXPECT_EQ(row(cairn::CAIRN_GET, "tcpConn", {kA, 7101, 0, 0}).result, 37u);
    const RowAnswer tcp = row(cairn::CAIRN_GET, "tcp", {});
    ASSERT_EQ(tcp.result, 0u);
    EXPECT_EQ(tcp.u32(256), 1u) << "Linux's RtoAlgorithm";
    EXPECT_EQ(tcp.u32(257), 200u);
    EXPECT_EQ(tcp.u32(258), 120000u);
    EXPECT_EQ(tcp.u32(259), 0xFFFFFFFFu);
    EXPECT_EQ(tcp.u32(256 + 8), 4u) << "currEstab";
    EXPECT_EQ(tcp.u32(256 + 4), 2u) << "activeOpens";
    for (int c : clients) ::close(c);
    ::close(listener);
  });
}

TEST_F(TablesTest, DeleteTcbEndsTheConnectionAndOtherStatesAreRefused) {
  run([&] {
    startWithAddress();
    const int listener = bound(SOCK_STREAM, kA, 7200);
    ASSERT_EQ(::listen(listener, 8), 0);
    const int c = bound(SOCK_STREAM, kA, 40100);
    const sockaddr_in to = name(kA, 7200);
    ASSERT_EQ(::connect(c, reinterpret_cast<const sockaddr*>(&to), sizeof to), 0);
    act([] { bsdsocket::bsd_conns_changed(); });
    EXPECT_EQ(row(cairn::CAIRN_MODIFY, "tcpConn", {kA, 40100, kA, 7200}, 5).result, 35u);
    EXPECT_EQ(row(cairn::CAIRN_MODIFY, "tcpConn", {kA, 40100, kA, 7200}, 12).result, 0u);
    const RowAnswer gone = row(cairn::CAIRN_GET, "tcpConn", {kA, 40100, kA, 7200});
    EXPECT_EQ(gone.result, 37u) << "the connection ended, not " << gone.u32(256 + 4) << "\n" << inRealm("ss -tan");
    char byte;
    EXPECT_LE(::recv(c, &byte, 1, MSG_DONTWAIT), 0);
    ::close(c);
    ::close(listener);
  });
}

TEST_F(TablesTest, UdpEndpointsInUnsignedOrderAndAConnectedOneIsFound) {
  run([&] {
    start();
    addAddresses({kHigh});
    ose::delay(20);  // the tables registered
    const int any = bound(SOCK_DGRAM, 0, 5353);
    const int loop = bound(SOCK_DGRAM, kLoopback, 5353);
    const int mine = bound(SOCK_DGRAM, kHigh, 5353);
    const int connected = bound(SOCK_DGRAM, kHigh, 6000);
    const sockaddr_in peer = name(kPeer, 9);
    ASSERT_EQ(::connect(connected, reinterpret_cast<const sockaddr*>(&peer), sizeof peer), 0);
    act([] { bsdsocket::bsd_conns_changed(); });
    const auto rows = walk("udpConn", 2);
    const std::vector<std::vector<uint32_t>> expected = {{0, 5353}, {kLoopback, 5353}, {kHigh, 5353}, {kHigh, 6000}};
    EXPECT_EQ(rows, expected) << "192.168.1.5 after 127.0.0.1, as unsigned numbers: " << text(rows);
    EXPECT_EQ(row(cairn::CAIRN_GET, "udpConn", {kHigh, 6000}).result, 0u) << "the connected endpoint";
    EXPECT_EQ(row(cairn::CAIRN_GET, "udpConn", {kHigh, 6001}).result, 37u);
    const RowAnswer before = row(cairn::CAIRN_GET, "udp", {});
    auto bad = Datagram::udp(kPeer, kHigh, 9, 5353, "bad");
    bad[30] ^= 0xFF;
    packet(bad);
    const RowAnswer after = row(cairn::CAIRN_GET, "udp", {});
    EXPECT_EQ(after.u32(256 + 2), before.u32(256 + 2) + 1) << "inErrors counts the layer's drops";
    for (int s : {any, loop, mine, connected}) ::close(s);
  });
}

}  // namespace
}  // namespace strata::test
