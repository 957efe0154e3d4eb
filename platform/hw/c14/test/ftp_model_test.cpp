// The model's parts of the layer-4 and FTP engines: the DLE cutting a
// control connection into lines, deferred sessions announced by an
// InitParserCmd, the listen-only CRSES2C, and the FTP control macros 17
// (server session and two streams) and 29 (write and send).
#include <fcntl.h>
#include <sched.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "hw/c14/c14.h"
#include "hw/c14/tte.h"
#include "hw/testing/netns.h"
#include "model_doubles.h"
#include "ose/test_kernel.h"
#include "tte_peers.h"

namespace hw::c14 {
namespace {

// Drives the chip model from the host's side: messages go out through a test Vi, and the answers
// are compared word by word. The DLE tests open sessions by hand and feed them bytes without a
// socket, while the TTE tests use FtpWorld to join the model to real TCP peers. A Vi's messages
// form one queue, so a helper that waits for its answer takes the next message, whichever that is,
// and the order of calls matters. A line arrives in a buffer posted for it, once a restart has
// asked for it. The bodies run in a lambda, so a failed ASSERT ends that lambda only.
constexpr uint32_t kTte = 3;

// A message code, compared with code_of. The two constants after it are statuses, compared with
// stat_of, so their 17 and 3 have nothing to do with macro 17 or kTte.
constexpr uint32_t kMacroRtn = 63;
constexpr uint32_t kNoConnect = 17;
constexpr uint32_t kNoStreamId = 3;
// SESC, CRSES2C and AUTOSTRC words.
constexpr uint32_t kNoAck = 1u << 20;
// The tests set this together with kAbortSession when they release a session; a connected peer
// then sees ECONNRESET and not an orderly end.
constexpr uint32_t kRlsSession = 1u << 10;
constexpr uint32_t kAbortSession = 1u << 11;
constexpr uint32_t kListenOnly = 1u << 16;
// Goes into the descriptor beside the byte count, not into the command word like the flags above.
// Macro 29 without it answers kStatBadLength.
constexpr uint32_t kCdma = 1u << 27;
// The InitParserCmd's callback and argument in the sub-event table.
constexpr uint32_t kCallback = 0xC0DE;
// The test with two subscribers adds 1 to the callback and to the argument for the second one, so
// a message built from the wrong entry shows.
constexpr uint32_t kArgument = 0xA5A5;

// Returns a copy, so the buffer may be posted again as soon as the text is taken. The range is not
// checked against the page.
std::string text_at(GrantedPage& page, uint32_t offset, uint32_t bytes) {
  return std::string(reinterpret_cast<const char*>(page.at(offset)), bytes);
}

// The line an object of a lines session carries: its words tell where it
// lies in the buffer at `base`.
std::string line_of(GrantedPage& page, uint32_t base, const std::vector<uint8_t>& gor) {
  // The bytes lie at the alignment of their sequence number, the low three bits of word 5. A line
  // of 7 bytes at 0x1013 has offset 3.
  const uint32_t offset = msg_word(gor, 5) & 7;
  // The preamble's length is counted in 4-byte words: 5 in bits 12 to 15 gives 20 bytes to skip.
  const uint32_t preamble = 4 * (msg_word(gor, 6) >> 12 & 0xF);
  // The low half of word 7 counts the alignment bytes too. For the 7-byte line at offset 3 it is
  // 10, and 10 - 3 gives the text's length.
  return text_at(page, base + preamble + offset, (msg_word(gor, 7) & 0xFFFF) - offset);
}

// --- The DLE's lines, on a test's sessions.

DleSessionInfo control_session(uint32_t id, bool active) {
  // The isn ends in 3 so that the first line does not start on an 8-byte boundary; with a multiple
  // of 8 a mistake in the offset would go unseen. Framing is lines unless the caller changes it
  // before opening the session.
  DleSessionInfo info{};
  info.session = id;
  info.vsId = 0x21;
  info.policyOffset = 3;
  info.realm = 4;
  info.remoteAddress = 0x0A000005;
  info.localAddress = 0x0A000264;
  info.remotePort = 41000;
  info.localPort = 21;
  info.isn = 0x1003;
  info.active = active;
  info.framing = DleFraming::lines;
  info.subscriber = kSubscriber;
  return info;
}

TEST(C14Dle, AnAcceptedControlConnectionGivesItsSessionInformationFirstThenOneLineAnObject) {
  ose::test::in_kernel([] {
    C14Model* model = c14_create({9, 2, 1 << 16});
    Vi vi(model, 1);
    GrantedPage page(model);
    // Four buffers of 256 bytes, used in the order posted: the session information takes the one
    // at 0, and the three lines take those at 256, 512 and 768.
    for (uint32_t i = 0; i < 4; ++i) post_goc(vi, page, 256 * i, 256, i + 1);
    const DleSessionInfo client = control_session(0x31, false);
    ASSERT_TRUE(c14_dle_open_session(model, client));
    std::vector<uint8_t> info = vi.take();
    ASSERT_EQ(code_of(info), kGetObjR) << "announced before the client says a word";
    // Bit 31 is FirstGor, bit 24 is IsPassive, and the low 24 bits, which name the stream of a
    // line, are 0 here.
    EXPECT_EQ(msg_word(info, 3), 0x81000000u) << "FirstGor, IsPassive, no stream";
    EXPECT_EQ(msg_word(info, 6), 5u << 12) << "no line, five preamble words";
    EXPECT_EQ(msg_word(info, 7), kSessEstablished << 24) << "no object bytes";
    EXPECT_EQ(msg_word(info, 8), 4u << 24 | 0x21);
    // The preamble holds the two ports at bytes 8 and 10 and the two addresses at 12 and 16. It
    // ends at byte 20, which is the five words announced in word 6.
    EXPECT_EQ(ose::get16(page.at(0), 8), 41000) << "the client's port";
    EXPECT_EQ(ose::get16(page.at(0), 10), 21);
    EXPECT_EQ(ose::get32(page.at(0), 12), client.remoteAddress);
    EXPECT_EQ(ose::get32(page.at(0), 16), client.localAddress);

    // Two whole lines and the start of a third. The second ends in a bare LF, which also ends a
    // line and is delivered without an added CR.
    const std::string lines = "USER anonymous\r\nPASS x\nPA";
    ASSERT_TRUE(c14_dle_feed(model, client.session, lines.data(), lines.size()));
    EXPECT_TRUE(vi.empty()) << "the next line waits for the engine's read";
    const std::string expected[] = {"USER anonymous\r\n", "PASS x\n", "PASV\r\n"};
    // Advances by each line's length, so word 5 must read 0x1003, then 0x1013 after 16 bytes, then
    // 0x101A after 7 more. The third line therefore has offset 2, not 3.
    uint32_t sn = client.isn;
    for (uint32_t i = 0; i < 3; ++i) {
      SCOPED_TRACE(expected[i]);
      restart(vi, client.session, 0);
      // The restart's own answer comes ahead of the object it asks for and has to be taken first,
      // or the next take would return the wrong message.
      EXPECT_EQ(code_of(vi.take()), 19u + 32);
      if (i == 2) {
        EXPECT_TRUE(vi.empty()) << "a line without its LF waits";
        ASSERT_TRUE(c14_dle_feed(model, client.session, "SV\r\n", 4));
      }
      const std::vector<uint8_t> gor = vi.take();
      ASSERT_EQ(code_of(gor), kGetObjR);
      EXPECT_EQ(msg_word(gor, 3) >> 24, 0x01u) << "IsPassive only";
      EXPECT_EQ(msg_word(gor, 5), sn);
      // Line i lies in buffer i + 1, since the session information has used buffer 0.
      EXPECT_EQ(line_of(page, 256 * ((i + 1) % 4), gor), expected[i]);
      // The low 24 bits of word 3 name the stream that carries the line, and it has one user while
      // the object is out.
      EXPECT_EQ(c14_stream_users(model, msg_word(gor, 3) & 0xFFFFFF), 1u) << "the line's stream";
      sn += uint32_t(expected[i].size());
      // Posted again only after line_of has copied the text; earlier, a later object could
      // overwrite it.
      post_goc(vi, page, 256 * ((i + 1) % 4), 256, 9);
    }
    c14_dle_end(model, client.session);
    restart(vi, client.session, 0);
    // Drops the restart's answer; the message behind it is the ending object.
    vi.take();
    const std::vector<uint8_t> last = vi.take();
    EXPECT_EQ(msg_word(last, 3) >> 30 & 1, 1u) << "LastGor once the client closed";

    // A connection the engine closes discarding what it receives: a line
    // out and not restarted, more lines behind it; only the end comes.
    for (uint32_t i = 0; i < 3; ++i) post_goc(vi, page, 256 * i, 256, 10 + i);
    const DleSessionInfo closing = control_session(0x35, false);
    ASSERT_TRUE(c14_dle_open_session(model, closing));
    vi.take();
    // Asks for the first line before any has come, so LIST goes out as soon as it is fed, while
    // NLST stays behind it for want of another restart.
    restart(vi, closing.session, 0);
    vi.take();
    ASSERT_TRUE(c14_dle_feed(model, closing.session, "LIST\r\nNLST\r\n", 12));
    EXPECT_EQ(code_of(vi.take()), kGetObjR) << "LIST, never restarted";
    vi.send({command(kTte, 15, 0, 1u << 17 | 1u << 9), 6, closing.session});
    EXPECT_EQ(stat_of(vi.take()), 0u);
    // The feed still succeeds after the close: the bytes are accepted and dropped, and do not come
    // out as an object.
    ASSERT_TRUE(c14_dle_feed(model, closing.session, "QUIT\r\n", 6));
    EXPECT_TRUE(vi.empty()) << "what it sends is passed over";
    c14_dle_end(model, closing.session);
    const std::vector<uint8_t> end = vi.take();
    ASSERT_EQ(code_of(end), kGetObjR);
    EXPECT_EQ(msg_word(end, 3) >> 30 & 1, 1u) << "its end, without a restart";
    // Bits 26 to 28 of word 3 hold the object's result, here the one for an object without bytes.
    EXPECT_EQ((msg_word(end, 3) >> 26) & 7, kEmptyObjectResult);
    c14_destroy(model);
  });
}

TEST(C14Dle, AServersLinesWaitForTheEnginesReadAndADeferredSessionIsNeverDelimited) {
  ose::test::in_kernel([] {
    C14Model* model = c14_create({9, 2, 1 << 16});
    Vi vi(model, 1);
    GrantedPage page(model);
    post_goc(vi, page, 0, 256, 1);
    const DleSessionInfo server = control_session(0x32, true);
    ASSERT_TRUE(c14_dle_open_session(model, server));
    ASSERT_TRUE(c14_dle_feed(model, server.session, "220-Hello\r\n220 There\r\n", 22));
    // Unlike an accepted connection, one opened towards a server is not announced by an object of
    // its own; its session information comes in front of the first line.
    EXPECT_TRUE(vi.empty()) << "a server's first line waits for the read";
    restart(vi, server.session, 0);
    vi.take();
    const std::vector<uint8_t> greeting = vi.take();
    // Bit 24 is clear because the session is active; the accepted connection above gave 0x81 here.
    EXPECT_EQ(msg_word(greeting, 3) >> 24, 0x80u) << "FirstGor, from the server";
    EXPECT_EQ(line_of(page, 0, greeting), "220-Hello\r\n") << "behind the preamble";

    DleSessionInfo deferred = control_session(0x33, false);
    deferred.framing = DleFraming::deferred;
    ASSERT_TRUE(c14_dle_open_session(model, deferred));
    ASSERT_TRUE(c14_dle_feed(model, deferred.session, "GET / HTTP/1.0\r\n\r\n", 18));
    c14_dle_end(model, deferred.session);
    restart(vi, deferred.session, 0);
    EXPECT_EQ(code_of(vi.take()), 19u + 32);
    // The buffer comes last, after the bytes, the end and the restart, so an object held back
    // merely for want of a buffer would appear now.
    post_goc(vi, page, 256, 256, 2);
    EXPECT_TRUE(vi.empty()) << "no object, not even the empty one";
    // Still unused by the deferred session; it serves the endless line below.
    EXPECT_EQ(c14_gocs_waiting(model), 1u);

    // A window's worth without a line end is cut at the receive limit.
    const DleSessionInfo endless = control_session(0x34, true);
    ASSERT_TRUE(c14_dle_open_session(model, endless));
    const std::string noEnd(kDleSessionBytes, 'x');
    ASSERT_TRUE(c14_dle_feed(model, endless.session, noEnd.data(), noEnd.size()));
    restart(vi, endless.session, 0);
    vi.take();
    const std::vector<uint8_t> cut = vi.take();
    EXPECT_EQ(stat_of(cut), kStatRcvLimit);
    // The count includes the alignment bytes: the isn 0x1003 adds 3 to the window's worth.
    EXPECT_EQ(msg_word(cut, 7) & 0xFFFF, (endless.isn & 7) + kDleSessionBytes) << "the window's worth";
    c14_destroy(model);
  });
}

// --- The TTE's side.

// A model whose sub-event table names VI 1 for InitParserCmd (or nobody),
// its TTE, and a listener of each framing on ports of their own.
struct FtpWorld {
  // The members are built in this order, and model, vi and page depend on owned being first. The
  // destructor's body stops the TTE before any of them goes away, so the TTE never outlives the
  // model it runs on.
  OwnedModel owned;
  C14Model* model = owned.model;
  Vi vi{model, 1, 0, 4};
  GrantedPage page{model};
  C14Tte* tte = nullptr;
  uint16_t deferredPort = 0;
  uint16_t linesPort = 0;

