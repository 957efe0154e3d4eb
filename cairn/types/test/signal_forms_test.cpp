// The signal forms that types name for the row codecs to write and read
// without asking them: every type that names one gives exactly that form
// and takes it back, and a row of such fields encodes to the items its
// types ask for and decodes its items as they do.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "ose/bytes.h"
#include "ose/test_kernel.h"
#include "cairn/smdb/registry.h"
#include "cairn/smdb/smdb_iterator.h"
#include "cairn/smdb/smdb_row.h"
#include "cairn/smdb/smdb_table.h"
#include "cairn/smdb/type_objects.h"
#include "value_fixture.h"

namespace cairn {
namespace {

using test::Bytes;
using test::bytesOf;
using test::holder;
using test::Value;

// The big-endian image of the `size` bytes at `v`, read as a number.
Bytes big_endian(const void* v, unsigned size) {
  // The copy goes through memcpy because `v` points at raw value storage of no known alignment. A
  // size other than 4 is taken as 8, so a caller has to rule out other sizes first.
  Bytes image(size);
  if (size == 4) {
    uint32_t n;
    std::memcpy(&n, v, 4);
    ose::put32(image.data(), 0, n);
  } else {
    uint64_t n;
    std::memcpy(&n, v, 8);
    ose::put64(image.data(), 0, n);
  }
  return image;
}

// Gives the characters before the first zero and then that zero. The 12-character "before\0after"
// has strlen 6 and gives 7 bytes, and an empty text gives a single zero byte. A text without an
// inner zero ends at the terminator that data() keeps behind its last character.
Bytes text_form(const std::string& t) {
  const size_t n = std::strlen(t.c_str());
  return Bytes(t.data(), t.data() + n + 1);
}

TEST(SignalForms, EveryTypeThatNamesItsFormGivesThatForm) {
  // A 4-byte type takes just the low half of a number: 0x0123456789ABCDEF becomes 0x89ABCDEF, and
  // ~0 becomes 0xFFFFFFFF. The list thus serves both sizes.
  const uint64_t numbers[] = {0, 1, 0x80, 0x01020304, 0xFFFFFFFF, 0x0123456789ABCDEFull, ~0ull};
  const std::string texts[] = {"", "a", "mixed Case text", std::string("before\0after", 12), std::string(300, 'x')};
  std::vector<std::string> named;
  // The registry is walked by name: an empty name starts the walk, each type's own name leads to
  // the one after it, and null ends it.
  for (smdb_type* type = cairn_types_registry.next(""); type; type = cairn_types_registry.next(type->name())) {
    const smdb_signal_form form = type->signalForm();
    if (form == smdb_signal_form::asked) continue;
    // The names are kept for the check behind the loop. Without it the test would also pass if no
    // type named a form at all.
    named.push_back(type->name());
    Value v(*type);
    if (form == smdb_signal_form::big_endian) {
      // This has to stop the test before the memcpy below, which reads size() bytes out of an
      // 8-byte number, and before big_endian, which knows these two sizes.
      ASSERT_TRUE(type->size() == 4 || type->size() == 8) << type->name();
      for (uint64_t n : numbers) {
        std::memcpy(v.get(), &n, type->size());  // the low bytes on a little-endian host
        EXPECT_EQ(v.signal(), big_endian(v.get(), type->size())) << type->name() << " " << n;
      }
    } else {
      for (const std::string& t : texts) {
        // The branch treats whatever is neither asked nor big-endian as a text stored in a
        // std::string. A further form added to the enumeration would land here and be cast
        // wrongly, so it needs a branch of its own.
        v.as<std::string>() = t;
        EXPECT_EQ(v.signal(), text_form(t)) << type->name() << " \"" << t << '"';
      }
    }
  }
  // The row benchmark's types at least: numbers of both sizes and texts.
  for (const char* name : {"unsigned32", "slotIndex", "integer32", "counter64", "text", "keyText", "passwordText"})
    EXPECT_NE(std::find(named.begin(), named.end(), name), named.end()) << name;
}

// The items are built from the expected storage and not by the type's own encoder, so an encoder
// and a decoder that were wrong in the same way could not hide each other.
TEST(SignalForms, EveryTypeThatNamesItsFormTakesThatFormBack) {
  const uint64_t numbers[] = {0, 1, 0x80, 0x01020304, 0xFFFFFFFF, 0x0123456789ABCDEFull, ~0ull};
  // A text's item, and the text it gives: the characters before its first zero.
  const std::pair<Bytes, std::string> texts[] = {{Bytes{'a', 'b', 0}, "ab"},
                                                 {Bytes{0}, ""},
                                                 {Bytes{}, ""},
                                                 {Bytes{'n', 'o', 'z'}, "noz"},
                                                 {Bytes{'c', 'u', 't', 0, 'o', 'f', 'f', 0}, "cut"}};
  for (smdb_type* type = cairn_types_registry.next(""); type; type = cairn_types_registry.next(type->name())) {
    const smdb_signal_form form = type->signalForm();
    if (form == smdb_signal_form::asked) continue;
    Value v(*type);
    if (form == smdb_signal_form::big_endian) {
      for (uint64_t n : numbers) {
        // The expected value is made anew for each number while `v` is reused. A decoder that left
        // part of its storage unwritten would show bytes of the number before.
        Value expected(*type);
        std::memcpy(expected.get(), &n, type->size());
        ASSERT_TRUE(v.fromSignal(big_endian(expected.get(), type->size()))) << type->name() << " " << n;
        EXPECT_EQ(std::memcmp(v.get(), expected.get(), type->size()), 0) << type->name() << " " << n;
      }
      // Another size is refused: the row's decoder asks the type then.
      EXPECT_FALSE(v.fromSignal(Bytes(type->size() == 4 ? 8 : 4))) << type->name();
    } else {
      for (const auto& [item, text] : texts) {
        // A known text goes in first, so an item that gives the empty text must be seen to replace
        // it. An item of no bytes at all is still accepted.
        v.as<std::string>() = "before";
        ASSERT_TRUE(v.fromSignal(item)) << type->name() << " \"" << text << '"';
        EXPECT_EQ(v.as<std::string>(), text) << type->name();
      }
    }
  }
}

constexpr uint32_t kKey = FIELD_CREATABLE | FIELD_REQUIRED;
constexpr uint32_t kValue = FIELD_CREATABLE | FIELD_MODIFIABLE;

// A field's place here is its index, and its item's tag is 256 plus that index: "name" is 256 and
// "absent" is 264. The tests below use these numbers directly, so a field inserted in the middle
// shifts their tags and expected values.
const field_properties fields[] = {
    {kKey, "name", nullptr, "", &smdb_type_keyText_instance, nullptr, nullptr},
    {kValue, "count", nullptr, "", &smdb_type_unsigned_instance, nullptr, nullptr},
    {kValue, "slot", nullptr, "", &smdb_type_slotIndex_instance, nullptr, nullptr},
    {kValue, "offset", nullptr, "", &smdb_type_signed_instance, nullptr, nullptr},
    {kValue, "wide", nullptr, "", &smdb_type_counter64_instance, nullptr, nullptr},
    {kValue, "label", nullptr, "", &smdb_type_text_instance, nullptr, nullptr},
    {kValue, "padded", nullptr, "", &smdb_type_paddedKeyText_instance, nullptr, nullptr},
    {kValue, "flag", nullptr, "", &smdb_type_boolean_instance, nullptr, nullptr},
    {kValue, "absent", nullptr, "", &smdb_type_unsigned64_instance, nullptr, nullptr},
};
table_properties record{{1, 8, 0, 0}, TABLE_CREATABLE, 0,       0,       "signalFormsRow", "",     fields,
                        nullptr,      nullptr,         nullptr, nullptr, nullptr,          nullptr};
// The table is built from `record`, so it must stay below it: objects in one file are initialized
// in the order they are defined.
smdb_table table(record);

// One item of a signal block. The value holds the bytes alone, without header or padding, so
// comparing two items ignores what the padding contains.
struct Item {
  uint32_t tag;
  Bytes value;
  bool operator==(const Item&) const = default;
};

// Found by googletest through the namespace of Item. With it a failed comparison of item lists
// shows tags and bytes.
void PrintTo(const Item& i, std::ostream* os) { *os << i.tag << ":" << testing::PrintToString(i.value); }

// Splits a block into its items: a 4-byte tag, a 4-byte length, then the value. The block must be
// well formed, as the sizes in it are not compared with `length`.
std::vector<Item> items_of(const unsigned char* block, uint32_t length) {
  std::vector<Item> items;
  for (uint32_t at = 0; at < length;) {
    const uint32_t size = ose::get32(block, at + 4);
    items.push_back({ose::get32(block, at), Bytes(block + at + 8, block + at + 8 + size)});
    // The length counts neither header nor padding, so the next item starts at the next multiple
    // of four. A 5-byte value at offset 0 ends at 13, and the next tag is at 16.
    at = (at + 8 + size + 3) & ~3u;
  }
  return items;
}

Bytes image(std::initializer_list<unsigned char> bytes) { return Bytes(bytes); }

TEST(SignalForms, ARowEncodesToTheItemsItsTypesAskFor) {
  // The ASSERT macros return from the lambda and not from the test, which is why the lambda
  // returns nothing and the result of in_kernel is compared with 0 as well.
  EXPECT_EQ(ose::test::in_kernel([] {
              smdb_iterator it(table, nullptr);
              smdb_row& row = it.row();
              // One text for each of the first eight fields, in field order. "absent" is left out
              // on purpose, so the row has a field without a value. 3000000000 does not fit a
              // signed 32-bit number, and 81985529216486895 is 0x0123456789ABCDEF, whose bytes are
              // easy to recognize.
              const char* const values[] = {"key",     "3000000000", "3",   "-5", "81985529216486895",
                                            "a label", "pad",        "true"};
              for (unsigned fx = 0; fx < std::size(values); ++fx) ASSERT_TRUE(row.fromString(fx, values[fx])) << fx;
              // A text's signal form ends at its first zero, whatever its length.
              *static_cast<std::string*>(row.value(5)) = std::string("cut\0off", 7);

              const unsigned char* block;
              uint32_t length;
              ASSERT_TRUE(it.toSignalScratch(block, length));
              // The items are copied out of the block here, so the comparison does not depend on
              // what the toSignal calls below do with the buffer.
              const std::vector<Item> items = items_of(block, length);

              std::vector<Item> asked;
              // The expected list comes from asking the row field by field. As it stops before
              // "absent", equality also shows that a field without a value adds no item.
              for (unsigned fx = 0; fx < std::size(values); ++fx)
                asked.push_back({256 + fx, bytesOf(row.toSignal(fx, it))});
              EXPECT_EQ(items, asked);
              // The signal forms themselves, as a peer reads them.
              ASSERT_EQ(items.size(), 8u);
              // 3000000000 is 0xB2D05E00, most significant byte first.
              EXPECT_EQ(items[1].value, image({0xB2, 0xD0, 0x5E, 0x00}));
              EXPECT_EQ(items[2].value, image({0, 0, 0, 2}));  // a slot counts from 0 in signals
              // -5 in 32-bit two's complement is 0xFFFFFFFB.
              EXPECT_EQ(items[3].value, image({0xFF, 0xFF, 0xFF, 0xFB}));
              EXPECT_EQ(items[4].value, image({0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF}));
              // The stored text has seven characters, "cut", a zero and "off". The item ends with
              // the first zero and so has four bytes.
              EXPECT_EQ(items[5].value, image({'c', 'u', 't', 0}));
            }),
            0);
}

// A block of items, each a tag and its bytes, padded as a signal holds them.
Bytes block_of(const std::vector<Item>& items) {
  Bytes block;
  for (const Item& i : items) {
    const size_t at = block.size();
    // The value's size is rounded up to a multiple of four behind the 8-byte header, so 5 bytes
    // take 16 in all. resize fills new bytes with zero, which makes the padding zero and keeps the
    // next `at` aligned. It must come before the writes, since it can move the block.
    block.resize(at + 8 + ((i.value.size() + 3) & ~size_t(3)));
    ose::put32(block.data(), at, i.tag);
    // The length written is the unpadded one. items_of reads it the same way.
    ose::put32(block.data(), at + 4, uint32_t(i.value.size()));
    std::copy(i.value.begin(), i.value.end(), block.begin() + long(at) + 8);
  }
  return block;
}

TEST(SignalForms, ARowDecodesItsItemsAsItsTypesDo) {
  struct Case {
    const char* what;
    std::vector<Item> items;
    bool decodes;
  };
  const Bytes word{0x80, 0, 0, 5}, wide{0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF};
  // In a case that must fail, the offending item has to be the last, because the test expects the
  // invalid field to be the tag of the last item less 256. The word starts with 0x80, so its top
  // bit is set and a signed reading would show in the printed text.
  const Case cases[] = {
      {"every form",
       {{256, Bytes{'k', 0}},
        {257, word},
        {258, Bytes{0, 0, 0, 2}},
        {259, Bytes{0xFF, 0xFF, 0xFF, 0xFB}},
        {260, wide},
        {261, Bytes(40, 'x')},
        {262, Bytes{'p', 'a', 'd', ' ', ' ', 0}},
        {263, Bytes{1}}},
       true},
      {"texts cut at their first zero, or whole without one",
       {{256, Bytes{'a', 0, 'b', 0}}, {261, Bytes{'n', 'o', 'z', 'e', 'r', 'o'}}, {264, wide}},
       true},
      {"a word where 8 bytes belong", {{256, Bytes{'k', 0}}, {260, word}}, false},
      {"8 bytes where a word belongs", {{257, wide}}, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ose::test::in_kernel([&] {
                const Bytes block = block_of(c.items);
                smdb_iterator decoded(table, nullptr);
                ASSERT_EQ(decoded.fromSignal(block.data(), uint32_t(block.size())), c.decodes)
                    << c.what << ", field " << decoded.getInvalidField();
                if (!c.decodes) {
                  EXPECT_EQ(decoded.getInvalidField(), c.items.back().tag - 256) << c.what;
                  // A refused block has no row to compare, and asking the types for the same items
                  // would fail the assertion below.
                  return;
                }
                // What each field's type makes of its item, in a row of its own.
                smdb_iterator asked(table, nullptr);
                for (const Item& i : c.items)
                  ASSERT_TRUE(asked.row().fromSignal(i.tag - 256, holder(i.value), asked)) << c.what << i.tag;
                // The walk covers the whole table and not just the fields of the case, so a field
                // set by mistake shows as a difference in haveField.
                for (unsigned fx = 0; fx < table.nFields(); ++fx) {
                  ASSERT_EQ(decoded.row().haveField(fx), asked.row().haveField(fx)) << c.what << " " << fx;
                  if (!asked.row().haveField(fx)) continue;
                  EXPECT_EQ(decoded.row().toString(fx), asked.row().toString(fx)) << c.what << " " << fx;
                  // Both the printed text and the signal form are compared, as two different
                  // stored values could still print alike.
                  EXPECT_EQ(bytesOf(decoded.row().toSignal(fx, decoded)), bytesOf(asked.row().toSignal(fx, asked)))
                      << c.what << " " << fx;
                }
              }),
              0);
  }
}

}  // namespace
}  // namespace cairn
