// The SRP's records: an SSL session's stream framed into records, handed
// up in the SRP's GetObject buffers, and read in full where one does not fit.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "hw/c14/c14.h"
#include "model_doubles.h"
#include "ose/arena.h"
#include "ose/bytes.h"
#include "ose/test_kernel.h"

namespace hw::c14 {
namespace {

DleSessionInfo ssl_session(uint32_t id, bool active = false) {
  DleSessionInfo info = {id, 0x045, 7, 9, 0x0A000001, 0x0A000002, 40000, 443, 0x2000};
  info.active = active;
  info.ssl = true;
  info.srpPeHandle = 0x01A45045;
  return info;
}

std::string record(uint8_t type, const std::string& body, uint8_t minor = 1) {
  std::string r = {char(type), 3, char(minor), char(body.size() >> 8), char(body.size() & 0xFF)};
  return r + body;
}

// A handshake message of `length` body bytes in one record.
std::string handshake(uint8_t type, uint32_t length) {
  std::string body = {char(type), char(length >> 16), char(length >> 8), char(length)};
  for (uint32_t i = 0; i < length; ++i) body += char('a' + i % 26);
  return record(22, body);
}

// Pages one after another, each granted to subscriber 5.
class GrantedPages {
 public:
  GrantedPages(C14Model* model, uint32_t pages)
      : bytes_(static_cast<uint8_t*>(ose::arena::alloc_pages(4096 * pages))), size_(4096 * pages) {
    for (uint32_t i = 0; i < pages; ++i) {
      const uint32_t address = ose::toWord32(bytes_ + 4096 * i);
      const uint32_t index = ((address >> 12) & 0x7FF8) | ((address >> 27) & 7);
      ose::put32(c14_map(model, kPageTable + 4 * index, 4), 0, 0x80000005);
    }
  }
  ~GrantedPages() { ose::arena::free_pages(bytes_, size_); }
  uint8_t* at(uint32_t offset) { return bytes_ + offset; }
  uint32_t address(uint32_t offset) { return ose::toWord32(bytes_ + offset); }

