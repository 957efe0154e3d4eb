// A layer-4 virtual service between network namespaces: curl in the
// client's namespace through the fast path's layer-4 engine on the
// slice's model (the TTE's sockets in the card's namespace) to nginx back
// ends, spread by the group's method and retried past a stopped one; socat
// moving 100 MiB both ways through it unchanged; openssl s_client through
// a layer-4 service terminating TLS to a plain back end; the server flood against
// the same back ends, counted by nginx and by the flood's own line; clients
// that misbehave, after whom the service serves on.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "box/box_daemons.h"
#include "box/service_netns.h"
#include "duza/fastpath/fp_main.h"
#include "engine_road.h"
#include "hw/c14/tte.h"
#include "ose/ose.h"
#include "tls_devices.h"

namespace duza::box_test {
namespace {

using test::EngineRoad;
using test::RoadPlaces;

RoadPlaces l4_places(const ServiceNetns& net, std::vector<test::RoadServer> servers, uint32_t retries = 0) {
  RoadPlaces p;
  p.vip = kVip;
  p.proxy = kCardServer;
  p.netns = net.card();
  p.l4Port = kServicePort;
  p.ftpServer = {kBackEnd, 21};
  p.l4Servers = std::move(servers);
  p.l4Retries = retries;
  p.catMask = 0;  // every client translated: the proxy address
  return p;
}

// `count` curl requests one after the other: how many each back end
// answered ("" for the requests that failed).
std::map<std::string, int> requests(EngineRoad& road, const ServiceNetns& net, const TempDir& dir, int count) {
  const std::string loop = cat("for i in $(seq ", std::to_string(count), "); do curl -s --max-time 10 http://",
                               dotted(kVip), "/ || echo; done");
  std::map<std::string, int> answered;
  if (run_through(road, net.in_client({"sh", "-c", loop}), dir / "answers") != 0) return answered;
  std::istringstream lines(read_file(dir / "answers"));
  for (std::string line; std::getline(lines, line);) ++answered[line];
  return answered;
}

class L4Box : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!net.made()) GTEST_SKIP() << net.why();
    for (const char* tool : {"curl", "nginx", "socat"})
      if (!has(tool)) GTEST_SKIP() << tool << " is not installed";
  }
  // The three nginx back ends, listening.
  void start_back_ends() {
    for (uint32_t i = 0; i < kBackEnds; ++i) {
      nginx.push_back(start_nginx(net, dir, i));
      ASSERT_TRUE(await_server(net, *nginx.back(), kBackEnd + i, kServicePort))
          << read_file(dir / cat("nginx", std::to_string(i), "/error.log"));
    }
  }
  // A socat back end on `port` that sends back what it reads. Each
  // connection's forked child ends after 30 s without traffic: the Child
  // stops only the listener, and a connection a failed case left open
  // would otherwise keep its child (and what it inherited) forever.
  // An echo server that reads while its writes wait, as a server's stack
  // does: socat's PIPE echo blocks writing into its own full pipe once the
  // proxy reads the echoes back slower than it sends (under load), and
  // then never reads again.
  void start_echo(uint16_t port, std::unique_ptr<Child>& echo) {
    static constexpr char kEcho[] =
        "import socket, socketserver, sys\n"
        "class Echo(socketserver.BaseRequestHandler):\n"
        "    def handle(self):\n"
        "        while data := self.request.recv(65536):\n"
        "            self.request.sendall(data)\n"
        "        self.request.shutdown(socket.SHUT_WR)\n"
        "class Server(socketserver.ThreadingTCPServer):\n"
        "    allow_reuse_address = True\n"
        "    daemon_threads = True\n"
        "Server((sys.argv[1], int(sys.argv[2])), Echo).serve_forever()\n";
    echo = std::make_unique<Child>(
        net.in_servers({"/usr/bin/python3", "-c", kEcho, dotted(kBackEnd), std::to_string(port)}), dir / "echo.log");
    ASSERT_TRUE(await_server(net, *echo, kBackEnd, port)) << read_file(dir / "echo.log");
  }
  std::vector<test::RoadServer> back_ends() const {
    std::vector<test::RoadServer> all;
    for (uint32_t i = 0; i < kBackEnds; ++i) all.push_back({kBackEnd + i, kServicePort});
    return all;
  }

  ServiceNetns net;
  TempDir dir{"l4box"};
  std::vector<std::unique_ptr<Child>> nginx;
};

