/*
 * Runs the HTTP engine, on the model's slice, between a real client socket and a real server
 * socket on loopback. A client's bytes enter through the TTE's listener and become responses on
 * the slice's two VIs; until() serves these on the test's thread, which is where the engine does
 * its work. The request then goes to the loopback server, which frames and records it on a thread
 * of its own and calls the test's answer, whose bytes take the same road back. The server must be
 * listening before the tables are filled, since they take its port, and the TTE starts after
 * everything it can call into is bound.
 */
#include "http_model_road.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <array>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <new>
#include <tuple>
#include <utility>
#include <vector>

#include "duza/fastpath/http_engine.h"
#include "hw/c14/c14.h"
#include "ose/arena.h"
#include "ose/bytes.h"
#include "ose/kernel.h"
#include "road_policy.h"

namespace duza::test {

using ObjectProcessing::Context;

// Counting numbers ("0,1,2,...") rather than one repeated byte, so that a lost or misplaced piece
// shows in a comparison. The loop stops at the first length of at least one and a half times
// kDleSessionBytes.
const std::string kModelBody = [] {
  std::string body;
  for (uint32_t i = 0; body.size() < 3 * hw::c14::kDleSessionBytes / 2; ++i) body += std::to_string(i) + ',';
  return body;
}();
// Must stay below kModelBody: constants of one source file are initialized in their order, and the
// length is taken from the finished body.
const std::string kModelResponse =
    "HTTP/1.1 200 OK\r\nServer: loopback\r\nContent-Length: " + std::to_string(kModelBody.size()) + "\r\n\r\n" +
    kModelBody;

// Empty when equal, so a test can expect "". A cut text differs where it ends: "ab" against "abc"
// gives "byte 2 differs: 2 bytes of 3 came".
std::string difference(const std::string& got, const std::string& want) {
  if (got == want) return "";
  size_t at = 0;
  while (at < got.size() && at < want.size() && got[at] == want[at]) ++at;
  return "byte " + std::to_string(at) + " differs: " + std::to_string(got.size()) + " bytes of " +
         std::to_string(want.size()) + " came";
}

namespace {

std::string lower(std::string text) {
  for (char& c : text) c = char(std::tolower(uint8_t(c)));
  return text;
}

// Behind the chunked body that begins at `at` (its last chunk and its
// trailer), or 0 while it is not whole.
size_t chunked_end(const std::string& bytes, size_t at) {
  // For "5\r\nhello\r\n0\r\n\r\n" from 0: the size 5 moves `at` to 3, then over the data and its
  // CRLF to 10; the size 0 moves it to 13, and the blank line there ends the body at 15.
  for (;;) {
    const size_t lineEnd = bytes.find("\r\n", at);
    if (lineEnd == std::string::npos) return 0;
    // strtoul stops at the first character that is no hex digit, so an extension behind ';' does
    // not change the size.
    const size_t size = std::strtoul(bytes.substr(at, lineEnd - at).c_str(), nullptr, 16);
    at = lineEnd + 2;
    if (size == 0) break;
    at += size + 2;
    if (at > bytes.size()) return 0;
  }
  for (;;) {  // the trailer's fields, then its blank line
    const size_t lineEnd = bytes.find("\r\n", at);
    if (lineEnd == std::string::npos) return 0;
    const bool blank = lineEnd == at;
    at = lineEnd + 2;
    if (blank) return at;
  }
}

// The length of the first whole request of `bytes`, as a server frames it
// (chunked over a length); 0 while it is not whole.
size_t request_length(const std::string& bytes) {
  const size_t headEnd = bytes.find("\r\n\r\n");
  if (headEnd == std::string::npos) return 0;
  // The + 2 keeps the CRLF of the last header line, without which the search for the chunked
  // header would miss it in that place.
  const std::string head = lower(bytes.substr(0, headEnd + 2));
  if (head.find("\r\ntransfer-encoding: chunked\r\n") != std::string::npos) return chunked_end(bytes, headEnd + 4);
  const size_t length = head.find("\r\ncontent-length:");
  // 17 is the length of "\r\ncontent-length:"; strtoul skips the blank behind it. A head without
  // the header has no body. With the head's end at 34 and a length of 2, the request ends at 34 +
  // 4 + 2 = 40.
  const size_t end =
      headEnd + 4 + (length == std::string::npos ? 0 : std::strtoul(head.c_str() + length + 17, nullptr, 10));
  return end <= bytes.size() ? end : 0;
}

// The proxy address the server sessions connect from: one of the
// loopback's own for each run of the suite.
uint32_t pool_address() { return run_address(1); }

// The road whose policy engine get_object calls. start() sets it and the destructor clears it, so
// one road at a time may live in a process.
fp_GlobalData* g_gd = nullptr;

// A GETOBJR handed to the policy engine as the fast path's frame hands it.
void get_object(C14Vi* vi, void* /*user*/, C14RespWrap* resp, void* /*userHandle*/) {
  g_gd->ope.GetObject(resp);
  vi->respRelease();
}

}  // namespace

// Port 0 lets the kernel choose a free port, which getsockname reads back. The socket listens
// before the constructor returns, so a connection made before the thread's first poll waits in the
// backlog. The thread starts last, as it uses all that is set up above.
LoopbackServer::LoopbackServer(Answer answer)
    : listener_(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)), answer_(std::move(answer)) {
  if (!answer_) {
    answer_ = [](int fd) {
      send(fd, kModelResponse.data(), kModelResponse.size(), MSG_NOSIGNAL);
      return true;
    };
  }
  const sockaddr_in at = inet(kModelLoopback, 0);
  EXPECT_EQ(bind(listener_, reinterpret_cast<const sockaddr*>(&at), sizeof at), 0);
  EXPECT_EQ(listen(listener_, 8), 0);
  sockaddr_in bound{};
  socklen_t bytes = sizeof bound;
  getsockname(listener_, reinterpret_cast<sockaddr*>(&bound), &bytes);
  port = ntohs(bound.sin_port);
  thread_ = std::thread([this] { serve(); });
}