  // Opens both listeners on port 0 and keeps the ports the kernel chose. If the TTE does not
  // start, tte stays null and both ports stay 0, so a test checks tte before it uses the rest.
  explicit FtpWorld(bool subscribed = true, const TteConfig& config = {}) {
    if (subscribed) {
      // Each subscriber has 128 entries of 16 bytes, and entry 18 is the one for the
      // InitParserCmd, whose message code is also 18. The words written are the VI, the callback
      // and the argument.
      uint8_t* entry = c14_map(model, kSubEventTable + 16 * (kSubscriber * 128 + 18), 16);
      ose::put32(entry, 0, 1);
      ose::put32(entry, 4, kCallback);
      ose::put32(entry, 8, kArgument);
    }
    std::string error;
    tte = c14_tte_start(model, config, &error);
    // An EXPECT, because gtest's ASSERT macros return from the function and cannot be used in a
    // constructor.
    EXPECT_NE(tte, nullptr) << error;
    if (tte == nullptr) return;
    // 0x41, 6 and 2 come back in the messages: 6 << 12 | 0x41 in word 5 of the InitParserCmd, and
    // the realm 2 in the top byte of its word 3.
    TteListener deferred = {kLoopback, 0, 0x41, 6, 2, DleFraming::deferred, kSubscriber};
    EXPECT_TRUE(c14_tte_listen(tte, deferred, &error, &deferredPort)) << error;
    TteListener lines = {kLoopback, 0, 0x42, 3, 2, DleFraming::lines, kSubscriber};
    EXPECT_TRUE(c14_tte_listen(tte, lines, &error, &linesPort)) << error;
  }
  ~FtpWorld() { c14_tte_stop(tte); }

