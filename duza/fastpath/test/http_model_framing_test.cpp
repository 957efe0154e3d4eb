// HTTP bodies as servers and clients send them, through the HTTP engine on
// the slice's model with its TTE on kernel sockets and the engine's own
// request and response programs (the policy compiler's, of
// test/policies/framing*.zs): chunked responses in every write pattern a
// server makes, responses that end with the server's close, chunked
// uploads; and the requests a server could frame another way than the
// engine, refused before any of them reaches the server.
#include <sys/socket.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <functional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "duza/fastpath/http_engine.h"
#include "hw/c14/c14.h"
#include "http_model_road.h"
#include "ose/kernel.h"

namespace duza {
namespace {

using test::Client;
using test::difference;
using test::LoopbackServer;
using test::ModelRoad;

// The road with the framing programs in place of the fakes.
struct FramingRoad : ModelRoad {
  explicit FramingRoad(LoopbackServer::Answer answer, const hw::c14::TteConfig& tte = {})
      : ModelRoad(std::move(answer), hw::c14::kDleSessions, tte) {
    installCompiled("ope_framing_policy", 1024, "ope_framing_response_policy", 1280);
  }
  // Waits until the client has `bytes` or its end.
  bool received(Client& client, size_t bytes) {
    return until([&] {
      client.read();
      return client.received.size() >= bytes || client.ended();
    });
  }
  // Waits until the client's connection ended, and the engine holds no
  // context and the model no session.
  bool ended(Client& client) {
    return until([&] {
      client.read();
      return client.ended() && gd->fwdContexts.inUse() == 0 && hw::c14::c14_sessions_held(slice.model()) == 0;
    });
  }
};

bool send_text(int fd, const std::string& text) {
  return send(fd, text.data(), text.size(), MSG_NOSIGNAL) == ssize_t(text.size());
}

std::string chunk(const std::string& data) {
  char size[16];
  std::snprintf(size, sizeof size, "%zx", data.size());
  return size + std::string("\r\n") + data + "\r\n";
}

// `count` chunks of random sizes up to `largest`, their bytes a pattern.
std::vector<std::string> random_chunks(uint32_t count, uint32_t largest, uint32_t seed) {
  std::mt19937 random(seed);
  std::vector<std::string> chunks;
  for (uint32_t i = 0; i < count; ++i) {
    std::string data(1 + random() % largest, 'a');
    for (size_t at = 0; at < data.size(); ++at) data[at] = char('a' + (at + i) % 26);
    chunks.push_back(chunk(data));
  }
  return chunks;
}

const std::string kShort = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok";

// Runs `body` (case, road, client) for each of `cases` on a road whose
// server answers every request with kShort, a client connected.
template <class Cases, class Body>
void on_short_road(const Cases& cases, Body body) {
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::in_card_module([&](const auto&) {
      FramingRoad road([](int fd) { return send_text(fd, kShort); });
      ASSERT_NE(road.tte, nullptr);
      Client client(road.port);
      body(c, road, client);
    });
  }
}

const std::string kChunkedHead = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n";
const std::string kGetA = "GET /a HTTP/1.1\r\nHost: h\r\n\r\n";
const std::string kGetB = "GET /b HTTP/1.1\r\nHost: h\r\n\r\n";

// A chunked response: its head (in a write of its own when `headAlone`,
// else with the first of `writes`), then each of `writes`, a few 50 ms
// apart, many at once.
void send_chunked(int fd, const std::vector<std::string>& writes, bool headAlone) {
  send_text(fd, headAlone ? kChunkedHead : kChunkedHead + writes[0]);
  for (size_t i = headAlone ? 0 : 1; i < writes.size(); ++i) {
    if (writes.size() < 10) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    send_text(fd, writes[i]);
  }
}

// Chunked responses in the writes servers make: the client gets each
// byte for byte, then the next request on its connection its own response
// (not the rest of the first one's body).
TEST(HttpModelFraming, AChunkedResponseReachesTheClientWholeInEveryWriteTheServerMakes) {
  std::vector<std::string> many = random_chunks(300, 3000, 7);
  many.push_back("0\r\n\r\n");
  const struct {
    const char* name;
    std::vector<std::string> writes;  // behind the head, each after 50 ms
    bool headAlone;                   // the head in a write of its own
    bool closes;                      // the server closes behind the response
  } cases[] = {
      {"the chunks in the head's write", {chunk("hello") + chunk(" world") + "0\r\n\r\n"}, false, false},
      {"the chunks in a later write", {chunk("hello") + "0\r\n\r\n"}, true, false},
      {"three chunks 50 ms apart", {chunk("one"), chunk("two"), chunk("three"), "0\r\n\r\n"}, true, false},
      {"a trailer behind the last chunk", {chunk("data") + "0\r\nX-Checksum: 1\r\nX-More: 2\r\n\r\n"}, false, false},
      {"an empty body", {"0\r\n\r\n"}, false, false},
      {"then the server's close", {chunk("bye") + "0\r\n\r\n"}, false, true},
      {"300 chunks, far beyond the window", many, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::in_card_module([&](const auto&) {
      std::string response = kChunkedHead;
      for (const std::string& w : c.writes) response += w;
      int answers = 0;
      FramingRoad road([&](int fd) {
        if (answers++ != 0) return send_text(fd, kShort);
        send_chunked(fd, c.writes, c.headAlone);
        return !c.closes;
      });
      ASSERT_NE(road.tte, nullptr);
      Client client(road.port);
      ASSERT_TRUE(client.send_all(kGetA));
      EXPECT_TRUE(road.received(client, response.size())) << client.received.size() << " bytes came";
      EXPECT_EQ(difference(client.received, response), "");
      ASSERT_TRUE(client.send_all(kGetB));
      EXPECT_TRUE(road.until([&] {
        client.read();
        return road.vsStat(HttpVsStat::ResponsesDelivered) == 2 || client.ended();
      }));
      EXPECT_EQ(difference(client.received, response + kShort), "") << "the second response, and nothing else";
      EXPECT_EQ(road.server.requests(), (std::vector<std::string>{kGetA, kGetB}));
      EXPECT_EQ(road.server.accepted, c.closes ? 2 : 1);
      EXPECT_EQ(road.vsStat(HttpVsStat::RequestsReceived), 2u);
      EXPECT_EQ(road.vsStat(HttpVsStat::ResponsesDelivered), 2u);
      EXPECT_EQ(road.vsStat(HttpVsStat::ClientObjectErrors), 0u);
      EXPECT_EQ(road.rsStat(HttpRsStat::ResponseErrors), 0u);
      shutdown(client.fd, SHUT_WR);
      EXPECT_TRUE(road.ended(client));
    });
  }
}

// A server that closes its kept-alive connection behind a response (its
// keep-alive timeout), the close read a round after the response's last
// bytes (a late TTE thread, as on a loaded machine): the engine keeps the
// session, and the next request finds it closed. One that may be sent
// twice goes to the server on a new connection, and the client never sees
// the close; any other (a POST) is not sent again: the server's failure.
TEST(HttpModelFraming, TheNextRequestAfterTheServerClosedItsKeptConnectionGoesOnANewOne) {
  const std::string post = "POST /b HTTP/1.1\r\nHost: h\r\nContent-Length: 2\r\n\r\nhi";
  const struct {
    const char* name;
    std::string response;
    std::string second;
    bool resent;
  } cases[] = {
      {"a chunked response", kChunkedHead + chunk("bye") + "0\r\n\r\n", kGetB, true},
      {"a response with a length", kShort, kGetB, true},
      {"a POST behind it", kShort, post, false},
  };
  hw::c14::TteConfig lateTte;
  lateTte.beforeRound = [] { std::this_thread::sleep_for(std::chrono::milliseconds(20)); };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::in_card_module([&](const auto&) {
      int answers = 0;
      FramingRoad road(
          [&](int fd) {
            if (answers++ != 0) return send_text(fd, kShort);
            send_text(fd, c.response);
            return false;
          },
          lateTte);
      ASSERT_NE(road.tte, nullptr);
      Client client(road.port);
      ASSERT_TRUE(client.send_all(kGetA));
      EXPECT_TRUE(road.received(client, c.response.size())) << client.received.size() << " bytes came";
      ASSERT_TRUE(client.send_all(c.second));
      EXPECT_TRUE(road.until([&] {
        client.read();
        return road.vsStat(HttpVsStat::ResponsesDelivered) == 2 || client.ended();
      }));
      EXPECT_EQ(road.rsStat(HttpRsStat::RequestsRefused), 0u);
      if (c.resent) {
        EXPECT_EQ(difference(client.received, c.response + kShort), "") << "the second response, and nothing else";
        EXPECT_FALSE(client.ended());
        EXPECT_EQ(road.server.requests(), (std::vector<std::string>{kGetA, c.second}));
        EXPECT_EQ(road.server.accepted, 2);
        EXPECT_EQ(road.rsStat(HttpRsStat::ResponseErrors), 0u);
        shutdown(client.fd, SHUT_WR);
      } else {
        EXPECT_EQ(difference(client.received, c.response), "") << "the first response only";
        EXPECT_EQ(road.server.requests(), (std::vector<std::string>{kGetA}));
        EXPECT_EQ(road.server.accepted, 1);
        EXPECT_EQ(road.rsStat(HttpRsStat::ResponseErrors), 1u);
      }
      EXPECT_TRUE(road.ended(client));
    });
  }
}

// A response without a length, ended by the server's close (HTTP/1.0):
// the client gets it whole, then its connection's end; a server reset
// inside it cuts the client's connection too, never told as complete.
TEST(HttpModelFraming, AResponseEndedByTheServersCloseReachesTheClientWholeThenItsEnd) {
  const struct {
    const char* name;
    size_t bytes;
    bool reset;
  } cases[] = {
      {"no body", 0, false},
      {"a byte", 1, false},
      {"64 KiB", 64 << 10, false},
      {"a reset half way", 32 << 10, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::in_card_module([&](const auto&) {
      const std::string head = "HTTP/1.0 200 OK\r\nServer: old\r\n\r\n";
      std::string body(c.bytes, 'u');
      for (size_t i = 0; i < body.size(); ++i) body[i] = char('0' + i % 10);
      FramingRoad road([&](int fd) {
        send_text(fd, head + body);
        if (c.reset) {
          std::this_thread::sleep_for(std::chrono::milliseconds(50));
          const linger hard{1, 0};
          setsockopt(fd, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
        }
        return false;
      });
      ASSERT_NE(road.tte, nullptr);
      Client client(road.port);
      ASSERT_TRUE(client.send_all("GET /old HTTP/1.0\r\n\r\n"));
      EXPECT_TRUE(road.ended(client)) << client.received.size() << " bytes came, end " << client.end;
      if (c.reset) {
        EXPECT_EQ(client.end, ECONNRESET) << "a cut body is no complete one";
        EXPECT_EQ(road.rsStat(HttpRsStat::ResponseErrors), 1u);
      } else {
        EXPECT_EQ(difference(client.received, head + body), "");
        EXPECT_EQ(client.end, 0) << "the FIN behind the body";
        EXPECT_EQ(road.vsStat(HttpVsStat::ResponsesDelivered), 1u);
      }
    });
  }
}

// A chunked upload is one request: the policy sees it once, the server
// gets it once, whole, and the request behind it is the next. Behind
// "Expect: 100-continue" (curl's uploads) the connection is tunnelled: the
// upload and the request behind it pass through unparsed, each answered.
TEST(HttpModelFraming, AChunkedRequestIsOneRequestAndReachesTheServerOnceWhole) {
  const std::string post = "POST /up HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: chunked\r\n\r\n";
  std::string big;
  for (const std::string& c : random_chunks(40, 2000, 11)) big += c;
  const struct {
    const char* name;
    std::vector<std::string> writes;  // the request and the one behind it
    bool tunnelled = false;
  } cases[] = {
      {"in one write", {post + "5\r\nhello\r\n0\r\n\r\n" + kGetB}},
      {"its chunks split over writes", {post + "5\r", "\nhel", "lo\r\n0\r", "\n\r\n" + kGetB}},
      {"a trailer", {post + "3\r\nabc\r\n0\r\nX-Sum: 7\r\n\r\n" + kGetB}},
      {"behind Expect: 100-continue",
       {"PUT /up HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: chunked\r\nExpect: 100-continue\r\n\r\n",
        "5\r\nhello\r\n0\r\n\r\n" + kGetB},
       true},
      {"beyond the window", {post + big, "0\r\n\r\n" + kGetB}},
  };
  on_short_road(cases, [](const auto& c, FramingRoad& road, Client& client) {
    std::string sent;
    for (const std::string& w : c.writes) {
      ASSERT_TRUE(client.send_all(w));
      sent += w;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_TRUE(road.received(client, 2 * kShort.size()));
    EXPECT_EQ(client.received, kShort + kShort);
    const std::string upload = sent.substr(0, sent.size() - kGetB.size());
    const std::vector<std::string> requests = road.server.requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(difference(requests[0], upload), "") << "the upload whole";
    EXPECT_EQ(requests[1], kGetB);
    EXPECT_EQ(road.vsStat(HttpVsStat::RequestsReceived), c.tunnelled ? 1u : 2u) << "one request each";
    EXPECT_EQ(road.rsStat(HttpRsStat::RequestsForwarded), c.tunnelled ? 0u : 2u);
    EXPECT_EQ(road.vsStat(HttpVsStat::Tunnels), c.tunnelled ? 1u : 0u);
    shutdown(client.fd, SHUT_WR);
    EXPECT_TRUE(road.ended(client));
  });
}

// Requests a server could frame another way than the engine, each sent
// raw in one write with a request smuggled behind it: refused by the
// parse (its framing headers) or by the body's scan (its chunks), the
// connection reset as for a scan error and the client's object error
// counted, and not a byte of it reaches the server.
TEST(HttpSmuggling, ARequestAServerCouldFrameAnotherWayReachesNoServer) {
  const std::string smuggled = "GET /smuggled HTTP/1.1\r\nHost: h\r\n\r\n";
  const std::string post = "POST / HTTP/1.1\r\nHost: h\r\n";
  const struct {
    const char* name;
    std::string request;
  } cases[] = {
      {"Content-Length, then Transfer-Encoding",
       post + "Content-Length: 5\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n"},
      {"Transfer-Encoding, then Content-Length",
       post + "Transfer-Encoding: chunked\r\nContent-Length: 40\r\n\r\n0\r\n\r\n"},
      {"a coding behind chunked", post + "Transfer-Encoding: chunked, identity\r\n\r\n0\r\n\r\n"},
      {"a coding other than chunked", post + "Transfer-Encoding: gzip\r\n\r\n0\r\n\r\n"},
      {"two Content-Lengths", post + "Content-Length: 5\r\nContent-Length: 36\r\n\r\nhello"},
      {"a chunk size not hex", post + "Transfer-Encoding: chunked\r\n\r\nzz\r\nhello\r\n0\r\n\r\n"},
      {"a chunk size too long", post + "Transfer-Encoding: chunked\r\n\r\n10000000000000000005\r\nhello\r\n0\r\n\r\n"},
      {"a negative chunk size", post + "Transfer-Encoding: chunked\r\n\r\n-5\r\nhello\r\n0\r\n\r\n"},
      {"a bare LF ending a chunk size", post + "Transfer-Encoding: chunked\r\n\r\n5\nhello\r\n0\r\n\r\n"},
      {"a bare LF behind a chunk's data", post + "Transfer-Encoding: chunked\r\n\r\n5\r\nhello\n0\r\n\r\n"},
      {"a chunk header beyond its limit", post + "Transfer-Encoding: chunked\r\n\r\n5;" +
                                              std::string(hw::c14::kMaxChunkHdrSize, 'e') + "\r\nhello\r\n0\r\n\r\n"},
  };
  on_short_road(cases, [&](const auto& c, FramingRoad& road, Client& client) {
    ASSERT_TRUE(client.send_all(c.request + smuggled));
    EXPECT_TRUE(road.ended(client));
    EXPECT_EQ(client.end, ECONNRESET);
    EXPECT_EQ(client.received, "");
    EXPECT_EQ(road.vsStat(HttpVsStat::ClientObjectErrors), 1u);
    EXPECT_EQ(road.vsStat(HttpVsStat::ResponsesDelivered), 0u);
    EXPECT_TRUE(road.until([&] { return road.server.open == 0; }));
    EXPECT_EQ(road.server.received, "") << "nothing of it reached the server";
    EXPECT_TRUE(road.server.requests().empty());
  });
}

}  // namespace
}  // namespace duza