 private:
  uint8_t* bytes_;
  size_t size_;
};

void post_srp_goc(Vi& vi, GrantedPage& page, uint32_t offset, uint32_t bytes, uint32_t tag) {
  vi.send({command(kSrpChip, kGetObjC, 0, 0), tag, 5u << 24}, page.address(offset), 1u << 26 | bytes);
}

void feed(C14Model* model, uint32_t session, const std::string& bytes) {
  ASSERT_TRUE(c14_dle_feed(model, session, bytes.data(), bytes.size()));
}

// What a GETOBJR of the SRP says.
struct SrpGor {
  bool first, last, full, ccs, passive;
  uint32_t result, rxLength, stat, recordBytes;
};

SrpGor read_gor(const std::vector<uint8_t>& r) {
  const uint32_t w3 = msg_word(r, 3), w4 = msg_word(r, 4);
  return {bool(w3 >> 31),   bool(w3 >> 30 & 1),   bool(w4 >> 31),       bool(w4 >> 30 & 1),     bool(w3 >> 24 & 1),
          (w3 >> 25) & 0xF, msg_word(r, 6) >> 16, msg_word(r, 7) >> 24, msg_word(r, 7) & 0xFFFF};
}

TEST(SrpModel, HandsUpHandshakeRecordsWholeAndTakesTheChangeCipherSpecItself) {
  ose::test::in_kernel([] {
    C14Model* model = c14_create({9, 2, 1 << 16});
    Vi vi(model, 1);
    GrantedPage page(model);
    const DleSessionInfo info = ssl_session(0x321);
    ASSERT_TRUE(c14_dle_open_session(model, info));
    post_goc(vi, page, 3072, 512, 9);  // a DLE buffer: not the SRP's
    const std::string hello = handshake(1, 60);
    feed(model, info.session, hello.substr(0, 30));
    post_srp_goc(vi, page, 0, 512, 1);
    EXPECT_TRUE(vi.empty()) << "the record is not complete";
    feed(model, info.session, hello.substr(30));
    std::vector<uint8_t> gor = vi.take();
    EXPECT_EQ(code_of(gor), kGetObjR);
    EXPECT_EQ(ose::get32(gor.data(), 8), page.address(0)) << "the SRP's buffer, not the DLE's";
    EXPECT_EQ(msg_word(gor, 1) >> 28, kSrpChip);
    SrpGor g = read_gor(gor);
    EXPECT_TRUE(g.first && g.full && g.passive);
    EXPECT_FALSE(g.last || g.ccs);
    EXPECT_EQ(g.result, kSslOk);
    EXPECT_EQ(g.rxLength, kPreambleBytes + hello.size()) << "the preamble and the record";
    EXPECT_EQ(g.recordBytes, hello.size());
    EXPECT_EQ(g.stat, kSessEstablished);
    EXPECT_EQ(msg_word(gor, 3) & 0xFFFFFF, c14_srp_receive_stream(info.session));
    EXPECT_EQ(msg_word(gor, 4) & 0xFFFFFF, c14_spp_transmit_stream(info.session));
    EXPECT_EQ(msg_word(gor, 5), info.isn + 5) << "the record's body";
    EXPECT_EQ(msg_word(gor, 8), 9u << 24 | 0x045);
    EXPECT_EQ(msg_word(gor, 9), info.session) << "the HIFN session";
    EXPECT_EQ(msg_word(gor, 10), info.srpPeHandle);
    EXPECT_EQ(ose::get16(page.at(0), 10), 443) << "the preamble's local port";
    EXPECT_EQ(std::string(reinterpret_cast<char*>(page.at(kPreambleBytes)), hello.size()), hello);

    // The client's key exchange, CCS and Finished: the key exchange waits
    // for the parser's restart; the CCS goes nowhere, the Finished carries it.
    const std::string kx = handshake(16, 130), finished = handshake(20, 12);
    feed(model, info.session, kx + record(20, "\x01") + finished);
    post_srp_goc(vi, page, 512, 512, 2);
    post_srp_goc(vi, page, 1024, 512, 3);
    EXPECT_TRUE(vi.empty()) << "the parser waits for its restart";
    vi.send({command(kSrpChip, 19, 0x10, 0), 0, info.session, 0, 0x01A45999});
    g = read_gor(vi.take());
    EXPECT_FALSE(g.first || g.ccs);
    EXPECT_TRUE(g.full);
    EXPECT_EQ(g.rxLength, kx.size());
    EXPECT_EQ(std::string(reinterpret_cast<char*>(page.at(512)), kx.size()), kx);
    vi.send({command(kSrpChip, 19, 0x10, 0), 0, info.session, 0, 0x01A45999});
    gor = vi.take();
    g = read_gor(gor);
    EXPECT_TRUE(g.ccs && g.full) << "a ChangeCipherSpec preceded the Finished";
    EXPECT_EQ(std::string(reinterpret_cast<char*>(page.at(1024)), finished.size()), finished);
    EXPECT_EQ(msg_word(gor, 10), 0x01A45999u) << "the handle the restart named";
    EXPECT_EQ(c14_gocs_waiting(model), 1u) << "the DLE's buffer still waits";
    c14_destroy(model);
  });
}

TEST(SrpModel, AnEmptySessionEndsWithOneFirstAndLastObjectOfItsStatus) {
  ose::test::in_kernel([] {
    C14Model* model = c14_create({9, 2, 1 << 16});
    Vi vi(model, 1);
    GrantedPage page(model);
    const DleSessionInfo info = ssl_session(0x77);
    ASSERT_TRUE(c14_dle_open_session(model, info));
    post_srp_goc(vi, page, 0, 512, 1);
    feed(model, info.session, handshake(1, 10).substr(0, 8));  // a record cut by the close
    c14_dle_end(model, info.session);
    const SrpGor g = read_gor(vi.take());
    EXPECT_TRUE(g.first && g.last);
    EXPECT_EQ(g.result, kSslEmpty);
    EXPECT_EQ(g.stat, kSessFinRcv);
    EXPECT_EQ(g.rxLength, 0u) << "no data: what formed no record is dropped";
    EXPECT_EQ(c14_sessions_held(model), 0u);
    c14_destroy(model);
  });
}

TEST(SrpModel, ASessionTheBoxOpenedSaysSoBeforeAnyByte) {
  ose::test::in_kernel([] {
    C14Model* model = c14_create({9, 2, 1 << 16});
    Vi vi(model, 1);
    GrantedPage page(model);
    const DleSessionInfo info = ssl_session(0x78, true);
    ASSERT_TRUE(c14_dle_open_session(model, info));
    post_srp_goc(vi, page, 0, 512, 1);
    SrpGor g = read_gor(vi.take());
    EXPECT_TRUE(g.first);
    EXPECT_FALSE(g.last || g.passive);
    EXPECT_EQ(g.result, kSslNewActiveSession);
    EXPECT_EQ(g.rxLength, 0u);
    // The server's hello comes once the engine restarted the parser.
    const std::string hello = handshake(2, 70);
    feed(model, info.session, hello);
    post_srp_goc(vi, page, 512, 512, 2);
    EXPECT_TRUE(vi.empty());
    vi.send({command(kSrpChip, 19, 0x10, 0), 0, info.session, 0, 0});
    g = read_gor(vi.take());
    EXPECT_FALSE(g.first);
    EXPECT_EQ(g.result, kSslOk);
    EXPECT_EQ(g.rxLength, hello.size()) << "no preamble behind the first object";
    c14_destroy(model);
  });
}

struct Refused {
  const char* what;
  std::string bytes;
  uint32_t result;
};

TEST(SrpModel, RecordsTheSrpRefusesGoUpWithTheirResultAndStopTheParser) {
  const std::vector<Refused> cases = {
      {"record type 24", record(24, "xy"), kSslInvalidRecordType},
      {"record type 19", record(19, "xy"), kSslInvalidRecordType},
      {"version 2.1", std::string("\x16\x02\x01\x00\x02xy", 7), kSslInvalidVersion},
      {"empty record", record(22, ""), kSslInvalidRecordLength},
      {"record beyond 2^14 + 2048", std::string("\x16\x03\x01\x48\x01", 5), kSslInvalidRecordLength},
      {"alert of 3 bytes", record(21, "\x02\x28x"), kSslInvalidCcsAlert},
      {"CCS of 2 bytes", record(20, "\x01\x01"), kSslInvalidCcsAlert},
      {"CCS of byte 2", record(20, "\x02"), kSslInvalidCcsAlert},
      {"two CCS", record(20, "\x01") + record(20, "\x01"), kSslInvalidCcsAlert},
  };
  for (const Refused& c : cases) {
    SCOPED_TRACE(c.what);
    ose::test::in_kernel([&] {
      C14Model* model = c14_create({9, 2, 1 << 16});
      Vi vi(model, 1);
      GrantedPage page(model);
      const DleSessionInfo info = ssl_session(0x79);
      ASSERT_TRUE(c14_dle_open_session(model, info));
      post_srp_goc(vi, page, 0, 512, 1);
      post_srp_goc(vi, page, 512, 512, 2);
      feed(model, info.session, c.bytes + handshake(1, 10));
      const SrpGor g = read_gor(vi.take());
      EXPECT_EQ(g.result, c.result);
      EXPECT_FALSE(g.full);
      vi.send({command(kSrpChip, 19, 0x10, 0), 0, info.session, 0, 0});
      EXPECT_TRUE(vi.empty()) << "no record behind a refused one";
      c14_dle_end(model, info.session);
      EXPECT_TRUE(read_gor(vi.take()).last) << "the close still goes up";
      c14_destroy(model);
    });
  }
}

TEST(SrpModel, AnAlertAndUnexpectedDataGoUpAsTheyCame) {
  ose::test::in_kernel([] {
    C14Model* model = c14_create({9, 2, 1 << 16});
    Vi vi(model, 1);
    GrantedPage page(model);
    const DleSessionInfo info = ssl_session(0x7A);
    ASSERT_TRUE(c14_dle_open_session(model, info));
    post_srp_goc(vi, page, 0, 512, 1);
    post_srp_goc(vi, page, 512, 512, 2);
    const std::string data = record(23, "early data"), alert = record(21, std::string("\x01\x00", 2), 0);
    feed(model, info.session, data + alert);
    SrpGor g = read_gor(vi.take());
    EXPECT_TRUE(g.full);
    EXPECT_EQ(g.result, kSslOk);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(page.at(kPreambleBytes)), data.size()), data);
    vi.send({command(kSrpChip, 19, 0x10, 0), 0, info.session, 0, 0});
    g = read_gor(vi.take());
    EXPECT_TRUE(g.full) << "an SSL 3.0 alert";
    EXPECT_EQ(std::string(reinterpret_cast<char*>(page.at(512)), alert.size()), alert);
    c14_destroy(model);
  });
}

