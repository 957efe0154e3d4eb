// The slice's TCB templates (sharing, hash, idle time, their writing into
// the TTE) and the PE blocks written into the DLE.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "duza/fastpath/fp_global_data.h"
#include "duza/fastpath/scpitable.h"
#include "duza/mgmt/duza_events.h"
#include "duza/mgmt/osm_events_seen.h"
#include "duza/system/testing/c14_double.h"
#include "fp_run_failing.h"
#include "hw/api/c14sys.h"
#include "ose/arena.h"
#include "runtime_fixture.h"

namespace duza {
namespace {

using namespace loadmod::test;
using test::word_at;

// Stores the value big-endian whatever the host's byte order: 0x01020304 becomes the bytes 1, 2,
// 3, 4.
void put32(uint8_t* p, uint32_t value) {
  p[0] = uint8_t(value >> 24);
  p[1] = uint8_t(value >> 16);
  p[2] = uint8_t(value >> 8);
  p[3] = uint8_t(value);
}

// Parameters as the subscriber manager sends them.
struct Params {
  // The defaults differ from one another where they can, so that a field landing in the wrong
  // place of the TCB is noticed. A test changes just the member it is about.
  uint32_t key = 7;
  uint8_t statOffset = 0;
  uint8_t nagle = 1, rxShort = 3, rxLong = 9;
  uint32_t ipTos = 0x108;  // only the low 8 bits reach the TCB
  uint8_t xmtRetry = 5, estRetry = 6;
  uint32_t rcvWnd = 0x123456, xmtRtt = 0x11;
  uint8_t log2Multiply = 2, estShort = 1, rcvWndDisabled = 0;
  uint32_t rcvMss = 0x10005B4, xmtMss = 0x5B4;
  uint8_t http = 1, initParse = 1, piggyBack = 1, rxUseLong = 1;

