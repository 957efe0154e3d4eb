// The protocol's bytes: the HELLO's layout, its redirect-address area and
// the receive walk that cuts a stream into messages (in a kernel, which its
// traces need).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ose/bytes.h"
#include "ose/test_kernel.h"
#include "tandem/tandem_msg.h"
#include "tandem/tandem_node.h"

namespace tandem {
namespace {

using Bytes = std::vector<uint8_t>;

Bytes entry(uint32_t address, const std::string& name) {
  Bytes out(kTandemEntryOverhead + name.size());
  ose::put32(out.data(), 0, address);
  ose::put16(out.data(), 4, uint16_t(name.size()));
  std::copy(name.begin(), name.end(), out.begin() + 6);
  return out;
}

Bytes hello(const TandemHelloFields& f, const Bytes& area = {}) {
  Bytes out(TandemHelloMsg::kFixedSize + area.size(), 0xEE);
  tandem_writeHello(out.data(), f, uint16_t(area.size()));
  std::copy(area.begin(), area.end(), out.begin() + TandemHelloMsg::kArea);
  return out;
}

TEST(TandemHello, TheLayoutByteForByte) {
  const Bytes bytes = hello({2, 1, kTandemAllOrNone, 200, kTandemActive}, entry(0x0a010203, "vs1:vr1"));
  const Bytes golden = {
      0x00, 0x2e, 0x00, 0x01, 0x00, 0x01,             // length 46, HELLO, version 1
      0x00, 0x00,                                     // padding
      0x00, 0x00, 0x00, 0x02,                         // source node 2
      0x00, 0x01, 0x00, 0x00,                         // hello time 1, padding
      0x00, 0x00, 0x00, 0x02,                         // mode All-or-none
      0x00, 0xc8, 0x00, 0x00,                         // preference 200, padding
      0x00, 0x00, 0x00, 0x01,                         // active
      0x00, 0x0e,                                     // S = 14
      0x0a, 0x01, 0x02, 0x03, 0x00, 0x07,             // 10.1.2.3, name of 7
      'v',  's',  '1',  ':',  'v',  'r',  '1', 0x00,  // "vs1:vr1", 0
      0x00, 0x00,                                     // padding
  };
  EXPECT_EQ(bytes, golden);
  const TandemHelloFields read = tandem_readHello(bytes.data());
  EXPECT_EQ(read.sourceId, 2u);
  EXPECT_EQ(read.helloTime, 1u);
  EXPECT_EQ(read.electionMode, kTandemAllOrNone);
  EXPECT_EQ(read.preference, 200u);
  EXPECT_EQ(read.electedState, kTandemActive);
  EXPECT_TRUE(tandem_helloAreaValid(bytes.data(), bytes.size()));
}

TEST(TandemHello, ModeIndividualSendsNeitherPreferenceNorState) {
  const Bytes bytes = hello({7, 3, kTandemIndividual, 200, kTandemActive});
  EXPECT_EQ(bytes.size(), 32u);
  EXPECT_EQ(ose::get16(bytes.data(), TandemHelloMsg::kPreference), 0u);
  EXPECT_EQ(ose::get32(bytes.data(), TandemHelloMsg::kElectedState), 0u);
  EXPECT_EQ(ose::get16(bytes.data(), TandemHelloMsg::kAreaLength), 0u);
  EXPECT_EQ(ose::get16(bytes.data(), 30), 0u) << "the padding after an empty area";
}

TEST(TandemHello, AnAreaIsTakenOnlyWhenItsEntriesFillItWithinTheMessage) {
  const Bytes two = [] {
    Bytes a = entry(0x0a000001, "a:b");
    const Bytes b = entry(0x0a000002, "blue:red");
    a.insert(a.end(), b.begin(), b.end());
    return a;
  }();
  struct Case {
    const char* what;
    Bytes msg;
    bool valid;
  };
  Bytes pastTheEnd = hello({2, 1, 2, 0, 2}, two);
  ose::put16(pastTheEnd.data(), TandemHelloMsg::kAreaLength, uint16_t(two.size() + 3));
  Bytes shortOfS = hello({2, 1, 2, 0, 2}, two);
  ose::put16(shortOfS.data(), TandemHelloMsg::kAreaLength, uint16_t(two.size() - 1));
  Bytes noZero = hello({2, 1, 2, 0, 2}, two);
  noZero[TandemHelloMsg::kArea + 6 + 3] = 'x';
  Bytes nameTooLong = hello({2, 1, 2, 0, 2}, two);
  ose::put16(nameTooLong.data(), TandemHelloMsg::kArea + 4, 200);
  const Case cases[] = {
      {"two entries", hello({2, 1, 2, 0, 2}, two), true}, {"none", hello({2, 1, 2, 0, 2}), true},
      {"S past the message", pastTheEnd, false},          {"entries beyond S", shortOfS, false},
      {"a name without its 0 byte", noZero, false},       {"a name longer than the area", nameTooLong, false},
  };
  for (const Case& c : cases) EXPECT_EQ(tandem_helloAreaValid(c.msg.data(), c.msg.size()), c.valid) << c.what;

  std::vector<std::pair<uint32_t, std::string>> seen;
  const auto record = [&](uint32_t address, std::string_view name) { seen.emplace_back(address, std::string(name)); };
  EXPECT_TRUE(tandem_forEachEntry(two.data(), two.size(), record));
  EXPECT_EQ(seen, (std::vector<std::pair<uint32_t, std::string>>{{0x0a000001, "a:b"}, {0x0a000002, "blue:red"}}));
  seen.clear();
  EXPECT_FALSE(tandem_forEachEntry(two.data(), two.size() - 1, record));
  EXPECT_TRUE(seen.empty()) << "a broken area reports no entry at all";
}

// The walk over a stream cut into receives: the messages it hands on.
struct Walked {
  std::vector<Bytes> messages;
  bool badLength = false;
};
Walked walk_in_pieces(const Bytes& stream, const std::vector<size_t>& cuts) {
  TANDEM_Reassembly walk;
  Walked out;
  size_t at = 0;
  std::vector<size_t> ends = cuts;
  ends.push_back(stream.size());
  for (size_t end : ends) {
    if (walk.walk(stream.data() + at, end - at, [&](const uint8_t* m, size_t n) {
          out.messages.emplace_back(m, m + n);
        }) == TANDEM_Reassembly::Walk::BadLength)
      out.badLength = true;
    at = end;
  }
  return out;
}

TEST(TandemHello, TheWalkReassemblesAMessageCutAnywhereAndProcessesEachOnce) {
  EXPECT_EQ(
      ose::test::in_kernel([&] {
        const Bytes first = hello({2, 1, 2, 100, 2}, entry(0x0a000001, "vs:vr"));
        const Bytes second = hello({2, 1, 2, 150, 1});
        Bytes stream = first;
        stream.insert(stream.end(), second.begin(), second.end());
        EXPECT_EQ(walk_in_pieces(stream, {}).messages, (std::vector<Bytes>{first, second})) << "two in one receive";
        for (size_t cut = 1; cut < stream.size(); ++cut)
          EXPECT_EQ(walk_in_pieces(stream, {cut}).messages, (std::vector<Bytes>{first, second})) << "cut at " << cut;
        std::vector<size_t> byteByByte;
        for (size_t cut = 1; cut < stream.size(); ++cut) byteByByte.push_back(cut);
        EXPECT_EQ(walk_in_pieces(stream, byteByByte).messages, (std::vector<Bytes>{first, second}))
            << "one byte at a time";
        const Bytes headerOnly = {0x00, 0x06, 0x00, 0x03, 0x00, 0x01};
        EXPECT_EQ(walk_in_pieces(headerOnly, {2}).messages, (std::vector<Bytes>{headerOnly}))
            << "a message of its header alone, the header cut";
      }),
      0);
}

TEST(TandemHello, ALengthBelowTheHeaderStopsTheWalk) {
  EXPECT_EQ(ose::test::in_kernel([&] {
              const Bytes good = hello({2, 1, 2, 100, 2});
              for (uint16_t length : {0, 1, 5}) {
                Bytes stream = good;
                const Bytes bad = {uint8_t(length >> 8), uint8_t(length), 0x00, 0x01, 0x00, 0x01};
                stream.insert(stream.end(), bad.begin(), bad.end());
                stream.insert(stream.end(), good.begin(), good.end());
                const Walked whole = walk_in_pieces(stream, {});
                EXPECT_TRUE(whole.badLength) << length;
                EXPECT_EQ(whole.messages.size(), 1u) << "nothing after it: " << length;
                const Walked cut = walk_in_pieces(stream, {good.size() + 3});
                EXPECT_TRUE(cut.badLength) << "inside its header: " << length;
                EXPECT_EQ(cut.messages.size(), 1u) << length;
              }
            }),
            0);
}

TEST(TandemHello, AMessageLongerThanWhatArrivedWaitsForTheRest) {
  EXPECT_EQ(ose::test::in_kernel([&] {
              const Bytes big = hello({2, 1, 2, 100, 2}, [] {
                Bytes area;
                for (int i = 0; i < 100; ++i) {
                  const Bytes e = entry(0x0a000000u + uint32_t(i), "vSwitch" + std::to_string(i) + ":vRouter");
                  area.insert(area.end(), e.begin(), e.end());
                }
                return area;
              }());
              TANDEM_Reassembly walk;
              int processed = 0;
              const auto count = [&](const uint8_t*, size_t n) {
                ++processed;
                EXPECT_EQ(n, big.size());
              };
              size_t at = 0;
              while (big.size() - at > 1024) {
                walk.walk(big.data() + at, 1024, count);
                at += 1024;
                EXPECT_EQ(walk.collected, at);
                EXPECT_EQ(walk.missing, big.size() - at);
              }
              EXPECT_EQ(processed, 0);
              walk.walk(big.data() + at, big.size() - at, count);
              EXPECT_EQ(processed, 1);
              EXPECT_EQ(walk.collected, 0u);
              EXPECT_EQ(walk.missing, 0u);
            }),
            0);
}

}  // namespace
}  // namespace tandem