TEST(SrpModel, AnSsl2HelloOpeningTheSessionGoesUpWhole) {
  ose::test::in_kernel([] {
    C14Model* model = c14_create({9, 2, 1 << 16});
    Vi vi(model, 1);
    GrantedPage page(model);
    const DleSessionInfo info = ssl_session(0x7B);
    ASSERT_TRUE(c14_dle_open_session(model, info));
    post_srp_goc(vi, page, 0, 512, 1);
    std::string hello = std::string("\x80\x2E\x01\x03\x01\x00\x15\x00\x00\x00\x10", 11);
    hello += std::string(21, '\x05') + std::string(16, 'c');
    feed(model, info.session, hello);
    const SrpGor g = read_gor(vi.take());
    EXPECT_TRUE(g.full);
    EXPECT_EQ(g.result, kSslOk);
    EXPECT_EQ(g.recordBytes, hello.size());
    c14_destroy(model);
  });
}

// A 16 kB ClientHello: twice the session's window, four times the buffer.
TEST(SrpModel, ARecordBeyondTheBufferGoesUpInPartAndIsReadInFullAsItComes) {
  ose::test::in_kernel([] {
    C14Model* model = c14_create({9, 2, 1 << 16});
    Vi vi(model, 1);
    GrantedPage page(model);
    GrantedPages big(model, 5);
    const DleSessionInfo info = ssl_session(0x7C);
    ASSERT_TRUE(c14_dle_open_session(model, info));
    post_srp_goc(vi, page, 0, 2048, 1);
    const std::string hello = handshake(1, 16380);
    feed(model, info.session, hello.substr(0, 6000));
    std::vector<uint8_t> gor = vi.take();
    SrpGor g = read_gor(gor);
    EXPECT_FALSE(g.full) << "the partial form";
    EXPECT_EQ(g.result, kSslOk);
    EXPECT_EQ(g.rxLength, 2048u);
    EXPECT_EQ(g.recordBytes, hello.size());
    EXPECT_EQ(std::string(reinterpret_cast<char*>(page.at(kPreambleBytes)), 2028), hello.substr(0, 2028));

    // The engine reads the message behind the record's header into a
    // buffer of its own.
    const uint32_t count = 16384;
    vi.send({command(4, kReadStreamC, 0, count), 0, msg_word(gor, 3) & 0xFFFFFF, msg_word(gor, 5)}, big.address(5),
            1u << 26 | count);
    EXPECT_TRUE(vi.empty()) << "the read waits for its bytes";
    // The rest comes in pieces the window can take as the read frees it.
    for (size_t at = 6000; at < hello.size(); at += 4000) feed(model, info.session, hello.substr(at, 4000));
    const std::vector<uint8_t> read = vi.take();
    EXPECT_EQ(code_of(read), kReadStreamC + 32);
    EXPECT_EQ(stat_of(read), 0u);
    EXPECT_EQ(msg_word(read, 0) & 0xFFFF, count);
    EXPECT_EQ(msg_word(read, 3), info.isn + 5);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(big.at(5)), count), hello.substr(5));

    // The next record waits for the parser's restart, which goes behind this one.
    const std::string kx = handshake(16, 40);
    feed(model, info.session, kx);
    post_srp_goc(vi, page, 2048, 512, 2);
    vi.send({command(kSrpChip, 19, 0x10, 0), 0, info.session, 0, 0});
    gor = vi.take();
    EXPECT_EQ(msg_word(gor, 5), info.isn + hello.size() + 5);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(page.at(2048)), kx.size()), kx);
    c14_destroy(model);
  });
}

