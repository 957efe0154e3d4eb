// The schema generator: documents it refuses (each with its file, line and
// reason), the description and the agent's table properties it writes, and
// files it leaves alone when nothing changed.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/time.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "ose/test_command.h"
#include "ose/test_kernel.h"

namespace {

using Outcome = ose::test::CommandOutcome;

// Each test gets a fresh fixture and so a temporary directory of its own. The documents lie in it,
// and the generator's output in its subdirectory out.
class Schemagen : public testing::Test {
 protected:
  // The stream closes before the path is returned, so the generator sees the whole text. A second
  // call with the same name replaces the document.
  std::string write(const std::string& name, const std::string& text) {
    std::string path = dir_.path() + "/" + name;
    std::ofstream(path) << text;
    return path;
  }

  // Runs the generator for a unit named u, so its files are u_schema.h, u_tables.cpp and the like.
  // The options choose what is written: none for the schema files, --tables, --cdb or --metadata
  // for the others. The words are joined unquoted, so a document's path must hold no space.
  Outcome generate(const std::vector<std::string>& documents, const char* options = "") {
    std::string command =
        std::string(PYTHON) + " " + SCHEMAGEN + " --unit u --namespace n --out " + dir_.path() + "/out " + options;
    for (const std::string& d : documents) command += " " + d;
    return ose::test::run_command(command);
  }

