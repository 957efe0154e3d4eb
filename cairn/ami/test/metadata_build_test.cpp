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
#include "cairn/httpd/httpcmd.h"
#include "cairn/smdb/registry.h"
#include "cairn/smdb/smdb_enum.h"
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
      {"two lines each",
       {entry("Client IP\n\r---------", 0, 15), entry("Port\n\r----", 1, 4)},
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

// The commands of one family, built from its commandprops row: the paths of
// the commands in the tree and their tables.
std::vector<std::string> commands_of(const std::string& base) {
  metadata::reading row(smdb_table__commandprops);
  while (row->next() && metadata::text_of(row->row(), 0) != base) {
  }
  EXPECT_EQ(row->result(), CAIRN_SUCCESS) << base;
  if (row->result() == CAIRN_SUCCESS) MetaDataApiImpl::buildAmiCmd(*row);
  std::vector<std::string> paths;
  if (gAmiCmdList)
    for (const char* p : *gAmiCmdList)
      if (std::string(p).find(base.substr(base.rfind(' ') + 1)) != std::string::npos) paths.push_back(p);
  return paths;
}

// The modify command stands at the family's path: beside the directory of
// its new command it is the command of the rows' mode, set up as it comes
// (the process set its modes up long before).
TEST(MetadataBuild, TheCommandsOfEachKindOfTable) {
  struct Case {
    const char* table;
    std::vector<std::string> paths;
    bool mode;  // "md t" enters a row's mode
  };
  const Case cases[] = {
      {"mdFamily", {"md t new", "md delete t", "md t", "md disp t"}, true},
      {"mdAction", {"md t"}, false},  // the bare command, which creates
      {"mdReadOnly", {"md disp t"}, false},
      {"mdModifyOnly", {"md t", "md disp t"}, false},
  };
  for (const Case& c : cases) {
    ose::test::in_kernel([&] {
      test_tree tree;
      ami::initCmdTree();
      metadata_rows rows;
      rows.command({"md t", "1", c.table, "true"});
      EXPECT_EQ(commands_of("md t"), c.paths) << c.table;
      for (const std::string& path : c.paths) {
        const amicmd* command = amidir::findCommandByFullPath(path.c_str());
        ASSERT_NE(command, nullptr) << path;
        EXPECT_STREQ(command->table()->getName(), c.table) << path;
      }
      const amicmd* family = amidir::findCommandByFullPath("md t");
      EXPECT_EQ(family && family->contextCmd, c.mode) << c.table;
    });
  }
  const amicmd* bare = nullptr;
  ose::test::in_kernel([&] {
    test_tree tree;
    metadata_rows rows;
    rows.command({"md t", "1", "mdAction", "true"});
    commands_of("md t");
    bare = amidir::findCommandByFullPath("md t");
    ASSERT_NE(bare, nullptr);
    EXPECT_EQ(bare->type(), amicmd::smdbnew);
  });
}

// The show command carries the help, the empty-table text and a format
// per show_commands row of the family, in key order; one that does not
// fit the table is left out.
TEST(MetadataBuild, TheShowCommandAndItsFormats) {
  ose::test::in_kernel([] {
    test_tree tree;
    metadata_rows rows;
    rows.command({"md t", "7", "mdFamily", "true", "", "Add one", "", "", "Show them", "Nothing here."});
    rows.format(6, "other", 60, false);  // another family's
    rows.format(7, "brief", 70, false);
    rows.field(70, 1, 0, 8, 0x01, "Name");
    rows.format(7, "broken", 71, false);
    rows.field(71, 1, 9, 8, 0x01, "Beyond");
    rows.format(7, "list", 72, true);
    rows.field(72, 1, 1, 8, 0x01, "Size");
    commands_of("md t");
    const amicmd* show = amidir::findCommandByFullPath("md disp t");
    ASSERT_NE(show, nullptr);
    ASSERT_NE(show->showArg(), nullptr);
    const amicmd_smdb_arg_show& arg = *show->showArg();
    EXPECT_STREQ(arg.help, "Show them");
    EXPECT_STREQ(arg.emptyText, "Nothing here.");
    ASSERT_EQ(arg.formatCount, 2);
    EXPECT_STREQ(arg.formats[0].keyword, "brief");
    EXPECT_STREQ(arg.formats[0].header, "Name\n\r");
    EXPECT_STREQ(arg.formats[1].keyword, "list");
    EXPECT_EQ(arg.formats[1].header, nullptr);
    EXPECT_STREQ(amidir::findCommandByFullPath("md t new")->help_, "Add one");
    EXPECT_STREQ(amidir::findCommandByFullPath("md t")->help_, "");
  });
}

// A second build of a family finds its paths registered: nothing new, and
// the debug line for each.
TEST(MetadataBuild, RegisteredPathsAreNotBuiltAgain) {
  ose::test::in_kernel([] {
    test_tree tree;
    metadata_rows rows;
    rows.command({"md t", "1", "mdModifyOnly", "true"});
    ASSERT_EQ(commands_of("md t").size(), 2u);
    EXPECT_EQ(commands_of("md t").size(), 2u);
    EXPECT_TRUE(metadata_rows::wrote("Cmd = 'md t' is already in the tree\n"));
    EXPECT_TRUE(metadata_rows::wrote("Cmd = 'md disp t' is already in the tree\n"));
  });
}

TEST(MetadataBuild, AFamilyOfATableNotKnownBuildsNothing) {
  ose::test::in_kernel([] {
    test_tree tree;
    metadata_rows rows;
    rows.command({"md nowhere", "1", "mdUnknownTable", "true"});
    EXPECT_TRUE(commands_of("md nowhere").empty());
    EXPECT_TRUE(metadata_rows::wrote("MetaDataApiImpl: no table mdUnknownTable for command md nowhere.\n"));
  });
}

// The running-configuration record: after the records its externalize list
// names (paths of one word: a list's text form splits at blanks); none when one of them is missing or the path has one
// already.
TEST(MetadataBuild, TheRunningConfigurationRecord) {
  ose::test::in_kernel([] {
    test_tree tree;
    metadata_rows rows;
    rows.command({"mdxBase", "1", "mdFamily", "true", ""});
    rows.command({"mdxInner", "2", "mdModifyOnly", "true", "mdxBase"});
    rows.command({"mdxLost", "3", "mdModifyOnly", "true", "mdxBase; mdxMissing"});
    rows.command({"mdxPlain", "4", "mdReadOnly", "true"});
    for (const char* base : {"mdxBase", "mdxInner", "mdxLost", "mdxPlain"}) commands_of(base);
    const externalize_arg* outer = externalize::find("mdxBase");
    ASSERT_NE(outer, nullptr);
    EXPECT_EQ(outer->nDependencies, 0);
    EXPECT_EQ(outer->table, &smdb_table__mdFamily);
    const externalize_arg* inner = externalize::find("mdxInner");
    ASSERT_NE(inner, nullptr);
    ASSERT_EQ(inner->nDependencies, 1);
    EXPECT_EQ(inner->dependencies[0], outer);
    EXPECT_EQ(externalize::find("mdxLost"), nullptr);
    EXPECT_TRUE(metadata_rows::wrote("Error building the externalize info for commmand = mdxLost\n"));
    EXPECT_EQ(externalize::find("mdxPlain"), nullptr) << "no externalize list";
    commands_of("mdxBase");
    EXPECT_TRUE(metadata_rows::wrote("MetaDataApiImpl: command mdxBase has its externalize info already.\n"));
  });
}

// The web command of one family, built from its commandprops row.
const httpcmd_arg* web_command_of(const std::string& base) {
  metadata::reading row(smdb_table__commandprops);
  while (row->next() && metadata::text_of(row->row(), 0) != base) {
  }
  EXPECT_EQ(row->result(), CAIRN_SUCCESS) << base;
  return row->result() == CAIRN_SUCCESS ? MetaDataApiImpl::buildHttpCmd(*row) : nullptr;
}

TEST(MetadataWebCommands, TheOperationsOfTheTable) {
  struct Case {
    const char* table;
    bool create, modify, remove;
  };
  const Case cases[] = {
      {"mdFamily", true, true, true},
      {"mdModifyOnly", false, true, false},  // bit 31 clear, bit 30 set
      {"mdReadOnly", false, false, false},
  };
  for (const Case& c : cases) {
    ose::test::in_kernel([&] {
      metadata_rows rows;
      rows.command({std::string("web") + c.table, "1", c.table, "true", "", "", "", "", "", "No rows."});
      const httpcmd_arg* command = web_command_of(std::string("web") + c.table);
      ASSERT_NE(command, nullptr) << c.table;
      EXPECT_EQ(bool(command->allowCreate), c.create) << c.table;
      EXPECT_EQ(bool(command->allowModify), c.modify) << c.table;
      EXPECT_EQ(bool(command->allowDelete), c.remove) << c.table;
      EXPECT_FALSE(command->hidden);
      EXPECT_EQ(command->mode, nullptr);
      EXPECT_STREQ(command->table->getName(), c.table);
      EXPECT_STREQ(command->name, (std::string("web") + c.table).c_str());
      EXPECT_STREQ(command->emptyMessage, "No rows.");
      EXPECT_EQ(command->nviews, 0) << "no show_commands rows";
      EXPECT_EQ(command->views, nullptr);
    });
  }
}

TEST(MetadataWebCommands, NoneForATableNotBuiltOrANameRegistered) {
  ose::test::in_kernel([] {
    metadata_rows rows;
    rows.command({"webUnknown", "1", "mdNotBuilt", "true"});
    rows.command({"webTaken", "2", "mdFamily", "true"});
    EXPECT_EQ(web_command_of("webUnknown"), nullptr);
    const httpcmd_arg* first = web_command_of("webTaken");
    ASSERT_NE(first, nullptr);
    httpcmd::add("webTaken", first);
    EXPECT_EQ(web_command_of("webTaken"), nullptr);
  });
}

// The list views in key order, each field's title without a last colon; a
// view of more than 256 fields is refused and the others stay.
TEST(MetadataWebCommands, ListViews) {
  ose::test::in_kernel([] {
    metadata_rows rows;
    rows.command({"webViews", "5", "mdFamily", "true"});
    rows.format(5, "brief", 50, false);
    rows.field(50, 1, 2, 8, 0, "Label:");
    rows.field(50, 2, 0, 8, 0, "Name");
    rows.field(50, 3, 1, 8, 0, ":");
    rows.field(50, 4, 1, 8, 0, "");
    rows.format(5, "huge", 51, false);
    for (unsigned n = 0; n <= MAXFIELDS; ++n) rows.field(51, n, 0, 8, 0, "Name");
    rows.format(5, "wide", 52, true);
    rows.field(52, 1, 1, 8, 0, "Size");
    const httpcmd_arg* command = web_command_of("webViews");
    ASSERT_NE(command, nullptr);
    ASSERT_EQ(command->nviews, 2);
    const httpcmd_show& brief = *command->views[0];
    EXPECT_STREQ(brief.name, "brief");
    ASSERT_EQ(brief.nfields, 4u);
    EXPECT_EQ(std::vector<uint8_t>(brief.fields, brief.fields + 4), (std::vector<uint8_t>{2, 0, 1, 1}));
    EXPECT_STREQ(brief.headings[0], "Label");
    EXPECT_STREQ(brief.headings[1], "Name");
    EXPECT_STREQ(brief.headings[2], "");
    EXPECT_STREQ(brief.headings[3], "");
    EXPECT_STREQ(command->views[1]->name, "wide");
    EXPECT_EQ(command->views[1]->suppress, nullptr);
    EXPECT_TRUE(metadata_rows::wrote("MetaDataApiImpl: list view 51 has more than 256 fields.\n"));
  });
}

// The table of the tableproperties row of `name`, built.
smdb_table* built_table(const std::string& name) { return MetaDataApiImpl::buildTable(name); }

TEST(MetadataBuild, ARegisteredTableIsReturnedAsItIs) {
  ose::test::in_kernel([] {
    metadata_rows rows;
    rows.table("mdFamily", 700, 0x01020000, 0xC0080400);
    EXPECT_EQ(built_table("mdFamily"), &smdb_table__mdFamily);
  });
}

// A table known only from rows: its fields, display names, messages by
// rank and an enumeration that takes as many items as it has values.
TEST(MetadataBuild, ATableFromRows) {
  ose::test::in_kernel([] {
    metadata_rows rows;
    constexpr uint32_t kId = 0x1234;
    rows.table("mdBuiltOne", kId, 0x01020003, 0xC0080400);
    rows.tableField(kId, 0, "name", "keyText", 0xA8000000);
    rows.tableField(kId, 1, "colour", "mdColours", 0xE3000000, "shade");
    rows.tableField(kId, 2, "size", "unsigned32", 0xE0000000);
    rows.enumerations.put({"mdColours", "1; 2", "red; green; blue"});
    for (const auto& [n, text] : {std::pair{0u, "zero"}, {1u, "one"}, {5u, "five"}})
      rows.messages.put({std::to_string(kId << 8 | n), text});
    smdb_table* t = built_table("mdBuiltOne");
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(smdb_registry::lookup("mdBuiltOne"), t);
    EXPECT_EQ(t->id(), kId);
    EXPECT_EQ(t->nFields(), 3u);
    EXPECT_STREQ(t->getFieldName(1), "shade");
    EXPECT_STREQ(t->getFieldHeader(1), "shade");
    EXPECT_STREQ(t->getFieldDisplayName(1), "shade");
    ASSERT_NE(t->props->messages, nullptr);
    EXPECT_STREQ(t->props->messages[0], "zero");
    EXPECT_STREQ(t->props->messages[1], "one");
    EXPECT_STREQ(t->props->messages[2], "five");
    EXPECT_EQ(t->props->messages[3], nullptr);
    const auto* colours = static_cast<const smdb_enum*>(t->getBaseType(1));
    int32_t value = 0;
    uint32_t status = 0;
    EXPECT_TRUE(colours->isEnumItem("green", value, status));
    EXPECT_EQ(value, 2);
    EXPECT_FALSE(colours->isEnumItem("blue", value, status)) << "more items than values";
    EXPECT_EQ(built_table("mdBuiltOne"), t) << "built once";
  });
}

// The value types a row names are found by name, whichever library of
// value types holds them: those of the named-index build too (interfaces,
// vRouters, key pairs, health checks), which nothing in the module refers
// to otherwise.
TEST(MetadataBuild, EveryValueTypeIsFoundByName) {
  const char* const types[] = {"keyText",    "IpAddress",   "DateAndTime",    "IfName",  "vRouterIfIndex",
                               "ConnIfName", "authprofile", "sharedVRouters", "rsaCert", "shcHttp"};
  uint32_t id = 0x1240;
  for (const char* type : types) {
    ose::test::in_kernel([&] {
      metadata_rows rows;
      const std::string name = std::string("mdTyped_") + type;
      rows.table(name, ++id, 0x01010000, 0x80080400);
      rows.tableField(id, 0, "name", "keyText", 0xA8000000);
      rows.tableField(id, 1, "value", type, 0xE0000000);
      smdb_table* t = built_table(name);
      ASSERT_NE(t, nullptr) << type;
      EXPECT_NE(t->getBaseType(1), nullptr) << type;
    });
  }
}

TEST(MetadataBuild, WithoutMessageZeroNoMessages) {
  ose::test::in_kernel([] {
    metadata_rows rows;
    constexpr uint32_t kId = 0x1235;
    rows.table("mdBuiltQuiet", kId, 0x01000002, 0x80080400);
    rows.tableField(kId, 0, "name", "keyText", 0xA8000000);
    rows.messages.put({std::to_string(kId << 8 | 1), "one"});
    smdb_table* t = built_table("mdBuiltQuiet");
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->props->messages, nullptr);
  });
}