// 300 connections in turn, round robin over three back ends: a hundred
// each, and nothing left on the road.
TEST_F(L4Box, CurlConnectionsSpreadOverTheGroupsBackEndsByItsMethod) {
  start_back_ends();
  test::in_card_module([&](const auto&) {
    EngineRoad road(l4_places(net, back_ends()));
    ASSERT_TRUE(road.tte != nullptr && road.tteError.empty()) << road.tteError;
    const std::map<std::string, int> answered = requests(road, net, dir, 300);
    EXPECT_EQ(answered, (std::map<std::string, int>{{"b0", 100}, {"b1", 100}, {"b2", 100}}));
    EXPECT_TRUE(road.until([&] { return road.allReleased(); })) << road.state();
  });
}

// A stopped back end refuses: with a retry count of 2 each of its
// connections goes to another; without retries they fail.
TEST_F(L4Box, AStoppedBackEndsConnectionsAreRetriedOnTheOthers) {
  start_back_ends();
  nginx[1].reset();
  ASSERT_FALSE(net.server_listens(kBackEnd + 1, kServicePort));
  for (const uint32_t retries : {2u, 0u}) {
    SCOPED_TRACE("retry count " + std::to_string(retries));
    test::in_card_module([&](const auto&) {
      EngineRoad road(l4_places(net, back_ends(), retries));
      ASSERT_TRUE(road.tte != nullptr && road.tteError.empty()) << road.tteError;
      const std::map<std::string, int> answered = requests(road, net, dir, 30);
      EXPECT_EQ(answered.count("b1"), 0u);
      if (retries != 0) {
        EXPECT_EQ(answered.count(""), 0u) << "every connection answered";
        EXPECT_EQ(answered.at("b0") + answered.at("b2"), 30);
      } else {
        EXPECT_EQ(answered.at(""), 10) << "the stopped one's turns fail";
      }
      EXPECT_TRUE(road.until([&] { return road.allReleased(); })) << road.state();
    });
  }
}

// socat sends 100 MiB to an echoing back end and reads them back: both
// directions unchanged, the client's FIN passed on, nothing left.
TEST_F(L4Box, SocatMovesAHundredMebibytesBothWaysUnchanged) {
  constexpr uint16_t kEchoPort = 7000;
  std::unique_ptr<Child> echo;
  ASSERT_NO_FATAL_FAILURE(start_echo(kEchoPort, echo));
  write_pattern(dir / "source", 100u << 20);
  test::in_card_module([&](const auto&) {
    EngineRoad road(l4_places(net, {{kBackEnd, kEchoPort}}));
    ASSERT_TRUE(road.tte != nullptr && road.tteError.empty()) << road.tteError;
    const std::string both = cat("OPEN:", dir / "source", "!!CREATE:", dir / "back");
    const std::string to = cat("TCP:", dotted(kVip), ":", std::to_string(kServicePort));
    ASSERT_EQ(run_through(road, net.in_client({"socat", "-t", "60", "-b", "65536", both, to}), dir / "socat.log"), 0)
        << read_file(dir / "socat.log");
    EXPECT_EQ(std::filesystem::file_size(dir / "back"), 100u << 20);
    EXPECT_TRUE(read_file(dir / "back") == read_file(dir / "source")) << "both ways byte for byte";
    EXPECT_TRUE(road.until([&] { return road.allReleased(); })) << road.state();
  });
}

