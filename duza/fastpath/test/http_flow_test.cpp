// The HTTP engine's request and response flow with the policy engine
// replaced by a fake of the dispatcher's handlers, which logs every
// request with its fields and lets the test answer it, and the C14 by the
// recording VI: the message order from NewSessionCmd to the response's
// TxObjRtn, retries over distinct servers, dont_retry, the sorry answer
// when attempts run out, empty responses, a response for a gone client,
// pooled connections, and the pool of contexts exhausted.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "duza/fastpath/http_engine.h"
#include "duza/fastpath/xtte_faults.h"
#include "http_world.h"
#include "ose/bytes.h"

namespace duza {
namespace {

using test::HttpWorld;
using test::in_http_world;
using Log = std::vector<std::string>;

// The ids are distinct so that a mix-up shows in the logs and in packed words. The server session
// key, for example, is 17 | 9 << 12 | 5 << 22 = 0x1409011. kQp and kPp come back as policyId in
// the replies the test makes up.
constexpr uint32_t kVs = 5, kQp = 4, kSg = 9, kPp = 6;
constexpr uint32_t kClient = 0x111;
constexpr uint32_t kClientAddress = 0xC0A80105;

// The fake policy engine: every request logged, its reply kept.
struct FakeOpe {
  Log log;
  // The reply function of the latest RxObj or TxObj still unanswered, null when none is. There is
  // one slot for both kinds, so a second request before an answer would displace the first.
  MFP::ReplyFn reply = nullptr;
  // Handed back with the reply, so that the engine can tell which of its contexts the answer
  // belongs to.
  uint32_t userContext = 0;
};
// Global because the handlers are plain functions registered with a null user pointer. Flow's
// constructor resets it, so two Flows must not be in use at once.
FakeOpe g_ope;

// No prefix and no padding: 0x111 gives "111" and 0 gives "0". Eight digits and the terminator fit
// the buffer.
std::string hex(uint32_t v) {
  char t[12];
  std::snprintf(t, sizeof t, "%x", v);
  return t;
}

// Records without answering, so the engine stays suspended at this point until the test calls
// rxReply().
void on_rx(MFP*, void*, MFP::Message* m, MFP::ReplyFn reply) {
  auto* c = static_cast<MFP::RxObjCmd*>(m);
  g_ope.log.push_back("RxObj h=" + hex(c->handle) + " s=" + hex(c->session) + " po=" + hex(c->policyOffset) +
                      " ssl=" + std::to_string(c->ssl));
  g_ope.reply = reply;
  g_ope.userContext = c->userContext;
}

// As with on_rx, the answer is left to the test, here through txReply(). The transform and the
// send to a peer both arrive here, told apart in the log by x=0 and x=1.
void on_tx(MFP*, void*, MFP::Message* m, MFP::ReplyFn reply) {
  auto* c = static_cast<MFP::TxObjCmd*>(m);
  g_ope.log.push_back("TxObj h=" + hex(c->handle) + " s=" + hex(c->session) + " t=" + hex(c->tgtSession) +
                      " x=" + std::to_string(c->xmit) + " fc=" + std::to_string(c->forceconnection) +
                      " fk=" + std::to_string(c->forcekeepalive) + " free=" + std::to_string(c->dofree) +
                      " ack=" + std::to_string(c->waitForAck) + " cookie=" + std::to_string(c->setcookie) +
                      " hash=" + hex(c->rshash) + " cipher=" + std::to_string(c->sslcipher));
  g_ope.reply = reply;
  g_ope.userContext = c->userContext;
}

// Leaves g_ope.reply alone, since the tests answer no FreeObj; an RxObj or TxObj pending at that
// moment can still be answered.
void on_free(MFP*, void*, MFP::Message* m, MFP::ReplyFn) {
  auto* c = static_cast<MFP::FreeObjCmd*>(m);
  g_ope.log.push_back("FreeObj h=" + hex(c->handle) + " s=" + hex(c->session));
}

struct Flow {
  // Sets up one virtual server, one service group and the two policies on a fresh world. Tests
  // adjust the entries after construction and before the step that reads them.
  explicit Flow(HttpWorld& w, uint32_t retryCount = 0, const std::vector<uint32_t>& servers = {17}) : w(w) {
    // Drops the log and any unanswered reply of an earlier case, whose engine is no longer the one
    // under test.
    g_ope = FakeOpe{};
    fp_GlobalData* gd = w.gd.get();
    // The engine's own handler takes new sessions and gets the global data as its user pointer;
    // the three object commands go to the fake instead.
    gd->mfp.setHandler(MFP::NewSession, httpcb_NEWSESSIONC, gd);
    gd->mfp.setHandler(MFP::RxObj, on_rx, nullptr);
    gd->mfp.setHandler(MFP::TxObj, on_tx, nullptr);
    gd->mfp.setHandler(MFP::FreeObj, on_free, nullptr);
    std::vector<scpifulcrum_TargetEntry> weights;
    for (uint32_t rs : servers) {
      w.activate(kVs, kSg, rs);
      scpitable_RealServiceEntry* e = gd->tables.getRS(rs);
      e->ipAddress = 0x0A000000 | rs;
      e->port = 80;
      // The create command expected in the first test ends in 07: the 0x100 bit of this value must
      // not leak into the neighbouring field.
      e->realm = 0x107;
      e->tcbStatOffset = 2;
      e->dlePeHandle = 0x1234;
      e->npHandle = 0x55;
      // For server 17 this is 0xC00C1E + 0x11 = 0xC00C2F, the hash expected in the transform of
      // its response.
      e->smcKey = 0xC00C1E + rs;
      // Equal shares by integer division: three servers get 21845 apiece, two get 32767.
      weights.push_back({uint16_t(rs), uint16_t(0xFFFF / servers.size())});
    }
    const scpifulcrum_TargetTable update{uint16_t(kSg), 0xFFFF, 0, 0, uint16_t(weights.size()), weights.data()};
    gd->fulcrum.setSgWeightTable(update);
    // 0x42 here and 0x43 in the group let the log tell a read from the client (po=42) from a read
    // from the server (po=43).
    gd->tables.getVS(kVs)->policyOffset = 0x42;
    scpitable_ServiceGroupEntry* sg = gd->tables.getSG(kSg);
    sg->retryCount = retryCount;
    sg->fulcrumType = 0;
    sg->policyOffset = 0x43;
    EXPECT_TRUE(gd->tables.allocateQPEntry(kQp));
    qp = gd->tables.getQP(kQp);
    qp->state = ACTIVE;
    qp->sgId = kSg;
    qp->sorryStreamValid = 1;
    qp->sorryStream = {0x100, 0x180};
    EXPECT_TRUE(gd->tables.allocatePPEntry(kPp));
    pp = gd->tables.getPP(kPp);
    pp->state = ACTIVE;
    // On by default, yet the first test expects cookie=0, because a cookie also needs the request
    // policy's persistType of 4.
    pp->insertCookie = 1;
  }