TEST(SrpModel, AReadIsRefusedWhatItCannotTakeAndEndsWhenThePeerCloses) {
  ose::test::in_kernel([] {
    C14Model* model = c14_create({9, 2, 1 << 16});
    Vi vi(model, 1);
    GrantedPage page(model);
    const DleSessionInfo info = ssl_session(0x7D);
    ASSERT_TRUE(c14_dle_open_session(model, info));
    post_srp_goc(vi, page, 0, 256, 1);
    const std::string hello = handshake(1, 1000);
    feed(model, info.session, hello.substr(0, 600));
    const std::vector<uint8_t> gor = vi.take();
    const uint32_t stream = msg_word(gor, 3) & 0xFFFFFF;
    const uint32_t sn = msg_word(gor, 5);
    auto read = [&](uint32_t toStream, uint32_t from, uint32_t count, uint32_t descriptor, uint32_t offset) {
      vi.send({command(4, kReadStreamC, 0, count), 0, toStream, from}, page.address(offset), descriptor);
      return vi.take();
    };
    EXPECT_EQ(stat_of(read(c14_spp_transmit_stream(info.session), sn, 100, 1u << 26 | 100, 1024)), kStatNoStream);
    EXPECT_EQ(stat_of(read(stream, sn, 100, 100, 1024)), kStatBadLength) << "no rDma";
    EXPECT_EQ(stat_of(read(stream, sn, 100, 1u << 26 | 99, 1024)), kStatBadLength) << "a buffer too short";
    EXPECT_EQ(stat_of(read(stream, sn - 10, 100, 1u << 26 | 100, 1024)), kStatBadLength) << "bytes gone";
    vi.send({command(4, kReadStreamC, 0, 1004), 0, stream, sn}, 0x1000, 1u << 26 | 1004);
    EXPECT_EQ(stat_of(vi.take()), kStatDmaFault);
    vi.send({command(4, kReadStreamC, 0, 1004), 0, stream, sn}, page.address(1024), 1u << 26 | 1004);
    EXPECT_TRUE(vi.empty());
    c14_dle_end(model, info.session);
    const std::vector<uint8_t> cut = vi.take();
    EXPECT_EQ(stat_of(cut), kStatTargetSession) << "the peer closed before the record's end";
    EXPECT_EQ(msg_word(cut, 0) & 0xFFFF, 595u) << "what came";
    c14_destroy(model);
  });
}

