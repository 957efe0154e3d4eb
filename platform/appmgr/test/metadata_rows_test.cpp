// The reader of a document's metadata rows: every value of the format, the
// rows the generator writes for documents of the tree, and lines that are
// no rows.
#include "appmgr/metadata_rows.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

namespace appmgr {
namespace {

// ROWS_DIR comes from the build. A file that cannot be opened gives an empty string, not an error,
// so the caller has to check for that.
std::string rows_file(const char* name) {
  std::ifstream in(std::string(ROWS_DIR) + "/" + name);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST(MetadataRows, EveryValueOfTheFormat) {
  std::vector<metadata_row> rows;
  std::string error;
  ASSERT_TRUE(
      read_metadata_rows("# a comment\n\n"
                         "fields fieldproperties fieldid:0:number props:1:number low:2:number high:3:number "
                         "desc:4:text ready:5:boolean pids:6:bytes lm:7:text\n"
                         "fields tableproperties name:0:index ready:4:boolean names:9:index:list\n"
                         "create fieldproperties fieldid=@7 props=0xe0800000 low=-2147483648 high=4294967295 "
                         "desc=\"a \\\"b\\\"\\\\\\n\\001=c d\" ready=true pids=x'0A00ff' lm=$module\n"
                         "modify tableproperties name=\"t\" ready=false names=\"a\" names=\"b\"",
                         rows, error))
      << error;
  // The comment, the blank line and the two declarations add no rows. The last row counts although
  // its line has no newline at the end.
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_FALSE(rows[0].modify);
  EXPECT_EQ(rows[0].table, "fieldproperties");
  const std::vector<metadata_field>& f = rows[0].fields;
  ASSERT_EQ(f.size(), 8u);
  EXPECT_EQ(f[0].name, "fieldid");
  EXPECT_EQ(f[0].value.kind, metadata_value::table_id);
  // "@7" keeps its number but gets a kind of its own, so it can be told from a plain 7.
  EXPECT_EQ(f[0].value.unsigned_value, 7u);
  EXPECT_EQ(f[1].value.kind, metadata_value::number);
  EXPECT_EQ(f[1].value.unsigned_value, 0xE0800000u);
  // A negative number is kept as its 32-bit two's complement: -2147483648 becomes 0x80000000.
  // Together with the next check this covers both ends of the accepted range, -2^31 to 2^32-1.
  EXPECT_EQ(f[2].value.unsigned_value, 0x80000000u);
  EXPECT_EQ(f[3].value.unsigned_value, 0xFFFFFFFFu);
  EXPECT_EQ(f[4].value.kind, metadata_value::text);
  // The quoted text keeps its spaces and its "=", so neither ends the field. "\001" is an octal
  // escape and gives the single byte 1.
  EXPECT_EQ(f[4].value.text_value, "a \"b\"\\\n\x01=c d");
  EXPECT_EQ(f[5].value.kind, metadata_value::boolean);
  EXPECT_EQ(f[5].value.unsigned_value, 1u);
  EXPECT_EQ(f[6].value.kind, metadata_value::bytes);
  // The length is given because the middle byte is zero and would otherwise end the expected
  // string after one byte. The hex digits may be of either case.
  EXPECT_EQ(f[6].value.text_value, std::string("\x0a\x00\xff", 3));
  EXPECT_EQ(f[7].value.kind, metadata_value::module);
  // Number and codec come from the table's declaration, here lm:7:text, not from the form of the
  // value: "$module" is of kind module yet has the text codec.
  EXPECT_EQ(f[7].number, 7u);
  EXPECT_EQ(f[7].codec, metadata_codec::text);
  EXPECT_EQ(f[5].codec, metadata_codec::boolean);
  EXPECT_EQ(f[6].codec, metadata_codec::bytes);
  EXPECT_FALSE(f[6].list);
  EXPECT_TRUE(rows[1].modify);
  const std::vector<metadata_field>& g = rows[1].fields;
  // The row sets three different fields, but names is a list given twice and each value gets its
  // own entry, in the order written.
  ASSERT_EQ(g.size(), 4u);
  EXPECT_EQ(g[0].codec, metadata_codec::named_index);
  EXPECT_EQ(g[1].number, 4u);
  EXPECT_EQ(g[1].value.unsigned_value, 0u);
  EXPECT_EQ(g[3].number, 9u);
  EXPECT_TRUE(g[3].list);
  EXPECT_EQ(g[3].value.text_value, "b");
}

TEST(MetadataRows, TheGeneratorsRowsOfTheTreesDocuments) {
  for (const char* name : {"metadata.rows", "ifTable.rows", "ifStack.rows"}) {
    std::string text = rows_file(name);
    // Stops here on a file that could not be read.
    ASSERT_FALSE(text.empty()) << name;
    std::vector<metadata_row> rows;
    std::string error;
    ASSERT_TRUE(read_metadata_rows(text, rows, error)) << name << ": " << error;
    ASSERT_FALSE(rows.empty());
    EXPECT_EQ(rows.back().table, "parsedktcslist") << name;
    // Every table and every command family made ready once.
    for (const char* table : {"tableproperties", "commandprops"}) {
      size_t ready = 0, created = 0;
      // The conditional picks the counter and the comparison adds 1 or 0 to it: a modify of this
      // table counts as ready, a create as created.
      for (const metadata_row& row : rows) (row.modify ? ready : created) += row.table == table;
      EXPECT_EQ(ready, created) << name << " " << table;
    }
    size_t modified = 0;
    for (const metadata_row& row : rows) modified += row.modify;
    size_t described = 0;
    for (const metadata_row& row : rows)
      described += !row.modify && (row.table == "tableproperties" || row.table == "commandprops");
    // The loop above showed that each of the two tables has as many modifies as creates. If the
    // total of all modifies also equals those creates, none is left for another table: 3 tables
    // and 2 commands allow exactly 5.
    EXPECT_EQ(modified, described) << name << ": nothing else modified";
  }
}

// A drawn id names the table whose field "id" the answer carries.
TEST(MetadataRows, ADrawnId) {
  std::vector<metadata_row> rows;
  std::string error;
  ASSERT_TRUE(
      read_metadata_rows("fields commandprops basecommand:0:text id:1:number\n"
                         "fields show_commands basecommandid:0:number\n"
                         "create show_commands basecommandid=#commandprops\n",
                         rows, error))
      << error;
  // The two declarations give no row, so the create is row 0.
  ASSERT_EQ(rows.size(), 1u);
  const metadata_value& v = rows[0].fields[0].value;
  EXPECT_EQ(v.kind, metadata_value::drawn);
  EXPECT_EQ(v.text_value, "commandprops");
  // The number of the field "id" as commandprops declares it, id:1:number. The table's name is
  // kept in text_value.
  EXPECT_EQ(v.unsigned_value, 1u);
}

TEST(MetadataRows, LinesThatAreNoRows) {
  // The line is counted from the first after the declaration.
  struct Case {
    const char* text;
    // Counted within text, where 1 is its first line.
    int line;
    const char* error;
  };
  // Put before each case, so t is known there with a number, a text and a list field. It has no
  // field "id", which is why "#t" fails just as the undeclared "#u" does. The values just past the
  // limits, such as 4294967296, -2147483649 and @256, fail before any codec is considered.
  const std::string declared = "fields t a:1:number s:2:text l:3:number:list\n";
  const Case cases[] = {
      {"create t a=1\nremove t a=1", 2, "no operation create or modify"},
      {"create u a=1", 1, "a table without declaration"},
      {"create t b=1", 1, "a field the table does not declare"},
      {"create t a=\"one\"", 1, "a value its field's codec cannot carry"},
      {"create t s=1", 1, "a value its field's codec cannot carry"},
      {"create t a=1 a=2", 1, "a field that is no list given twice"},
      {"create t l=1 l=2\nfields ", 2, "no table"},
      {"fields t a:1", 1, "a declaration that is not name:number:codec"},
      {"fields t :1:text", 1, "a declaration that is not name:number:codec"},
      {"fields t a:256:text", 1, "a field number that is not 0 to 255"},
      {"fields t a::text", 1, "a field number that is not 0 to 255"},
      {"fields t a:1:word", 1, "a codec that is none of the format's"},
      {"create", 1, "no table"},
      {"create t a", 1, "a field without \"=\""},
      {"create t =1", 1, "a field without \"=\""},
      {"create t a=\"open", 1, "a value that is none of the format's"},
      {"create t a=\"bad \\q\"", 1, "a value that is none of the format's"},
      {"create t a=\"\\08\"", 1, "a value that is none of the format's"},
      {"create t a=x'0'", 1, "a value that is none of the format's"},
      {"create t a=x'zz'", 1, "a value that is none of the format's"},
      {"create t a=4294967296", 1, "a value that is none of the format's"},
      {"create t a=-2147483649", 1, "a value that is none of the format's"},
      {"create t a=-0x1", 1, "a value that is none of the format's"},
      {"create t a=@256", 1, "a value that is none of the format's"},
      {"create t a=#t", 1, "a drawn id of no declared id"},
      {"create t a=#u", 1, "a drawn id of no declared id"},
      {"create t s=#t", 1, "a value its field's codec cannot carry"},
      {"create t a=", 1, "a value that is none of the format's"},
      {"create t a=12ab", 1, "a value that is none of the format's"},
  };
  for (const Case& c : cases) {
    // New for each case, so no row or message of an earlier case can satisfy the checks.
    std::vector<metadata_row> rows;
    std::string error;
    EXPECT_FALSE(read_metadata_rows(declared + c.text, rows, error)) << c.text;
    EXPECT_EQ(error, "line " + std::to_string(c.line + 1) + ": " + c.error) << c.text;
  }
}

}  // namespace
}  // namespace appmgr
