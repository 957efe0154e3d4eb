// The HTTP engine on the slice's model with its TTE on kernel sockets: a
// client of the loopback connects to the virtual service's listener, its
// requests go through the DLE and the policy engine to the HTTP engine,
// which opens a server session to a loopback server of the test's own; the
// responses come back to the client unchanged and the connection's end
// closes both sides. Nothing of the chip is recorded or answered by the test.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <thread>

#include "context_managers.h"
#include "duza/fastpath/fp_global_data.h"
#include "duza/fastpath/http_engine.h"
#include "duza/system/testing/c14_double.h"
#include "model_support.h"
#include "hw/c14/c14.h"
#include "hw/c14/tte.h"
#include "ope_fakes.h"
#include "ose/arena.h"
#include "ose/bytes.h"
#include "ose/kernel.h"

namespace duza {
namespace {

using test::inet;
using test::run_address;

using Clock = std::chrono::steady_clock;
using ObjectProcessing::Context;

constexpr uint32_t kLoopback = 0x7F000001;
constexpr uint32_t kVs = 5, kQp = 4, kSg = 9, kRs = 17, kPp = 6, kPool = 3;
constexpr uint32_t kSlot = 7;
constexpr uint32_t kRealm = 0x107;
constexpr Subscr kSubscr = 5;
constexpr uint32_t kPolicyBase = 0x100000;
constexpr uint32_t kGorBytes = 512;
// A response's body, longer than a GetObject buffer and than the session's
// window, so that it goes by the auto stream as the server sends it.
const std::string kBody = [] {
  std::string body;
  for (uint32_t i = 0; body.size() < 3 * hw::c14::kDleSessionBytes / 2; ++i) body += std::to_string(i) + ',';
  return body;
}();
const std::string kResponse =
    "HTTP/1.1 200 OK\r\nServer: loopback\r\nContent-Length: " + std::to_string(kBody.size()) + "\r\n\r\n" + kBody;

// Where what came first differs from what was expected; empty when equal
// (the responses are too long to print whole).
std::string difference(const std::string& got, const std::string& want) {
  if (got == want) return "";
  size_t at = 0;
  while (at < got.size() && at < want.size() && got[at] == want[at]) ++at;
  return "byte " + std::to_string(at) + " differs: " + std::to_string(got.size()) + " bytes of " +
         std::to_string(want.size()) + " came";
}

// The proxy address the server sessions connect from: one of the
// loopback's own for each run of the suite.
uint32_t pool_address() { return run_address(1); }

fp_GlobalData* g_gd = nullptr;

// A GETOBJR handed to the policy engine as the fast path's frame hands it.
void get_object(C14Vi* vi, void* /*user*/, C14RespWrap* resp, void* /*userHandle*/) {
  g_gd->ope.GetObject(resp);
  vi->respRelease();
}

// A loopback HTTP server of one connection: each request's header block
// answered with kResponse; it records what it was sent and how it ended.
class LoopbackServer {
 public:
  LoopbackServer() : listener_(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    const sockaddr_in at = inet(kLoopback, 0);
    EXPECT_EQ(bind(listener_, reinterpret_cast<const sockaddr*>(&at), sizeof at), 0);
    EXPECT_EQ(listen(listener_, 8), 0);
    sockaddr_in bound{};
    socklen_t bytes = sizeof bound;
    getsockname(listener_, reinterpret_cast<sockaddr*>(&bound), &bytes);
    port = ntohs(bound.sin_port);
    thread_ = std::thread([this] { serve(); });
  }
  ~LoopbackServer() {
    stop_ = true;
    thread_.join();
    close(listener_);
  }

  uint16_t port = 0;
  std::atomic<int> accepted{0};
  std::atomic<int> answered{0};
  // How the connection ended: 0 a FIN, an errno (ECONNRESET) a reset; -1
  // not yet.
  std::atomic<int> end{-1};
  std::string received;  // read once it ended

 private:
  bool wait_in(int fd) {
    while (!stop_) {
      pollfd p{fd, POLLIN, 0};
      if (poll(&p, 1, 20) == 1) return true;
    }
    return false;
  }
  void serve() {
    if (!wait_in(listener_)) return;
    const int fd = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) return;
    ++accepted;
    std::string pending;
    char buffer[4096];
    while (wait_in(fd)) {
      const ssize_t n = recv(fd, buffer, sizeof buffer, 0);
      if (n <= 0) {
        end = n == 0 ? 0 : errno;
        break;
      }
      pending.append(buffer, size_t(n));
      received.append(buffer, size_t(n));
      for (size_t end; (end = pending.find("\r\n\r\n")) != std::string::npos;) {
        pending.erase(0, end + 4);
        send(fd, kResponse.data(), kResponse.size(), MSG_NOSIGNAL);
        ++answered;
      }
    }
    close(fd);
  }