// What the SRP wrote to the session's peer.
std::string sent_to(C14Model* model, uint32_t session) {
  std::string out(kDleSessionBytes, '\0');
  out.resize(c14_dle_sent(model, session, reinterpret_cast<uint8_t*>(out.data()), out.size()));
  return out;
}

constexpr uint32_t kMacroDescriptor1 = 1u << 27 | 1u << 16;  // cDma, macro 1
constexpr uint32_t kMacroDescriptor7 = 1u << 27 | 7u << 16;

TEST(SrpModel, WriteMacroOneFramesHandshakeMessagesOrSendsTheFinishedBehindACcs) {
  ose::test::in_kernel([] {
    C14Model* model = c14_create({9, 2, 1 << 16});
    Vi vi(model, 1);
    GrantedPage page(model);
    const DleSessionInfo info = ssl_session(0x80);
    ASSERT_TRUE(c14_dle_open_session(model, info));
    const std::string hello = std::string("\x02\x00\x00\x46", 4) + std::string(70, 's');
    std::memcpy(page.at(0), hello.data(), hello.size());
    const uint32_t tx = c14_spp_transmit_stream(info.session);
    const uint32_t count = uint32_t(hello.size());
    vi.send({count, 0, 1u << 3 | 1, info.session, tx, 0, count}, page.address(0), kMacroDescriptor1 | count);
    std::vector<uint8_t> r = vi.take();
    EXPECT_EQ(code_of(r), 63u) << "the macro's return";
    EXPECT_EQ(stat_of(r), 0u);
    EXPECT_EQ(msg_word(r, 3), 0u) << "WsStat";
    EXPECT_EQ(msg_word(r, 4), count) << "WsLength";
    EXPECT_EQ(msg_word(r, 5), 0u) << "SsStat";
    EXPECT_EQ(sent_to(model, info.session), record(22, hello));

    // SSL 3.0, with the change of cipher: a CCS record, then the Finished
    // record as it came.
    const std::string finished = record(22, std::string(40, 'F'), 0);
    std::memcpy(page.at(512), finished.data(), finished.size());
    const uint32_t fin = uint32_t(finished.size());
    vi.send({fin, 0, 1u << 1, info.session, tx, count, count + fin}, page.address(512), kMacroDescriptor1 | fin);
    EXPECT_EQ(stat_of(vi.take()), 0u);
    EXPECT_EQ(sent_to(model, info.session), record(22, hello) + record(20, "\x01", 0) + finished);

    // Refused: no data, a session that is not the SRP's, DMA not granted.
    vi.send({count, 0, 1, info.session, tx, 0, count}, page.address(0), 1u << 16 | count);
    EXPECT_EQ(stat_of(vi.take()), kStatBadLength) << "no cDma";
    vi.send({count, 0, 1, 0x99, tx, 0, count}, page.address(0), kMacroDescriptor1 | count);
    r = vi.take();
    EXPECT_EQ(stat_of(r), kStatTargetSession);
    EXPECT_EQ(msg_word(r, 5), kStatTargetSession) << "SsStat";
    vi.send({count, 0, 1, info.session, tx, 0, count}, 0x1000, kMacroDescriptor1 | count);
    EXPECT_EQ(stat_of(vi.take()), kStatDmaFault);
    vi.send({count, 0, 1, info.session, tx, 0, count}, page.address(0), 1u << 27 | 2u << 16 | count);
    EXPECT_EQ(stat_of(vi.take()), kStatBadCode) << "a macro the model does not carry out";
    c14_destroy(model);
  });
}

