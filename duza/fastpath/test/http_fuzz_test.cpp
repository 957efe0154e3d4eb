// Random request and response streams through the HTTP engine on the
// slice's model, over the TTE's kernel sockets: valid-looking messages with
// random header sets, chunked bodies of random chunk sizes, Content-Length
// mismatches, both Transfer-Encoding and Content-Length, huge headers,
// garbage, early closes and resets, from the clients and from the back end
// alike. Nothing may crash, and once every client is gone every context is
// released, no session is held and the pools are full again.
//
// Seeded: HTTP_FUZZ_SEED changes the seed, HTTP_FUZZ_CASES the number of
// clients; a failure names the seed and the client.
#include <poll.h>
#include <sys/socket.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <string_view>

#include "duza/fastpath/http_engine.h"
#include "hw/c14/c14.h"
#include "http_model_road.h"
#include "scpi_print_capture.h"

namespace duza {
namespace {

using ObjectProcessing::Context;
using test::Client;
using test::ModelRoad;
using namespace std::chrono_literals;

uint32_t setting(const char* name, uint32_t fallback) {
  const char* text = std::getenv(name);
  return text != nullptr && *text != '\0' ? uint32_t(std::strtoul(text, nullptr, 0)) : fallback;
}

uint32_t below(std::mt19937& random, uint32_t bound) {
  return std::uniform_int_distribution<uint32_t>(0, bound - 1)(random);
}

std::string filler(std::mt19937& random, size_t bytes) {
  std::string text(bytes, 'x');
  for (char& c : text) c = char('a' + below(random, 26));
  return text;
}

// A random set of header lines (sometimes one huge), ending in the framing
// the case asks for.
std::string header_set(std::mt19937& random) {
  static const char* const names[] = {
      "Host", "Accept",   "User-Agent", "Cookie",        "Connection",      "X-Forwarded-For",
      "Via",  "Location", "Set-Cookie", "Cache-Control", "Accept-Encoding", "X-A"};
  std::string headers;
  for (uint32_t n = below(random, 8); n > 0; --n) {
    const size_t value = below(random, 20) == 0 ? 8192 + below(random, 70000) : below(random, 40);
    headers += std::string(names[below(random, std::size(names))]) + ": " + filler(random, value) + "\r\n";
  }
  return headers;
}

std::string chunked_body(std::mt19937& random, bool complete) {
  std::string body;
  for (uint32_t n = below(random, 6); n > 0; --n) {
    const size_t bytes = 1 + below(random, below(random, 4) == 0 ? 40000 : 300);
    char size[16];
    std::snprintf(size, sizeof size, "%zx", bytes);
    body += std::string(size) + "\r\n" + filler(random, bytes) + "\r\n";
  }
  if (complete) body += "0\r\n\r\n";
  return body;
}

// One message after `start` (a request or a status line): its framing one
// of several, well formed or not; `complete` false when its framing asks
// for more than it holds, `bare` when it names none (a response's body
// then runs until the close, as it does behind garbage).
struct Message {
  std::string text;
  bool complete = true;
  bool bare = false;
};

Message message(std::mt19937& random, const std::string& start) {
  const std::string head = start + header_set(random);
  const size_t bodyBytes = below(random, 4) == 0 ? below(random, 50000) : below(random, 500);
  switch (below(random, 9)) {
    case 0:
    case 1: return {head + "\r\n", true, true};
    case 2: return {head + "Content-Length: " + std::to_string(bodyBytes) + "\r\n\r\n" + filler(random, bodyBytes)};
    case 3: {  // a shorter or a longer body than declared
      const bool shorter = below(random, 2) == 0;
      return {head + "Content-Length: " + std::to_string(bodyBytes) + "\r\n\r\n" +
                  filler(random, shorter ? bodyBytes / 2 : bodyBytes + 1 + below(random, 2000)),
              !shorter || bodyBytes == 0};
    }
    case 4: {
      const bool complete = below(random, 4) != 0;
      return {head + "Transfer-Encoding: chunked\r\n\r\n" + chunked_body(random, complete), complete};
    }
    case 5:
      return {head + "Transfer-Encoding: chunked\r\nContent-Length: " + std::to_string(bodyBytes) + "\r\n\r\n" +
              chunked_body(random, true)};
    case 6:  // a header block with no end
      return {head + "X-Huge: " + filler(random, 16384 + below(random, 1 << 20)), false};
    case 7: return {filler(random, 1 + below(random, 3000)) + "\r\n\r\n", true, true};
    default: return {head + "Content-Length: 4294967295\r\n\r\n" + filler(random, bodyBytes), false};
  }
}

std::string request(std::mt19937& random) {
  static const char* const methods[] = {"GET", "POST", "HEAD", "PUT", "CONNECT", "G\x01T"};
  return message(random, std::string(methods[below(random, std::size(methods))]) + " /" +
                             filler(random, below(random, 2) == 0 ? 4 : 3000) + " HTTP/1." +
                             std::to_string(below(random, 2)) + "\r\n")
      .text;
}

bool has(std::string_view headers, std::string_view name) {
  return std::search(headers.begin(), headers.end(), name.begin(), name.end(), [](char a, char b) {
           return std::tolower(uint8_t(a)) == std::tolower(uint8_t(b));
         }) != headers.end();
}

// The request and response policies' framing, read from the object's
// header block as a policy program reads it: chunked over a length, a
// response without either until its close, but a 1xx, 204 or 304, which
// has no body; a HEAD request is told as the program tells it.
void frame(Context* c) {
  c->policyMatched = true;
  c->keepalive = true;
  c->policyId = uint16_t(c->isPassive ? ModelRoad::kQp : ModelRoad::kPp);
  const std::string_view headers(reinterpret_cast<const char*>(c->objectData), c->objectData ? c->rxLength : 0);
  const size_t length = std::min(headers.find("\r\ncontent-length:"), headers.find("\r\nContent-Length:"));
  const std::string_view status = headers.substr(std::min(headers.size(), size_t(9)), 3);
  c->headRequest = c->isPassive && headers.substr(0, 5) == "HEAD ";
  if (!c->isPassive && (status.substr(0, 1) == "1" || status == "204" || status == "304")) {
    c->msgLenEnum = ObjectProcessing::kNoBody;
  } else if (has(headers, "\r\ntransfer-encoding: chunked")) {
    c->msgLenEnum = ObjectProcessing::kTransferCoded;
  } else if (length != std::string_view::npos) {
    c->msgLenEnum = ObjectProcessing::kContentLength;
    c->contentLengthPresent = true;
    c->contentLength = uint32_t(std::strtoul(std::string(headers.substr(length + 17, 12)).c_str(), nullptr, 10));
  } else {
    c->msgLenEnum = c->isPassive ? ObjectProcessing::kNoBody : ObjectProcessing::kUntilClose;
  }
}

// The back end's answer to one request: a random response, or an early
// close or reset of the connection.
class FuzzBackEnd {
 public:
  explicit FuzzBackEnd(uint32_t seed) : random_(seed) {}
  bool answer(int fd) {
    const uint32_t how = below(random_, 10);
    if (how == 8) return false;
    if (how == 9) {
      const linger hard{1, 0};
      setsockopt(fd, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
      return false;
    }
    const Message m = message(random_, "HTTP/1.1 " + std::to_string(100 + below(random_, 500)) + " X\r\n");
    const std::string& response = m.text;
    // At most a while of sending: a peer that stopped reading must not hold the back end.
    for (size_t done = 0; done < response.size();) {
      pollfd p{fd, POLLOUT, 0};
      if (poll(&p, 1, 200) != 1) return false;
      const ssize_t n = send(fd, response.data() + done, response.size() - done, MSG_NOSIGNAL | MSG_DONTWAIT);
      if (n <= 0) return false;
      done += size_t(n);
    }
    // A response short of its framing ends with the connection, as one
    // framed by it does: the TTE keeps no receive timer for a server gone
    // quiet within a response.
    return m.complete && !m.bare && below(random_, 6) != 0;
  }

 private:
  std::mt19937 random_;
};

// Sends what the TTE takes of `bytes` within `limit`, the VIs called
// meanwhile; false when the connection refused the rest.
bool send_within(ModelRoad& road, const Client& client, const std::string& bytes, std::chrono::milliseconds limit) {
  size_t done = 0;
  road.until(
      [&] {
        const ssize_t n = send(client.fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0) done += size_t(n);
        return done == bytes.size() || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK);
      },
      limit);
  return done == bytes.size();
}

// One client: a stream of one to three requests in pieces, then its FIN, a
// reset in the middle, or nothing; what comes back is read for a while and
// the connection closed or reset. Answers what it did, for a failure to
// show.
std::string one_client(ModelRoad& road, std::mt19937& random) {
  Client client(road.port);
  std::string stream;
  for (uint32_t n = 1 + below(random, 3); n > 0; --n) stream += request(random);
  const uint32_t ending = below(random, 4);
  if (ending == 2) stream.resize(below(random, uint32_t(stream.size()) + 1));
  size_t sent = 0;
  while (sent < stream.size()) {
    const size_t piece = std::min(stream.size() - sent, size_t(1 + below(random, 70000)));
    if (!send_within(road, client, stream.substr(sent, piece), 300ms)) break;
    sent += piece;
  }
  static const char* const endings[] = {"stays", "FIN", "reset", "closes"};
  std::string told = std::to_string(sent) + " of " + std::to_string(stream.size()) + " bytes sent, then " +
                     endings[ending] + "; began " + stream.substr(0, 160);
  if (ending == 1) shutdown(client.fd, SHUT_WR);
  if (ending == 2) client.reset();
  if (client.fd >= 0) {
    road.until(
        [&] {
          client.read();
          return client.ended();
        },
        std::chrono::milliseconds(50 + below(random, 400)));
    const bool reset = below(random, 2) == 0;
    if (reset) client.reset();
    told += std::string("; ") + std::to_string(client.received.size()) + " bytes came, end " +
            std::to_string(client.end) + ", " + (reset ? "reset" : "closed");
  }
  return told;
}

std::string registry_dump(const fp_GlobalData& gd) {
  test::g_scpi_printed.clear();
  const uint32_t count = gd.contextRegistry.dump(test::scpi_capture);
  return std::to_string(count) + " registered\n" + test::g_scpi_printed;
}

TEST(HttpFuzz, RandomRequestAndResponseStreamsLeaveNoContextNoSessionAndFullPools) {
  const uint32_t seed = setting("HTTP_FUZZ_SEED", 20261231);
  const uint32_t cases = setting("HTTP_FUZZ_CASES", 100);
  SCOPED_TRACE("HTTP_FUZZ_SEED=" + std::to_string(seed));
  test::in_card_module([&](const auto&) {
    FuzzBackEnd backEnd(seed ^ 0x5EEDu);
    ModelRoad road([&](int fd) { return backEnd.answer(fd); });
    ASSERT_NE(road.tte, nullptr);
    road.programs->policy->action = [](Context* c) { frame(c); };
    std::mt19937 random(seed);
    const auto until = std::chrono::steady_clock::now() + 60s;
    fp_GlobalData& gd = *road.gd;
    const auto released = [&] {
      return gd.fwdContexts.inUse() == 0 && hw::c14::c14_sessions_held(road.slice.model()) == 0 &&
             road.server.open == 0;
    };
    uint32_t clients = 0;
    for (uint32_t i = 0; i < cases && std::chrono::steady_clock::now() < until; ++i, ++clients) {
      const std::string client = one_client(road, random);
      // Once a client is gone nothing of it may stay.
      ASSERT_TRUE(road.until(released, 10s))
          << "client " << i << ": " << client << "\ncontexts " << gd.fwdContexts.inUse() << ", sessions "
          << hw::c14::c14_sessions_held(road.slice.model()) << ", server connections " << road.server.open << "\n"
          << registry_dump(gd);
    }
    EXPECT_EQ(gd.contextRegistry.dump(test::scpi_capture), 0u) << registry_dump(gd);
    EXPECT_EQ(gd.httpSessions.bufsInUse, 0u);
    EXPECT_EQ(gd.ope.evaluationContexts.bufsInUse, 0u);
    EXPECT_EQ(gd.xformBuffers.bufsInUse, 0u);
    osmPippStats_t pool{};
    gd.pipAgent.getNextPoolStats(256, pool);
    EXPECT_EQ(pool.poolId, ModelRoad::kPool);
    EXPECT_EQ(pool.portsInUse, 0u) << "proxy ports given back";
    EXPECT_GT(road.vsStat(HttpVsStat::RequestsReceived), 0u) << "some requests went through";
    std::printf("seed %u: %u clients, %u requests, %u responses delivered, %d server connections, %d answers\n", seed,
                clients, road.vsStat(HttpVsStat::RequestsReceived), road.vsStat(HttpVsStat::ResponsesDelivered),
                road.server.accepted.load(), road.server.answered.load());
  });
}

}  // namespace
}  // namespace duza