// Rows that describe no table refuse it, with the debug line; the
// application goes on.
TEST(MetadataBuild, BrokenRowsRefuseTheTable) {
  struct Case {
    const char* name;
    const char* type;
    std::vector<std::string> enumeration;
  };
  const Case cases[] = {
      {"mdBrokenNoEnum", "mdMissing", {}},
      {"mdBrokenEmptyEnum", "mdEmpty", {"mdEmpty", "", ""}},
      {"mdBrokenMoreValues", "mdShort", {"mdShort", "1; 2; 3", "a; b"}},
  };
  uint32_t id = 0x1300;
  for (const Case& c : cases) {
    ose::test::in_kernel([&] {
      metadata_rows rows;
      rows.table(c.name, ++id, 0x01010000, 0x80080400);
      rows.tableField(id, 0, "name", "keyText", 0xA8000000);
      rows.tableField(id, 1, "kind", c.type, 0xE3000000);
      if (!c.enumeration.empty()) rows.enumerations.put(c.enumeration);
      EXPECT_EQ(built_table(c.name), nullptr) << c.name;
      EXPECT_EQ(smdb_registry::lookup(c.name), nullptr) << c.name;
      EXPECT_TRUE(metadata_rows::wrote(std::string("MetaDataApiImpl: table ") + c.name + " not built.\n")) << c.name;
    });
  }
}

