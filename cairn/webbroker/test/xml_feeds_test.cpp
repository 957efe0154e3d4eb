// "/cgi/xml" as a logged-in user's request reaches it: the dispatcher's
// choice of feed, vSwitch and vRouter, and the table feed over the table
// pages' tables kept in memory. Every document is checked by xmllint
// against its feed's schema.
#include <gtest/gtest.h>

#include <ctime>
#include <functional>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "cairn/httpd/httpcmd_arg.h"
#include "cairn/smdb/htmlform.h"
#include "cairn/smdb/smdb_iterator.h"
#include "cairn/webbroker/web_common.h"
#include "cairn/webbroker/xml_api.h"
#include "loadmod/heap/heap.h"
#include "memory_store.h"
#include "ose/test_kernel.h"
#include "table_pages_fixture.h"
#include "tp_test_tables.h"
#include "xf_test_tables.h"
#include "xml_check.h"
#include "xml_request.h"

namespace cairn {
namespace {

using namespace cairn::test::tp;
using namespace cairn::test::xf;
using cairn::test::memory_store;
using cairn::test::xmllintErrors;
using namespace cairn::test::xml_request;

// This answer starts without an XML declaration, unlike the failure document. The query is
// inserted as given, so the caller passes it already escaped.
std::string error_answer(const char* message, const std::string& query) {
  return std::string("<response>\n    <result>Failed</result>\n    <error>") + message + "</error>\n    <detail>" +
         query + "</detail>\n</response>\n";
}

// --- The dispatcher

TEST(XmlDispatch, TheActSelectsTheFeedAnyOtherActTheTableOfCmd) {
  // Documents are collected inside the kernel and checked after it has ended, because xmllint runs
  // as a process of its own and may not be started from a test kernel.
  Documents documents;
  in_kernel([&] {
    // The store serves the table while it is in scope. A host row holds name, port, tags and note,
    // which the queries address as fields 0 to 3.
    memory_store hosts(smdb_table__tpHost);
    hosts.put({"h1", "80", "", ""});
    struct Case {
      const char* query;
      User user;
      const char* root;  // the document's root element and its schema, or null: the failure document
      const char* schema;
    };
    // The act is matched without regard to case. For a vSwitch user box-info is no feed of its
    // own: the request falls through to the table of cmd, and without a cmd it ends in the failure
    // document, just as an unknown act does.
    const Case cases[] = {
        {"act=GRAPH-INFO&cmd=vSwitch+tpHost", kSystemAdmin, "<table title=\"Hosts", "graph-info.rng"},
        {"act=graph-info&cmd=vSwitch+tpHost", kVSwitchOperator, "<table title=\"Hosts", "graph-info.rng"},
        {"cmd=vSwitch+tpHost", kSystemAdmin, "<tpHost command=\"vSwitch tpHost\"", "table.rng"},
        {"act=nothing&cmd=vSwitch+tpHost", kSystemAdmin, "<tpHost command=\"vSwitch tpHost\"", "table.rng"},
        {"act=nothing", kSystemAdmin, nullptr, nullptr},
        {"act=nothing&cmd=no+such+command", kSystemAdmin, nullptr, nullptr},
        {"act=box-info&cmd=vSwitch+tpHost", kVSwitchAdmin, "<tpHost command=\"vSwitch tpHost\"", "table.rng"},
        {"act=BOX-INFO&cmd=vSwitch+tpHost", kVSwitchOperator, "<tpHost command=\"vSwitch tpHost\"", "table.rng"},
        {"act=box-info&cmd=vSwitch+tpHost", kSystemAdmin, "<box_view ", "box-info.rng"},
        {"act=box-info", kVSwitchAdmin, nullptr, nullptr},
    };
    for (const Case& c : cases) {
      SCOPED_TRACE(c.query);
      const Answer answer = request_xml(c.query, c.user);
      ASSERT_TRUE(answer.text);
      EXPECT_EQ(answer.kind, kResponsePage);
      if (c.root) {
        // The root element must follow the declaration directly, so its opening shows which feed
        // answered.
        EXPECT_TRUE(answer.text->starts_with(std::string(kDeclaration) + c.root)) << *answer.text;
        documents.add(*answer.text, c.schema);
      } else {
        EXPECT_EQ(*answer.text, XmlApi::kFailureDocument);
      }
    }
  });
  documents.check();
  // The failure document: four lines, the declaration first.
  EXPECT_EQ(std::string(XmlApi::kFailureDocument),
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<response>\n    <result>Failed</result>\n</response>\n");
  // The fixed text is checked against its schema here, since the cases above compare it as a
  // string and do not collect it.
  EXPECT_EQ(xmllintErrors(XmlApi::kFailureDocument, "failure.rng"), "");
}

TEST(XmlDispatch, TheVSwitchAndVRouterOfTheRequest) {
  in_kernel([] {
    memory_store hosts(smdb_table__tpHost);
    struct Case {
      const char* query;
      User user;
      const char* error;  // the error answer's message, or null
      uint32_t vSwitch, vRouter;
      const char* url;  // the feed's own URL, as the document carries it
    };
    // Numbers are limited to 255 as well as to 32 bits: 258 is refused instead of being cut to 2.
    // A vSwitch user's own vSwitch replaces the requested one, so vs=7 is served as 3, but the
    // number is still parsed first and "12x" is refused for that user too.
    const Case cases[] = {
        {"cmd=vSwitch+tpHost&vs=12x", kSystemAdmin, "Invalid vSwitch", 0, 0, nullptr},
        {"cmd=vSwitch+tpHost&vs=4294967296", kSystemAdmin, "Invalid vSwitch", 0, 0, nullptr},
        {"cmd=vSwitch+tpHost&vs=258", kSystemAdmin, "Invalid vSwitch", 0, 0, nullptr},
        {"cmd=vSwitch+tpHost&vs=12x", kVSwitchOperator, "Invalid vSwitch", 0, 0, nullptr},
        {"cmd=vSwitch+tpHost&vs=1&vr=2y", kSystemAdmin, "Invalid vRouter", 0, 0, nullptr},
        {"cmd=vSwitch+tpHost&vr=256", kSystemAdmin, "Invalid vRouter", 0, 0, nullptr},
        {"cmd=vSwitch+tpHost", kSystemAdmin, nullptr, 0, 0, "/cgi/xml?cmd=vSwitch+tpHost"},
        {"cmd=vSwitch+tpHost&vs=2&vr=5", kSystemAdmin, nullptr, 2, 5, "/cgi/xml?cmd=vSwitch+tpHost&amp;vs=2&amp;vr=5"},
        {"cmd=vSwitch+tpHost&vs=255", kSystemAdmin, nullptr, 255, 0, "/cgi/xml?cmd=vSwitch+tpHost&amp;vs=255"},
        {"cmd=vSwitch+tpHost&vs=7&vr=1", kVSwitchOperator, nullptr, 3, 1,
         "/cgi/xml?cmd=vSwitch+tpHost&amp;vs=7&amp;vr=1"},
        {"cmd=vSwitch+tpHost", kVSwitchAdmin, nullptr, 3, 0, "/cgi/xml?cmd=vSwitch+tpHost"},
    };
    for (const Case& c : cases) {
      SCOPED_TRACE(c.query);
      const Answer answer = request_xml(c.query, c.user);
      ASSERT_TRUE(answer.text);
      EXPECT_EQ(answer.kind, kResponsePage);
      if (c.error) {
        // The error answer repeats the query in its detail element, escaped, because it is request
        // text inside markup.
        EXPECT_EQ(*answer.text, error_answer(c.error, htmlEscape(c.query)));
        continue;
      }
      // These two numbers also make up the sub-realm tested below, with the user's vSwitch from
      // bit 24, the request's from bit 8 and the vRouter in the low eight bits. For a user of
      // vSwitch 3 asking for vRouter 1 that is 0x03000301; for a system user with vs=2 and vr=5 it
      // is 0x00000205.
      EXPECT_EQ(answer.request.vSwitchNumber, c.vSwitch);
      EXPECT_EQ(answer.request.vRouterNumber, c.vRouter);
      EXPECT_TRUE(has(*answer.text, std::string("url=\"") + c.url + "\">")) << *answer.text;
      // The feed reads in the user's own vSwitch and the request's; its URL
      // is the query as it came.
      EXPECT_EQ(XmlApi::FeedEnvironment(&answer.request)->subRealm, c.user.vSwitch << 24 | c.vSwitch << 8 | c.vRouter);
    }
  });
}

TEST(XmlDispatch, AKeyGivenEmptyOrAQueryThatDoesNotParseGetsNoBody) {
  in_kernel([] {
    memory_store hosts(smdb_table__tpHost);
    // At the start or behind another key; a repeated key is read at its
    // first occurrence.
    for (const char* key : {"vs", "vr", "act", "cmd", "show", "next", "sid"}) {
      SCOPED_TRACE(key);
      // For cmd itself the leading pair is act=x. With a filled cmd in front, the first occurrence
      // would be read, the empty one behind it ignored, and nothing refused.
      const std::string at_start = std::string(key) + "=&cmd=vSwitch+tpHost",
                        behind =
                            std::string(std::string_view(key) == "cmd" ? "act=x&" : "cmd=vSwitch+tpHost&") + key + "=";
      for (const std::string& query : {at_start, behind}) {
        const Answer answer = request_xml(query);
        EXPECT_FALSE(answer.text) << query;
        EXPECT_EQ(answer.kind, kResponseNoPage) << query;
      }
    }
    // The counterpart of the empty keys: the second cmd is empty but not read, so the table still
    // comes.
    const Answer repeated = request_xml("cmd=vSwitch+tpHost&cmd=");
    EXPECT_TRUE(repeated.text && repeated.text->starts_with(std::string(kDeclaration) + "<tpHost "));
    // A fid is tied to the row named before it, and no rid precedes this one.
    const Answer orphan = request_xml("cmd=vSwitch+tpHost&fid=1&fv=x");
    EXPECT_EQ(orphan.kind, kResponsePage) << "a field before any row is left out";
    EXPECT_TRUE(orphan.text);
  });
}

TEST(XmlDispatch, HostileQueriesGetADocumentAnErrorOrNoBody) {
  Documents documents;
  in_kernel([&] {
    memory_store hosts(smdb_table__tpHost);
    memory_store global(smdb_table__tpGlobal);
    // Sixty rows are more than one document lists, so the hostile queries also run through the
    // link to the next rows.
    for (int i = 0; i < 60; ++i) hosts.put({"h" + std::to_string(100 + i), "1", "", ""});
    global.put({"1", "", ""});
    const std::string kib(1024, 'a');
    // Octets 1 to 255, among them the separators "&", "=" and "%"; the query with "%00" covers the
    // zero.
    std::string octets;
    for (int c = 1; c < 256; ++c) octets += char(c);
    // In the first query the second act names a real feed but the first one counts, so the answer
    // must pass the table's schema. Others repeat fields, name columns that do not exist, or ask
    // for rows with empty, very long or undecodable keys.
    const std::string queries[] = {
        "cmd=vSwitch+tpHost&cmd=switchServices+tpGlobal&act=x&act=db-info",
        "cmd=vSwitch+tpHost&rid=x&fid=255&fv=",
        "cmd=vSwitch+tpHost&lid=255&lv=1",
        "cmd=vSwitch+tpHost&rid=&fid=3&fv=&fid=3&fv=&fid=0&fv=",
        "cmd=vSwitch+tpHost&next=" + kib,
        "cmd=vSwitch+tpHost&next=%00",
        "cmd=vSwitch+tpHost&next=%3C%26%22%0A;;;",
        "cmd=vSwitch+tpHost&rid=" + kib + "&rid=h101",
        "cmd=switchServices+tpGlobal&rid=a;b;c&fid=2&fv=",
        "cmd=vSwitch+tpHost&vs=%2D1",
        "cmd=vSwitch+tpHost&vs=+3",
        "cmd=" + kib,
        "cmd=vSwitch+tpHost+" + kib,
        octets,
        "cmd=vSwitch+tpHost&" + octets,
        std::string(8192, '&'),
        "=&=&==",
    };
    for (const std::string& query : queries) {
      SCOPED_TRACE(query.substr(0, 80));
      const Answer answer = request_xml(query);
      if (!answer.text) {
        EXPECT_EQ(answer.kind, kResponseNoPage);
        continue;
      }
      EXPECT_EQ(answer.kind, kResponsePage);
      // An error answer opens with its response element, while the failure document has the
      // declaration in front and is known by its result element. Both share one schema; any other
      // answer must be a table.
      documents.add(*answer.text, answer.text->starts_with("<response>")         ? "failure.rng"
                                  : has(*answer.text, "<result>Failed</result>") ? "failure.rng"
                                                                                 : "table.rng");
    }
  });
  documents.check();
}

TEST(XmlDispatch, TheScriptElementsOpening) {
  struct Case {
    const char *src, *type, *language, *expected;
  };
  // DEFAULT leaves an attribute out, and those given come in the order type, language, src.
  // Without a src the script's text follows inline, so the opening tag ends in a line break.
  const Case cases[] = {
      {"/scripts/flaUtil.js", "text/javascript", DEFAULT,
       "<SCRIPT type=\"text/javascript\" src=\"/scripts/flaUtil.js\">"},
      {DEFAULT, "text/javascript", "Javascript", "<SCRIPT type=\"text/javascript\" language=\"Javascript\">\n"},
      {"/a.js", DEFAULT, "Javascript", "<SCRIPT language=\"Javascript\" src=\"/a.js\">"},
      {DEFAULT, DEFAULT, DEFAULT, "<SCRIPT>\n"},
  };
  for (const Case& c : cases) EXPECT_EQ(HtmlFormat::OpenScript(c.src, c.type, c.language), c.expected);
  EXPECT_EQ(HtmlFormat::AddScriptFile("/a.js", DEFAULT, DEFAULT), "<SCRIPT src=\"/a.js\"></SCRIPT>\n");
}

// --- The table feed

std::string host_name(unsigned i) {
  char name[16];
  // Padding to three digits makes the order of the keys as text the order of the numbers: h002
  // comes before h010, where h2 would come after h10. The paging tests count on this.
  std::snprintf(name, sizeof name, "h%03u", i);
  return name;
}

// The port repeats the row's number, so a listed row can be recognised by either; tags and note
// stay empty.
void put_hosts(memory_store& hosts, unsigned count) {
  for (unsigned i = 1; i <= count; ++i) hosts.put({host_name(i), std::to_string(i), "", ""});
}

// The "next" element's fullUrl, as a browser reads it.
std::optional<std::string> next_query(const std::string& document) {
  // The first group is the query behind "/cgi/xml?", the second the short form for appending. No
  // match means that the document has no link.
  static const std::regex next("<next fullUrl=\"/cgi/xml\\?([^\"]*)\" appendUrl=\"([^\"]*)\"/>");
  std::smatch match;
  if (!std::regex_search(document, match, next)) return std::nullopt;
  // Only the escaped ampersand is turned back, which is enough for the plain queries these tests
  // follow.
  return std::regex_replace(match[1].str(), std::regex("&amp;"), "&");
}

TEST(TableXml, ALongTableComesFiftyRowsADocumentWithALinkToTheRest) {
  Documents documents;
  in_kernel([&] {
    memory_store hosts(smdb_table__tpHost);
    // 120 rows make documents of 50, 50 and 20, so the test sees a first, a middle and a last one.
    put_hosts(hosts, 120);
    const Answer first = request_xml("act=x&cmd=vSwitch+tpHost&sid=S1");
    ASSERT_TRUE(first.text);
    documents.add(*first.text, "table.rng");
    EXPECT_EQ(count_of(*first.text, "<row "), 50u);
    // An empty tags value is shown as N/A.
    EXPECT_TRUE(has(*first.text,
                    "        <row id=\"h001\">\n            <name>h001</name>\n"
                    "            <port>1</port>\n            <tags>N/A</tags>\n"))
        << *first.text;
    // The link names the first row not listed, h051, not the last one listed. It keeps act and
    // sid, so the request can be repeated as it came, whereas the document's own url leaves them
    // out.
    EXPECT_TRUE(has(*first.text,
                    "    </rows>\n    <next fullUrl=\"/cgi/xml?act=x&amp;cmd=vSwitch+tpHost&amp;sid=S1"
                    "&amp;next=h051\" appendUrl=\"next=h051\"/>\n</tpHost>\n"))
        << *first.text;
    EXPECT_TRUE(has(*first.text, "url=\"/cgi/xml?cmd=vSwitch+tpHost\">")) << "act and sid left out";
    const auto second_query = next_query(*first.text);
    ASSERT_TRUE(second_query);
    // Following the link as a browser would tests both ends: the query written into the document
    // must be one that the feed reads.
    const Answer second = request_xml(*second_query);
    ASSERT_TRUE(second.text);
    documents.add(*second.text, "table.rng");
    EXPECT_EQ(count_of(*second.text, "<row "), 50u);
    EXPECT_TRUE(has(*second.text, "<rows>\n        <row id=\"h051\">")) << *second.text;
    EXPECT_TRUE(has(*second.text, "next=h101\"")) << *second.text;
    const auto third_query = next_query(*second.text);
    ASSERT_TRUE(third_query);
    // Without the replacement the old pair would come first and be the one read, and the third
    // request would list the second document again.
    EXPECT_EQ(count_of(*third_query, "next="), 1u) << "the earlier next pair is replaced";
    const Answer third = request_xml(*third_query);
    ASSERT_TRUE(third.text);
    documents.add(*third.text, "table.rng");
    EXPECT_EQ(count_of(*third.text, "<row "), 20u);
    EXPECT_TRUE(has(*third.text, "<row id=\"h101\">"));
    EXPECT_FALSE(has(*third.text, "<next"));
  });
  documents.check();
}

TEST(TableXml, TheStartingPointAndTheEndOfTheTable) {
  Documents documents;
  in_kernel([&] {
    struct Case {
      const char* what;
      unsigned rows;
      const char* query;
      size_t listed;
      const char* firstId;  // null: no row
      bool next;
    };
    // With exactly 50 rows there is no link, since a 51st must exist for one. The key h050a sorts
    // between h050 and h051, so a starting row that has been deleted continues at the next key; 70
    // rows remain from there, enough for another link. A key past the last gives an empty list,
    // not an error.
    const Case cases[] = {
        {"exactly 50 rows", 50, "cmd=vSwitch+tpHost", 50, "h001", false},
        {"51 rows", 51, "cmd=vSwitch+tpHost", 50, "h001", true},
        {"a next row deleted since", 120, "cmd=vSwitch+tpHost&next=h050a", 50, "h051", true},
        {"a next row past the last", 10, "cmd=vSwitch+tpHost&next=zzz", 0, nullptr, false},
        {"an empty table", 0, "cmd=vSwitch+tpHost", 0, nullptr, false},
    };
    for (const Case& c : cases) {
      SCOPED_TRACE(c.what);
      // Built anew for each case, so no rows are carried over from the case before.
      memory_store hosts(smdb_table__tpHost);
      put_hosts(hosts, c.rows);
      const Answer answer = request_xml(c.query);
      ASSERT_TRUE(answer.text);
      documents.add(*answer.text, "table.rng");
      EXPECT_EQ(count_of(*answer.text, "<row "), c.listed);
      // The first id is tested right behind the opening of the list, which also proves that no
      // earlier row was listed.
      const std::string start =
          c.firstId ? std::string("<rows>\n        <row id=\"") + c.firstId + "\">" : "    <rows>\n    </rows>\n";
      EXPECT_TRUE(has(*answer.text, start)) << *answer.text;
      EXPECT_EQ(has(*answer.text, "<next "), c.next);
    }
  });
  documents.check();
}

TEST(TableXml, ValuesAreEscapedOnceNamesAsTheyStand) {
  Documents documents;
  in_kernel([&] {
    memory_store hosts(smdb_table__tpHost);
    hosts.put({"a", "1", "", "next & <tag>"});
    // A value that looks escaped is still plain text, so its ampersand is escaped again and a
    // reader gets back exactly what was stored.
    hosts.put({"c", "2", "", "&lt;already"});
    // An empty rid stands for all rows, and field 3 with an empty value selects the note column.
    const Answer answer = request_xml("cmd=vSwitch+tpHost&rid=&fid=3&fv=");
    ASSERT_TRUE(answer.text);
    documents.add(*answer.text, "table.rng");
    EXPECT_TRUE(has(*answer.text, "<row id=\"a\">\n            <note>next &amp; &lt;tag&gt;</note>\n")) << *answer.text;
    EXPECT_TRUE(has(*answer.text, "<row id=\"c\">\n            <note>&amp;lt;already</note>\n"));
    // The query's octets that XML cannot hold are percent-encoded in the
    // URLs, the rest escaped.
    const Answer hostile = request_xml("cmd=vSwitch+tpHost&x=\x01\xff\"<&lid=0&lv=zz");
    ASSERT_TRUE(hostile.text);
    documents.add(*hostile.text, "table.rng");
    EXPECT_TRUE(has(*hostile.text, "url=\"/cgi/xml?cmd=vSwitch+tpHost&amp;x=%01%FF&quot;&lt;&amp;lid=0&amp;lv=zz\">"))
        << *hostile.text;
    // The show value becomes part of the command attribute. Its line end is written as a character
    // reference, because an XML parser would turn a bare one in an attribute into a space.
    const Answer command = request_xml("cmd=vSwitch+tpHost&show=\n\xff\xff");
    ASSERT_TRUE(command.text);
    documents.add(*command.text, "table.rng");
    EXPECT_TRUE(has(*command.text, "command=\"vSwitch tpHost &#10;%FF%FF\"")) << *command.text;
    // Each replacement once, the ampersand first.
    EXPECT_EQ(xmlEscape("a\nb&c<d>\"e'&lt;"), "a&#10;b&amp;c&lt;d&gt;&quot;e'&amp;lt;");
    EXPECT_TRUE(has(*answer.text, "url=\"/cgi/xml?cmd=vSwitch+tpHost&amp;rid=&amp;fid=3&amp;fv=\">"));
  });
  documents.check();
}

TEST(TableXml, FieldElementsSelectColumnsOrFilterRows) {
  Documents documents;
  in_kernel([&] {
    memory_store hosts(smdb_table__tpHost);
    hosts.put({"a", "80", "", "x"});
    hosts.put({"b", "443", "", "y"});
    hosts.put({"c", "80", "", "z"});
    struct Case {
      const char* query;
      std::vector<std::string> rows;
      std::vector<std::string> present, absent;
    };
    // A field with an empty value selects its column, one with a value filters the rows, and both
    // can be combined: port 80 with an empty field 3 lists the notes of a and c alone. A filter by
    // itself keeps the other columns. Selected columns come in the table's order, so asking for 3
    // and then 0 still gives the name before the note. The word brief drops the tags, whether it
    // comes in show or in cmd.
    const Case cases[] = {
        {"cmd=vSwitch+tpHost&rid=&fid=3&fv=&fid=0&fv=",
         {"a", "b", "c"},
         {"<row id=\"a\">\n            <name>a</name>\n            <note>x</note>\n        </row>"},
         {"<port>"}},
        {"cmd=vSwitch+tpHost&rid=&fid=1&fv=80", {"a", "c"}, {"<port>80</port>", "<note>z</note>"}, {"<port>443"}},
        {"cmd=vSwitch+tpHost&rid=&fid=1&fv=80&fid=3&fv=",
         {"a", "c"},
         {"<row id=\"c\">\n            <note>z</note>\n        </row>"},
         {"<port>"}},
        {"cmd=vSwitch+tpHost&lid=1&lv=443", {"b"}, {"<port>443</port>"}, {}},
        {"cmd=vSwitch+tpHost&rid=__ALL_KEYS__", {"a", "b", "c"}, {"<tags>N/A</tags>"}, {}},
        {"cmd=vSwitch+tpHost&show=brief", {"a", "b", "c"}, {"command=\"vSwitch tpHost brief\""}, {"<tags>"}},
        {"cmd=vSwitch+tpHost+brief", {"a", "b", "c"}, {"command=\"vSwitch tpHost brief\""}, {"<tags>"}},
    };
    for (const Case& c : cases) {
      SCOPED_TRACE(c.query);
      const Answer answer = request_xml(c.query);
      ASSERT_TRUE(answer.text);
      documents.add(*answer.text, "table.rng");
      // The count catches surplus rows, which looking for the expected ids alone would miss.
      EXPECT_EQ(count_of(*answer.text, "<row "), c.rows.size()) << *answer.text;
      for (const std::string& id : c.rows) EXPECT_TRUE(has(*answer.text, "<row id=\"" + id + "\">")) << id;
      for (const std::string& part : c.present) EXPECT_TRUE(has(*answer.text, part)) << part << "\n" << *answer.text;
      for (const std::string& part : c.absent) EXPECT_FALSE(has(*answer.text, part)) << part;
    }
  });
  documents.check();
}

TEST(TableXml, NamedRowsAreListedAsAsked) {
  Documents documents;
  in_kernel([&] {
    memory_store hosts(smdb_table__tpHost);
    put_hosts(hosts, 60);
    // Named rows come in the order of the request, h007 before h003, and a name without a row is
    // skipped without an error. The column selected behind h007 holds for h003 as well.
    const Answer named = request_xml("cmd=vSwitch+tpHost&rid=h007&fid=1&fv=&rid=gone&rid=h003&sid=S1");
    ASSERT_TRUE(named.text);
    documents.add(*named.text, "table.rng");
    EXPECT_EQ(*named.text, std::string(kDeclaration) +
                               "<tpHost command=\"vSwitch tpHost\" url=\"/cgi/xml?cmd=vSwitch+tpHost&amp;rid=h007&amp;"
                               "fid=1&amp;fv=&amp;rid=gone&amp;rid=h003&amp;sid=S1\">\n    <rows>\n"
                               "        <row id=\"h007\">\n            <port>7</port>\n        </row>\n"
                               "        <row id=\"h003\">\n            <port>3</port>\n        </row>\n"
                               "    </rows>\n</tpHost>\n");
    std::string many = "cmd=vSwitch+tpHost";
    // 55 names exceed the limit of 50. A request by names gets a message instead of a link,
    // because there is no next row to start from.
    for (unsigned i = 1; i <= 55; ++i) many += "&rid=" + host_name(i);
    const Answer limited = request_xml(many);
    ASSERT_TRUE(limited.text);
    documents.add(*limited.text, "table.rng");
    EXPECT_EQ(count_of(*limited.text, "<row "), 50u);
    EXPECT_TRUE(
        has(*limited.text, "    </rows>\n    <msg>Retrieval limited to 50 rows (until paging is added).</msg>\n"));
  });
  documents.check();
}

TEST(TableXml, AKeylessTableAndTheAttributeForm) {
  Documents documents;
  in_kernel([&] {
    memory_store global(smdb_table__tpGlobal);
    global.put({"4", "", ""});
    const Answer elements = request_xml("cmd=switchServices+tpGlobal");
    ASSERT_TRUE(elements.text);
    documents.add(*elements.text, "table.rng");
    // A table without a key has no row elements; its one row is a list of fields directly below
    // the root.
    EXPECT_EQ(*elements.text, std::string(kDeclaration) +
                                  "<tpGlobal command=\"switchServices tpGlobal\" url=\"/cgi/xml?cmd=switchServices+"
                                  "tpGlobal\">\n    <fields>\n        <level>4</level>\n        <motd>N/A</motd>\n"
                                  "    </fields>\n</tpGlobal>\n")
        << "the banner is left out while it has no value";
    // The word bare lists the banner even without a value, as N/A.
    const Answer bare = request_xml("cmd=switchServices+tpGlobal&show=bare");
    ASSERT_TRUE(bare.text);
    EXPECT_TRUE(has(*bare.text, "<banner>N/A</banner>"));
    // The attribute form, as the wizard reads rows.
    register_commands();
    // DumpXML is called directly, so the request is filled by hand: cmd is the decoded command
    // with a blank, while query keeps its plus sign.
    std::string query = "cmd=switchServices+tpGlobal";
    // The request's fields point to writable characters, hence arrays instead of literals; they
    // must live as long as the request does.
    char path[] = "/cgi/xml", cmd[] = "switchServices tpGlobal", profile[] = "systemAdmin";
    wwwCommon request{};
    request.query = query.data();
    request.path = path;
    request.cmd = cmd;
    request.profile = profile;
    std::ostringstream out;
    ASSERT_TRUE(XmlApi::DumpXML(out, &request, true));
    documents.add(out.str(), "table.rng");
    // In the attribute form an absent value is an empty attribute, with neither the N/A nor the
    // omission of the element form, so a reader can tell an unset field from a text.
    EXPECT_TRUE(has(out.str(),
                    "    <fields>\n        <field name=\"level\" value=\"4\"/>\n"
                    "        <field name=\"motd\" value=\"\"/>\n        <field name=\"banner\" value=\"\"/>\n"))
        << out.str();
  });
  documents.check();
}

TEST(TableXml, RefusedRequestsFailAndRefusedReadsCarryTheError) {
  Documents documents;
  in_kernel([&] {
    memory_store hosts(smdb_table__tpHost);
    put_hosts(hosts, 3);
    // Field 4 lies one past the four values that a host row stores, and it is refused as a column,
    // as a filter and beside a named row. In each case the request fails as a whole and lists
    // nothing.
    for (const char* query : {"cmd=vSwitch+tpHost&rid=&fid=4&fv=", "cmd=vSwitch+tpHost&lid=4&lv=1",
                              "cmd=vSwitch+tpHost&rid=h001&fid=4&fv=", "cmd=switchServices+tpReset"}) {
      SCOPED_TRACE(query);
      const Answer answer = request_xml(query);
      ASSERT_TRUE(answer.text);
      EXPECT_EQ(*answer.text, XmlApi::kFailureDocument);
    }
    const Answer system = request_xml("cmd=switchServices+tpGlobal", kVSwitchAdmin);
    EXPECT_EQ(system.text, std::string(XmlApi::kFailureDocument)) << "a vSwitch user has no right to system tables";
    // From here on the store refuses its reads with this error, so the request itself is accepted
    // and the failure comes while the table is read.
    hosts.failWith = 40;
    for (const char* query : {"cmd=vSwitch+tpHost", "cmd=vSwitch+tpHost&rid=h001"}) {
      SCOPED_TRACE(query);
      const Answer refused = request_xml(query);
      ASSERT_TRUE(refused.text);
      // The error stands inside the table's own root element, so such a document is checked
      // against the table's schema, not the failure's.
      documents.add(*refused.text, "table.rng");
      EXPECT_TRUE(has(*refused.text, "\">\n    <error>not authorized for that command</error>\n</tpHost>\n"))
          << *refused.text;
      EXPECT_FALSE(has(*refused.text, "<row"));
    }
  });
  documents.check();
}

TEST(TableXml, RemoveNameValueTakesOutOnePairOfThatName) {
  struct Case {
    const char *query, *name, *expected;
  };
  // A pair counts only if its name starts at the beginning of the query or behind an "&": fact=x
  // and the act inside cmd=act=x stay. The first match goes together with one separator, so
  // "cmd=a&act=x" leaves "cmd=a" with no trailing "&", and a second act remains.
  const Case cases[] = {
      {"act=x&cmd=a&sid=1", "act", "cmd=a&sid=1"},
      {"cmd=a&act=x&sid=1", "act", "cmd=a&sid=1"},
      {"cmd=a&act=x", "act", "cmd=a"},
      {"act=x", "act", ""},
      {"act=", "act", ""},
      {"cmd=a&fact=x&sid=1", "act", "cmd=a&fact=x&sid=1"},
      {"fact=x&cmd=a", "act", "fact=x&cmd=a"},
      {"cmd=a&act=x&act=y", "act", "cmd=a&act=y"},
      {"act=x&act=y", "act", "act=y"},
      {"cmd=a", "act", "cmd=a"},
      {"", "act", ""},
      {"cmd=act=x", "act", "cmd=act=x"},
  };
  for (const Case& c : cases) EXPECT_EQ(removeNameValue(c.query, c.name), c.expected) << c.query;
}

// --- The dashboard

// The dashboard's views, as the box's owners would serve them.
struct DashboardViews {
  // The views are served as long as this object lives, so leaving its scope takes them all away
  // again.
  memory_store prompt{smdb_table__www_dashboard_prompt}, sysinfo{smdb_table__www_dashboard_sysinfo},
      addresses{smdb_table__www_dashboard_ipaddress}, events{smdb_table__www_dashboard_event},
      vsEvents{smdb_table__www_dashboard_vs_event};
  DashboardViews() {
    prompt.put({"box1"});
    sysinfo.put({"edge-switch"});
    addresses.put({"eth.1.1", "10.0.0.1"});
    addresses.put({"ethMgmt.0", "192.168.1.20"});
    events.put({"0", "0", "1", "4", "12", "0", "250", "0"});
    // The fifth count is empty and is expected as N/A; the other numbers differ from the system's
    // row, which shows which view was read.
    vsEvents.put({"0", "0", "0", "1", "", "0", "9", "0"});
  }
};

// Fourteen characters hold the longest name, "informational", with its terminating null. The order
// is that of the elements in the status panel.
constexpr char kLevels[][14] = {"emergency", "alert",  "critical",      "error",
                                "warning",   "notice", "informational", "debug"};

// Both arguments go into single-quoted attributes as they are, so the caller passes them already
// escaped. The suffix is the sid pair, or empty for a request without one.
std::string status_panel(const std::string& link, const std::string& suffix) {
  std::string panel = "    <statusPanel poll_rate='10' enabled='true' data_url='/cgi/xml?act=db-events";
  panel.append(suffix).append("'>\n");
  for (const char* level : kLevels) {
    panel.append("        <").append(level).append(" url='").append(link).append("&amp;lid=2&amp;lv=");
    panel.append(level).append("' path='event log [").append(level).append("]'/>\n");
  }
  return panel + "    </statusPanel>\n";
}

TEST(DashboardFeeds, TheMastheadOfASystemAdministrator) {
  Documents documents;
  in_kernel([&] {
    DashboardViews views;
    const Answer answer = request_xml("act=db-info&sid=S1");
    ASSERT_TRUE(answer.text);
    documents.add(*answer.text, "db-info.rng");
    // The suffix is written with an escaped ampersand, as the document carries it. It is expected
    // on each link that goes back to the box except the help page's, which has no sid.
    const std::string suffix = "&amp;sid=S1";
    std::string expected = kDeclaration;
    expected.append("<masthead prompt='box1'>\n    <infoPanel>\n        <user>ann</user>\n");
    expected.append("        <role>systemAdmin</role>\n        <name>edge-switch</name>\n");
    expected.append("        <ip>192.168.1.20</ip>\n    </infoPanel>\n");
    expected.append(status_panel("/cgi/action?cmd=event+debug+wwwlog" + suffix, suffix));
    expected.append("    <buttonBar>\n        <home url='/welcome.htm?act=welcome").append(suffix);
    expected.append("' target='f_main' path=''/>\n");
    expected.append("        <version url='/cgi/action?cmd=switchServices+httpd+debug+version").append(suffix);
    expected.append("' target='f_main' path='version'/>\n        <refresh/>\n");
    expected.append("        <save url='/cgi/action?cmd=switchServices+httpd+debug+saveCfg").append(suffix);
    expected.append("' target='f_main' path='saveCfg'/>\n");
    expected.append("        <logout url='/cgi/action?cmd=switchServices+httpd+debug+logout").append(suffix);
    expected.append("' target='f_main' path='logout'/>\n");
    expected.append("        <help url='/cgi/help?cmd=switchServices+httpd+debug+help' target='_blank'/>\n");
    expected.append("    </buttonBar>\n</masthead>\n");
    // The whole document is compared, so a change of order, indentation or quoting in the feed
    // shows up here.
    EXPECT_EQ(*answer.text, expected);
  });
  documents.check();
}

TEST(DashboardFeeds, LinksSaveButtonAndTheInformationByUser) {
  Documents documents;
  in_kernel([&] {
    DashboardViews views;
    struct Case {
      const char* query;
      User user;
      const char* link;  // the event log's, up to its level
      bool save;
    };
    // The event log's link depends on the user and not on the request: a vSwitch user gets the own
    // vSwitch 3 even when asking for 7, and a system user gets the system's log even with vs=2.
    // The save button is missing for both operator profiles.
    const Case cases[] = {
        {"act=db-info&vs=7&sid=S1", kVSwitchOperator, "/cgi/action?vs=3&amp;cmd=vSwitch+event+debug+wwwlog&amp;sid=S1",
         false},
        {"act=DB-INFO", kVSwitchAdmin, "/cgi/action?vs=3&amp;cmd=vSwitch+event+debug+wwwlog", true},
        {"act=db-info&vs=2", kSystemOperator, "/cgi/action?cmd=event+debug+wwwlog", false},
        {"act=db-info", kSystemAdmin, "/cgi/action?cmd=event+debug+wwwlog", true},
        {"act=db-info&vs=2&vr=1", kSystemAdmin, "/cgi/action?cmd=event+debug+wwwlog", true},
    };
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.query) + " " + c.user.profile);
      const Answer answer = request_xml(c.query, c.user);
      ASSERT_TRUE(answer.text);
      documents.add(*answer.text, "db-info.rng");
      for (const char* level : kLevels) {
        std::string element = std::string("        <") + level + " url='" + c.link;
        element.append("&amp;lid=2&amp;lv=").append(level).append("' path='event log [").append(level).append("]'/>");
        EXPECT_TRUE(has(*answer.text, element)) << element << "\n" << *answer.text;
      }
      EXPECT_EQ(has(*answer.text, "<save "), c.save);
      // Links carry a sid exactly when the request did, and the next check tests the same for the
      // URL from which the panel fetches its counts.
      EXPECT_EQ(has(*answer.text, "&amp;sid="), has(c.query, "sid=")) << *answer.text;
      EXPECT_EQ(has(*answer.text, "data_url='/cgi/xml?act=db-events'"), !has(c.query, "sid=")) << *answer.text;
      // Every user sees the system's prompt, name and address.
      EXPECT_TRUE(has(*answer.text, "<name>edge-switch</name>\n        <ip>192.168.1.20</ip>"));
      EXPECT_TRUE(has(*answer.text, std::string("<role>") + c.user.profile + "</role>"));
    }
  });
  documents.check();
}

