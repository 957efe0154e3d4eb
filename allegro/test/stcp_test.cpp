// The TCP porting layer: its result codes, its listeners, and the server's
// 24 connections with curl, the 25th client refused at once.

#include "allegro/stcp.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "allegro/as_task.h"
#include "kit/httpd/httpd.h"
#include "kosInetApi/ksl_signals.h"
#include "utils/dispatch.h"
#include "www_fixture.h"

namespace allegro::test {
namespace {

using kosInetApi::test::Program;

class WebTcpPort : public WwwTest {
 protected:
  // Runs `body` with the layer started under a kit of its own (an HTTP port
  // in slot 0 and an HTTPS port in slot 1), published as www's would be.
  void with_layer(const std::function<void(httpd::RpData*)>& body) {
    run([&] {
      httpd::RpPorting porting;
      porting.tcp = stcp_port();
      porting.cgi = [](httpd::RpData*, httpd::rpCgi*) {};
      httpd::RpData* kit = httpd::AllegroTaskInitMemory(porting);
      httpd::AllegroTaskInitPort(kit, test_port(), httpd::kRpPortHttp);
      httpd::AllegroTaskInitPort(kit, test_port(), httpd::kRpPortHttps);
      ose::set_envp(ose::current_process(), "HTTP_DATA", ose::OSADDRESS(kit));
      ASSERT_EQ(StcpInit(), 0);
      const uint16_t ports[] = {httpd::RpGetServerPort(kit, 0), httpd::RpGetServerPort(kit, 1)};
      ASSERT_EQ(StcpSetServerPortNumbers(2, ports), 0);
      body(kit);
      StcpDeInit();
      ose::set_envp(ose::current_process(), "HTTP_DATA", 0);
      httpd::AllegroTaskDeInit(kit);  // never started: only its memory goes
    });
  }