// Two tables whose fields name each other: each is built once, and the
// reference to the one under construction resolves once it is registered.
TEST(MetadataBuild, TablesThatNameEachOther) {
  ose::test::in_kernel([] {
    metadata_rows rows;
    rows.table("mdCycleA", 0x1401, 0x01010000, 0x80080400);
    rows.tableField(0x1401, 0, "name", "keyText", 0xA8000000);
    rows.tableField(0x1401, 1, "peer", "NamedIndexfk_mdCycleB", 0xE0000000);
    rows.table("mdCycleB", 0x1402, 0x01010000, 0x80080400);
    rows.tableField(0x1402, 0, "name", "keyText", 0xA8000000);
    rows.tableField(0x1402, 1, "peer", "NamedIndexfk_mdCycleA", 0xE0000000);
    rows.namedIndexes.put({"NamedIndexfk_mdCycleB", "0", "4294967294", "mdCycleB"});
    rows.namedIndexes.put({"NamedIndexfk_mdCycleA", "0", "4294967294", "mdCycleA"});
    smdb_table* a = built_table("mdCycleA");
    ASSERT_NE(a, nullptr);
    smdb_table* b = smdb_registry::lookup("mdCycleB");
    ASSERT_NE(b, nullptr) << "built for A's field";
    EXPECT_EQ(built_table("mdCycleB"), b);
    const auto* toB = static_cast<const smdb_type_NamedIndex_class*>(a->getBaseType(1));
    const auto* toA = static_cast<const smdb_type_NamedIndex_class*>(b->getBaseType(1));
    EXPECT_STREQ(toB->baseTableName, "mdCycleB");
    EXPECT_STREQ(toA->baseTableName, "mdCycleA");
  });
}