  uint32_t held() const { return c14_sessions_held(model); }
  // A CRSES2C to a server of the loopback: its session.
  uint32_t connect_to(uint16_t port) {
    // The local address and port are left 0. The session is the low 20 bits of word 2 in the
    // answer, which is awaited here, so the caller may accept the connection afterwards.
    vi.send({command(kTte, 16, 0, 2), 0x71, kSubscriber << 24, 6u << 12 | 0x41, 0, kLoopback, 0, uint32_t(port) << 16,
             0xABC});
    const std::vector<uint8_t> rtn = vi.await();
    EXPECT_EQ(stat_of(rtn), 0u);
    return msg_word(rtn, 2) & 0xFFFFF;
  }
  // ENDSESSION from `from` to `to`: the first response's status.
  uint32_t auto_stream(uint32_t from, uint32_t to, uint32_t tag) {
    // The destination packs the engine above the session number. This takes only the first
    // response; the completion comes later as a message of its own, which the test has to take
    // before it awaits anything else.
    vi.send({command(kTte, 13, 0, kEndSessionAuto), tag, from, kTte << 20 | to, 0, 0});
    return stat_of(vi.await());
  }
  // The same with NoAck: only a refusal answers before the completion.
  void auto_stream_no_ack(uint32_t from, uint32_t to, uint32_t tag) {
    vi.send({command(kTte, 13, 0, kEndSessionAuto) | kNoAck, tag, from, kTte << 20 | to, 0, 0});
  }
  uint32_t release(uint32_t session) {
    // Awaits one message and takes it for the release's answer. A completion already queued must
    // be taken before this is called.
    vi.send({command(kTte, 15, 0, kRlsSession | kAbortSession), 6, session});
    return stat_of(vi.await());
  }
  // Writes `bytes` as a block and sends it to `session`: the send's status.
  uint32_t send_block(uint32_t session, const std::string& bytes) {
    // Byte 3072 lies behind the buffers posted at 0 and the bytes write_send puts at 2048, so the
    // three uses of the page do not disturb each other.
    std::memcpy(page.at(3072), bytes.data(), bytes.size());
    vi.send({command(4, 93, 0x1B, uint32_t(bytes.size())), 4, 1u << 8, 0}, page.address(3072),
            kCdma | uint32_t(bytes.size()));
    // The write's answer names the block it allocated, and the send needs that name, so the two
    // cannot be posted together.
    const uint32_t block = msg_word(vi.await(), 3);
    vi.send({command(kTte, 11, 0x16, 0x2000), 5, session, block, 0, uint32_t(bytes.size())});
    const std::vector<uint8_t> rtn = vi.await();
    EXPECT_EQ(msg_word(rtn, 2) & 0xFFFFF, session) << "SENDSTRR names the session sent to";
    return stat_of(rtn);
  }
};

TEST(TteModel, ADeferredServicesConnectionIsAnnouncedByAnInitParserCmdAndMovesOnlyByAutoStreams) {
  ose::test::in_kernel([] {
    FtpWorld w;
    ASSERT_NE(w.tte, nullptr);
    post_goc(w.vi, w.page, 0, 1024, 1);
    Peer client = Peer::connect_to(w.deferredPort);
    // More than the session's window before any stream takes it.
    std::string hello = "hello, server";
    while (hello.size() < 3 * kDleSessionBytes) hello += " and " + std::to_string(hello.size());
    ASSERT_TRUE(client.send_all(hello));
    const std::vector<uint8_t> ipc = w.vi.await();
    // The callback and argument are the first eight bytes of the message. msg_word counts from
    // behind them, so its word 0 is a different one.
    EXPECT_EQ(ose::get32(ipc.data(), 0), kCallback) << "the sub-event entry's callback";
    EXPECT_EQ(ose::get32(ipc.data(), 4), kArgument);
    EXPECT_EQ(msg_word(ipc, 0), 18u << 21 | 44) << "INITPARSC, 44 bytes";
    EXPECT_EQ(msg_word(ipc, 1) >> 28, kTte);
    const uint32_t session = msg_word(ipc, 2) & 0xFFFFF;
    EXPECT_NE(session, 0u);
    EXPECT_EQ(msg_word(ipc, 3), 2u << 24) << "the realm";
    EXPECT_EQ(msg_word(ipc, 5), 1u << 28 | 6u << 12 | 0x41) << "DeferParse, the listener's PeHandle";
    EXPECT_EQ(msg_word(ipc, 6), kLoopback) << "the client";
    EXPECT_EQ(msg_word(ipc, 7), kLoopback);
    EXPECT_EQ(msg_word(ipc, 8), uint32_t(port_of(client.fd())) << 16 | w.deferredPort);
    EXPECT_EQ(msg_word(ipc, 9), 0u) << "Nsn: a socket's stream starts at 0";
    EXPECT_EQ(c14_gocs_waiting(w.model), 1u) << "its bytes are no object";

    TestServer server;
    // The second session gives the deferred one somewhere to send. A stream runs one way, so the
    // splice takes two, 0x51 towards the server and 0x52 back.
    const uint32_t toServer = w.connect_to(server.port());
    Peer accepted(server.accept_one());
    ASSERT_GE(accepted.fd(), 0);
    EXPECT_EQ(w.auto_stream(session, toServer, 0x51), 0u);
    EXPECT_EQ(w.auto_stream(toServer, session, 0x52), 0u);
    // Compared inside EXPECT_TRUE, so a mismatch does not print two strings of several windows'
    // length.
    EXPECT_TRUE(accepted.receive(hello.size()) == hello) << "what came before the stream, then spliced";
    ASSERT_TRUE(accepted.send_all("hello, client"));
    EXPECT_EQ(client.receive(13), "hello, client");
    // Both released at once, as the engine ends them: both streams complete.
    for (const uint32_t released : {session, toServer})
      w.vi.send({command(kTte, 15, 0, kNoAck | kRlsSession | kAbortSession), 6, released});
    // The two completions may come in either order, so each sets the bit of its tag's low digit:
    // 0x51 sets bit 1 and 0x52 sets bit 2, together 6. The same completion twice would leave one
    // bit missing.
    uint32_t tags = 0;
    for (int i = 0; i < 2; ++i) {
      const std::vector<uint8_t> done = w.vi.await();
      EXPECT_EQ(code_of(done), 13u + 32);
      tags |= 1u << (msg_word(done, 1) & 0xF);
      EXPECT_EQ(msg_word(done, 2), (msg_word(done, 1) & 0xFF) == 0x51 ? session : toServer)
          << "AUTOSTRR names its source";
    }
    EXPECT_EQ(tags, 1u << 1 | 1u << 2) << "the streams 0x51 and 0x52";
    EXPECT_EQ(client.end(), ECONNRESET);
    // Sessions may be let go a little after the messages about them, so the count is polled rather
    // than read once.
    EXPECT_TRUE(eventually([&] { return w.held() == 0; }));
    EXPECT_EQ(c14_gocs_waiting(w.model), 1u);
  });
}

TEST(TteModel, ADeferredConnectionThatNoViTakesIsResetAndNotHeld) {
  ose::test::in_kernel([] {
    FtpWorld w(false);
    ASSERT_NE(w.tte, nullptr);
    Peer client = Peer::connect_to(w.deferredPort);
    EXPECT_EQ(client.end(), ECONNRESET);
    EXPECT_EQ(w.held(), 0u);
    EXPECT_TRUE(w.vi.empty());
    EXPECT_STREQ(c14_model_fault(w.model), "no VI of its subscriber takes the InitParserCmd of a deferred session");
  });
}

// Two subscribers' deferred services on one slice: each connection is
// announced to its own subscriber's VI only, and a subscriber that names no
// VI has its connection reset, though another's entry would take it.
TEST(TteModel, ADeferredConnectionIsAnnouncedToItsOwnSubscriberOnly) {
  ose::test::in_kernel([] {
    constexpr uint32_t kOther = 7, kNobody = 9;
    FtpWorld w;
    ASSERT_NE(w.tte, nullptr);
    Vi otherVi(w.model, 0, 0, 4);
    uint8_t* entry = c14_map(w.model, kSubEventTable + 16 * (kOther * 128 + 18), 16);
    // A first word of 0 names VI 0 here; it does not mean that nobody takes the message.
    ose::put32(entry, 0, 0);
    ose::put32(entry, 4, kCallback + 1);
    ose::put32(entry, 8, kArgument + 1);
    struct Case {
      uint32_t subscriber, vsId;
      Vi* announced;  // null: nobody takes it
      uint32_t callback;
    };
    // The refused subscriber stands between served ones, so the last case also shows that a
    // refusal does not stop later announcements. The vsId differs in each case and names it in a
    // failure's trace.
    const Case cases[] = {{kOther, 0x51, &otherVi, kCallback + 1},
                          {kSubscriber, 0x52, &w.vi, kCallback},
                          {kNobody, 0x53, nullptr, 0},
                          {kOther, 0x54, &otherVi, kCallback + 1}};
    for (const Case& c : cases) {
      SCOPED_TRACE(c.vsId);
      std::string error;
      uint16_t port = 0;
      ASSERT_TRUE(
          c14_tte_listen(w.tte, {kLoopback, 0, c.vsId, 6, 2, DleFraming::deferred, c.subscriber}, &error, &port))
          << error;
      Peer client = Peer::connect_to(port);
      if (c.announced == nullptr) {
        EXPECT_EQ(client.end(), ECONNRESET);
        EXPECT_STREQ(c14_model_fault(w.model), "no VI of its subscriber takes the InitParserCmd of a deferred session");
      } else {
        const std::vector<uint8_t> ipc = c.announced->await();
        EXPECT_EQ(ose::get32(ipc.data(), 0), c.callback) << "its own subscriber's entry";
        EXPECT_EQ(msg_word(ipc, 0), 18u << 21 | 44);
        EXPECT_EQ(msg_word(ipc, 5), 1u << 28 | 6u << 12 | c.vsId);
        EXPECT_EQ(msg_word(ipc, 8), uint32_t(port_of(client.fd())) << 16 | port);
      }
      // Looked at after the expected message or the reset has arrived, when a wrong announcement
      // would have had its chance to be queued.
      EXPECT_TRUE(w.vi.empty()) << "nothing for another subscriber's VI";
      EXPECT_TRUE(otherVi.empty());
    }
  });
}

TEST(TteModel, AnAcceptedControlConnectionIsAnnouncedByItsSessionInformation) {
  ose::test::in_kernel([] {
    FtpWorld w;
    ASSERT_NE(w.tte, nullptr);
    post_goc(w.vi, w.page, 0, 1024, 1);
    Peer client = Peer::connect_to(w.linesPort);
    const std::vector<uint8_t> info = w.vi.await();
    ASSERT_EQ(code_of(info), kGetObjR) << "the client has said nothing yet";
    EXPECT_EQ(msg_word(info, 3), 0x81000000u);
    EXPECT_EQ(msg_word(info, 6), 5u << 12);
    EXPECT_EQ(msg_word(info, 8), 2u << 24 | 0x42);
    // Read before the buffer at 0 is posted again below, because USER is written to the same
    // place.
    EXPECT_EQ(ose::get16(w.page.at(0), 8), port_of(client.fd()));
    EXPECT_EQ(ose::get16(w.page.at(0), 10), w.linesPort);
    const uint32_t session = msg_word(info, 2) & 0xFFFFF;
    ASSERT_TRUE(client.send_all("USER ftp\r\nQUIT\r\n"));
    post_goc(w.vi, w.page, 0, 1024, 2);
    restart(w.vi, session, 0);
    w.vi.await();
    // The await above took the restart's answer. QUIT stays undelivered, since the session is not
    // restarted again before its release.
    const std::vector<uint8_t> user = w.vi.await();
    EXPECT_EQ(line_of(w.page, 0, user), "USER ftp\r\n");
    EXPECT_EQ(w.release(session), 0u);
    EXPECT_TRUE(eventually([&] { return w.held() == 0; }));
  });
}

// A CRSES2C with ListenOnly for the peer `peer` (from its port 20), on
// `port` of `local`.
std::vector<uint32_t> listen_only(uint32_t peer, uint32_t local, uint16_t port) {
  // Port 20 is given for the peer but does not bind it: connect_from uses a port of the kernel's
  // choosing and is taken all the same. What must match is the address.
  return {command(kTte, 16, 0, 2) | kListenOnly,
          0x72,
          kSubscriber << 24,
          6u << 12 | 0x41,
          0,
          peer,
          local,
          20u << 16 | port,
          0xABD};
}

// An address of the loopback's own for each run of the suite, so that a
// second run listens beside this one on the same port.
uint32_t run_address() { return 0x7F000000 | (uint32_t(getpid()) % 0xFFFF) << 8 | 9; }

// Connects from `from` to `to`:`port`: the socket, or -1.
Peer connect_from(uint32_t from, uint32_t to, uint16_t port) {
  // Binding to port 0 fixes only the source address, which is what a listen-only session judges
  // its peer by. A failed bind or connect gives a Peer whose fd is -1.
  Peer p(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  const sockaddr_in at = inet(from, 0);
  const sockaddr_in target = inet(to, port);
  if (bind(p.fd(), reinterpret_cast<const sockaddr*>(&at), sizeof at) != 0 ||
      connect(p.fd(), reinterpret_cast<const sockaddr*>(&target), sizeof target) != 0)
    return Peer();
  return p;
}

TEST(TteModel, AListenOnlySessionListensOnceAndTakesOnlyItsPeer) {
  ose::test::in_kernel([] {
    FtpWorld w;
    ASSERT_NE(w.tte, nullptr);
    constexpr uint16_t kPort = 2020;
    // run_address gives the same result throughout the process, so the calls below reach this
    // listener. Process 70000 gives 70000 % 65535 = 4465 = 0x1171, hence 127.17.113.9. The final 9
    // keeps it apart from the stranger's 127.0.0.2.
    w.vi.send(listen_only(kLoopback, run_address(), kPort));
    const std::vector<uint8_t> listening = w.vi.await();
    ASSERT_EQ(code_of(listening), 112u);
    ASSERT_EQ(stat_of(listening), 0u) << "answered once it listens, before any connection";
    const uint32_t session = msg_word(listening, 2) & 0xFFFFF;
    // What is sent to it waits for its peer; what it receives goes by an
    // auto stream, here to a server of the test.
    EXPECT_EQ(w.send_block(session, "waiting"), 0u);
    TestServer server;
    const uint32_t toServer = w.connect_to(server.port());
    Peer atServer(server.accept_one());
    ASSERT_GE(atServer.fd(), 0);
    w.auto_stream_no_ack(session, toServer, 0x53);

    // Its connect succeeds because the kernel finishes the handshake by itself; the refusal shows
    // only as a reset afterwards. The listen has to survive this for the real peer to get in.
    Peer stranger = connect_from(0x7F000002, run_address(), kPort);
    ASSERT_GE(stranger.fd(), 0) << "the kernel's backlog takes it";
    EXPECT_EQ(stranger.end(), ECONNRESET) << "another host is refused";
    Peer peer = connect_from(kLoopback, run_address(), kPort);
    ASSERT_GE(peer.fd(), 0);
    EXPECT_EQ(peer.receive(7), "waiting");
    ASSERT_TRUE(peer.send_all("data"));
    EXPECT_EQ(atServer.receive(4), "data");
    EXPECT_TRUE(w.vi.empty()) << "NoAck: no first response";
    // The peer has exchanged data by now, so it has certainly been taken, and a further connect
    // must fail even from the right address.
    EXPECT_EQ(connect_from(kLoopback, run_address(), kPort).fd(), -1) << "it listened once";
    // Closes the peer's sending half only. The resulting FIN ends the stream from the session to
    // the server, which brings the completion with tag 0x53.
    shutdown(peer.fd(), SHUT_WR);
    const std::vector<uint8_t> done = w.vi.await();
    EXPECT_EQ(msg_word(done, 1) & 0xFF, 0x53u);
    EXPECT_EQ(stat_of(done), 0u) << "complete with the peer's FIN";
    EXPECT_EQ(w.release(session), 0u);
    EXPECT_EQ(w.release(toServer), 0u);
    EXPECT_TRUE(eventually([&] { return w.held() == 0; }));
  });
}

// A listen on an address not the namespace's own (an untranslated
// client's, which an active FTP transfer's server connects to) answers its
// peer's SYN from that address, as a transparent proxy does.
TEST(TteModel, AListenOnlySessionOnAnAddressNotTheNamespacesTakesItsPeer) {
  ose::test::in_kernel([] {
    hw::testing::TestNetns ns("c14lo");
    if (!ns.made()) GTEST_SKIP() << "no network namespace: " << ns.why();
    // 10.97.0.2 is the namespace's; what it sends to 10.97.0.1 is taken
    // locally (the route of a transparent proxy).
    ASSERT_EQ(ns.run("sh -c 'ip link set lo up && ip addr add 10.97.0.2/32 dev lo && "
                     "ip route add local 10.97.0.1/32 dev lo table 100 && ip rule add from 10.97.0.2 lookup 100'"),
              0);
    constexpr uint32_t kPeer = 0x0A610002, kClient = 0x0A610001;
    constexpr uint16_t kPort = 2121;
    // Declared after ns, so it is destroyed first: the TTE stops while the namespace object still
    // exists. The name in the config makes the TTE work inside that namespace.
    FtpWorld w(true, TteConfig{ns.name()});
    ASSERT_NE(w.tte, nullptr);
    w.vi.send(listen_only(kPeer, kClient, kPort));
    const std::vector<uint8_t> listening = w.vi.await();
    ASSERT_EQ(stat_of(listening), 0u);
    bool connected = false;
    // setns moves only the calling thread, so a thread of its own keeps the test's thread in its
    // namespace. Joining it at once also means that connected is read after it was written.
    std::thread([&] {
      const int netns = open(("/run/netns/" + ns.name()).c_str(), O_RDONLY | O_CLOEXEC);
      if (netns < 0 || setns(netns, CLONE_NEWNET) != 0) return;
      close(netns);
      // Created after setns, because a socket belongs to the namespace its thread is in at that
      // moment.
      Peer p(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
      // On Linux the send timeout also bounds connect, so an unanswered SYN fails the test after 3
      // seconds instead of holding up the join.
      const timeval limit{3, 0};
      setsockopt(p.fd(), SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
      const sockaddr_in from = inet(kPeer, 0), to = inet(kClient, kPort);
      connected = bind(p.fd(), reinterpret_cast<const sockaddr*>(&from), sizeof from) == 0 &&
                  connect(p.fd(), reinterpret_cast<const sockaddr*>(&to), sizeof to) == 0;
    }).join();
    EXPECT_TRUE(connected) << "the handshake answered from the address not the namespace's";
    EXPECT_EQ(w.release(msg_word(listening, 2) & 0xFFFFF), 0u);
    EXPECT_TRUE(eventually([&] { return w.held() == 0; }));
  });
}

TEST(TteModel, AListenOnlySessionReleasedBeforeItsPeerCameEndsItsStreamAndItsListen) {
  ose::test::in_kernel([] {
    FtpWorld w;
    ASSERT_NE(w.tte, nullptr);
    constexpr uint16_t kPort = 2021;
    w.vi.send(listen_only(kLoopback, run_address(), kPort));
    const uint32_t session = msg_word(w.vi.await(), 2) & 0xFFFFF;
    TestServer server;
    const uint32_t toServer = w.connect_to(server.port());
    EXPECT_EQ(w.auto_stream(session, toServer, 0x54), 0u);
    // The release's answer comes before the stream's completion. release takes the first and the
    // await below takes the second.
    EXPECT_EQ(w.release(session), 0u);
    const std::vector<uint8_t> done = w.vi.await();
    EXPECT_EQ(msg_word(done, 1) & 0xFF, 0x54u);
    EXPECT_EQ(stat_of(done), kStatTargetSession) << "its peer never came";
    // Polled because the listening socket may close a little after the release was answered.
    EXPECT_TRUE(eventually([&] { return connect_from(kLoopback, run_address(), kPort).fd() == -1; }))
        << "the listen closed";
    EXPECT_EQ(w.release(toServer), 0u);
    EXPECT_TRUE(eventually([&] { return w.held() == 0; }));

    // A port that cannot be had is NOCONNECT, with no session left.
    TestServer holder;
    // The holder already listens on this address and port, so the model cannot bind them. The
    // answer has the code of a successful listen, 112, and only its status tells the failure.
    w.vi.send(listen_only(kLoopback, kLoopback, holder.port()));
    const std::vector<uint8_t> refused = w.vi.await();
    EXPECT_EQ(code_of(refused), 112u);
    EXPECT_EQ(stat_of(refused), kNoConnect);
    EXPECT_TRUE(eventually([&] { return w.held() == 0; }));
  });
}

// Macro 17 to `port` of the loopback (the source's port the kernel's).
void create_server_side(Vi& vi, uint16_t port, uint32_t tag) {
  // A macro's message does not start with a command word; the macro's number goes above bit 16 of
  // the descriptor. The answer is not awaited here, so the caller can accept the connection first.
  vi.send({2u << 8 | 2, tag, 0x1234, 3u << 12 | 0x42, 0x9, 0x31, kLoopback, 0, uint32_t(port) << 16, 0xABC}, 0,
          17u << 16);
}

// Macro 29: `bytes` (from the page at 2048) into `stream` from `ssn`, sent
// to `target` as far as `nsn`.
// WsLength is the bytes' own unless `length` says otherwise.
void write_send(Vi& vi, GrantedPage& page, const std::string& bytes, uint32_t target, uint32_t stream, uint32_t ssn,
                uint32_t nsn, uint32_t descriptor, uint32_t length = 0) {
  // Copies only the bytes given, even when `length` claims more, so an oversized WsLength can be
  // tried without a long string. A length of 0 stands for the bytes' own size and so cannot be
  // sent as such.
  std::memcpy(page.at(2048), bytes.data(), bytes.size());
  // The macro's number shares the descriptor with the flag and the count: for 4 bytes with kCdma
  // it is 0x081D0004.
  vi.send({length != 0 ? length : uint32_t(bytes.size()), 0, kTte << 28, target, stream, ssn, nsn}, page.address(2048),
          29u << 16 | descriptor);
}

TEST(TteModel, MacroSeventeenOpensTheServerSideWithTwoStreamsAndMacroTwentyNineWritesIntoThem) {
  ose::test::in_kernel([] {
    FtpWorld w;
    ASSERT_NE(w.tte, nullptr);
    TestServer server;
    create_server_side(w.vi, server.port(), 0x61);
    Peer accepted(server.accept_one());
    ASSERT_GE(accepted.fd(), 0);
    const std::vector<uint8_t> rtn = w.vi.await();
    ASSERT_EQ(code_of(rtn), kMacroRtn);
    EXPECT_EQ(stat_of(rtn), 0u);
    EXPECT_EQ(msg_word(rtn, 1), 0x61u) << "the tag";
    EXPECT_EQ(msg_word(rtn, 2), 0u) << "ClientStat";
    EXPECT_EQ(msg_word(rtn, 4), 0u) << "ServerStat";
    EXPECT_EQ(msg_word(rtn, 6), 0u) << "ServersessStat";
    // The session and the two streams come in one answer, each status standing just before the id
    // it belongs to.
    const uint32_t clientStream = msg_word(rtn, 3);
    const uint32_t serverStream = msg_word(rtn, 5);
    const uint32_t session = msg_word(rtn, 7);
    EXPECT_NE(clientStream, serverStream);
    EXPECT_EQ(c14_stream_users(w.model, clientStream), 1u);
    EXPECT_EQ(c14_stream_users(w.model, serverStream), 1u);
    EXPECT_EQ(w.held(), 1u);

    // The server's lines, one an object as the engine reads them.
    ASSERT_TRUE(accepted.send_all("220 ready\r\n331 password\r\n"));
    post_goc(w.vi, w.page, 0, 1024, 1);
    restart(w.vi, session, 0);
    w.vi.await();
    const std::vector<uint8_t> greeting = w.vi.await();
    EXPECT_EQ(msg_word(greeting, 3) >> 24, 0x80u) << "FirstGor, the server's";
    EXPECT_EQ(msg_word(greeting, 8), 2u << 24 | 0x42);
    EXPECT_EQ(line_of(w.page, 0, greeting), "220 ready\r\n");

    // Two lines written one behind the other into the server's stream.
    const std::string lines[] = {"PORT 127,0,0,1,8,1\r\n", "PASV\r\n"};
    // Counts the stream's bytes, so each line is written where the one before it ended: PORT
    // covers 0 to 20 and PASV 20 to 26.
    uint32_t sn = 0;
    for (const std::string& line : lines) {
      SCOPED_TRACE(line);
      const uint32_t size = uint32_t(line.size());
      write_send(w.vi, w.page, line, session, serverStream, sn, sn + size, kCdma | size);
      const std::vector<uint8_t> sent = w.vi.await();
      ASSERT_EQ(code_of(sent), kMacroRtn);
      EXPECT_EQ(stat_of(sent), 0u);
      EXPECT_EQ(msg_word(sent, 2), 0u) << "WsStat";
      EXPECT_EQ(msg_word(sent, 3), size) << "WsLength";
      EXPECT_EQ(msg_word(sent, 4), 0u) << "SsStat";
      EXPECT_EQ(msg_word(sent, 5), session) << "SsSessionId";
      EXPECT_EQ(accepted.receive(line.size()), line);
      sn += size;
    }
    EXPECT_EQ(c14_stream_users(w.model, serverStream), 1u) << "the stream stays the engine's";

    // What macro 29 refuses: each part's status, the first failing in the header.
    struct Case {
      // writeStat is expected in word 2 and sendStat in word 4. A failed write gives the send the
      // same status, so in every case sendStat is also the header's.
      const char* name;
      uint32_t target;
      uint32_t stream;
      uint32_t nsn;
      uint32_t descriptor;
      uint32_t writeStat;
      uint32_t sendStat;
      uint32_t length = 0;  // WsLength: the line's own
    };
    const uint32_t n = 4;
    const uint32_t big = kSmmBlockBytes + 1;
    // In the last two cases the write succeeds and only the send is refused. The last asks to send
    // up to 5 when this write ends at 4, and is refused although earlier lines had filled the
    // stream up to 26.
    const Case cases[] = {
        {"no cDma", session, serverStream, n, n, kStatBadLength, kStatBadLength},
        {"less DMA than bytes", session, serverStream, n, kCdma | (n - 1), kStatBadLength, kStatBadLength},
        {"more than a block", session, serverStream, big, kCdma | big, kStatBadLength, kStatBadLength, big},
        {"an unknown stream", session, 0x7777, n, kCdma | n, kStatNoStream, kStatNoStream},
        {"an unknown target", 0x7777, serverStream, n, kCdma | n, 0, kStatTargetSession},
        {"beyond what was written", session, serverStream, n + 1, kCdma | n, 0, kStatBadLength},
    };
    for (const Case& c : cases) {
      SCOPED_TRACE(c.name);
      write_send(w.vi, w.page, "NOOP", c.target, c.stream, 0, c.nsn, c.descriptor, c.length);
      const std::vector<uint8_t> refused = w.vi.await();
      ASSERT_EQ(code_of(refused), kMacroRtn);
      EXPECT_EQ(stat_of(refused), c.sendStat);
      EXPECT_EQ(msg_word(refused, 2), c.writeStat);
      EXPECT_EQ(msg_word(refused, 4), c.sendStat);
    }
    // Continues at 26, where PASV ended. The refused cases wrote at 0 and did not advance sn.
    write_send(w.vi, w.page, "QUIT\r\n", session, serverStream, sn, sn + 6, kCdma | 6);
    EXPECT_EQ(stat_of(w.vi.await()), 0u);
    EXPECT_EQ(accepted.receive(6), "QUIT\r\n") << "nothing of the refused writes came before";
    EXPECT_EQ(w.release(session), 0u);
    EXPECT_TRUE(eventually([&] { return w.held() == 0; }));
  });
}

TEST(TteModel, MacroSeventeensFailuresAreTheServerSessionsOrTheStreamsAndLeaveNothing) {
  ose::test::in_kernel([] {
    FtpWorld w;
    ASSERT_NE(w.tte, nullptr);
    // Nobody listens on this port, so the macro gets its streams and then fails to connect.
    DeadPort dead;
    create_server_side(w.vi, dead.port(), 0x62);
    const std::vector<uint8_t> refused = w.vi.await();
    ASSERT_EQ(code_of(refused), kMacroRtn);
    EXPECT_EQ(stat_of(refused), kNoConnect);
    EXPECT_EQ(msg_word(refused, 6), kNoConnect) << "ServersessStat";
    EXPECT_EQ(msg_word(refused, 3), 0u) << "its streams are gone";
    EXPECT_EQ(msg_word(refused, 5), 0u);
    EXPECT_TRUE(eventually([&] { return w.held() == 0; }));

    // Streams taken until fewer than the macro needs are left.
    std::vector<uint32_t> blocks;
    // Each one-byte write allocates a block with a stream of its own, until none is left and the
    // status is no longer 0.
    for (;;) {
      std::memcpy(w.page.at(3072), "x", 1);
      w.vi.send({command(4, 93, 0x1B, 1), 4, 1u << 8, 0}, w.page.address(3072), kCdma | 1);
      const std::vector<uint8_t> written = w.vi.await();
      if (stat_of(written) != 0) break;
      blocks.push_back(msg_word(written, 3));
    }
    // A stream kept by the refused macro would make this count fall short of the capacity.
    EXPECT_EQ(blocks.size(), c14_stream_capacity(w.model)) << "the refused macro's streams came back";
    // Two streams given back are still too few for the macro, which answers kNoStreamId below.
    for (int i = 0; i < 2; ++i) {
      w.vi.send({command(4, 23, 0x0E, 0xFF), 2, blocks.back(), 0, 0});
      w.vi.await();
      blocks.pop_back();
    }
    TestServer server;
    create_server_side(w.vi, server.port(), 0x63);
    const std::vector<uint8_t> full = w.vi.await();
    EXPECT_EQ(stat_of(full), kNoStreamId);
    EXPECT_EQ(msg_word(full, 2), kNoStreamId) << "ClientStat";
    // Read once without polling: the server is listening, but the macro fails for want of streams
    // and no session comes to be held.
    EXPECT_EQ(w.held(), 0u) << "no server session opened";
  });
}

}  // namespace
}  // namespace hw::c14