  // A file that was not written reads as an empty string. A check that some text is absent would
  // then pass, so it needs another beside it that finds something in the same file.
  std::string read(const std::string& name) {
    std::ifstream in(dir_.path() + "/out/" + name);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  ose::test::TempDir dir_;
};

std::string doc(const std::string& body) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<application name=\"T\">\n" + body + "</application>\n";
}

TEST_F(Schemagen, RefusesWhatTheFormatDoesNotAllow) {
  // One refused document: what names the case when a check fails, body goes through doc(), and
  // message is a part of the expected output, not the whole of it.
  struct Case {
    const char* what;
    std::string body;
    std::string message;
  };
  const Case cases[] = {
      {"an unknown element", "<tabel name=\"t\"/>\n", "bad.ktc:3: <application> may not hold <tabel>"},
      {"an unknown attribute", "<table name=\"t\" colour=\"red\"><field name=\"a\" type=\"text\"/></table>\n",
       "bad.ktc:3: <table> has no attribute colour"},
      {"an unknown type",
       "<table name=\"t\">\n<field name=\"a\" type=\"text\"/>\n<field name=\"b\" type=\"texte\"/>\n</table>\n",
       "bad.ktc:5: unknown type 'texte'"},
      {"a key after a value",
       "<table name=\"t\">\n<field name=\"a\" type=\"text\"/>\n<field name=\"k\" type=\"text\" qualifier=\"key\"/>\n"
       "</table>\n",
       "bad.ktc:5: key field k comes after a value field"},
      {"two fields of one name",
       "<table name=\"t\">\n<field name=\"a\" type=\"text\"/>\n<field name=\"a\" type=\"text\"/>\n</table>\n",
       "bad.ktc:5: table t has two fields a"},
      {"a list without a codec", "<table name=\"t\"><field name=\"a\" type=\"boolean\" list=\"list\"/></table>\n",
       "bad.ktc:3: a list of boolean has no codec"},
      {"a range on a text", "<table name=\"t\"><field name=\"a\" type=\"text\" min=\"1\"/></table>\n",
       "field a: a range needs an integer type"},
      {"a table without fields", "<table name=\"t\"/>\n", "table t has no field"},
      {"a name that is no identifier", "<table name=\"my table\"><field name=\"a\" type=\"text\"/></table>\n",
       "name 'my table' is not an identifier"},
      {"an operation that does not exist",
       "<table name=\"t\" serves=\"get fetch\"><field name=\"a\" type=\"text\"/></table>\n", "serves 'fetch'"},
      {"a version out of range", "<table name=\"t\" version=\"64\"><field name=\"a\" type=\"text\"/></table>\n",
       "version 64 is outside 0..63"},
      {"a CLI column the table lacks",
       "<table name=\"t\"><field name=\"a\" type=\"text\"/><cli path=\"x y\" columns=\"a b\"/></table>\n",
       "the table has no field 'b'"},
      {"malformed XML", "<table name=\"t\">\n", "bad.ktc:4: "},
      {"a range on a counter", "<table name=\"t\"><field name=\"a\" type=\"counter32\" max=\"9\"/></table>\n",
       "field a: a range needs one of unsigned32, integer32, TestAndIncr, HexUInt"},
      {"widths that do not match the columns",
       "<table name=\"t\"><field name=\"a\" type=\"text\"/><cli path=\"x\" columns=\"a\" widths=\"5 6\"/>"
       "</table>\n",
       "2 widths for 1 columns"},
      {"a single row with a key",
       "<table name=\"t\"><field name=\"a\" type=\"text\" qualifier=\"key\"/><cli path=\"x\" single=\"true\"/>"
       "</table>\n",
       "a single row has no keys"},
      {"a message without a directory",
       "<table name=\"t\"><field name=\"a\" type=\"text\"/><cli path=\"x\" message=\"m\"/></table>\n",
       "a message belongs to a directory"},
      {"a value after a deprecated field",
       "<table name=\"t\">\n<field name=\"a\" type=\"text\" deprecated=\"true\"/>\n<field name=\"b\" type=\"text\"/>\n"
       "</table>\n",
       "bad.ktc:5: field b comes after a deprecated field"},
      {"persistent ids on some fields only",
       "<table name=\"t\" storage=\"persistent\"><field name=\"a\" type=\"text\" qualifier=\"key\" pid=\"0\"/>"
       "<field name=\"b\" type=\"text\" qualifier=\"write\"/></table>\n",
       "table t: pid numbers every stored field of a persistent table or none"},
      {"one persistent id twice",
       "<table name=\"t\" storage=\"persistent\"><field name=\"a\" type=\"text\" qualifier=\"key\" pid=\"1\"/>"
       "<field name=\"b\" type=\"text\" qualifier=\"write\" pid=\"1\"/></table>\n",
       "field b: pid 1 is taken"},
      {"persistent ids on a dynamic table",
       "<table name=\"t\"><field name=\"a\" type=\"text\" qualifier=\"key\" pid=\"0\"/></table>\n",
       "pid numbers every stored field"},
  };
  for (const Case& c : cases) {
    Outcome run = generate({write("bad.ktc", doc(c.body))});
    // Exit status 1 is expected and not just any failure, and the message must be in the output
    // too, so a document refused for another reason fails the test.
    EXPECT_EQ(run.status, 1) << c.what;
    EXPECT_NE(run.output.find(c.message), std::string::npos) << c.what << ": " << run.output;
  }
}

// It is the name t in two documents of one run that is refused. The message comes with the second
// document and names the first by its file name, without the directory.
TEST_F(Schemagen, ATableIsDescribedOnceInAUnit) {
  std::string table = "<table name=\"t\"><field name=\"a\" type=\"text\"/></table>\n";
  Outcome run = generate({write("one.ktc", doc(table)), write("two.ktc", doc(table))});
  EXPECT_EQ(run.status, 1);
  EXPECT_NE(run.output.find("table t is also in one.ktc"), std::string::npos) << run.output;
}

TEST_F(Schemagen, DescribesTheTablesAndTheirProperties) {
  // The order of the fields matters: tags are counted from 256 as the fields are written, so name
  // has 256, position 257, action 258, events 259 and peers 260. The two keys therefore have the
  // first two tags.
  std::string path = write("good.ktc", doc(R"(
<enumeration name="action"><item text="send" value="1"/><item text="drop" value="2"/></enumeration>
<table name="rules" version="2" storage="persistent" level="vRouter">
  <field name="name" type="namedIndex" refers="profiles" qualifier="key"/>
  <field name="position" type="unsigned32" qualifier="key" min="1" max="1000" default="100"/>
  <field name="action" type="action" qualifier="write"/>
  <field name="events" type="text" list="list" qualifier="write"/>
  <field name="peers" type="namedIndex" refers="profiles" list="list" qualifier="write"/>
  <message id="ERR_ONE" text="One."/>
</table>
<table name="status" serves="get"><field name="delete" type="counter64"/></table>
)"));
  Outcome run = generate({path});
  ASSERT_EQ(run.status, 0) << run.output;
  std::string source = read("u_schema.cpp");
  // After the name come the version and the number of keys, both 2 here. The status table has 1
  // and 0 in these places: it gives no version, so 1 is the default, and it has no key.
  EXPECT_NE(source.find("\"rules\", 2, 2, krulesKeyTags, 0x8E000000u"), std::string::npos)
      << "vRouter level, create, modify and delete";
  EXPECT_NE(source.find("const uint32_t krulesKeyTags[] = {256, 257};"), std::string::npos);
  // Without a key there is no tag array to point to, hence nullptr. serves="get" leaves a single
  // bit in the capability word.
  EXPECT_NE(source.find("\"status\", 1, 0, nullptr, 0x20000000u"), std::string::npos);
  std::string header = read("u_schema.h");
  EXPECT_NE(header.find("class rulesBaseTable : public ::cairn::em_Table"), std::string::npos);
  EXPECT_NE(header.find("std::list<std::string> events;"), std::string::npos);
  EXPECT_NE(header.find("::cairn::cairn_NamedIndex_t name;"), std::string::npos);
  EXPECT_NE(header.find("uint64_t delete_ = 0;"), std::string::npos) << "a keyword gets an underscore";
  EXPECT_NE(header.find("::cairn::cairn_err get_imp() override = 0;"), std::string::npos);
  // The names of named indexes lie on the heap of the table's process: a
  // table whose process died forgets them, each of a list too.
  EXPECT_NE(header.find("  void abandonFields_() override {\n    name.abandon();\n"
                        "    for (auto& v : peers) v.abandon();\n  }"),
            std::string::npos)
      << header;
  // The search starts at the status class, as the method does stand earlier in the header, in the
  // rules class.
  EXPECT_EQ(header.find("abandonFields_", header.find("class statusBaseTable")), std::string::npos)
      << "a table without named indexes has nothing to forget";
  std::string json = read("u_schema.json");
  // 2382364672 is 0x8E000000 in decimal, the capability word of rules checked in the source above.
  // The tag 259 is that of events, the fourth field.
  for (const char* expected : {"\"capabilities\": 2382364672", "\"refers\": \"profiles\"", "\"default\": \"100\"",
                               "\"id\": \"ERR_ONE\"", "\"tag\": 259", "\"kind\": \"enumeration\""})
    EXPECT_NE(json.find(expected), std::string::npos) << expected;

  // The header is given a modification time of 1000 seconds after the epoch, and the same document
  // is generated once more. Had the generator written the file again, its time would be the
  // present one, so 1000 shows that it was left alone.
  std::string out = dir_.path() + "/out/u_schema.h";
  const timeval long_ago[2] = {{1000, 0}, {1000, 0}};
  utimes(out.c_str(), long_ago);
  ASSERT_EQ(generate({path}).status, 0);
  struct stat after;
  stat(out.c_str(), &after);
  EXPECT_EQ(after.st_mtime, 1000) << "an unchanged unit is not written again";
}

// Signedness belongs to the enumeration: scriptStatus has negative values, so its field is signed,
// while role has only positive ones and its field in the same table stays unsigned.
TEST_F(Schemagen, AnEnumerationWithANegativeItemIsSigned) {
  std::string path = write("status.ktc", doc(R"(
<enumeration name="scriptStatus"><item text="notFound" value="-4"/><item text="ok" value="-2"/></enumeration>
<enumeration name="role"><item text="primary" value="1"/><item text="standby" value="2"/></enumeration>
<table name="probes">
  <field name="name" type="keyText" qualifier="key"/>
  <field name="status" type="scriptStatus"/>
  <field name="role" type="role"/>
</table>
)"));
  Outcome run = generate({path});
  ASSERT_EQ(run.status, 0) << run.output;
  std::string header = read("u_schema.h");
  // The space before int32_t matters: "uint32_t status" contains "int32_t status" too and would
  // match without it.
  EXPECT_NE(header.find(" int32_t status = 0;"), std::string::npos) << header;
  EXPECT_EQ(header.find("uint32_t status = 0;"), std::string::npos);
  EXPECT_NE(header.find("uint32_t role = 0;"), std::string::npos);
}

TEST_F(Schemagen, DescribesMibMappingsAndCommandPlacements) {
  std::string path = write("placed.ktc", doc(R"(
<table name="stack" mib="IF-MIB::ifStackTable">
  <field name="higher" type="unsigned32" qualifier="key" mibObject="ifStackHigherLayer"/>
  <field name="lower" type="unsigned32"/>
  <cli path="x stack" mode="enable" users="subscriber" snmp="false" externalized="x other" columns="higher lower"
       widths="11 6"/>
  <cli path="x dir" directory="true" message="The stack"/>
</table>
)"));
  Outcome run = generate({path});
  ASSERT_EQ(run.status, 0) << run.output;
  std::string packed = read("u_schema.json");
  // Spaces and line breaks go away, so the checks do not depend on the layout of the JSON. Spaces
  // inside values go too: "x other" is expected as "xother" and "The stack" as "Thestack".
  std::erase_if(packed, [](char c) { return c == ' ' || c == '\n'; });
  // "snmp":false comes from the first placement. The second says nothing about SNMP, so
  // "snmp":true shows what a placement gets by default.
  for (const char* expected :
       {"\"mib\":\"IF-MIB::ifStackTable\"", "\"mib_object\":\"ifStackHigherLayer\"", "\"mode\":\"enable\"",
        "\"users\":\"subscriber\"", "\"snmp\":false", "\"externalized\":\"xother\"", "\"widths\":[11,6]",
        "\"directory\":true", "\"message\":\"Thestack\"", "\"snmp\":true"})
    EXPECT_NE(packed.find(expected), std::string::npos) << expected;
}

TEST_F(Schemagen, TheDatabaseUnitDescribesEveryField) {
  // summary has no qualifier, so it is the one field that is not stored. The display name holds
  // quotes and the description a backslash, which both need escaping once they stand in C++ text.
  std::string path = write("good.ktc", doc(R"(
<enumeration name="action"><item text="send" value="1"/><item text="any" value="-2147483648"/></enumeration>
<table name="rules" storage="persistent" level="vRouter" ownerRequired="true" displayName="Rules &quot;R&quot;">
  <field name="name" type="keyText" qualifier="key"/>
  <field name="position" type="unsigned32" qualifier="key" min="1" max="1000" default="100"/>
  <field name="action" type="action" qualifier="write"/>
  <field name="offset" type="integer32" qualifier="create" min="-2147483648"/>
  <field name="events" type="text" list="orderedList" qualifier="write" optional="true"/>
  <field name="summary" type="text" description="A \ summary"/>
  <message id="ERR_ONE" text="One $0."/>
</table>
)"));
  Outcome run = generate({path}, "--tables");
  ASSERT_EQ(run.status, 0) << run.output;
  std::string source = read("u_tables.cpp");
  // -2147483648 is written as -2147483647 - 1, because C++ applies the minus to 2147483648, which
  // does not fit an int. offset gives only a minimum, so its maximum is filled in as 2147483647.
  // In the id map {5, 0, 1, 2, 3, 4} the first entry counts the stored fields and the rest are
  // their field numbers; summary is not among them. {2, 4, 0, 1} starts with two keys and four
  // other fields and ends with one message.
  for (const char* expected : {
           "{\"send\\000\", 0, 1},",
           "{\"any\\000\", 0, -2147483647 - 1},",
           "::cairn::smdb_enum smdb_type_action_instance(action_list, 2, \"send|any\", \"action\");",
           "const ::cairn::field_range field_range_rules_position = {1, 1000, 0};",
           "const ::cairn::field_range field_range_rules_offset = {-2147483647 - 1, 2147483647, 0};",
           "const uint8_t rules_pid2fx_map[] = {5, 0, 1, 2, 3, 4};",
           "const char* const smdb_table__rules_properties::position[] = {\"100\", nullptr};",
           "{0xA8000000u, \"name\", nullptr, \"\", &::cairn::smdb_type_keyText_instance, nullptr, nullptr},",
           // NOLINTNEXTLINE(bugprone-suspicious-missing-comma): one line, written in two pieces
           "{0xA0800000u, \"position\", nullptr, \"\", &field_range_rules_position, "
           "smdb_table__rules_properties::position, nullptr},",
           "{0xEB000000u, \"action\", nullptr, \"\", &smdb_type_action_instance, nullptr, nullptr},",
           "{0xA8800000u, \"offset\",",
           "{0xE2000000u, \"events\",",
           "{0x00000000u, \"summary\", nullptr, \"A \\\\ summary\",",
           "{2, 4, 0, 1}, 0xC04F0400u, 0x80000000u, 0,",
           "\"Rules \\\"R\\\"\"};",
           "::cairn::smdb_table smdb_table__rules(smdb_table__rules_properties::props_);",
       })
    EXPECT_NE(source.find(expected), std::string::npos) << expected << "\n" << source;
  std::string header = read("u_tables.h");
  // The instances are defined in the source, so the header has to declare them extern for other
  // code to use them.
  for (const char* expected :
       {"extern ::cairn::smdb_enum smdb_type_action_instance;", "struct smdb_table__rules_properties {",
        "  static const char* const messages_[];", "extern ::cairn::smdb_table smdb_table__rules;"})
    EXPECT_NE(header.find(expected), std::string::npos) << expected;
}

// A document that numbers its persistent ids: the ids it skips are
// retired, and the rows carry the same map.
TEST_F(Schemagen, PersistentIdsTheDocumentNumbers) {
  // seen has no qualifier, is not stored and so needs no pid. size comes before ready but has the
  // higher id, and id 2 is given to no field.
  std::string path = write("ids.ktc", doc(R"(
<table name="kept" storage="persistent">
  <field name="name" type="keyText" qualifier="key" pid="0"/>
  <field name="size" type="unsigned32" qualifier="write" pid="3"/>
  <field name="ready" type="boolean" qualifier="write" pid="1"/>
  <field name="seen" type="counter32"/>
</table>
)"));
  Outcome run = generate({path}, "--tables");
  ASSERT_EQ(run.status, 0) << run.output;
  // The rows file takes its name from the document, ids.rows, and not from the unit.
  ASSERT_EQ(generate({path}, "--metadata").status, 0);
  // The first entry is the highest id plus one, 3 + 1 = 4. Then each id gives a field number: 0 is
  // name, field 0; 1 is ready, field 2; 2 is skipped and gets 255; 3 is size, field 1.
  EXPECT_NE(read("u_tables.cpp").find("const uint8_t kept_pid2fx_map[] = {4, 0, 2, 255, 1};"), std::string::npos)
      << read("u_tables.cpp");
  EXPECT_NE(read("ids.rows").find("pids=x'040002ff01'"), std::string::npos) << read("ids.rows");
}

// An action whose create is the whole request has no field: its record
// counts none and its field list holds one empty entry; its agent codecs
// carry nothing and succeed.
TEST_F(Schemagen, AnActionMayHaveNoField) {
  std::string path = write("good.ktc", doc(R"(
<table name="go" kind="action" ownerRequired="true" factory="makeGoIterator"/>
)"));
  Outcome run = generate({path}, "--tables");
  ASSERT_EQ(run.status, 0) << run.output;
  std::string source = read("u_tables.cpp");
  // The empty entry keeps the field array from having no element at all, which standard C++ does
  // not allow.
  for (const char* expected : {
           "{0u, nullptr, nullptr, nullptr, static_cast<const ::cairn::smdb_type*>(nullptr), nullptr, nullptr},",
           "{0, 0, 0, 0},",
           "\"go\", \"\", fields_, makeGoIterator,",
       })
    EXPECT_NE(source.find(expected), std::string::npos) << expected << "\n" << source;
  // This run writes the schema files into the same output directory, beside the database unit,
  // from the same document.
  ASSERT_EQ(generate({path}).status, 0);
  const std::string codecs = read("u_schema.cpp");
  // The expected text spans the whole function, so a codec that did anything besides returning
  // true would not match. The parameter has no name, since nothing uses it.
  for (const char* expected : {"bool goBaseTable::toSignal_(::cairn::cairn_SignalBuffer&) {\n  return true;\n}",
                               "bool goBaseTable::fromSignal_(::cairn::cairn_SignalBuffer&) {\n  return true;\n}"})
    EXPECT_NE(codecs.find(expected), std::string::npos) << expected << "\n" << codecs;
}

// One table has the switches and a factory and the other has neither, so the settings show beside
// their defaults: the record of stats names makeStatsIterator where that of plain has nullptr.
TEST_F(Schemagen, TheCoresTableSwitchesTheFactoryAndItemHelpsReachTheUnit) {
  std::string path = write("switches.ktc", doc(R"(
<enumeration name="mode"><item text="app" value="1" description="trace the application"/></enumeration>
<table name="stats" counterClearing="true" confirmPassword="true" factory="makeStatsIterator">
  <field name="id" type="unsigned32" qualifier="key"/>
  <field name="secret" type="confirmedPassword" qualifier="write"/>
</table>
<table name="plain"><field name="id" type="unsigned32" qualifier="key"/></table>
)"));
  Outcome run = generate({path}, "--tables");
  ASSERT_EQ(run.status, 0) << run.output;
  std::string source = read("u_tables.cpp");
  for (const char* expected : {
           "{1, 1, 0, 0}, 0x040F0400u, 0x40000000u, 0,",
           "\"stats\", \"\", fields_, makeStatsIterator, nullptr,",
           "&::cairn::smdb_type_confirmedPassword_instance,",
           "\"plain\", \"\", fields_, nullptr, nullptr,",
           "{\"app\000trace the application\", 0, 1},",
       })
    EXPECT_NE(source.find(expected), std::string::npos) << expected << "\n" << source;
  // The factory's name stands in the table record of the source, so it needs a declaration. The
  // header gives one that takes the environment and returns an iterator.
  EXPECT_NE(read("u_tables.h").find("::cairn::smdb_iterator* makeStatsIterator(::cairn::cairn_env* env);"),
            std::string::npos);
  // The factory's name is copied into C++ code as it stands, where one with a space would not be
  // valid, so the generator refuses it.
  EXPECT_NE(generate({write("bad.ktc", doc(R"(<table name="t" factory="a b">)"
                                           R"(<field name="id" type="unsigned32" qualifier="key"/></table>)"))},
                     "--tables")
                .output.find("factory 'a b' is not an identifier"),
            std::string::npos);
}

TEST_F(Schemagen, NamedIndexKindsAndTheBrokersRowStores) {
  // vlanIds is another way into vlans: its key id is a value in vlans, and its last field name is
  // the key of vlans. descriptions has the boolean field ready that observersWhenReady needs.
  std::string path = write("stored.ktc", doc(R"(
<table name="vlans" storage="persistent" level="any">
  <field name="name" type="namedIndex" qualifier="key" low="1" high="9"/>
  <field name="id" type="TestAndIncr" qualifier="write"/>
  <field name="other" type="paddedNamedIndex" refers="vlans" qualifier="write" optional="true"/>
</table>
<table name="vlanIds" storage="persistent" level="any" alternateKeyOf="vlans">
  <field name="id" type="TestAndIncr" qualifier="key"/>
  <field name="name" type="namedIndex" refers="vlans" qualifier="create"/>
</table>
<table name="descriptions" storage="persistent" notice="observersWhenReady">
  <field name="name" type="keyText" qualifier="key"/>
  <field name="ready" type="boolean" qualifier="write"/>
</table>
<table name="quiet" storage="persistent" notice="none"><field name="a" type="text" qualifier="key"/></table>
)"));
  ASSERT_EQ(generate({path}, "--tables").status, 0);
  std::string tables = read("u_tables.cpp");
  // A kind is named after the type and the table: the key of vlans has the kind NamedIndexvlans,
  // with its own range 1 to 9 and nullptr for a referred table. A field that refers to vlans gets
  // fk_ before the table's name, the table itself, and the range 0 to 4294967294, as it gives no
  // low or high.
  for (const char* expected : {
           "::cairn::smdb_type& smdb_type_NamedIndexvlans_instance = "
           "::cairn::make_named_index_kind(\"NamedIndexvlans\", nullptr, 1u, 9u);",
           "::cairn::make_named_index_kind(\"paddedNamedIndexfk_vlans\", \"vlans\", 0u, 4294967294u);",
           "&smdb_type_NamedIndexfk_vlans_instance,",
           "{0xA0000000u, \"id\",",  // a drawn key: creatable and persistent, not required
       })
    EXPECT_NE(tables.find(expected), std::string::npos) << expected << "\n" << tables;
  ASSERT_EQ(generate({path}, "--cdb").status, 0);
  std::string cdb = read("u_cdb.cpp");
  // The two alt_keys records point at each other: vlans has no main table but a list of
  // alternates, ended by nullptr, while vlanIds has its main table and no list. The 1 passed to
  // tell_observers_when_ready is the number of the field ready.
  for (const char* expected : {
           "::cairn::smdb_table* const vlans_alt_key_tables[] = {&smdb_table__vlanIds, nullptr};",
           "const ::cairn::smdb_cdb_table::alt_key_tables vlans_alt_keys = {nullptr, vlans_alt_key_tables};",
           "const ::cairn::smdb_cdb_table::alt_key_tables vlanIds_alt_keys = {&smdb_table__vlans, nullptr};",
           "::cairn::smdb_cdb_table vlans_cdb_table(smdb_table__vlans, nullptr, &vlans_alt_keys, nullptr);",
           // NOLINTNEXTLINE(bugprone-suspicious-missing-comma): one line, written in two pieces
           "::cairn::smdb_cdb_table descriptions_cdb_table(smdb_table__descriptions, nullptr, nullptr, "
           "descriptions_base_iterator::makeIterator);",
           "return ::cairn::tell_observers_when_ready(*this, op, 1);",
           "::cairn::cairn_err quiet_iterator::notify_imp(op_t) {",
       })
    EXPECT_NE(cdb.find(expected), std::string::npos) << expected << "\n" << cdb;
  EXPECT_NE(read("u_cdb.h").find("class descriptions_iterator final : public descriptions_base_iterator {"),
            std::string::npos);

  struct Case {
    std::string body;
    std::string message;
  };
  // An alternate table needs a persistent main table in the same unit, and its last field must be
  // a key of that table: z is no key of m. In the last case a and b are both named indexes of t
  // that refer to no table, so they share the kind NamedIndext. A kind has one range, but a says
  // high 5 and b says 6.
  const Case refused[] = {
      {R"(<table name="t" notice="observers"><field name="a" type="text" qualifier="key"/></table>)",
       "notice and alternateKeyOf belong to persistent tables"},
      {R"(<table name="t" storage="persistent" notice="observersWhenReady">)"
       R"(<field name="a" type="text" qualifier="key"/></table>)",
       "observersWhenReady needs a boolean field ready"},
      {R"(<table name="t" storage="persistent" alternateKeyOf="m"><field name="a" type="text" qualifier="key"/>)"
       R"(</table>)",
       "alternateKeyOf m names no persistent main table of the unit"},
      {R"(<table name="m" storage="persistent"><field name="k" type="text" qualifier="key"/></table>)"
       R"(<table name="t" storage="persistent" alternateKeyOf="m"><field name="k" type="text" qualifier="key"/>)"
       R"(<field name="z" type="text" qualifier="create"/></table>)",
       "its last field z is no key of m"},
      {R"(<table name="t"><field name="a" type="namedIndex" qualifier="key" high="5"/>)"
       R"(<field name="b" type="namedIndex" qualifier="write" high="6"/></table>)",
       "field b gives the kind NamedIndext another range"},
  };
  for (const Case& c : refused) {
    Outcome run = generate({write("bad.ktc", doc(c.body))}, "--tables");
    EXPECT_EQ(run.status, 1) << c.body;
    EXPECT_NE(run.output.find(c.message), std::string::npos) << c.message << ": " << run.output;
  }
}

// Views: the record of each piece, the iterator class and the factory;
// bases of another unit by number; what a view may not say.
TEST_F(Schemagen, AViewsRecordAndIterator) {
  // host is in the unit, so the view's fields are found in it by name. ifStat lies in another
  // namespace and is not described here, so packets gives its field by number, baseField="2". The
  // keys entry "0.if -" takes the first key of ifStat from the field if of base 0 and names no
  // source for the second.
  std::string path = write("views.ktc", doc(R"(
<table name="host"><field name="id" type="unsigned32" qualifier="key"/><field name="if" type="unsigned32"/>
  <field name="name" type="text" qualifier="write"/></table>
<table name="hostView" kind="view" serves="get next modify">
  <field name="id" type="unsigned32" qualifier="key"/>
  <field name="name" type="text" qualifier="write"/>
  <field name="packets" type="counter32" base="1" baseField="2"/>
  <view type="inner">
    <base table="host" modifiable="true"/>
    <base table="ifStat" namespace="other::ns" keys="0.if -"/>
    <static base="0" field="name" value="x&quot;"/>
  </view>
</table>
)"));
  Outcome run = generate({path}, "--tables");
  ASSERT_EQ(run.status, 0) << run.output;
  std::string source = read("u_tables.cpp");
  // Read together, the field and table maps give the source of each view field: id is field 0 of
  // base 0, name field 2 of base 0, packets field 2 of base 1. The key map holds field 1 of base 0
  // for the first key and 255 for the dash; base 0 has nullptr instead of a map. In 0x1u and 0x0u
  // a base is one bit: base 0 is modifiable, none is creatable. The static value goes to field 2
  // of base 0.
  for (const char* expected : {
           "namespace other::ns { extern ::cairn::smdb_table smdb_table__ifStat; }",
           // NOLINTNEXTLINE(bugprone-suspicious-missing-comma): one line, written in two pieces
           "::cairn::smdb_table* const hostView_base_tables[] = {&smdb_table__host, &::other::ns::smdb_table__ifStat, "
           "nullptr};",
           "const uint8_t hostView_field_map[] = {0, 2, 2};",
           "const uint8_t hostView_table_map[] = {0, 0, 1};",
           "const uint8_t hostView_key_map_1_fields[] = {1, 255};",
           "const uint8_t hostView_key_map_1_tables[] = {0, 255};",
           "const ::cairn::view_key_map hostView_key_map_1 = {hostView_key_map_1_fields, hostView_key_map_1_tables};",
           "const ::cairn::view_key_map* const hostView_base_table_key_maps[] = {nullptr, &hostView_key_map_1};",
           "const uint8_t hostView_sv_tables[] = {0};",
           "const uint8_t hostView_sv_fields[] = {2};",
           "const char* const hostView_sv_values[] = {\"x\\\"\", nullptr};",
           "hostView_base_tables, hostView_field_map, hostView_table_map, 0x1u, 0x0u, hostView_base_table_key_maps,",
           "hostView_sv_tables, hostView_sv_fields, hostView_sv_values, 1};",
           "return ::cairn::view_iterator::makeOf<hostView_iterator>(smdb_table__hostView, props_, env);",
           "fields_, hostView_iterator::makeIterator, nullptr, nullptr, nullptr, &hostView_iterator::props_,",
           "{1, 2, 0, 0}, 0x410F0400u,",
       })
    EXPECT_NE(source.find(expected), std::string::npos) << expected << "\n" << source;
  // The iterator class derives from view_iterator, and a base class must be fully defined, so the
  // header has to include it.
  std::string header = read("u_tables.h");
  for (const char* expected :
       {"#include \"cairn/views/view_iterator.h\"", "class hostView_iterator : public ::cairn::view_iterator {",
        "  static const ::cairn::view_props props_;"})
    EXPECT_NE(header.find(expected), std::string::npos) << expected;
}

// A base's key from a field of its type with another range, or of another
// named-index kind.
TEST_F(Schemagen, AJoinsKeyMayComeFromAnotherRangeOrNamedIndexKind) {
  // member supplies the keys for the rest: its name leads to named, and the id found there leads
  // to state. The name is a padded named index in member and an implied one with the range 1 to 9
  // in named. id has the range 1 to 9 in named and none in state. Both joins must be accepted.
  std::string path = write("joins.ktc", doc(R"(
<table name="named"><field name="name" type="impliedNamedIndex" qualifier="key" low="1" high="9"/>
  <field name="id" type="unsigned32" qualifier="create" min="1" max="9"/></table>
<table name="member"><field name="name" type="paddedNamedIndex" refers="named" qualifier="key"/>
  <field name="port" type="unsigned32" qualifier="key"/></table>
<table name="state"><field name="id" type="unsigned32" qualifier="key"/><field name="up" type="unsigned32"/></table>
<table name="joined" kind="view">
  <field name="name" type="paddedNamedIndex" refers="named" qualifier="key"/>
  <field name="port" type="unsigned32" qualifier="key"/>
  <field name="up" type="unsigned32" base="2"/>
  <view>
    <base table="member"/>
    <base table="named" keys="0.name"/>
    <base table="state" keys="1.id"/>
  </view>
</table>
)"));
  Outcome run = generate({path}, "--tables");
  ASSERT_EQ(run.status, 0) << run.output;
  std::string source = read("u_tables.cpp");
  // "0.name" is field 0 of base 0, and "1.id" is field 1 of base 1, hence {1} in both arrays of
  // the second map. A base may thus take its key from any base before it, not just from the first.
  for (const char* expected :
       {"const uint8_t joined_key_map_1_fields[] = {0};", "const uint8_t joined_key_map_2_fields[] = {1};",
        "const uint8_t joined_key_map_2_tables[] = {1};"})
    EXPECT_NE(source.find(expected), std::string::npos) << expected << "\n" << source;
}

TEST_F(Schemagen, RefusesWhatAViewMayNotSay) {
  // Stands before the view in each case, so that b can serve as a base. Its key k is unsigned and
  // its value t is text, which gives the cases about differing types something to clash with.
  const std::string base = R"(<table name="b"><field name="k" type="unsigned32" qualifier="key"/>)"
                           R"(<field name="t" type="text"/></table>)";
  struct Case {
    const char* what;
    std::string view;
    std::string message;
  };
  // A view field without baseField is looked up in its base by name, so k and t mean the fields of
  // b. For type views the table needs both a typeField it really has and typeView entries that
  // lead to views of the unit, with no value twice and the default first. The last case uses the
  // raw string delimiter x, because its value ends in a parenthesis and a quote, which would close
  // a plain raw string.
  const Case cases[] = {
      {"a view element on a table",
       R"(<table name="v"><field name="k" type="unsigned32"/><view><base table="b"/>)"
       R"(</view></table>)",
       "table v is no view: it has no <view>"},
      {"a base field on a table", R"(<table name="v"><field name="k" type="unsigned32" base="0"/></table>)",
       "field k: base and baseField belong to the fields of a <view>"},
      {"a persistent field that is stored",
       R"(<table name="v" storage="persistent"><field name="k" type="unsigned32" qualifier="key" persistent="true"/>)"
       R"(</table>)",
       "field k: persistent marks a field that is not stored"},
      {"a persistent field over an unmarked field of a dynamic base",
       R"(<table name="v" kind="view"><field name="k" type="unsigned32" persistent="true"/>)"
       R"(<view><base table="b"/></view></table>)",
       "field k: persistent shows no persistent field of its base"},
      {"a base out of range",
       R"(<table name="v" kind="view"><field name="k" type="unsigned32" base="1"/>)"
       R"(<view><base table="b"/></view></table>)",
       "field k: the view has no base 1"},
      {"a base field of another type",
       R"(<table name="v" kind="view"><field name="t" type="unsigned32"/>)"
       R"(<view><base table="b"/></view></table>)",
       "field t: its type differs from the base field's"},
      {"a base of another unit without namespace",
       R"(<table name="v" kind="view"><field name="k" type="unsigned32"/><view><base table="elsewhere"/>)"
       R"(</view></table>)",
       "base elsewhere is not in the unit: give its namespace"},
      {"a field of another unit's base by name",
       R"(<table name="v" kind="view"><field name="k" type="unsigned32"/><view>)"
       R"(<base table="elsewhere" namespace="x"/></view></table>)",
       "field k: a base of another unit names its fields by number"},
      {"a key map of the wrong length",
       R"(<table name="v" kind="view"><field name="k" type="unsigned32"/><view><base table="b" keys="0.k 0.k"/>)"
       R"(</view></table>)",
       "keys of b: one entry per key (1)"},
      {"a key provider of another type",
       R"(<table name="v" kind="view"><field name="k" type="unsigned32"/><view><base table="b"/>)"
       R"(<base table="b" keys="0.t"/></view></table>)",
       "keys of b: key 0 and its provider differ in type"},
      {"a view without base", R"(<table name="v" kind="view"><field name="k" type="unsigned32"/><view/></table>)",
       "a view needs a base"},
      {"a static value of a field the base lacks",
       R"(<table name="v" kind="view"><field name="k" type="unsigned32"/><view><base table="b"/>)"
       R"(<static field="nosuch" value="1"/></view></table>)",
       "static value: b has no field 'nosuch'"},
      {"type views without their field",
       R"(<table name="v" kind="view"><field name="k" type="unsigned32"/><view><base table="b"/></view>)"
       R"(<typeView value="x" table="v"/></table>)",
       "typeField and <typeView> go together"},
      {"a type field without views",
       R"(<table name="v" kind="view" typeField="k"><field name="k" type="unsigned32"/><view><base table="b"/>)"
       R"(</view></table>)",
       "typeField and <typeView> go together"},
      {"a type field the table lacks",
       R"(<table name="v" kind="view" typeField="nosuch"><field name="k" type="unsigned32"/>)"
       R"(<view><base table="b"/></view><typeView value="x" table="v"/></table>)",
       "typeField 'nosuch' is no field of the table"},
      {"a type view that is no view",
       R"(<table name="v" kind="view" typeField="k"><field name="k" type="unsigned32"/>)"
       R"(<view><base table="b"/></view><typeView value="x" table="b"/></table>)",
       "type view b: no view of the unit"},
      {"two type views of one value",
       R"(<table name="v" kind="view" typeField="k"><field name="k" type="unsigned32"/><view><base table="b"/>)"
       R"(</view><typeView value="x" table="v"/><typeView value="x" table="v"/></table>)",
       "two type views for the value 'x'"},
      {"the default view after another",
       R"(<table name="v" kind="view" typeField="k"><field name="k" type="unsigned32"/><view><base table="b"/>)"
       R"x(</view><typeView value="x" table="v"/><typeView value="(default)" table="v"/></table>)x",
       "the type view of \"(default)\" comes first"},
  };
  for (const Case& c : cases) {
    Outcome run = generate({write("bad.ktc", doc(base + c.view))}, "--tables");
    EXPECT_EQ(run.status, 1) << c.what;
    EXPECT_NE(run.output.find(c.message), std::string::npos) << c.what << ": " << run.output;
  }
}

}  // namespace

// The metadata rows of a document: the same counts, flags, persistent ids
// and field numbers as the database units, the types each field names, the
// tables made ready after every row that describes them, and a table's
// type-based views after that, before its commands.
TEST_F(Schemagen, TheMetadataRowsOfADocument) {
  // The fields of host are numbered 0 name, 1 mode, 2 port, 3 hits and 4 peer, and the rows use
  // these numbers. hits has no qualifier and is not stored. The view uses host twice: once by the
  // view's own key and once through peer, since "0.4" is field 4 of base 0.
  std::string path = write("rows.ktc", doc(R"(
<enumeration name="Mode"><item text="on" value="1"/><item text="off" value="-2"/></enumeration>
<table name="host" storage="persistent" level="vRouter" description="Hosts" ownerRequired="true" typeField="mode">
  <field name="name" type="namedIndex" qualifier="key" low="1" high="9"/>
  <field name="mode" type="Mode" qualifier="write" default="on" displayName="hostMode"/>
  <field name="port" type="unsigned32" qualifier="write" min="1" max="99" optional="true"/>
  <field name="hits" type="counter32"/>
  <field name="peer" type="namedIndex" refers="host" qualifier="write" optional="true"/>
  <typeView value="on" table="hostView"/>
  <message id="FIRST" text="first &quot;one&quot;"/>
  <message id="SECOND" text="second"/>
  <cli path="vSwitch vRouter host" show="Hosts" new="Add a host" empty="No hosts"/>
  <cli path="vSwitch vRouter hosts" mode="exec" directory="true" message="Host commands"/>
</table>
<table name="hostView" kind="view" serves="get next modify">
  <field name="name" type="namedIndex" refers="host" qualifier="key"/>
  <field name="hits" type="counter32" base="1" baseField="3"/>
  <view type="outerdefault">
    <base table="host" modifiable="true" creatable="true"/>
    <base table="host" keys="0.4"/>
    <static base="1" field="mode" value="off"/>
  </view>
</table>
)"));
  Outcome run = generate({path}, "--metadata");
  ASSERT_EQ(run.status, 0) << run.output;
  std::string rows = read("rows.rows");
  // counts=0x01040002 holds a byte each for 1 key, 4 other fields, 0 and 2 messages. pids 04 00 01
  // 02 04 counts four stored fields and then gives their numbers, without 3 for hits. In the
  // view's maps name is field 0 of base 0 and hits field 3 of base 1. The first keymap is empty;
  // x'0400' takes the second base's key from field 4 of base 0. staticvalue_btf is 1 * 256 + 1 =
  // 257, for base 1 and field 1.
  const char* expected[] = {
      // Each metadata table written, with the number and codec of each field written.
      "fields namedindexs name:0:text low:1:number high:2:number tablename:3:text\n",
      "fields tableproperties name:0:index counts:1:number props:2:number desc:3:text ready:4:boolean pids:6:bytes\n",
      "fields fieldproperties fieldid:0:number fieldname:1:text type:2:text props:3:number desc:4:text "
      "displayname:5:text defaults:7:text:list\n",
      "fields viewprops name:0:index basetables:1:index:list tablemap:2:bytes fieldmap:3:bytes viewtype:4:number "
      "modifiable:5:number creatable:6:number keymap:7:bytes:list staticvalue_btf:8:number:list "
      "staticvalues:9:text:list\n",
      // The id the broker draws for a family and a format is declared, for the rows that name it.
      "fields commandprops basecommand:0:text id:1:number tableid:2:index cprops:3:number ready:4:boolean "
      "externalize:5:text:list help_new:6:text help_modify:7:text help_delete:8:text help_show:9:text "
      "empty_msg:10:text\n",
      "fields show_commands basecommandid:0:number arg:1:text id:2:number down:3:boolean\n",
      "fields show_fields showcommandid:0:number fieldorder:1:number fieldnum:2:number displayprops:3:number "
      "title:4:text\n",
      "fields typebasedview tableid:0:index fieldnum:1:number value:2:text viewid:3:index\n",
      "create namedindexs name=\"NamedIndexhost\" low=1 high=9\n",
      "create enumerations name=\"Mode\" values=1 values=-2 items=\"on\" items=\"off\"\n",
      "create namedindexs name=\"NamedIndexfk_host\" low=0 high=4294967294 tablename=\"host\"\n",
      // Owner required in bit 20 of the property word, the type views' field in its low byte.
      "create tableproperties name=\"host\" counts=0x01040002 props=0xc05f0401 desc=\"Hosts\" ready=false "
      "pids=x'0400010204'\n",
      "create fieldproperties fieldid=@0 fieldname=\"name\" type=\"NamedIndexhost\" props=0xa8000000 desc=\"\"\n",
      "create fieldproperties fieldid=@1 fieldname=\"mode\" type=\"Mode\" props=0xe3000000 desc=\"\" "
      "displayname=\"hostMode\" defaults=\"on\"\n",
      "create fieldproperties fieldid=@2 fieldname=\"port\" type=\"unsigned32\" props=0xe0800000 desc=\"\"\n"
      "create ranges fieldid=@2 type=0 low=1 high=99\n",
      "create fieldproperties fieldid=@3 fieldname=\"hits\" type=\"counter32\" props=0x00000000 desc=\"\"\n",
      "create fieldproperties fieldid=@4 fieldname=\"peer\" type=\"NamedIndexfk_host\" props=0xe0000000 desc=\"\"\n",
      "create messages messageid=@0 message=\"first \\\"one\\\"\"\ncreate messages messageid=@1 message=\"second\"\n",
      "create tableproperties name=\"hostView\" counts=0x01010000 props=0x410f0400 desc=\"\" ready=false\n",
      "create viewprops name=\"hostView\" basetables=\"host\" basetables=\"host\" tablemap=x'0001' fieldmap=x'0003' "
      "viewtype=3 modifiable=1 creatable=1 keymap=x'' keymap=x'0400' staticvalue_btf=257 staticvalues=\"off\"\n",
      // One command family: a directory is none. Config mode (2), over SNMP (8), new, delete, modify and show.
      // A persistent table's family has a running-configuration record; a help text the placement does not
      // give is the compiled one's, the verb and the table's description.
      "create commandprops basecommand=\"vSwitch vRouter host\" tableid=\"host\" cprops=0xf000000a ready=false "
      "externalize=\"\" help_new=\"Add a host\" help_modify=\"Modify Hosts\" help_delete=\"Delete Hosts\" "
      "help_show=\"Hosts\" empty_msg=\"No hosts\"\n",
      // Its default format, a list layout: each field's title and its width (79 less the indent) and flags.
      "create show_commands basecommandid=#commandprops arg=\"\" down=true\n",
      "create show_fields showcommandid=#show_commands fieldorder=0 fieldnum=0 displayprops=0x45050000 "
      "title=\"name\"\n",
      "create show_fields showcommandid=#show_commands fieldorder=4 fieldnum=4 displayprops=0x45050000 "
      "title=\"peer\"\n",
      "modify tableproperties name=\"host\" ready=true\nmodify tableproperties name=\"hostView\" ready=true\n"
      "create typebasedview tableid=\"host\" fieldnum=1 value=\"on\" viewid=\"hostView\"\n"
      "modify commandprops basecommand=\"vSwitch vRouter host\" ready=true\n"
      "create parsedktcslist name=\"rows.ktc\" revision=\"",
  };
  // Each search starts at the row found before, so the rows must come in the listed order, though
  // others may stand between them. The assertion stops at the first missing row, as there would be
  // no place to search on from.
  size_t at = 0;
  for (const char* line : expected) {
    size_t found = rows.find(line, at);
    ASSERT_NE(found, std::string::npos) << line << "\nafter " << at << " in\n" << rows;
    at = found;
  }
  // The revision's value is not compared, only that lmname=$module follows later at the end of a
  // line.
  EXPECT_NE(rows.find("\" lmname=$module\n", at), std::string::npos) << rows;
  EXPECT_EQ(rows.find("vSwitch vRouter hosts"), std::string::npos) << rows;
  // Two fields have this kind, peer in host and name in hostView. The first and the last place
  // found must still be the same, which means one row.
  const std::string kind = "create namedindexs name=\"NamedIndexfk_host\"";
  EXPECT_EQ(rows.find(kind), rows.rfind(kind)) << "one row per kind:\n" << rows;

  // The database unit of the same document carries the same words, owner
  // required in the option word.
  ASSERT_EQ(generate({path}, "--tables").status, 0);
  std::string tables = read("u_tables.cpp");
  // The counts, the id map and the field words of the rows come back here in C++ form. The
  // property word is 0xC04F0401 instead of 0xc05f0401: bit 20 is clear, and owner required is the
  // separate 0x80000000u. The list of type views ends with an entry of two null pointers.
  for (const char* word : {"{1, 4, 0, 2}, 0xC04F0401u, 0x80000000u,", "{0xE3000000u, \"mode\",",
                           "{0xE0800000u, \"port\",", "host_pid2fx_map[] = {4, 0, 1, 2, 4};",
                           "smdb_table__host_properties::messages_, smdb_table__host_properties::tbviews_,",
                           // NOLINTNEXTLINE(bugprone-suspicious-missing-comma): one record, written in three lines
                           "const ::cairn::tbview smdb_table__host_properties::tbviews_[] = {\n"
                           "    {\"on\", &smdb_table__hostView},\n    {nullptr, nullptr},\n};"})
    EXPECT_NE(tables.find(word), std::string::npos) << word << "\n" << tables;
}

// A column placement's show rows: each title over a line of dashes as wide
// as its column, as the compiled header has them; then the verbose format,
// a list layout.
TEST_F(Schemagen, TheShowRowsOfAColumnPlacement) {
  // port has a header and speed has none, so one title comes from the header and the other from
  // the field's name. verbose names the fields of a second format for the same placement.
  std::string path = write("cols.ktc", doc(R"(
<table name="ports">
  <field name="port" type="keyText" qualifier="key" header="Port"/>
  <field name="speed" type="unsigned32"/>
  <cli path="show ports" layout="across" columns="port speed" widths="6 3" verbose="speed"/>
</table>
)"));
  ASSERT_EQ(generate({path}, "--metadata").status, 0);
  std::string rows = read("cols.rows");
  // The width stands in the top byte of displayprops and sets the number of dashes: 0x06050000
  // goes with six, 0x03050000 with three. The line break in a title is written out as escapes. In
  // the verbose format speed has fieldorder 0 but fieldnum 1: the order counts within the format,
  // the number within the table. The last entry stops before the value of displayprops, which is
  // not compared.
  const char* expected[] = {
      "create show_commands basecommandid=#commandprops arg=\"\" down=false\n",
      "create show_fields showcommandid=#show_commands fieldorder=0 fieldnum=0 displayprops=0x06050000 "
      "title=\"Port\\n\\015------\"\n",
      "create show_fields showcommandid=#show_commands fieldorder=1 fieldnum=1 displayprops=0x03050000 "
      "title=\"speed\\n\\015---\"\n",
      "create show_commands basecommandid=#commandprops arg=\"verbose\" down=true\n",
      "create show_fields showcommandid=#show_commands fieldorder=0 fieldnum=1 displayprops=",
  };
  // A field row names its format only as #show_commands, so its place after the row of that format
  // is what ties the two together. The search therefore has to keep the order.
  size_t at = 0;
  for (const char* line : expected) {
    size_t found = rows.find(line, at);
    ASSERT_NE(found, std::string::npos) << line << "\nafter " << at << " in\n" << rows;
    at = found;
  }
  // The line that lists the written fields must not have the word either, as it names only fields
  // that some row fills.
  EXPECT_EQ(rows.find("externalize"), std::string::npos) << "a dynamic table has no running configuration";
}

// A unit's view over a table of another unit's document, given as context:
// the context's enumerations and tables resolve the view's types and its
// base's fields by name and are checked like the unit's own; nothing of the
// context is generated. Without the context the same view is refused.
TEST_F(Schemagen, AContextDocumentResolvesAViewsBasesOfAnotherUnit) {
  const std::string other = write("other.ktc", doc(R"(<enumeration name="State"><item text="up" value="1"/>)"
                                                   R"(</enumeration><table name="ifs">)"
                                                   R"(<field name="ifIndex" type="unsigned32" qualifier="key"/>)"
                                                   R"(<field name="state" type="State"/></table>)"));
  // Writes own.ktc anew with the given type for the view's field state and returns its path. The
  // runs below differ only in this type and in the context option. The key of ifs comes from
  // ifIndex in own, base 0.
  const auto view = [&](const char* stateType) {
    return write(
        "own.ktc",
        doc(std::string(R"(<table name="own"><field name="id" type="unsigned32" qualifier="key"/>)"
                        R"(<field name="ifIndex" type="unsigned32"/></table>)"
                        R"(<table name="ownView" kind="view"><field name="id" type="unsigned32" qualifier="key"/>)"
                        R"(<field name="state" type=")") +
            stateType +
            R"(" base="1"/><view><base table="own"/><base table="ifs" namespace="x" keys="0.ifIndex"/>)"
            R"(</view></table>)"));
  };
  const std::string context = "--context " + other;

  // Both the type State and the field state of ifs are known only through the context. A base of
  // another unit would otherwise have to give its fields by number.
  Outcome run = generate({view("State")}, context.c_str());
  ASSERT_EQ(run.status, 0) << run.output;
  const std::string header = read("u_schema.h");
  EXPECT_NE(header.find("class ownViewBaseTable"), std::string::npos) << header;
  EXPECT_EQ(header.find("class ifsBaseTable"), std::string::npos) << "the context is not generated:\n" << header;

  // unsigned32 is a valid type, but the field in ifs has the type State. The refusal shows that
  // the fields of a context document are compared as well as looked up.
  run = generate({view("unsigned32")}, context.c_str());
  EXPECT_EQ(run.status, 1);
  EXPECT_NE(run.output.find("field state: its type differs from the base field's"), std::string::npos) << run.output;

  // The same view as in the first run. Without the context its type is the first thing that cannot
  // be resolved.
  run = generate({view("State")});
  EXPECT_EQ(run.status, 1);
  EXPECT_NE(run.output.find("unknown type 'State'"), std::string::npos) << run.output;
}

// The named indexes that are value types of their own, the other spellings
// of the framework's types, and enumerations that also take the plain
// numbers of a range: in the codecs, the database units and the metadata
// rows alike.
TEST_F(Schemagen, NamedValueTypesAliasesAndEnumerationsWithARange) {
  // Some fields use another spelling of a type: impliedSharedVRouters for sharedVRouters,
  // ipAddress for IpAddress, impliedKeyText for keyText and gauge32 for unsigned32. The
  // enumeration takes 1 to 65535 as plain numbers and has the item dynamic for 0, which lies
  // outside that range.
  std::string path = write("values.ktc", doc(R"(
<enumeration name="weight" min="1" max="65535"><item text="dynamic" value="0"/></enumeration>
<table name="svc" storage="persistent" level="vSwitch">
  <field name="name" type="impliedNamedIndex" qualifier="key" low="1" high="9"/>
  <field name="vrouter" type="sharedVRouters" qualifier="write" default="system:shared"/>
  <field name="hostVrouter" type="impliedSharedVRouters" qualifier="write"/>
  <field name="key" type="rsaCert" qualifier="write"/>
  <field name="hostKey" type="dsaCert" qualifier="write"/>
  <field name="profiles" type="shcHttp" list="list" qualifier="write"/>
  <field name="address" type="ipAddress" qualifier="write"/>
  <field name="ns" type="impliedKeyText" qualifier="write"/>
  <field name="pid" type="gauge32" qualifier="write"/>
  <field name="weight" type="weight" qualifier="write"/>
</table>
)"));
  ASSERT_EQ(generate({path}).status, 0);
  const std::string header = read("u_schema.h");
  // In the codecs the named value types are plain named indexes, alone or in a list. weight stays
  // unsigned, as its one item is 0; the negative value that stands for the range elsewhere does
  // not make it signed.
  for (const char* expected :
       {"::cairn::cairn_NamedIndex_t vrouter;", "::cairn::cairn_NamedIndex_t hostVrouter;",
        "::cairn::cairn_NamedIndex_t key;", "std::list<::cairn::cairn_NamedIndex_t> profiles;", "uint32_t address = 0;",
        "std::string ns;", "uint32_t pid = 0;", "::cairn::cairn_NamedIndex_t hostKey;", "uint32_t weight = 0;"})
    EXPECT_NE(header.find(expected), std::string::npos) << expected << "\n" << header;

  ASSERT_EQ(generate({path}, "--tables").status, 0);
  const std::string tables = read("u_tables.cpp");
  // The range becomes an entry of its own in the enumeration, with a text that names it and the
  // lowest 32-bit value, so the list has 2 entries for one item. The value types belong to
  // namespace cairn, and the unit declares them extern before it uses them. vrouter and
  // hostVrouter end up at the same instance.
  for (const char* expected : {
           "namespace cairn { extern smdb_type& smdb_type_rsaCert_instance; }",
           "namespace cairn { extern smdb_type& smdb_type_dsaCert_instance; }",
           "namespace cairn { extern smdb_type& smdb_type_sharedVRouters_instance; }",
           "namespace cairn { extern smdb_type& smdb_type_shcHttp_instance; }",
           "{\"<integer 1..65535>\\000\", 0, -2147483647 - 1},",
           "{\"dynamic\\000\", 0, 0},",
           "::cairn::smdb_enum smdb_type_weight_instance(weight_list, 2, \"<integer 1..65535>|dynamic\", \"weight\");",
           "\"vrouter\", nullptr, \"\", &::cairn::smdb_type_sharedVRouters_instance,",
           "\"hostVrouter\", nullptr, \"\", &::cairn::smdb_type_sharedVRouters_instance,",
           "\"key\", nullptr, \"\", &::cairn::smdb_type_rsaCert_instance,",
           "\"profiles\", nullptr, \"\", &::cairn::smdb_type_shcHttp_instance,",
           "\"address\", nullptr, \"\", &::cairn::smdb_type_IpAddress_instance,",
           "\"ns\", nullptr, \"\", &::cairn::smdb_type_keyText_instance,",
           "\"hostKey\", nullptr, \"\", &::cairn::smdb_type_dsaCert_instance,",
           "\"pid\", nullptr, \"\", &::cairn::smdb_type_unsigned_instance,",
       })
    EXPECT_NE(tables.find(expected), std::string::npos) << expected << "\n" << tables;
  // The first call for the key's kind must also be the last call for any kind, so none follows it
  // for the value types. The implied spelling of the key's type is not part of the kind's name.
  EXPECT_EQ(tables.find("make_named_index_kind(\"NamedIndexsvc\""), tables.rfind("make_named_index_kind("))
      << "the key's kind is the unit's only one:\n"
      << tables;

  ASSERT_EQ(generate({path}, "--metadata").status, 0);
  const std::string rows = read("values.rows");
  // The range entry's value is written here as plain -2147483648, since the rows are no C++ text.
  // gauge32 appears as unsigned32, where the database unit has unsigned_instance.
  for (const char* expected : {
           // NOLINTNEXTLINE(bugprone-suspicious-missing-comma): one line, written in two pieces
           "create enumerations name=\"weight\" values=-2147483648 values=0 items=\"<integer 1..65535>\" "
           "items=\"dynamic\"\n",
           "fieldname=\"vrouter\" type=\"sharedVRouters\"",
           "fieldname=\"hostVrouter\" type=\"sharedVRouters\"",
           "fieldname=\"key\" type=\"rsaCert\"",
           "fieldname=\"profiles\" type=\"shcHttp\"",
           "fieldname=\"address\" type=\"IpAddress\"",
           "fieldname=\"ns\" type=\"keyText\"",
           "fieldname=\"hostKey\" type=\"dsaCert\"",
           "fieldname=\"pid\" type=\"unsigned32\"",
           "fieldname=\"weight\" type=\"weight\"",
       })
    EXPECT_NE(rows.find(expected), std::string::npos) << expected << "\n" << rows;
  EXPECT_EQ(rows.find("create namedindexs name=\"NamedIndexsvc\""), rows.rfind("create namedindexs"))
      << "the value types have no namedindexs row:\n"
      << rows;

  struct Case {
    std::string body;
    std::string message;
  };
  // A value type brings its table with it, so the field may give neither refers nor high. A range
  // of plain numbers needs both ends, in order, and -2147483648 is taken by the range entry, so no
  // item beside a range may use it. The last case claims a name that is already another spelling
  // of a built-in type.
  const Case refused[] = {
      {R"(<table name="t"><field name="a" type="sharedVRouters" refers="subscriberConfig"/></table>)",
       "field a: the type sharedVRouters knows the table its names come from"},
      {R"(<table name="t"><field name="a" type="rsaCert" high="9"/></table>)",
       "field a: the type rsaCert knows the table its names come from"},
      {R"(<enumeration name="e" min="1"><item text="x" value="0"/></enumeration>)",
       "a range of plain numbers needs min and max"},
      {R"(<enumeration name="e" min="9" max="1"><item text="x" value="0"/></enumeration>)", "min 9 is above max 1"},
      {R"(<enumeration name="e" min="1" max="9"><item text="x" value="-2147483648"/></enumeration>)",
       "the value -2147483648 stands for the range of plain numbers"},
      {R"(<enumeration name="ipAddress"><item text="x" value="0"/></enumeration>)",
       "the type ipAddress exists already"},
  };
  // These runs have no option, so the rules hold for the schema files too and do not wait for
  // --tables.
  for (const Case& c : refused) {
    Outcome run = generate({write("bad.ktc", doc(c.body))});
    EXPECT_EQ(run.status, 1) << c.body;
    EXPECT_NE(run.output.find(c.message), std::string::npos) << c.message << ": " << run.output;
  }
}
