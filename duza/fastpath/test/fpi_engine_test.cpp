// The FTP control engine on the recording VI: the server side opened by
// one macro, lines passed through or rewritten around the appliance's
// address with a data context for the data engine, the refused PORT, the
// held line, the connection's end and the texts. Command words as the C14
// reads them.
#include "duza/fastpath/fpi_engine.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "duza/fastpath/fp_global_data.h"
#include "duza/fastpath/fp_main.h"
#include "duza/fastpath/fp_startup.h"
#include "duza/fastpath/fpframe.h"
#include "duza/fastpath/xtte_engines.h"
#include "duza/system/testing/c14_double.h"
#include "fp_run_failing.h"
#include "l4_world.h"
#include "ope_world.h"
#include "ose/arena.h"
#include "ose/bytes.h"
#include "ose/kernel.h"
#include "scpi_print_capture.h"

namespace duza {
namespace {

using namespace test;

// Drives the FTP control engine without hardware: a line is put into an object buffer as the DLE
// would fill it, the frame's handler runs, and the commands the engine issues are compared word by
// word. FpiWorld holds the service, the buffer pools and the helpers that play the peer, which
// deliver lines, answer macros and look up the context. A test normally starts from established(),
// delivers a line, takes the resulting commands and answers those that wait, since the engine goes
// on only when an answer arrives. Commands are read through a running position, so ones left
// unread turn up in the next check.
constexpr uint32_t kFtpVs = 4;
constexpr uint32_t kDataVs = 7;
constexpr uint32_t kClient = 0x0A090001;   // 10.9.0.1
constexpr uint32_t kVirtual = 0x0A000004;  // 10.0.0.4
constexpr uint32_t kServer = 0x0A000101;   // 10.0.1.1
constexpr uint32_t kClientSession = 0x111;
constexpr uint32_t kServerSession = 0x222;
constexpr uint32_t kListenSession = 0x333;
constexpr uint32_t kClientStream = 0xC1;
constexpr uint32_t kServerStream = 0x5E;
constexpr uint32_t kGorBytes = 4096;
constexpr uint32_t kPoolBytes = 3072;
constexpr uint32_t kPoolBuffers = 8;
constexpr uint32_t kSharedStream = 0x77;
// As the last two numbers of a 227 line this port reads 78,32, since 78 * 256 + 32 = 20000. The
// expected rewritten lines rely on that.
constexpr uint16_t kLowPort = 20000;

// Command words as the C14 reads them.
constexpr uint32_t kNoAck = 1u << 20;
constexpr uint32_t kDiscard = 1u << 17;
constexpr uint32_t kAutoDec = 1u << 16;
constexpr uint32_t kAbort = 1u << 11;
constexpr uint32_t kRls = 1u << 10;
constexpr uint32_t kFin = 1u << 9;
constexpr uint32_t kSendStream = 11;
constexpr uint32_t kSessionCmd = 15;
constexpr uint32_t kRestartParser = 19;
constexpr uint32_t kModStream = 23;
constexpr uint32_t kListenReturn = 112 - 32;  // CreateSession2Rtn, as L4World::answer codes it

// The exact words of a session command. Whether kRls is among the flags tells the two kinds of
// ending apart: without it the session is closed but still kept, with it the session is given up.
std::vector<uint32_t> session_cmd(uint32_t chip, uint32_t flags, uint32_t session) {
  return {chip << 28 | kSessionCmd << 21 | kNoAck | flags, 0, session};
}
// The expected parser restart on a session. The policy tells whose parser it is: the client's side
// uses the virtual service's offset 0x21, the server's side the server group's 0x41.
std::vector<uint32_t> restart(uint32_t session, uint32_t policy) {
  return {2u << 28 | kRestartParser << 21 | kNoAck | 1u << 17, 0, session, 0, policy << 12 | 1};
}
// The expected send of a piece of the shared stream, where `end` is one past the last byte. The
// 421 text is 100 to 155 and the ABOR follows at 155 to 161, six bytes with its CR LF.
std::vector<uint32_t> chunk_to(uint32_t session, uint32_t start, uint32_t end) {
  return {3u << 28 | kSendStream << 21 | kNoAck | 1u << 2, 0, session, kSharedStream, start, end};
}
std::vector<uint32_t> mod_stream(uint32_t stream) {
  return {4u << 28 | kModStream << 21 | kNoAck | 1u << 9 | 0xFF, 0, stream, 0, 0};
}

// The six numbers of `address` and `port` as a line names them.
std::string numbers(uint32_t address, uint16_t port) {
  char text[32];
  std::snprintf(text, sizeof text, "%u,%u,%u,%u,%u,%u", address >> 24, address >> 16 & 0xFF, address >> 8 & 0xFF,
                address & 0xFF, unsigned(port >> 8), unsigned(port & 0xFF));
  return text;
}

// One line of the DLE.
struct Line {
  // The tests fill this struct by position, as in {"", false, false, true, 4, 2}: no text, from
  // the server, not first, last, sessStat 4, result 2. Reordering the fields would silently change
  // what those lines mean.
  std::string text;
  bool fromClient = true;
  // Puts the 20 byte preamble with the client's and the virtual address before the text, which the
  // engine needs to open a connection.
  bool first = false;
  bool last = false;
  uint32_t sessStat = 1;
  uint32_t result = 0;
  // Five bits wide in the response; deliver() masks off the rest.
  uint32_t status = 0;
  // The low three bits give the number of bytes between the preamble and the text. With 0x1003 the
  // text starts at byte 3, and a pass-through of it has to start at 0x1003.
  uint32_t objSsn = 0x1003;  // offset 3 behind the preamble
  // Has to stay below 1 << 24, because deliver() ORs it into a word whose bit 24 says which side
  // sent the line.
  uint32_t stream = 0xABC;
  uint32_t service = kFtpVs;
};

// The layer-4 world with an FTP service 4 (its data service 7: active port
// 20, passive ports 20000 to 20009) over server 1 at 10.0.1.1:21, the
// general pool of 8 buffers and the DLE's 4 object buffers, posted on a
// VI of their own.
struct FpiWorld {
  L4World& w;
  fp_GlobalData* gd;
  // Separate from the VI that records the engine's commands, so buffers posted back to the DLE
  // don't mix with the commands a test counts.
  PostingVi gorVi;
  // How often deliver() has filled each object buffer. Set against the number of posts, it tells
  // whether the DLE holds the buffer at the moment.
  std::map<void*, int> deliveries;

  // Fills in global data that belongs to the L4World and outlives this object, which is why the
  // destructor has to undo the pools and the pattern. Both services need their entry in vsAppType
  // as well as their table entry.
  explicit FpiWorld(L4World& world) : w(world), gd(world.gd.get()) {
    fpframe_initializeSTT(gd);
    gd->ftpPattern = fp_compileFtpPattern();
    scpitable_Tables& t = gd->tables;
    gd->vsAppType[kFtpVs] = APPSVC_FTP;
    EXPECT_TRUE(t.allocateVSEntry(kFtpVs));
    scpitable_VirtualServiceEntry* vs = t.getVS(kFtpVs);
    vs->state = ACTIVE;
    vs->appSvcType = APPSVC_FTP;
    vs->firstSgId = kSg;
    vs->policyOffset = 0x21;
    vs->ftpDataVsId = kDataVs;
    gd->vsAppType[kDataVs] = APPSVC_FTP_DATA;
    EXPECT_TRUE(t.allocateVSEntry(kDataVs));
    scpitable_VirtualServiceEntry* data = t.getVS(kDataVs);
    data->state = ACTIVE;
    data->appSvcType = APPSVC_FTP_DATA;
    data->activeDataPort = 20;
    data->policyOffset = 0x31;
    // The upper bound is exclusive: ports 20000 to 20009 can be handed out, ten in all.
    EXPECT_TRUE(data->portMgr.init(kLowPort, kLowPort + 10));
    t.getSG(kSg)->policyOffset = 0x41;
    scpitable_RealServiceEntry* rs = t.getRS(1);
    rs->port = 21;
    rs->realm = 0x107;
    rs->npHandle = 0x44;
    rs->tcbStatOffset = 9;
    rs->catMask = 0xFFFFFFFF;  // the client's own address toward the server
    gd->sslBuffers.initialize(kPoolBytes, kPoolBuffers, "ssl_blk", false, true, nullptr);
    gd->sslBuffers.setCapacity(1, 1);
    // Also posts the buffers on gorVi, so a freshly set up buffer already counts one post before
    // its first delivery.
    gd->dleGorBuffers.init(kGorBytes, 4, "gor_blk_dle", &gorVi, fpframe_duzaGorHandler);
    gd->sharedStream.streamId = kSharedStream;
    // Two neighbouring pieces of the shared stream, the 421 text for the client and the ABOR for
    // the server. expect_failure_path() checks these very bounds.
    gd->sharedStream.ftpResourceUnavailable = {100, 155};
    gd->sharedStream.ftpAbort = {155, 161};
  }
  // Destroys both pools and builds them again in place, so the global data is left with empty
  // pools. This has to happen here, before the member gorVi goes, because the object buffers were
  // set up with a pointer to it. It also takes care of pool buffers that a test took on purpose
  // and never returned.
  ~FpiWorld() {
    std::destroy_at(&gd->sslBuffers);
    std::construct_at(&gd->sslBuffers);
    std::destroy_at(&gd->dleGorBuffers);
    std::construct_at(&gd->dleGorBuffers);
    fp_freeFtpPattern(gd->ftpPattern);
    gd->ftpPattern = nullptr;
  }