  int listener_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// The fast path's global data with its policy engine and HTTP engine on two
// VIs of a slice's model, its TTE listening for virtual service kVs on a
// port of the loopback the kernel picks, one real service (the test's
// server) in one service group; the policy engine's programs fakes: a
// request matches kQp and has no body, a response kPp with kBody.
struct ModelRoad {
  ModelRoad() : gd(new (ose::arena::alloc_pages(sizeof(fp_GlobalData))) fp_GlobalData()) {
    g_gd = gd;
    gd->ticksPerUsec = ose::time_base_rate();
    gd->vi = slice.vi(0);
    contexts = std::make_unique<test::ContextManagers>(gd);
    bindEngines();
    configure();
    std::string error;
    tte = hw::c14::c14_tte_start(slice.model(), {}, &error);
    EXPECT_NE(tte, nullptr) << error;
    if (tte != nullptr) {
      EXPECT_TRUE(hw::c14::c14_tte_listen(tte, {kLoopback, 0, kVs, kSlot, kRealm}, &error, &port)) << error;
    }
  }
  ~ModelRoad() {
    hw::c14::c14_tte_stop(tte);
    programs.reset();
    // The pools' regions go back before the memory service ends.
    std::destroy_at(&gd->httpSessions);
    std::construct_at(&gd->httpSessions);
    std::destroy_at(&gd->ope.evaluationContexts);
    std::construct_at(&gd->ope.evaluationContexts);
    std::destroy_at(&gd->xformBuffers);
    std::construct_at(&gd->xformBuffers);
    std::destroy_at(&gd->dleGorBuffers);
    std::construct_at(&gd->dleGorBuffers);
    contexts.reset();
    gd->~fp_GlobalData();
    ose::arena::free_pages(gd, sizeof(fp_GlobalData));
    g_gd = nullptr;
  }

  // As the fast path binds them: the HTTP engine takes the policy engine's
  // new sessions; the GetObject buffers on the second VI.
  void bindEngines() {
    gd->dleGorBuffers.init(kGorBytes, 4, "gor_blk_dle", slice.vi(1), get_object);
    gd->xformBuffers.init(256, 2, "xform_blk", nullptr, &gd->dleGorBuffers);
    gd->xformBuffers.setCapacity(1, 1);
    gd->ope.evaluationContexts.initialize(OPE::kEvaluationContextBytes, 8, "op_ctx_blk", false, false, nullptr);
    gd->ope.evaluationContexts.setCapacity(1, 1);
    gd->mfp.setHandler(MFP::NewSession, httpcb_NEWSESSIONC, gd);
    gd->mfp.passThrough = ose::arena::toWord32(gd);
    gd->ope.initialize(gd->vi, &gd->mfp, &gd->dleGorBuffers, &gd->xformBuffers);
    gd->httpSessions.init(64, "http_sess_blk");
    gd->httpSessions.setCapacity(1, 1);
    gd->pipAgent.init(1, 0);
    osmProxyIpPoolRanges_t range;
    range.ranges[range.count++] = {pool_address(), pool_address()};
    EXPECT_TRUE(gd->pipAgent.addAddr(kPool, range));
    gd->pcm.initialize(gd);
    gd->hism.init(gd);
    fp::fp_publishFatalSettings(gd);
    installPrograms();
  }

  void installPrograms() {
    programs = std::make_unique<test::FakePrograms>(gd->ope);
    gd->ope.setDleMemSubscr(kPolicyBase, OPE::kPolicyEntriesBytes + 0x1000);
    const uint32_t unit = OPE::kPolicyEntriesBytes / 256;
    const char* texts[] = {"parseProgram", "policyProgram", "transformProgram"};
    for (uint32_t i = 0; i < 3; ++i) {
      ASSERT_TRUE(gd->ope.writeMem(kPolicyBase + (unit + i) * 256, texts[i], uint32_t(std::strlen(texts[i]) + 1)));
    }
    const std::vector<uint8_t> e = test::entry(OPE::kPolicyMagic, 0, {unit, unit + 1, unit + 2});
    ASSERT_TRUE(gd->ope.writeMem(kPolicyBase + kSlot * OPE::kPolicyEntryBytes, e.data(), uint32_t(e.size())));
    ASSERT_TRUE(gd->ope.block(kSlot).installed);
    programs->policy->action = [](Context* c) {
      c->policyMatched = true;
      c->keepalive = true;
      if (c->isPassive) {
        c->policyId = kQp;
        c->msgLenEnum = ObjectProcessing::kNoBody;
      } else {
        c->policyId = kPp;
        c->msgLenEnum = ObjectProcessing::kContentLength;
        c->contentLength = uint32_t(kBody.size());
      }
    };
  }

