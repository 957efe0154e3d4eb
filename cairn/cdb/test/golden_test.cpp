// The file as the writer lays it out, byte for byte, for rows of the tests'
// tables, and the golden files of these images decoded back into the same
// rows. With CDB_WRITE_GOLDEN set in the environment the tests write the
// golden files anew from the expected bytes.

#include <cstdlib>

#include "cdb_format_test_tables.h"
#include "format_fixture.h"
#include "cairn/smdb/smdb_row.h"

namespace cairn::test {
namespace {

std::string repeat(char c, size_t n) { return std::string(n, c); }
std::string hexText(char c, size_t n) { return hexOf(Bytes(n, static_cast<unsigned char>(c))); }

// The header records of every test image: format 2, software version "1.0".
const char* const kHeader = "0202 03 03 312E30";

// The table record header of fmtRows (10 numbers, version 3) for key 0 and
// next identifier 0.
const char* const kRowsHeader = "01 0A 07 666D74526F7773 00000000 00000000 00000003 00000003 00000003";

struct GoldenCase {
  const char* name;
  std::vector<std::vector<std::string>> rows;  // of fmtRows, key 0
  std::string record;                          // the expected rows, after the record header
};

std::vector<GoldenCase> goldenCases() {
  return {
      {"integers",
       {{"1", "-10"}, {"2", "2037"}, {"3", "2038"}, {"4", "65535"}, {"5", "65536"}, {"6", "-11"}},
       // -10: code 0, byte 00; 2037: code 7, byte FF; 2038: code 8, four
       // bytes; 65535: code 9, FFFF; 65536 and -11: code 8 (the last row
       // keeps the codes: 8F).
       "10 90 0B 00  A7 0C FF  A8 0D 000007F6  A9 0E FFFF  A8 0F 00010000  8F 10 FFFFFFF5"},
      {"strings",
       {{"1", "", "", repeat('a', 254)}, {"2", "", "", repeat('b', 255)}},
       // 254 bytes: a one-byte length; 255: FF then 00FF.
       "10 BA 0B FE" + hexText('a', 254) + " 8F 0C FF00FF" + hexText('b', 255)},
      {"small_keys",
       {{"1", "", "7"}, {"2", "", "7"}, {"3", "", "7"}, {"4", "", "7"}},
       // The second row keeps field 3 as "same" (code 14); from the third
       // on a row is 8F and its key byte.
       "10 A0 0B 11  BE 0C  8F 0D  8F 0E"},
      {"field_nine",
       {{"1", "", "", "", "", "", "", "", "5"}, {"2", "", "", "", "", "", "", "", "3000"}},
       // Step 8 and 9 from the row start take a byte of their own.
       "10 80 08 0B 0F  89 09 0C 0BB8"},
      {"empty", {}, ""},
  };
}

Bytes expectedFile(const GoldenCase& c) {
  Bytes file = hex(kHeader);
  if (!c.rows.empty()) {
    const Bytes record = hex(std::string(kRowsHeader) + c.record + "0F");
    file.insert(file.end(), record.begin(), record.end());
  }
  return file;
}

class GoldenTest : public ::testing::TestWithParam<GoldenCase> {};

TEST_P(GoldenTest, TheWriterLaysOutTheRowsAndTheGoldenFileDecodesBackToThem) {
  const GoldenCase& c = GetParam();
  in_module([&] {
    const RowSet set{&smdb_table__fmtRows, 0, 0, c.rows};
    Bytes file = encode({set});
    Bytes records = expectedFile(c);
    ASSERT_GE(file.size(), 16u);
    EXPECT_EQ(hexOf(Bytes(file.begin(), file.end() - 16)), hexOf(records));

    if (std::getenv("CDB_WRITE_GOLDEN")) {
      writeGolden(c.name, file);
    }
    EXPECT_EQ(hexOf(readGolden(c.name)), hexOf(file));

    Decoded decoded = decode(readGolden(c.name));
    ASSERT_TRUE(decoded.checksum);
    EXPECT_TRUE(decoded.read);
    std::vector<std::string> expected;
    if (!c.rows.empty()) expected.push_back("fmtRows 0 0 3");
    for (const auto& fields : c.rows) {
      smdb_row* row = rowOf(smdb_table__fmtRows, fields);
      expected.push_back("  " + rowText(*row));
      delete row;
    }
    EXPECT_EQ(decoded.lines, expected);
  });
}

INSTANTIATE_TEST_SUITE_P(Files, GoldenTest, ::testing::ValuesIn(goldenCases()),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(CdbWriter, DeprecatedFieldsStayOnlyWhileTheKeyAwaitsItsUpgrade) {
  in_module([] {
    // fmtOld: id, size, then the deprecated gone; vRouter 0x0102, next
    // identifier 7, version 1.
    const char* header = "01 03 06 666D744F6C64 00000102 00000007 00000001 00000001 00000001";
    RowSet set{&smdb_table__fmtOld, 0x0102, 7, {{"1", "2", "3"}}, true};
    EXPECT_EQ(hexOf(encodeRecord(set)), hexOf(hex(std::string(header) + "10 10 90 0B 0C 0D 0F")));
    set.upgradePending = false;
    EXPECT_EQ(hexOf(encodeRecord(set)), hexOf(hex(std::string(header) + "10 90 0B 0C 0F")));
  });
}

TEST(CdbWriter, ValuesEqualToThePreviousRowCostNothingAndChangedOnesComeBack) {
  in_module([] {
    const RowSet set{&smdb_table__fmtRows,
                     0,
                     0,
                     {{"1", "5", "", "x", "", "", "", "", "", "tail"},
                      {"2", "5", "", "x", "", "", "", "", "", "tail"},
                      {"3", "6", "", "", "", "", "", "", "", "tail"},
                      {"4", "6", "", "y", "", "", "", "", "", ""}}};
    Bytes file = encode({set});
    Decoded decoded = decode(file);
    ASSERT_TRUE(decoded.read);
    std::vector<std::string> expected = {"fmtRows 0 0 3"};
    for (const auto& fields : set.rows) {
      smdb_row* row = rowOf(smdb_table__fmtRows, fields);
      expected.push_back("  " + rowText(*row));
      delete row;
    }
    EXPECT_EQ(decoded.lines, expected);
  });
}

}  // namespace
}  // namespace cairn::test
