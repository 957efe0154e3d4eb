// The FTP control and data engines and the layer-4 engine on the slice's
// model with its TTE on kernel sockets: a client of the loopback reaches
// the FTP service's listener, its dialogue goes line by line through the
// DLE and the control engine to an FTP server of the test's own, the 227
// and PORT lines are rewritten around the appliance's addresses, and files
// come through the data engine's connections byte for byte; a layer-4
// service's connection is spliced both ways. Nothing of the chip is
// recorded or answered by the test.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "context_managers.h"
#include "duza/fastpath/fp_global_data.h"
#include "duza/fastpath/fp_main.h"
#include "duza/fastpath/fp_startup.h"
#include "duza/fastpath/fpframe.h"
#include "duza/system/testing/c14_double.h"
#include "engine_road.h"
#include "model_support.h"
#include "hw/c14/c14.h"
#include "hw/c14/tte.h"
#include "ose/arena.h"
#include "ose/bytes.h"
#include "ose/kernel.h"

namespace duza {
namespace {

using test::EngineRoad;
using test::ftp_numbers;
using test::inet;
using test::RoadPlaces;
using test::run_address;

using Clock = std::chrono::steady_clock;
using hw::c14::DleFraming;

constexpr uint32_t kLoopback = 0x7F000001;
constexpr uint32_t kFtpVs = test::kRoadFtpVs, kDataVs = test::kRoadDataVs, kL4Rs = test::kRoadL4Rs;
constexpr uint16_t kPassiveLow = 30000;
constexpr uint16_t kPassivePorts = 4;

// The run's loopback addresses: the virtual address the clients reach
// (run_address(2)) and the proxy address of the server sessions (3).

std::string dotted(uint32_t address) {
  char text[16];
  std::snprintf(text, sizeof text, "%u.%u.%u.%u", address >> 24, address >> 16 & 0xFF, address >> 8 & 0xFF,
                address & 0xFF);
  return text;
}

// A file longer than the sessions' windows, so that it goes by splicing.
const std::string kFile = [] {
  std::string file;
  for (uint32_t i = 0; file.size() < 40 * hw::c14::kDleSessionBytes; ++i) file += std::to_string(i * 7919) + ';';
  return file;
}();

// --- Sockets of the test's peers, blocking with deadlines.

// A TCP socket (closed with it).
struct Socket {
  explicit Socket(int descriptor = -1) : fd(descriptor) {}
  ~Socket() {
    if (fd >= 0) close(fd);
  }
  Socket(const Socket&) = delete;
  Socket& operator=(const Socket&) = delete;
  Socket(Socket&& other) noexcept : fd(other.fd), pending(std::move(other.pending)) { other.fd = -1; }
  Socket& operator=(Socket&& other) noexcept {
    std::swap(fd, other.fd);
    std::swap(pending, other.pending);
    return *this;
  }

