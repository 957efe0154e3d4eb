// The key trie of the server-selection tables and the CRC-32 that keys
// names: the trie's nodes as keys come and go, its refusals, and its
// answers beside a std::map over many random keys.
#include <gtest/gtest.h>

#include <map>
#include <random>
#include <sstream>

#include "duza/fastpath/crc32.h"
#include "duza/fastpath/smc_hash_table.h"

namespace duza {
namespace {

TEST(SmcHashTable, TheCrcOfATextAndOfABlockGoesOnFromItsStartValue) {
  EXPECT_EQ(stringCRC32("abc"), 0xCA6598D0u);
  EXPECT_EQ(stringCRC32(""), 0u);
  EXPECT_EQ(stringCRC32(nullptr), 0u);
  const uint8_t bytes[] = {'a', 'b', 'c'};
  EXPECT_EQ(blockCRC32(0, 0x12345678, bytes), 0x12345678u) << "no bytes: the start value";
  EXPECT_EQ(blockCRC32(-1, 0x12345678, bytes), 0x12345678u);
  EXPECT_EQ(blockCRC32(3, 0, bytes), 0xCA6598D0u);
  EXPECT_EQ(blockCRC32(1, blockCRC32(2, 0, bytes), bytes + 2), 0xCA6598D0u) << "in two pieces";
  EXPECT_EQ(charCRC32(0, 'a'), Ccitt32Table['a']);
  EXPECT_EQ(Ccitt32Table[1], 0x77073096u);
  EXPECT_EQ(Ccitt32Table[255], 0x2D02EF8Du);
}

TEST(SmcHashTable, TwoKeysThatDifferInTheirLowestByteMakeFourNodesFreedWithTheSecond) {
  SMCHashTable table;
  ASSERT_TRUE(table.insert(0x0A0B0C01, 7));
  EXPECT_EQ(table.childBlocks(), 0u) << "one key: the root is its leaf";
  ASSERT_TRUE(table.insert(0x0A0B0C02, 9));
  EXPECT_EQ(table.childBlocks(), 4u) << "the root and the three nodes of their common path";
  std::ostringstream dump;
  table.dump(dump);
  EXPECT_EQ(dump.str(),
            "Node: num_entries(2)\nNode: num_entries(2)\nNode: num_entries(2)\nNode: num_entries(2)\n"
            "Entry: hash(0x0A0B0C01),rsId(7),lnum(3),index(1)\nEntry: hash(0x0A0B0C02),rsId(9),lnum(3),index(2)\n");
  uint16_t id = 0;
  EXPECT_TRUE(table.find(0x0A0B0C02, id));
  EXPECT_EQ(id, 9);

  ASSERT_TRUE(table.remove(0x0A0B0C01));
  EXPECT_EQ(table.childBlocks(), 4u) << "one key is left below every node";
  EXPECT_FALSE(table.find(0x0A0B0C01, id));
  EXPECT_FALSE(table.remove(0x0A0B0C01)) << "gone already";
  ASSERT_TRUE(table.remove(0x0A0B0C02));
  EXPECT_EQ(table.childBlocks(), 0u);
  std::ostringstream empty;
  table.dump(empty);
  EXPECT_EQ(empty.str(), "") << "the root is an empty leaf again";
  EXPECT_TRUE(table.insert(0x0A0B0C02, 3)) << "and takes a key";
  std::ostringstream root;
  table.dump(root);
  EXPECT_EQ(root.str(), "Entry: hash(0x0A0B0C02),rsId(3),lnum(0),index(0)\n");
}

TEST(SmcHashTable, APresentKeyAndTheIdZeroAreRefusedAndTheFirstIdKept) {
  SMCHashTable table;
  EXPECT_FALSE(table.insert(5, 0));
  uint16_t id = 0;
  EXPECT_FALSE(table.find(5, id));
  ASSERT_TRUE(table.insert(5, 11));
  EXPECT_FALSE(table.insert(5, 12));
  ASSERT_TRUE(table.insert(0x05000005, 13));
  EXPECT_FALSE(table.insert(5, 14)) << "also below an inner node";
  EXPECT_TRUE(table.find(5, id));
  EXPECT_EQ(id, 11);
  EXPECT_FALSE(table.find(6, id)) << "an empty leaf";
  EXPECT_FALSE(table.find(0x05000006, id)) << "another key's leaf";
  table.purge();
  EXPECT_EQ(table.childBlocks(), 0u);
  EXPECT_FALSE(table.find(5, id));
}

TEST(SmcHashTable, ManyRandomKeysAnswerAsAMapDoes) {
  std::mt19937 random(68);
  SMCHashTable table;
  std::map<uint32_t, uint16_t> expected;
  // Keys of a few prefixes meet deep in the trie, the others spread.
  auto a_key = [&] { return random() % 2 ? uint32_t(random()) : 0xC0A80000u | (random() & 0xFFF); };
  for (int i = 0; i < 10000; ++i) {
    const uint32_t key = a_key();
    const uint16_t id = uint16_t(1 + random() % 65535);
    EXPECT_EQ(table.insert(key, id), expected.emplace(key, id).second) << key;
  }
  for (int i = 0; i < 4000; ++i) {
    const uint32_t key = i % 2 ? a_key() : std::next(expected.begin(), random() % expected.size())->first;
    const bool present = expected.erase(key) == 1;
    EXPECT_EQ(table.remove(key), present) << key;
  }
  for (const auto& [key, id] : expected) {
    uint16_t found = 0;
    ASSERT_TRUE(table.find(key, found)) << key;
    EXPECT_EQ(found, id);
  }
  for (int i = 0; i < 10000; ++i) {
    const uint32_t key = a_key();
    uint16_t found = 0;
    EXPECT_EQ(table.find(key, found), expected.count(key) == 1) << key;
  }
  for (const auto& entry : expected) ASSERT_TRUE(table.remove(entry.first));
  EXPECT_EQ(table.childBlocks(), 0u) << "every node freed with its last key";
}

}  // namespace
}  // namespace duza