// The thread is joined before the listener closes, so it never polls a closed descriptor; it sees
// stop_ once its poll returns, after 20 ms at the latest when idle.
LoopbackServer::~LoopbackServer() {
  stop_ = true;
  thread_.join();
  close(listener_);
}

void LoopbackServer::serve() {
  struct Connection {
    int fd;
    std::string pending;
  };
  std::vector<Connection> connections;
  // `how` tells why the connection ended: 0 for the peer's FIN, an errno for a failed read, -2
  // when the answer asked for the close. The close is a reset if the answer has set a zero linger
  // on the socket.
  const auto finish = [&](size_t i, int how) {
    end = how;
    close(connections[i].fd);
    connections.erase(connections.begin() + std::ptrdiff_t(i));
    --open;
  };
  char buffer[4096];
  while (!stop_) {
    // Entry 0 is the listener and entry i is connections[i - 1]; built anew each round, as
    // connections come and go.
    std::vector<pollfd> polled{{listener_, POLLIN, 0}};
    for (const Connection& c : connections) polled.push_back({c.fd, POLLIN, 0});
    if (poll(polled.data(), polled.size(), 20) <= 0) continue;
    // A new connection is appended, which leaves the indexes of the polled ones as they are; it is
    // read from the next round on.
    if (const int fd = (polled[0].revents & POLLIN) != 0 ? acceptOne() : -1; fd >= 0) connections.push_back({fd, {}});
    // Downwards, because finish() erases: with three connections, ending the second moves the
    // third into its place, and that one has had its turn.
    for (size_t i = polled.size() - 1; i > 0; --i) {
      if (polled[i].revents == 0) continue;
      Connection& c = connections[i - 1];
      const ssize_t n = recv(c.fd, buffer, sizeof buffer, 0);
      if (n <= 0) {
        // errno is read here, as an argument, before the close inside finish() can change it.
        finish(i - 1, n == 0 ? 0 : errno);
        continue;
      }
      // `pending` belongs to one connection and is cut as requests become whole; `received`
      // gathers the bytes of all connections, unframed.
      c.pending.append(buffer, size_t(n));
      received.append(buffer, size_t(n));
      if (!answerAll(c.fd, c.pending)) finish(i - 1, -2);
    }
  }
  for (const Connection& c : connections) close(c.fd);
}

int LoopbackServer::acceptOne() {
  const int fd = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
  if (fd >= 0) {
    ++accepted;
    ++open;
  }
  return fd;
}

bool LoopbackServer::answerAll(int fd, std::string& pending) {
  // One read can bring several requests, or part of one. Whole ones are answered in order; a rest
  // that is not whole stays in `pending` for the next read.
  for (size_t length; (length = request_length(pending)) != 0;) {
    {
      // Held for the record alone, so an answer that sleeps does not block requests(). Recording
      // comes before answering: a client that has its answer finds its request listed.
      const std::lock_guard<std::mutex> held(mutex_);
      requests_.push_back(pending.substr(0, length));
    }
    pending.erase(0, length);
    const bool keep = answer_(fd);
    ++answered;
    // Requests still in `pending` get no answer, as serve() closes the connection.
    if (!keep) return false;
  }
  return true;
}

std::vector<std::string> LoopbackServer::requests() const {
  const std::lock_guard<std::mutex> held(mutex_);
  return requests_;
}

