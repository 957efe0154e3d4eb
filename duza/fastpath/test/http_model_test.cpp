// The HTTP engine on the slice's model with its TTE on kernel sockets: a
// client of the loopback connects to the virtual service's listener, its
// requests go through the DLE and the policy engine to the HTTP engine,
// which opens a server session to a loopback server of the test's own; the
// responses come back to the client unchanged and the connection's end
// closes both sides. Nothing of the chip is recorded or answered by the test.
#include <sys/socket.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "board/c14_slice.h"
#include "duza/fastpath/http_engine.h"
#include "duza/fastpath/xtte_faults.h"
#include "hw/c14/c14.h"
#include "http_model_road.h"
#include "ose/kernel.h"

namespace duza {
namespace {

using test::Client;
using test::difference;
using test::ModelRoad;
const std::string& kResponse = test::kModelResponse;

// Waits until the client has a whole response, or its end.
bool responded(ModelRoad& road, Client& client) {
  return road.until([&] {
    client.read();
    return client.received.size() >= kResponse.size() || client.ended();
  });
}

// Waits until both ends saw the connection end and the road holds no
// context and no session; a failure tells what is still held.
::testing::AssertionResult endsHoldingNothing(ModelRoad& road, Client& client) {
  const bool ended = road.until([&] {
    client.read();
    return client.ended() && road.server.end >= 0 && road.gd->fwdContexts.inUse() == 0 &&
           hw::c14::c14_sessions_held(road.slice.model()) == 0;
  });
  if (ended) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "client's end " << client.end << ", server's end " << road.server.end
                                       << ", contexts " << road.gd->fwdContexts.inUse() << ", sessions "
                                       << hw::c14::c14_sessions_held(road.slice.model());
}

// Two requests on one client connection reach the server over one server
// session and their responses the client unchanged; the client's FIN
// ends both sides, both aborted, the context and every
// session of the model released.
TEST(HttpModel, AKernelClientsRequestsReachTheServerAndTheirResponsesComeBackUnchanged) {
  test::in_card_module([](const auto&) {
    ModelRoad road;
    ASSERT_NE(road.tte, nullptr);
    Client client(road.port);
    const std::string requests[] = {"GET /a HTTP/1.1\r\nHost: www.example.com\r\n\r\n",
                                    "GET /b HTTP/1.1\r\nHost: www.example.com\r\nAccept: */*\r\n\r\n"};
    for (int i = 0; i < 2; ++i) {
      SCOPED_TRACE(i);
      ASSERT_TRUE(client.send_all(requests[i]));
      const size_t expected = kResponse.size() * size_t(i + 1);
      EXPECT_TRUE(road.until([&] {
        client.read();
        return (client.received.size() >= expected && road.vsStat(HttpVsStat::ResponsesDelivered) == uint32_t(i + 1)) ||
               client.ended();
      })) << "answered "
          << road.server.answered << ", fault " << hw::c14::c14_model_fault(road.slice.model());
      EXPECT_EQ(difference(client.received.substr(kResponse.size() * size_t(i)), kResponse), "");
    }
    EXPECT_EQ(road.server.accepted, 1) << "one server connection for both";
    EXPECT_EQ(road.server.answered, 2);
    EXPECT_EQ(road.vsStat(HttpVsStat::RequestsReceived), 2u);
    EXPECT_EQ(road.vsStat(HttpVsStat::ResponsesDelivered), 2u);
    EXPECT_EQ(road.rsStat(HttpRsStat::RequestsForwarded), 2u);
    EXPECT_EQ(road.rsStat(HttpRsStat::ResponsesReceived), 2u);

    shutdown(client.fd, SHUT_WR);
    EXPECT_TRUE(endsHoldingNothing(road, client));
    // The client's FIN ends the connection: both sides aborted.
    EXPECT_EQ(client.end, ECONNRESET);
    EXPECT_EQ(road.server.end, ECONNRESET);
    if (road.server.end >= 0) {
      EXPECT_EQ(road.server.received, requests[0] + requests[1]) << "the requests as the client sent them";
    }
    EXPECT_EQ(road.gd->httpSessions.bufsInUse, 0u);
    EXPECT_EQ(hw::c14::c14_vi_counters(road.slice.model(), 0).faults, 0u)
        << hw::c14::c14_model_fault(road.slice.model());
  });
}

// What a client sends before it reads: each request waits until the engine,
// done with the one before, reads again; the client's FIN is told only then.
TEST(HttpModel, PipelinedRequestsAndAFinBehindARequestWaitForTheirTurn) {
  const std::string a = "GET /a HTTP/1.1\r\nHost: www.example.com\r\n\r\n";
  const std::string b = "GET /b HTTP/1.1\r\nHost: www.example.com\r\nAccept: */*\r\n\r\n";
  struct Case {
    const char* name;
    std::string sent;  // in one write
    bool fin;          // and at once the client's FIN
    uint32_t responses;
  };
  const Case cases[] = {{"two requests in one write", a + b, false, 2}, {"a request, then its FIN", a, true, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::in_card_module([&](const auto&) {
      ModelRoad road;
      ASSERT_NE(road.tte, nullptr);
      Client client(road.port);
      ASSERT_TRUE(client.send_all(c.sent));
      if (c.fin) shutdown(client.fd, SHUT_WR);
      std::string expected;
      for (uint32_t i = 0; i < c.responses; ++i) expected += kResponse;
      EXPECT_TRUE(road.until([&] {
        client.read();
        return (client.received.size() >= expected.size() &&
                road.vsStat(HttpVsStat::ResponsesDelivered) == c.responses) ||
               client.ended();
      })) << "answered "
          << road.server.answered << ", fault " << hw::c14::c14_model_fault(road.slice.model());
      EXPECT_EQ(difference(client.received, expected), "");
      EXPECT_EQ(road.server.answered, int(c.responses));
      EXPECT_EQ(road.server.accepted, 1);
      EXPECT_EQ(road.vsStat(HttpVsStat::RequestsReceived), c.responses);
      EXPECT_EQ(road.rsStat(HttpRsStat::ResponsesReceived), c.responses);

      if (!c.fin) shutdown(client.fd, SHUT_WR);
      EXPECT_TRUE(endsHoldingNothing(road, client));
      if (road.server.end >= 0) {
        EXPECT_EQ(road.server.received, c.sent);
      }
      EXPECT_EQ(road.gd->ope.objectsDropped, 0u);
      EXPECT_EQ(road.gd->httpSessions.bufsInUse, 0u);
      EXPECT_EQ(hw::c14::c14_vi_counters(road.slice.model(), 0).faults, 0u)
          << hw::c14::c14_model_fault(road.slice.model());
    });
  }
}

// The policy's framing: a request has a body of `bytes`, a response
// kModelBody.
void with_request_body(ModelRoad& road, uint32_t bytes) {
  road.programs->policy->action = [bytes](ObjectProcessing::Context* c) {
    c->policyMatched = true;
    c->keepalive = true;
    c->policyId = uint16_t(c->isPassive ? ModelRoad::kQp : ModelRoad::kPp);
    c->msgLenEnum = ObjectProcessing::kContentLength;
    c->contentLength = c->isPassive ? bytes : uint32_t(test::kModelBody.size());
  };
}

// A request body longer than the session's window flows to the server while
// the request is kept for a retry: the window lets go of what it holds once
// all of it went.
TEST(HttpModel, ARequestBodyLongerThanTheWindowReachesTheServer) {
  test::in_card_module([](const auto&) {
    ModelRoad road;
    ASSERT_NE(road.tte, nullptr);
    const std::string body(3 * hw::c14::kDleSessionBytes, 'b');
    const std::string request =
        "POST /up HTTP/1.1\r\nHost: www.example.com\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n";
    with_request_body(road, uint32_t(body.size()));
    Client client(road.port);
    ASSERT_TRUE(client.send_all(request + body));
    EXPECT_TRUE(road.until([&] {
      client.read();
      return client.received.size() >= kResponse.size() || client.ended();
    })) << "answered "
        << road.server.answered << ", fault " << hw::c14::c14_model_fault(road.slice.model());
    EXPECT_EQ(difference(client.received, kResponse), "");
    EXPECT_EQ(road.rsStat(HttpRsStat::RequestsForwarded), 1u);
    shutdown(client.fd, SHUT_WR);
    EXPECT_TRUE(endsHoldingNothing(road, client));
    if (road.server.end >= 0) {
      EXPECT_EQ(road.server.received, request + body);
    }
  });
}

// A client that ends before its request's body did: the object scan
// fails, both sides are closed without grace and the client's object error
// is counted; the fast path runs on. The longest Content-Length is no
// shorter than its own header block.
TEST(HttpModel, AClientGoneBeforeItsBodysEndEndsTheConnection) {
  const uint32_t declared[] = {1000, 0xFFFFFFFF};
  for (const uint32_t length : declared) {
    SCOPED_TRACE(length);
    test::in_card_module([&](const auto&) {
      ModelRoad road;
      ASSERT_NE(road.tte, nullptr);
      with_request_body(road, length);
      Client client(road.port);
      const std::string head = "POST /up HTTP/1.1\r\nHost: a\r\nContent-Length: " + std::to_string(length) + "\r\n\r\n";
      ASSERT_TRUE(client.send_all(head + std::string(300, 'b')));
      EXPECT_TRUE(road.until([&] { return road.server.received.size() == head.size() + 300; }))
          << road.server.received.size() << " bytes of " << head.size() + 300 << " reached the server";
      shutdown(client.fd, SHUT_WR);
      EXPECT_TRUE(endsHoldingNothing(road, client));
      EXPECT_EQ(client.end, ECONNRESET);
      EXPECT_EQ(road.vsStat(HttpVsStat::ClientObjectErrors), 1u);
      EXPECT_EQ(road.gd->httpSessions.bufsInUse, 0u);
    });
  }
}

// A pool with no buffer left when a new client's request comes: the
// evaluation contexts (its first object finds none) or the engine's server
// sessions (its request has none to go on). The client is reset at once,
// not left waiting for an answer that never comes, the refusal is counted
// among its service's client read failures and logged a line a second at
// most, and nothing is held; with the buffers back the next client is
// served.
TEST(HttpModel, AClientWhoseRequestFindsAPoolEmptyIsResetAndTheFailureLogged) {
  struct Case {
    const char* pool;
    const char* logged;
    std::function<void*(ModelRoad&)> take;
    std::function<void(ModelRoad&, void*)> giveBack;
  };
  const Case cases[] = {{"evaluation contexts", "%Warning: No evaluation context for the first object of session ",
                         [](ModelRoad& r) { return r.gd->ope.evaluationContexts.allocBuf(); },
                         [](ModelRoad& r, void* b) { r.gd->ope.evaluationContexts.freeBuf(b); }},
                        {"server sessions", "%Warning: Unable to allocate new HTTP server session.",
                         [](ModelRoad& r) -> void* { return r.gd->httpSessions.getSession(); },
                         [](ModelRoad& r, void* b) { r.gd->httpSessions.freeSession(static_cast<_httpSession*>(b)); }}};
  const std::string request = "GET /a HTTP/1.1\r\nHost: www.example.com\r\n\r\n";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.pool);
    test::in_card_module([&](const std::function<std::string()>& ring) {
      ModelRoad road;
      ASSERT_NE(road.tte, nullptr);
      std::vector<void*> taken;
      while (void* b = c.take(road)) taken.push_back(b);
      ASSERT_FALSE(taken.empty());
      constexpr int kRefused = 20;
      const auto started = std::chrono::steady_clock::now();
      std::vector<std::unique_ptr<Client>> clients;
      for (int i = 0; i < kRefused; ++i) {
        clients.push_back(std::make_unique<Client>(road.port));
        ASSERT_TRUE(clients.back()->send_all(request));
      }
      EXPECT_TRUE(road.until([&] {
        bool all = true;
        for (auto& client : clients) {
          client->read();
          all = all && client->ended();
        }
        return all && road.gd->fwdContexts.inUse() == 0 && hw::c14::c14_sessions_held(road.slice.model()) == 0;
      })) << "contexts "
          << road.gd->fwdContexts.inUse() << ", sessions " << hw::c14::c14_sessions_held(road.slice.model());
      for (auto& client : clients) {
        EXPECT_EQ(client->end, ECONNRESET);
        EXPECT_EQ(client->received, "");
      }
      const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - started);
      EXPECT_EQ(road.vsStat(HttpVsStat::ClientObjectErrors), uint32_t(kRefused)) << "client read failures";
      const std::string log = ring();
      size_t logged = 0;
      for (size_t at = log.find(c.logged); at != std::string::npos; at = log.find(c.logged, at + 1)) ++logged;
      EXPECT_GE(logged, 1u) << log;
      EXPECT_LE(logged, size_t(1 + seconds.count())) << "a line a second at most:\n" << log;
      EXPECT_NE(log.find("(1 refused since the last line, 1 since the engine started)"), std::string::npos)
          << "the first refusal's line counts it:\n"
          << log;
      EXPECT_EQ(road.server.answered, 0);

      for (void* b : taken) c.giveBack(road, b);
      Client next(road.port);
      ASSERT_TRUE(next.send_all(request));
      EXPECT_TRUE(responded(road, next));
      EXPECT_EQ(difference(next.received, kResponse), "");
    });
  }
}

