// Hex strings, MAC and physical addresses: what each type reads, how it
// prints, its byte images in the saved configuration and in signals, and
// the orders of the two hex-string types.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <type_traits>

#include "cairn/util/cryptoutil.h"
#include "cairn/smdb/registry.h"
#include "cairn/types/hexstring.h"
#include "cairn/types/mac_types.h"
#include "cairn/smdb/type_objects.h"
#include "value_fixture.h"

namespace cairn {
namespace {

using test::Bytes;
using test::FormCase;
using test::hex;
using test::Value;

// The engine identifier of the password-to-key conversion is a HexString.
static_assert(std::is_convertible_v<const HexString&, OctetString>);

class ByteStringForms : public testing::TestWithParam<test::FormCase> {};

TEST_P(ByteStringForms, ParsePrintAndEncode) { test::expectForms(GetParam()); }

smdb_type* const hexString = &smdb_type_HexString_instance;
smdb_type* const mac = &smdb_type_MacAddress_instance;
smdb_type* const uniMac = &smdb_type_UniMacAddress_instance;
smdb_type* const phys = &smdb_type_PhysAddress_instance;

const std::string longHex = "0x" + std::string(124, 'A');
const std::string longHexImage = std::string(124, 'A');

INSTANTIATE_TEST_SUITE_P(
    HexString, ByteStringForms,
    testing::Values(FormCase{hexString, "0x0a1B", "0x0A1B", "0A1B"}, FormCase{hexString, "a1b", "0x0A1B", "0A1B"},
                    FormCase{hexString, "0X0A", "0x0A", "0A"}, FormCase{hexString, "1:2:3", "0x010203", "010203"},
                    FormCase{hexString, "1.2.3", "0x010203", "010203"},
                    FormCase{hexString, "123:4", "0x012304", "012304"}, FormCase{hexString, "1::2", "0x0102", "0102"},
                    FormCase{hexString, "0x0a:", "0x0A", "0A"}, FormCase{hexString, ":12", "0x12", "12"},
                    FormCase{hexString, "0x", "", ""}, FormCase{hexString, "0x a", "0x0A", "0A"},
                    FormCase{hexString, "+a", "0x0A", "0A"}, FormCase{hexString, "ff\n", "0xFF", "FF"},
                    FormCase{hexString, longHex.c_str(), longHex.c_str(), longHexImage.c_str()},
                    FormCase{hexString, "", "", nullptr}, FormCase{hexString, "0x0g", "", nullptr},
                    FormCase{hexString, "1:::2", "", nullptr}, FormCase{hexString, "ff\nff", "", nullptr},
                    FormCase{hexString, "\n", "", nullptr},
                    // strtoul would read -a as F6.
                    FormCase{hexString, "0x-a", "", nullptr}));

INSTANTIATE_TEST_SUITE_P(
    MacAddress, ByteStringForms,
    testing::Values(FormCase{mac, "00:1A:2B:3C:4D:5E", "00:1a:2b:3c:4d:5e", "001A2B3C4D5E"},
                    FormCase{mac, "001a2b3c4d5e", "00:1a:2b:3c:4d:5e", "001A2B3C4D5E"},
                    FormCase{mac, "0x001a2b3c4d5e", "00:1a:2b:3c:4d:5e", "001A2B3C4D5E"},
                    FormCase{mac, "001a.2b3c.4d5e", "00:1a:2b:3c:4d:5e", "001A2B3C4D5E"},
                    FormCase{mac, "0:1:2:3:4:5", "00:01:02:03:04:05", "000102030405"},
                    FormCase{mac, ":00:1a:2b:3c:4d:5e", "00:1a:2b:3c:4d:5e", "001A2B3C4D5E"},
                    FormCase{mac, "1.2b3.c4d5e", "01:02:b3:0c:4d:5e", "0102B30C4D5E"},
                    FormCase{mac, "01:00:5e:00:00:01", "01:00:5e:00:00:01", "01005E000001"},
                    FormCase{mac, "ff:ff:ff:ff:ff:ff", "ff:ff:ff:ff:ff:ff", "FFFFFFFFFFFF"},
                    FormCase{mac, "001a2b3c4d5", "", nullptr}, FormCase{mac, "00:1a:2b:3c:4d", "", nullptr},
                    FormCase{mac, "00:1a:2b:3c:4d:5e:", "", nullptr}, FormCase{mac, "00::1a:2b:3c:4d:5e", "", nullptr},
                    FormCase{mac, "001a2b3c4d5e6f", "", nullptr}, FormCase{mac, "00:1a:2b:3c:4d:5g", "", nullptr},
                    FormCase{mac, "", "", nullptr},
                    FormCase{uniMac, "00:1a:2b:3c:4d:5e", "00:1a:2b:3c:4d:5e", "001A2B3C4D5E"},
                    FormCase{uniMac, "01:00:5e:00:00:01", "", nullptr},
                    FormCase{uniMac, "ff:ff:ff:ff:ff:ff", "", nullptr}));

INSTANTIATE_TEST_SUITE_P(
    PhysAddress, ByteStringForms,
    testing::Values(FormCase{phys, "8000.001a2b3c4d5e", "80:00:00:1a:2b:3c:4d:5e", "8000001A2B3C4D5E"},
                    FormCase{phys, "1:2", "01:02", "0102"}, FormCase{phys, "0x8001", "80:01", "8001"},
                    FormCase{phys, "0x", "", ""}, FormCase{phys, "0x0g", "", nullptr}));

template <class T>
std::string streamed(const T& v) {
  std::ostringstream os;
  os << v;
  return os.str();
}

TEST(HexString, TypeObjectsPrintAsTheStreamOperatorsDo) {
  for (size_t n : {0u, 1u, 2u, 20u}) {
    Bytes bytes(n);
    for (size_t i = 0; i < n; ++i) bytes[i] = static_cast<unsigned char>(i * 37 + 10);
    const HexString h(bytes.data(), unsigned(n));
    const PhysAddress p(bytes.data(), int(n));
    EXPECT_EQ(smdb_type_HexString_instance.toString(&h, nullptr), streamed(h)) << n;
    EXPECT_EQ(smdb_type_snmpHexString_instance.toString(&h, nullptr), streamed(h)) << n;
    EXPECT_EQ(smdb_type_PhysAddress_instance.toString(&p, nullptr), streamed(p)) << n;
  }
  const unsigned char octets[] = {0x00, 0x1A, 0xFF, 0x3C, 0x4D, 0x5E};
  const MacAddress m(octets);
  EXPECT_EQ(smdb_type_MacAddress_instance.toString(&m, nullptr), streamed(m));
  EXPECT_EQ(streamed(m), "00:1a:ff:3c:4d:5e");
}

TEST(HexString, DecodesAnyNumberOfBytes) {
  for (size_t n : {0u, 1u, 200u}) {
    Bytes bytes(n, 0xA5);
    Value v(smdb_type_HexString_instance, "0x01");
    EXPECT_TRUE(v.fromBytes(bytes));
    EXPECT_EQ(v.bytes(), bytes);
    EXPECT_EQ(v.text().size(), n ? 2 + 2 * n : 0);
  }
}

TEST(HexString, ARefusedTextLeavesTheValueEmpty) {
  Value v(smdb_type_HexString_instance, "0x0102");
  EXPECT_FALSE(v.parse("0x0g"));
  EXPECT_EQ(v.text(), "");
  // A text is one line of at most 127 characters.
  EXPECT_TRUE(v.parse("0x" + std::string(125, '1')));
  EXPECT_EQ(v.bytes().size(), 63u);
  EXPECT_FALSE(v.parse("0x" + std::string(126, '1')));
}

TEST(HexString, SnmpOrderPutsShorterValuesFirst) {
  const struct {
    smdb_type* type;
    const char* a;
    const char* b;
  } ascending[] = {{&smdb_type_snmpHexString_instance, "FF", "0000"},
                   {&smdb_type_snmpHexString_instance, "0001", "0100"},
                   {hexString, "0000", "FF"},
                   {hexString, "01", "0100"},
                   {hexString, "7F", "80"},
                   {phys, "01", "0100"},
                   {phys, "7F", "80"}};
  for (const auto& c : ascending) {
    Value a(*c.type, c.a), b(*c.type, c.b);
    EXPECT_TRUE(a < b) << c.type->name() << ' ' << c.a << " < " << c.b;
    EXPECT_FALSE(b < a) << c.type->name() << ' ' << c.b << " < " << c.a;
    EXPECT_FALSE(a < a);
    EXPECT_FALSE(a == b);
  }
}

TEST(HexString, StreamOperatorsReadOneLine) {
  std::istringstream is("0a:0b\n1234\n");
  HexString a, b;
  EXPECT_TRUE(is >> a >> b);
  EXPECT_EQ(a, HexString(hex("0A0B").data(), 2));
  EXPECT_EQ(b, HexString(hex("1234").data(), 2));
  std::ostringstream os;
  os << std::hex << a << ' ' << 255;
  EXPECT_EQ(os.str(), "0x0A0B 255");

  std::istringstream bad("0x0g\n");
  EXPECT_FALSE(bad >> a);
  EXPECT_TRUE(a.empty());
}

TEST(PhysAddress, AssignedBytesKeepItsForm) {
  PhysAddress p;
  const HexString h(hex("0102").data(), 2);
  static_cast<HexString&>(p) = h;
  std::ostringstream os;
  os << p << ' ';
  p.append(hex("0A").data(), 1);
  os << p;
  EXPECT_EQ(os.str(), "01:02 01:02:0a");
}

TEST(MacAddress, AddressKinds) {
  const struct {
    const char* text;
    bool bcast, mcast, ucast;
  } cases[] = {{"00:1a:2b:3c:4d:5e", false, false, true},
               {"01:00:5e:00:00:01", false, true, false},
               {"ff:ff:ff:ff:ff:ff", true, true, false},
               {"fe:ff:ff:ff:ff:ff", false, false, true}};
  for (const auto& c : cases) {
    MacAddress m;
    ASSERT_TRUE(smdb_type_MacAddress_instance.fromString(&m, c.text));
    EXPECT_EQ(m.isBcast(), c.bcast) << c.text;
    EXPECT_EQ(m.isMcast(), c.mcast) << c.text;
    EXPECT_EQ(m.isUcast(), c.ucast) << c.text;
  }
}

TEST(MacAddress, TheDefaultIsZeroAndDecodingNeedsSixBytes) {
  Value v(*mac);
  EXPECT_EQ(v.text(), "00:00:00:00:00:00");
  EXPECT_FALSE(v.fromBytes(hex("0102030405")));
  EXPECT_FALSE(v.fromCDB(Bytes{}));
  EXPECT_EQ(v.text(), "00:00:00:00:00:00");
  EXPECT_TRUE(v.fromSignal(hex("0102030405060708")));
  EXPECT_EQ(v.text(), "01:02:03:04:05:06");
  EXPECT_FALSE(v.parse("00:1a:2b:3c:4d:5e:"));
  EXPECT_EQ(v.text(), "01:02:03:04:05:06");
  Value uni(*uniMac, "00:00:00:00:00:01");
  EXPECT_FALSE(uni.parse("01:00:00:00:00:01"));
  EXPECT_EQ(uni.text(), "00:00:00:00:00:01");
}

TEST(MacAddress, OrdersOctetByOctet) {
  const char* ascending[] = {"00:00:00:00:00:00", "00:00:00:00:00:ff", "00:00:00:00:01:00", "7f:00:00:00:00:00",
                             "80:00:00:00:00:00"};
  for (size_t i = 0; i + 1 < std::size(ascending); ++i) {
    Value a(*mac, ascending[i]), b(*mac, ascending[i + 1]);
    EXPECT_TRUE(a < b && !(b < a) && !(a == b)) << ascending[i];
  }
}

TEST(ByteStringTypes, ObjectsAreRegisteredUnderTheirNames) {
  const struct {
    smdb_type* type;
    const char* name;
    const char* label;
    unsigned width;
  } cases[] = {{hexString, "HexString", "HexString", 30},
               {&smdb_type_snmpHexString_instance, "snmpHexString", "HexString", 30},
               {mac, "MacAddress", "Mac Address", 17},
               {uniMac, "UniMacAddress", "Unicast Mac Address", 17},
               {phys, "PhysAddress", "Physical Address", 20}};
  for (const auto& c : cases) {
    EXPECT_EQ(cairn_types_registry.lookup(c.name), c.type) << c.name;
    EXPECT_STREQ(c.type->label(), c.label);
    EXPECT_EQ(c.type->width(), c.width);
  }
  EXPECT_FALSE(smdb_type_HexString_instance == smdb_type_snmpHexString_instance);
}

}  // namespace
}  // namespace cairn
