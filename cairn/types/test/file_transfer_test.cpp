// The file-transfer field types: the number's text and its four-byte forms.
#include "types/file_transfer.h"

#include <gtest/gtest.h>

#include <string>

#include "smdb/registry.h"
#include "type_support.h"

namespace cairn {
namespace {

using test::any_iterator;
using test::bytes_of;
using test::Held;

struct NumberCase {
  const char* text;
  bool ok;
  const char* printed;
  std::string image;  // byte, saved-configuration and signal form
};

const NumberCase kNumberCases[] = {
    {"42", true, "42", std::string("\x00\x00\x00\x2a", 4)},
    {"0042", true, "42", std::string("\x00\x00\x00\x2a", 4)},
    {"  7", true, "7", std::string("\x00\x00\x00\x07", 4)},
    {"0", true, "0", std::string(4, '\0')},
    {"16909060", true, "16909060", "\x01\x02\x03\x04"},
    {"4294967295", true, "4294967295", "\xff\xff\xff\xff"},
    {"4294967296", false, "", ""},
    {"0x10", false, "", ""},
    {"12abc", false, "", ""},
    {"", false, "", ""},
    {"42 ", false, "", ""},
    {"-1", false, "", ""},
    {" -4294967295", false, "", ""},
};

TEST(FileTransferTypes, ParsePrintAndEncodeTheNumber) {
  for (smdb_type* t : {static_cast<smdb_type*>(&smdb_type_download_instance),
                       static_cast<smdb_type*>(&smdb_type_upload_instance)}) {
    for (const NumberCase& c : kNumberCases) {
      SCOPED_TRACE(std::string(t->name()) + " [" + c.text + "]");
      Held v(*t);
      ASSERT_EQ(t->fromString(v.get(), c.text), c.ok);
      if (!c.ok) continue;
      EXPECT_EQ(v.text(), c.printed);
      EXPECT_EQ(bytes_of(t->toBytes(v.get())), c.image);
      EXPECT_EQ(bytes_of(t->toCDB(v.get(), any_iterator())), c.image);
      EXPECT_EQ(bytes_of(t->toSignal(v.get(), any_iterator())), c.image);
      Held back(*t);
      const smdb_bytes b(reinterpret_cast<const unsigned char*>(c.image.data()), 4, false);
      ASSERT_TRUE(t->fromCDB(back.get(), b, any_iterator()));
      EXPECT_EQ(back.text(), c.printed);
      ASSERT_TRUE(t->fromSignal(back.get(), b, any_iterator()));
      EXPECT_TRUE(t->equal(back.get(), v.get()));
    }
  }
}

TEST(FileTransferTypes, DecodeExactlyFourBytesAndHaveNoArithmetic) {
  const unsigned char bytes[5] = {0, 0, 1, 0, 9};
  download d(7);
  for (int length : {0, 3, 5}) {
    EXPECT_FALSE(smdb_type_download_instance.fromBytes(&d, smdb_bytes(bytes, length, false))) << length;
    EXPECT_FALSE(smdb_type_download_instance.fromSignal(&d, smdb_bytes(bytes, length, false), any_iterator()));
  }
  EXPECT_EQ(d.number, 7u);
  ASSERT_TRUE(smdb_type_download_instance.fromBytes(&d, smdb_bytes(bytes, 4, false)));
  EXPECT_EQ(d.number, 256u);

  const upload small(1), big(0x80000000u);
  EXPECT_TRUE(smdb_type_upload_instance.less(&small, &big)) << "unsigned";
  EXPECT_FALSE(smdb_type_upload_instance.less(&big, &small));
  double out = 5;
  EXPECT_FALSE(smdb_type_upload_instance.diff(&big, &small, out));
  EXPECT_FALSE(smdb_type_upload_instance.multiply(&big, 2.0f, out));
  EXPECT_EQ(out, 5);
  std::vector<std::string> choices, helps;
  const unsigned fx = 0;
  EXPECT_FALSE(smdb_type_download_instance.haveChoices("", choices, helps, nullptr, fx, token::completion));
  upload u(9);
  smdb_type_upload_instance.setMinimum(&u);
  EXPECT_EQ(u.number, 0u);
}

TEST(FileTransferTypes, AreRegisteredUnderTheirNames) {
  EXPECT_EQ(cairn_types_registry.lookup("download"), &smdb_type_download_instance);
  EXPECT_EQ(cairn_types_registry.lookup("upload"), &smdb_type_upload_instance);
  EXPECT_EQ(smdb_type_download_instance.size(), 4);
  EXPECT_EQ(smdb_type_download_instance.width(), 50);
  EXPECT_EQ(smdb_type_upload_instance.width(), 40);
  EXPECT_STREQ(smdb_type_upload_instance.label(), "upload");
  EXPECT_FALSE(smdb_type_download_instance == smdb_type_upload_instance);
}

}  // namespace
}  // namespace cairn