  // With a mask of zero any two addresses agree, so the client counts as inside the server's
  // network and gets a proxy address. Call it before the first line, as the server side's address
  // is settled when that line opens the connection.
  void translateClients() { gd->tables.getRS(1)->catMask = 0; }
  uint32_t vsStat(uint32_t i) const { return gd->tables.getVS(kFtpVs)->basicStats[i]; }
  uint32_t rsStat(uint32_t i) const { return gd->tables.getRS(1)->basicStats[i]; }
  uint32_t poolInUse() const { return gd->sslBuffers.bufsInUse; }

  // Counts the posts since the world was built, not the buffers posted now, so the number never
  // goes down.
  int posts(void* buffer) const {
    int n = 0;
    for (void* p : gorVi.posted) n += p == buffer;
    return n;
  }
  // Whether every object buffer the DLE filled went back to it.
  bool allGivenBack() const {
    // The first post comes from the pool's set-up, so after n deliveries a returned buffer has
    // been posted n + 1 times. Delivered once and not returned, it shows one post against one
    // delivery and the check fails.
    for (const auto& [buffer, n] : deliveries)
      if (posts(buffer) <= n) return false;
    return true;
  }

  // `l` in the oldest posted buffer the DLE holds, through the frame.
  void* deliver(const Line& l) {
    // Walks the posts in order and takes the first buffer with more posts than deliveries, that
    // is, one the DLE still holds. Looking up a buffer not yet delivered adds a zero entry to the
    // map, which allGivenBack() passes because the buffer has been posted at least once.
    void* buffer = nullptr;
    for (void* p : gorVi.posted) {
      if (gd->dleGorBuffers.ownsInUse(p) && posts(p) > deliveries[p]) {
        buffer = p;
        break;
      }
    }
    EXPECT_NE(buffer, nullptr) << "a posted object buffer";
    if (buffer == nullptr) return nullptr;
    ++deliveries[buffer];
    auto* bytes = static_cast<uint8_t*>(buffer);
    // Fills the whole buffer with a byte that is neither text nor zero, so reading beyond the line
    // finds no terminator and no leftovers of an earlier line.
    std::memset(bytes, 0xEE, kGorBytes);
    const uint32_t preamble = l.first ? 20 : 0;
    if (l.first) {
      ose::put32(bytes, 4, 0x55);
      // Client port 4000 and service port 21. They come back in the macro that opens the server
      // side and in the dump text.
      ose::put32(bytes, 8, 4000u << 16 | 21);
      ose::put32(bytes, 12, kClient);
      ose::put32(bytes, 16, kVirtual);
    }
    // The length told to the engine includes these leading bytes but not the preamble. A 16 byte
    // text at offset 3 is announced as 19, and the preamble separately as 5 words.
    const uint32_t offset = l.objSsn & 7;
    std::memcpy(bytes + preamble + offset, l.text.data(), l.text.size());
    const uint32_t length = offset + uint32_t(l.text.size());
    const uint32_t session = l.fromClient ? kClientSession : kServerSession;
    const uint32_t words[] = {0,
                              0,
                              ose::arena::toWord32(buffer),
                              1u << 26 | kGorBytes,
                              2u << 28 | 117u << 21 | (l.status & 0x1F) << 16 | 40,
                              0,
                              session,
                              uint32_t(l.first) << 31 | uint32_t(l.last) << 30 | (l.result & 7) << 26 |
                                  uint32_t(l.fromClient) << 24 | l.stream,
                              0,
                              l.objSsn,
                              length << 16 | (preamble / 4) << 12,
                              l.sessStat << 24 | length,
                              0x07u << 24 | l.service,
                              0};
    std::vector<uint8_t> resp(sizeof words);
    for (size_t i = 0; i < sizeof words / 4; ++i) ose::put32(resp.data(), i * 4, words[i]);
    // Queues the response and runs its handler before returning. The engine has therefore dealt
    // with the line by the time deliver() ends, and the returned buffer may already be back with
    // the DLE.
    w.vi.queueResponse(std::move(resp), fpframe_duzaGorHandler, gd, nullptr);
    w.vi.respCall();
    return buffer;
  }

  // An address line the engine writes anew: its object's stream goes back
  // first (one user less), before what the line makes the engine do.
  void deliverRewritten(const Line& l) {
    deliver(l);
    // Checks the first command not yet looked at and steps over it, so a following one_sent() or
    // sent() sees only what the line itself brought about. The assertion returns from this method
    // alone; the calling test goes on.
    ASSERT_GT(w.vi.commands.size(), w.seen);
    EXPECT_EQ(words_of(w.vi.commands[w.seen]), mod_stream(l.stream)) << l.text;
    ++w.seen;
  }

  fpiContext_t* context() {
    // Looks the context up by the client's session, so it gives null once the connection has been
    // released. Tests that look at the state afterwards keep the pointer from established().
    return static_cast<fpiContext_t*>(gd->contextRegistry.findContext(kClientSession, XTTE_FPI));
  }

  // A macro return of `status` with `words` from word 2 on.
  void answerMacro(const C14ViDouble::Command& c, uint32_t status, const std::vector<uint32_t>& words) {
    // The completion starts at byte 16 and its first two words are the header, so `words` starts
    // at byte 24. Status 0 stands for success; the failure tests pass 1 or 2.
    std::vector<uint8_t> bytes(16 + 8 + 4 * words.size(), 0);
    ose::put32(bytes.data(), 16, 63u << 21 | status << 16 | 40);
    for (size_t i = 0; i < words.size(); ++i) ose::put32(bytes.data(), 24 + 4 * i, words[i]);
    w.vi.queueResponse(std::move(bytes), c.callback, c.user, c.userHandle);
    w.vi.respCall();
  }
  void answerWrite(const C14ViDouble::Command& c, uint32_t written, uint32_t status = 0) {
    // Reports the length of the data the macro carried and, as `written`, the session written to.
    // Callers pass a session here, not a byte count.
    answerMacro(c, status, {0, uint32_t(c.dma.size()), 0, written});
  }

  // The client's first line; the macro that opens the server side.
  C14ViDouble::Command connect() {
    Line first;
    first.first = true;
    deliver(first);
    // Checks just that one command went out, not that it is a macro, so a test whose server side
    // can't be opened may use this helper too. With no command an empty one is returned, and the
    // test fails on its checks instead of reading past the vector.
    const std::vector<C14ViDouble::Command> sent = w.sent();
    EXPECT_EQ(sent.size(), 1u);
    return sent.empty() ? C14ViDouble::Command{} : sent[0];
  }

  // A control connection whose server side is open, both parsers running.
  fpiContext_t* established() {
    const C14ViDouble::Command macro = connect();
    // The return brings both stream ids and the server's session. Reading the two restarts here
    // consumes them, so a test starts with no unread commands.
    answerMacro(macro, 0, {0, kClientStream, 0, kServerStream, 0, kServerSession, 0, 0});
    EXPECT_EQ(w.sent().size(), 2u) << "both parsers restarted";
    return context();
  }

  // The one command a line produced.
  C14ViDouble::Command one_sent() {
    const std::vector<C14ViDouble::Command> sent = w.sent();
    EXPECT_EQ(sent.size(), 1u);
    return sent.empty() ? C14ViDouble::Command{} : sent.back();
  }