ModelRoad::ModelRoad(LoopbackServer::Answer answer, uint32_t sessions, const hw::c14::TteConfig& tteConfig)
    : server(std::move(answer)),
      slice(kSubscr, sessions),
      gd(new (ose::arena::alloc_pages(sizeof(fp_GlobalData))) fp_GlobalData()) {
  start(tteConfig);
}

ModelRoad::ModelRoad(LoopbackServer::Answer answer, const hw::c14::ModelConfig& model)
    : server(std::move(answer)),
      slice(kSubscr, model),
      gd(new (ose::arena::alloc_pages(sizeof(fp_GlobalData))) fp_GlobalData()) {
  start({});
}

// The global comes first, since callbacks go through it, and gd->vi before bindEngines(), which
// hands it on. The TTE comes last, so no connection meets half-filled tables. If it fails to
// start, `tte` stays null and the test has to check it.
void ModelRoad::start(const hw::c14::TteConfig& tteConfig) {
  g_gd = gd;
  gd->ticksPerUsec = ose::time_base_rate();
  gd->vi = slice.vi(0);
  contexts = std::make_unique<ContextManagers>(gd);
  bindEngines();
  configure();
  std::string error;
  tte = hw::c14::c14_tte_start(slice.model(), tteConfig, &error);
  EXPECT_NE(tte, nullptr) << error;
  if (tte != nullptr) {
    const hw::c14::TteListener listener{kModelLoopback, 0, kVs, kSlot, kRealm, hw::c14::DleFraming::headerBlocks,
                                        kSubscr};
    EXPECT_TRUE(hw::c14::c14_tte_listen(tte, listener, &error, &port)) << error;
  }
}
ModelRoad::~ModelRoad() {
  // Stopped first, so that it feeds nothing into the structures taken down below.
  hw::c14::c14_tte_stop(tte);
  programs.reset();
  // The pools' regions go back before the memory service ends.
  std::destroy_at(&gd->httpSessions);
  // Each pool is built again, empty, in its place, because the destructor of fp_GlobalData
  // destroys the same members once more.
  std::construct_at(&gd->httpSessions);
  std::destroy_at(&gd->ope.evaluationContexts);
  std::construct_at(&gd->ope.evaluationContexts);
  std::destroy_at(&gd->xformBuffers);
  std::construct_at(&gd->xformBuffers);
  std::destroy_at(&gd->dleGorBuffers);
  std::construct_at(&gd->dleGorBuffers);
  contexts.reset();
  // Called by hand, as the object was placed in arena pages: they go back to the arena, not to
  // delete.
  gd->~fp_GlobalData();
  ose::arena::free_pages(gd, sizeof(fp_GlobalData));
  g_gd = nullptr;
}

