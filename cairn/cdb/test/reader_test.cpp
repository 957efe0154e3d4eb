// The reader over crafted files: each error, whether it ends the read or
// only its table record, the formats, and records it reads past.

#include "cdb_format_test_tables.h"
#include "format_fixture.h"
#include "runtime_fixture.h"

namespace cairn::test {
namespace {

// A file of `records` (hexadecimal) and its trailer.
Bytes file(const std::string& records) { return withTrailer(hex(records)); }

// The record header of fmtRows (10 numbers) in format 2, key 0, next
// identifier 0, version 3.
const std::string T = "01 0A 07 666D74526F7773 00000000 00000000 00000003 00000003 00000003";
// A good record of fmtRows under key 5 with the row 1 -10.
const std::string kNext = "01 0A 07 666D74526F7773 00000005 00000000 00000003 00000003 00000003 10 90 0B 00 0F";
const std::vector<std::string> kNextLines = {"fmtRows 5 0 3", "  1 -10 ~ ~ ~ ~ ~ ~ ~ ~"};

struct ReaderCase {
  const char* what;
  std::string records;  // after the format record 0202
  int error;
  bool endsRead;
  unsigned refuse = 0;
};

const ReaderCase kErrorCases[] = {
    {"1: no field-slot count", "01", 1, true},
    {"2: no version byte", "02", 2, true},
    {"2: a text cut short", "03 05 6162", 2, true},
    {"3: format 3", "0203" + kNext, 3, true},
    {"4: an unknown record code", "07" + kNext, 4, true},
    {"5: no extended step", T + "00", 5, false},
    {"6: a small integer cut short", T + "90", 6, false},
    {"7: a 16-bit value cut short", T + "99 0F", 7, false},
    {"8: a 32-bit value cut short", T + "98 0102", 8, false},
    {"9: no byte-string length", T + "9A", 9, false},
    {"10: an extended length cut short", T + "9A FF 0F", 10, false},
    {"11: a string above 256 bytes cut short", T + "9A FF 0102 41", 11, false},
    {"12: a short string cut short", T + "9A 05 41", 12, false},
    {"13: code 11", T + "9B 0F" + kNext, 13, false},
    {"14: code 12", T + "9C 0F" + kNext, 14, false},
    {"15: no name length", "01 0A", 15, true},
    {"16: a name cut short", "01 0A 07 666D74", 16, true},
    {"17: a refused value", T + "90 0B 0F" + kNext, 17, false, 1},
    {"18: a field number beyond the record's count", T + "80 0B 0F" + kNext, 18, false},
    {"a version word missing", "01 0A 07 666D74526F7773 00000000 00000000 0000", 0, true},
};

TEST(CdbReader, EachErrorEndsTheReadOrOnlyItsTableRecord) {
  in_module([] {
    for (const ReaderCase& c : kErrorCases) {
      cdb_buffer buffer;
      load(buffer, file("0202" + c.records));
      ASSERT_TRUE(buffer.checkMD5()) << c.what;
      TextConsumer consumer;
      consumer.refuse = c.refuse;
      smdb_cdb_rdump reader;
      EXPECT_EQ(reader.restore(buffer, consumer), !c.endsRead) << c.what;
      EXPECT_EQ(reader.error(), c.error) << c.what;
      // No row of a failed record is created; reading goes on after one.
      for (const std::string& line : consumer.lines) {
        if (line.rfind("  ", 0) == 0) {
          EXPECT_EQ(line, kNextLines[1]) << c.what;
        }
      }
      const bool readsOn = c.records.find(kNext) != std::string::npos && !c.endsRead;
      const bool sawNext =
          std::find(consumer.lines.begin(), consumer.lines.end(), kNextLines[0]) != consumer.lines.end();
      EXPECT_EQ(sawNext, readsOn) << c.what;
      release(buffer);
    }
  });
}

TEST(CdbReader, AFailedRecordKeepsTheRowsBeforeItsFirstError) {
  in_module([] {
    Decoded d = decode(file("0202" + T + "10 90 0B 00  9B  10 90 0C 00  0F" + kNext));
    EXPECT_TRUE(d.read);
    EXPECT_EQ(d.error, 13);
    std::vector<std::string> expected = {"fmtRows 0 0 3", "  1 -10 ~ ~ ~ ~ ~ ~ ~ ~"};
    expected.insert(expected.end(), kNextLines.begin(), kNextLines.end());
    EXPECT_EQ(d.lines, expected);
  });
}

TEST(CdbReader, FormatsZeroToTwoAreReadAndThreeIsRefused) {
  in_module([] {
    const std::string rows = "10 90 0B 00 0F";
    const std::string tableAndRows = "01 0A 07 666D74526F7773 00000000 00000009" + rows;
    for (const std::string& records : {tableAndRows, "0200" + tableAndRows, "0201" + tableAndRows}) {
      Decoded d = decode(file(records));
      EXPECT_TRUE(d.read) << records;
      EXPECT_EQ(d.lines, (std::vector<std::string>{"fmtRows 0 9 0", "  1 -10 ~ ~ ~ ~ ~ ~ ~ ~"})) << records;
    }
    Decoded d = decode(file("0202" + T + rows));
    EXPECT_EQ(d.lines, (std::vector<std::string>{"fmtRows 0 0 3", "  1 -10 ~ ~ ~ ~ ~ ~ ~ ~"}));

    loadmod::test::EventSink events;
    d = decode(file("0203" + T + rows));
    EXPECT_FALSE(d.read);
    EXPECT_EQ(d.error, 3);
    EXPECT_TRUE(d.lines.empty());
    EXPECT_EQ(events.next().first_text, "(CDB020) Unrecognized CDB format version: version 3");
    d = decode(file("0202" + T + "9B 0F"));
    EXPECT_EQ(events.next().first_text, "(CDB008) Corrupted transaction ignored: table fmtRows, error 13");
  });
}

TEST(CdbReader, RecordsOfOtherTablesAndFieldsOfNoSlotAreReadPast) {
  in_module([] {
    // A record ending right after its header; records of an unknown table
    // and of a table that is not stored (their rows dropped); a record of
    // fmtOld (3 numbers) written with 5, the two beyond its map ignored;
    // a record cut inside its key and next identifier.
    const std::string empty = T + "0F";
    const std::string unknown = "01 02 04 6E6F6E65 00000000 00000000 00000001 00000001 00000001 10 90 0B 00 0F";
    const std::string dynamic = "01 01 0A 666D7444796E616D6963 00000000 00000000 00000001 00000001 00000001 90 0B 0F";
    const std::string wide = "01 05 06 666D744F6C64 00000003 00000000 00000001 00000001 00000001 10 30 90 0B 0C 0D 0F";
    Decoded d = decode(file("0202" + empty + unknown + dynamic + wide + kNext));
    EXPECT_TRUE(d.read);
    EXPECT_EQ(d.error, 0);
    EXPECT_EQ(d.lines, (std::vector<std::string>{"fmtRows 0 0 3", "none 0 0 1", "fmtDynamic 0 0 1", "fmtOld 3 0 1",
                                                 "  1 ~ ~", "fmtRows 5 0 3", "  1 -10 ~ ~ ~ ~ ~ ~ ~ ~"}));

    d = decode(file("0201 01 0A 07 666D74526F7773 0000"));
    EXPECT_TRUE(d.read);
    EXPECT_EQ(d.lines, (std::vector<std::string>{"fmtRows 0 1 0"}));
  });
}

}  // namespace
}  // namespace cairn::test