TEST(DashboardFeeds, ValuesAreCutToThirtyAndEscapedDefaultsStandInForMissingViews) {
  Documents documents;
  in_kernel([&] {
    {
      memory_store prompt(smdb_table__www_dashboard_prompt), sysinfo(smdb_table__www_dashboard_sysinfo);
      // Forty letters against a limit of thirty. The cut applies to the value itself; the next
      // values show the escaping.
      sysinfo.put({std::string(40, 'n')});
      prompt.put({"it's <&>"});
      // The name holds each character that has to be replaced. The apostrophe is among them
      // because this feed puts its attributes in single quotes; the table feed uses double quotes
      // and leaves it alone.
      const User odd{"systemAdmin", 0, "o'b<&>\"\nc"};
      const Answer answer = request_xml("act=db-info&sid=1'2", odd);
      ASSERT_TRUE(answer.text);
      documents.add(*answer.text, "db-info.rng");
      EXPECT_TRUE(has(*answer.text, "<name>" + std::string(30, 'n') + "</name>")) << *answer.text;
      EXPECT_TRUE(has(*answer.text, "<masthead prompt='it&#39;s &lt;&amp;&gt;'>")) << *answer.text;
      EXPECT_TRUE(has(*answer.text, "<user>o&#39;b&lt;&amp;&gt;&quot;&#10;c</user>")) << *answer.text;
      EXPECT_TRUE(has(*answer.text, "data_url='/cgi/xml?act=db-events&amp;sid=1&#39;2'")) << *answer.text;
      // Octets of a sid that XML cannot hold reach its URLs percent-encoded.
      const Answer controls = request_xml("act=db-info&sid=7\x19\xff\x38", kVSwitchOperator);  // 0x38: "8"
      ASSERT_TRUE(controls.text);
      documents.add(*controls.text, "db-info.rng");
      EXPECT_TRUE(has(*controls.text, "data_url='/cgi/xml?act=db-events&amp;sid=7%19%FF8'")) << *controls.text;
      EXPECT_TRUE(has(*controls.text, "/cgi/action?vs=3&amp;cmd=vSwitch+event+debug+wwwlog&amp;sid=7%19%FF8&amp;"))
          << *controls.text;
    }
    // No views: the defaults.
    const Answer bare = request_xml("act=db-info");
    ASSERT_TRUE(bare.text);
    documents.add(*bare.text, "db-info.rng");
    EXPECT_TRUE(has(*bare.text, "<masthead prompt='veyco'>")) << *bare.text;
    EXPECT_TRUE(has(*bare.text, "<name>N/A</name>\n        <ip>N/A</ip>")) << *bare.text;
    // An address, but none of the management port.
    memory_store addresses(smdb_table__www_dashboard_ipaddress);
    // A row of another port must not fill in for the management address, so the result stays N/A.
    addresses.put({"eth.1.1", "10.0.0.1"});
    const Answer noManagement = request_xml("act=db-info");
    ASSERT_TRUE(noManagement.text);
    EXPECT_TRUE(has(*noManagement.text, "<ip>N/A</ip>")) << *noManagement.text;
  });
  documents.check();
}