  // Sends the command through the MFP, which runs the engine's handler before returning: the tests
  // look at the log straight afterwards. context() looks up kClient, so it finds nothing for
  // another session id.
  void newSession(uint32_t session = kClient, uint32_t client = kClientAddress) {
    MFP::NewSessionCmd cmd;
    cmd.session = session;
    cmd.vsId = kVs;
    cmd.localAddress = 0x0A000002;
    cmd.localPort = 80;
    cmd.remoteAddress = client;
    cmd.remotePort = 4321;
    EXPECT_TRUE(cmd.viSendCb(&w.gd->mfp, nullptr, 0));
  }
  // Answers the pending RxObj. A failed assertion returns from this helper alone, and the calling
  // test carries on.
  void rxReply(MFP::RxObjRtn rtn) {
    ASSERT_NE(g_ope.reply, nullptr);
    rtn.userContext = g_ope.userContext;
    MFP::ReplyFn reply = g_ope.reply;
    // Cleared before the call, because the engine may send its next command from inside the reply
    // and the fake then stores a new one. Clearing afterwards would lose it.
    g_ope.reply = nullptr;
    reply(&w.gd->mfp, rtn.userContext, &rtn, w.gd->mfp.passThrough);
  }
  // A matched keep-alive object of an open session under `policyId`.
  static MFP::RxObjRtn object(uint32_t handle, uint32_t policyId) {
    MFP::RxObjRtn rtn;
    rtn.handle = handle;
    rtn.sessStat = 1;
    rtn.policyId = policyId;
    rtn.policyMatched = 1;
    rtn.keepalive = 1;
    return rtn;
  }
  // The default handle a1 differs from the response's b2, so the log shows which of the two
  // objects a send or a free refers to.
  void request(uint32_t handle = 0xA1, uint8_t dontRetry = 0) {
    MFP::RxObjRtn rtn = object(handle, kQp);
    rtn.dont_retry = dontRetry;
    rxReply(rtn);
  }
  void response(uint32_t handle = 0xB2, uint8_t empty = 0) {
    MFP::RxObjRtn rtn = object(handle, kPp);
    rtn.empty = empty;
    rxReply(rtn);
  }
  // The target is the session being sent to. When a response goes to the client, tgtSessStat
  // therefore describes the client and srcSessStat the server; 1 stands for a session still open.
  void txReply(uint32_t status = 0, uint32_t tgtSessStat = 1, uint32_t srcSessStat = 1) {
    ASSERT_NE(g_ope.reply, nullptr);
    MFP::TxObjRtn rtn;
    rtn.statCode = status;
    rtn.tgtSessStat = tgtSessStat;
    rtn.srcSessStat = srcSessStat;
    rtn.curSn = 0x500;
    rtn.userContext = g_ope.userContext;
    MFP::ReplyFn reply = g_ope.reply;
    g_ope.reply = nullptr;
    reply(&w.gd->mfp, rtn.userContext, &rtn, w.gd->mfp.passThrough);
  }
  // The last CreateSession2Cmd's words, answered with `status` (session `id`).
  std::vector<uint32_t> connect(uint32_t status, uint32_t id = 0x222) {
    // The scan runs to the end without stopping at a match, so the latest create command wins. The
    // command code is in bits 21 to 27 of the first word.
    const test::C14ViDouble::Command* cmd = nullptr;
    for (const auto& c : w.vi->commands)
      if ((test::word_at(c.msg, 0) >> 21 & 0x7F) == 16) cmd = &c;
    EXPECT_NE(cmd, nullptr) << "a CreateSession2Cmd";
    if (cmd == nullptr) return {};
    std::vector<uint32_t> words = test::words_of(*cmd);
    // A copy, because clearing the list destroys the element cmd points to and the callback may
    // add new commands to that list.
    const test::C14ViDouble::Command sent = *cmd;
    // What the VI holds after this call is thus just what the answer caused, which the checks on
    // sessionCmds() and on the sorry answer depend on.
    w.vi->commands.clear();
    std::vector<uint8_t> bytes(C14RespWrap::kMsgOffset + 12, 0);
    // The first of three response words, with the status in five bits from bit 16. Status 17 gives
    // 0x30000000 | 0x0E000000 | 0x110000 = 0x3E110000.
    ose::put32(bytes.data(), C14RespWrap::kMsgOffset, 3u << 28 | 112u << 21 | (status & 0x1F) << 16);
    // The third word is the new session's id, which later messages show as t=222 or s=222; the
    // second word stays zero.
    ose::put32(bytes.data(), C14RespWrap::kMsgOffset + 8, id);
    C14RespWrap wrap;
    wrap.msg = bytes.data();
    wrap.length = uint32_t(bytes.size());
    sent.callback(w.vi, sent.user, &wrap, sent.userHandle);
    return words;
  }
  // Empties the log as well, so an expectation covers the messages since the previous take() and
  // must list all of them in order.
  Log take() {
    Log out = g_ope.log;
    g_ope.log.clear();
    return out;
  }
  _httpContext* context() const {
    return static_cast<_httpContext*>(w.gd->contextRegistry.findContext(kClient, XTTE_HTTP));
  }
  uint32_t rs(uint32_t id, uint32_t index) const { return w.rsStat(id, index); }
  uint32_t vs(uint32_t index) const { return w.gd->tables.getVS(kVs)->basicStats[index]; }