// As the fast path binds them: the HTTP engine takes the policy engine's
// new sessions; the GetObject buffers on the second VI.
void ModelRoad::bindEngines() {
  // Before the transform buffers and the policy engine, which both take its address.
  gd->dleGorBuffers.init(kGorBytes, 4, "gor_blk_dle", slice.vi(1), get_object);
  gd->xformBuffers.init(256, 2, "xform_blk", nullptr, &gd->dleGorBuffers);
  gd->xformBuffers.setCapacity(1, 1);
  gd->ope.evaluationContexts.initialize(OPE::kEvaluationContextBytes, 8, "op_ctx_blk", false, false, nullptr);
  gd->ope.evaluationContexts.setCapacity(1, 1);
  gd->mfp.setHandler(MFP::NewSession, httpcb_NEWSESSIONC, gd);
  gd->mfp.passThrough = ose::arena::toWord32(gd);
  gd->ope.initialize(gd->vi, &gd->mfp, &gd->dleGorBuffers, &gd->xformBuffers);
  gd->httpSessions.init(64, "http_act_sess_blk");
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

// A failed ASSERT here ends this function alone; the constructor goes on, with the failure
// recorded.
void ModelRoad::installPrograms() {
  programs = std::make_unique<FakePrograms>(gd->ope);
  gd->ope.setDleMemSubscr(kPolicyBase, kPolicyBytes);
  // Programs are named by their number of 256-byte units from kPolicyBase; the first unit behind
  // the entries is free for them. Each of the three short texts takes one.
  const uint32_t unit = OPE::kPolicyEntriesBytes / 256;
  const char* texts[] = {"parseProgram", "policyProgram", "transformProgram"};
  for (uint32_t i = 0; i < 3; ++i) {
    ASSERT_TRUE(gd->ope.writeMem(kPolicyBase + (unit + i) * 256, texts[i], uint32_t(std::strlen(texts[i]) + 1)));
  }
  const std::vector<uint8_t> e = entry(OPE::kPolicyMagic, 0, {unit, unit + 1, unit + 2});
  ASSERT_TRUE(gd->ope.writeMem(kPolicyBase + kSlot * OPE::kPolicyEntryBytes, e.data(), uint32_t(e.size())));
  ASSERT_TRUE(gd->ope.block(kSlot).installed);
  // One action serves both directions: a passive context is the client's request, any other the
  // server's response. The fixed length fits kModelResponse; a server that answers with another
  // length needs an action of its own or installCompiled().
  programs->policy->action = [](Context* c) {
    c->policyMatched = true;
    c->keepalive = true;
    if (c->isPassive) {
      c->policyId = kQp;
      c->msgLenEnum = ObjectProcessing::kNoBody;
    } else {
      c->policyId = kPp;
      c->msgLenEnum = ObjectProcessing::kContentLength;
      c->contentLength = uint32_t(kModelBody.size());
    }
  };
}

void ModelRoad::installCompiled(const char* request, uint32_t requestBase, const char* response,
                                uint32_t responseBase) {
  // The fakes' texts take the first units behind the entries.
  uint32_t unit = OPE::kPolicyEntriesBytes / 256 + 8;
  // Both policies draw on the same `unit`, so the response's texts land behind the request's.
  for (const auto& [policy, base, slot] :
       {std::tuple{request, requestBase, kSlot}, std::tuple{response, responseBase, kResponseSlot}}) {
    const std::array<std::string, 3> texts = compiled_programs(policy, base);
    uint32_t units[3];
    for (uint32_t i = 0; i < 3; ++i) {
      units[i] = unit;
      ASSERT_TRUE(gd->ope.writeMem(kPolicyBase + unit * 256, texts[i].c_str(), uint32_t(texts[i].size() + 1)));
      // Rounds up, with the closing NUL counted: 255 characters take 1 unit, 256 take 2.
      unit += uint32_t(texts[i].size() + 1 + 255) / 256;
    }
    const std::vector<uint8_t> e = entry(OPE::kPolicyMagic, 0, units);
    ASSERT_TRUE(gd->ope.writeMem(kPolicyBase + slot * OPE::kPolicyEntryBytes, e.data(), uint32_t(e.size())));
    ASSERT_TRUE(gd->ope.block(slot).installed) << policy;
  }
  ASSERT_LE(unit * 256, kPolicyBytes);
  // The server sessions parse by their group's programs.
  gd->tables.getSG(kSg)->policyOffset = kResponseSlot;
  // The slot sits above bit 12 and the virtual service below it: slot 2 and service 5 would give
  // 0x2005. configure() had set kSlot here, the request's programs.
  gd->tables.getRS(kRs)->dlePeHandle = kResponseSlot << 12 | kVs;
}

// The virtual service, its request and response policies, the group and
// its one server: the test's, reached from the proxy address (the client
// is on the server's subnet).
void ModelRoad::configure() {
  // A request's way through the entries: the policy kQp names the group kSg, whose one weighted
  // target is kRs, reached from the pool kPool.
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
  rs->ipAddress = kModelLoopback;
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

// `done` is called up to twice a round, so it must bear repetition; tests read the client's socket
// in it. The deadline is tested after `done`, so a condition met in the last round still counts.
bool ModelRoad::until(const std::function<bool()>& done, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    // Drains both VIs: the second is asked when the first has nothing, and the loop ends when
    // neither has. A plain sleep in a test would serve none of these responses.
    while (slice.vi(0)->respCall() || slice.vi(1)->respCall()) {
    }
    if (done()) return true;
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

// A refused or failed connect fails the test, except a reset the caller said may come; its errno
// is then kept in `end`.
Client::Client(uint16_t port, bool mayBeReset) : fd(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
  const sockaddr_in to = inet(kModelLoopback, port);
  if (connect(fd, reinterpret_cast<const sockaddr*>(&to), sizeof to) == 0) return;
  end = errno;
  EXPECT_TRUE(mayBeReset && end == ECONNRESET) << "connect: " << std::strerror(end);
}

Client::~Client() {
  if (fd >= 0) close(fd);
}

bool Client::send_all(const std::string& bytes) const {
  // One blocking send; a short count is reported as false, not continued.
  return send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL) == ssize_t(bytes.size());
}

void Client::read() {
  char buffer[4096];
  // Takes what has arrived and returns without waiting. An empty socket leaves `end` negative,
  // which means still open; a FIN makes it 0 and an error its errno.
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

void Client::reset() {
  // Lingering with a time of 0 makes close() send a reset instead of a FIN.
  const linger hard{1, 0};
  setsockopt(fd, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
  close(fd);
  // Keeps the destructor from closing the number again, which may by then belong to another
  // socket.
  fd = -1;
}

}  // namespace duza::test