  // The data context the inter-layer queue's last entry is for, and its code.
  fpdContext_t* posted(uint32_t& code) {
    if (gd->interlayerQ.empty()) return nullptr;
    // The tail is the next free slot, so the last entry is one before it, and adding kSize - 1
    // keeps the sum from going below zero: with the tail at 0 this gives slot kSize - 1. The entry
    // stays queued for fp_ProcessInterlayerIq(), and `code` is left as it was when the queue is
    // empty.
    const uint32_t last = (gd->interlayerQ.tail + iqInterlayer::kSize - 1) % iqInterlayer::kSize;
    code = gd->interlayerQ.entries[last].msgCode;
    return static_cast<fpdContext_t*>(gd->interlayerQ.entries[last].dst);
  }
};

// Each call builds a fresh world. The FpiWorld is destroyed when the body returns, while the
// L4World it refers to still exists.
void in_fpi_world(const std::function<void(FpiWorld&)>& body) {
  in_l4_world(1, 0xC0A80004, [&](L4World& w) {
    FpiWorld f(w);
    body(f);
  });
}

std::string text_of(const C14ViDouble::Command& c) { return std::string(c.dma.begin(), c.dma.end()); }

// Checks both halves of the opening. The first line makes the macro and a context that waits for
// its return; the return supplies the streams and the server's session, and only then are the
// parsers started. The real service counts the connection after that return.
TEST(FtpControlEngine, TheFirstLineOpensTheServerSideAndTheMacroReturnStartsBothParsers) {
  in_fpi_world([](FpiWorld& f) {
    const C14ViDouble::Command macro = f.connect();
    EXPECT_EQ(macro.macro, 17);
    const std::vector<uint32_t> expected = {2u << 8 | 0x07,
                                            0,
                                            9u << 12,
                                            0x00ABC003,
                                            0x44,
                                            0,
                                            kServer,
                                            kClient,
                                            21u << 16 | 4000,
                                            1 | kSg << 12 | kFtpVs << 22};
    EXPECT_EQ(words_of(macro), expected) << "the client's own address toward the server";
    EXPECT_TRUE(f.allGivenBack()) << "the first line's buffer back to the DLE";
    EXPECT_EQ(f.vsStat(0), 1u);
    fpiContext_t* c = f.context();
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->state, FPI_WF_INITMACRO_RTN);
    EXPECT_EQ(c->npHandle, 0x55u);
    EXPECT_EQ(c->client.localIp, kVirtual);

    f.answerMacro(macro, 0, {0, kClientStream, 0, kServerStream, 0, kServerSession, 0, 0});
    const std::vector<C14ViDouble::Command> sent = f.w.sent();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(words_of(sent[0]), restart(kClientSession, 0x21));
    EXPECT_EQ(words_of(sent[1]), restart(kServerSession, 0x41));
    EXPECT_EQ(c->state, FPI_IDLE);
    EXPECT_EQ(c->client.streamId, kClientStream);
    EXPECT_EQ(c->server.streamId, kServerStream);
    // The same context is registered under both sessions, so a line from either side leads to it.
    EXPECT_EQ(f.gd->contextRegistry.findContext(kServerSession, XTTE_FPI), c);
    EXPECT_EQ(f.rsStat(0), 1u);
  });
}

// With the mask at zero the macro names an address of 192.168.0.x instead of the client's, and a
// port of the proxy pool is taken. The context remembers that it owns the port, as it has to be
// given back at the end.
TEST(FtpControlEngine, AClientInsideTheServersMaskIsTranslatedToAProxyAddress) {
  in_fpi_world([](FpiWorld& f) {
    f.translateClients();
    const C14ViDouble::Command macro = f.connect();
    const std::vector<uint32_t> w = words_of(macro);
    ASSERT_EQ(w.size(), 10u);
    EXPECT_EQ(w[7] & 0xFFFFFF00, 0xC0A80000) << "a proxy address";
    EXPECT_EQ(f.w.poolPortsInUse(), 1u);
    EXPECT_TRUE(f.context()->server.pipAllocated);
  });
}

TEST(FtpControlEngine, AFailedServerSideCountsItsCauseAndAbortsTheClient) {
  struct Case {
    uint32_t serverStat;
    uint32_t counter;  // -1: none
    uint32_t rsNoConnects;
  };
  // A server status of 17 also counts as a failed connect of the real service, while 3 and 4 have
  // a counter of their own only. The last row's ~0u matches no index, so it expects all counters
  // unchanged.
  const Case cases[] = {{17, 9, 1}, {3, 10, 0}, {4, 11, 0}, {0, ~0u, 0}};
  for (const Case& k : cases) {
    in_fpi_world([&](FpiWorld& f) {
      f.translateClients();
      const C14ViDouble::Command macro = f.connect();
      // The counters are compared with this copy taken before the failure, so the loop also
      // catches a counter that should not have moved.
      uint32_t counts[kFpDfaErrCounters];
      std::memcpy(counts, f.gd->dfaErrCount, sizeof counts);
      f.answerMacro(macro, 1, {0, 0, 0, 0, k.serverStat, 0, 0, 0});
      for (uint32_t i = 0; i < kFpDfaErrCounters; ++i) {
        EXPECT_EQ(f.gd->dfaErrCount[i], counts[i] + (i == k.counter ? 1 : 0)) << k.serverStat << " counter " << i;
      }
      EXPECT_EQ(f.rsStat(5), k.rsNoConnects);
      const std::vector<C14ViDouble::Command> sent = f.w.sent();
      ASSERT_EQ(sent.size(), 1u);
      // Abort and release go out in one command, as no server session exists and nothing further
      // is awaited. That is why the context, the counts and the proxy port must all be back
      // immediately.
      EXPECT_EQ(words_of(sent[0]), session_cmd(3, kDiscard | kAutoDec | kAbort | kRls, kClientSession));
      EXPECT_EQ(f.context(), nullptr);
      EXPECT_EQ(f.gd->fwdContexts.inUse(), 0u);
      EXPECT_EQ(f.vsStat(0), 0u);
      EXPECT_EQ(f.rsStat(0), 0u);
      EXPECT_EQ(f.w.poolPortsInUse(), 0u) << "the proxy port back";
    });
  }
}

TEST(FtpControlEngine, AnUnexpectedServerSessionStatusIsSubscriberFatal) {
  in_fpi_world([](FpiWorld& f) {
    const C14ViDouble::Command macro = f.connect();
    // The failing path doesn't return normally, so it runs inside run_failing(), which reports
    // that it died. The counter and the ring text are looked at afterwards.
    const Outcome outcome = run_failing(f.gd, [&] { f.answerMacro(macro, 1, {0, 0, 0, 0, 20, 0, 0, 0}); });
    EXPECT_TRUE(outcome.died);
    EXPECT_NE(f.w.ring().find("%Error: fpi("), std::string::npos) << f.w.ring();
    EXPECT_NE(f.w.ring().find("Unexpected C14StatCode in macro=Message:"), std::string::npos) << f.w.ring();
    EXPECT_EQ(f.gd->dfaErrCount[12], 1u) << "counted as other";
  });
}

TEST(FtpControlEngine, NoGroupOrServerAbortsAtOnceWithoutCountingTheConnection) {
  in_fpi_world([](FpiWorld& f) {
    f.gd->tables.getVS(kFtpVs)->firstSgId = 9;  // no such group
    // The one command connect() finds here is not the opening macro, and its content isn't looked
    // at; this test is about the context, the count and the object buffer.
    f.connect();
    EXPECT_EQ(f.gd->fwdContexts.inUse(), 0u);
    EXPECT_EQ(f.vsStat(0), 0u) << "never counted, so never counted down";
    EXPECT_TRUE(f.allGivenBack());
  });
}

TEST(FtpControlEngine, OtherLinesPassInsideTheC14AndTheReturnRestartsTheirSource) {
  in_fpi_world([](FpiWorld& f) {
    fpiContext_t* c = f.established();
    struct Case {
      Line line;
      uint32_t to;
      uint32_t restarted;
      uint32_t policy;
    };
    // The last four look like address lines but aren't taken as such: a PORT without its line end,
    // one with five numbers, a 227 from the client and a PORT from the server. They pass
    // unchanged, so an address is rewritten only in a complete line from the side that may send
    // it.
    Case cases[] = {{{"USER anonymous\r\n"}, kServerSession, kClientSession, 0x21},
                    {{"230 Login successful.\r\n", false}, kClientSession, kServerSession, 0x41},
                    {{"PORT 10,9,0,1,4,1"}, kServerSession, kClientSession, 0x21},
                    {{"PORT 10,9,0,1,4\r\n"}, kServerSession, kClientSession, 0x21},
                    {{"227 Entering Passive Mode (10,0,1,1,195,80).\r\n"}, kServerSession, kClientSession, 0x21},
                    {{"PORT 10,9,0,1,4,1\r\n", false}, kClientSession, kServerSession, 0x41}};
    for (const Case& k : cases) {
      f.deliver(k.line);
      const C14ViDouble::Command send = f.one_sent();
      // The send names bytes of the object's own stream, not a copy. For "USER anonymous" with CR
      // LF, 16 bytes, the range is 0x1003 to 0x1013.
      const uint32_t length = 3 + uint32_t(k.line.text.size());
      const std::vector<uint32_t> expected = {3u << 28 | kSendStream << 21 | kNoAck | 1u << 18 | 1u << 13 | 1u << 2,
                                              0,
                                              k.to,
                                              0xABC,
                                              0x1003,
                                              0x1003 + length - 3};
      EXPECT_EQ(words_of(send), expected) << k.line.text;
      EXPECT_EQ(c->state, FPI_WF_SS_RTN);
      // The source's parser is restarted only after the send has returned, which keeps the next
      // line of that side from overtaking this one.
      f.w.answer(send, kSendStream, 0, k.to);
      EXPECT_EQ(words_of(f.one_sent()), restart(k.restarted, k.policy)) << k.line.text;
      EXPECT_EQ(c->state, FPI_IDLE);
    }
    EXPECT_TRUE(f.allGivenBack());
    EXPECT_EQ(f.gd->fwdContexts.inUse(), 1u) << "no data context for lines passed on";
  });
}

// A PORT command answered through the listening session: its rewritten
// line and the data context.
struct Written {
  std::string text;
  // Null when nothing was queued for the data engine, so callers assert on it before use.
  fpdContext_t* data;
  uint32_t code;
};

// Goes through a PORT in its fixed order: the object's stream goes back, the listening session is
// created, and only its return brings the rewritten line. The write is left unanswered, so the
// engine is still waiting for it when this returns.
Written port_through(FpiWorld& f, const std::string& line) {
  f.deliverRewritten({line});
  const C14ViDouble::Command listen = f.one_sent();
  f.w.answer(listen, kListenReturn, 0, kListenSession);
  const C14ViDouble::Command write = f.one_sent();
  Written out{text_of(write), nullptr, 0};
  out.data = f.posted(out.code);
  EXPECT_EQ(write.macro, 29);
  return out;
}

TEST(FtpControlEngine, APortCommandIsRewrittenToTheProxyAddressWithItsPrefixAndTrailerKept) {
  struct Case {
    std::string line;
    std::string prefix;
    uint16_t clientPort;
  };
  // Numbers are decimal despite leading zeros, so 010 is 10, and a port part above 255 keeps its
  // low byte: 300 becomes 44, giving port 44 * 256 + 2 = 11266. A number takes at most three
  // digits, so of "1010" the first digit stays in the prefix and 010 is read as the address's
  // first part.
  const Case cases[] = {
      {"port 10,9,0,1,4,1\r\n", "port ", 0x0401},
      {"PORT 010,009,000,001,004,001\r\n", "PORT ", 0x0401},
      {"PORT 10,9,0,1,300,2\r\n", "PORT ", 44 * 256 + 2},
      {"PORT 1010,9,0,1,4,1\r\n", "PORT 1", 0x0401},
  };
  for (const Case& k : cases) {
    in_fpi_world([&](FpiWorld& f) {
      f.translateClients();
      fpiContext_t* c = f.established();
      const Written out = port_through(f, k.line);
      ASSERT_NE(out.data, nullptr);
      EXPECT_EQ(out.code, uint32_t(CREATE_ACTIVE_CONN));
      fpdContext_t* d = out.data;
      // The proxy port differs from run to run of the pool, so the expected text is built from the
      // data context. That also proves that the line sent and the address listened on are the
      // same.
      EXPECT_EQ(out.text, k.prefix + numbers(d->server.localIp, d->server.localPort) + "\r\n") << k.line;
      EXPECT_EQ(d->server.localIp & 0xFFFFFF00, 0xC0A80000u);
      EXPECT_TRUE(d->server.pipAllocated);
      EXPECT_EQ(d->client.remoteIp, kClient);
      EXPECT_EQ(d->client.remotePort, k.clientPort) << k.line;
      EXPECT_EQ(d->server.remoteIp, kServer);
      EXPECT_EQ(d->server.remotePort, 20);
      EXPECT_EQ(d->client.localPort, 20);
      EXPECT_EQ(d->server.regEntry.id, kListenSession);
      // The data context must be found by the listening session, as the server's data connection
      // will arrive there.
      EXPECT_EQ(f.gd->contextRegistry.findContext(kListenSession, XTTE_FPD), d);
      // Moves on when the write is issued, not when it returns.
      EXPECT_EQ(c->server.writeOffset, out.text.size()) << "the server's stream moved on";
      EXPECT_EQ(c->state, FPI_WF_WSMACRO_RTN);
    });
  }
}

// Without translation the rewritten PORT equals the original, yet it still takes the whole path
// through a listening session and a write. The numbers 19,137 mean port 19 * 256 + 137 = 5001,
// which has to turn up in the session's words and in the data connection to the client.
TEST(FtpControlEngine, TheListeningSessionAndTheWriteMacroWords) {
  in_fpi_world([](FpiWorld& f) {
    fpiContext_t* c = f.established();
    f.deliverRewritten({"PORT 10,9,0,1,19,137\r\n"});
    const C14ViDouble::Command listen = f.one_sent();
    const std::vector<uint32_t> expected = {3u << 28 | 16u << 21 | 1u << 16 | 0x07,
                                            0,
                                            1u << 21 | 9u << 12,
                                            0x00ABC003,
                                            0x44,
                                            kServer,
                                            kClient,
                                            20u << 16 | 5001,
                                            1 | kSg << 12 | kFtpVs << 22};
    EXPECT_EQ(words_of(listen), expected) << "no proxy: the client's own address and port";
    EXPECT_EQ(c->state, FPI_WF_CS_RTN);
    f.w.answer(listen, kListenReturn, 0, kListenSession);
    const C14ViDouble::Command write = f.one_sent();
    const std::string line = "PORT 10,9,0,1,19,137\r\n";
    EXPECT_EQ(text_of(write), line);
    const uint32_t n = uint32_t(line.size());
    EXPECT_EQ(words_of(write), (std::vector<uint32_t>{n, 0, 3u << 28, kServerSession, kServerStream, 0, n}));
    EXPECT_EQ(f.poolInUse(), 1u) << "the rewrite buffer until the write returns";
    // The write's return does two things: it frees the rewrite buffer, which held the line while
    // the macro was under way, and restarts the parser of the side that sent the PORT.
    f.answerWrite(write, kServerSession);
    EXPECT_EQ(words_of(f.one_sent()), restart(kClientSession, 0x21));
    EXPECT_EQ(f.poolInUse(), 0u);
    EXPECT_EQ(c->state, FPI_IDLE);

    uint32_t code = 0;
    fpdContext_t* d = f.posted(code);
    ASSERT_NE(d, nullptr);
    // The data engine learns of the PORT through the queue and not by a direct call, so nothing is
    // opened toward the client until the queue is processed.
    fp_ProcessInterlayerIq(f.gd);
    const std::vector<C14ViDouble::Command> active = f.w.sent();
    ASSERT_EQ(active.size(), 1u) << "the data engine opens the client's data connection";
    EXPECT_EQ(words_of(active[0])[5], kClient);
    EXPECT_EQ(words_of(active[0])[7], 5001u << 16 | 20);
  });
}

TEST(FtpControlEngine, A227IsRewrittenToTheVirtualAddressAndAPassivePortAndItsDataGoesToTheRealService) {
  struct Case {
    std::string line;
    std::string out;
    bool warned;
  };
  const Case cases[] = {
      {"227 Entering Passive Mode (10,0,1,1,195,80).\r\n", "227 Entering Passive Mode (10,0,0,4,78,32).\r\n", false},
      {"227 Entering Passive Mode (192,168,7,7,195,80).\r\n", "227 Entering Passive Mode (10,0,0,4,78,32).\r\n", true},
      {"227 =10,0,001,1,195,080\r\n", "227 =10,0,0,4,78,32\r\n", false},
  };
  for (const Case& k : cases) {
    in_fpi_world([&](FpiWorld& f) {
      fpiContext_t* c = f.established();
      // Unlike a PORT, a 227 needs no listening session first, so the write follows directly and
      // the data context is queued along with it.
      f.deliverRewritten({k.line, false});
      const C14ViDouble::Command write = f.one_sent();
      EXPECT_EQ(write.macro, 29);
      EXPECT_EQ(text_of(write), k.out);
      const uint32_t n = uint32_t(k.out.size());
      EXPECT_EQ(words_of(write), (std::vector<uint32_t>{n, 0, 3u << 28, kClientSession, kClientStream, 0, n}));
      uint32_t code = 0;
      fpdContext_t* d = f.posted(code);
      ASSERT_NE(d, nullptr);
      EXPECT_EQ(code, uint32_t(START_PASSIVE_TIMER));
      EXPECT_EQ(d->server.remoteIp, kServer) << "data to the real service";
      EXPECT_EQ(d->server.remotePort, 195 * 256 + 80);
      EXPECT_EQ(d->client.localPort, kLowPort);
      EXPECT_EQ(d->client.remoteIp, kClient);
      // The port leads to the data context, which is how a client connecting to it can be matched
      // to this transfer.
      EXPECT_EQ(f.gd->tables.getVS(kDataVs)->portMgr.find(kLowPort), d);
      EXPECT_EQ(f.w.ring().find("227 names another host") != std::string::npos, k.warned) << f.w.ring();
      f.answerWrite(write, kClientSession);
      EXPECT_EQ(words_of(f.one_sent()), restart(kServerSession, 0x41));
      EXPECT_EQ(c->state, FPI_IDLE);
      // Starts the wait for the client, so a passive port nobody connects to doesn't stay taken
      // for good.
      fp_ProcessInterlayerIq(f.gd);
      EXPECT_TRUE(d->timerRunning) << "the data engine waits for the client";
    });
  }
}

// The refusal in its required order: both texts go out before the sessions are closed. The closing
// commands carry no kRls, so both sessions and the context remain until the last object arrives.
void expect_failure_path(FpiWorld& f) {
  const std::vector<C14ViDouble::Command> sent = f.w.sent();
  ASSERT_EQ(sent.size(), 4u);
  EXPECT_EQ(words_of(sent[0]), chunk_to(kClientSession, 100, 155)) << "421 to the client";
  EXPECT_EQ(words_of(sent[1]), chunk_to(kServerSession, 155, 161)) << "ABOR to the server";
  EXPECT_EQ(words_of(sent[2]), session_cmd(3, kDiscard | kAbort, kClientSession));
  EXPECT_EQ(words_of(sent[3]), session_cmd(3, kDiscard | kAbort, kServerSession));
}

TEST(FtpControlEngine, APortToAThirdHostOrAPrivilegedPortGets421AndAborOpensNothing) {
  for (const char* line : {"PORT 10,9,0,99,4,1\r\n", "PORT 10,9,0,1,0,21\r\n"}) {
    in_fpi_world([&](FpiWorld& f) {
      f.translateClients();
      fpiContext_t* c = f.established();
      f.deliverRewritten({line});
      expect_failure_path(f);
      EXPECT_EQ(c->state, FPI_WF_LASTGOR);
      EXPECT_EQ(f.gd->fwdContexts.inUse(), 1u) << "no data context";
      EXPECT_EQ(f.poolInUse(), 0u);
      EXPECT_EQ(f.w.poolPortsInUse(), 1u) << "only the control connection's proxy port";
      EXPECT_NE(f.w.ring().find("PORT names another host or a privileged port: refused"), std::string::npos);

      // The server's last object completes the ending. Both streams are given back and both
      // sessions released, each stream before its session, and only now do the context, the proxy
      // port and the counts return.
      f.deliver({"", false, false, true, 4, 2});
      const std::vector<C14ViDouble::Command> sent = f.w.sent();
      ASSERT_EQ(sent.size(), 4u);
      EXPECT_EQ(words_of(sent[0]), mod_stream(kClientStream));
      EXPECT_EQ(words_of(sent[1]), session_cmd(3, kAutoDec | kRls, kClientSession));
      EXPECT_EQ(words_of(sent[2]), mod_stream(kServerStream));
      EXPECT_EQ(words_of(sent[3]), session_cmd(3, kAutoDec | kRls, kServerSession));
      EXPECT_EQ(f.gd->fwdContexts.inUse(), 0u);
      EXPECT_EQ(f.w.poolPortsInUse(), 0u);
      EXPECT_EQ(f.vsStat(0), 0u);
      EXPECT_EQ(f.rsStat(0), 0u);
      EXPECT_TRUE(f.allGivenBack());
    });
  }
}

TEST(FtpControlEngine, AnAddressLineThatCannotBeServedGets421AndAborAndGivesEverythingBack) {
  // Each entry takes away one thing a 227 needs, after the connection is open. The engine gets a
  // different distance each time before it fails, so each case checks that another set of
  // resources is given back.
  const std::pair<const char*, std::function<void(FpiWorld&)>> cases[] = {
      {"no passive port",
       [](FpiWorld& f) {
         uint16_t p = 0;
         while (f.gd->tables.getVS(kDataVs)->portMgr.alloc(p)) {
         }
       }},
      {"no data service", [](FpiWorld& f) { f.gd->tables.deallocateVSEntry(kDataVs); }},
      {"no rewrite buffer",
       [](FpiWorld& f) {
         while (f.gd->sslBuffers.allocBuf() != nullptr) {
         }
       }},
      {"a line too long for the buffer", [](FpiWorld&) {}},
      {"a full inter-layer queue",
       [](FpiWorld& f) {
         const iqEntry entry;
         while (f.gd->interlayerQ.append(entry)) {
         }
       }},
  };
  for (const auto& c : cases) {
    const std::string what = c.first;
    in_fpi_world([&](FpiWorld& f) {
      f.established();
      const uint32_t pool = f.poolInUse();
      c.second(f);
      // Taken after the shortage was made, since that step may itself use up the pool. The engine
      // has to return to this number, not to the one before.
      const uint32_t taken = f.poolInUse();
      std::string line = "227 (10,0,1,1,195,80)\r\n";
      // The line becomes 3127 bytes, more than the 3072 of a pool buffer but still within the 4096
      // of the object buffer. The address at its end remains valid, so only the length makes it
      // fail.
      if (what == "a line too long for the buffer") line.insert(0, std::string(3100, 'x')).insert(0, "227 ");
      f.deliverRewritten({line, false});
      expect_failure_path(f);
      EXPECT_EQ(f.gd->fwdContexts.inUse(), 1u) << what;
      EXPECT_EQ(f.poolInUse(), taken) << what;
      EXPECT_GE(taken, pool);
      EXPECT_TRUE(f.allGivenBack());
      // In the two cases left out there is no port to ask for: either all are taken or the data
      // service is gone. In the others the lowest port must be free again, or failed lines would
      // use up the range.
      if (what != "no passive port" && what != "no data service") {
        uint16_t port = 0;
        EXPECT_TRUE(f.gd->tables.getVS(kDataVs)->portMgr.alloc(port));
        EXPECT_EQ(port, kLowPort) << what << ": the passive port back";
      }
    });
  }
}

// A line arriving while the engine waits for a return can't be handled at once, so it is copied
// into a pool buffer and its object buffer goes straight back to the DLE. It is taken up when the
// last step of the current line has returned, here the write and not the listening session.
TEST(FtpControlEngine, A227HeldDuringAPortIsHandledWhenThePortsWriteReturns) {
  in_fpi_world([](FpiWorld& f) {
    fpiContext_t* c = f.established();
    f.deliverRewritten({"PORT 10,9,0,1,19,137\r\n"});
    const C14ViDouble::Command listen = f.one_sent();
    f.deliver({"227 Entering Passive Mode (10,0,1,1,195,80).\r\n", false});
    EXPECT_TRUE(f.w.sent().empty()) << "held";
    EXPECT_TRUE(c->gorPending);
    EXPECT_EQ(f.poolInUse(), 2u) << "the PORT's rewrite buffer and the held line";
    EXPECT_TRUE(f.allGivenBack()) << "the held line's object buffer goes back at once";
    char info[kXtteInfoTextBytes];
    EXPECT_NE(std::string(getFpiInfoText(c, info)).find("; gor pending"), std::string::npos);

    // The answer brings on the PORT's own write; the held 227 stays where it is until that has
    // returned too.
    f.w.answer(listen, kListenReturn, 0, kListenSession);
    const C14ViDouble::Command portWrite = f.one_sent();
    EXPECT_EQ(text_of(portWrite), "PORT 10,9,0,1,19,137\r\n");
    f.answerWrite(portWrite, kServerSession);
    const std::vector<C14ViDouble::Command> sent = f.w.sent();
    ASSERT_EQ(sent.size(), 3u);
    EXPECT_EQ(words_of(sent[0]), restart(kClientSession, 0x21));
    EXPECT_EQ(words_of(sent[1]), mod_stream(0xABC)) << "the held 227's stream back";
    EXPECT_EQ(text_of(sent[2]), "227 Entering Passive Mode (10,0,0,4,78,32).\r\n") << "the held 227";
    EXPECT_FALSE(c->gorPending);
    EXPECT_EQ(f.poolInUse(), 1u) << "the 227's rewrite buffer only";
    EXPECT_EQ(c->state, FPI_WF_WSMACRO_RTN);
  });
}

// The reverse order of the previous test. The held PORT needs a rewrite buffer that lasts through
// two answers, so freeing the 227's buffer must not touch the one the PORT has just taken.
TEST(FtpControlEngine, APortHeldDuringA227KeepsItsOwnRewriteBufferUntilItsWriteReturns) {
  in_fpi_world([](FpiWorld& f) {
    fpiContext_t* c = f.established();
    f.deliverRewritten({"227 Entering Passive Mode (10,0,1,1,195,80).\r\n", false});
    const C14ViDouble::Command write227 = f.one_sent();
    void* buffer227 = c->rewriteBuf;
    f.deliver({"PORT 10,9,0,1,19,137\r\n"});
    EXPECT_TRUE(c->gorPending);
    f.answerWrite(write227, kClientSession);
    std::vector<C14ViDouble::Command> sent = f.w.sent();
    ASSERT_EQ(sent.size(), 3u);
    EXPECT_EQ(words_of(sent[0]), restart(kServerSession, 0x41));
    EXPECT_EQ(words_of(sent[1]), mod_stream(0xABC)) << "the held PORT's stream back";
    EXPECT_EQ(code_of(sent[2]), 16u) << "the held PORT's listening session";
    // The same address shows the order of the steps: the 227's buffer was freed before the PORT
    // asked for one. In the other order the PORT would have got a different buffer.
    EXPECT_EQ(static_cast<void*>(c->rewriteBuf), buffer227) << "the 227's buffer went back first and is reused";
    EXPECT_EQ(f.poolInUse(), 1u) << "the PORT's rewrite buffer; the held line's is back";
    f.w.answer(sent[2], kListenReturn, 0, kListenSession);
    const C14ViDouble::Command portWrite = f.one_sent();
    EXPECT_EQ(f.poolInUse(), 1u);
    f.answerWrite(portWrite, kServerSession);
    EXPECT_EQ(f.poolInUse(), 0u);
    EXPECT_EQ(c->state, FPI_IDLE);
  });
}

TEST(FtpControlEngine, AConnectionThatEndsWhileALineIsHeldGivesItsBufferBack) {
  in_fpi_world([](FpiWorld& f) {
    fpiContext_t* c = f.established();
    f.deliver({"LIST\r\n"});
    const C14ViDouble::Command send = f.one_sent();
    f.deliver({"150 Here comes the listing.\r\n", false});
    EXPECT_EQ(f.poolInUse(), 1u);
    // The send to the server fails with status 20, so the connection ends and the held line will
    // not be sent. The server's parser stands still since it delivered that line, and without the
    // restart it could not deliver the end that FPI_WF_LASTGOR waits for.
    f.w.answer(send, kSendStream, 20, kServerSession);
    const std::vector<C14ViDouble::Command> sent = f.w.sent();
    ASSERT_EQ(sent.size(), 3u);
    EXPECT_EQ(words_of(sent[0]), session_cmd(3, kDiscard | kAbort, kClientSession));
    EXPECT_EQ(words_of(sent[1]), session_cmd(3, kDiscard | kAbort, kServerSession));
    EXPECT_EQ(words_of(sent[2]), restart(kServerSession, 0x41)) << "the held line's side delivers its end";
    EXPECT_EQ(f.poolInUse(), 0u);
    EXPECT_FALSE(c->gorPending);
    EXPECT_EQ(c->state, FPI_WF_LASTGOR);
    EXPECT_EQ(f.gd->dfaErrCount[2], 1u) << "SENDSTRR_INVALIDTRGTSESSIONSTATE";
  });
}

// With the pool used up the second line can't be kept, so the connection is lost, but a send is
// still under way. The engine notes the failure and acts on it at the return, as the answer still
// has to find its context.
TEST(FtpControlEngine, ALineThatFindsNoBufferToBeHeldInEndsTheConnectionOnceTheCommandReturns) {
  in_fpi_world([](FpiWorld& f) {
    fpiContext_t* c = f.established();
    f.deliver({"LIST\r\n"});
    const C14ViDouble::Command send = f.one_sent();
    while (f.gd->sslBuffers.allocBuf() != nullptr) {
    }
    f.deliver({"150 Here comes the listing.\r\n", false});
    EXPECT_NE(f.w.ring().find("Couldn't allocate a buffer"), std::string::npos);
    EXPECT_TRUE(f.allGivenBack());
    EXPECT_EQ(c->state, FPI_WF_SS_RTN) << "the command in flight is waited for";
    f.w.answer(send, kSendStream, 0, kServerSession);
    std::vector<C14ViDouble::Command> sent = f.w.sent();
    // The source's restart first, then the four commands of the failure path.
    ASSERT_EQ(sent.size(), 5u);
    EXPECT_EQ(words_of(sent[0]), restart(kClientSession, 0x21));
    EXPECT_EQ(words_of(sent[1]), chunk_to(kClientSession, 100, 155));
    EXPECT_EQ(words_of(sent[2]), chunk_to(kServerSession, 155, 161));
    EXPECT_EQ(c->state, FPI_WF_LASTGOR);
  });
}

TEST(FtpControlEngine, TheClientsEndClosesGracefullyRelaysTheLastLinesAndReleasesBothAtTheLast) {
  in_fpi_world([](FpiWorld& f) {
    f.translateClients();
    fpiContext_t* c = f.established();
    f.deliver({"", true, false, true, 3, 2});
    std::vector<C14ViDouble::Command> sent = f.w.sent();
    ASSERT_EQ(sent.size(), 2u);
    // The client ended by itself, so its side is closed with a FIN and can still receive, while
    // the server's side is aborted. Neither is released yet.
    EXPECT_EQ(words_of(sent[0]), session_cmd(3, kDiscard | kFin, kClientSession));
    EXPECT_EQ(words_of(sent[1]), session_cmd(3, kDiscard | kAbort, kServerSession));
    EXPECT_EQ(c->state, FPI_WF_LASTGOR);
    // A line the server had already sent is still passed on to the client. Its return must leave
    // the state at FPI_WF_LASTGOR, since going back to FPI_IDLE would lose the ending.
    f.deliver({"221 Goodbye.\r\n", false});
    const C14ViDouble::Command relay = f.one_sent();
    EXPECT_EQ(code_of(relay), kSendStream) << "still relayed";
    f.w.answer(relay, kSendStream, 0, kClientSession);
    EXPECT_EQ(words_of(f.one_sent()), restart(kServerSession, 0x41));
    EXPECT_EQ(c->state, FPI_WF_LASTGOR);
    f.deliver({"", false, false, true, 4, 2});
    EXPECT_EQ(f.w.sent().size(), 4u);
    EXPECT_EQ(f.gd->fwdContexts.inUse(), 0u);
    EXPECT_EQ(f.gd->contextRegistry.findContext(kServerSession, XTTE_FPI), nullptr);
    EXPECT_EQ(f.w.poolPortsInUse(), 0u);
    EXPECT_EQ(f.vsStat(0), 0u);
    EXPECT_EQ(f.rsStat(0), 0u);
    EXPECT_TRUE(f.allGivenBack());
  });
}

// The server's end after a close: both sides released, the context gone.
// `data` data contexts (each with its proxy port) stay the data engine's.
void expect_released(FpiWorld& f, uint32_t data = 0) {
  // The four commands are a stream return and a release for each side. Unread commands from before
  // would be counted too, so callers read theirs first.
  f.deliver({"", false, false, true, 4, 2});
  EXPECT_EQ(f.w.sent().size(), 4u);
  EXPECT_EQ(f.gd->fwdContexts.inUse(), data);
  EXPECT_EQ(f.w.poolPortsInUse(), data) << "the control connection's proxy port back";
  EXPECT_EQ(f.poolInUse(), 0u);
  EXPECT_TRUE(f.allGivenBack());
}

constexpr uint32_t kAutoStream = 13;
constexpr uint32_t kDataClientSession = 0x444;

// A line of `l`'s side passed on to the other side, its return answered:
// the command that passed it and the one that restarted its source.
void passes(FpiWorld& f, const Line& l) {
  // Checks one complete pass-through and leaves the engine ready for the next line, so it can't be
  // used for a line that gets held or rewritten.
  f.deliver(l);
  const C14ViDouble::Command send = f.one_sent();
  EXPECT_EQ(code_of(send), kSendStream) << l.text;
  const uint32_t to = l.fromClient ? kServerSession : kClientSession;
  EXPECT_EQ(words_of(send).at(2), to) << l.text;
  f.w.answer(send, kSendStream, 0, to);
  EXPECT_EQ(words_of(f.one_sent()), l.fromClient ? restart(kClientSession, 0x21) : restart(kServerSession, 0x41))
      << l.text;
}

// A PORT through the listening session and its write; the data engine's
// creation of the client's data connection, not yet answered.
C14ViDouble::Command active_data_connection(FpiWorld& f) {
  f.deliverRewritten({"PORT 10,9,0,1,19,137\r\n"});
  f.w.answer(f.one_sent(), kListenReturn, 0, kListenSession);
  f.answerWrite(f.one_sent(), kServerSession);
  EXPECT_EQ(words_of(f.one_sent()), restart(kClientSession, 0x21));
  // Processes one step of the queue, the request to open the data connection. The listening
  // session has been answered already, so the command returned is the one toward the client.
  fp_ProcessInterlayerIq(f.gd);
  return f.one_sent();
}

// The client's data connection comes, and both its directions end: the
// data engine releases it and tells the control connection.
void data_connection_comes_and_goes(FpiWorld& f, const C14ViDouble::Command& open) {
  // The creation's success makes the engine join the two directions, and answering both joins
  // means both have ended. After that only session commands may follow. The news for the control
  // connection stays in the queue until the caller processes it.
  f.w.answerCreation(open, 0, kDataClientSession);
  const std::vector<C14ViDouble::Command> streams = f.w.sent();
  ASSERT_EQ(streams.size(), 2u) << "both directions joined";
  f.w.answer(streams[0], kAutoStream, 0, kDataClientSession);
  f.w.answer(streams[1], kAutoStream, 0, kListenSession);
  for (const C14ViDouble::Command& c : f.w.sent()) EXPECT_EQ(code_of(c), kSessionCmd) << "only the data sessions' ends";
}

// A server that connects at the PORT and sends its file at the RETR sends
// "226" at once; the client may still be waiting to accept the appliance's
// data connection to it (curl then fails the transfer). The server's reply
// after its 1xx waits for the data connection's close, as a server that
// connects to the client itself sends it; a data connection that closed
// before the 1xx holds nothing up.
TEST(FtpControlEngine, TheServersReplyEndingATransferFollowsTheDataConnectionsClose) {
  for (const bool closedFirst : {false, true}) {
    in_fpi_world([&](FpiWorld& f) {
      fpiContext_t* c = f.established();
      const C14ViDouble::Command open = active_data_connection(f);
      ASSERT_EQ(code_of(open), kCreateSession2) << "the data engine connects to the client";
      passes(f, {"200 Active data connection established.\r\n", false});
      passes(f, {"RETR file\r\n"});
      if (closedFirst) {
        data_connection_comes_and_goes(f, open);
        // Delivers the news of the close before the 1xx arrives, so the following 226 has nothing
        // to wait for and passes at once.
        fp_ProcessInterlayerIq(f.gd);
      }
      passes(f, {"125 Data connection already open. Transfer starting.\r\n", false});
      const Line complete{"226 Transfer complete.\r\n", false};
      if (closedFirst) {
        passes(f, complete);
        EXPECT_EQ(f.poolInUse(), 0u);
        return;
      }
      f.deliver(complete);
      EXPECT_TRUE(f.w.sent().empty()) << "the reply waits while the client has no data connection yet";
      EXPECT_TRUE(f.allGivenBack()) << "the DLE's buffer back, the reply kept in the pool";
      EXPECT_EQ(f.poolInUse(), 1u);
      // A waiting reply isn't the same as a line held during a command: the engine stays idle, so
      // the client can go on sending, as the NOOP shows. The server's parser stays stopped, so
      // none of its later lines can overtake the reply.
      EXPECT_EQ(c->state, FPI_IDLE);
      passes(f, {"NOOP\r\n"});

      data_connection_comes_and_goes(f, open);
      EXPECT_TRUE(f.w.sent().empty());
      fp_ProcessInterlayerIq(f.gd);
      const C14ViDouble::Command send = f.one_sent();
      const uint32_t length = uint32_t(complete.text.size());
      // The reply is sent from its original stream, not from the pool copy. Its 24 bytes run from
      // 0x1003 to 0x101B.
      EXPECT_EQ(words_of(send),
                (std::vector<uint32_t>{3u << 28 | kSendStream << 21 | kNoAck | 1u << 18 | 1u << 13 | 1u << 2, 0,
                                       kClientSession, 0xABC, 0x1003, 0x1003 + length}))
          << "the reply, once the data connection has closed";
      f.w.answer(send, kSendStream, 0, kClientSession);
      EXPECT_EQ(words_of(f.one_sent()), restart(kServerSession, 0x41));
      EXPECT_EQ(f.poolInUse(), 0u);
      passes(f, {"200 NOOP ok.\r\n", false});
    });
  }
}

TEST(FtpControlEngine, AConnectionThatEndsWhileTheTransfersReplyWaitsGivesItBackAndIgnoresTheDataEnd) {
  in_fpi_world([](FpiWorld& f) {
    fpiContext_t* c = f.established();
    const C14ViDouble::Command open = active_data_connection(f);
    passes(f, {"150 Opening data connection.\r\n", false});
    f.deliver({"226 Transfer complete.\r\n", false});
    EXPECT_EQ(f.poolInUse(), 1u);
    f.deliver({"", true, false, true, 3, 2});
    // Two commands close the sides, and the third restarts the server's parser, which had stood
    // still while its reply waited.
    const std::vector<C14ViDouble::Command> sent = f.w.sent();
    ASSERT_EQ(sent.size(), 3u);
    EXPECT_EQ(words_of(sent[2]), restart(kServerSession, 0x41)) << "the server's side delivers its end";
    EXPECT_EQ(f.poolInUse(), 0u);
    EXPECT_EQ(c->state, FPI_WF_LASTGOR);
    // The data connection outlives the control connection's closing and reports its end to a
    // context that no longer keeps a reply. That must bring no command at all.
    data_connection_comes_and_goes(f, open);
    fp_ProcessInterlayerIq(f.gd);
    EXPECT_TRUE(f.w.sent().empty()) << "no reply left to send";
    expect_released(f, 0);
  });
}

// A line the DLE delivered before the engine released its connection (a
// server's answer to the ABOR that ended it) finds no context: dropped,
// its buffer given back, nothing sent to the session that is gone (a
// failing command there would end the forwarding process).
TEST(FtpControlEngine, ALineOfAConnectionAlreadyReleasedIsDroppedWithoutACommand) {
  in_fpi_world([](FpiWorld& f) {
    f.established();
    // The client's side ends with sessStat 4 instead of the 3 of a plain close. Both sides are
    // closed, and the context is released only by the server's last object.
    f.deliver({"", true, false, true, 4, 2});
    EXPECT_EQ(f.w.sent().size(), 2u) << "both sides closed";
    expect_released(f);
    f.deliver({"225 ABOR command successful.\r\n", false});
    EXPECT_TRUE(f.w.sent().empty()) << "no abort of a session that is gone";
    EXPECT_NE(f.w.ring().find("Line of a connection already released: dropped"), std::string::npos);
    EXPECT_EQ(f.gd->fwdContexts.inUse(), 0u);
    EXPECT_TRUE(f.allGivenBack());
  });
}

// Two endings started by the client. In the first the line is refused for its status, so it is
// neither passed on nor rewritten. In the second the client's end arrives while a write is under
// way and is held like a line.
TEST(FtpControlEngine, AClientBeyondTheLineLimitOrClosingDuringARewriteEndsTheConnection) {
  in_fpi_world([](FpiWorld& f) {
    f.translateClients();
    f.established();
    Line huge{std::string(200, 'A')};
    huge.status = 23;  // RCVLIMIT: a line longer than the DLE takes
    f.deliver(huge);
    const std::vector<C14ViDouble::Command> sent = f.w.sent();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(words_of(sent[0]), session_cmd(3, kDiscard | kFin, kClientSession));
    EXPECT_EQ(f.gd->dfaErrCount[8], 1u) << "GETOBJR_RCVLIMIT";
    expect_released(f);
  });
  in_fpi_world([](FpiWorld& f) {
    f.translateClients();
    fpiContext_t* c = f.established();
    f.deliverRewritten({"227 (10,0,1,1,195,80)\r\n", false});
    const C14ViDouble::Command write = f.one_sent();
    f.deliver({"", true, false, true, 3, 2});  // the client closes meanwhile
    EXPECT_TRUE(c->gorPending);
    f.answerWrite(write, kClientSession);
    const std::vector<C14ViDouble::Command> sent = f.w.sent();
    // The source's restart belongs to the finished 227; the two closes belong to the held end,
    // handled afterwards.
    ASSERT_EQ(sent.size(), 3u);
    EXPECT_EQ(words_of(sent[1]), session_cmd(3, kDiscard | kFin, kClientSession)) << "the held end handled";
    EXPECT_EQ(c->state, FPI_WF_LASTGOR);
    // The passive data context belongs to the data engine and outlives the control connection,
    // together with its proxy port.
    expect_released(f, 1);
    // The data engine gives the passive data connection's ports back when
    // no client came.
    fp_ProcessInterlayerIq(f.gd);
    // Moves the clock past the wait for the client, whose timer the queue entry above has started.
    // The expired timer queues further work, so the queue has to be emptied after the timers have
    // run.
    ose::clock_advance(10001);
    while (f.gd->shortTimers.nextTimerIsExpired()) fp_ProcessExpiredShortTimer(f.gd);
    while (!f.gd->interlayerQ.empty()) fp_ProcessInterlayerIq(f.gd);
    EXPECT_EQ(f.gd->fwdContexts.inUse(), 0u);
    EXPECT_EQ(f.w.poolPortsInUse(), 0u);
    EXPECT_EQ(f.gd->tables.getVS(kDataVs)->portMgr.find(kLowPort), nullptr);
  });
}

TEST(FtpControlEngine, AFailedWriteIsWarnedAndAbortsBoth) {
  in_fpi_world([](FpiWorld& f) {
    fpiContext_t* c = f.established();
    f.deliverRewritten({"227 (10,0,1,1,195,80)\r\n", false});
    const C14ViDouble::Command write = f.one_sent();
    const uint32_t warnings = fp::util_warn_count;
    f.answerWrite(write, kClientSession, 2);
    EXPECT_EQ(fp::util_warn_count, warnings + 1);
    EXPECT_NE(f.w.ring().find("Failed Macro="), std::string::npos);
    const std::vector<C14ViDouble::Command> sent = f.w.sent();
    // The first command restarts or closes the client's side and isn't looked at; the second shows
    // that the server is aborted as well.
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(words_of(sent[1]), session_cmd(3, kDiscard | kAbort, kServerSession));
    EXPECT_EQ(c->state, FPI_WF_LASTGOR);
    EXPECT_EQ(f.poolInUse(), 1u) << "the rewrite buffer stays until the end";
    f.deliver({"", false, false, true, 4, 2});
    EXPECT_EQ(f.poolInUse(), 0u);
  });
}

TEST(FtpControlEngine, WithoutAContextTheLinesBufferGoesBackAndItsConnectionIsAborted) {
  in_fpi_world([](FpiWorld& f) {
    // Contexts of all engines come from one pool, so taking them as XTTE_L4LB leaves none for FTP.
    // They are returned at the end of the test.
    std::vector<xtteContext*> taken;
    while (xtteContext* ctx = f.gd->fwdContexts.getContext(XTTE_L4LB)) taken.push_back(ctx);
    Line first;
    first.first = true;
    f.deliver(first);
    EXPECT_NE(f.w.ring().find("Unable to allocate new FPI context!"), std::string::npos);
    EXPECT_TRUE(f.allGivenBack());
    EXPECT_EQ(words_of(f.one_sent()), session_cmd(3, kDiscard | kAutoDec | kAbort | kRls, kClientSession));
    for (xtteContext* ctx : taken) f.gd->fwdContexts.freeContext(ctx);
  });
}

// A restarted fast path's object buffers are posted before its services
// are configured again: an object of such a service gives its buffer back
// and aborts its session (its end alone just gives the buffer back), or
// the session would hang and the buffer be lost to the DLE for good.
TEST(FtpControlEngine, AnObjectOfAServiceNotConfiguredGivesItsBufferBackAndAbortsItsSession) {
  in_fpi_world([](FpiWorld& f) {
    constexpr uint32_t kNotConfigured = 9;
    Line first;
    first.first = true;
    first.service = kNotConfigured;
    f.deliver(first);
    EXPECT_NE(f.w.ring().find("without a GOR handler: its session aborted"), std::string::npos) << f.w.ring();
    EXPECT_TRUE(f.allGivenBack());
    EXPECT_EQ(words_of(f.one_sent()), session_cmd(3, kDiscard | kAutoDec | kAbort | kRls, kClientSession));

    Line end;
    // Carries no `first` flag and is the session's last object, so there is nothing left to abort
    // and only the buffer has to go back.
    end.last = true;
    end.service = kNotConfigured;
    f.deliver(end);
    EXPECT_TRUE(f.allGivenBack());
    EXPECT_TRUE(f.w.sent().empty()) << "a session that ended is not aborted";
  });
}

// Answers every command of the engine that waits for one, as the C14 would
// have it succeed: a pass-through, a listening session, a write.
// The number of rewritten lines written.
uint32_t answer_all(FpiWorld& f) {
  uint32_t writes = 0;
  // An answer may bring new commands that need answers themselves, as a PORT's listening session
  // leads to its write. The loop therefore goes on until a round holds no command with a callback.
  for (bool answered = true; answered;) {
    answered = false;
    for (const C14ViDouble::Command& c : f.w.sent()) {
      // Commands sent without a callback, such as restarts and session ends, expect no answer.
      if (c.callback == nullptr) continue;
      answered = true;
      if (c.macro == 29) {
        ++writes;
        // The session to report back sits in word 3 of a write macro and in word 2 of a
        // pass-through.
        f.answerWrite(c, words_of(c)[3]);
      } else if (code_of(c) == kSendStream) {
        f.w.answer(c, kSendStream, 0, words_of(c)[2]);
      } else {
        // Takes whatever remains for a listening session, so a further kind of command that waits
        // for an answer needs a branch of its own here.
        f.w.answer(c, kListenReturn, 0, kListenSession);
      }
    }
  }
  return writes;
}

// A seeded stream of lines (address lines right and wrong, digits, commas,
// keywords, lengths up to beyond the general pool's buffer, CR and LF
// anywhere) from either side: under the sanitizers nothing is read or
// written past a buffer, every object buffer goes back to the DLE, and the
// general pool holds at most a rewrite buffer and a held line.
// One line of the seeded stream from the side `fromClient` names: half of
// them an address line of that side with its last number at random, the
// others pieces at random, most ending in CR LF.
std::string seeded_line(std::mt19937& random, bool fromClient) {
  static const char* const heads[] = {"PORT ", "port ", "227 Entering Passive Mode (", "227 ", "RETR x", "", "2270,"};
  static const char* const pieces[] = {"10,9,0,1,", "10,0,1,1,", "4,1", "195,80", "300,", "0001,", ",",     ".",
                                       ")",         "\r\n",      "\n",  "\r",     "9",    "12345", "PORT ", "227 "};
  std::string text;
  if (random() % 2 == 0) {
    text = fromClient ? "PORT 10,9,0,1,4," : "227 Entering Passive Mode (10,0,1,1,195,";
    // Up to 999, so many of these numbers don't fit into a byte and exercise the cut to the low
    // eight bits.
    text += std::to_string(random() % 1000);
    if (!fromClient) text += ").";
  } else {
    text = heads[random() % 7];
    const uint32_t count = random() % 12;
    for (uint32_t n = 0; n < count; ++n) text += pieces[random() % 16];
    // One in twenty of these gets up to 3999 digits, which can exceed the general pool's 3072 byte
    // buffers.
    if (random() % 20 == 0) text += std::string(random() % 4000, '7');
  }
  if (random() % 4 != 0) text += "\r\n";
  return text;
}

TEST(FtpControlEngine, ASeededStreamOfLinesLeavesNoBufferBehind) {
  in_fpi_world([](FpiWorld& f) {
    // A fixed seed with std::mt19937, whose sequence the standard lays down, and plain remainders
    // instead of distributions make the lines the same on each platform, so a failure can be
    // repeated by its index.
    std::mt19937 random(140);
    f.translateClients();
    fpiContext_t* c = f.established();
    uint32_t rewritten = 0;
    uint32_t ended = 0;
    for (int i = 0; i < 400; ++i) {
      const bool fromClient = random() % 2 == 0;
      const std::string text = seeded_line(random, fromClient);
      Line l{text, fromClient};
      // Runs through the offsets 0 to 7, so the text starts at different alignments in the buffer.
      l.objSsn = 0x1000 + random() % 8;
      f.deliver(l);
      rewritten += answer_all(f);
      while (!f.gd->interlayerQ.empty()) f.gd->interlayerQ.removeHead();  // the data engine's, not looked at here
      EXPECT_TRUE(f.allGivenBack()) << i << ": " << text;
      EXPECT_LE(f.poolInUse(), 2u) << i;
      // The context's memory stays in its pool after release, so `inUse` can still be read. It is
      // 0 if the line has already led to the release; otherwise a connection on its way out gets
      // the server's last object to finish it.
      if (c->inUse == 0 || c->state == FPI_WF_LASTGOR) {
        if (c->inUse != 0) f.deliver({"", false, false, true, 4, 2});
        // Also consumes the commands of the release, which established() would otherwise count as
        // its own.
        answer_all(f);
        ++ended;
        EXPECT_EQ(f.poolInUse(), 0u) << i;
        c = f.established();
        ASSERT_NE(c, nullptr);
      } else {
        EXPECT_EQ(c->state, FPI_IDLE) << i << ": " << text;
      }
    }
    // Lower bounds that keep the test from passing without having reached the rewrites and the
    // failures.
    EXPECT_GT(rewritten, 20u) << "address lines were rewritten";
    EXPECT_GT(ended, 2u) << "and some failed";
  });
}

TEST(FtpControlEngine, TheTexts) {
  in_fpi_world([](FpiWorld& f) {
    f.translateClients();
    fpiContext_t* c = f.established();
    char buffer[kXtteInfoTextBytes];
    char expected[kXtteInfoTextBytes];
    // The info text gives the sessions in decimal, so 0x111 is 0273 and 0x222 is 0546, while the
    // stream tag below prints the same two in hexadecimal.
    std::snprintf(expected, sizeof expected, "FTP-I[FPI_IDLE]: inst=%04u; clt=0273; srv=0546", unsigned(c->instance));
    EXPECT_STREQ(getFpiInfoText(c, buffer), expected);
    EXPECT_STREQ(getXtteInfoText(c, buffer), expected);
    // The position in this list is the state's number, so a state added in the middle of the enum
    // shows up here. One past the last, 8, has to give the unknown text.
    const char* const states[] = {"FPI_FINI",           "FPI_INIT",      "FPI_IDLE",      "FPI_WF_INITMACRO_RTN",
                                  "FPI_WF_WSMACRO_RTN", "FPI_WF_SS_RTN", "FPI_WF_CS_RTN", "FPI_WF_LASTGOR"};
    for (uint32_t s = 0; s < 8; ++s) EXPECT_STREQ(getXtteStateText(XTTE_FPI, s), states[s]);
    EXPECT_STREQ(getFpiStateText(8), "FPI_UNKNOWN");

    const auto out = std::make_unique<duzaOstringstream>();
    *out << *c;
    char tag[64];
    std::snprintf(tag, sizeof tag, "fpi(%08x) [111,222] ", unsigned(c->instance));
    EXPECT_EQ(out->view(), tag);

    g_scpi_printed.clear();
    dumpXtteContextDesc(c, scpi_capture);
    char proxy[16];
    char dump[512];
    std::snprintf(dump, sizeof dump,
                  "FTP-I[FPI_IDLE]: inst=%04u; clt=0273; srv=0546 rlm=7 np=55\n"
                  " clt [10.9.0.1:4000 -> 10.0.0.4:21] Pip=0x0 SMM[c1:0]\n"
                  " srv [%s:%u -> 10.0.1.1:21] Pip=0x5 SMM[5e:0]\n",
                  unsigned(c->instance), ftp_print_ip_addr(c->server.localIp, proxy), unsigned(c->server.localPort));
    // The proxy's address and port come from the pool and are therefore filled in from the
    // context; the rest of the dump is fixed text.
    EXPECT_EQ(g_scpi_printed, dump);

    ftp_dataSess_t s{FTP_PORT, nullptr, true, 25};
    const struct {
      uint32_t type;
      const char* head;
    } kinds[] = {{FTP_NOMATCH, "[NOMATCH,1len=25] ctx="},
                 {FTP_PORT, "[PORT,1len=25] ctx="},
                 {FTP_227, "[227,1len=25] ctx="},
                 {7, "[ERROR=7,1len=25] ctx="}};
    for (const auto& k : kinds) {
      s.type = k.type;
      const auto text = std::make_unique<duzaOstringstream>();
      *text << s;
      // Compares just the beginning, since what follows "ctx=" isn't part of the check.
      EXPECT_EQ(text->view().substr(0, std::strlen(k.head)), k.head);
    }
  });
}

}  // namespace
}  // namespace duza