// More clients than the model holds sessions: a kept-alive client holds
// its two, the next one's own fills the model and its server session finds
// none. That client's connection ends, counted, and the engine goes on;
// once the first client leaves, a new one is served and nothing is held.
TEST(HttpModel, AClientWhoseServerSessionFindsTheModelFullEndsAndLaterClientsAreServed) {
  const std::string request = "GET /a HTTP/1.1\r\nHost: www.example.com\r\n\r\n";
  test::in_card_module([&](const std::function<std::string()>& ring) {
    ModelRoad road(nullptr, 3);
    ASSERT_NE(road.tte, nullptr);
    Client kept(road.port);
    ASSERT_TRUE(kept.send_all(request));
    ASSERT_TRUE(responded(road, kept));
    ASSERT_EQ(difference(kept.received, kResponse), "");
    ASSERT_FALSE(kept.ended()) << "kept alive";

    Client refused(road.port);
    ASSERT_TRUE(refused.send_all(request));
    EXPECT_TRUE(road.until([&] {
      refused.read();
      return refused.ended() && road.gd->fwdContexts.inUse() == 1 &&
             hw::c14::c14_sessions_held(road.slice.model()) == 2;
    })) << "refused's end "
        << refused.end << ", contexts " << road.gd->fwdContexts.inUse() << ", sessions "
        << hw::c14::c14_sessions_held(road.slice.model());
    EXPECT_EQ(refused.received, "");
    EXPECT_EQ(road.gd->dfaErrCount[DFA_CRSES2R_NOSESSIONID], 1u);
    EXPECT_EQ(road.gd->dfaErrCount[DFA_OTHER], 0u);
    EXPECT_EQ(road.server.accepted, 1);
    EXPECT_EQ(ring().find("%Error"), std::string::npos) << ring();

    shutdown(kept.fd, SHUT_WR);
    EXPECT_TRUE(endsHoldingNothing(road, kept));
    Client next(road.port);
    ASSERT_TRUE(next.send_all(request));
    EXPECT_TRUE(responded(road, next));
    EXPECT_EQ(difference(next.received, kResponse), "");
    shutdown(next.fd, SHUT_WR);
    EXPECT_TRUE(endsHoldingNothing(road, next));
  });
}

