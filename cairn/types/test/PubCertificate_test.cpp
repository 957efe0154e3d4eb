// The certificate type: texts kept verbatim, byte forms that end at the
// first NUL, the page form, the order, and the type object.
#include "cairn/types/PubCertificate.h"

#include <gtest/gtest.h>

#include <string>

#include "cairn/smdb/registry.h"
#include "value_fixture.h"

namespace cairn {
namespace {

using test::Bytes;
using test::Value;

Bytes bytes(const std::string& s) { return Bytes(s.begin(), s.end()); }

const std::string kPem =
    "-----BEGIN CERTIFICATE-----\n"
    "MIIBszCCAVmgAwIBAgIUe3Kq\r\n"
    "-----END CERTIFICATE-----\n";

struct CertCase {
  std::string text;
  std::string image;  // the byte, saved and signal form
};

// Every text is taken and printed as it is; its forms stop at the first NUL.
const CertCase kCertCases[] = {
    {kPem, kPem},
    {"MIIB", "MIIB"},
    {"", ""},
    {" leading and trailing blanks ", " leading and trailing blanks "},
    {std::string(5000, 'A'), std::string(5000, 'A')},
    {std::string("MII\0B\0", 6), "MII"},
    {std::string("\0tail", 5), ""},
    {"\x80\xff\x01", "\x80\xff\x01"},
};

TEST(PubCertificate, ParsePrintAndEncode) {
  smdb_type& type = smdb_type_PubCertificate_instance;
  for (const CertCase& c : kCertCases) {
    SCOPED_TRACE(testing::PrintToString(c.text));
    Value v(type, c.text);
    ASSERT_TRUE(v.parsed());
    EXPECT_EQ(v.text(), c.text);
    EXPECT_EQ(v.bytes(), bytes(c.image));
    EXPECT_EQ(v.cdb(), bytes(c.image));
    EXPECT_EQ(v.signal(), bytes(c.image));
    Value fromBytes(type), fromCDB(type), fromSignal(type);
    EXPECT_TRUE(fromBytes.fromBytes(bytes(c.image)));
    EXPECT_TRUE(fromCDB.fromCDB(bytes(c.image)));
    EXPECT_TRUE(fromSignal.fromSignal(bytes(c.image)));
    for (const Value* decoded : {&fromBytes, &fromCDB, &fromSignal}) EXPECT_EQ(decoded->text(), c.image);
  }
}

TEST(PubCertificate, DecodingCutsAtTheFirstNulAndRefusesNothing) {
  const struct {
    std::string bytes;
    std::string text;
  } cases[] = {
      {std::string("MII\0B", 5), "MII"},
      {std::string("MII\0\0\0", 6), "MII"},
      {std::string(1, '\0'), ""},
      {"", ""},
      {kPem, kPem},
  };
  for (const auto& c : cases) {
    Value v(smdb_type_PubCertificate_instance, "old");
    EXPECT_TRUE(v.fromSignal(bytes(c.bytes))) << testing::PrintToString(c.bytes);
    EXPECT_EQ(v.text(), c.text);
  }
}

// A certificate may come from anywhere: on a page it cannot open an element.
TEST(PubCertificate, APageShowsTheTextEscaped) {
  EXPECT_EQ(Value(smdb_type_PubCertificate_instance, kPem).html(), kPem);
  EXPECT_EQ(Value(smdb_type_PubCertificate_instance, "<script>\"a&b\"</script>").html(),
            "&lt;script&gt;&quot;a&amp;b&quot;&lt;/script&gt;");
}

TEST(PubCertificate, TextsOrderByteByByte) {
  smdb_type& type = smdb_type_PubCertificate_instance;
  const std::string ascending[] = {"", "AB", "ABC", "Ab", "a", "\x7f", "\x80"};
  for (const std::string& a : ascending) {
    for (const std::string& b : ascending) {
      const Value va(type, a), vb(type, b);
      EXPECT_EQ(va < vb, a < b) << a << " " << b;
      EXPECT_EQ(va == vb, a == b) << a << " " << b;
    }
  }
  EXPECT_TRUE(Value(type, "\x7f") < Value(type, "\x80"));
}

TEST(PubCertificate, TypeObject) {
  smdb_type& type = smdb_type_PubCertificate_instance;
  EXPECT_EQ(cairn_types_registry.lookup("PubCertificate"), &type);
  EXPECT_STREQ(type.label(), "PubCertificate");
  EXPECT_EQ(type.width(), 1470);
  EXPECT_FALSE(type.isChartable());
  EXPECT_EQ(type.size(), sizeof(PubCertificate));
  std::vector<std::string> choices, helps;
  EXPECT_FALSE(type.haveChoices("", choices, helps, nullptr, 0, token::completion));
  double out = 1;
  EXPECT_FALSE(type.diff(Value(type, "a").get(), Value(type, "b").get(), out));
  EXPECT_EQ(out, 1);
}

}  // namespace
}  // namespace cairn