  // Held by reference: a Flow must stay within the in_http_world callback that supplies the world.
  HttpWorld& w;
  // Points into the live table, so a test can change the policy between two steps of a running
  // request.
  scpitable_RequestPolicyEntry* qp;
  scpitable_ResponsePolicyEntry* pp;
};

TEST(HttpFlow, TheMessagesFromNewSessionToTheResponsesTxObjRtn) {
  in_http_world([](HttpWorld& w) {
    Flow f(w);
    f.newSession();
    EXPECT_EQ(f.take(), Log{"RxObj h=0 s=111 po=42 ssl=0"});
    f.request();
    EXPECT_EQ(f.take(), Log{"TxObj h=a1 s=0 t=0 x=0 fc=0 fk=1 free=0 ack=0 cookie=0 hash=0 cipher=101"})
        << "the request's transform";
    _httpContext* ctx = f.context();
    ASSERT_NE(ctx, nullptr);
    f.txReply();
    ASSERT_NE(ctx->active, nullptr);
    // Read before the connect is answered, since the port is chosen at run time and the create
    // command must carry this same number.
    const uint32_t port = ctx->active->localPort;
    const std::vector<uint32_t> create = f.connect(0);
    // TTE, code 16, Pe 2 (DLE), realm 7; SubGrp 1, NsHandle stats 2 and
    // template 0; DLE PeHandle; NP handle; to the server from the proxy
    // address; SessKey rsId | sgId << 12 | vsId << 22.
    EXPECT_EQ(create, (std::vector<uint32_t>{0x32000207, 0, 0x200000 | 0x2000, 0x1234, 0x55, 0x0A000011,
                                             HttpWorld::kPoolAddress, 80u << 16 | port, 17 | kSg << 12 | kVs << 22}));
    EXPECT_EQ(f.take(), Log{"TxObj h=a1 s=111 t=222 x=1 fc=0 fk=0 free=1 ack=0 cookie=0 hash=0 cipher=0"})
        << "to the server, freed: no retry is left";
    f.txReply();
    EXPECT_EQ(f.take(), Log{"RxObj h=a1 s=222 po=43 ssl=0"}) << "the response, named by its request";
    f.response();
    EXPECT_EQ(f.take(), Log{"TxObj h=b2 s=0 t=0 x=0 fc=0 fk=1 free=0 ack=0 cookie=0 hash=c00c2f cipher=0"});
    f.txReply();
    EXPECT_EQ(f.take(), Log{"TxObj h=b2 s=222 t=111 x=1 fc=0 fk=0 free=1 ack=1 cookie=0 hash=0 cipher=0"});
    f.txReply();
    EXPECT_EQ(f.take(), (Log{"FreeObj h=b2 s=222", "FreeObj h=a1 s=111", "RxObj h=0 s=111 po=42 ssl=0"}))
        << "the server left idle, the next request read";
    EXPECT_TRUE(w.gd->hism.isIdle(ctx->active));
    // Both sessions are still open after the exchange, so the two current-connection gauges stay
    // at 1 next to the per-message counters.
    EXPECT_EQ(f.vs(HttpVsStat::CurrentConnections), 1u);
    EXPECT_EQ(f.vs(HttpVsStat::RequestsReceived), 1u);
    EXPECT_EQ(f.vs(HttpVsStat::ResponsesDelivered), 1u);
    EXPECT_EQ(f.rs(17, HttpRsStat::CurrentConnections), 1u);
    EXPECT_EQ(f.rs(17, HttpRsStat::RequestsForwarded), 1u);
    EXPECT_EQ(f.rs(17, HttpRsStat::ResponsesReceived), 1u);
    EXPECT_EQ(f.qp->basicStats[HttpQpStat::Matched], 1u);
    EXPECT_EQ(f.pp->basicStats[HttpPpStat::Matched], 1u);
    EXPECT_TRUE(w.sessionCmds().empty()) << "nothing closed";
  });
}

// Attempts come to retryCount + 1: a count of 2 gives three creates and 1 gives two, while
// dont_retry on the request holds it to one despite a count of 2. The next create is sent from
// inside the failed one's answer, so the loop needs no txReply() between connects.
TEST(HttpFlow, RetriesTryAtMostThreeDistinctServersThenTheSorryAnswer) {
  const struct {
    const char* what;
    uint32_t retryCount;
    uint8_t dontRetry;
    uint32_t attempts;
  } cases[] = {{"retry count 2", 2, 0, 3}, {"retry count 1", 1, 0, 2}, {"dont_retry", 2, 1, 1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    in_http_world([&](HttpWorld& w) {
      Flow f(w, c.retryCount, {17, 18, 19});
      // Least connections: the same server every time (a failed connect
      // counts none), unless held out.
      w.gd->tables.getSG(kSg)->fulcrumType = 4;
      // Enables the trigger for a failed connect alone, so triggers() can be compared with the
      // number of attempts.
      w.gd->settings.c14TriggerMask = 1u << TRIGGER_NO_CONN;
      f.newSession();
      f.request(0xA1, c.dontRetry);
      f.txReply();
      std::vector<uint32_t> tried;
      for (uint32_t i = 0; i < c.attempts; ++i) {
        const std::vector<uint32_t> create = f.connect(17);  // NOCONNECT
        // connect() returns an empty vector when no create was sent, so the size is checked before
        // word 8 is read.
        ASSERT_EQ(create.size(), 9u);
        // The low twelve bits of the session key are the server id: 0x1409011 & 0xFFF is 0x11,
        // server 17.
        tried.push_back(create[8] & 0xFFF);
      }
      // std::unique finds adjacent duplicates, so equal ids have to be brought together first.
      std::sort(tried.begin(), tried.end());
      EXPECT_EQ(std::unique(tried.begin(), tried.end()), tried.end()) << "never a server twice";
      EXPECT_EQ(w.gd->dfaErrCount[DFA_CRSES2R_NOCONNECT], c.attempts);
      EXPECT_EQ(w.c14.triggers(), c.attempts);
      // Summed over the three servers, because the test does not fix which of them is tried first.
      uint32_t failures = 0;
      for (uint32_t rs : {17u, 18u, 19u}) failures += f.rs(rs, HttpRsStat::ConnectFailures);
      EXPECT_EQ(failures, c.attempts);
      // The sorry answer, then the client closed with FIN.
      bool sorry = false;
      for (const auto& cmd : w.vi->commands) sorry |= (test::word_at(cmd.msg, 0) >> 21 & 0x7F) == 11;
      EXPECT_TRUE(sorry);
      // The client is the sole session to close, as no server session was ever established. The
      // first word tells the kinds of close apart: 0x31F30600 for FIN, 0x31F30C00 for an abort.
      EXPECT_EQ(w.sessionCmds(), (std::vector<HttpWorld::SessionCmd>{{0x31F30600, kClient}}));
      EXPECT_EQ(f.qp->basicStats[HttpQpStat::Sorry], 1u);
      EXPECT_EQ(w.gd->fwdContexts.inUse(), 0u) << "the context released";
      EXPECT_EQ(w.gd->httpSessions.bufsInUse, 0u);
      EXPECT_EQ(w.portsInUse(), 0u);
    });
  }
}

// Here the retry comes after a successful connect and a sent request, so the first server's
// session has to be aborted before another server is tried.
TEST(HttpFlow, AnEmptyResponseCountsAnErrorAndIsRetried) {
  in_http_world([](HttpWorld& w) {
    Flow f(w, 1, {17, 18});
    f.newSession();
    f.request();
    f.txReply();
    const uint32_t first = f.connect(0)[8] & 0xFFF;
    f.txReply();
    f.response(0xB2, 1);
    EXPECT_EQ(f.rs(first, HttpRsStat::ResponseErrors), 1u);
    // Has to be checked before the second connect(), which empties the VI's command list.
    EXPECT_EQ(w.sessionCmds(), (std::vector<HttpWorld::SessionCmd>{{0x31F30C00, 0x222}})) << "aborted";
    // A new session id, so the second server's session cannot be mistaken for the aborted 0x222.
    const uint32_t second = f.connect(0, 0x333)[8] & 0xFFF;
    EXPECT_NE(second, first);
  });
}

TEST(HttpFlow, AResponseForAGoneClientCountsItAndAbortsTheClient) {
  in_http_world([](HttpWorld& w) {
    Flow f(w);
    f.newSession();
    f.request();
    f.txReply();
    f.connect(0);
    f.txReply();
    f.response();
    // Answers the response's transform; the next reply answers its send to the client, the step at
    // which the client's absence is found out.
    f.txReply();
    f.txReply(0, 7);  // the client's session is gone
    EXPECT_EQ(f.vs(HttpVsStat::ResponsesToGoneClients), 1u);
    EXPECT_EQ(f.vs(HttpVsStat::ResponsesDelivered), 0u);
    EXPECT_EQ(w.sessionCmds(), (std::vector<HttpWorld::SessionCmd>{{0x31F30C00, kClient}, {0x31F30600, 0x222}}))
        << "the client aborted, the server closed with FIN";
    EXPECT_EQ(w.gd->fwdContexts.inUse(), 0u);
  });
}

TEST(HttpFlow, APooledRequestUsesAProxyAddressAndReturnsItsServerToThePool) {
  in_http_world([](HttpWorld& w) {
    Flow f(w);
    f.qp->usePooledConnections = 1;
    w.gd->tables.getRS(17)->catMask = 0xFFFFFFFF;  // the client's address kept, but not when pooled
    f.newSession();
    f.take();
    f.request();
    // Differs from the unpooled request's transform in the first test just by fc=1.
    EXPECT_EQ(f.take(), Log{"TxObj h=a1 s=0 t=0 x=0 fc=1 fk=1 free=0 ack=0 cookie=0 hash=0 cipher=101"});
    f.txReply();
    // Word 6 is the source address. With the full mask an unpooled request would carry the
    // client's own address here.
    EXPECT_EQ(f.connect(0)[6], HttpWorld::kPoolAddress);
    f.txReply();
    f.response();
    f.txReply();
    f.txReply();
    EXPECT_EQ(f.qp->basicStats[HttpQpStat::Pooled], 1u);
    EXPECT_EQ(f.rs(17, HttpRsStat::PooledCreated), 1u);
    EXPECT_EQ(f.rs(17, HttpRsStat::CurrentPooled), 1u);
    const PCM::_hashNode* node = w.gd->pcm.findNode(kVs, kSg, 17);
    ASSERT_NE(node, nullptr);
    ASSERT_NE(node->head, nullptr);
    EXPECT_EQ(node->head->id(), 0x222u);
    // The server session has been handed to the pool, while the client's context stays registered
    // for its next request.
    EXPECT_EQ(f.context()->active, nullptr);
    EXPECT_EQ(w.gd->contextRegistry.findContext(0x222, XTTE_HTTP), nullptr) << "deregistered";
  });
}

// The results fit comparing client and server under the mask. 0x0A000042 and 0x0A000011 both give
// 0x0A000000 under /24, so the client is proxied; 0xC0A80105 gives 0xC0A80100 and keeps its
// address. Mask 0 makes all addresses equal, and a full mask tells even neighbours apart.
TEST(HttpFlow, AClientOnTheServersSubnetGetsAProxyAddressOthersKeepTheirs) {
  // The server is 10.0.0.17; its translation mask 255.255.255.0.
  const struct {
    const char* what;
    uint32_t client;
    uint32_t mask;
    bool proxied;
  } cases[] = {{"on the server's /24", 0x0A000042, 0xFFFFFF00, true},
               {"elsewhere", kClientAddress, 0xFFFFFF00, false},
               {"mask 0.0.0.0: every client", kClientAddress, 0, true},
               {"mask 255.255.255.255: none", 0x0A000042, 0xFFFFFFFF, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    in_http_world([&](HttpWorld& w) {
      Flow f(w);
      w.gd->tables.getRS(17)->catMask = c.mask;
      f.newSession(kClient, c.client);
      f.request();
      f.txReply();
      const std::vector<uint32_t> create = f.connect(0);
      EXPECT_EQ(create[6], c.proxied ? HttpWorld::kPoolAddress : c.client);
      if (!c.proxied) {
        EXPECT_EQ(create[7] & 0xFFFF, 4321u) << "and its port";
      }
      // A proxy port is taken from the pool just when the proxy address is used; a client keeping
      // its address brings its own port.
      EXPECT_EQ(w.portsInUse(), c.proxied ? 1u : 0u);
    });
  }
}

TEST(HttpFlow, PoolingIsRefusedForTwoConnectionHeadersATunnelOrABodyToTheEnd) {
  const struct {
    const char* what;
    uint8_t headers, tunnel, fin;
    bool pooled;
  } cases[] = {{"pooled", 0, 0, 0, true},
               {"two Connection headers", 1, 0, 0, false},
               {"a tunnel", 0, 1, 0, false},
               {"delimited by the close", 0, 0, 1, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    in_http_world([&](HttpWorld& w) {
      Flow f(w);
      f.qp->usePooledConnections = 1;
      f.newSession();
      // Built by hand because request() has no parameters for these flags. The decision falls
      // while this reply is handled, so the test needs no server connection.
      MFP::RxObjRtn rtn = Flow::object(0xA1, kQp);
      rtn.multipleConnectionHeaders = c.headers;
      rtn.tunnel = c.tunnel;
      rtn.finTerminated = c.fin;
      f.rxReply(rtn);
      EXPECT_EQ((f.context()->flags & HTTP_CTX_MUX) != 0, c.pooled);
      EXPECT_EQ(f.qp->basicStats[HttpQpStat::Pooled], c.pooled ? 1u : 0u);
      EXPECT_EQ(f.vs(HttpVsStat::Tunnels), uint32_t(c.tunnel));
    });
  }
}

TEST(HttpFlow, NoStreamOrSessionIdGoesStraightToTheSorryAnswer) {
  const struct {
    uint32_t status;
    uint32_t counter;
    xtte_TriggerBit bit;
  } cases[] = {{3, DFA_CRSES2R_NOSTREAMID, TRIGGER_NO_STREAM_ID}, {4, DFA_CRSES2R_NOSESSIONID, TRIGGER_NO_SESSION_ID}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.status);
    in_http_world([&](HttpWorld& w) {
      // Two retries and two further servers would be available, so a single attempt shows that the
      // status itself rules out a retry, unlike status 17.
      Flow f(w, 2, {17, 18, 19});
      w.gd->settings.c14TriggerMask = 1u << c.bit;
      f.newSession();
      f.request();
      f.txReply();
      f.connect(c.status);
      EXPECT_EQ(w.gd->dfaErrCount[c.counter], 1u);
      EXPECT_EQ(w.c14.triggers(), 1u);
      EXPECT_EQ(f.qp->basicStats[HttpQpStat::Sorry], 1u) << "no retry although two were allowed";
      EXPECT_EQ(w.gd->fwdContexts.inUse(), 0u);
    });
  }
}

TEST(HttpFlow, ARetryOnceTheRequestPolicyNamesAnotherGroupOrASourceStickyOneGivesTheSorryAnswer) {
  const struct {
    const char* what;
    uint32_t persist;
    bool regroup;
  } cases[] = {{"the group changed", 0, true}, {"source-address persistence: placed once", 3, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    in_http_world([&](HttpWorld& w) {
      Flow f(w, 2, {17, 18, 19});
      f.qp->persistType = c.persist;
      f.qp->srcAddrMask = 0xFFFFFF00;
      f.newSession();
      f.request();
      f.txReply();
      // Changed after the create was sent and before it is answered: the retry must notice that
      // the policy no longer names the group of the first attempt.
      if (c.regroup) f.qp->sgId = kSg + 1;
      f.connect(17);  // NOCONNECT
      EXPECT_EQ(f.qp->basicStats[HttpQpStat::Sorry], 1u);
      EXPECT_EQ(w.gd->dfaErrCount[DFA_CRSES2R_NOCONNECT], 1u) << "one attempt";
    });
  }
}

// Both halves are needed: persistType 4 on the request policy and insertCookie on the response
// policy. The flag shows up in the response's transform, not in its send.
TEST(HttpFlow, ASwitchManagedCookieIsSetUnlessTheResponsePolicySaysNo) {
  for (uint8_t insert : {1, 0}) {
    SCOPED_TRACE(int(insert));
    in_http_world([&](HttpWorld& w) {
      Flow f(w);
      f.qp->persistType = 4;  // switch cookie; the request carries none
      f.pp->insertCookie = insert;
      f.newSession();
      f.request();
      f.txReply();
      f.connect(0);
      f.txReply();
      // Discards the request's messages, so the next take() holds the response's transform alone.
      f.take();
      f.response();
      EXPECT_EQ(f.take(), Log{"TxObj h=b2 s=0 t=0 x=0 fc=0 fk=1 free=0 ack=0 cookie=" + std::to_string(insert) +
                              " hash=c00c2f cipher=0"});
      EXPECT_EQ(f.pp->basicStats[HttpPpStat::CookieSet], uint32_t(insert));
    });
  }
}

TEST(HttpFlow, NoContextLeftAbortsTheNewSessionAndFreesItsObject) {
  in_http_world([](HttpWorld& w) {
    Flow f(w);
    // Drains the pool until getContext() returns null, keeping the contexts so that they can be
    // given back at the end.
    std::vector<xtteContext*> taken;
    while (xtteContext* c = w.gd->fwdContexts.getContext(XTTE_HTTP)) taken.push_back(c);
    f.newSession(0x999);
    EXPECT_NE(w.ring().find("%Warning: Unable to allocate new HTTP context. (1 refused since the last line, 1 since "
                            "the engine started)\n"),
              std::string::npos)
        << w.ring();
    EXPECT_EQ(w.sessionCmds(), (std::vector<HttpWorld::SessionCmd>{{0x31F30C00, 0x999}}));
    // The handle is 0 because no object has been read yet, and no RxObj appears: the session is
    // refused before its first read.
    EXPECT_EQ(f.take(), Log{"FreeObj h=0 s=999"});
    for (xtteContext* c : taken) w.gd->fwdContexts.freeContext(c);
  });
}

}  // namespace
}  // namespace duza