// A burst of kept-alive clients, more than the model holds sessions, their
// requests sent before the engine looks at any: returns wait for room in
// the ring while server sessions find the model full. Each client is
// answered or ends, the engine goes on, and once they leave nothing is
// held and a new client is served.
TEST(HttpModel, ABurstOfMoreClientsThanTheModelHoldsSessionsLeavesTheEngineServing) {
  constexpr uint32_t kSessions = 40;
  constexpr int kClients = 60;
  const std::string request = "GET /a HTTP/1.1\r\nHost: www.example.com\r\n\r\n";
  test::in_card_module([&](const std::function<std::string()>& ring) {
    ModelRoad road(nullptr, kSessions);
    ASSERT_NE(road.tte, nullptr);
    std::vector<std::unique_ptr<Client>> clients;
    for (int i = 0; i < kClients; ++i) {
      clients.push_back(std::make_unique<Client>(road.port, true));
      // A client the TTE accepted with no session left is reset at once,
      // which may come before its request, or its connect's end.
      if (!clients.back()->ended() && !clients.back()->send_all(request)) {
        const int why = errno;
        EXPECT_TRUE(why == ECONNRESET || why == EPIPE) << std::strerror(why);
        clients.back()->end = why;
      }
    }
    int answered = 0;
    EXPECT_TRUE(road.until(
        [&] {
          answered = 0;
          bool all = true;
          for (auto& c : clients) {
            c->read();
            const bool done = c->received.size() >= kResponse.size();
            answered += done ? 1 : 0;
            all = all && (done || c->ended());
          }
          return all;
        },
        std::chrono::seconds(20)))
        << answered << " answered";
    // The burst went past the model's sessions: a server session found it
    // full, or, where the TTE's accepts came late, a client found no
    // session at all.
    EXPECT_TRUE(road.gd->dfaErrCount[DFA_CRSES2R_NOSESSIONID] >= 1u || answered < kClients) << answered << " answered";
    EXPECT_EQ(road.gd->dfaErrCount[DFA_OTHER], 0u);
    EXPECT_EQ(ring().find("%Error"), std::string::npos) << ring();
    for (auto& c : clients) {
      if (!c->ended()) {
        EXPECT_EQ(difference(c->received, kResponse), "");
      }
      shutdown(c->fd, SHUT_WR);
    }
    EXPECT_TRUE(road.until(
        [&] {
          for (auto& c : clients) c->read();
          return road.gd->fwdContexts.inUse() == 0 && hw::c14::c14_sessions_held(road.slice.model()) == 0;
        },
        std::chrono::seconds(20)))
        << "contexts " << road.gd->fwdContexts.inUse() << ", sessions "
        << hw::c14::c14_sessions_held(road.slice.model());
    Client next(road.port);
    ASSERT_TRUE(next.send_all(request));
    EXPECT_TRUE(responded(road, next));
    EXPECT_EQ(difference(next.received, kResponse), "");
  });
}

