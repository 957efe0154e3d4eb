// The random-bits type: its text, its 256-octet forms, order and
// registration.
#include <gtest/gtest.h>

#include <string>

#include "scalar_testing.h"
#include "cairn/smdb/registry.h"
#include "cairn/types/randombits.h"

namespace cairn::test {
namespace {

// Exercises the random-bits type through its registered instance, mostly with one pattern in which
// octet i has the value i, so a lost or swapped octet shows. Values are loaded from octets, since
// no text is accepted, and then compared as text, as encodings and in order. A freshly constructed
// value serves as the all-zero one.
smdb_type& random_bits = smdb_type_RandomBits_instance;

Bytes counting() {
  Bytes octets(256);
  for (unsigned i = 0; i < octets.size(); ++i) octets[i] = uint8_t(i);
  return octets;
}

TEST(RandomBitsType, PrintsEveryOctetWithSeparatorsBetweenThem) {
  Value v(random_bits);
  std::string zeros = "00";
  // Starts at 1 because the first pair is already there without a separator.
  for (int i = 1; i < 256; ++i) zeros += ":00";
  EXPECT_EQ(v.text(), zeros);
  const Bytes octets = counting();
  ASSERT_TRUE(random_bits.fromBytes(v.get(), smdb_bytes(octets.data(), 256, false)));
  const std::string text = v.text();
  // 256 octets of two hex digits and 255 colons between them: 512 + 255 = 767.
  EXPECT_EQ(text.size(), 767u);
  EXPECT_EQ(text.substr(0, 12), "00:01:02:03:");
  EXPECT_EQ(text.substr(text.size() - 8), "fd:fe:ff");
}

TEST(RandomBitsType, NoTextParsesNotEvenItsOwnPrintedForm) {
  Value v(random_bits);
  const Bytes octets = counting();
  ASSERT_TRUE(random_bits.fromBytes(v.get(), smdb_bytes(octets.data(), 256, false)));
  const std::string printed = v.text();
  // The 512 zeros are the right number of hex digits for 256 octets without separators, so they
  // are not refused for being too short.
  for (const std::string& text : {printed, std::string("00"), std::string(512, '0'), std::string()})
    EXPECT_FALSE(v.parse(text)) << text.size();
  EXPECT_EQ(v.bytes(), octets);
}

TEST(RandomBitsType, EveryFormIsTheOctetsThemselves) {
  Value v(random_bits);
  const Bytes octets = counting();
  ASSERT_TRUE(random_bits.fromSignal(v.get(), smdb_bytes(octets.data(), 256, false), any_iterator));
  for (const smdb_bytes& b : {random_bits.toBytes(v.get()), random_bits.toCDB(v.get(), any_iterator),
                              random_bits.toSignal(v.get(), any_iterator)}) {
    EXPECT_EQ(bytesOf(b), octets);
    // No shared buffer and the value's own address: the encodings are views into the value, valid
    // no longer than it is.
    EXPECT_EQ(b.shared, nullptr);
    EXPECT_EQ(b.data, v.as<RandomBits>().data());
  }
  Value saved(random_bits);
  ASSERT_TRUE(random_bits.fromCDB(saved.get(), random_bits.toCDB(v.get(), any_iterator), any_iterator));
  EXPECT_TRUE(random_bits.equal(saved.get(), v.get()));
}

TEST(RandomBitsType, AnyOtherLengthLeavesTheValueUnchanged) {
  Value v(random_bits);
  const Bytes octets = counting();
  ASSERT_TRUE(random_bits.fromBytes(v.get(), smdb_bytes(octets.data(), 256, false)));
  // One buffer backs all three lengths. Its 0xAA fill differs from nearly all of the stored
  // pattern, so a partial write before the refusal would show in the final comparison.
  Bytes longer(257, 0xAA);
  for (unsigned length : {255u, 257u, 0u}) {
    const smdb_bytes b(longer.data(), int(length), false);
    EXPECT_FALSE(random_bits.fromBytes(v.get(), b)) << length;
    EXPECT_FALSE(random_bits.fromCDB(v.get(), b, any_iterator)) << length;
    EXPECT_FALSE(random_bits.fromSignal(v.get(), b, any_iterator)) << length;
  }
  EXPECT_EQ(v.bytes(), octets);
}

TEST(RandomBitsType, OrdersOctetByOctetAndCopiesAllOfThem) {
  Value low(random_bits), high(random_bits);
  Bytes octets(256, 0);
  // The difference is in the last octet, so a comparison that stopped early would find the two
  // equal.
  octets[255] = 1;
  ASSERT_TRUE(random_bits.fromBytes(high.get(), smdb_bytes(octets.data(), 256, false)));
  EXPECT_TRUE(random_bits.less(low.get(), high.get()));
  EXPECT_FALSE(random_bits.less(high.get(), low.get()));
  EXPECT_FALSE(random_bits.equal(low.get(), high.get()));
  Value copy(random_bits);
  random_bits.copy_constructor(copy.get(), high.get());
  EXPECT_TRUE(random_bits.equal(copy.get(), high.get()));
  random_bits.setMinimum(copy.get());
  EXPECT_TRUE(random_bits.equal(copy.get(), low.get()));
  // Here the source comes first and the destination second, the opposite of copy_constructor
  // above.
  random_bits.copy(high.get(), low.get());
  EXPECT_EQ(low.bytes(), octets);
}

TEST(RandomBitsType, IsRegisteredUnderItsName) {
  EXPECT_EQ(cairn_types_registry.lookup("RandomBits"), &random_bits);
  EXPECT_STREQ(random_bits.label(), "RandomBits");
  EXPECT_EQ(random_bits.width(), 128);
  EXPECT_EQ(random_bits.size(), sizeof(RandomBits));
  EXPECT_EQ(random_bits.align(), alignof(RandomBits));
}

}  // namespace
}  // namespace cairn::test