// A layer-4 service terminating TLS beside the road's plain one, over the
// road's layer-4 group: the TLS devices, the service's key and certificate
// (the files', handed to its entry as the TLS road's tests hand them) and
// its listener at the virtual address's port 443, whose connections'
// records go to the service's TLS server until the handshake hands the
// plaintext to the layer-4 engine.
struct L4SslService {
  static constexpr uint32_t kVs = 8;
  static constexpr uint16_t kPort = 443;

  L4SslService(EngineRoad& r, const test::TlsRoadFiles& files)
      : road(r), devices(r.gd, r.slice.model(), [this](const std::function<bool()>& done) { return until(done); }) {
    if (!devices.error.empty()) return;
    devices.configureService(files, kVs, APPSVC_L4_SSL, 0x11);
    if (!devices.error.empty()) return;
    scpitable_VirtualServiceEntry* vs = road.gd->tables.getVS(kVs);
    vs->firstSgId = test::kRoadL4Sg;
    hw::c14::TteListener l{kVip, kPort, kVs, 0x11, test::kRoadRealm, hw::c14::DleFraming::deferred, test::kRoadSubscr};
    l.ssl = true;
    l.srpPeHandle = vs->srpPeHandle;
    std::string why;
    if (!hw::c14::c14_tte_listen(road.tte, l, &why)) error = "no SSL listener: " + why;
  }
  // No session of the model writes into the record engine's buffers once
  // the devices go.
  ~L4SslService() {
    hw::c14::c14_tte_stop(road.tte);
    road.tte = nullptr;
  }
  std::string why() const { return devices.error.empty() ? error : devices.error; }
  // The road's loop, the TLS engines' queue and the random pools; the
  // card's clock (the engines' poll timers) moves only by a wait of the
  // kernel's.
  bool until(const std::function<bool()>& done, std::chrono::milliseconds limit = std::chrono::seconds(30)) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done()) {
      road.pump();
      while (!road.gd->unblockQ.empty()) fp_ProcessUnblockIq(road.gd);
      devices.poll();
      if (done()) return true;
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
      ose::delay(1);
    }
    return true;
  }

  EngineRoad& road;
  test::TlsDevices devices;
  std::string error;
};

// openssl s_client (TLS 1.0, AES128-SHA) through the layer-4 service
// terminating TLS to an echoing plain back end: the chain verifies against
// the CA, and lines the client writes, more than a window's worth, reach
// the back end as plaintext and come back through the client's records in
// order; the client's close ends both sessions and leaves nothing.
TEST_F(L4Box, OpensslsClientThroughAnSslLayer4ServiceReachesAPlainBackEndAndBack) {
  if (!test::openssl_present()) GTEST_SKIP() << "no openssl command";
  constexpr uint16_t kEchoPort = 7002;
  std::unique_ptr<Child> echo;
  ASSERT_NO_FATAL_FAILURE(start_echo(kEchoPort, echo));
  const test::TlsRoadFiles files;
  ASSERT_EQ(files.error, "");
  test::in_card_module([&](const auto& ring) {
    EngineRoad road(l4_places(net, {{kBackEnd, kEchoPort}}));
    ASSERT_TRUE(road.tte != nullptr && road.tteError.empty()) << road.tteError;
    L4SslService ssl(road, files);
    ASSERT_EQ(ssl.why(), "");
    test::PeerProcess client(
        net.in_client({"openssl", "s_client", "-connect", cat(dotted(kVip), ":", std::to_string(L4SslService::kPort)),
                       "-tls1", "-cipher", "AES128-SHA@SECLEVEL=0", "-CAfile", files.path("ca.pem")}),
        dir / "s_client.out");
    const auto shown = [&](const std::string& text) { return client.output().find(text) != std::string::npos; };
    ASSERT_TRUE(ssl.until([&] { return shown("Verify return code") || client.ended(); })) << client.output() << "\n"
                                                                                          << road.state();
    std::string lines;
    for (int i = 0; lines.size() < 3 * 8192; ++i) lines += cat("line ", std::to_string(i), " through the service\n");
    ASSERT_TRUE(client.write(lines)) << client.output();
    const std::string last = lines.substr(lines.rfind("line "));
    EXPECT_TRUE(ssl.until([&] { return shown(last) || client.ended(); })) << client.output() << "\n" << road.state();
    client.closeInput();
    EXPECT_TRUE(ssl.until([&] { return client.ended(); }));
    const std::string out = client.output();
    EXPECT_NE(out.find("Verify return code: 0 (ok)"), std::string::npos) << out;
    EXPECT_NE(out.find("Protocol  : TLSv1\n"), std::string::npos) << out;
    EXPECT_NE(out.find("Cipher    : AES128-SHA"), std::string::npos) << out;
    EXPECT_NE(out.find(lines), std::string::npos) << "every line back from the back end, in order";
    EXPECT_TRUE(ssl.until([&] { return road.allReleased(); })) << road.state();
    if (HasFailure()) ADD_FAILURE() << "the card's events:\n" << ring();
  });
}