  static Socket listening(uint32_t address) {
    Socket s(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    const sockaddr_in at = inet(address, 0);
    if (bind(s.fd, reinterpret_cast<const sockaddr*>(&at), sizeof at) != 0 || listen(s.fd, 4) != 0) return Socket();
    return s;
  }
  static Socket connected(uint32_t from, uint32_t to, uint16_t port) {
    Socket s(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    const sockaddr_in at = inet(from, 0);
    const sockaddr_in target = inet(to, port);
    if (bind(s.fd, reinterpret_cast<const sockaddr*>(&at), sizeof at) != 0 ||
        connect(s.fd, reinterpret_cast<const sockaddr*>(&target), sizeof target) != 0)
      return Socket();
    return s;
  }
  bool ready(int ms = 10000) const {
    pollfd p{fd, POLLIN, 0};
    return fd >= 0 && poll(&p, 1, ms) == 1;
  }
  // Ready within ten seconds, unless `stop` is set first.
  bool ready_unless(const std::atomic<bool>& stop) const {
    for (int waited = 0; waited < 10000 && !stop; waited += 20)
      if (ready(20)) return true;
    return false;
  }
  Socket accept_one(uint32_t* peer = nullptr, const std::atomic<bool>* stop = nullptr) const {
    if (stop != nullptr ? !ready_unless(*stop) : !ready()) return Socket();
    sockaddr_in from{};
    socklen_t bytes = sizeof from;
    Socket s(accept4(fd, reinterpret_cast<sockaddr*>(&from), &bytes, SOCK_CLOEXEC));
    if (peer != nullptr) *peer = ntohl(from.sin_addr.s_addr);
    return s;
  }
  uint16_t port() const {
    sockaddr_in a{};
    socklen_t bytes = sizeof a;
    getsockname(fd, reinterpret_cast<sockaddr*>(&a), &bytes);
    return ntohs(a.sin_port);
  }
  bool send_all(const std::string& bytes) const {
    for (size_t done = 0; done < bytes.size();) {
      const ssize_t n = send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
      if (n <= 0) return false;
      done += size_t(n);
    }
    return true;
  }
  // One line (through LF), "" when none came in time or the peer closed.
  std::string line() {
    for (;;) {
      const size_t end = pending.find('\n');
      if (end != std::string::npos) {
        std::string text = pending.substr(0, end + 1);
        pending.erase(0, end + 1);
        return text;
      }
      char buffer[512];
      const ssize_t n = ready() ? recv(fd, buffer, sizeof buffer, 0) : -1;
      if (n <= 0) return "";
      pending.append(buffer, size_t(n));
    }
  }
  // Everything until the peer closes.
  std::string rest() {
    std::string got;
    char buffer[65536];
    while (ready()) {
      const ssize_t n = recv(fd, buffer, sizeof buffer, 0);
      if (n <= 0) break;
      got.append(buffer, size_t(n));
    }
    return got;
  }

  int fd;
  std::string pending;
};

// An FTP server of the loopback for `connections` control connections in
// turn: USER, PASS, PASV (227 naming its data listener), PORT (the address
// it connects to from the loopback), RETR (kFile over the data connection)
// and QUIT.
class LoopbackFtpServer {
 public:
  explicit LoopbackFtpServer(int connections = 1) : listener_(Socket::listening(kLoopback)) {
    port = listener_.port();
    thread_ = std::thread([this, connections] {
      for (int i = 0; i < connections && !stop_; ++i) {
        serve();
        ++served;
      }
      done = true;
    });
  }
  ~LoopbackFtpServer() {
    stop_ = true;
    thread_.join();
  }

  uint16_t port = 0;
  // Read once the connections ended (done), or once `served` tells one did.
  std::atomic<bool> done{false};
  std::atomic<int> served{0};
  std::string lines;         // the lines it was sent, in order
  uint32_t controlPeer = 0;  // where the control connection came from
  uint32_t portTarget = 0;   // the address and port the PORT line named
  uint16_t portPort = 0;
  uint32_t dataPeer = 0;  // where its passive data connection came from

 private:
  void serve() {
    Socket control = listener_.accept_one(&controlPeer, &stop_);
    Socket passive;
    if (control.fd >= 0) control.send_all("220 loopback ready\r\n");
    for (std::string line; control.fd >= 0 && !(line = control.line()).empty();) {
      lines += line;
      const std::string verb = line.substr(0, 4);
      if (verb == "USER") {
        control.send_all("331 Password required\r\n");
      } else if (verb == "PASS") {
        control.send_all("230 Logged in\r\n");
      } else if (verb == "PASV") {
        passive = Socket::listening(kLoopback);
        control.send_all("227 Entering Passive Mode (" + ftp_numbers(kLoopback, passive.port()) + ").\r\n");
      } else if (verb == "PORT") {
        unsigned n[6] = {};
        std::sscanf(line.c_str() + 5, "%u,%u,%u,%u,%u,%u", &n[0], &n[1], &n[2], &n[3], &n[4], &n[5]);
        portTarget = n[0] << 24 | n[1] << 16 | n[2] << 8 | n[3];
        portPort = uint16_t(n[4] << 8 | n[5]);
        control.send_all("200 PORT command successful\r\n");
      } else if (verb == "RETR") {
        control.send_all("150 Opening data connection\r\n");
        Socket data =
            passive.fd >= 0 ? passive.accept_one(&dataPeer) : Socket::connected(kLoopback, portTarget, portPort);
        passive = Socket();
        const bool sent = data.fd >= 0 && data.send_all(kFile);
        data = Socket();
        control.send_all(sent ? "226 Transfer complete\r\n" : "425 No data connection\r\n");
      } else if (verb == "QUIT") {
        control.send_all("221 Goodbye\r\n");
        break;
      } else {
        control.send_all("502 Not implemented\r\n");
      }
    }
  }

  Socket listener_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// A back end of the layer-4 service: what it reads it sends back until
// the peer's FIN, then it closes.
class EchoServer {
 public:
  EchoServer() : listener_(Socket::listening(kLoopback)) {
    port = listener_.port();
    thread_ = std::thread([this] {
      Socket s = listener_.accept_one(nullptr, &stop_);
      char buffer[65536];
      while (s.ready()) {
        const ssize_t n = recv(s.fd, buffer, sizeof buffer, 0);
        if (n <= 0 || !s.send_all(std::string(buffer, size_t(n)))) break;
        echoed += size_t(n);
      }
      done = true;
    });
  }
  ~EchoServer() {
    stop_ = true;
    thread_.join();
  }
  uint16_t port = 0;
  std::atomic<size_t> echoed{0};
  std::atomic<bool> done{false};

 private:
  Socket listener_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// --- The fast path on the model.

// The road with the test's own servers on the loopback: the data service's
// passive ports and the services' address are the run's own.
struct LoopbackServers {
  explicit LoopbackServers(int ftpConnections) : ftpServer(ftpConnections) {}
  LoopbackFtpServer ftpServer;
  EchoServer echoServer;
};

RoadPlaces loopback_places(const LoopbackServers& servers) {
  RoadPlaces p;
  p.vip = run_address(2);
  p.proxy = run_address(3);
  p.passiveLow = kPassiveLow;
  p.passivePorts = kPassivePorts;
  p.ftpServer = {kLoopback, servers.ftpServer.port};
  p.l4Servers = {{kLoopback, servers.echoServer.port}};
  return p;  // the clients are on the servers' subnet: proxy addresses
}

struct FtpRoad : LoopbackServers, EngineRoad {
  explicit FtpRoad(int ftpConnections = 1) : LoopbackServers(ftpConnections), EngineRoad(loopback_places(*this)) {}
};

// The client's dialogue, in a thread of its own while the test runs the
// fast path's loop: each reply's first three characters checked, the
// passive and active transfers' bytes kept; `failure` tells the first step
// that went wrong. With a `refused` line, the login is followed by that
// line alone, and what came back until the connection ended is kept.
struct FtpClient {
  explicit FtpClient(uint16_t port, std::string refused = "") : port_(port), refused_(std::move(refused)) {
    thread = std::thread([this] { run(); });
  }
  ~FtpClient() { thread.join(); }

  std::thread thread;
  std::atomic<bool> done{false};
  // Read once done.
  std::string failure;
  std::string passiveReply;
  uint16_t passivePort = 0;
  std::string passiveFile, activeFile;
  uint32_t activePeer = 0;  // where the active data connection came from
  int end = -1;             // the control connection's end: 0 a FIN, else the errno of a reset
  std::string refusal;      // what came back to the refused line

 private:
  bool step(const std::string& line, const char* code, std::string* reply = nullptr) {
    if (!line.empty() && !control_.send_all(line)) return fail("could not send " + line);
    const std::string got = control_.line();
    if (reply != nullptr) *reply = got;
    return got.compare(0, 3, code) == 0 || fail("to \"" + line + "\" came \"" + got + "\"");
  }
  bool fail(const std::string& why) {
    failure = why;
    return false;
  }
  void run() {
    control_ = Socket::connected(kLoopback, run_address(2), port_);
    if (control_.fd < 0) {
      fail("no control connection");
    } else if (!step("", "220") || !step("USER anonymous\r\n", "331") || !step("PASS guest\r\n", "230")) {
    } else if (!refused_.empty()) {
      refuse();
    } else if (passive() && active() && step("QUIT\r\n", "221")) {
      end = control_.rest().empty() ? 0 : -2;
    }
    control_ = Socket();
    done = true;
  }
  bool passive() {
    if (!step("PASV\r\n", "227", &passiveReply)) return false;
    const size_t open = passiveReply.find('(');
    unsigned n[6] = {};
    if (open == std::string::npos || std::sscanf(passiveReply.c_str() + open + 1, "%u,%u,%u,%u,%u,%u", &n[0], &n[1],
                                                 &n[2], &n[3], &n[4], &n[5]) != 6)
      return fail("no address in " + passiveReply);
    passivePort = uint16_t(n[4] << 8 | n[5]);
    Socket data = Socket::connected(kLoopback, n[0] << 24 | n[1] << 16 | n[2] << 8 | n[3], passivePort);
    if (data.fd < 0) return fail("no passive data connection");
    if (!step("RETR file\r\n", "150")) return false;
    passiveFile = data.rest();
    data = Socket();
    return step("", "226");
  }
  void refuse() {
    if (!control_.send_all(refused_)) {
      fail("could not send " + refused_);
      return;
    }
    refusal = control_.line();
    refusal += control_.pending;
    char buffer[512];
    while (control_.ready()) {
      const ssize_t n = recv(control_.fd, buffer, sizeof buffer, 0);
      if (n <= 0) {
        end = n == 0 ? 0 : errno;
        return;
      }
      refusal.append(buffer, size_t(n));
    }
  }
  bool active() {
    Socket listener = Socket::listening(kLoopback);
    if (!step("PORT " + ftp_numbers(kLoopback, listener.port()) + "\r\n", "200") || !step("RETR file\r\n", "150"))
      return false;
    Socket data = listener.accept_one(&activePeer);
    if (data.fd < 0) return fail("no active data connection");
    activeFile = data.rest();
    data = Socket();
    return step("", "226");
  }

  uint16_t port_;
  std::string refused_;
  Socket control_;
};

// A control connection through the engine: the greeting, USER and PASS
// passed on unchanged; the server's 227 rewritten to the virtual address
// and a passive port of the data service, whose connection reaches the
// server's own passive port from the proxy address; the client's PORT
// rewritten to the proxy address, the server's connection to it joined to
// one from the virtual address to the client's port; both files equal to
// the server's; at the end every context, session, buffer and port back.
TEST(FtpModel, AControlConnectionsLinesPassAndBothDataModesCarryTheFileUnchanged) {
  test::in_card_module([](const auto&) {
    FtpRoad road;
    ASSERT_TRUE(road.tte != nullptr && road.tteError.empty()) << road.tteError;
    FtpClient client(road.ftpPort);
    EXPECT_TRUE(road.until([&] { return client.done && road.ftpServer.done && road.allReleased(); }))
        << "client " << client.done << " (" << client.failure << "), server " << road.ftpServer.done << ", "
        << road.state();
    ASSERT_TRUE(client.done);
    EXPECT_EQ(client.failure, "");
    const std::string vip = ftp_numbers(run_address(2), client.passivePort);
    EXPECT_EQ(client.passiveReply, "227 Entering Passive Mode (" + vip + ").\r\n")
        << "the virtual address and a port of the data service, the text kept";
    EXPECT_GE(client.passivePort, kPassiveLow);
    EXPECT_LT(client.passivePort, kPassiveLow + kPassivePorts);
    EXPECT_EQ(client.passiveFile.size(), kFile.size());
    EXPECT_TRUE(client.passiveFile == kFile) << "the passive transfer byte for byte";
    EXPECT_EQ(client.activeFile.size(), kFile.size());
    EXPECT_TRUE(client.activeFile == kFile) << "the active transfer byte for byte";
    EXPECT_EQ(client.activePeer, run_address(2)) << "from the virtual address, got " << dotted(client.activePeer);
    EXPECT_EQ(client.end, 0) << "the control connection ends with a FIN";
    ASSERT_TRUE(road.ftpServer.done);
    EXPECT_EQ(road.ftpServer.controlPeer, run_address(3)) << "from the proxy address";
    EXPECT_EQ(road.ftpServer.dataPeer, run_address(3));
    EXPECT_EQ(road.ftpServer.portTarget, run_address(3)) << "PORT rewritten to the proxy address";
    EXPECT_EQ(road.ftpServer.lines, "USER anonymous\r\nPASS guest\r\nPASV\r\nRETR file\r\nPORT " +
                                        ftp_numbers(run_address(3), road.ftpServer.portPort) +
                                        "\r\nRETR file\r\nQUIT\r\n")
        << "the client's lines as it sent them, PORT's numbers rewritten";
    // The passive port went back: the lowest is handed out again.
    scpitable_VirtualServiceEntry* data = road.gd->tables.getVS(kDataVs);
    uint16_t next = 0;
    EXPECT_TRUE(data->portMgr.alloc(next));
    EXPECT_EQ(next, kPassiveLow);
    data->portMgr.dealloc(next);
    EXPECT_EQ(road.gd->tables.getVS(kFtpVs)->basicStats[0], 0u) << "no connection counted any longer";
    EXPECT_EQ(hw::c14::c14_vi_counters(road.slice.model(), 0).faults, 0u)
        << hw::c14::c14_model_fault(road.slice.model());
  });
}

// What the test takes from the fast path before a line that then cannot be
// served: nothing, the general pool's buffers, or the inter-layer queue's
// entries (filled with entries of the test's own, never processed). Given
// back when it goes.
enum class Exhausted { nothing, buffers, iqEntries };

struct Exhaustion {
  Exhaustion(fp_GlobalData* globalData, Exhausted what) : gd(globalData), kind(what) {
    if (kind == Exhausted::buffers) {
      while (void* buffer = gd->sslBuffers.allocBuf()) buffers.push_back(buffer);
    }
    while (kind == Exhausted::iqEntries && gd->interlayerQ.append(iqEntry{})) ++entries;
  }
  ~Exhaustion() {
    for (void* buffer : buffers) gd->sslBuffers.freeBuf(buffer);
    for (; entries != 0; --entries) gd->interlayerQ.removeHead();
  }
  Exhaustion(const Exhaustion&) = delete;
  Exhaustion& operator=(const Exhaustion&) = delete;

  // The fast path's loop as the road runs it, but for the queue's entries
  // while the test holds them.
  template <typename Done>
  bool until(EngineRoad& road, Done done) {
    if (kind != Exhausted::iqEntries) return road.until(done);
    const auto deadline = Clock::now() + std::chrono::seconds(10);
    while (!done()) {
      while (road.slice.vi(0)->respCall() || road.slice.vi(1)->respCall()) {
      }
      if (Clock::now() > deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
  }

  fp_GlobalData* gd;
  Exhausted kind;
  std::vector<void*> buffers;
  uint32_t entries = 0;
};

// An address line the engine cannot serve, for a peer's reason (a PORT
// naming a third host or a privileged port: a bounce) or for want of a
// pool: the client gets the 421 reply and a reset, the server "ABOR" and a
// reset, the address line goes nowhere, nothing is left behind, and the
// forwarding process lives on to serve the next client's whole dialogue.
TEST(FtpModel, AnAddressLineThatCannotBeServedGets421AndAbortAndTheNextClientIsServed) {
  struct Case {
    const char* name;
    std::string line;
    std::string serverSaw;  // after the login, before ABOR
    Exhausted exhausted;
  };
  const Case cases[] = {
      {"a PORT naming a third host", "PORT 10,9,9,9,117,48\r\n", "", Exhausted::nothing},
      {"a PORT naming a port below 1024", "PORT 127,0,0,1,0,21\r\n", "", Exhausted::nothing},
      {"a PORT without a buffer to rewrite it in", "PORT 127,0,0,1,117,48\r\n", "", Exhausted::buffers},
      {"a 227 without a queue entry for its passive timer", "PASV\r\n", "PASV\r\n", Exhausted::iqEntries},
  };
  const std::string login = "USER anonymous\r\nPASS guest\r\n";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::in_card_module([&](const auto&) {
      FtpRoad road(2);
      ASSERT_TRUE(road.tte != nullptr && road.tteError.empty()) << road.tteError;
      {
        Exhaustion exhaustion(road.gd, c.exhausted);
        FtpClient refused(road.ftpPort, c.line);
        const auto ended = [&] {
          return refused.done && road.ftpServer.served == 1 && road.gd->fwdContexts.inUse() == 0 &&
                 hw::c14::c14_sessions_held(road.slice.model()) == 0;
        };
        EXPECT_TRUE(exhaustion.until(road, ended)) << "client " << refused.done << " (" << refused.failure
                                                   << "), server " << road.ftpServer.served << ", " << road.state();
        ASSERT_TRUE(refused.done);
        EXPECT_EQ(refused.failure, "");
        EXPECT_EQ(refused.refusal, "421 Resource Unavailable. Closing control connection.\r\n");
        EXPECT_EQ(refused.end, ECONNRESET) << "the client's side aborted";
        ASSERT_EQ(road.ftpServer.served, 1);
        EXPECT_EQ(road.ftpServer.lines, login + c.serverSaw + "ABOR\r\n") << "the address line went nowhere";
      }
      EXPECT_TRUE(road.until([&] { return road.allReleased(); })) << road.state();
      EXPECT_EQ(road.gd->tables.getVS(kFtpVs)->basicStats[0], 0u);
      // The server's answer to ABOR may still be relayed to the aborted
      // client, which the model refuses: only the next client's own
      // commands must all be taken.
      const uint32_t refusedBefore = hw::c14::c14_vi_counters(road.slice.model(), 0).faults;

      FtpClient next(road.ftpPort);
      EXPECT_TRUE(road.until([&] { return next.done && road.ftpServer.done && road.allReleased(); }))
          << "client " << next.done << " (" << next.failure << "), " << road.state();
      ASSERT_TRUE(next.done);
      EXPECT_EQ(next.failure, "");
      EXPECT_TRUE(next.passiveFile == kFile && next.activeFile == kFile) << "both transfers of the next client";
      EXPECT_EQ(hw::c14::c14_vi_counters(road.slice.model(), 0).faults, refusedBefore)
          << hw::c14::c14_model_fault(road.slice.model());
    });
  }
}

// Clients that go wrong on the control connection: one that closes before
// a word, one whose line never ends within 64 KiB. Each connection ends on
// both sides and leaves nothing behind.
TEST(FtpModel, AControlConnectionThatEndsEarlyOrWhoseLineNeverEndsLeavesNothing) {
  struct Case {
    const char* name;
    std::string sent;  // then the client closes
  };
  const Case cases[] = {{"closed before a word", ""}, {"a 64 KiB line", std::string(64 * 1024, 'u')}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::in_card_module([&](const auto&) {
      FtpRoad road;
      ASSERT_TRUE(road.tte != nullptr && road.tteError.empty()) << road.tteError;
      std::atomic<bool> clientDone{false};
      std::thread client([&] {
        Socket s = Socket::connected(kLoopback, run_address(2), road.ftpPort);
        s.send_all(c.sent);
        shutdown(s.fd, SHUT_WR);
        s.rest();
        clientDone = true;
      });
      EXPECT_TRUE(road.until([&] { return clientDone && road.ftpServer.done && road.allReleased(); }))
          << "client " << clientDone << ", server " << road.ftpServer.done << ", " << road.state();
      client.join();
      EXPECT_EQ(road.ftpServer.lines, "") << "no line of it reached the server";
      EXPECT_EQ(road.gd->tables.getVS(kFtpVs)->basicStats[0], 0u);
    });
  }
}

// A layer-4 service's connection: announced by its InitParserCmd, joined
// to the back end, every byte both ways; the client's FIN ends it and
// nothing is left.
TEST(FtpModel, ALayerFourServicesConnectionIsSplicedBothWays) {
  test::in_card_module([](const auto&) {
    FtpRoad road;
    ASSERT_TRUE(road.tte != nullptr && road.tteError.empty()) << road.tteError;
    std::string echoed;
    std::atomic<bool> clientDone{false};
    std::thread client([&] {
      Socket s = Socket::connected(kLoopback, run_address(2), road.l4Port);
      std::thread writer([&] {
        s.send_all(kFile);
        shutdown(s.fd, SHUT_WR);
      });
      echoed = s.rest();
      writer.join();
      clientDone = true;
    });
    EXPECT_TRUE(road.until([&] { return clientDone && road.echoServer.done && road.allReleased(); }))
        << "client " << clientDone << ", echoed " << road.echoServer.echoed << ", " << road.state();
    client.join();
    EXPECT_EQ(echoed.size(), kFile.size());
    EXPECT_TRUE(echoed == kFile) << "both ways unchanged";
    EXPECT_EQ(road.gd->tables.getRS(kL4Rs)->basicStats[0], 0u);
  });
}

}  // namespace
}  // namespace duza
