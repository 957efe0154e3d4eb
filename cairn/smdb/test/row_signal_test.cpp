// Rows in management signals: the items the encoder writes and their
// layout, the decoder's handling of fields and reserved items, and the
// registration and replay signals the iterator sends the broker.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "cairn/embmgt/signals/cairn_signals.h"
#include "cairn/embmgt/signal_buffer.h"
#include "loadmod/heap/heap.h"
#include "mlog.h"
#include "ose/bytes.h"
#include "cairn/smdb/cairn_env.h"
#include "cairn/smdb/smdb_iterator.h"
#include "cairn/smdb/smdb_row.h"
#include "cairn/smdb/smdb_table.h"
#include "smdb_testing.h"

namespace cairn {
namespace {

using test::in_kernel;

constexpr uint32_t kKey = FIELD_CREATABLE | FIELD_REQUIRED;
constexpr uint32_t kValue = FIELD_CREATABLE | FIELD_MODIFIABLE;

const field_properties fields[] = {
    {kKey, "id", nullptr, "", &test::unsigned_type, nullptr, nullptr},
    {kValue, "name", nullptr, "", &test::text_type, nullptr, nullptr},
    {kValue, "count", nullptr, "", &test::unsigned_type, nullptr, nullptr},
    {FIELD_DEPRECATED, "old", nullptr, "", &test::text_type, nullptr, nullptr},
};
const char* const messages[] = {"Row $0 is busy.", "Delete row $0?", "Not like that.", nullptr};
table_properties record{
    {1, 2, 1, 3}, 7u << TABLE_VERSION_SHIFT, 0, 0x2A, "sg", "", fields, nullptr, nullptr, messages, nullptr, nullptr,
    nullptr};
smdb_table table(record);

struct Item {
  uint32_t tag;
  std::string value;
};

// The items of a block, checking that every item starts on a multiple of 4.
std::vector<Item> items_of(const unsigned char* block, uint32_t length) {
  std::vector<Item> items;
  for (uint32_t at = 0; at < length;) {
    EXPECT_EQ(at % 4, 0u);
    const uint32_t size = ose::get32(block, at + 4);
    items.push_back({ose::get32(block, at), std::string(reinterpret_cast<const char*>(block + at + 8), size)});
    at = (at + 8 + size + 3) & ~3u;
  }
  return items;
}

std::vector<uint32_t> tags_of(const std::vector<Item>& items) {
  std::vector<uint32_t> tags;
  for (const Item& i : items) tags.push_back(i.tag);
  return tags;
}

// A block built from items as a peer would write it.
std::vector<unsigned char> block_of(const std::vector<Item>& items) {
  std::vector<unsigned char> block;
  for (const Item& i : items) {
    const size_t at = block.size();
    block.resize(at + 8 + ((i.value.size() + 3) & ~size_t(3)));
    ose::put32(block.data(), at, i.tag);
    ose::put32(block.data(), at + 4, uint32_t(i.value.size()));
    std::memcpy(block.data() + at + 8, i.value.data(), i.value.size());
  }
  return block;
}

std::string be32(uint32_t v) {
  std::string s(4, '\0');
  ose::put32(reinterpret_cast<unsigned char*>(s.data()), 0, v);
  return s;
}

class RowSignal : public testing::Test {
 protected:
  void SetUp() override {
    logged.clear();
    smdb_log_sink = [](int level, const std::string& text) { logged.push_back(std::to_string(level) + " " + text); };
  }
  void TearDown() override { smdb_log_sink = saved; }
  static inline std::vector<std::string> logged;
  void (*saved)(int, const std::string&) = smdb_log_sink;
};

TEST_F(RowSignal, AKeyAloneAndTheTimestamps) {
  in_kernel([] {
    smdb_iterator bare(table, nullptr);
    bare.row().fromString(0, "7");
    unsigned char* block;
    uint32_t length;
    ASSERT_TRUE(bare.toSignal(block, length));
    std::vector<Item> items = items_of(block, length);
    loadmod::free(block);
    ASSERT_EQ(tags_of(items), (std::vector<uint32_t>{256}));  // no environment: no reserved items
    EXPECT_EQ(items[0].value, be32(7));

    refp<cairn_env> env = new cairn_env(false, CAIRN_APP_INTERNAL);
    smdb_iterator it(table, env.get());
    it.row().fromString(0, "7");
    ose::delay(3);
    ASSERT_TRUE(it.toSignal(block, length));
    items = items_of(block, length);
    loadmod::free(block);
    EXPECT_EQ(tags_of(items), (std::vector<uint32_t>{256, 24, 23}));
    EXPECT_NE(it.timestamp64, 0u);  // every encoded row carries a time
    EXPECT_EQ(items[1].value.size(), 8u);
    EXPECT_EQ(items[2].value, be32(0));
  });
}

TEST_F(RowSignal, FieldsMessageAndInvalidFieldInTheirOrder) {
  in_kernel([] {
    refp<cairn_env> env = new cairn_env(true, CAIRN_APP_INTERNAL);
    smdb_iterator it(table, env.get());
    it.row().fromString(0, "1");
    it.row().fromString(1, "fives");  // 5 bytes: 3 bytes of padding
    it.row().fromString(3, "dep");    // deprecated fields travel too
    it.confirm("Sure?");
    it.setMessageText("abc");
    it.setInvalidField(2);
    unsigned char* block;
    uint32_t length;
    ASSERT_TRUE(it.toSignal(block, length));
    const std::vector<Item> items = items_of(block, length);
    EXPECT_EQ(tags_of(items), (std::vector<uint32_t>{256, 257, 259, 18, 10, 9, 24, 23}));
    EXPECT_EQ(ose::get32(block, 12), 257u);       // the first item took 12 bytes
    EXPECT_EQ(ose::get32(block, 12 + 16), 259u);  // a 5-byte value: the next tag 16 bytes on
    EXPECT_EQ(block[12 + 8 + 5], 0);
    EXPECT_EQ(items[4].value, std::string("abc\0", 4));
    EXPECT_EQ(items[5].value, be32(2));
    loadmod::free(block);

    // Only the reserved items.
    ASSERT_TRUE(it.toSignalReserved(block, length));
    EXPECT_EQ(tags_of(items_of(block, length)), (std::vector<uint32_t>{18, 10, 9, 24, 23}));
    loadmod::free(block);
  });
}

TEST_F(RowSignal, TheAgentsBufferGetsTheSameItems) {
  in_kernel([] {
    refp<cairn_env> env = new cairn_env(false, CAIRN_APP_INTERNAL);
    smdb_iterator it(table, env.get());
    it.row().fromString(0, "1");
    it.row().fromString(1, "fives");
    it.timestamp64 = 99;
    unsigned char* block;
    uint32_t length;
    ASSERT_TRUE(it.toSignal(block, length));
    cairn_SignalBuffer b;
    ASSERT_TRUE(it.toSignal(b));
    cairn_Signal_t* sig = b.signalBuffer();
    ASSERT_NE(sig, nullptr);
    const uint8_t* s = reinterpret_cast<const uint8_t*>(sig);
    EXPECT_EQ(ose::get32(s, kAreaLength), length);
    EXPECT_EQ(std::memcmp(s + kArea, block, length), 0);
    loadmod::free(block);
    ose::free_buf(&sig);
  });
}

// The module's scratch block holds what a block of the heap holds, grown
// for a long row and reused for the next.
TEST_F(RowSignal, TheScratchEncodingIsTheHeapBlocksEncoding) {
  in_kernel([] {
    refp<cairn_env> env = new cairn_env(true, CAIRN_APP_INTERNAL);
    smdb_iterator it(table, env.get());
    it.row().fromString(0, "1");
    it.timestamp64 = 99;
    it.setMessageText("abc");
    for (const std::string& name : {std::string("fives"), std::string(20000, 'x'), std::string("six")}) {
      it.row().fromString(1, name);
      for (const bool fields : {true, false}) {
        unsigned char* block;
        uint32_t length;
        ASSERT_TRUE(fields ? it.toSignal(block, length) : it.toSignalReserved(block, length));
        const unsigned char* scratch;
        uint32_t scratchLength;
        ASSERT_TRUE(it.toSignalScratch(scratch, scratchLength, fields));
        ASSERT_EQ(scratchLength, length) << name.size();
        EXPECT_EQ(std::memcmp(scratch, block, length), 0) << name.size();
        loadmod::free(block);
      }
    }
  });
}

TEST_F(RowSignal, EncodingWithoutMemoryFails) {
  in_kernel([] {
    smdb_iterator it(table, nullptr);
    it.row().fromString(0, "1");
    loadmod::heap_inject_exhaustion(1);
    unsigned char* block = nullptr;
    uint32_t length = 0;
    EXPECT_FALSE(it.toSignal(block, length));
    loadmod::heap_inject_exhaustion(0);
    EXPECT_EQ(it.result(), CAIRN_RESOURCE_LIMIT);
    EXPECT_EQ(block, nullptr);
  });
}

TEST_F(RowSignal, DecodingFieldsAndTheirRefusal) {
  in_kernel([] {
    smdb_iterator it(table, nullptr);
    std::vector<unsigned char> block = block_of({{256, be32(5)}, {257, "name"}, {16, "x"}, {1, "sg"}});
    EXPECT_TRUE(it.fromSignal(block.data(), uint32_t(block.size())));
    EXPECT_EQ(it.row().toString(0), "5");
    EXPECT_EQ(it.row().toString(1), "name");
    EXPECT_TRUE(logged.empty());

    smdb_iterator refused(table, nullptr);
    block = block_of({{257, "ok"}, {256, "toolong"}, {258, be32(1)}});
    EXPECT_FALSE(refused.fromSignal(block.data(), uint32_t(block.size())));
    EXPECT_EQ(refused.result(), CAIRN_INVALID_FIELD);
    EXPECT_EQ(refused.getInvalidField(), 0u);
    EXPECT_TRUE(refused.row().haveField(0));  // shown in the error text
    EXPECT_TRUE(refused.row().haveField(1));  // fields before it stay
    EXPECT_FALSE(refused.row().haveField(2));

    smdb_iterator beyond(table, nullptr);
    block = block_of({{256 + 4, be32(1)}});
    EXPECT_FALSE(beyond.fromSignal(block.data(), uint32_t(block.size())));
    EXPECT_EQ(beyond.getInvalidField(), 4u);

    smdb_iterator truncated(table, nullptr);
    block = block_of({{256, be32(5)}});
    ose::put32(block.data(), 4, 400);
    EXPECT_FALSE(truncated.fromSignal(block.data(), uint32_t(block.size())));
    EXPECT_FALSE(truncated.row().haveField(0));
  });
}

TEST_F(RowSignal, ReservedItemsWhenDecoding) {
  in_kernel([] {
    refp<cairn_env> env = new cairn_env(true, CAIRN_APP_CLI);
    smdb_iterator it(table, env.get());
    std::vector<unsigned char> block =
        block_of({{256, be32(3)}, {2, be32(1)}, {23, be32(11)}, {24, be32(0) + be32(12)}, {9, be32(2)}});
    EXPECT_TRUE(it.fromSignal(block.data(), uint32_t(block.size())));
    EXPECT_EQ(it.message(), "Row 3 is busy.");
    EXPECT_EQ(it.timestamp32, 11u);
    EXPECT_EQ(it.timestamp64, 12u);
    EXPECT_EQ(it.result(), CAIRN_INVALID_FIELD);
    EXPECT_EQ(it.getInvalidField(), 2u);
    EXPECT_TRUE(logged.empty());

    block = block_of({{10, std::string("text\0junk", 9)}});
    EXPECT_TRUE(it.fromSignal(block.data(), uint32_t(block.size())));
    EXPECT_EQ(it.message(), "text");
  });
}

TEST_F(RowSignal, MalformedReservedItemsAreLoggedAndPassedOver) {
  in_kernel([] {
    refp<cairn_env> env = new cairn_env(true, CAIRN_APP_CLI);
    smdb_iterator it(table, env.get());
    std::vector<unsigned char> block = block_of(
        {{9, "ab"}, {2, "ab"}, {2, be32(9)}, {9, be32(7)}, {23, "abc"}, {24, be32(1)}, {77, ""}, {256, be32(4)}});
    EXPECT_TRUE(it.fromSignal(block.data(), uint32_t(block.size())));
    EXPECT_EQ(it.row().toString(0), "4");  // the rest is still decoded
    EXPECT_EQ(it.result(), CAIRN_SUCCESS);
    EXPECT_EQ(logged, (std::vector<std::string>{
                          // NOLINTNEXTLINE(bugprone-suspicious-missing-comma): one line, written in two pieces
                          "4 Bad field length encountered while unmarshalling InvalidField tag: "
                          "table(sg) size(0x2) tlvbuf(000000090000000261620000)",
                          "4 Invalid field size encountered while unmarshalling 'error' message from signal: 2",
                          "4 Invalid message id encountered while unmarshalling 'error' message from signal: 9",
                          "4 Invalid field number encountered while unmarshalling InvalidField error: 7",
                          "4 Invalid field size encountered while unmarshalling 'timestamp'  from signal: 3",
                          "4 Invalid field size encountered while unmarshalling 'timestamp'  from signal: 4",
                          "4 Invalid field tag encountered while unmarshalling signal: 4D"}));
  });
}

TEST_F(RowSignal, QuestionsAreRebuiltFromTheTablesMessages) {
  in_kernel([] {
    refp<cairn_env> env = new cairn_env(true, CAIRN_APP_CLI);
    smdb_iterator it(table, env.get());
    it.row().fromString(0, "8");
    qrelem byNumber("", qrelem::YESNO, 0, 2, 3, uint16_t(table.id()));
    qrelem foreign("Other table's question?", 0, 23, 2, 0, 0x99);
    qrelem beyond("", 0, 0, 9, 0, uint16_t(table.id()));
    std::vector<Item> items;
    for (const qrelem* q : {&byNumber, &foreign, &beyond}) {
      const smdb_bytes b = q->toBytes(uint16_t(table.id()));
      items.push_back({18, std::string(reinterpret_cast<const char*>(b.data), b.length)});
    }
    std::vector<unsigned char> block = block_of(items);
    EXPECT_TRUE(it.fromSignal(block.data(), uint32_t(block.size())));
    ASSERT_EQ(env->questions().size(), 2u);
    const qrelem& rebuilt = *env->questions().front();
    EXPECT_EQ(rebuilt.text, "Delete row 8?");
    EXPECT_EQ(rebuilt.cmpLength(), rebuilt.text.size());
    EXPECT_EQ(rebuilt.rejection, "Not like that.");
    EXPECT_EQ(env->questions().back()->text, "Other table's question?");
    EXPECT_EQ(logged, (std::vector<std::string>{
                          "4 Invalid message id encountered while unmarshalling 'error' message from signal: 8"}));
    // Without an environment, questions are dropped.
    smdb_iterator bare(table, nullptr);
    EXPECT_TRUE(bare.fromSignal(block.data(), uint32_t(block.size())));
  });
}

TEST_F(RowSignal, ARowRoundTripsWithItsQuestionsAndMessage) {
  in_kernel([] {
    refp<cairn_env> frontEnv = new cairn_env(true, CAIRN_APP_CLI);
    smdb_iterator front(table, frontEnv.get());
    front.row().fromString(0, "1");
    front.row().fromString(1, "x");
    front.confirm("Proceed?");
    unsigned char* block;
    uint32_t length;
    ASSERT_TRUE(front.toSignal(block, length));
    refp<cairn_env> ownerEnv = new cairn_env(true, CAIRN_APP_INTERNAL);
    smdb_iterator owner(table, ownerEnv.get());
    EXPECT_TRUE(owner.fromSignal(block, length));
    loadmod::free(block);
    EXPECT_EQ(owner.row().present(), front.row().present());
    EXPECT_EQ(owner.row().toString(1), "x");
    ASSERT_EQ(ownerEnv->questions().size(), 1u);
    EXPECT_EQ(ownerEnv->questions().front()->text, "Proceed?");
    EXPECT_EQ(owner.timestamp64, front.timestamp64);
  });
}

// What the broker received.
ose::SIGNAL* receive_one(ose::SIGSELECT number) {
  const ose::SIGSELECT selection[] = {1, number};
  return ose::receive_w_tmo(1000, selection);
}

TEST_F(RowSignal, TheRegistrationSignal) {
  in_kernel([] {
    refp<cairn_env> env = new cairn_env(true, CAIRN_APP_INTERNAL);
    env->set_profile("u", "a", "m", "d", "systemAdmin");
    env->subRealm = 0x0102;
    env->externalizing = true;
    smdb_iterator it(table, env.get());
    it.row().fromString(0, "9");
    EXPECT_EQ(it.sendRegisterSig(77, 0, OWNER, false), CAIRN_BROKER_EXITED);
    ASSERT_EQ(it.sendRegisterSig(77, ose::current_process(), OBSERVER, true), CAIRN_SUCCESS);
    ose::SIGNAL* sig = receive_one(CAIRN_REGISTER);
    ASSERT_NE(sig, nullptr);
    const uint8_t* s = reinterpret_cast<const uint8_t*>(sig);
    EXPECT_EQ(ose::get32(s, kSigVersion), 6u);
    EXPECT_EQ(ose::get32(s, kSubRealm), 0x0102u);
    EXPECT_EQ(ose::get32(s, kRequestId), 77u);
    EXPECT_EQ(ose::get32(s, kEnvWord), 0u);
    EXPECT_EQ(ose::get32(s, kTableId), 0u);
    EXPECT_EQ(ose::get32(s, kTableVersion), 7u);
    EXPECT_EQ(ose::get32(s, kResult), 0u);
    EXPECT_EQ(ose::get16(s, kFlags), 0x0001 | 0x0004 | 0x10 | 0x40);
    EXPECT_STREQ(reinterpret_cast<const char*>(s + kProfile), "systemAdmin");
    EXPECT_EQ(ose::get32(s, kArea), 1u);
    EXPECT_EQ(ose::get32(s, kArea + 4), 3u);  // "sg" and its NUL
    EXPECT_STREQ(reinterpret_cast<const char*>(s + kArea + 8), "sg");
    EXPECT_EQ(s[kArea + 8 + 3], 0u);             // the name's padding
    EXPECT_EQ(ose::get32(s, kArea + 12), 256u);  // the row on the next 4-byte boundary
    const uint32_t rowBytes = ose::get32(s, kAreaLength) - 12;
    const std::vector<Item> items = items_of(s + kArea + 12, rowBytes);
    EXPECT_EQ(tags_of(items), (std::vector<uint32_t>{256, 24, 23}));
    ose::free_buf(&sig);
  });
}

TEST_F(RowSignal, TheReplayRequest) {
  in_kernel([] {
    smdb_iterator it(table, nullptr);
    EXPECT_EQ(it.sendReplaySig(5, 0, OWNER), CAIRN_BROKER_EXITED);
    EXPECT_EQ(it.result(), CAIRN_BROKER_EXITED);
    ASSERT_EQ(it.sendReplaySig(5, ose::current_process(), OBSERVER), CAIRN_SUCCESS);
    ose::SIGNAL* sig = receive_one(CAIRN_REPLAY);
    ASSERT_NE(sig, nullptr);
    const uint8_t* s = reinterpret_cast<const uint8_t*>(sig);
    EXPECT_EQ(ose::get32(s, kSigVersion), 7u);
    EXPECT_EQ(ose::get32(s, kRequestId), 5u);
    EXPECT_EQ(ose::get32(s, kTableId), 0x2Au);
    EXPECT_EQ(ose::get32(s, kTableVersion), 7u);
    EXPECT_EQ(ose::get16(s, kFlags), 0x0001);
    EXPECT_EQ(ose::get32(s, kAreaLength), 0u);
    EXPECT_EQ(s[kArea], 0);
    ose::free_buf(&sig);
  });
}

}  // namespace
}  // namespace cairn
