// The SCPI tag-length-value lists: the room an entry takes, what get and
// get-next find, and lists whose own words reach past their buffer.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "duza/mgmt/scpitlv.h"
#include "ose/bytes.h"

namespace duza {
namespace {

// A buffer of `bytes` with a list of `capacity` (0xEE everywhere else, so
// that a pad or a value left alone shows).
std::vector<uint8_t> list(uint32_t capacity, uint32_t bytes = 88) {
  std::vector<uint8_t> msg(bytes, 0xEE);
  scpitlv_ResetTLVs(msg.data(), bytes, capacity);
  return msg;
}

uint32_t used(const std::vector<uint8_t>& msg) { return ose::get32(msg.data(), kScpiTlvUsed); }

int add(std::vector<uint8_t>& msg, uint16_t tag, uint16_t length, const void* value) {
  return scpitlv_AddTLV(msg.data(), uint32_t(msg.size()), tag, length, value);
}

TEST(OsmTlv, AddTakesFourBytesAndTheEvenValueOrRefusesWithoutChange) {
  const uint8_t value[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  struct Add {
    uint16_t length;
    bool with_value;
    int result;
    uint32_t used_after;
  };
  struct Case {
    const char* name;
    uint32_t capacity;
    std::vector<Add> adds;
  };
  const Case cases[] = {
      {"capacity 8: one 4-byte entry, then no room for a 0-length one", 8, {{4, true, 0, 8}, {0, true, 2, 8}}},
      {"length 3 takes 8 bytes", 64, {{3, true, 0, 8}, {1, true, 0, 14}}},
      {"length 4 with no value stores length 0", 64, {{4, false, 0, 4}}},
      {"exactly the capacity", 16, {{6, true, 0, 10}, {1, true, 0, 16}, {0, false, 2, 16}}},
      {"a capacity past the buffer is bounded by it",
       1000,
       {{8, true, 0, 12}, {8, true, 0, 24}, {8, true, 0, 36}, {8, true, 0, 48}, {8, true, 0, 60}, {8, true, 2, 60}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto msg = list(c.capacity);
    for (const Add& a : c.adds) {
      const std::vector<uint8_t> before = msg;
      EXPECT_EQ(add(msg, 0x0102, a.length, a.with_value ? value : nullptr), a.result);
      EXPECT_EQ(used(msg), a.used_after);
      if (a.result != 0) {
        EXPECT_EQ(msg, before) << "a refused add changes nothing";
      }
    }
  }
  EXPECT_EQ(scpitlv_AddTLV(nullptr, 88, 1, 0, nullptr), SCPITLV_NO_LIST);
}

TEST(OsmTlv, EntriesAreBigEndianWithTheirValueAndPadInPlace) {
  auto msg = list(64);
  const uint8_t three[3] = {0xA1, 0xA2, 0xA3};
  ASSERT_EQ(add(msg, 0x1234, 3, three), 0);
  ASSERT_EQ(add(msg, 9, 4, nullptr), 0);
  const std::vector<uint8_t> expected = {0x12, 0x34, 0x00, 0x03, 0xA1, 0xA2, 0xA3, 0xEE, 0x00, 0x09, 0x00, 0x00};
  EXPECT_EQ(std::vector<uint8_t>(msg.begin() + kScpiTlvData, msg.begin() + kScpiTlvData + 12), expected);
  EXPECT_EQ(ose::get32(msg.data(), kScpiTlvCapacity), 64u);
}

TEST(OsmTlv, GetFindsTheFirstEntryOfATagAndGetNextStepsToTheRest) {
  auto msg = list(64);
  EXPECT_EQ(scpitlv_GetTLV(msg.data(), 88, 5, nullptr, nullptr), SCPITLV_NOT_FOUND) << "an empty list";
  const uint8_t first[2] = {0x11, 0x22};
  const uint8_t second[2] = {0x33, 0x44};
  ASSERT_EQ(add(msg, 5, 2, first), 0);
  ASSERT_EQ(add(msg, 8, 0, nullptr), 0);
  ASSERT_EQ(add(msg, 5, 2, second), 0);

  uint16_t length = 0;
  const uint8_t* value = nullptr;
  ASSERT_EQ(scpitlv_GetTLV(msg.data(), 88, 5, &length, &value), 0);
  EXPECT_EQ(length, 2);
  EXPECT_EQ(ose::get16(value, 0), 0x1122) << "the first of the tag";
  EXPECT_EQ(value, msg.data() + kScpiTlvData + 4) << "in place";

  const uint8_t* untouched = reinterpret_cast<const uint8_t*>(&length);
  value = untouched;
  length = 7;
  ASSERT_EQ(scpitlv_GetTLV(msg.data(), 88, 8, &length, &value), 0);
  EXPECT_EQ(length, 0);
  EXPECT_EQ(value, untouched) << "a 0-length entry leaves the value out alone";
  EXPECT_EQ(scpitlv_GetTLV(msg.data(), 88, 6, &length, nullptr), SCPITLV_NOT_FOUND);

  std::vector<uint16_t> tags;
  const uint8_t* entry = nullptr;
  const uint8_t* last_value = nullptr;
  while (scpitlv_GetNextTLV(msg.data(), 88, entry, &entry, &value) == 0) {
    tags.push_back(scpitlv_Tag(entry));
    if (scpitlv_Length(entry) != 0) last_value = value;
  }
  EXPECT_EQ(tags, (std::vector<uint16_t>{5, 8, 5}));
  EXPECT_EQ(ose::get16(last_value, 0), 0x3344) << "get-next reaches the second of the tag";
  EXPECT_EQ(scpitlv_GetTLV(nullptr, 88, 5, nullptr, nullptr), SCPITLV_NO_LIST);
  EXPECT_EQ(scpitlv_GetNextTLV(nullptr, 88, nullptr, &entry, nullptr), SCPITLV_NO_LIST);
}

TEST(OsmTlv, ValuesOnTwoByteBoundariesReadThroughTheByteAccessors) {
  auto msg = list(64);
  const uint8_t odd = 0x7F;
  uint8_t word[4];
  ose::put32(word, 0, 0xCAFEF00D);
  ASSERT_EQ(add(msg, 1, 1, &odd), 0);
  ASSERT_EQ(add(msg, 2, 4, word), 0);
  const uint8_t* value = nullptr;
  ASSERT_EQ(scpitlv_GetTLV(msg.data(), 88, 2, nullptr, &value), 0);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(value) % 4, (reinterpret_cast<uintptr_t>(msg.data()) + 2) % 4);
  EXPECT_EQ(ose::get32(value, 0), 0xCAFEF00Du);
}

// A list from outside whose words claim more than its signal holds: found
// only as far as the signal reaches.
TEST(OsmTlv, AListPastItsBufferIsReadOnlyAsFarAsTheBufferReaches) {
  struct Case {
    const char* name;
    uint32_t bytes;     // the buffer's size
    uint32_t capacity;  // the list's words as they arrive
    uint32_t used;
    uint16_t length;  // of the one entry, tag 4
    int result;
  };
  const Case cases[] = {
      {"a sound list", 40, 16, 12, 8, SCPITLV_OK},
      {"used past the buffer", 36, 1000, 1000, 8, SCPITLV_OK},
      {"the entry's length past the buffer", 40, 1000, 1000, 2000, SCPITLV_NOT_FOUND},
      {"the entry's length past used", 88, 64, 12, 20, SCPITLV_NOT_FOUND},
      {"used past the capacity", 88, 2, 12, 8, SCPITLV_NOT_FOUND},
      {"no room for the header", 26, 16, 12, 0, SCPITLV_NOT_FOUND},
      {"shorter than the list's words", 20, 16, 12, 0, SCPITLV_NOT_FOUND},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<uint8_t> storage(c.bytes + 64, 0);
    uint8_t* msg = storage.data();
    ose::put32(msg, kScpiTlvCapacity, c.capacity);
    ose::put32(msg, kScpiTlvUsed, c.used);
    ose::put16(msg, kScpiTlvData, 4);
    ose::put16(msg, kScpiTlvData + 2, c.length);
    uint16_t length = 0;
    const uint8_t* value = nullptr;
    EXPECT_EQ(scpitlv_GetTLV(msg, c.bytes, 4, &length, &value), c.result);
    const uint8_t* entry = nullptr;
    EXPECT_EQ(scpitlv_GetNextTLV(msg, c.bytes, nullptr, &entry, &value), c.result);
    if (c.result == SCPITLV_OK) {
      EXPECT_EQ(scpitlv_GetNextTLV(msg, c.bytes, entry, &entry, &value), SCPITLV_NOT_FOUND) << "one entry only";
    }
  }
}

}  // namespace
}  // namespace duza