// The commands of a family whose table the module knows only from rows.
TEST(MetadataBuild, TheCommandsOfATableBuiltFromRows) {
  ose::test::in_kernel([] {
    test_tree tree;
    metadata_rows rows;
    rows.table("mdBuiltCmd", 0x1501, 0x01010000, 0x80080400);
    rows.tableField(0x1501, 0, "name", "keyText", 0xA8000000);
    rows.tableField(0x1501, 1, "size", "unsigned32", 0xA0000000);
    rows.command({"mdb t", "1", "mdBuiltCmd", "true"});
    EXPECT_EQ(commands_of("mdb t"), (std::vector<std::string>{"mdb t new", "mdb delete t", "mdb disp t"}));
    const amicmd* show = amidir::findCommandByFullPath("mdb disp t");
    ASSERT_NE(show, nullptr);
    EXPECT_EQ(show->table(), smdb_registry::lookup("mdBuiltCmd"));
  });
}

// A typebasedview row of table `base`: its field, value and view.
void type_based_view(metadata_rows& rows, const char* base, unsigned field, const char* value, const char* view) {
  rows.views.put({"", std::to_string(field), value, ""}, [=](smdb_row& r) {
    smdb_type_NamedIndex_class::rename(*static_cast<NamedIndex*>(r.value(0)), base, 0xFFFFFFFF);
    smdb_type_NamedIndex_class::rename(*static_cast<NamedIndex*>(r.value(3)), view, 0xFFFFFFFF);
    r.markField(0);
    r.markField(3);
  });
}