// The connections back end `i`'s nginx accepted, by its counters (the
// question's own among them); -1 when it did not answer.
long accepts(EngineRoad& road, const ServiceNetns& net, const TempDir& dir, uint32_t i) {
  const std::string answer = dir / cat("status", std::to_string(i));
  const std::string url = cat("http://", dotted(kBackEnd + i), "/status");
  if (run_through(road, net.in_servers({"curl", "-s", "--max-time", "10", url}), answer) != 0) return -1;
  // "Active connections: 1 \nserver accepts handled requests\n 16 16 16 \n..."
  std::istringstream text(read_file(answer));
  std::string line;
  for (int n = 0; n < 3 && std::getline(text, line); ++n) {
  }
  long accepted = -1;
  std::istringstream(line) >> accepted;
  return accepted;
}

// What the back ends accepted since their counts `before` (-1: a back end
// not counted), read until it is `want` (nginx may still be taking the
// last ones from its backlog) or for ten seconds; each reading adds one.
long accepted_since(EngineRoad& road, const ServiceNetns& net, const TempDir& dir, const std::vector<long>& before,
                    long want) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  for (int reading = 1;; ++reading) {
    long accepted = 0;
    for (uint32_t i = 0; i < before.size(); ++i)
      if (before[i] >= 0) accepted += accepts(road, net, dir, i) - before[i] - reading;
    if (accepted == want || std::chrono::steady_clock::now() > deadline) return accepted;
  }
}

// The numbers of the flood's "Flood Stats" line in `ring`, by name (none
// when it is not there).
std::map<std::string, long> flood_stats(const std::string& ring) {
  const std::string mark = ": Flood Stats: ";
  const size_t at = ring.find(mark);
  std::map<std::string, long> stats;
  if (at == std::string::npos) return stats;
  std::istringstream line(ring.substr(at + mark.size(), ring.find('\n', at) - at - mark.size()));
  for (std::string field; std::getline(line, field, ',');) {
    const size_t equals = field.find('=');
    if (equals != std::string::npos) stats[field.substr(0, equals)] = std::stol(field.substr(equals + 1));
  }
  return stats;
}