// Kept-alive clients of the card's engine complex, each answered once and
// then all asking again at once, the server answering their requests in
// batches of two hundred once each batch came: more requests in flight,
// each holding its object's stream until its answer came, and the answers
// beside them, than the streams that may hold a written block. Every one
// is answered and none ends.
TEST(HttpModel, KeptAliveClientsOfTheCardAskingAllAtOnceAreEachAnswered) {
  constexpr size_t kBatch = 2 * hw::c14::kSmmBlocks / 3;
  constexpr size_t kClients = 3 * kBatch;
  const std::string request = "GET /a HTTP/1.1\r\nHost: www.example.com\r\n\r\n";
  const std::string answer = "HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nback end 1";
  std::atomic<bool> batched{false};
  std::vector<int> waiting;  // the server's thread's
  const auto serve = [&](int fd) {
    if (!batched) return send(fd, answer.data(), answer.size(), MSG_NOSIGNAL) > 0;
    waiting.push_back(fd);
    if (waiting.size() < kBatch) return true;
    for (int next : waiting) send(next, answer.data(), answer.size(), MSG_NOSIGNAL);
    waiting.clear();
    return true;
  };
  test::in_card_module([&](const std::function<std::string()>& ring) {
    ModelRoad road(serve, board::kCardC14);
    ASSERT_NE(road.tte, nullptr);
    // Room for the clients' HTTP contexts, their evaluation contexts (each
    // idle client's read holds one) and their answers', and their server
    // sessions.
    road.gd->fwdContexts.setCapacity(kClients / 256 + 1, kClients / 256 + 1);
    road.gd->ope.evaluationContexts.setCapacity(2 * kClients / 8 + 1, 2 * kClients / 8 + 1);
    road.gd->httpSessions.setCapacity(kClients / 64 + 1, kClients / 64 + 1);
    road.programs->policy->action = [](ObjectProcessing::Context* c) {
      c->policyMatched = true;
      c->keepalive = true;
      c->policyId = uint16_t(c->isPassive ? ModelRoad::kQp : ModelRoad::kPp);
      c->msgLenEnum = c->isPassive ? ObjectProcessing::kNoBody : ObjectProcessing::kContentLength;
      c->contentLength = c->isPassive ? 0 : 10;
    };
    std::vector<std::unique_ptr<Client>> clients;
    for (size_t i = 0; i < kClients; ++i) {
      clients.push_back(std::make_unique<Client>(road.port));
      Client& client = *clients.back();
      ASSERT_TRUE(client.send_all(request));
      ASSERT_TRUE(road.until([&] {
        client.read();
        return client.received.size() >= answer.size() || client.ended();
      }));
      ASSERT_EQ(client.received, answer) << "client " << i << "'s first request";
    }
    batched = true;
    for (auto& client : clients) {
      client->received.clear();
      ASSERT_TRUE(client->send_all(request));
    }
    size_t answered = 0, ended = 0;
    EXPECT_TRUE(road.until(
        [&] {
          answered = ended = 0;
          for (auto& client : clients) {
            client->read();
            answered += client->received == answer ? 1 : 0;
            ended += client->ended() ? 1 : 0;
          }
          return answered + ended == kClients;
        },
        std::chrono::seconds(60)));
    EXPECT_EQ(answered, kClients) << ended << " ended; streams held " << hw::c14::c14_streams_held(road.slice.model())
                                  << ", fault " << hw::c14::c14_model_fault(road.slice.model()) << "\n"
                                  << ring();
    EXPECT_EQ(ended, 0u);
    EXPECT_EQ(size_t(road.server.accepted), kClients) << "each client kept its server connection";
  });
}

}  // namespace
}  // namespace duza
