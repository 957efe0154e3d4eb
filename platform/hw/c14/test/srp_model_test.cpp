// The SRP's records: an SSL session's stream framed into records, handed
// up in the SRP's GetObject buffers, and read in full where one does not fit.
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/provider.h>

#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "hw/c14/c14.h"
#include "hw/c14/tte.h"
#include "hw/crypto/hifn.h"
#include "model_doubles.h"
#include "ose/arena.h"
#include "ose/bytes.h"
#include "ose/test_kernel.h"
#include "tte_peers.h"

namespace hw::c14 {
namespace {

DleSessionInfo ssl_session(uint32_t id, bool active = false) {
  DleSessionInfo info = {id, 0x045, 7, 9, 0x0A000001, 0x0A000002, 40000, 443, 0x2000};
  info.active = active;
  info.ssl = true;
  info.srpPeHandle = 0x01A45045;
  info.subscriber = kSubscriber;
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
    EXPECT_EQ(msg_word(gor, 9), 0u) << "the HIFN session: the first of the SRP's";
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

// The roads of a session's objects: the DLE's header blocks, the SRP's
// records, each into the GetObject buffers posted to its chip.
struct ObjectRoad {
  const char* name;
  uint32_t chip;
  bool ssl;
};

// The GETOBJRs among what the VI's ring holds.
std::vector<std::vector<uint8_t>> objects_on(Vi& vi) {
  std::vector<std::vector<uint8_t>> objects;
  for (std::vector<uint8_t>& record : vi.take_all())
    if (code_of(record) == kGetObjR) objects.push_back(std::move(record));
  return objects;
}

// Two subscribers (two vSwitches' forwarding processes) on one card: a
// session's object goes only into a GetObject buffer its own subscriber's
// VI posted, the oldest first, answered on that VI; while none of its own
// waits its object waits too, however old another subscriber's buffer is,
// and goes once its subscriber posts one.
TEST(SrpModel, EachSubscribersObjectsGoOnlyIntoItsOwnBuffersInTheOrderPosted) {
  constexpr uint32_t kOther = kSubscriber + 1;
  for (const ObjectRoad road :
       {ObjectRoad{"the DLE's header blocks", kDleChip, false}, ObjectRoad{"the SRP's records", kSrpChip, true}}) {
    SCOPED_TRACE(road.name);
    ose::test::in_kernel([&] {
      C14Model* model = c14_create({9, 3, 1 << 16});
      Vi mine(model, 1, 0, 3, kSubscriber), others(model, 2, 0, 3, kOther);
      // One page for both, granted to every subscriber (the table grants
      // 32 KiB an entry); mine from its start, the other's from its half.
      GrantedPage page(model, kSharedPage);
      constexpr uint32_t kOthers = 2048;
      const auto post = [&](Vi& vi, uint32_t subscriber, uint32_t offset, uint32_t tag) {
        vi.send({command(road.chip, kGetObjC, 0, 0), tag, subscriber << 24}, page.address(offset), 1u << 26 | 512);
      };
      const auto open = [&](uint32_t id, uint32_t subscriber) {
        DleSessionInfo info = ssl_session(id);
        info.ssl = road.ssl;
        info.subscriber = subscriber;
        ASSERT_TRUE(c14_dle_open_session(model, info));
      };
      // The n-th object of a session: a request, or a handshake record.
      const auto object = [&](uint32_t n) {
        return road.ssl ? handshake(1, 20 + n) : "GET /" + std::to_string(n) + " HTTP/1.1\r\n\r\n";
      };
      const auto ask_next = [&](Vi& vi, uint32_t session) {
        if (road.ssl)
          vi.send({command(kSrpChip, 19, 0x10, 0), 0, session, 0, 0x01A45045});
        else
          restart(vi, session, 0);
      };
      // The object went into the buffer at `offset` of `page` tagged `tag`.
      const auto landed = [&](const std::vector<std::vector<uint8_t>>& gors, uint32_t offset, uint32_t tag,
                              const std::string& bytes) {
        ASSERT_EQ(gors.size(), 1u);
        EXPECT_EQ(msg_word(gors[0], 1) & 0x0FFFFFFF, tag);
        EXPECT_EQ(ose::get32(gors[0].data(), 8), page.address(offset)) << "the buffer's own record";
        const uint32_t preamble = msg_word(gors[0], 3) >> 31 ? kPreambleBytes : 0;
        const uint32_t at = offset + preamble + (road.ssl ? 0 : msg_word(gors[0], 5) & 7);
        EXPECT_EQ(std::string(reinterpret_cast<char*>(page.at(at)), bytes.size()), bytes);
      };
      open(0x51, kSubscriber);
      open(0x61, kOther);
      post(others, kOther, kOthers, 0x61);
      post(mine, kSubscriber, 0, 0x51);
      post(mine, kSubscriber, 512, 0x52);

      feed(model, 0x51, object(1));
      landed(objects_on(mine), 0, 0x51, object(1));
      EXPECT_TRUE(objects_on(others).empty()) << "the other subscriber's older buffer took nothing";
      feed(model, 0x61, object(1));
      landed(objects_on(others), kOthers, 0x61, object(1));
      EXPECT_TRUE(objects_on(mine).empty());
      ask_next(mine, 0x51);
      feed(model, 0x51, object(2));
      landed(objects_on(mine), 512, 0x52, object(2));

      // The other subscriber has no buffer left: its object waits beside mine.
      post(mine, kSubscriber, 1024, 0x53);
      ask_next(others, 0x61);
      feed(model, 0x61, object(2));
      EXPECT_TRUE(objects_on(mine).empty()) << "my buffer took the other subscriber's object";
      EXPECT_TRUE(objects_on(others).empty());
      EXPECT_EQ(c14_gocs_waiting(model), 1u);
      post(others, kOther, kOthers + 512, 0x62);
      landed(objects_on(others), kOthers + 512, 0x62, object(2));
      EXPECT_EQ(c14_gocs_waiting(model), 1u) << "mine still waits";
      ask_next(mine, 0x51);
      feed(model, 0x51, object(3));
      landed(objects_on(mine), 1024, 0x53, object(3));

      // Each subscriber's room is its own: with my share full another
      // GetObject buffer of mine is refused, the other subscriber's kept.
      for (uint32_t tag = 0x100; tag < 0x100 + kGocDepth; ++tag) post(mine, kSubscriber, 1536, tag);
      EXPECT_TRUE(mine.empty()) << "my share is kept whole";
      post(mine, kSubscriber, 1536, 0x200);
      EXPECT_EQ(stat_of(mine.take()), kStatBadLength) << "beyond my share";
      post(others, kOther, kOthers + 1024, 0x63);
      EXPECT_TRUE(others.empty()) << "the other subscriber's buffer is kept beside my full share";
      EXPECT_EQ(c14_gocs_waiting(model), kGocDepth + 1);
      c14_destroy(model);
    });
  }
}

// Only SSL sessions take the SRP's buffers, from a pool of its own: with
// the pool taken another SSL session is refused while plain ones open, and
// the SSL sessions that go give theirs back.
// The HIFN holds a context for each of the SRP's sessions, not for each of
// the DLE's: an SSL session's HIFN session is the place of its SRP buffers,
// however many plain sessions came before it (named by its slot, an SSL
// session behind a thousand others found no context to install).
TEST(SrpModel, AnSslSessionsHifnSessionIsItsPlaceAmongTheSrpsNotItsSlot) {
  ose::test::in_kernel([] {
    C14Model* model = c14_create({9, 2, 1 << 16});
    Vi vi(model, 1);
    GrantedPage page(model);
    for (uint32_t id = 0x100; id < 0x105; ++id) {
      DleSessionInfo plain = ssl_session(id);
      plain.ssl = false;
      ASSERT_TRUE(c14_dle_open_session(model, plain));
    }
    const std::string hello = handshake(1, 60);
    for (const uint32_t id : {0x321u, 0x322u}) {
      ASSERT_TRUE(c14_dle_open_session(model, ssl_session(id)));
      post_srp_goc(vi, page, 512 * (id - 0x321), 512, 1);
      feed(model, id, hello);
      const std::vector<uint8_t> gor = vi.take();
      ASSERT_EQ(code_of(gor), kGetObjR);
      EXPECT_EQ(msg_word(gor, 9), id - 0x321) << "session " << id << ": its SRP buffers' place";
    }
    c14_destroy(model);
  });
}

TEST(SrpModel, SslSessionsTakeTheSrpsBuffersFromAPoolPlainSessionsLeave) {
  ose::test::in_kernel([] {
    OwnedModel owned(kSrpSessions + 4);
    C14Model* model = owned.model;
    DleSessionInfo plain = ssl_session(kSrpSessions + 1);
    plain.ssl = false;
    ASSERT_TRUE(c14_dle_open_session(model, plain)) << "a plain session before the SSL ones";
    for (uint32_t id = 1; id <= kSrpSessions; ++id) {
      DleSessionInfo info = ssl_session(id);
      info.subscriber = 1;
      ASSERT_TRUE(c14_dle_open_session(model, info)) << "SSL session " << id;
    }
    EXPECT_FALSE(c14_dle_open_session(model, ssl_session(kSrpSessions + 2))) << "every SRP buffer taken";
    plain.session = kSrpSessions + 3;
    EXPECT_TRUE(c14_dle_open_session(model, plain)) << "a plain session takes none";
    EXPECT_EQ(c14_sessions_held(model), kSrpSessions + 2);
    EXPECT_EQ(c14_subscriber_reset(model, 1), kSrpSessions);
    EXPECT_TRUE(c14_dle_open_session(model, ssl_session(kSrpSessions + 2))) << "the buffers came back";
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
    // the crypto device sealed (a record's body) as one handshake record,
    // not framed again as a message.
    const std::string finished(40, 'F');
    std::memcpy(page.at(512), finished.data(), finished.size());
    const uint32_t fin = uint32_t(finished.size());
    vi.send({fin, 0, 1u << 1, info.session, tx, count, count + fin}, page.address(512), kMacroDescriptor1 | fin);
    EXPECT_EQ(stat_of(vi.take()), 0u);
    EXPECT_EQ(sent_to(model, info.session), record(22, hello) + record(20, "\x01", 0) + record(22, finished, 0));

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
    vi.send({command(4, 93, 1, bytes), 0x11, 1u << 8, 0}, page.address(1024), 1u << 27 | bytes);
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

// The bulk cipher: a peer that holds the same keys, sealing and opening
// records with OpenSSL (RC4 and single DES from its legacy provider).
struct Suite {
  const char* what;
  uint32_t templateWord;  // the HIFN's template
  const char* cipher;     // OpenSSL's name
  uint32_t keyBytes, blockBytes;
  bool md5;
  bool ssl3;
};
const Suite kSuites[] = {
    {"RC4 with MD5 on SSL 3.0", 0, "RC4", 16, 0, true, true},
    {"RC4 with MD5", 1, "RC4", 16, 0, true, false},
    {"RC4 with SHA-1", 2, "RC4", 16, 0, false, false},
    {"DES with SHA-1", 3, "DES-CBC", 8, 8, false, false},
    {"DES with SHA-1 on SSL 3.0", 3, "DES-CBC", 8, 8, false, true},
    {"triple DES with SHA-1", 4, "DES-EDE3-CBC", 24, 8, false, false},
    {"AES-128 with SHA-1", 5, "AES-128-CBC", 16, 16, false, false},
};

using Bytes = std::vector<uint8_t>;

Bytes cat_bytes(const Bytes& a, const Bytes& b) {
  Bytes out = a;
  out.insert(out.end(), b.begin(), b.end());
  return out;
}

Bytes pattern(size_t n, uint8_t first) {
  Bytes b(n);
  for (size_t i = 0; i < n; ++i) b[i] = uint8_t(first + 7 * i);
  return b;
}

// One direction's keys, as the handshake leaves them, and OpenSSL's cipher
// over them (its chaining or RC4 state carried from record to record).
struct Direction {
  Bytes key, iv, macSecret;
  uint64_t seq = 1;  // behind the Finished
  EVP_CIPHER_CTX* ctx = nullptr;
};

class Peer {
 public:
  explicit Peer(const Suite& suite) : s(suite) {
    static OSSL_PROVIDER* const legacy = OSSL_PROVIDER_load(nullptr, "legacy");
    static OSSL_PROVIDER* const deflt = OSSL_PROVIDER_load(nullptr, "default");
    EXPECT_TRUE(legacy != nullptr && deflt != nullptr);
    for (int d = 0; d < 2; ++d) {
      Direction& dir = d == 0 ? out : in;
      dir.key = pattern(s.keyBytes, uint8_t(0x11 + d));
      dir.iv = pattern(s.blockBytes, uint8_t(0x51 + d));
      dir.macSecret = pattern(s.md5 ? 16 : 20, uint8_t(0x91 + d));
      EVP_CIPHER* cipher = EVP_CIPHER_fetch(nullptr, s.cipher, nullptr);
      dir.ctx = EVP_CIPHER_CTX_new();
      EXPECT_EQ(
          EVP_CipherInit_ex2(dir.ctx, cipher, dir.key.data(), s.blockBytes ? dir.iv.data() : nullptr, d == 0, nullptr),
          1);
      EVP_CIPHER_CTX_set_padding(dir.ctx, 0);
      EVP_CIPHER_free(cipher);
    }
  }
  ~Peer() {
    EVP_CIPHER_CTX_free(out.ctx);
    EVP_CIPHER_CTX_free(in.ctx);
  }
  uint16_t version() const { return s.ssl3 ? 0x0300 : 0x0301; }

  Bytes mac(uint64_t seq, const Bytes& secret, uint8_t type, const Bytes& data) const {
    Bytes head(8);
    for (int i = 0; i < 8; ++i) head[i] = uint8_t(seq >> (56 - 8 * i));
    head.push_back(type);
    const EVP_MD* md = s.md5 ? EVP_md5() : EVP_sha1();
    Bytes result(EVP_MD_get_size(md));
    unsigned n = 0;
    if (!s.ssl3) {
      head.insert(head.end(), {3, 1, uint8_t(data.size() >> 8), uint8_t(data.size())});
      head.insert(head.end(), data.begin(), data.end());
      HMAC(md, secret.data(), int(secret.size()), head.data(), head.size(), result.data(), &n);
      return result;
    }
    // SSL 3.0: hash(secret, pad2, hash(secret, pad1, seq, type, length, data)).
    head.insert(head.end(), {uint8_t(data.size() >> 8), uint8_t(data.size())});
    const size_t pad = s.md5 ? 48 : 40;
    Bytes inner = secret;
    inner.insert(inner.end(), pad, 0x36);
    inner.insert(inner.end(), head.begin(), head.end());
    inner.insert(inner.end(), data.begin(), data.end());
    Bytes innerHash(result.size());
    EVP_Digest(inner.data(), inner.size(), innerHash.data(), &n, md, nullptr);
    Bytes outer = secret;
    outer.insert(outer.end(), pad, 0x5C);
    outer.insert(outer.end(), innerHash.begin(), innerHash.end());
    EVP_Digest(outer.data(), outer.size(), result.data(), &n, md, nullptr);
    return result;
  }
  static Bytes crypt(Direction& d, Bytes bytes) {
    int n = 0;
    EXPECT_EQ(EVP_CipherUpdate(d.ctx, bytes.data(), &n, bytes.data(), int(bytes.size())), 1);
    EXPECT_EQ(size_t(n), bytes.size());
    return bytes;
  }
  // A record to the appliance: `tamperAt` changes that byte from the
  // plaintext's end (the MAC or the padding) before encryption;
  // `extraBlocks` whole blocks more of padding.
  Bytes seal(uint8_t type, const Bytes& data, int tamperAt = -1, uint32_t extraBlocks = 0) {
    Bytes plain = data;
    const Bytes tag = mac(out.seq++, out.macSecret, type, data);
    plain.insert(plain.end(), tag.begin(), tag.end());
    if (s.blockBytes != 0) {
      const uint8_t pad = uint8_t(s.blockBytes - 1 - plain.size() % s.blockBytes + extraBlocks * s.blockBytes);
      plain.insert(plain.end(), pad + 1u, pad);
    }
    if (tamperAt >= 0) plain[plain.size() - 1 - size_t(tamperAt)] ^= 0x40;
    const Bytes body = crypt(out, plain);
    Bytes record = {type, 3, uint8_t(s.ssl3 ? 0 : 1), uint8_t(body.size() >> 8), uint8_t(body.size())};
    record.insert(record.end(), body.begin(), body.end());
    return record;
  }
  // A record from the appliance opened: its data, the MAC and padding checked.
  Bytes open(const Bytes& record, uint8_t type) {
    EXPECT_GE(record.size(), 5u);
    EXPECT_EQ(record[0], type);
    EXPECT_EQ(ose::get16(record.data(), 1), version());
    const Bytes plain = crypt(in, Bytes(record.begin() + 5, record.end()));
    size_t end = plain.size();
    if (s.blockBytes != 0) end -= plain.back() + 1u;
    const size_t macBytes = s.md5 ? 16 : 20;
    Bytes data(plain.begin(), plain.begin() + (end - macBytes));
    EXPECT_EQ(Bytes(plain.begin() + (end - macBytes), plain.begin() + end), mac(in.seq++, in.macSecret, type, data));
    return data;
  }

  const Suite& s;
  Direction out, in;  // to the appliance (its receiving half) and from it
};

// RC4's key schedule: the state a key starts from.
Bytes rc4_state(const Bytes& key) {
  Bytes state(256);
  for (int i = 0; i < 256; ++i) state[i] = uint8_t(i);
  for (int i = 0, j = 0; i < 256; ++i) {
    j = (j + state[i] + key[i % key.size()]) & 0xFF;
    std::swap(state[i], state[j]);
  }
  state.resize(264, 0);  // i and j: 0
  return state;
}

// The HIFN with the peer's keys installed as the session's context (id 0):
// the appliance sends with the peer's receiving keys, receives with its
// sending ones.
struct InstalledHifn {
  crypto::Hifn hifn{4};
  uint8_t* material = static_cast<uint8_t*>(ose::arena::alloc_pages(4096));
  explicit InstalledHifn(const Peer& peer) {
    uint8_t request[crypto::kHifnInstallBytes] = {};
    uint8_t* writeBack = material + 4000;
    std::memset(writeBack, 0xFF, 16);
    uint32_t frags = 0, at = 0;
    const auto add = [&](const Bytes& bytes, uint32_t offset) {
      std::memcpy(material + at, bytes.data(), bytes.size());
      ose::put32(request, 12 + 12 * frags, uint32_t(bytes.size()));
      ose::put32(request, 16 + 12 * frags, ose::toWord32(material + at));
      ose::put32(request, 20 + 12 * frags, offset);
      ++frags;
      at += uint32_t(bytes.size() + 7) & ~7u;
    };
    const uint8_t* tmpl = hifn.template_bytes(peer.s.templateWord);
    add(Bytes(tmpl, tmpl + 1024), 0);
    const Direction* halves[2] = {&peer.in, &peer.out};
    for (uint32_t half = 0; half < 2; ++half) {
      const Direction& d = *halves[half];
      const uint32_t base = 512 * half;
      if (peer.s.blockBytes == 0) {
        add(rc4_state(d.key), base + 32);
      } else {
        add(d.key, base + 264);
        add(d.iv, base + (peer.s.blockBytes == 16 ? 280 : 288));
      }
      Bytes seq(8, 0);
      seq[7] = uint8_t(d.seq);
      add(seq, base + 344);
      add(d.macSecret, base + 364);
    }
    ose::put32(request, 0, 0);
    ose::put32(request, 8, ose::toWord32(writeBack));
    ose::put32(request, 120, frags);
    std::vector<uint8_t> reply;
    EXPECT_TRUE(hifn.control(crypto::kHifnInstall, request, sizeof request, &reply));
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (__atomic_load_n(reinterpret_cast<uint32_t*>(writeBack + 12), __ATOMIC_ACQUIRE) != 0 &&
           std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::microseconds(100));
    EXPECT_EQ(ose::get32(writeBack, 12), 0u) << "the HIFN took the context";
  }
  ~InstalledHifn() { ose::arena::free_pages(material, 4096); }
};

constexpr uint32_t kDlePeHandle = 0x00345045;  // policy 0x345, service 0x045
constexpr uint32_t kEnables = 1u << 11 | 1u << 10;

// A session past its handshake (records of the suite's version written),
// the context installed, an SRP and a DLE buffer posted and the parser
// restarted with both directions enabled.
struct Deciphering {
  C14Model* model = c14_create({9, 2, 1 << 16});
  Vi vi{model, 1};
  GrantedPage page{model};
  DleSessionInfo info = ssl_session(0x90);
  Peer peer;
  InstalledHifn hifn{peer};
  size_t sentBefore = 0;

  explicit Deciphering(const Suite& s) : peer(s) {
    EXPECT_TRUE(c14_dle_open_session(model, info));
    c14_srp_use_hifn(model, hifn.hifn.context(0), 4);
    const std::string hello = std::string("\x02\x00\x00\x02", 4) + "ok";
    std::memcpy(page.at(2048), hello.data(), hello.size());
    const uint32_t n = uint32_t(hello.size());
    vi.send({n, 0, s.ssl3 ? 0u : 1u << 3, info.session, c14_spp_transmit_stream(info.session), 0, n},
            page.address(2048), kMacroDescriptor1 | n);
    EXPECT_EQ(stat_of(vi.take()), 0u);
    sentBefore = sent_to(model, info.session).size();
    post_srp_goc(vi, page, 0, 512, 1);
    post_goc(vi, page, 512, 512, 2);
    vi.send({command(kSrpChip, 19, 0x10, kEnables), 0, info.session, 0, kDlePeHandle});
  }
  ~Deciphering() { c14_destroy(model); }
  void feed(const Bytes& bytes) { ASSERT_TRUE(c14_dle_feed(model, info.session, bytes.data(), bytes.size())); }
  // What the appliance sent since the handshake.
  Bytes sent() {
    const std::string all = sent_to(model, info.session);
    return Bytes(all.begin() + long(sentBefore), all.end());
  }
};

// A word of a group's SRP counter block, and a byte count (two words).
uint32_t srp_stat(C14Model* model, uint32_t group, SrpStat word) {
  return ose::get32(c14_register(model, kSrpStats + 32 * group + 4 * word, 4), 0);
}
uint64_t srp_bytes(C14Model* model, uint32_t group, SrpStat highWord) {
  return uint64_t(srp_stat(model, group, highWord)) << 32 | srp_stat(model, group, SrpStat(highWord + 1));
}

// Records opened and sealed count in the SslStatGroup of the session's SRP
// handle (0x45 of 0x01A45045), with their plaintext bytes.
TEST(SrpModel, OnceTheCipherIsInstalledRecordsAreOpenedForTheDleAndWhatIsSentIsSealed) {
  ose::test::in_kernel([] {
    for (const Suite& s : kSuites) {
      SCOPED_TRACE(s.what);
      Deciphering d(s);
      EXPECT_TRUE(d.vi.empty());
      // A request in two records, the second cut across two feeds.
      const std::string request = "GET / HTTP/1.1\r\nHost: a\r\n\r\n";
      const Bytes first = d.peer.seal(23, Bytes(request.begin(), request.begin() + 9));
      const Bytes second = d.peer.seal(23, Bytes(request.begin() + 9, request.end()));
      d.feed(cat_bytes(first, Bytes(second.begin(), second.begin() + 3)));
      EXPECT_TRUE(d.vi.empty()) << "no header block yet";
      d.feed(Bytes(second.begin() + 3, second.end()));
      const std::vector<uint8_t> r = d.vi.take();
      EXPECT_EQ(code_of(r), kGetObjR);
      EXPECT_EQ(msg_word(r, 1) >> 28, 2u) << "the DLE's object";
      EXPECT_TRUE(msg_word(r, 3) >> 31) << "the first of the plaintext stream";
      EXPECT_EQ(msg_word(r, 4), 0x345u << 12) << "the restart's policy";
      EXPECT_EQ(msg_word(r, 8) & 0xFFF, 0x045u) << "and service";
      const uint32_t offset = msg_word(r, 5) & 7;
      EXPECT_EQ(std::string(reinterpret_cast<char*>(d.page.at(512 + kPreambleBytes + offset)), request.size()),
                request);
      EXPECT_EQ(msg_word(r, 7) & 0xFFFF, offset + request.size());
      EXPECT_EQ(srp_stat(d.model, 0x45, kDecRecords), 2u);
      EXPECT_EQ(srp_bytes(d.model, 0x45, kDecBytesHi), request.size());

      // The answer, sent to the session twice from a written block: a
      // record each, the second behind the first.
      const std::string answer = "HTTP/1.1 200 OK\r\n\r\n";
      std::memcpy(d.page.at(3072), answer.data(), answer.size());
      const uint32_t n = uint32_t(answer.size());
      d.vi.send({command(4, 93, 1, n), 0x11, 2u << 8, 0}, d.page.address(3072), 1u << 27 | n);
      const uint32_t stream = msg_word(d.vi.take(), 3) & 0xFFFFFF;
      for (int i = 0; i < 2; ++i) {
        d.vi.send({command(3, 11, 0, 0), 5, d.info.session, stream, 0, n});
        EXPECT_EQ(stat_of(d.vi.take()), 0u);
      }
      const Bytes sealed = d.sent();
      ASSERT_GE(sealed.size(), 5u);
      const long split = 5 + ose::get16(sealed.data(), 3);
      ASSERT_LT(size_t(split), sealed.size());
      EXPECT_EQ(d.peer.open(Bytes(sealed.begin(), sealed.begin() + split), 23), Bytes(answer.begin(), answer.end()));
      EXPECT_EQ(d.peer.open(Bytes(sealed.begin() + split, sealed.end()), 23), Bytes(answer.begin(), answer.end()));
      EXPECT_EQ(srp_stat(d.model, 0x45, kEncRecords), 2u);
      EXPECT_EQ(srp_bytes(d.model, 0x45, kEncBytesHi), 2 * answer.size());
      EXPECT_EQ(srp_stat(d.model, 0, kEncRecords), 0u) << "group 0 stays";

      // An alert goes up to the SRP's buffer, opened.
      d.feed(d.peer.seal(21, {1, 0}));
      const std::vector<uint8_t> alert = d.vi.take();
      EXPECT_EQ(msg_word(alert, 1) >> 28, kSrpChip);
      const SrpGor g = read_gor(alert);
      EXPECT_TRUE(g.full);
      EXPECT_EQ(g.result, kSslOk);
      EXPECT_EQ(Bytes(d.page.at(0), d.page.at(7)), (Bytes{21, 3, uint8_t(s.ssl3 ? 0 : 1), 0, 2, 1, 0}));
    }
  });
}

// A session the box opened to an SSL server: what an engine sends before
// the handshake ends (a request written as the connection opened) waits,
// never in clear, and goes sealed once the sending direction has its
// cipher; the DLE's restart (the engine's read of the response) leaves the
// SRP's handshake records to the SRP's own restarts.
TEST(SrpModel, WhatIsSentToASessionTheBoxOpenedWaitsForItsCipher) {
  ose::test::in_kernel([] {
    const Suite& s = kSuites[6];
    C14Model* model = c14_create({9, 2, 1 << 16});
    Vi vi(model, 1);
    GrantedPage page(model);
    const DleSessionInfo info = ssl_session(0x92, true);
    Peer peer(s);
    InstalledHifn hifn(peer);
    ASSERT_TRUE(c14_dle_open_session(model, info));
    c14_srp_use_hifn(model, hifn.hifn.context(0), 4);
    post_srp_goc(vi, page, 0, 512, 1);
    EXPECT_EQ(read_gor(vi.take()).result, kSslNewActiveSession);

    const std::string request = "GET /page HTTP/1.1\r\n\r\n";
    std::memcpy(page.at(3072), request.data(), request.size());
    const uint32_t n = uint32_t(request.size());
    vi.send({command(4, 93, 1, n), 0x11, 2u << 8, 0}, page.address(3072), 1u << 27 | n);
    const uint32_t stream = msg_word(vi.take(), 3) & 0xFFFFFF;
    vi.send({command(3, 11, 0, 0), 5, info.session, stream, 0, n});
    EXPECT_EQ(stat_of(vi.take()), 0u);
    EXPECT_EQ(sent_to(model, info.session), "") << "nothing in clear";

    // The server's hello: the DLE's restart leaves it, the SRP's takes it.
    feed(model, info.session, handshake(2, 70));
    post_srp_goc(vi, page, 512, 512, 2);
    vi.send({command(2, 19, 0x10, 0x200), 0, info.session, 0, 0x345u << 12});
    EXPECT_TRUE(vi.empty()) << "no handshake message for the DLE's restart";
    vi.send({command(kSrpChip, 19, 0x10, 0), 0, info.session, 0, 0});
    EXPECT_EQ(read_gor(vi.take()).result, kSslOk);

    const std::string finished = std::string("\x14\x00\x00\x02", 4) + "ok";
    std::memcpy(page.at(2048), finished.data(), finished.size());
    const uint32_t f = uint32_t(finished.size());
    vi.send({f, 0, 1u << 3, info.session, c14_spp_transmit_stream(info.session), 0, f}, page.address(2048),
            kMacroDescriptor1 | f);
    EXPECT_EQ(stat_of(vi.take()), 0u);
    const size_t handshakeBytes = sent_to(model, info.session).size();
    EXPECT_EQ(handshakeBytes, 5 + finished.size()) << "the handshake's record alone";
    vi.send({command(kSrpChip, 19, 0x10, kEnables), 0, info.session, 0, kDlePeHandle});
    const std::string all = sent_to(model, info.session);
    ASSERT_GT(all.size(), handshakeBytes);
    EXPECT_EQ(peer.open(Bytes(all.begin() + long(handshakeBytes), all.end()), 23),
              Bytes(request.begin(), request.end()))
        << "the request sealed behind the handshake";
    EXPECT_EQ(c14_model_fault(model), std::string());
    c14_destroy(model);
  });
}

constexpr uint32_t kSescSendFin = 1u << 9, kSescRls = 1u << 10, kSescAbort = 1u << 11, kSescFinRcvd = 1u << 15;
// An engine's RPARSC to the DLE: the next object.
constexpr uint32_t kReadNext = 0x12;
// A fatal handshake_failure alert, as a SESC carries it.
constexpr uint32_t kSescFatalAlert = 1u << 13 | 1u << 12 | 40;

// The DLE's empty object of the session, and the status it tells.
::testing::AssertionResult isDleEnd(const std::vector<uint8_t>& r, uint32_t session, uint32_t stat) {
  if (r.empty()) return ::testing::AssertionFailure() << "no return";
  const uint32_t chip = msg_word(r, 1) >> 28, sid = msg_word(r, 2) & 0xFFFFF, empty = msg_word(r, 3) >> 30 & 1,
                 got = msg_word(r, 7) >> 24;
  if (code_of(r) == kGetObjR && chip == 2 && sid == session && empty == 1 && got == stat)
    return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "code " << code_of(r) << ", chip " << chip << ", session " << sid
                                       << ", empty " << empty << ", status " << got;
}

// A session the box opened to an SSL server, the SRP's first object (the
// new session) taken and a DLE buffer posted for the engine's read.
struct OpenedToAServer {
  C14Model* model = c14_create({9, 2, 1 << 16});
  Vi vi{model, 1};
  GrantedPage page{model};
  DleSessionInfo info = ssl_session(0x93, true);

  OpenedToAServer() {
    EXPECT_TRUE(c14_dle_open_session(model, info));
    post_srp_goc(vi, page, 0, 512, 1);
    EXPECT_EQ(read_gor(vi.take()).result, kSslNewActiveSession);
    post_goc(vi, page, 512, 512, 2);
  }
  ~OpenedToAServer() { c14_destroy(model); }
  void read() { vi.send({command(2, 19, kReadNext, 0x200), 0, info.session, 0, 0x345u << 12}); }
  // The DLE's objects among the returns that came (the SESC has its own).
  std::vector<std::vector<uint8_t>> dleObjects() {
    std::vector<std::vector<uint8_t>> objects;
    while (!vi.empty()) {
      std::vector<uint8_t> r = vi.take();
      if (code_of(r) == kGetObjR) objects.push_back(r);
    }
    return objects;
  }
};

// The opener's release of a session, as the HTTP engine sends it.
const uint32_t kOpenersRelease = command(0, 15, 0, kSescRls | kSescAbort);

// A session the box opened whose handshake the TLS client ends (its alert,
// then the release, or the abort first): the engine whose read of the
// response waits gets the DLE's empty object, reset, whether its read came
// before or after, and the session waits for that engine's release; the
// SRP's records stay the SRP's.
TEST(SrpModel, TheEndOfAHandshakeOfASessionTheBoxOpenedReachesTheDlesReader) {
  const struct {
    const char* what;
    uint32_t word0;
    bool readFirst;  // the engine's read came before the end
  } cases[] = {
      {"alert and release", kSescFatalAlert | kSescSendFin | kSescRls | kSescAbort, true},
      {"alert and abort, the release to come", kSescFatalAlert | kSescSendFin | kSescAbort, true},
      {"abort before the engine's read", kSescFatalAlert | kSescSendFin | kSescAbort, false},
      {"release before the engine's read", kSescFatalAlert | kSescSendFin | kSescRls | kSescAbort, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ose::test::in_kernel([&] {
      OpenedToAServer o;
      if (c.readFirst) o.read();
      EXPECT_TRUE(o.dleObjects().empty()) << "nothing for the DLE while the handshake runs";
      o.vi.send({command(kSrpChip, 15, 0, c.word0), 6, o.info.session});
      std::vector<std::vector<uint8_t>> ends = o.dleObjects();
      if (!c.readFirst) {
        EXPECT_TRUE(ends.empty()) << "no end for a read that did not come";
        o.read();
        ends = o.dleObjects();
      }
      ASSERT_EQ(ends.size(), 1u) << "one end";
      EXPECT_TRUE(isDleEnd(ends[0], o.info.session, kSessReset));
      o.read();
      EXPECT_TRUE(o.dleObjects().empty()) << "given once";
      EXPECT_EQ(c14_sessions_held(o.model), 1u) << "the engine's until it lets go";
      o.vi.send({kOpenersRelease, 0, o.info.session});
      EXPECT_EQ(c14_sessions_held(o.model), 0u);
      EXPECT_EQ(c14_model_fault(o.model), std::string());
    });
  }
}

// Under the cipher, the TLS record engine's FinRcvd (the peer's
// close_notify, passed on): the DLE's reader gets what was deciphered
// first, then, at its next read, the empty object with FINRCV.
TEST(SrpModel, AFinRcvdOfTheSrpEndsTheDlesStreamBehindItsBytes) {
  ose::test::in_kernel([] {
    Deciphering d(kSuites[6]);
    const std::string request = "GET / HTTP/1.1\r\n\r\n";
    d.feed(d.peer.seal(23, Bytes(request.begin(), request.end())));
    const std::vector<uint8_t> r = d.vi.take();
    EXPECT_EQ(msg_word(r, 1) >> 28, 2u);
    EXPECT_EQ(msg_word(r, 3) >> 30 & 1, 0u) << "the request first";
    post_goc(d.vi, d.page, 1024, 512, 3);
    d.vi.send({command(kSrpChip, 15, 0, kSescFinRcvd), 6, d.info.session});
    EXPECT_EQ(stat_of(d.vi.take()), 0u);
    EXPECT_TRUE(d.vi.empty()) << "the end waits for the engine's next read";
    d.vi.send({command(2, 19, kReadNext, 0x200), 0, d.info.session, 0, 0x345u << 12});
    EXPECT_TRUE(isDleEnd(d.vi.take(), d.info.session, kSessFinRcv));
    EXPECT_EQ(c14_model_fault(d.model), std::string());
  });
}

TEST(SrpModel, UnderTheCipherTheSrpWaitsForItsRestartAndThePeersCloseReachesBoth) {
  ose::test::in_kernel([] {
    Deciphering d(kSuites[6]);
    // An alert and a request behind it: the request waits for the SRP's
    // restart, as its records come in order (a buffer for the next waits).
    post_srp_goc(d.vi, d.page, 1024, 512, 3);
    const std::string request = "GET / HTTP/1.1\r\n\r\n";
    const Bytes alert = d.peer.seal(21, {1, 0});
    d.feed(cat_bytes(alert, d.peer.seal(23, Bytes(request.begin(), request.end()))));
    const std::vector<uint8_t> up = d.vi.take();
    EXPECT_EQ(msg_word(up, 1) >> 28, kSrpChip);
    EXPECT_EQ(read_gor(up).result, kSslOk);
    EXPECT_TRUE(d.vi.empty()) << "nothing for the DLE before the restart";
    d.vi.send({command(kSrpChip, 19, 0x10, 0), 0, d.info.session, 0, 0x01A45045});
    std::vector<uint8_t> r = d.vi.take();
    EXPECT_EQ(msg_word(r, 1) >> 28, 2u) << "the request, the DLE's";
    EXPECT_EQ(
        std::string(reinterpret_cast<char*>(d.page.at(512 + kPreambleBytes + (msg_word(r, 5) & 7))), request.size()),
        request);
    // A handshake message too big for the SRP's buffer, opened.
    d.feed(d.peer.seal(22, pattern(600, 3)));
    r = d.vi.take();
    EXPECT_EQ(msg_word(r, 1) >> 28, kSrpChip);
    EXPECT_EQ(read_gor(r).result, kSslHandshakeTooBig);
  });
  ose::test::in_kernel([] {
    Deciphering d(kSuites[2]);
    c14_dle_end(d.model, d.info.session);
    std::vector<uint8_t> r = d.vi.take();
    EXPECT_EQ(msg_word(r, 1) >> 28, kSrpChip) << "the SRP's end first";
    SrpGor g = read_gor(r);
    EXPECT_TRUE(g.last);
    EXPECT_EQ(g.result, kSslEmpty);
    EXPECT_EQ(g.stat, kSessFinRcv);
    EXPECT_TRUE(d.vi.empty()) << "the DLE's end waits for the SRP's engine";
    // The record engine's passive shutdown passes the FIN on.
    d.vi.send({command(kSrpChip, 15, 0x10, 1u << 15), 0, d.info.session}, 0, 0, 0);
    r = d.vi.take();
    EXPECT_EQ(msg_word(r, 1) >> 28, 2u) << "then the DLE's";
    EXPECT_TRUE(msg_word(r, 3) >> 30 & 1) << "LastGor";
    EXPECT_EQ(msg_word(r, 7) >> 24, kSessFinRcv);
  });
}

TEST(SrpModel, AnAlertTheSessionCommandAsksForGoesOutAsARecordSealedUnderTheCipher) {
  constexpr uint32_t kFatalAlert = 1u << 13 | 1u << 12 | 40;  // handshake_failure
  ose::test::in_kernel([] {
    // In clear, as the macros' version; a warning without the fatal bit;
    // the DLE's session command sends none.
    C14Model* model = c14_create({9, 2, 1 << 16});
    Vi vi(model, 1);
    const DleSessionInfo info = ssl_session(0x91);
    ASSERT_TRUE(c14_dle_open_session(model, info));
    vi.send({command(kSrpChip, 15, 0x10, kFatalAlert), 0, info.session});
    vi.send({command(kSrpChip, 15, 0x10, 1u << 13 | 0), 0, info.session});
    vi.send({command(2, 15, 0x10, kFatalAlert), 0, info.session});
    EXPECT_EQ(sent_to(model, info.session), record(21, "\x02\x28") + record(21, std::string("\x01\x00", 2)));
    c14_destroy(model);
  });
  ose::test::in_kernel([] {
    Deciphering d(kSuites[6]);
    d.vi.send({command(kSrpChip, 15, 0x10, kFatalAlert), 0, d.info.session});
    EXPECT_EQ(d.peer.open(d.sent(), 21), (Bytes{2, 40}));
  });
}

TEST(SrpModel, ARecordWhoseMacOrPaddingIsWrongEndsWithTheHifnsAuthenticationError) {
  // The plaintexts: 18 bytes of request and a MAC of 20 take 9 bytes of
  // padding and its length on AES, 1 on DES: byte 0 from the end is the
  // padding's length, 1 a padding byte, 10 (DES: 2) the MAC's last byte.
  struct Case {
    const char* what;
    size_t suite;
    int tamperAt;
    uint32_t extraBlocks;
    bool taken;
  } cases[] = {
      {"a MAC changed, RC4 with MD5", 1, 0, 0, false},
      {"a MAC changed, AES", 6, 10, 0, false},
      {"a padding byte changed, AES", 6, 1, 0, false},
      {"a padding length beyond the record, AES", 6, 0, 0, false},
      {"a MAC changed, triple DES", 5, 2, 0, false},
      {"a padding of a block more on TLS 1.0, DES: taken", 3, -1, 1, true},
      {"a padding of a block more on SSL 3.0, DES", 4, -1, 1, false},
  };
  ose::test::in_kernel([&cases] {
    const std::string request = "GET / HTTP/1.1\r\n\r\n";
    for (const Case& c : cases) {
      SCOPED_TRACE(c.what);
      Deciphering d(kSuites[c.suite]);
      const Bytes record = d.peer.seal(23, Bytes(request.begin(), request.end()), c.tamperAt, c.extraBlocks);
      d.feed(record);
      const std::vector<uint8_t> r = d.vi.take();
      if (c.taken) {
        EXPECT_EQ(msg_word(r, 1) >> 28, 2u) << "the DLE's object";
        continue;
      }
      EXPECT_EQ(msg_word(r, 1) >> 28, kSrpChip) << "the SRP's, not the DLE's";
      const SrpGor g = read_gor(r);
      EXPECT_EQ(g.result, kSslHifnAuthError);
      EXPECT_EQ(srp_stat(d.model, 0x45, kDecErrRecords), 1u);
      EXPECT_FALSE(g.full);
      EXPECT_EQ(Bytes(d.page.at(0), d.page.at(5)), Bytes(record.begin(), record.begin() + 5)) << "the record's header";
      d.feed(d.peer.seal(23, Bytes(request.begin(), request.end())));
      EXPECT_TRUE(d.vi.empty()) << "the parser stopped: nothing for the DLE";
      EXPECT_EQ(c14_gocs_waiting(d.model), 1u) << "the DLE's buffer still waits";
    }
  });
}

TEST(SrpModel, RecordsOfAnyBytesUnderTheCipherEndWithAnErrorAndNothingForTheDle) {
  // Bodies of random bytes and lengths (shorter than a MAC, not whole
  // blocks), an empty record and one announced beyond the largest (refused
  // by its header alone): each session's first record goes up as its
  // header with the error, under the address sanitizer.
  ose::test::in_kernel([] {
    uint32_t seed = 0x5EED;
    const auto next = [&seed] {
      seed = seed * 1103515245u + 12345u;
      return seed >> 8;
    };
    for (const Suite& s : kSuites) {
      SCOPED_TRACE(s.what);
      for (int round = 0; round < 12; ++round) {
        Deciphering d(s);
        const uint32_t length = round == 0 ? 0 : round == 1 ? kMaxRecordBody + 1 : next() % 300;
        Bytes record = {uint8_t(21 + next() % 3), 3, uint8_t(s.ssl3 ? 0 : 1), uint8_t(length >> 8), uint8_t(length)};
        for (uint32_t i = 0; i < length && i < 300; ++i) record.push_back(uint8_t(next()));
        d.feed(record);
        const std::vector<uint8_t> r = d.vi.take();
        EXPECT_EQ(msg_word(r, 1) >> 28, kSrpChip);
        const bool framing = length == 0 || length > kMaxRecordBody;
        EXPECT_EQ(read_gor(r).result, framing ? kSslInvalidRecordLength : kSslHifnAuthError) << length;
        EXPECT_EQ(c14_gocs_waiting(d.model), 1u) << "the DLE's buffer still waits";
      }
    }
  });
}

// An SSL service's listener on the TTE: each connection is the SRP's, its
// records handed up with the service's SRP handle; once the cipher is
// installed a client's flood of records larger than the SRP's record buffer
// is read on as the records drain, and the answer reaches the socket sealed.
// The TTE with a listener of an SSL service (0x045, SRP handle
// 0x01A45045) on a port of its own, and a VI with a ring of 16.
struct SslListener {
  OwnedModel owned;
  C14Model* model = owned.model;
  Vi vi{model, 1, 0, 4};
  GrantedPage page{model};
  C14Tte* tte = nullptr;
  TteListener service = {kLoopback, 0, 0x045, 7, 9, DleFraming::headerBlocks, 0, 0, 0, true, 0x01A45045};
  uint16_t port = 0;

  // A layer-4 service's listener defers its sessions' parsing, each
  // announced to its subscriber.
  explicit SslListener(DleFraming framing = DleFraming::headerBlocks, uint32_t subscriber = kSubscriber) {
    service.framing = framing;
    service.subscriber = subscriber;
    std::string error;
    tte = c14_tte_start(model, {}, &error);
    EXPECT_NE(tte, nullptr) << error;
    if (tte != nullptr) {
      EXPECT_TRUE(c14_tte_listen(tte, service, &error, &port)) << error;
    }
  }
  ~SslListener() { c14_tte_stop(tte); }
};

// The real service's SRP handle: to the DLE next, stats group 1, real service 0x011.
constexpr uint32_t kServerPeHandle = 0x1B201011;

// A session the box opened to an SSL server (CRSES2C with Pe the SRP), its
// connection accepted; `session` 0 when its CRSES2R was no OK.
struct ToAnSslServer : SslListener {
  TestServer server;
  uint32_t session = 0;
  ::hw::c14::Peer accepted;

  ToAnSslServer() {
    vi.send({command(3, 16, 0, kSrpChip << 8 | 2), 0x77, 5u << 24 | 1u << 21 | 0x1234, kServerPeHandle, 0x9, kLoopback,
             0, uint32_t(server.port()) << 16, 0xABCDE});
    const std::vector<uint8_t> connected = vi.await();
    EXPECT_EQ(code_of(connected), 112u);
    EXPECT_EQ(stat_of(connected), 0u);
    if (code_of(connected) != 112u || stat_of(connected) != 0u) return;
    session = msg_word(connected, 2) & 0xFFFFF;
    accepted = ::hw::c14::Peer(server.accept_one());
  }
};

TEST(SrpModel, AnSslListenersConnectionsAreTheSrpsAndTheirRecordsAreReadOnAsTheBufferDrains) {
  ose::test::in_kernel([] {
    SslListener w;
    ASSERT_NE(w.tte, nullptr);
    C14Model* model = w.model;
    Vi& vi = w.vi;
    GrantedPage& page = w.page;
    const TteListener& service = w.service;
    ::hw::c14::Peer client = ::hw::c14::Peer::connect_to(w.port);

    // The hello goes up to the SRP's buffer, not the DLE's.
    const std::string hello = handshake(1, 40);
    ASSERT_TRUE(client.send_all(hello));
    post_goc(vi, page, 1024, 1024, 2);
    post_srp_goc(vi, page, 0, 512, 1);
    const std::vector<uint8_t> gor = vi.await();
    ASSERT_EQ(code_of(gor), kGetObjR);
    EXPECT_EQ(msg_word(gor, 1) >> 28, kSrpChip);
    EXPECT_EQ(msg_word(gor, 10), service.srpPeHandle);
    EXPECT_EQ(msg_word(gor, 8), 9u << 24 | 0x045) << "the listener's realm and service";
    EXPECT_TRUE(read_gor(gor).first && read_gor(gor).full);
    EXPECT_EQ(ose::get16(page.at(0), 8), port_of(client.fd())) << "remote port";
    EXPECT_EQ(std::string(reinterpret_cast<char*>(page.at(kPreambleBytes)), hello.size()), hello);
    const uint32_t session = msg_word(gor, 2) & 0xFFFFF;

    // The server's hello (TLS 1.0 records), the context installed, both
    // directions enabled: the parser restarts with no SRP buffer posted.
    const Suite& suite = kSuites[6];
    Peer peer(suite);
    InstalledHifn hifn(peer);
    c14_srp_use_hifn(model, hifn.hifn.context(0), 4);
    const std::string serverHello = std::string("\x02\x00\x00\x02", 4) + "ok";
    std::memcpy(page.at(2048), serverHello.data(), serverHello.size());
    const uint32_t n = uint32_t(serverHello.size());
    vi.send({n, 0, 1u << 3, session, c14_spp_transmit_stream(session), 0, n}, page.address(2048),
            kMacroDescriptor1 | n);
    EXPECT_EQ(stat_of(vi.await()), 0u);
    EXPECT_EQ(client.receive(5 + n), record(22, serverHello));
    vi.send({command(kSrpChip, 19, 0x10, kEnables), 0, session, 0, kDlePeHandle});

    // A request of one byte a record: more than the record buffer holds,
    // all sent before any is opened.
    std::string request = "GET / HTTP/1.1\r\nX: ";
    request += std::string(kSrpRecordBytes / 30, 'a') + "\r\n\r\n";
    Bytes flood;
    for (const char c : request) flood = cat_bytes(flood, peer.seal(23, {uint8_t(c)}));
    ASSERT_GT(flood.size(), kSrpRecordBytes);
    ASSERT_TRUE(client.send_all(std::string(flood.begin(), flood.end())));
    EXPECT_TRUE(eventually([&] { return c14_srp_records_held(model, session) == kSrpRecordBytes; }))
        << "the buffer filled: " << c14_srp_records_held(model, session);
    EXPECT_TRUE(vi.empty()) << "nothing opened without an SRP buffer";
    post_srp_goc(vi, page, 0, 512, 3);
    const std::vector<uint8_t> object = vi.await();
    ASSERT_EQ(code_of(object), kGetObjR);
    EXPECT_EQ(msg_word(object, 1) >> 28, 2u) << "the DLE's object";
    const uint32_t offset = msg_word(object, 5) & 7;
    EXPECT_EQ(msg_word(object, 7) & 0xFFFF, offset + request.size()) << "the whole request";
    EXPECT_EQ(std::string(reinterpret_cast<char*>(page.at(1024 + kPreambleBytes + offset)), request.size()), request);

    // The answer reaches the socket as one record under the cipher.
    const std::string answer = "HTTP/1.1 204 No Content\r\n\r\n";
    std::memcpy(page.at(3072), answer.data(), answer.size());
    const uint32_t a = uint32_t(answer.size());
    vi.send({command(4, 93, 1, a), 0x11, 1u << 8, 0}, page.address(3072), 1u << 27 | a);
    const uint32_t block = msg_word(vi.await(), 3) & 0xFFFFFF;
    vi.send({command(3, 11, 0, 0), 5, session, block, 0, a});
    EXPECT_EQ(stat_of(vi.await()), 0u);
    const std::string sealed = client.receive(5 + 48);
    EXPECT_EQ(peer.open(Bytes(sealed.begin(), sealed.end()), 23), Bytes(answer.begin(), answer.end()));
  });
}

// A session to an SSL server announces itself to the SRP's engine once its
// connection is made, not while it is being made (the handshake's first
// record, written on the announcement, needs its peer), and before the
// connect's return, whose engine looks for the handshake's.
TEST(SrpModel, ASessionToAnSslServerIsAnnouncedOnceConnectedAndBeforeItsReturn) {
  ose::test::in_kernel([] {
    SslListener w;
    ASSERT_NE(w.tte, nullptr);
    TestServer server(kLoopback, 0);
    const ::hw::c14::Peer filler = ::hw::c14::Peer::connect_to(server.port());
    ASSERT_TRUE(server.waiting()) << "the queue is full";
    w.vi.send({command(3, 16, 0, kSrpChip << 8 | 2), 0x77, 5u << 24 | 1u << 21 | 0x1234, 0x1B201011, 0x9, kLoopback, 0,
               uint32_t(server.port()) << 16, 0xABCDE});
    post_srp_goc(w.vi, w.page, 0, 512, 1);  // a buffer for the announcement, and a pass over the sessions
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_TRUE(w.vi.empty()) << "nothing while the server's queue holds the connect back";
    // Room in the queue: the connect's next SYN is taken.
    const int first = server.accept_one();
    const std::vector<uint8_t> announced = w.vi.await();
    EXPECT_EQ(read_gor(announced).result, kSslNewActiveSession);
    const std::vector<uint8_t> connected = w.vi.await();
    EXPECT_EQ(code_of(connected), 112u);
    EXPECT_EQ(stat_of(connected), 0u);
    close(first);
  });
}

// A session to an SSL server (CRSES2C with Pe the SRP) is the SRP's: it
// announces itself before any byte, what the handshake writes reaches the
// server as records, and the server's records go up to the SRP's buffers.
TEST(SrpModel, ASessionToAnSslServerIsTheSrpsFromItsConnect) {
  ose::test::in_kernel([] {
    ToAnSslServer w;
    ASSERT_NE(w.session, 0u);
    const uint32_t session = w.session;
    ::hw::c14::Peer& accepted = w.accepted;

    post_srp_goc(w.vi, w.page, 0, 512, 1);
    const std::vector<uint8_t> announced = w.vi.await();
    EXPECT_EQ(msg_word(announced, 1) >> 28, kSrpChip);
    EXPECT_EQ(read_gor(announced).result, kSslNewActiveSession);
    EXPECT_FALSE(read_gor(announced).passive) << "a server's";
    EXPECT_EQ(msg_word(announced, 10), kServerPeHandle);

    const std::string hello = std::string("\x01\x00\x00\x02", 4) + "hi";
    std::memcpy(w.page.at(2048), hello.data(), hello.size());
    const uint32_t n = uint32_t(hello.size());
    w.vi.send({n, 0, 1u << 3, session, c14_spp_transmit_stream(session), 0, n}, w.page.address(2048),
              kMacroDescriptor1 | n);
    EXPECT_EQ(stat_of(w.vi.await()), 0u);
    EXPECT_EQ(accepted.receive(5 + n), record(22, hello));

    const std::string serverHello = handshake(2, 40);
    ASSERT_TRUE(accepted.send_all(serverHello));
    w.vi.send({command(kSrpChip, 19, 0x10, 0), 0, session, 0, kServerPeHandle});
    post_srp_goc(w.vi, w.page, 512, 512, 2);
    const std::vector<uint8_t> answered = w.vi.await();
    EXPECT_EQ(read_gor(answered).result, kSslOk);
    EXPECT_TRUE(read_gor(answered).full);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(w.page.at(512)), serverHello.size()), serverHello);
  });
}

// The TLS client refuses the server's certificate from its cache, at once,
// as the HTTP engine's request goes out behind the connect: its alert and
// release may come before that engine's read of the response. The server
// gets the alert, then the reset; the read, the DLE's empty object (reset);
// and the session goes with the engine's release.
TEST(SrpModel, ASessionToAnSslServerTheClientRefusesEndsForItsOpenersLaterRead) {
  ose::test::in_kernel([] {
    ToAnSslServer w;
    const uint32_t session = w.session;
    ASSERT_NE(session, 0u);
    // The TLS client's, as it sends it: no acknowledge asked.
    constexpr uint32_t kNoAck = 1u << 4, kBadCertificate = 1u << 13 | 1u << 12 | 42;
    w.vi.send({command(kSrpChip, 15, kNoAck, kBadCertificate | kSescSendFin | kSescRls | kSescAbort), 0, session});
    EXPECT_EQ(w.accepted.receive(7), record(21, std::string("\x02\x2a", 2)));
    EXPECT_EQ(w.accepted.end(), ECONNRESET);

    post_goc(w.vi, w.page, 512, 512, 2);
    w.vi.send({command(2, 19, kReadNext, 0x200), 0, session, 0, 0x345u << 12});
    EXPECT_TRUE(isDleEnd(w.vi.await(), session, kSessReset));
    EXPECT_EQ(c14_sessions_held(w.model), 1u);
    w.vi.send({kOpenersRelease, 0, session});
    EXPECT_TRUE(eventually([&] { return c14_sessions_held(w.model) == 0; }));
    EXPECT_EQ(c14_model_fault(w.model), std::string());
  });
}

// A handshake message of `length` body bytes, without its record.
std::string message(uint8_t type, uint32_t length) { return handshake(type, length).substr(5); }

// A server's flight as real servers send it: several handshake messages in
// one record, a message running on into the next record. The engines read
// one message an object: each goes up alone behind a record header of its
// own, its sequence number where it lies in the stream.
TEST(SrpModel, AServersHandshakeMessagesGoUpOneAnObjectWhateverTheirRecords) {
  const std::string hello = message(2, 40), certificate = message(11, 300), done = message(14, 0);
  struct Case {
    const char* what;
    std::string wire;
    std::vector<std::string> objects;  // the messages as they go up
    std::vector<uint32_t> at;          // where each begins in the stream
  };
  const Case cases[] = {
      {"three in one record", record(22, hello + certificate + done), {hello, certificate, done}, {5, 49, 353}},
      {"one running on into the next record behind another",
       record(22, hello + certificate.substr(0, 100)) + record(22, certificate.substr(100) + done),
       {hello, certificate, done},
       {5, 49, 358}},
      {"across three records",
       record(22, certificate.substr(0, 2)) + record(22, certificate.substr(2, 200)) +
           record(22, certificate.substr(202)),
       {certificate},
       {5}},
      {"a record of one message", handshake(2, 40), {hello}, {5}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ose::test::in_kernel([&] {
      ToAnSslServer w;
      ASSERT_NE(w.session, 0u);
      const uint32_t session = w.session;
      ::hw::c14::Peer& accepted = w.accepted;
      post_srp_goc(w.vi, w.page, 0, 512, 1);
      const std::vector<uint8_t> announced = w.vi.await();
      ASSERT_EQ(read_gor(announced).result, kSslNewActiveSession);
      const uint32_t isn = msg_word(announced, 5);

      ASSERT_TRUE(accepted.send_all(c.wire));
      uint32_t offset = 512;
      for (size_t i = 0; i < c.objects.size(); ++i) {
        const std::string& expected = c.objects[i];
        w.vi.send({command(kSrpChip, 19, 0x10, 0), 0, session, 0, kServerPeHandle});
        post_srp_goc(w.vi, w.page, offset, 512, 2);
        const std::vector<uint8_t> gor = w.vi.await();
        ASSERT_EQ(code_of(gor), kGetObjR);
        const SrpGor g = read_gor(gor);
        EXPECT_EQ(g.result, kSslOk);
        EXPECT_TRUE(g.full);
        EXPECT_EQ(g.recordBytes, 5 + expected.size());
        EXPECT_EQ(std::string(reinterpret_cast<char*>(w.page.at(offset)), 5 + expected.size()), record(22, expected));
        EXPECT_EQ(msg_word(gor, 5), isn + c.at[i]) << "the message's place in the stream";
        offset += 512;
      }
      w.vi.send({command(kSrpChip, 19, 0x10, 0), 0, session, 0, kServerPeHandle});
      post_srp_goc(w.vi, w.page, offset, 512, 3);
      EXPECT_TRUE(w.vi.empty()) << "nothing more: the last object's bytes had all come";
    });
  }
}

// A client that sends what forms no record, or leaves one unfinished, gets
// the SRP's refusal or its empty object; the engine's release then leaves
// no session and ends the connection.
TEST(SrpModel, AnSslClientsGarbageOrCutRecordEndsWithNothingHeld) {
  struct Case {
    const char* what;
    std::string sent;
    bool reset;       // the client resets, else sends its FIN
    uint32_t result;  // of the first object
    uint32_t stat;    // of the empty object that ends the session
  };
  const Case cases[] = {
      {"an HTTP request", "GET / HTTP/1.1\r\n\r\n", false, kSslInvalidRecordType, kSessFinRcv},
      {"a record cut by the FIN", handshake(1, 100).substr(0, 30), false, kSslEmpty, kSessFinRcv},
      {"a record cut by a reset", handshake(1, 100).substr(0, 30), true, kSslEmpty, kSessReset},
  };
  constexpr uint32_t kRlsSession = 1u << 10, kSendRst = 1u << 8;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ose::test::in_kernel([&] {
      SslListener w;
      ASSERT_NE(w.tte, nullptr);
      ::hw::c14::Peer client = ::hw::c14::Peer::connect_to(w.port);
      ASSERT_TRUE(client.send_all(c.sent));
      post_srp_goc(w.vi, w.page, 0, 512, 1);
      post_srp_goc(w.vi, w.page, 512, 512, 2);
      if (c.result != kSslEmpty) {
        const std::vector<uint8_t> refused = w.vi.await();
        EXPECT_EQ(read_gor(refused).result, c.result);
        EXPECT_FALSE(read_gor(refused).last);
        w.vi.send({command(kSrpChip, 19, 0x10, 0), 0, msg_word(refused, 2) & 0xFFFFF, 0, 0});
      }
      if (c.reset) {
        client.reset();
      } else {
        shutdown(client.fd(), SHUT_WR);
      }
      const std::vector<uint8_t> last = w.vi.await();
      EXPECT_EQ(msg_word(last, 1) >> 28, kSrpChip);
      const SrpGor end = read_gor(last);
      EXPECT_TRUE(end.last);
      EXPECT_EQ(end.result, kSslEmpty);
      EXPECT_EQ(end.stat, c.stat);
      EXPECT_EQ(w.vi.empty() ? 0u : code_of(w.vi.take()), 0u) << "nothing more";
      w.vi.send({command(kSrpChip, 15, 0, kRlsSession | kSendRst), 6, msg_word(last, 2) & 0xFFFFF});
      EXPECT_EQ(stat_of(w.vi.await()), 0u);
      EXPECT_TRUE(eventually([&] { return c14_sessions_held(w.model) == 0; })) << c14_sessions_held(w.model);
      if (!c.reset) {
        EXPECT_EQ(client.end(), ECONNRESET);
      }
      EXPECT_EQ(c14_gocs_waiting(w.model), c.result == kSslEmpty ? 1u : 0u) << "the buffers the session did not take";
    });
  }
}

// --- A layer-4 service's SSL sessions.

constexpr uint32_t kCallback = 0xC0DE, kArgument = 0xA5A5;
constexpr uint32_t kTte = 3;

constexpr uint32_t kInitParserCmd = 18, kSessionCmd = 15;

// The sub-event entry that names VI 1 for the subscriber's `code`.
void subscribe(C14Model* model, uint32_t subscriber, uint32_t code) {
  uint8_t* entry = c14_map(model, kSubEventTable + 16 * (subscriber * 128 + code), 16);
  ose::put32(entry, 0, 1);
  ose::put32(entry, 4, kCallback);
  ose::put32(entry, 8, kArgument);
}

// An SSL listener of a layer-4 service whose client's hello went up to the
// SRP, and the handshake's end: the server's hello written (TLS 1.0), the
// context installed and the parser restarted with both directions enabled.
struct Layer4Handshake {
  SslListener w{DleFraming::deferred, kSubscriber};
  ::hw::c14::Peer client;
  Peer peer{kSuites[6]};
  InstalledHifn hifn{peer};
  std::string hello = handshake(1, 40);
  uint32_t session = 0;

  // Up to the restart, whose records (and what the restart's
  // announcement gives) are the test's.
  void handshake_ends() {
    ASSERT_NE(w.tte, nullptr);
    client = ::hw::c14::Peer::connect_to(w.port);
    ASSERT_TRUE(client.send_all(hello));
    post_srp_goc(w.vi, w.page, 0, 512, 1);
    const std::vector<uint8_t> gor = w.vi.await();
    ASSERT_EQ(msg_word(gor, 1) >> 28, kSrpChip) << "the handshake is the SRP's";
    session = msg_word(gor, 2) & 0xFFFFF;
    c14_srp_use_hifn(w.model, hifn.hifn.context(0), 4);
    const std::string serverHello = std::string("\x02\x00\x00\x02", 4) + "ok";
    std::memcpy(w.page.at(2048), serverHello.data(), serverHello.size());
    const uint32_t n = uint32_t(serverHello.size());
    w.vi.send({n, 0, 1u << 3, session, c14_spp_transmit_stream(session), 0, n}, w.page.address(2048),
              kMacroDescriptor1 | n);
    EXPECT_EQ(stat_of(w.vi.await()), 0u);
    EXPECT_EQ(client.receive(5 + n), record(22, serverHello));
    EXPECT_TRUE(w.vi.empty()) << "nothing announced during the handshake";
    w.vi.send({command(kSrpChip, 19, 0x10, kEnables), 0, session, 0, kDlePeHandle});
  }
  // The client's plaintext, sealed in records of at most `most` bytes.
  std::string sealed(const std::string& plain, size_t most) {
    Bytes all;
    for (size_t at = 0; at < plain.size(); at += most) {
      const std::string part = plain.substr(at, most);
      all = cat_bytes(all, peer.seal(23, Bytes(part.begin(), part.end())));
    }
    return std::string(all.begin(), all.end());
  }
  // The records the client receives opened, until `bytes` of plaintext came.
  std::string opened(size_t bytes) {
    std::string wire, plain;
    while (plain.size() < bytes) {
      const size_t whole = wire.size() < 5 ? 5 : 5 + ose::get16(reinterpret_cast<const uint8_t*>(wire.data()), 3);
      if (wire.size() < whole) {
        const std::string more = client.receive(whole - wire.size());
        if (more.empty()) break;
        wire += more;
        continue;
      }
      if (whole == 5) continue;
      const Bytes data = peer.open(Bytes(wire.begin(), wire.begin() + long(whole)), 23);
      plain.append(data.begin(), data.end());
      wire.erase(0, whole);
    }
    return plain;
  }
};

std::string numbered(size_t bytes, const char* prefix) {
  std::string text;
  for (size_t i = 0; text.size() < bytes; ++i) text += prefix + std::to_string(i) + ";";
  return text.substr(0, bytes);
}

// Once the restart enables the receiving direction, the session is
// announced to its subscriber's VI by an InitParserCmd (its stream starting
// behind the handshake), and ENDSESSION auto streams carry the client's
// plaintext to a plain server and the server's bytes sealed to the client,
// both ways beyond a window's worth; the client's FIN completes its stream.
TEST(SrpModel, ALayer4ServicesSessionIsAnnouncedOnceItDeciphersAndStreamsPlaintextBothWays) {
  ose::test::in_kernel([] {
    Layer4Handshake h;
    subscribe(h.w.model, kSubscriber, kInitParserCmd);
    h.handshake_ends();
    if (::testing::Test::HasFatalFailure()) return;
    Vi& vi = h.w.vi;
    const std::vector<uint8_t> ipc = vi.await();
    ASSERT_EQ(code_of(ipc), 18u) << "an InitParserCmd";
    EXPECT_EQ(ose::get32(ipc.data(), 0), kCallback) << "the subscriber's entry";
    EXPECT_EQ(ose::get32(ipc.data(), 4), kArgument);
    const uint32_t words[] = {18u << 21 | 44,
                              kTte << 28,
                              h.session,
                              9u << 24,
                              0,
                              1u << 28 | kDlePeHandle,
                              kLoopback,
                              kLoopback,
                              uint32_t(port_of(h.client.fd())) << 16 | h.w.port,
                              uint32_t(h.hello.size())};
    for (uint32_t i = 0; i < 10; ++i) EXPECT_EQ(msg_word(ipc, i), words[i]) << "word " << i;
    // Where an alert or a handshake record under the cipher would go, as the
    // record engine keeps one posted.
    post_srp_goc(vi, h.w.page, 0, 512, 2);

    TestServer server;
    vi.send({command(kTte, 16, 0, 2), 0x71, kSubscriber << 24, 6u << 12 | 0x41, 0, kLoopback, 0,
             uint32_t(server.port()) << 16, 0xABC});
    const std::vector<uint8_t> connected = vi.await();
    ASSERT_EQ(stat_of(connected), 0u);
    const uint32_t toServer = msg_word(connected, 2) & 0xFFFFF;
    ::hw::c14::Peer accepted(server.accept_one());
    ASSERT_GE(accepted.fd(), 0);
    vi.send({command(kSrpChip, 13, 0, kEndSessionAuto), 0x51, h.session, kTte << 20 | toServer, 0, 0});
    EXPECT_EQ(stat_of(vi.await()), 0u);
    vi.send({command(kTte, 13, 0, kEndSessionAuto), 0x52, toServer, kSrpChip << 20 | h.session, 0, 0});
    EXPECT_EQ(stat_of(vi.await()), 0u);

    const std::string request = numbered(5 * kDleSessionBytes, "c");
    ASSERT_TRUE(h.client.send_all(h.sealed(request, 3000)));
    const std::string received = accepted.receive(request.size());
    EXPECT_TRUE(received == request) << "the plaintext, in order: " << received.size() << " bytes";
    const std::string answer = numbered(5 * kDleSessionBytes, "s");
    ASSERT_TRUE(accepted.send_all(answer));
    const std::string back = h.opened(answer.size());
    EXPECT_TRUE(back == answer) << "sealed toward the client: " << back.size() << " bytes";

    // The client's FIN: its stream completes, and the SRP's empty object
    // tells its end.
    shutdown(h.client.fd(), SHUT_WR);
    std::vector<uint8_t> done, empty;
    for (int i = 0; i < 2; ++i) {
      const std::vector<uint8_t> r = vi.await();
      (code_of(r) == 13u + 32 ? done : empty) = r;
    }
    ASSERT_FALSE(done.empty()) << "AUTOSTRR";
    EXPECT_EQ(msg_word(done, 1) & 0xFF, 0x51u) << "the client's stream";
    EXPECT_EQ(stat_of(done), 0u);
    EXPECT_EQ(msg_word(done, 2), h.session);
    EXPECT_EQ(read_gor(empty).result, kSslEmpty);
    EXPECT_TRUE(read_gor(empty).last);
    EXPECT_TRUE(vi.empty()) << "the server's stream runs on";
  });
}

// With no VI of its subscriber to take the announcement, the connection is
// reset once it would be handed on.
TEST(SrpModel, ALayer4ServicesSessionNoViTakesIsResetWhenItWouldBeAnnounced) {
  ose::test::in_kernel([] {
    Layer4Handshake h;
    subscribe(h.w.model, kSubscriber + 1, kInitParserCmd);
    h.handshake_ends();
    if (::testing::Test::HasFatalFailure()) return;
    EXPECT_EQ(h.client.end(), ECONNRESET);
    EXPECT_TRUE(h.w.vi.empty()) << "nothing for another subscriber's VI";
    EXPECT_STREQ(c14_model_fault(h.w.model), "no VI of its subscriber takes the InitParserCmd of a deferred session");
  });
}

// The application side's release of a session that deciphers is the
// SRP's engine's to answer: the SESC to DuZA goes, as it came, to the VI
// that its subscriber's entry of code 15 names, and the connection stays
// until the engine's own SESC to the SRP ends it with a FIN. With no such
// entry the TTE ends it at once.
TEST(SrpModel, TheApplicationsReleaseOfADecipheringSessionGoesToTheSrpsEngine) {
  constexpr uint32_t kNoAck = 1u << 4, kDiscardAutoDec = 3, kRlsFin = 1u << 10 | 1u << 9;
  for (const bool subscribed : {true, false}) {
    SCOPED_TRACE(subscribed ? "the engine's entry" : "no entry");
    ose::test::in_kernel([&] {
      Layer4Handshake h;
      subscribe(h.w.model, kSubscriber, kInitParserCmd);
      if (subscribed) subscribe(h.w.model, kSubscriber, kSessionCmd);
      h.handshake_ends();
      if (::testing::Test::HasFatalFailure()) return;
      Vi& vi = h.w.vi;
      ASSERT_EQ(code_of(vi.await()), kInitParserCmd);
      const uint32_t release[] = {command(0, kSessionCmd, kNoAck | kDiscardAutoDec, kRlsFin), 0x61, h.session};
      vi.send({release[0], release[1], release[2]}, 0, 0, 0);
      if (!subscribed) {
        EXPECT_EQ(h.client.end(), 0) << "the TTE's FIN";
        EXPECT_STREQ(c14_model_fault(h.w.model),
                     "no VI of its subscriber takes the SESC of an SSL session's application side");
        return;
      }
      const std::vector<uint8_t> passed = vi.await();
      ASSERT_EQ(code_of(passed), kSessionCmd);
      EXPECT_EQ(ose::get32(passed.data(), 0), kCallback) << "the subscriber's entry";
      EXPECT_EQ(ose::get32(passed.data(), 4), kArgument);
      for (uint32_t i = 0; i < 3; ++i) EXPECT_EQ(msg_word(passed, i), release[i]) << "word " << i;
      EXPECT_EQ(c14_sessions_held(h.w.model), 1u) << "the session waits for the engine";
      vi.send({command(kSrpChip, kSessionCmd, kNoAck | 1, kRlsFin), 0x62, h.session}, 0, 0, 0);
      EXPECT_EQ(h.client.end(), 0) << "the FIN of the engine's release";
      EXPECT_EQ(c14_sessions_held(h.w.model), 0u);
      EXPECT_TRUE(vi.empty());
    });
  }
}

}  // namespace
}  // namespace hw::c14