// The flood on ("srvflood" set) over the three back ends, one of them
// stopped in the second round: a first client's connection starts it, a
// second's stops it once a few thousand connections were made; the
// "Flood Stats" line then counts what the back ends accepted, the refused
// ones as noconnects and the stopped server's statistic 5; both clients'
// connections closed, nothing left on the road, and nothing reaches the
// back ends afterwards.
TEST_F(L4Box, TheServerFloodsConnectionsAreTheBackEndsAndStopWithASecondClient) {
  using namespace std::chrono_literals;
  constexpr uint64_t kConnections = 3000;
  start_back_ends();
  for (const bool stopped : {false, true}) {
    SCOPED_TRACE(stopped ? "back end 1 stopped" : "all up");
    if (stopped) nginx[1].reset();
    test::in_card_module([&](const auto& ring) {
      EngineRoad road(l4_places(net, back_ends()));
      ASSERT_TRUE(road.tte != nullptr && road.tteError.empty()) << road.tteError;
      road.gd->settings.srvflood = true;  // with its 300 sessions by default
      std::vector<long> before;
      for (uint32_t i = 0; i < kBackEnds; ++i) before.push_back(stopped && i == 1 ? -1 : accepts(road, net, dir, i));
      const std::string url = cat("http://", dotted(kVip), "/");
      const auto client = [&](const char* name) {
        return std::make_unique<Child>(net.in_client({"curl", "-s", "--max-time", "100", url}), dir / name);
      };
      const _srvfloodContext& flood = road.gd->srvflood;
      std::unique_ptr<Child> starter = client("starter");
      ASSERT_TRUE(road.until([&] { return flood.connections >= kConnections; }, 60s))
          << flood.connections << " connections, " << road.state();
      EXPECT_FALSE(starter->exited()) << "the starter's connection held while the flood runs";
      std::unique_ptr<Child> stopper = client("stopper");
      // The flood's sessions may hold every slot of the model: a client
      // that finds none is reset, as it connects, before it sent its request
      // or after (curl's 7, 55 or 56), and the next one tries again.
      constexpr int kCurlResetConnecting = 7, kCurlResetSending = 55, kCurlResetReceiving = 56;
      const auto reset = [](Child& c) {
        return c.exited() && (c.status() == kCurlResetConnecting || c.status() == kCurlResetSending ||
                              c.status() == kCurlResetReceiving);
      };
      int resetStoppers = 0;
      ASSERT_TRUE(road.until(
          [&] {
            if (flood.running != 0 && reset(*stopper)) {
              ++resetStoppers;
              stopper = client("stopper");
            }
            return flood.running == 0 && starter->exited() && stopper->exited();
          },
          30s))
          << road.state() << ", starter " << (starter->exited() ? std::to_string(starter->status()) : "running")
          << ", stopper " << (stopper->exited() ? std::to_string(stopper->status()) : "running") << " after "
          << resetStoppers << " reset";
      EXPECT_EQ(starter->status(), 52) << "closed without an answer";
      EXPECT_EQ(stopper->status(), 52) << "closed without an answer";
      const std::string events = ring();
      std::map<std::string, long> stats = flood_stats(events);
      ASSERT_EQ(stats.size(), 5u) << events;
      const long made = stats["num_connections"];
      EXPECT_GE(made, long(kConnections));
      EXPECT_EQ(made, long(flood.connections));
      EXPECT_EQ(stats["conn_per_sec"], made / std::max(stats["seconds"], 1L)) << "in decimal, as the rest";
      EXPECT_EQ(stats["noconnects"], long(flood.noconnects));
      // Creations the chip had no session for (its sessions still closing)
      // reach no server either.
      EXPECT_EQ(stats["nosessionid"], long(flood.nosessionid));
      if (stopped) {
        EXPECT_GT(flood.noconnects, 0u);
        EXPECT_EQ(road.gd->tables.getRS(test::kRoadL4Rs + 16)->basicStats[5], flood.noconnects)
            << "the stopped server's refused connections";
      } else {
        EXPECT_EQ(flood.noconnects, 0u);
      }
      const long reached = made - long(flood.noconnects) - long(flood.nosessionid);
      EXPECT_TRUE(road.until([&] { return road.allReleased(); })) << road.state();
      EXPECT_EQ(accepted_since(road, net, dir, before, reached), reached)
          << "the flood's connections, as nginx counted them";
    });
  }
}