TEST(SrpModel, WriteMacroSevenSendsBothPartsAndRestartsTheParser) {
  ose::test::in_kernel([] {
    C14Model* model = c14_create({9, 2, 1 << 16});
    Vi vi(model, 1);
    GrantedPage page(model);
    const DleSessionInfo info = ssl_session(0x81);
    ASSERT_TRUE(c14_dle_open_session(model, info));
    // The certificate and ServerHelloDone in the shared stream memory.
    const std::string shared = "xx" + std::string("\x0b\x00\x00\x05", 4) + "certs" + std::string("\x0e\x00\x00\x00", 4);
    std::memcpy(page.at(1024), shared.data(), shared.size());
    const uint32_t bytes = uint32_t(shared.size());
    vi.send({command(4, 93, 0, bytes), 0x11, 1u << 8, 0}, page.address(1024), 1u << 27 | bytes);
    const uint32_t stream = msg_word(vi.take(), 3) & 0xFFFFFF;
    // The client's hello went up; the server's answer restarts the parser.
    post_srp_goc(vi, page, 0, 512, 1);
    post_srp_goc(vi, page, 2048, 512, 2);
    feed(model, info.session, handshake(1, 40) + handshake(16, 20));
    vi.take();
    const std::string hello = std::string("\x02\x00\x00\x03", 4) + "abc";
    std::memcpy(page.at(512), hello.data(), hello.size());
    const uint32_t count = uint32_t(hello.size());
    const uint32_t tx = c14_spp_transmit_stream(info.session);
    vi.send({tx, 0, count, 1u << 3 | 1u << 11 | 1u << 10, info.session, stream, 2, bytes, 0, count, 0},
            page.address(512), kMacroDescriptor7 | count);
    const std::vector<uint8_t> r = vi.take();
    EXPECT_EQ(code_of(r), 63u);
    EXPECT_EQ(stat_of(r), 0u);
    EXPECT_EQ(msg_word(r, 3), 0u) << "SsStat";
    EXPECT_EQ(msg_word(r, 5), count) << "WsLength";
    EXPECT_EQ(msg_word(r, 6), 0u) << "Ss2Stat";
    EXPECT_EQ(msg_word(r, 7), 0u) << "ReStat";
    EXPECT_EQ(sent_to(model, info.session), record(22, hello) + record(22, shared.substr(2)));
    const SrpGor g = read_gor(vi.take());
    EXPECT_EQ(g.recordBytes, 29u) << "the client's key exchange: the parser restarted";

    // A shared range beyond its stream is refused, the first part still sent.
    vi.send({tx, 0, count, 1u << 3, info.session, stream, 0, bytes + 1, 0, count, 0}, page.address(512),
            kMacroDescriptor7 | count);
    const std::vector<uint8_t> beyond = vi.take();
    EXPECT_EQ(stat_of(beyond), kStatBadLength);
    EXPECT_EQ(msg_word(beyond, 6), kStatBadLength) << "Ss2Stat";
    c14_destroy(model);
  });
}

}  // namespace
}  // namespace hw::c14
