// IPv4 addresses and masks, UDP addresses and object identifiers: what each
// type reads, how it prints, its byte images in the saved configuration and
// in signals, its order, and the stream operators of the value classes.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "cairn/smdb/registry.h"
#include "cairn/smdb/smdb_table.h"
#include "cairn/types/ip_types.h"
#include "cairn/types/oid.h"
#include "cairn/smdb/type_objects.h"
#include "cairn/types/udp_address.h"
#include "value_fixture.h"

namespace cairn {
namespace {

using test::Bytes;
using test::FormCase;
using test::hex;
using test::Value;

class AddressForms : public testing::TestWithParam<test::FormCase> {};

TEST_P(AddressForms, ParsePrintAndEncode) { test::expectForms(GetParam()); }

smdb_type* const ip = &smdb_type_IpAddress_instance;
smdb_type* const mask = &smdb_type_IpMaskContig_instance;
smdb_type* const udp = &smdb_type_UdpAddress_instance;
smdb_type* const oid = &smdb_type_Oid_instance;

INSTANTIATE_TEST_SUITE_P(IpAddress, AddressForms,
                         testing::Values(FormCase{ip, "10.0.0.1", "10.0.0.1", "0A000001"},
                                         FormCase{ip, "010.000.000.001", "10.0.0.1", "0A000001"},
                                         FormCase{ip, "255.255.255.0", "255.255.255.0", "FFFFFF00"},
                                         FormCase{ip, " 1 .2\t. 3 .4", "1.2.3.4", "01020304"},
                                         FormCase{ip, "+1.2.3.4", "1.2.3.4", "01020304"},
                                         FormCase{ip, "256.1.1.1", "", nullptr}, FormCase{ip, "1.2.3", "", nullptr},
                                         FormCase{ip, "1.2.3.4.5", "", nullptr}, FormCase{ip, "0x1.2.3.4", "", nullptr},
                                         FormCase{ip, "", "", nullptr}, FormCase{ip, "1.2.3.4 ", "", nullptr},
                                         FormCase{ip, "1.2.3.4294967297", "", nullptr},
                                         // A stream would read -0 as 0.
                                         FormCase{ip, "-0.0.0.1", "", nullptr}, FormCase{ip, "1.2.3.-4", "", nullptr}));

INSTANTIATE_TEST_SUITE_P(IpMaskContig, AddressForms,
                         testing::Values(FormCase{mask, "255.255.255.0", "255.255.255.0", "FFFFFF00"},
                                         FormCase{mask, "255.255.254.0", "255.255.254.0", "FFFFFE00"},
                                         FormCase{mask, "128.0.0.0", "128.0.0.0", "80000000"},
                                         FormCase{mask, "0.0.0.0", "0.0.0.0", "00000000"},
                                         FormCase{mask, "255.255.255.255", "255.255.255.255", "FFFFFFFF"},
                                         FormCase{mask, "255.0.255.0", "", nullptr},
                                         FormCase{mask, "255.255.255.1", "", nullptr},
                                         FormCase{mask, "0.255.0.0", "", nullptr},
                                         FormCase{mask, "255.128.128.0", "", nullptr},
                                         FormCase{mask, "255.255.255.0 ", "", nullptr}));

INSTANTIATE_TEST_SUITE_P(
    UdpAddress, AddressForms,
    testing::Values(FormCase{udp, "10.1.1.1", "10.1.1.1:162", "0A010101 00A2"},
                    FormCase{udp, "10.1.1.1:0", "10.1.1.1:0", "0A010101 0000"},
                    FormCase{udp, "10.1.1.1:65535", "10.1.1.1:65535", "0A010101 FFFF"},
                    FormCase{udp, "10.1.1.1:80  ", "10.1.1.1:80", "0A010101 0050"},
                    FormCase{udp, " 10 .1.1.1 : 80", "10.1.1.1:80", "0A010101 0050"},
                    FormCase{udp, "255.255.255.255:65535", "255.255.255.255:65535", "FFFFFFFF FFFF"},
                    FormCase{udp, "10.1.1.1:65536", "", nullptr}, FormCase{udp, "10.1.1.1:", "", nullptr},
                    FormCase{udp, "10.1.1.1:16x", "", nullptr}, FormCase{udp, "1:2.3.4.5", "", nullptr},
                    FormCase{udp, "256.1.1.1:80", "", nullptr}, FormCase{udp, "10.1.1.1 80", "", nullptr},
                    // A stream would read the port -65535 as 1.
                    FormCase{udp, "10.1.1.1:-65535", "", nullptr}));

INSTANTIATE_TEST_SUITE_P(Oid, AddressForms,
                         testing::Values(FormCase{oid, "1.3.6.1.2.1", "1.3.6.1.2.1",
                                                  "00000001 00000003 00000006 00000001 00000002 00000001"},
                                         FormCase{oid, ".1.3.6.1.2.1", "1.3.6.1.2.1",
                                                  "00000001 00000003 00000006 00000001 00000002 00000001"},
                                         FormCase{oid, "1.3.6.1   ", "1.3.6.1", "00000001 00000003 00000006 00000001"},
                                         FormCase{oid, "1 . 3", "1.3", "00000001 00000003"},
                                         FormCase{oid, "4294967295.0", "4294967295.0", "FFFFFFFF 00000000"},
                                         FormCase{oid, "", "", nullptr}, FormCase{oid, ".", "", nullptr},
                                         FormCase{oid, "1.3.6.", "", nullptr}, FormCase{oid, "1..3", "", nullptr},
                                         FormCase{oid, "1.3.x", "", nullptr}, FormCase{oid, " .1.3", "", nullptr},
                                         FormCase{oid, "4294967296", "", nullptr},
                                         // A stream would read -1 as 4294967295.
                                         FormCase{oid, "1.3.-1", "", nullptr}));

TEST(IpAddress, AMaskGivesItsPrefixLength) {
  const struct {
    const char* text;
    unsigned bits;
  } cases[] = {{"255.255.255.0", 24}, {"255.255.254.0", 23}, {"0.0.0.0", 0}, {"255.255.255.255", 32}, {"128.0.0.0", 1}};
  for (const auto& c : cases) {
    IpMaskContig m;
    ASSERT_TRUE(smdb_type_IpMaskContig_instance.fromString(&m, c.text)) << c.text;
    EXPECT_EQ(m.give_int(), c.bits) << c.text;
  }
}

TEST(IpAddress, ADecoderTakesExactlyFourBytesAndKeepsTheValueOtherwise) {
  for (const char* image : {"0A0000", "0A00000102", ""}) {
    Value v(smdb_type_IpAddress_instance, "9.9.9.9");
    EXPECT_FALSE(v.fromBytes(hex(image))) << image;
    EXPECT_FALSE(v.fromCDB(hex(image))) << image;
    EXPECT_FALSE(v.fromSignal(hex(image))) << image;
    EXPECT_EQ(v.text(), "9.9.9.9");
  }
}

TEST(IpAddress, ARefusedTextLeavesTheValueUnchanged) {
  for (smdb_type* t : {ip, mask}) {
    Value v(*t, "255.255.0.0");
    EXPECT_FALSE(v.parse("255.255.300.0"));
    EXPECT_FALSE(v.parse("1.2.3.4 "));
    EXPECT_EQ(v.text(), "255.255.0.0");
  }
}

// Values of one type, each less than the next.
void expectAscending(smdb_type& type, const std::vector<const char*>& texts) {
  for (size_t i = 0; i < texts.size(); ++i) {
    Value a(type, texts[i]);
    ASSERT_TRUE(a.parsed()) << texts[i];
    EXPECT_FALSE(a < a) << texts[i];
    for (size_t j = i + 1; j < texts.size(); ++j) {
      Value b(type, texts[j]);
      EXPECT_TRUE(a < b) << texts[i] << " < " << texts[j];
      EXPECT_FALSE(b < a) << texts[j] << " < " << texts[i];
      EXPECT_FALSE(a == b) << texts[i] << " == " << texts[j];
    }
  }
}

TEST(IpAddress, OrdersByTheValueWithTheFirstOctetMostSignificant) {
  expectAscending(smdb_type_IpAddress_instance, {"9.255.255.255", "10.0.0.0", "10.0.0.2", "10.0.1.1", "200.0.0.0"});
}

TEST(UdpAddress, OrdersByAddressThenPort) {
  expectAscending(smdb_type_UdpAddress_instance, {"10.0.0.1:80", "10.0.0.1:443", "10.0.0.2:1", "10.0.0.2:65535"});
}

TEST(UdpAddress, ADecoderTakesExactlySixBytes) {
  Value v(smdb_type_UdpAddress_instance);
  EXPECT_EQ(v.text(), "0.0.0.0:0");
  EXPECT_FALSE(v.fromBytes(hex("0A010101 00")));
  EXPECT_FALSE(v.fromSignal(hex("0A010101 00A2 00")));
  EXPECT_TRUE(v.fromSignal(hex("0A010101 00A2")));
  EXPECT_EQ(v.text(), "10.1.1.1:162");
}

TEST(IpAddress, StreamOperatorsReadOnlyTheAddress) {
  std::istringstream is(" 10.1.2.3 rest");
  IpAddress a;
  EXPECT_TRUE(is >> a);
  EXPECT_EQ(a, (IpAddress{{10, 1, 2, 3}}));
  std::string rest;
  is >> rest;
  EXPECT_EQ(rest, "rest");

  std::istringstream bad("1.2.300.4");
  EXPECT_FALSE(bad >> a);
  EXPECT_EQ(a, (IpAddress{{10, 1, 2, 3}}));

  std::istringstream notContiguous("255.0.255.0");
  IpMaskContig m;
  EXPECT_FALSE(notContiguous >> m);
  std::ostringstream os;
  os << IpAddress{{192, 168, 0, 1}} << ' ' << m;
  EXPECT_EQ(os.str(), "192.168.0.1 0.0.0.0");
}

TEST(IpAddress, OnlyTheVirtualRouterHasAChoiceTable) {
  unsigned field = 99;
  EXPECT_EQ(ipAddrGetChoiceTable("virtualrouter", field), nullptr);
  EXPECT_EQ(ipAddrGetChoiceTable("ipIfAddr", field), nullptr);
  EXPECT_EQ(field, 99u);
  EXPECT_EQ(ipAddrGetChoiceTable("VirtualRouter", field), smdb_table::lookupTableByName("ipIfAddr"));
  EXPECT_EQ(field, 0u);
}

TEST(Oid, TakesUpTo128SubIdentifiers) {
  std::string text = "1";
  for (int i = 1; i < 128; ++i) text += ".4294967295";
  Value v(smdb_type_Oid_instance, text);
  ASSERT_TRUE(v.parsed());
  EXPECT_EQ(v.bytes().size(), 128u * 4);
  EXPECT_EQ(v.text(), text);
  EXPECT_FALSE(v.parse(text + ".1"));
  EXPECT_EQ(v.text(), text);
}

TEST(Oid, DecodesWholeSubIdentifiersOfAnyLength) {
  Value v(smdb_type_Oid_instance, "9");
  EXPECT_TRUE(v.fromBytes(hex("00000001 00000003 00000006 FF")));
  EXPECT_EQ(v.text(), "1.3.6");
  EXPECT_TRUE(v.fromSignal(Bytes{}));
  EXPECT_EQ(v.text(), "");
  EXPECT_TRUE(v.bytes().empty());
  Value empty(smdb_type_Oid_instance);
  EXPECT_TRUE(v == empty);
}

TEST(Oid, APrefixComesFirstThenTheFirstDifferingSubIdentifier) {
  const unsigned s13[] = {1, 3}, s135[] = {1, 3, 5}, s136[] = {1, 3, 6}, s14[] = {1, 4}, big[] = {1, 0x80000000};
  const Oid a13(s13, 2), a135(s135, 3), a136(s136, 3), a14(s14, 2), aBig(big, 2);
  const struct {
    const Oid& a;
    const Oid& b;
    int result;
  } cases[] = {{a136, a136, 0}, {a13, a136, -1}, {a136, a13, 1},   {a135, a136, -2},
               {a14, a136, 2},  {a14, aBig, -2}, {Oid(), a13, -1}, {Oid(), Oid(), 0}};
  for (const auto& c : cases) {
    EXPECT_EQ(c.a.comparator_innards(c.a, c.b), c.result);
    EXPECT_EQ(smdb_type_Oid_instance.less(&c.a, &c.b), c.result < 0);
    EXPECT_EQ(smdb_type_Oid_instance.equal(&c.a, &c.b), c.result == 0);
  }
  expectAscending(smdb_type_Oid_instance, {"0", "1", "1.3", "1.3.5", "1.3.6", "1.3.6.1", "1.4", "2"});
}

TEST(Oid, CopiesOwnTheirSubIdentifiers) {
  const unsigned subids[] = {1, 3, 6};
  Oid a(subids, 3);
  Oid b = a;
  a = Oid();
  EXPECT_EQ(b.count(), 3u);
  EXPECT_EQ(b.subid(2), 6u);
  const Oid& itself = b;
  b = itself;
  EXPECT_EQ(b.count(), 3u);
  std::ostringstream os;
  os << b;
  EXPECT_EQ(os.str(), "1.3.6");
}

TEST(AddressTypes, ObjectsAreRegisteredUnderTheirNames) {
  const struct {
    smdb_type* type;
    const char* name;
    const char* label;
    unsigned width;
  } cases[] = {{ip, "IpAddress", "IP Address", 15},
               {mask, "IpMaskContig", "Contiguous IP Mask", 15},
               {udp, "UdpAddress", "IPaddress:Port", 21},
               {oid, "Oid", "Object Identifier", 30}};
  for (const auto& c : cases) {
    EXPECT_EQ(cairn_types_registry.lookup(c.name), c.type) << c.name;
    EXPECT_STREQ(c.type->label(), c.label);
    EXPECT_EQ(c.type->width(), c.width);
    EXPECT_FALSE(c.type->isChartable());
  }
  EXPECT_EQ(ip->size(), 4u);
  EXPECT_EQ(udp->size(), 6u);
}

}  // namespace
}  // namespace cairn