// Clients that misbehave on a connection of the service, in Python's
// sockets: each prints what it saw of the service.
constexpr const char* kMisbehaving = R"(import os, socket, struct, sys, threading, time
vip, port, case = sys.argv[1], int(sys.argv[2]), sys.argv[3]
s = socket.create_connection((vip, port), timeout=20)
def send_then_close(data):
    try:
        s.sendall(data)
        s.shutdown(socket.SHUT_WR)
    except OSError:
        pass
def read_to_end():
    got = b''
    while True:
        chunk = s.recv(65536)
        if not chunk:
            return got
        got += chunk
if case == 'polite':
    send_then_close(b'GET / HTTP/1.0\r\n\r\n')
    print(read_to_end().split(b'\r\n')[0].decode())
elif case == 'silent':
    time.sleep(1)
    s.close()
    print('closed')
elif case == 'garbage':
    s.sendall(os.urandom(4096) + b'\r\n\r\n')
    print(read_to_end().split(b' ')[1].decode())
elif case == 'half-close':
    send_then_close(b'GET / HTTP/1.0\r\n\r\n')
    print(read_to_end().split(b'\r\n')[-1].decode().strip())
elif case == 'reset':
    s.sendall(os.urandom(256 << 10))
    got = 0
    while got < 64 << 10:
        got += len(s.recv(65536))
    s.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack('ii', 1, 0))
    s.close()
    print('reset')
elif case == 'stall':
    data = os.urandom(8 << 20)
    sender = threading.Thread(target=send_then_close, args=(data,))
    sender.start()
    time.sleep(2)
    print('unchanged' if read_to_end() == data else 'changed')
    sender.join()
)";

// Each client misbehaves on a connection of its own to an echoing back end
// or to nginx: it says nothing, sends garbage, half-closes, resets with data
// in flight both ways, or stops reading for two seconds while it sends 8 MiB.
// The connection ends, nothing of it is left on the road, and a polite
// client is served after it.
TEST_F(L4Box, MisbehavingClientsLeaveNothingAndTheServiceServesOn) {
  constexpr uint16_t kEchoPort = 7001;
  start_back_ends();
  std::unique_ptr<Child> echo;
  ASSERT_NO_FATAL_FAILURE(start_echo(kEchoPort, echo));
  std::ofstream(dir / "client.py") << kMisbehaving;
  const struct {
    const char* name;
    bool toEcho;
    const char* saw;
  } cases[] = {{"silent", false, "closed"},
               {"garbage", false, "400"},
               {"half-close", false, "b0"},
               {"reset", true, "reset"},
               {"stall", true, "unchanged"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::in_card_module([&](const auto& ring) {
      const test::RoadServer server = c.toEcho ? test::RoadServer{kBackEnd, kEchoPort} : back_ends()[0];
      EngineRoad road(l4_places(net, {server}));
      ASSERT_TRUE(road.tte != nullptr && road.tteError.empty()) << road.tteError;
      const auto client = [&](const char* behaviour) {
        const int status = run_through(road,
                                       net.in_client({"/usr/bin/python3", dir / "client.py", dotted(kVip),
                                                      std::to_string(kServicePort), behaviour}),
                                       dir / "client.log");
        const std::string saw = read_file(dir / "client.log");
        return status == 0 ? saw : cat("exit ", std::to_string(status), ": ", saw);
      };
      EXPECT_EQ(client(c.name), cat(c.saw, "\n"));
      EXPECT_TRUE(road.until([&] { return road.allReleased(); })) << road.state();
      EXPECT_EQ(client("polite"), c.toEcho ? "GET / HTTP/1.0\n" : "HTTP/1.1 200 OK\n");
      EXPECT_TRUE(road.until([&] { return road.allReleased(); })) << road.state();
      if (HasFailure()) ADD_FAILURE() << "the card's events:\n" << ring();
    });
  }
}

}  // namespace
}  // namespace duza::box_test
