// The file-transfer field types: the number's text and its four-byte forms.
#include "cairn/types/file_transfer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cairn/smdb/registry.h"
#include "value_fixture.h"

namespace cairn {
namespace {

using test::Bytes;
using test::hex;
using test::Value;

struct NumberCase {
  const char* text;
  bool ok;
  const char* printed;
  const char* image;  // byte, saved-configuration and signal form
};

const NumberCase kNumberCases[] = {
    {"42", true, "42", "00 00 00 2a"},
    {"0042", true, "42", "00 00 00 2a"},
    {"  7", true, "7", "00 00 00 07"},
    {"0", true, "0", "00 00 00 00"},
    {"16909060", true, "16909060", "01 02 03 04"},
    {"4294967295", true, "4294967295", "ff ff ff ff"},
    {"4294967296", false, "", ""},
    {"0x10", false, "", ""},
    {"12abc", false, "", ""},
    {"", false, "", ""},
    {"42 ", false, "", ""},
    {"-1", false, "", ""},
    {" -4294967295", false, "", ""},
};

TEST(FileTransferTypes, ParsePrintAndEncodeTheNumber) {
  for (smdb_type* t :
       {static_cast<smdb_type*>(&smdb_type_download_instance), static_cast<smdb_type*>(&smdb_type_upload_instance)}) {
    for (const NumberCase& c : kNumberCases) {
      SCOPED_TRACE(std::string(t->name()) + " [" + c.text + "]");
      Value v(*t, c.text);
      ASSERT_EQ(v.parsed(), c.ok);
      if (!c.ok) continue;
      EXPECT_EQ(v.text(), c.printed);
      EXPECT_EQ(v.bytes(), hex(c.image));
      EXPECT_EQ(v.cdb(), hex(c.image));
      EXPECT_EQ(v.signal(), hex(c.image));
      Value back(*t);
      ASSERT_TRUE(back.fromCDB(hex(c.image)));
      EXPECT_EQ(back.text(), c.printed);
      ASSERT_TRUE(back.fromSignal(hex(c.image)));
      EXPECT_TRUE(back == v);
    }
  }
}

TEST(FileTransferTypes, DecodeExactlyFourBytesAndHaveNoArithmetic) {
  Value d(smdb_type_download_instance, "7");
  for (const char* image : {"", "00 01 00", "00 00 01 00 09"}) {
    EXPECT_FALSE(d.fromBytes(hex(image))) << image;
    EXPECT_FALSE(d.fromSignal(hex(image))) << image;
  }
  EXPECT_EQ(d.text(), "7");
  ASSERT_TRUE(d.fromBytes(hex("00 00 01 00")));
  EXPECT_EQ(d.text(), "256");

  const Value small(smdb_type_upload_instance, "1"), big(smdb_type_upload_instance, "2147483648");
  EXPECT_TRUE(small < big) << "unsigned";
  EXPECT_FALSE(big < small);
  double out = 5;
  EXPECT_FALSE(smdb_type_upload_instance.diff(big.get(), small.get(), out));
  EXPECT_FALSE(smdb_type_upload_instance.multiply(big.get(), 2.0f, out));
  EXPECT_EQ(out, 5);
  std::vector<std::string> choices, helps;
  const unsigned fx = 0;
  EXPECT_FALSE(smdb_type_download_instance.haveChoices("", choices, helps, nullptr, fx, token::completion));
  Value u(smdb_type_upload_instance, "9");
  smdb_type_upload_instance.setMinimum(u.get());
  EXPECT_EQ(u.text(), "0");
}

TEST(FileTransferTypes, AreRegisteredUnderTheirNames) {
  EXPECT_EQ(cairn_types_registry.lookup("download"), &smdb_type_download_instance);
  EXPECT_EQ(cairn_types_registry.lookup("upload"), &smdb_type_upload_instance);
  EXPECT_EQ(smdb_type_download_instance.size(), 4);
  EXPECT_EQ(smdb_type_download_instance.width(), 50);
  EXPECT_EQ(smdb_type_upload_instance.width(), 40);
  EXPECT_STREQ(smdb_type_upload_instance.label(), "upload");
  const smdb_type& upload = smdb_type_upload_instance;  // through the base: the types differ
  EXPECT_FALSE(smdb_type_download_instance == upload);
}

}  // namespace
}  // namespace cairn