  // A Linux client connected to `port`.
  static int connected_client(uint16_t port) {
    const int client = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(::connect(client, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    return client;
  }

  // A Linux client connected to `port`, accepted by the layer on
  // connection `connection`.
  static int accepted_client(uint16_t port, unsigned connection) {
    const int client = connected_client(port);
    bool connected = false;
    uint32_t remote = 0, local = 0;
    uint16_t local_port = 0;
    for (int tries = 0; tries < 200 && !connected; ++tries) {
      EXPECT_EQ(StcpConnectionStatus(connection, &connected, &remote, &local, &local_port), 0);
      if (!connected) ose::delay(5);
    }
    EXPECT_TRUE(connected);
    EXPECT_EQ(remote, 0x7F000001u);
    EXPECT_EQ(local_port, port);
    return client;
  }

  // Sends `bytes` on `connection` to `client`, which reads only while the
  // layer says the write is not complete, then the rest: the bytes the
  // client got.
  static size_t send_unread(unsigned connection, int client, const std::string& bytes) {
    bool complete = false;
    EXPECT_EQ(StcpSend(connection, reinterpret_cast<const uint8_t*>(bytes.data()), uint32_t(bytes.size())), 0);
    EXPECT_EQ(StcpSendStatus(connection, &complete), 0);
    EXPECT_FALSE(complete);
    size_t drained = 0;
    while (!complete) {
      drained += ose::blocking([client] {
        char buffer[65536];
        const ssize_t n = ::recv(client, buffer, sizeof buffer, MSG_DONTWAIT);
        return n > 0 ? size_t(n) : size_t(0);
      });
      if (StcpSendStatus(connection, &complete) != 0) return drained;
    }
    EXPECT_EQ(StcpSendStatus(connection, &complete), 0);
    EXPECT_TRUE(complete);
    return drained + ose::blocking([client, rest = bytes.size() - drained] {
             char buffer[65536];
             size_t got = 0;
             for (ssize_t n = 1; got < rest && n > 0; got += size_t(n > 0 ? n : 0))
               n = ::recv(client, buffer, std::min(sizeof buffer, rest - got), 0);
             return got;
           });
  }
};

TEST_F(WebTcpPort, ResultCodesOfTheKitsCalls) {
  with_layer([&](httpd::RpData* kit) {
    const uint16_t six[6] = {1, 2, 3, 4, 5, 6};
    EXPECT_EQ(StcpSetServerPortNumbers(6, six), httpd::kStcpTooManyPorts);
    const uint16_t http = httpd::RpGetServerPort(kit, 0);
    ASSERT_EQ(StcpOpenListener(httpd::kRpPortHttp, http), 0);
    EXPECT_EQ(StcpFindServerPortIndex(httpd::kRpPortHttps), 1);
    EXPECT_EQ(StcpFindServerPort(httpd::kRpPortHttp), int(http));
    bool complete = false;
    uint8_t* data = nullptr;
    uint16_t length = 0;
    // Calls on a connection that is not open.
    EXPECT_EQ(StcpReceive(3), httpd::kStcpNotOpen);
    EXPECT_EQ(StcpSend(3, reinterpret_cast<const uint8_t*>("x"), 1), httpd::kStcpNotOpen);
    EXPECT_EQ(StcpCloseConnection(3), httpd::kStcpCloseNotOpen);
    EXPECT_EQ(StcpAbortConnection(3), 0);

    const int client = accepted_client(http, 0);
    EXPECT_EQ(StcpReceive(0), 0);
    EXPECT_EQ(StcpReceiveStatus(0, &complete, &data, &length), 0);
    EXPECT_FALSE(complete);
    ose::blocking([client] { ::send(client, "hello", 5, 0); });
    for (int tries = 0; tries < 200 && !complete; ++tries) {
      EXPECT_EQ(StcpReceiveStatus(0, &complete, &data, &length), 0);
      if (!complete) ose::delay(5);
    }
    ASSERT_TRUE(complete);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(data), length), "hello");

    // A write the client does not read goes half: complete only once a
    // later status call has written the rest; every byte arrives, once.
    const std::string big(4 << 20, 'w');
    EXPECT_EQ(send_unread(0, client, big), big.size());
    EXPECT_EQ(StcpSendStatus(0, &complete), 0);
    EXPECT_TRUE(complete);

    // The client ends its side (a close with the answer's bytes still
    // unread would reset the connection instead): the read of 0 bytes.
    ::shutdown(client, SHUT_WR);
    complete = false;
    int result = 0;
    for (int tries = 0; tries < 200 && result == 0; ++tries) {
      result = StcpReceiveStatus(0, &complete, &data, &length);
      if (result == 0) ose::delay(5);
    }
    EXPECT_EQ(result, httpd::kStcpPeerClosed);
    EXPECT_EQ(StcpCloseConnection(0), 0);
    EXPECT_EQ(StcpReceive(0), httpd::kStcpNotOpen);
    ::close(client);
  });
}

TEST_F(WebTcpPort, AnOpenListenerStaysWhereItIsAndOnePastTheSelectSetIsNeverSelected) {
  with_layer([&](httpd::RpData* kit) {
    const uint16_t https = httpd::RpGetServerPort(kit, 1);
    ASSERT_EQ(StcpOpenListener(httpd::kRpPortHttps, https), 0);
    const uint16_t other = test_port();
    EXPECT_EQ(StcpOpenListener(httpd::kRpPortHttps, other), 0);
    EXPECT_TRUE(listening(https));
    EXPECT_FALSE(listening(other));
    // A listener whose descriptor lies past the select set.
    auto* sockets = reinterpret_cast<int32_t*>(ose::get_envp(ose::current_process(), "HTTP_SOCK_DATA"));
    ASSERT_NE(sockets, nullptr);
    const int32_t real = sockets[1];
    sockets[1] = 1024;
    bool connected = true;
    uint32_t remote = 0, local = 0;
    uint16_t port = 0;
    EXPECT_EQ(StcpConnectionStatus(0, &connected, &remote, &local, &port), 0);
    EXPECT_FALSE(connected);
    sockets[1] = real;
    EXPECT_EQ(StcpCloseListener(httpd::kRpPortHttps), 0);
    EXPECT_FALSE(listening(https));
  });
}

TEST_F(WebTcpPort, TwentyFourCurlsAtOnceAreServedAndATwentyFifthClientIsClosedAtOnce) {
  with_www(SavedConfig{}, [&] {
    testing::internal::CaptureStderr();
    ASSERT_TRUE(eventually([&] { return listening(saved_.httpPort); }));
    testing::internal::GetCapturedStderr();
    const std::string url = "'http://127.0.0.1:" + std::to_string(saved_.httpPort) + "/cgi/echo?n";
    std::vector<std::unique_ptr<Program>> curls;
    for (int i = 0; i < 24; ++i)
      curls.push_back(std::make_unique<Program>("curl -s --max-time 20 -u op:pw " + url + std::to_string(i) + "'"));
    for (int i = 0; i < 24; ++i) EXPECT_EQ(curls[size_t(i)]->output(), "/cgi/echo|n" + std::to_string(i) + "|op|1");
    // 24 clients that keep their connections, and one more.
    Program many(
        "python3 -c \"import socket\n"
        "p=" +
        std::to_string(saved_.httpPort) +
        "\n"
        "kept=[]\n"
        "for i in range(24):\n"
        "  s=socket.create_connection(('127.0.0.1',p))\n"
        "  s.sendall(b'GET /cgi/echo?k HTTP/1.1\\r\\nAuthorization: Basic b3A6cHc=\\r\\n\\r\\n')\n"
        "  s.recv(4096); kept.append(s)\n"
        "s=socket.create_connection(('127.0.0.1',p)); s.settimeout(10)\n"
        "print(len(s.recv(10)))\n\"");
    // Closed (0 bytes), not left waiting for a connection to free (the
    // time-out's exception).
    EXPECT_EQ(many.output(), "0\n");
  });
}

// Whether a client's end of a TCP connection to `port` is established (or
// closed by the server, not yet by the client).
bool client_connected_to(uint16_t port) {
  std::ifstream table("/proc/net/tcp");
  std::string line;
  std::getline(table, line);
  char remote_port[5];
  std::snprintf(remote_port, sizeof remote_port, "%04X", unsigned(port));
  while (std::getline(table, line)) {
    std::istringstream fields(line);
    std::string slot, local, remote, state;
    fields >> slot >> local >> remote >> state;
    if (remote.ends_with(std::string(":") + remote_port) && (state == "01" || state == "08")) return true;
  }
  return false;
}

// A load generator that stops (wrk at the end of its run) leaves a request
// in work on each of its connections; a client that comes right after is
// not refused for them, but served once one of them ends.
TEST_F(WebTcpPort, AClientComingWhileEveryConnectionEndsTheRequestOfAGoneClientIsServed) {
  serving([&] {
    const std::string url = "http://127.0.0.1:" + std::to_string(saved_.httpPort);
    // Logged in first: the requests go to the request processes at once.
    ASSERT_NE(curl("-u op:pw " + url + "/cgi/echo?login").find("/cgi/echo|login|op|1"), std::string::npos);
    const std::string request = "GET /cgi/action?hold HTTP/1.1\r\nAuthorization: Basic b3A6cHc=\r\n\r\n";
    const uint32_t received = block().bytesReceived;
    std::vector<int> gone;
    for (unsigned i = 0; i < httpd::kRpConnections; ++i) {
      gone.push_back(connected_client(saved_.httpPort));
      ASSERT_EQ(::send(gone.back(), request.data(), request.size(), 0), ssize_t(request.size()));
    }
    // Every connection has read its request and waits on its answer.
    ASSERT_TRUE(eventually([&] { return block().bytesReceived - received == httpd::kRpConnections * request.size(); }));
    for (int client : gone) ::close(client);
    const auto ended = [&] {
      unsigned n = 0;
      in_www([&n](ServerControlBlock&) {
        for (unsigned i = 0; i < httpd::kRpConnections; ++i) n += StcpInputPending(i);
      });
      return n == httpd::kRpConnections;
    };
    ASSERT_TRUE(eventually(ended)) << "www was not told of the clients' ends";
    Program next("curl -s --max-time 20 -u op:pw '" + url + "/cgi/echo?next'");
    // Refused, curl ends at once: its connection is not seen then.
    eventually([&] { return client_connected_to(saved_.httpPort); });
    size_t released = 0;
    EXPECT_TRUE(eventually(
        [&] {
          const std::vector<ose::PROCESS> holding = held();
          while (released < holding.size()) release(holding[released++]);
          return released == httpd::kRpConnections;
        },
        30));
    EXPECT_EQ(next.output(), "/cgi/echo|next|op|1");
  });
}

// The next input the socket service delivered to the caller, taken from its
// queue; null when none came within 10 s.
ose::SIGNAL* next_delivered_input() {
  static const ose::SIGSELECT kData[] = {1, kosInetApi::KSL_ASYNC_DATA};
  return ose::receive_w_tmo(10000, kData);
}

// What the connection's reads give until `wanted` bytes came or a read
// failed (within 10 s).
std::string read_input(unsigned connection, size_t wanted, int* result) {
  std::string got;
  *result = 0;
  for (int tries = 0; tries < 2000 && got.size() < wanted && *result == 0; ++tries) {
    bool complete = false;
    uint8_t* data = nullptr;
    uint16_t length = 0;
    *result = StcpReceiveStatus(connection, &complete, &data, &length);
    if (complete)
      got.append(reinterpret_cast<char*>(data), length);
    else if (*result == 0)
      ose::delay(5);
  }
  return got;
}

TEST_F(WebTcpPort, DeliveredInputIsTheSocketServicesAndOfTheConnectionsOwnDescriptorOnly) {
  with_layer([&](httpd::RpData* kit) {
    utils::Dispatcher* dispatcher = nullptr;
    ASSERT_EQ(utils::dispatch_Init(&dispatcher), utils::DISPATCH_DONE);
    ASSERT_EQ(StcpInitSigIo(&dispatcher), 0);
    const uint16_t http = httpd::RpGetServerPort(kit, 0);
    ASSERT_EQ(StcpOpenListener(httpd::kRpPortHttp, http), 0);
    int result = 0;

    // The input as another process sends it is dropped by the handler.
    const int first = accepted_client(http, 0);
    ose::blocking([first] { ::send(first, "forged", 6, 0); });
    ose::SIGNAL* forged = next_delivered_input();
    ASSERT_NE(forged, nullptr);
    ose::send_w_s(&forged, ose::current_process(), ose::current_process());
    forged = next_delivered_input();
    ASSERT_NE(forged, nullptr);
    uint8_t consumed = 0;
    EXPECT_EQ(utils::dispatch_DispatchSignal(dispatcher, forged, &consumed), utils::DISPATCH_DONE);
    if (!consumed) ose::free_buf(&forged);
    EXPECT_FALSE(StcpInputPending(0));
    // The service's own, through the handler, is the connection's.
    ose::blocking([first] { ::send(first, "sent", 4, 0); });
    ose::SIGNAL* own = next_delivered_input();
    ASSERT_NE(own, nullptr);
    consumed = 0;
    EXPECT_EQ(utils::dispatch_DispatchSignal(dispatcher, own, &consumed), utils::DISPATCH_DONE);
    if (!consumed) ose::free_buf(&own);
    EXPECT_TRUE(StcpInputPending(0));
    EXPECT_EQ(read_input(0, 4, &result), "sent");

    // Input that came before the close, still in the queue, goes with the
    // connection: the next client of the descriptor reads its own only.
    ose::blocking([first] { ::send(first, "stale", 5, 0); });
    ose::SIGNAL* stale = next_delivered_input();
    ASSERT_NE(stale, nullptr);
    ose::send_w_s(&stale, ose::sender(&stale), ose::current_process());
    EXPECT_EQ(StcpAbortConnection(0), 0);
    ::close(first);
    const int second = accepted_client(http, 0);
    ose::blocking([second] { ::send(second, "fresh", 5, 0); });
    EXPECT_EQ(read_input(0, 5, &result), "fresh");
    EXPECT_EQ(result, 0);

    // A client that sends far more than a request without reading fails
    // its connection once the layer holds more than it keeps.
    ose::blocking([second] {
      const std::string flood(200 * 1024, 'f');
      ::send(second, flood.data(), flood.size(), 0);
    });
    for (int tries = 0; tries < 2000 && result == 0; ++tries) {
      ose::delay(5);
      bool complete = false;
      uint8_t* data = nullptr;
      uint16_t length = 0;
      if (tries % 50 == 49) result = StcpReceiveStatus(0, &complete, &data, &length);
    }
    EXPECT_EQ(result, httpd::kStcpReceiveFailed);
    EXPECT_EQ(StcpAbortConnection(0), 0);
    ::close(second);
    utils::dispatch_Cleanup(dispatcher);
  });
}

TEST_F(WebTcpPort, AClientThatComesAsTheTwentyFourBeforeItCloseIsServedNotRefused) {
  run([&] {
    httpd::RpPorting porting;
    porting.tcp = stcp_port();
    porting.cgi = [](httpd::RpData*, httpd::rpCgi*) {};
    httpd::RpData* kit = httpd::AllegroTaskInitMemory(porting);
    const uint16_t http = test_port();
    httpd::AllegroTaskInitPort(kit, http, httpd::kRpPortHttp);
    ose::set_envp(ose::current_process(), "HTTP_DATA", ose::OSADDRESS(kit));
    ASSERT_EQ(httpd::AllegroTaskInitStart(kit), 0);
    ASSERT_EQ(StcpOpenListener(httpd::kRpPortHttp, http), 0);
    // The connections that serve a client.
    const auto serving = [kit] {
      unsigned n = 0;
      for (unsigned i = 0; i < httpd::kRpConnections; ++i) {
        const int state = httpd::RpGetConnectionState(kit, i);
        n += state != httpd::kRpConnectionIdle && state != httpd::kRpConnectionWaiting;
      }
      return n;
    };
    std::vector<int> clients;
    for (unsigned i = 0; i < httpd::kRpConnections; ++i) clients.push_back(connected_client(http));
    for (int tries = 0; tries < 400 && serving() < httpd::kRpConnections; ++tries) {
      StcpConnectActivityDetected(23);
      ose::delay(5);
    }
    ASSERT_EQ(serving(), httpd::kRpConnections);
    // They all close; their ends are delivered, and wait in the queue when
    // the next client comes.
    for (int client : clients) ::close(client);
    static const ose::SIGSELECT kEnd[] = {1, kosInetApi::KSL_ASYNC_EOF};
    std::vector<ose::SIGNAL*> ends;
    for (unsigned i = 0; i < httpd::kRpConnections; ++i)
      if (ose::SIGNAL* end = ose::receive_w_tmo(10000, kEnd)) ends.push_back(end);
    ASSERT_EQ(ends.size(), httpd::kRpConnections);
    for (ose::SIGNAL* end : ends) ose::send_w_s(&end, ose::sender(&end), ose::current_process());
    const int next = connected_client(http);
    StcpConnectActivityDetected(23);
    EXPECT_EQ(serving(), 1u) << "the ones gone are freed, the new one served";
    ::close(next);
    httpd::AllegroTaskDeInit(kit);
    ose::set_envp(ose::current_process(), "HTTP_DATA", 0);
  });
}

}  // namespace
}  // namespace allegro::test