  // The virtual service, its request and response policies, the group and
  // its one server: the test's, reached from the proxy address (the client
  // is on the server's subnet).
  void configure() {
    scpitable_Tables& t = gd->tables;
    ASSERT_TRUE(t.allocateVSEntry(kVs));
    ASSERT_TRUE(t.allocateSGEntry(kSg));
    ASSERT_TRUE(t.allocateRSEntry(kRs));
    ASSERT_TRUE(t.allocateQPEntry(kQp));
    ASSERT_TRUE(t.allocatePPEntry(kPp));
    t.getVS(kVs)->state = ACTIVE;
    t.getVS(kVs)->policyOffset = kSlot;
    scpitable_ServiceGroupEntry* sg = t.getSG(kSg);
    sg->state = ACTIVE;
    sg->policyOffset = kSlot;
    sg->retryCount = 1;  // a request that could not be retried would never reuse the server's connection
    sg->fulcrumType = 0;
    scpitable_RealServiceEntry* rs = t.getRS(kRs);
    rs->state = ACTIVE;
    rs->proxyIpPool = kPool;
    rs->ipAddress = kLoopback;
    rs->port = server.port;
    rs->realm = kRealm;
    rs->catMask = 0xFFFFFF00;
    rs->dlePeHandle = kSlot << 12 | kVs;
    rs->smcKey = 0xC00C1E;
    scpifulcrum_TargetEntry weight{uint16_t(kRs), 0xFFFF};
    gd->fulcrum.setSgWeightTable({uint16_t(kSg), 0xFFFF, 0, 0, 1, &weight});
    scpitable_RequestPolicyEntry* qp = t.getQP(kQp);
    qp->state = ACTIVE;
    qp->sgId = kSg;
    scpitable_ResponsePolicyEntry* pp = t.getPP(kPp);
    pp->state = ACTIVE;
  }

  // Lets both VIs call back until `done` or five seconds passed; the TTE's
  // thread writes their returns meanwhile.
  template <typename Done>
  bool until(Done done) {
    const auto deadline = Clock::now() + std::chrono::seconds(5);
    while (!done()) {
      while (slice.vi(0)->respCall() || slice.vi(1)->respCall()) {
      }
      if (done()) return true;
      if (Clock::now() > deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
  }
  uint32_t vsStat(uint32_t index) const { return gd->tables.getVS(kVs)->basicStats[index]; }
  uint32_t rsStat(uint32_t index) const { return gd->tables.getRS(kRs)->basicStats[index]; }

  LoopbackServer server;
  test::ModelSlice slice{kSubscr};
  fp_GlobalData* gd;
  std::unique_ptr<test::ContextManagers> contexts;
  std::unique_ptr<test::FakePrograms> programs;
  hw::c14::C14Tte* tte = nullptr;
  uint16_t port = 0;
};

// A client socket of the loopback, non-blocking reads.
struct Client {
  explicit Client(uint16_t port) : fd(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    const sockaddr_in to = inet(kLoopback, port);
    EXPECT_EQ(connect(fd, reinterpret_cast<const sockaddr*>(&to), sizeof to), 0);
  }
  ~Client() { close(fd); }
  bool send_all(const std::string& bytes) const {
    return send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL) == ssize_t(bytes.size());
  }
  // Takes what came, and how the peer ended: `end` 0 a FIN, an errno
  // (ECONNRESET) a reset.
  void read() {
    char buffer[4096];
    for (;;) {
      const ssize_t n = recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
      if (n > 0) {
        received.append(buffer, size_t(n));
        continue;
      }
      // A reset is told once; the reads after it see 0.
      if (end < 0 && (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK))) end = n == 0 ? 0 : errno;
      return;
    }
  }
  bool ended() const { return end >= 0; }
  int fd;
  std::string received;
  int end = -1;
};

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
    EXPECT_TRUE(road.until([&] {
      client.read();
      return client.ended() && road.server.end >= 0 && road.gd->fwdContexts.inUse() == 0 &&
             hw::c14::c14_sessions_held(road.slice.model()) == 0;
    })) << "client's end "
        << client.end << ", server's end " << road.server.end << ", contexts " << road.gd->fwdContexts.inUse()
        << ", sessions " << hw::c14::c14_sessions_held(road.slice.model());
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
      EXPECT_TRUE(road.until([&] {
        client.read();
        return client.ended() && road.server.end >= 0 && road.gd->fwdContexts.inUse() == 0 &&
               hw::c14::c14_sessions_held(road.slice.model()) == 0;
      })) << "client's end "
          << client.end << ", server's end " << road.server.end << ", contexts " << road.gd->fwdContexts.inUse();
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

}  // namespace
}  // namespace duza