  // Lays the members out at the byte offsets of the message. Bytes 14, 15 and 27 are gaps that are
  // not written here.
  osmTcbTemplateParams_t tlv() const {
    osmTcbTemplateParams_t p;
    put32(p.bytes, key);
    p.bytes[4] = statOffset;
    p.bytes[5] = nagle;
    p.bytes[6] = rxShort;
    p.bytes[7] = rxLong;
    put32(p.bytes + 8, ipTos);
    p.bytes[12] = xmtRetry;
    p.bytes[13] = estRetry;
    put32(p.bytes + 16, rcvWnd);
    put32(p.bytes + 20, xmtRtt);
    p.bytes[24] = log2Multiply;
    p.bytes[25] = estShort;
    p.bytes[26] = rcvWndDisabled;
    put32(p.bytes + 28, rcvMss);
    put32(p.bytes + 32, xmtMss);
    p.bytes[36] = http;
    p.bytes[37] = initParse;
    p.bytes[38] = piggyBack;
    p.bytes[39] = rxUseLong;
    return p;
  }
};

// Parameters with nothing but the key set. The hash case that expects 10 for 0x01020304 counts on
// all other bytes being zero.
osmTcbTemplateParams_t only_key(uint32_t key) {
  osmTcbTemplateParams_t p;
  put32(p.bytes, key);
  return p;
}

TEST(FpTcbTemplates, RealServiceTemplatesAreSharedAndVirtualServiceOnesNever) {
  auto t = std::make_unique<scpitable_Tables>();
  Params a;
  a.statOffset = 1;
  scpitable_TcbTemplateEntry* rs = t->allocateTcbTemplateEntry(3, 40, false, a.tlv());
  ASSERT_NE(rs, nullptr);
  EXPECT_EQ(rs->inUseCount, 1u);
  Params other = a;
  // The lookup compares the parameters without the statistics offset, so services that differ only
  // there share one template. One step in rxLong, from 9 to 8, is enough to prevent it.
  other.statOffset = 9;
  EXPECT_EQ(t->tcbConfigMatchExistingTemplate(other.tlv()), rs) << "the statistics offset is no parameter";
  other.rxLong = 8;
  EXPECT_EQ(t->tcbConfigMatchExistingTemplate(other.tlv()), nullptr);

  Params b = a;
  // A key of its own keeps `b` from matching the real service's template, so the null below comes
  // from the VS flag alone.
  b.key = 99;
  scpitable_TcbTemplateEntry* vs = t->allocateTcbTemplateEntry(4, 41, true, b.tlv());
  EXPECT_EQ(t->tcbConfigMatchExistingTemplate(b.tlv()), nullptr) << "a VS template is never matched";

  // The lookup goes by hash, so changing parameters has to move the entry as well. If it stayed in
  // its old bucket, a search for the new parameters would miss it. The entry and its template id
  // remain the same.
  t->modifyExistingTcbTemplateEntry(rs, other.tlv());
  EXPECT_EQ(t->tcbConfigMatchExistingTemplate(a.tlv()), nullptr) << "moved to its new bucket";
  EXPECT_EQ(t->tcbConfigMatchExistingTemplate(other.tlv()), rs);
  EXPECT_EQ(rs->templateId, 3u);
  // A null entry has to be tolerated.
  t->modifyExistingTcbTemplateEntry(nullptr, a.tlv());
  // The use count was 1, so this release takes the template out of the lookup.
  t->deallocateTcbTemplateEntry(rs);
  EXPECT_EQ(t->tcbConfigMatchExistingTemplate(other.tlv()), nullptr);
  t->deallocateTcbTemplateEntry(vs);
}

TEST(FpTcbTemplates, TheHashIsTheByteSumAnd255) {
  struct Case {
    const char* name;
    osmTcbTemplateParams_t params;
    uint32_t hash;
  };
  osmTcbTemplateParams_t statOnly{};
  statOnly.bytes[4] = 200;
  // Four bytes of 0xFF in the key and one in the field at byte 28 sum to 5 * 255 = 1275, and 1275
  // & 255 is 251.
  osmTcbTemplateParams_t wrapping = only_key(0xFFFFFFFF);
  put32(wrapping.bytes + 28, 0xFF);
  osmTcbTemplateParams_t tos{};
  // The sum takes in the whole field, also the bits above the low 8 that never reach the TCB: the
  // bytes 0, 0, 1, 0 give 1.
  put32(tos.bytes + 8, 0x0100);
  const Case cases[] = {
      {"key 0x01020304", only_key(0x01020304), 10},
      {"four 0xFF and one more: 1275", wrapping, 1275 & 255},
      {"the statistics offset is not summed", statOnly, 0},
      {"a multi-byte field byte by byte", tos, 1},
  };
  for (const Case& c : cases) {
    scpitable_TcbConfigurableParameters canonical;
    // The hash is taken over this canonical form and not over the message, which is how the
    // statistics offset drops out of it.
    scpitable_Tables::getTcbConfigParams(c.params, canonical);
    EXPECT_EQ(scpitable_Tables::getTCBTemplateHash(canonical), c.hash) << c.name;
  }
  // A length of zero or below gives 0, and with length 0 the pointer may be null.
  EXPECT_EQ(memsum(nullptr, 0), 0u);
  const uint8_t bytes[] = {200, 100};
  EXPECT_EQ(memsum(bytes, 2), 300u) << "summed in 32 bits";
  EXPECT_EQ(memsum(bytes, -1), 0u);
}

TEST(FpTcbTemplates, ThePooledIdleTimeFollowsTheShortestLongTimerAbove4) {
  struct Case {
    const char* name;
    std::vector<std::pair<uint8_t, bool>> templates;  // rxTimerLong, VS template
    uint32_t ms;
  };
  // For a timer n above 4 the expected time is 2^(n-4) - 1 seconds: 7 gives 7, 9 gives 31 and 15
  // gives 2047. If none is above 4, it is 1000 ms. Only the low 4 bits count, so 0x27 is 7 and
  // 0xF4 is 4. In the row with the VS template, counting its 5 would give 1000 instead of the
  // 31000 that belongs to 9.
  const Case cases[] = {
      {"no templates", {}, 1000},
      {"only 4 and less", {{4, false}, {2, false}}, 1000},
      {"7", {{7, false}}, 7000},
      {"the shortest of 9 and 7", {{9, false}, {7, false}, {3, false}}, 7000},
      {"VS templates do not count", {{5, true}, {9, false}}, 31000},
      {"15", {{15, false}}, 2047000},
      {"the TCB's 4 bits of 0x27", {{0x27, false}, {9, false}}, 7000},
      {"0xF4 holds 4", {{0xF4, false}}, 1000},
  };
  for (const Case& c : cases) {
    auto t = std::make_unique<scpitable_Tables>();
    uint32_t id = 0;
    for (auto [rxLong, vs] : c.templates) {
      Params p;
      p.rxLong = rxLong;
      // Each template has its own key, so no two have equal parameters.
      p.key = ++id;
      t->allocateTcbTemplateEntry(id, id, vs, p.tlv());
    }
    EXPECT_EQ(t->calculatePCMIdleTimer(), c.ms) << c.name;
  }
}

TEST(FpTcbTemplates, Log2RangeAndTheTosNames) {
  // The result is the smallest k with 2^k >= n, but at least 8 for every n from 2 to 256 in this
  // table. The ends are special: 1 gives 0, and 0 gives 32.
  const std::pair<uint32_t, uint32_t> ranges[] = {{1, 0},   {2, 8},     {100, 8},   {256, 8},
                                                  {257, 9}, {4096, 12}, {4097, 13}, {0, 32}};
  for (auto [n, k] : ranges) EXPECT_EQ(log2Range(n), k) << n;
  // The names stand for single bits. 3 combines two of them and has no name.
  const std::pair<uint32_t, const char*> tos[] = {{0, "Normal"},        {1, "MinCost"},  {2, "MaxReliability"},
                                                  {4, "MaxThroughput"}, {8, "MinDelay"}, {3, "Illegal"}};
  for (auto [value, name] : tos) EXPECT_STREQ(scpi_ipTosToString(value), name) << value;
}

// An AccessTcb command as sent: word offset, session, masks and data.
struct Sent {
  // `offset` counts 32-bit words. A command covers two adjacent ones: mask0 and data0 are for word
  // `offset`, mask1 and data1 for the word after it.
  uint32_t offset, session, mask0, mask1, data0, data1;
  // Lets EXPECT_EQ compare whole lists of commands.
  bool operator==(const Sent&) const = default;
};
// gtest prints failed comparisons through this operator. It goes back to decimal at the end,
// because the stream's base would otherwise stay changed for what is printed next.
std::ostream& operator<<(std::ostream& os, const Sent& s) {
  return os << "{" << s.offset << std::hex << " s=" << s.session << " m=" << s.mask0 << "," << s.mask1
            << " d=" << s.data0 << "," << s.data1 << std::dec << "}";
}
// Decodes a recorded command and checks on the way that it has seven words and the expected opcode
// and target.
Sent sent(const test::C14ViDouble::Command& cmd) {
  EXPECT_EQ(cmd.msg.size(), 28u);
  EXPECT_EQ(word_at(cmd.msg, 0) >> 21, (3u << 7) | 17) << "ACCTCBC to the TTE";
  // The offset is the 6-bit field in bits 13 to 8 of the first word.
  return {(word_at(cmd.msg, 0) >> 8) & 0x3F,
          word_at(cmd.msg, 8),
          word_at(cmd.msg, 12),
          word_at(cmd.msg, 16),
          word_at(cmd.msg, 20),
          word_at(cmd.msg, 24)};
}

// Does nothing; the tests only compare its address with the one recorded in a command.
void callback(C14Vi*, void*, C14RespWrap*, void*) {}

// Calls writeTcbTemplate until it says the template is written; the
// commands it sent, one per call before the last.
std::vector<Sent> write_whole(scpitable_Tables& t, scpitable_TcbTemplateEntry* entry, const osmTcbTemplateParams_t& p,
                              uint32_t appType, scpiframe_TcbWriteInfo& info) {
  // The progress of the write is kept in `info`, so the same object has to go into every call
  // until the template is done.
  test::C14ViDouble vi;
  std::vector<Sent> commands;
  // The bound keeps a write that never reports its end from hanging the test.
  for (int call = 0; call < 40; ++call) {
    const size_t before = vi.commands.size();
    // 0x111 and 0x222 are the two candidates for TqPeHandle and 0x333 is the session key. Being
    // distinct, they show which one was used.
    const bool done = t.writeTcbTemplate(entry, p, appType, 0x111, 0x222, 0x333, info, callback, &vi);
    EXPECT_EQ(vi.commands.size(), before + (done ? 0 : 1)) << "one command per call, none with the last";
    if (done) break;
    commands.push_back(sent(vi.commands.back()));
    EXPECT_EQ(vi.commands.back().callback, callback);
  }
  return commands;
}

TEST(FpTcbTemplates, EachWordPairWithMaskBitsGoesOutInRisingOrderThenTheValidBit) {
  auto t = std::make_unique<scpitable_Tables>();
  // The session id has more than 20 bits on purpose: the commands must carry 0xDE123.
  scpitable_TcbTemplateEntry* entry = t->allocateTcbTemplateEntry(1, 0xABCDE123, false, Params().tlv());
  auto info = std::make_unique<scpiframe_TcbWriteInfo>();
  for (uint32_t word : {2u, 3u, 4u, 6u, 12u, 18u, 34u}) {
    // Each word gets a mask bit and a value taken from its own number, so a command shows which
    // word it holds. Word 34 uses bit 34 % 32 = 2.
    info->mask.setWord(word, 1u << (word % 32));
    info->value.setWord(word, word);
  }
  info->writeState = 1;
  // Sending starts at word 2 from the images set above, which is why the data expected below are
  // the loop's values and not those of Params.
  info->wordIndex = 2;  // the images stand as they are
  const std::vector<Sent> commands = write_whole(*t, entry, Params().tlv(), 0, *info);
  const uint32_t s = 0xDE123;  // the low 20 bits
  // Words 2 and 3 share a command, while 4 goes with an empty mask for word 5. Pairs without mask
  // bits send nothing. The last command addresses the pair 6 and 7 once more and sets bit 8 of
  // word 7, so the template becomes valid only after all its other words are written.
  EXPECT_EQ(commands, (std::vector<Sent>{{2, s, 1u << 2, 1u << 3, 2, 3},
                                         {4, s, 1u << 4, 0, 4, 0},
                                         {6, s, 1u << 6, 0, 6, 0},
                                         {12, s, 1u << 12, 0, 12, 0},
                                         {18, s, 1u << 18, 0, 18, 0},
                                         {34, s, 1u << 2, 0, 34, 0},
                                         {6, s, 0, 0x100, 0, 0x100}}));
  EXPECT_EQ(info->writeState, 2u);
}

// The words of the images by the commands that carried them.
std::map<uint32_t, std::pair<uint32_t, uint32_t>> words_of(const std::vector<Sent>& commands) {
  // If two commands have the same offset, the later one wins in this map.
  std::map<uint32_t, std::pair<uint32_t, uint32_t>> words;  // word: value, mask
  for (const Sent& s : commands) {
    words[s.offset] = {s.data0, s.mask0};
    words[s.offset + 1] = {s.data1, s.mask1};
  }
  return words;
}

std::vector<uint32_t> offsets_of(const std::vector<Sent>& commands) {
  std::vector<uint32_t> offsets;
  for (const Sent& s : commands) offsets.push_back(s.offset);
  return offsets;
}

TEST(FpTcbTemplates, ARealServiceTemplateCarriesItsParametersAndNoPeFields) {
  auto t = std::make_unique<scpitable_Tables>();
  Params p;
  p.statOffset = 0x2C;
  scpitable_TcbTemplateEntry* entry = t->allocateTcbTemplateEntry(1, 5, false, p.tlv());
  auto info = std::make_unique<scpiframe_TcbWriteInfo>();
  std::vector<Sent> commands = write_whole(*t, entry, p.tlv(), 0, *info);
  // Offset 34 is absent, since a real service's template has no TqPeHandle to write. The closing 6
  // is the valid bit.
  EXPECT_EQ(offsets_of(commands), (std::vector<uint32_t>{2, 4, 6, 12, 16, 18, 22, 30, 36, 6}));
  // The valid-bit command goes to offset 6 a second time and would replace words 6 and 7 in the
  // map, so it is dropped first.
  commands.pop_back();
  auto words = words_of(commands);
  EXPECT_EQ(words[3].first, 0x2Cu) << "TcbStatOffset; no TqPe, no InitParseWithData";
  // A mask of 0 means the word is not written at all, which is more than a value of 0 would say.
  EXPECT_EQ(words[2].second, 0u) << "no SessKey";
  // xmtRtt 0x11 is in bits 31 to 27, rxShort 3 begins at bit 22 and rxLong 9 at bit 18; bits 26
  // and 16 are single flags.
  EXPECT_EQ(words[4].first, (0x11u << 27) | (1u << 26) | (3u << 22) | (9u << 18) | (1u << 16));
  EXPECT_EQ(words[7].first, (1u << 30) | (1u << 26) | (1u << 10)) << "http, piggy-back, nagle";
  // log2Multiply 2 begins at bit 28 above the receive window. The mask on the next line leaves 3
  // bits for the one and 23 for the other.
  EXPECT_EQ(words[13].first, (2u << 28) | 0x123456u);
  EXPECT_EQ(words[13].second, 0x707FFFFFu);
  EXPECT_EQ(words[16].first, 0x123456u);
  // rcvMss is 0x10005B4 and is cut to 0x05B4, the same as xmtMss, so both halves of the word are
  // alike.
  EXPECT_EQ(words[19].first, 0x05B405B4u) << "the low 16 bits of each";
  // xmtRetry 5 is in bits 15 to 12 and estRetry 6 in bits 11 to 8.
  EXPECT_EQ(words[31].first, 0x5600u);
  // ipTos 0x108 loses its upper bit and leaves 0x08, placed in bits 15 to 8. The mask covers just
  // that byte.
  EXPECT_EQ(words[36], std::make_pair(0x0800u, 0xFF00u)) << "IpTos, its low 8 bits";
  EXPECT_EQ(words[23], words[36]) << "IpParametersCopy";
  EXPECT_EQ(words[22].second, 0u) << "no TqPeHandle to copy";
}

// `body` on a board with or without the DLE.
void on_board(bool dle, const std::function<void()>& body) {
  in_module(
      [&] {
        // The board's state is shared, so it is cleared before and after; otherwise a case would
        // find the board of the one before.
        C14Sys::reset();
        // The fast path reads the board from the complex, which is the card's.
        test::C14SysDouble c14(hw::c14::ModelConfig{dle ? 8u : 2u, 1, 4096});
        body();
        C14Sys::reset();
      },
      true, dle ? 8 : 2);
}

TEST(FpTcbTemplates, AVirtualServiceTemplateNamesTheChipOfItsType) {
  struct Case {
    uint32_t type;
    bool dle;
    uint32_t nnPe;
    uint32_t handle;
  };
  // The types fall into three groups. 1 and 4096 give 0 here even with the DLE. 3, 5 and 9 give 2
  // with it, and where the table has them without it, 0. All of these take the first handle. 2, 4,
  // 6, 10 and 4097 give 6 and the second handle, and type 4 does so without the DLE.
  const Case cases[] = {
      {1, true, 0, 0x111},  {4096, true, 0, 0x111}, {3, true, 2, 0x111},  {5, true, 2, 0x111},
      {9, true, 2, 0x111},  {3, false, 0, 0x111},   {5, false, 0, 0x111}, {2, true, 6, 0x222},
      {4, false, 6, 0x222}, {6, true, 6, 0x222},    {10, true, 6, 0x222}, {4097, true, 6, 0x222},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "type " << c.type << (c.dle ? " with" : " without") << " the DLE");
    on_board(c.dle, [&] {
      auto t = std::make_unique<scpitable_Tables>();
      Params p;
      scpitable_TcbTemplateEntry* entry = t->allocateTcbTemplateEntry(1, 5, true, p.tlv());
      auto info = std::make_unique<scpiframe_TcbWriteInfo>();
      std::vector<Sent> commands = write_whole(*t, entry, p.tlv(), c.type, *info);
      // Compared with a real service's template there is one more pair, offset 34, whose second
      // word is the TqPeHandle.
      EXPECT_EQ(offsets_of(commands), (std::vector<uint32_t>{2, 4, 6, 12, 16, 18, 22, 30, 34, 36, 6}));
      auto words = words_of(commands);
      // The chip number is the 4-bit field in bits 11 to 8 of word 3, next to the statistics
      // offset in its low byte.
      EXPECT_EQ((words[3].first >> 8) & 0xF, c.nnPe);
      EXPECT_EQ((words[3].first >> 27) & 1, 1u) << "InitParseWithData";
      EXPECT_EQ((words[7].first >> 26) & 1, 0u) << "no HttpGetPiggyBack";
      EXPECT_EQ(words[2].first, 0x333u) << "SessKey";
      EXPECT_EQ(words[35].first, c.handle) << "TqPeHandle";
      EXPECT_EQ(words[22].first, c.handle) << "TqPeHandleCopy";
    });
  }
}

TEST(FpTcbTemplates, AnUnknownTypeOrWriteStateIsFatal) {
  struct Case {
    const char* text;
    uint32_t type;
    uint32_t state;
  };
  // The first two rows fail on the type while the state is a good one, the third on the state
  // while the type is a good one.
  const Case cases[] = {
      {"Unknown app service type (7)", 7, 1},
      {"Unknown app service type (0)", 0, 1},
      {"Unexpected Tcb Write State", 1, 3},
  };
  on_board(true, [&] {
    // Set up before the failures, so that the events they raise can be read back below.
    be_the_event_manager();
    for (const Case& c : cases) {
      SCOPED_TRACE(c.text);
      fp::fp_FatalSettings settings;
      auto t = std::make_unique<scpitable_Tables>();
      scpitable_TcbTemplateEntry* entry = t->allocateTcbTemplateEntry(1, 5, true, Params().tlv());
      auto info = std::make_unique<scpiframe_TcbWriteInfo>();
      info->writeState = c.state;
      test::C14ViDouble vi;
      const test::Outcome outcome = test::run_failing(
          &settings, [&] { t->writeTcbTemplate(entry, Params().tlv(), c.type, 0, 0, 0, *info, callback, &vi); });
      EXPECT_TRUE(outcome.died);
      // The failure comes before anything is sent, so no half-built template reaches the chip.
      EXPECT_TRUE(vi.commands.empty());
      const test::SeenOsmEvent seen = test::next_event();
      EXPECT_EQ(seen.id, duza_fp_internal_error.id);
      EXPECT_NE(seen.first.find(std::string("%Error: ") + c.text + "\n"), std::string::npos) << seen.first;
    }
  });
}

TEST(FpTcbTemplates, TheValidBitIsWord7Bit8) {
  auto t = std::make_unique<scpitable_Tables>();
  scpitable_TcbTemplateEntry* entry = t->allocateTcbTemplateEntry(1, 0x1234567, false, Params().tlv());
  test::C14ViDouble vi;
  EXPECT_EQ(t->setStateTcbTemplate(entry, true, callback, &vi), 0);
  EXPECT_EQ(t->setStateTcbTemplate(entry, false, callback, &vi), 0);
  ASSERT_EQ(vi.commands.size(), 2u);
  // The command addresses word 7 directly and so uses the first mask, whereas writeTcbTemplate
  // reaches the same bit through the second word of pair 6. The mask is the same for setting and
  // clearing; only the data differ.
  EXPECT_EQ(sent(vi.commands[0]), (Sent{7, 0x34567, 0x100, 0, 0x100, 0}));
  EXPECT_EQ(sent(vi.commands[1]), (Sent{7, 0x34567, 0x100, 0, 0, 0}));
}

// `body` with a global data whose VI records, inside a kernel.
void with_vi_world(const std::function<void(fp_GlobalData*, test::C14ViDouble*)>& body) {
  // Both objects are built in arena pages with placement new, so each needs an explicit destructor
  // call and free_pages with the size it was allocated with; `delete` would be wrong here. `gd`
  // goes first because it holds a pointer to `vi`.
  in_module([&] {
    be_the_event_manager();
    auto* vi = new (ose::arena::alloc_pages(sizeof(test::C14ViDouble))) test::C14ViDouble();
    auto* gd = new (ose::arena::alloc_pages(sizeof(fp_GlobalData))) fp_GlobalData();
    gd->vi = vi;
    body(gd, vi);
    gd->~fp_GlobalData();
    ose::arena::free_pages(gd, sizeof(fp_GlobalData));
    vi->~C14ViDouble();
    ose::arena::free_pages(vi, sizeof(test::C14ViDouble));
  });
}

// The inputs are chosen to be rounded or cut: a space of 1025 needs 2^11, one of 100 is raised to
// 2^8, and 0xFD keeps only its low three bits.
scpiPeBlockParams_t pe_params() {
  scpiPeBlockParams_t p{};
  put32(p.bytes, 0x1000);    // the block's address
  put32(p.bytes + 4, 0x40);  // its policy offset
  p.bytes[8] = 0x3F;         // maxParsLenM1
  p.bytes[9] = 0xFD;         // parse mode: the low 3 bits, 5
  put32(p.bytes + 12, 0x00123456);
  put32(p.bytes + 16, 1025);  // parser space: 2^11
  // The top byte 0xAB is outside bits 23 to 8 and must not appear in the block.
  put32(p.bytes + 20, 0xAB000100);
  put32(p.bytes + 24, 100);  // policy space: raised to 2^8
  put32(p.bytes + 28, 0x200);
  put32(p.bytes + 32, 1);  // segment 6: 2^0
  put32(p.bytes + 36, 0x300);
  put32(p.bytes + 40, 0);  // segment 7: 32, stored as 0
  return p;
}

TEST(FpPeBlock, TheBlockGoesIntoTheImageAndByWriteMemToTheDle) {
  with_vi_world([](fp_GlobalData* gd, test::C14ViDouble* vi) {
    // The window has to cover 0x1000 to 0x101F, or the write into the policy image would be
    // refused.
    gd->ope.setDleMemSubscr(0, 0x10000);
    auto info = std::make_unique<scpiframe_PeBlockWriteInfo>();
    for (bool invalidate : {false, true}) {
      SCOPED_TRACE(invalidate ? "invalidating" : "valid");
      // The double keeps its commands across both rounds, and the check below expects exactly one.
      vi->commands.clear();
      EXPECT_EQ(gd->tables.writePeBlock(pe_params(), invalidate, *info, callback, gd), 0);
      // The 32 bytes as the DLE is to see them. Parse mode 5 shifted up by 5 gives 0xA0. The
      // parser base 0x00123456 keeps 0x1234 and its low byte makes room for the log2, 0x0B.
      const std::vector<uint8_t> block = {
          // magic; maxParsLenM1 0x3F, parseMode 5 in bits 7..5
          0xD1, 0xE1, 0x90, 0x0D, 0x00, 0x00, 0x3F, 0xA0, 0,    0,
          0,    0,    0,    0,    0,    0,    0x00, 0x12, 0x34, 0x0B,  // parser: base bits 23..8, log2 11
          0x00, 0x00, 0x01, 0x08,                                      // policy: base 0x000100, 8
          0x00, 0x00, 0x02, 0x00,                                      // segment 6: log2 0
          0x00, 0x00, 0x03, 0x00,                                      // segment 7: log2 32, five bits 0
      };
      std::vector<uint8_t> expected = block;
      // Invalidating writes the same block with the magic zeroed; the other 28 bytes do not
      // change.
      if (invalidate) std::fill(expected.begin(), expected.begin() + 4, 0);
      ASSERT_EQ(vi->commands.size(), 1u);
      const test::C14ViDouble::Command& cmd = vi->commands[0];
      EXPECT_EQ(cmd.msg,
                (std::vector<uint8_t>{0x28, 0x40, 0x00, 0x20, 0, 0, 0, 0, 0, 0, 0, 0x20, 0x40, 0x00, 0x10, 0x00}))
          << "WRMEMC to the DLE, 32 bytes, at 0x20_4000_0000 + 0x1000";
      EXPECT_EQ(cmd.dma, expected);
      EXPECT_EQ(cmd.flags, C14Vi::kCDma);
      EXPECT_EQ(cmd.callback, callback);
      std::vector<uint8_t> image;
      // Reads the 32 bytes back from the engine's copy, which has to agree with what went to the
      // DLE by DMA.
      for (uint32_t a = 0x1000; a < 0x1020; ++a) image.push_back(gd->ope.policyByte(a));
      EXPECT_EQ(image, expected) << "the engine's own view matches";
    }
  });
}

TEST(FpPeBlock, ThePolicyImageRefusesWritesOutsideItsWindow) {
  with_vi_world([](fp_GlobalData* gd, test::C14ViDouble*) {
    struct Case {
      const char* name;
      uint32_t base, length, address, bytes;
      const char* refusal;
    };
    // The window is 0x1000 to 0x1FFF. A write at 0xFFC is refused although its last 4 bytes are
    // inside, and 0x1FFC + 8 = 0x2004 is too far. 0x1FF8 + 8 = 0x2000 ends exactly at the limit
    // and is accepted.
    const Case cases[] = {
        {"no window", 0, 0, 0x100, 4, "Policy memory bas address not initialized"},
        {"before the base", 0x1000, 0x1000, 0xFFC, 8, "attempt to write before policy memory base address"},
        {"past the end", 0x1000, 0x1000, 0x1FFC, 8, "attempt to write beyond end of policy memory"},
        {"up to the end", 0x1000, 0x1000, 0x1FF8, 8, nullptr},
    };
    const uint8_t data[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    for (const Case& c : cases) {
      SCOPED_TRACE(c.name);
      gd->ope.setDleMemSubscr(c.base, c.length);
      EXPECT_EQ(gd->ope.writeMem(c.address, data, c.bytes), c.refusal == nullptr);
      // A refusal must produce its event, so the wait is long; for the accepted write a short wait
      // is enough to see that none came.
      const test::SeenOsmEvent seen = test::next_event(c.refusal == nullptr ? 10 : 1000);
      if (c.refusal == nullptr) {
        EXPECT_NE(seen.id, duza_spe_policy_write_error.id) << "the entry it lands in is installed";
        // The last of the 8 bytes lands at the final address of the window, 0x1FFF.
        EXPECT_EQ(gd->ope.policyByte(c.address + 7), 8);
      } else {
        EXPECT_EQ(seen.id, duza_spe_policy_write_error.id);
        char text[160];
        std::snprintf(text, sizeof text, "Error writing policy memory at address 0x%08x : %s", c.address, c.refusal);
        EXPECT_EQ(seen.text, text);
      }
    }
  });
}

}  // namespace
}  // namespace duza