TEST(DashboardFeeds, TheEventCountsOfTheSystemOrOfTheRequestsVSwitch) {
  Documents documents;
  in_kernel([&] {
    const std::regex stamp("<errors time_stamp=\"([0-9]+)\"");
    // Taken before the requests, so a stamp in the documents can be equal or later but not
    // earlier.
    const auto now = static_cast<unsigned long>(std::time(nullptr));
    struct Case {
      const char* query;
      User user;
      const char* count;
    };
    // The system's counts are for a system user who names neither a vSwitch nor a vRouter; vr=1
    // alone is enough to switch to the vSwitch's counts. A vSwitch user gets those in both cases,
    // even with vs=0.
    const Case cases[] = {
        {"act=db-events&sid=S1", kSystemAdmin, "0,0,1,4,12,0,250,0"},
        {"act=db-events", kSystemOperator, "0,0,1,4,12,0,250,0"},
        {"act=db-events&vs=2", kSystemAdmin, "0,0,0,1,N/A,0,9,0"},
        {"act=db-events&vr=1", kSystemAdmin, "0,0,0,1,N/A,0,9,0"},
        {"act=db-events", kVSwitchOperator, "0,0,0,1,N/A,0,9,0"},
        {"act=db-events&vs=0", kVSwitchAdmin, "0,0,0,1,N/A,0,9,0"},
    };
    {
      DashboardViews views;
      for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.query) + " " + c.user.profile);
        const Answer answer = request_xml(c.query, c.user);
        ASSERT_TRUE(answer.text);
        documents.add(*answer.text, "db-events.rng");
        std::smatch match;
        ASSERT_TRUE(std::regex_search(*answer.text, match, stamp)) << *answer.text;
        EXPECT_LE(now, std::stoul(match[1].str()));
        // The stamp is put back into the expected text, since its value depends on the clock, and
        // the rest is compared exactly.
        EXPECT_EQ(*answer.text, std::string(kDeclaration) + "<errors time_stamp=\"" + match[1].str() + "\" count=\"" +
                                    c.count + "\"/>\n");
      }
    }
    // Without a counter row: the time stamp alone.
    memory_store empty(smdb_table__www_dashboard_event);
    const Answer none = request_xml("act=db-events");
    ASSERT_TRUE(none.text);
    documents.add(*none.text, "db-events.rng");
    EXPECT_TRUE(std::regex_match(*none.text, std::regex("<\\?xml version=\"1.0\" encoding=\"UTF-8\"\\?>\n"
                                                        "<errors time_stamp=\"[0-9]+\"/>\n")))
        << *none.text;
  });
  documents.check();
}

}  // namespace
}  // namespace cairn
