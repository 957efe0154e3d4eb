// What a management application builds from metadata rows kept in memory:
// show formats, CLI table commands and web commands.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ami_testing.h"
#include "cairn/ami/amicmd_smdb.h"
#include "cairn/ami/amidir.h"
#include "cairn/ami/metadata_build.h"
#include "cairn/external/externalize.h"
#include "cairn/httpd/httpcmd_arg.h"
#include "metadata_test_tables.h"
#include "metadata_testing.h"
#include "ose/test_kernel.h"

namespace cairn::test {
namespace {

using Bytes = std::string;

AmiFormatInfo entry(const std::string& title, uint8_t field, uint8_t width, uint8_t flags = 0x05) {
  return {title, field, width, flags};
}

struct Built {
  std::string layout, header;
};

Built built(const std::vector<AmiFormatInfo>& entries, bool down) {
  Built b;
  MetaDataApiImpl::buildAmiFormat(entries, down, b.layout, b.header);
  return b;
}

TEST(MetadataShowFormats, ColumnAndListLayouts) {
  const std::vector<AmiFormatInfo> two = {entry("Name", 0, 10), entry("Port", 2, 6)};
  const Built across = built(two, false);
  EXPECT_EQ(across.layout, Bytes("\x01\x00\x0A\x05 \x01\x02\x06\x05\0\0", 11));
  EXPECT_EQ(across.header, "Name       Port\n\r");
  const Built down = built(two, true);
  EXPECT_EQ(down.layout, Bytes("Name \x01\x00\x0A\x05\0Port \x01\x02\x06\x05\0 \0\0", 23));
  EXPECT_EQ(down.header, "");
}

TEST(MetadataShowFormats, HeaderTexts) {
  struct Case {
    const char* what;
    std::vector<AmiFormatInfo> entries;
    std::string header;
  };
  const Case cases[] = {
      {"two lines each", {entry("Client IP\n\r---------", 0, 15), entry("Port\n\r----", 1, 4)},
       "Client IP       Port\n\r---------       ----\n\r"},
      {"a title longer than its width", {entry("Interface", 0, 4), entry("Up", 1, 2)}, "Interface Up\n\r"},
      {"the last column unpadded", {entry("A", 0, 3), entry("B", 1, 9)}, "A   B\n\r"},
      {"an empty title", {entry("", 0, 3), entry("B", 1, 9)}, "    B\n\r"},
      {"a separator at the end", {entry("A\n\r", 0, 1)}, "A\n\r"},
      // Lines gather by number: a later title with fewer lines adds nothing.
      {"fewer lines in a later title", {entry("A\n\r-", 0, 1), entry("B", 1, 1)}, "A B\n\r- \n\r"},
  };
  for (const Case& c : cases) EXPECT_EQ(built(c.entries, false).header, c.header) << c.what;
}

TEST(MetadataShowFormats, ListTitlesAlignOnTheLongestPlusOne) {
  // No repeated line follows a field's line.
  const Built down = built({entry("Id", 0, 3), entry("Address", 1, 20)}, true);
  EXPECT_EQ(down.layout, Bytes("Id      \x01\x00\x03\x05\0Address \x01\x01\x14\x05\0 \0\0", 29));
}

TEST(MetadataShowFormats, AFormatWithoutFields) {
  EXPECT_EQ(built({}, false).layout, Bytes("\0\0", 2));
  EXPECT_EQ(built({}, false).header, "");
  EXPECT_EQ(built({}, true).layout, Bytes(" \0\0", 3));
}

TEST(MetadataShowFormats, TitleLines) {
  EXPECT_EQ(MetaDataApiImpl::titleLines(""), std::vector<std::string>{""});
  EXPECT_EQ(MetaDataApiImpl::titleLines("a\n\rb"), (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(MetaDataApiImpl::titleLines("a\n\r"), std::vector<std::string>{"a"});
  EXPECT_EQ(MetaDataApiImpl::titleLines("\n\ra"), (std::vector<std::string>{"", "a"}));
}

// A format read from rows: the fields in their order; one beyond the
// table's fields refuses the format.
TEST(MetadataShowFormats, FromRows) {
  ose::test::in_kernel([] {
    metadata_rows rows;
    rows.format(1, "brief", 10, false);
    rows.field(10, 2, 2, 6, 0x01, "Label");
    rows.field(10, 1, 0, 8, 0x01, "Name");
    rows.field(11, 1, 0, 8, 0x01, "Other");  // another format's
    rows.format(1, "wide", 12, true);
    rows.field(12, 1, 3, 8, 0x01, "Beyond");
    metadata::reading format = metadata::row_by_number(smdb_table__show_commands, 1);
    ASSERT_TRUE(format->next());
    const amicmd_format_properties* built = MetaDataApiImpl::buildAmiFormatProps(format->row(), smdb_table__mdFamily);
    ASSERT_NE(built, nullptr);
    EXPECT_STREQ(built->keyword, "brief");
    EXPECT_STREQ(built->header, "Name     Label\n\r");
    EXPECT_EQ(Bytes(built->layout, 11), Bytes("\x01\x00\x08\x01 \x01\x02\x06\x01\0\0", 11));
    ASSERT_TRUE(format->next());
    EXPECT_EQ(MetaDataApiImpl::buildAmiFormatProps(format->row(), smdb_table__mdFamily), nullptr);
    EXPECT_TRUE(metadata_rows::wrote("MetaDataApiImpl: show format 12 shows field 3 of 3.\n"));
  });
}

}  // namespace
}  // namespace cairn::test