// Type-based views added to a registered table, one row at a time; a row
// naming another field than the table's views use is refused.
TEST(MetadataBuild, TypeBasedViews) {
  ose::test::in_kernel([] {
    metadata_rows rows;
    table_properties& tp = *smdb_table__mdFamily.props;
    const table_properties saved = tp;
    type_based_view(rows, "mdFamily", 1, "red", "mdReadOnly");
    type_based_view(rows, "mdFamily", 2, "blue", "mdReadOnly");
    type_based_view(rows, "mdFamily", 1, "green", "mdNoSuchView");
    type_based_view(rows, "mdFamily", 9, "white", "mdReadOnly");
    metadata::reading it(smdb_table__typebasedview);
    while (it->next()) MetaDataApiImpl::addTypeBasedView(*it);
    ASSERT_NE(tp.tbviews, nullptr);
    EXPECT_STREQ(tp.tbviews[0].name, "red");
    EXPECT_EQ(tp.tbviews[0].table, &smdb_table__mdReadOnly);
    EXPECT_EQ(tp.tbviews[1].name, nullptr);
    EXPECT_EQ(tp.props & TABLE_TRIGGER_MASK, 1u);
    EXPECT_EQ(smdb_table__mdFamily.getTvView("red"), &smdb_table__mdReadOnly);
    EXPECT_TRUE(metadata_rows::wrote("MetaDataApi: added typebasedview for base table mdFamily for value red\n"));
    EXPECT_TRUE(
        metadata_rows::wrote("MetaDataApi: invalid field number specified in typeBasedView for table mdFamily: 2\n"));
    EXPECT_TRUE(
        metadata_rows::wrote("MetaDataApi: invalid field number specified in typeBasedView for table mdFamily: 9\n"));
    EXPECT_TRUE(metadata_rows::wrote(
        "MetaDataApi: couldn't find the view mdNoSuchView specified in typeBasedView for table mdFamily: 1\n"));
    tp = saved;
  });
}

}  // namespace
}  // namespace cairn::test
