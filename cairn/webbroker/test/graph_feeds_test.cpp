// The graph feeds over tables of the test's kept in memory: what a table
// offers to plot, the samples the movie polls and the host page. Every
// document is checked by xmllint against its schema.
#include <gtest/gtest.h>

#include <ctime>
#include <regex>
#include <string>

#include "cairn/httpd/httpcmd.h"
#include "cairn/httpd/httpcmd_arg.h"
#include "cairn/webbroker/xml_api.h"
#include "loadmod/heap/heap.h"
#include "memory_store.h"
#include "table_pages_fixture.h"
#include "xf_corral_tables.h"
#include "xf_test_tables.h"
#include "xml_request.h"

namespace cairn {
namespace {

using namespace cairn::test::xf;
using namespace cairn::test::xf_corral;
using namespace cairn::test::xml_request;
using cairn::test::memory_store;
using cairn::test::tp::command;

// The link counters' view: the keys, the errors (not plottable), the out
// frames, the label and the in frames, so that the plottable positions are
// 3 and 5.
const uint8_t kLinkFields[] = {0, 1, 3, 5, 4, 2}, kTotalsFields[] = {0, 1};
// The third member lists table columns in display order, and a field id in a request is a position
// in that list, not a column. Position 3 is column 5, the out frames, and position 5 is column 2,
// the in frames. The null name marks the view used when the request has no "show".
const httpcmd_show linkView{nullptr, 6, kLinkFields, nullptr, nullptr};
// Shares the tail of the same array, columns 5, 4 and 2, so the out frames become position 0 and
// the in frames position 2. The key columns are not shown, yet rows are still found by their keys.
const httpcmd_show linkInOnly{"in", 3, kLinkFields + 3, nullptr, nullptr};
const httpcmd_show totalsView{nullptr, 2, kTotalsFields, nullptr, nullptr};
// Order and count matter: a command is registered with the first one or two of these, so "show=in"
// works only where both are offered.
const httpcmd_show* const linkViews[] = {&linkView, &linkInOnly};
const httpcmd_show* const totalsViews[] = {&totalsView};

// The array is static because the registry is given the addresses of its elements, which must stay
// valid after this function returns.
void register_graph_commands() {
  static httpcmd_arg commands[] = {
      command(&smdb_table__gfLink, "vSwitch vRouter gfLink", 2, linkViews),
      command(&smdb_table__gfLink, "vSwitch gfLink", 1, linkViews),
      command(&smdb_table__gfLink, "switchServices gfLink", 1, linkViews),
      command(&smdb_table__gfTotals, "vSwitch vRouter gfTotals", 1, totalsViews),
  };
  // The initialiser of a local static runs once, so the commands are added a single time although
  // each test builds its own GraphTables.
  static const bool registered = [] {
    for (const httpcmd_arg& c : commands) httpcmd::add(c.name, &c);
    return true;
  }();
  (void)registered;
}

// Two vSwitches with a vRouter each and the links of a vRouter.
struct GraphTables {
  // Each store stands in for one table while the struct lives, so every test starts from the same
  // rows.
  memory_store vSwitches{smdb_table__subscriberConfig}, vRouters{smdb_table__realmConfig}, links{smdb_table__gfLink},
      totals{smdb_table__gfTotals};
  GraphTables() {
    register_graph_commands();
    // The second column is the id that requests pass as "vs": 2 is shop and 3 is bank.
    vSwitches.put({"shop", "2"});
    vSwitches.put({"bank", "3"});
    vRouters.put({"front", "1"});
    links.put({"A", "B", "10", "1", "x", "20"});
    // The empty error count is deliberate: a sample has to report it as 0.
    links.put({"C", "D", "30", "", "y", "40"});
    // This table has no key columns, so it takes a single row that no row id can name.
    totals.put({"1000", "7"});
  }
};

// The url must be passed already escaped for an XML attribute. The two fields are those of the
// full view, hence the ids 3 and 5.
std::string graph_info(const std::string& title, const std::string& url, const std::string& rows) {
  return std::string(kDeclaration) + "<table title=\"" + title + "\" command=\"/cgi/xml?act=graph-data&amp;cmd=" + url +
         "\">\n<fields>\n<field id=\"3\" title=\"Out Frames\" state=\"1\"/>\n"
         "<field id=\"5\" title=\"In Frames\" state=\"1\"/>\n</fields>\n<rows>\n" +
         rows + "</rows>\n</table>\n";
}

// The keys of a row are joined with a semicolon in its id and with a slash in its title.
constexpr char kLinkRows[] =
    "<row id=\"A;B\" title=\"A/B\" state=\"1\"/>\n<row id=\"C;D\" title=\"C/D\" state=\"1\"/>\n";

// The title gets the names of the vSwitch and vRouter only as far as the command itself names
// them, and the command address repeats the request's parameters so that the movie can poll with
// them.
TEST(GraphFeeds, WhatATableOffersToPlotAndTheTitleByUser) {
  Documents documents;
  in_kernel([&] {
    GraphTables tables;
    struct Case {
      const char* query;
      User user;
      std::string document;
    };
    // With "vSwitch gfLink" the title stops at "bank", though vr=1 is still passed on. The vSwitch
    // administrator asks for vs=2 but gets vs=3 in the address, the user's own, and a title
    // without names. Giving vr alone writes "vs=0" in front of it. The session id moves ahead of
    // vs and vr. The table without keys offers a single row with the placeholder id "__KEY_NA__".
    const Case cases[] = {
        {"act=graph-info&cmd=vSwitch+vRouter+gfLink&vs=2&vr=1&sid=S1", kSystemAdmin,
         graph_info("shop:front - Link counters", "vSwitch%20vRouter%20gfLink&amp;sid=S1&amp;vs=2&amp;vr=1",
                    kLinkRows)},
        {"act=graph-info&cmd=vSwitch+vRouter+gfLink&vs=2", kSystemOperator,
         graph_info("shop - Link counters", "vSwitch%20vRouter%20gfLink&amp;vs=2", kLinkRows)},
        {"act=graph-info&cmd=vSwitch+gfLink&vs=3&vr=1", kSystemAdmin,
         graph_info("bank - Link counters", "vSwitch%20gfLink&amp;vs=3&amp;vr=1", kLinkRows)},
        {"act=graph-info&cmd=vSwitch+vRouter+gfLink&vs=2&vr=1", kVSwitchAdmin,
         graph_info("Link counters", "vSwitch%20vRouter%20gfLink&amp;vs=3&amp;vr=1", kLinkRows)},
        {"act=graph-info&cmd=vSwitch+vRouter+gfLink", kSystemAdmin,
         graph_info("Link counters", "vSwitch%20vRouter%20gfLink", kLinkRows)},
        {"act=graph-info&cmd=switchServices+gfLink&vs=2", kSystemAdmin,
         graph_info("Link counters", "switchServices%20gfLink&amp;vs=2", kLinkRows)},
        {"act=graph-info&cmd=vSwitch+vRouter+gfLink&show=in&vr=1", kSystemAdmin,
         std::string(kDeclaration) +
             "<table title=\"Link counters\" command=\"/cgi/xml?act=graph-data&amp;cmd=vSwitch%20vRouter%20gfLink"
             "&amp;show=in&amp;vs=0&amp;vr=1\">\n<fields>\n<field id=\"0\" title=\"Out Frames\" state=\"1\"/>\n"
             "<field id=\"2\" title=\"In Frames\" state=\"1\"/>\n</fields>\n<rows>\n" +
             kLinkRows + "</rows>\n</table>\n"},
        {"act=graph-info&cmd=vSwitch+vRouter+gfTotals&vs=2&vr=1", kSystemAdmin,
         std::string(kDeclaration) +
             "<table title=\"shop:front - Totals\" command=\"/cgi/xml?act=graph-data&amp;cmd=vSwitch%20vRouter%20"
             "gfTotals&amp;vs=2&amp;vr=1\">\n<fields>\n<field id=\"0\" title=\"Frames\" state=\"1\"/>\n"
             "<field id=\"1\" title=\"Drops\" state=\"1\"/>\n</fields>\n<rows>\n"
             "<row id=\"__KEY_NA__\" title=\"statistics\" state=\"1\"/>\n</rows>\n</table>\n"},
    };
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.query) + " " + c.user.profile);
      const Answer answer = request_xml(c.query, c.user);
      ASSERT_TRUE(answer.text);
      // Collected before the comparison, so that a document with unexpected text is still checked
      // against its schema.
      documents.add(*answer.text, "graph-info.rng");
      EXPECT_EQ(*answer.text, c.document);
    }
    // Rows that cannot be read: a keyed table lists none.
    tables.links.failWith = 40;
    // A failed read does not turn into the failure document: title and fields are still sent, with
    // an empty row list.
    const Answer refused = request_xml("act=graph-info&cmd=vSwitch+vRouter+gfLink");
    EXPECT_EQ(refused.text, graph_info("Link counters", "vSwitch%20vRouter%20gfLink", ""));
  });
  // Validates everything collected above, after the kernel body has ended.
  documents.check();
}

// The values form one flat list with no row marks, so the movie can tell them apart only by the
// order it asked in.
TEST(GraphFeeds, ASampleIsTheRequestedFieldsOfEachRowRowAfterRow) {
  Documents documents;
  in_kernel([&] {
    GraphTables tables;
    // Captures the time stamp and the values separately, since the time cannot be compared with a
    // fixed text.
    const std::regex sample(
        "<\\?xml version=\"1.0\" encoding=\"UTF-8\"\\?>\n<data time_stamp=\"([0-9]+)\" "
        "graph_data=\"([^\"]*)\"/>\n");
    const auto before = static_cast<unsigned long>(std::time(nullptr));
    struct Case {
      const char* query;
      const char* values;
    };
    // The fields named after the first row apply to the later ones too: fields 5, 3 and 2 of A;B
    // give 10, 20, 1 and those of C;D give 30, 40, 0. Order and repeats are kept, so field 3 twice
    // gives "40,40". An unknown row, an empty id or an incomplete key such as "A" gives 0 in its
    // place, which keeps the other values aligned. The table without keys accepts both its
    // placeholder and an empty id. Errors can be read here although graph-info does not offer
    // them.
    const Case cases[] = {
        {"cmd=vSwitch+vRouter+gfLink&rid=A;B&fid=5&fv=&fid=3&fv=&fid=2&fv=&rid=C;D", "10,20,1,30,40,0"},
        {"cmd=vSwitch+vRouter+gfLink&rid=C;D&fid=3&fv=&fid=3&fv=", "40,40"},
        {"cmd=vSwitch+vRouter+gfLink&rid=gone;row&fid=5&fv=&rid=A;B&rid=A", "0,10,0"},
        {"cmd=vSwitch+vRouter+gfLink&rid=&fid=5&fv=", "0"},
        {"cmd=vSwitch+vRouter+gfLink&show=in&rid=A;B&fid=2&fv=&fid=0&fv=", "10,20"},
        {"cmd=vSwitch+vRouter+gfTotals&rid=__KEY_NA__&fid=1&fv=&fid=0&fv=", "7,1000"},
        {"cmd=vSwitch+vRouter+gfTotals&rid=&fid=0&fv=", "1000"},
    };
    for (const Case& c : cases) {
      SCOPED_TRACE(c.query);
      const Answer answer = request_xml(std::string("act=graph-data&") + c.query);
      ASSERT_TRUE(answer.text);
      documents.add(*answer.text, "graph-data.rng");
      std::smatch match;
      ASSERT_TRUE(std::regex_match(*answer.text, match, sample)) << *answer.text;
      // The stamp is in whole seconds and must lie between the clock readings taken before the
      // requests and after this one; equal values are allowed.
      EXPECT_LE(before, std::stoul(match[1].str()));
      EXPECT_LE(std::stoul(match[1].str()), static_cast<unsigned long>(std::time(nullptr)));
      EXPECT_EQ(match[2].str(), c.values);
    }
    // Rows that cannot be read: "0" for everything, the sample still sent.
    tables.links.failWith = 40;
    // One 0 for each requested field keeps the length of the list as the movie expects it, even
    // when nothing can be read.
    const Answer refused = request_xml("act=graph-data&cmd=vSwitch+vRouter+gfLink&rid=A;B&fid=5&fv=&fid=3&fv=");
    ASSERT_TRUE(refused.text);
    EXPECT_TRUE(has(*refused.text, "graph_data=\"0,0\"/>")) << *refused.text;
  });
  documents.check();
}

TEST(GraphFeeds, RefusedRequestsGetTheFailureDocument) {
  in_kernel([] {
    GraphTables tables;
    struct Case {
      const char* query;
      User user;
    };
    // A sample needs at least one row and one field. Field ids must lie inside the chosen view: 6
    // is one past the six positions of the full view, and 3 one past the three of "in". Tables
    // under switchServices are closed to vSwitch users. The graph takes no filters, no extra word
    // after the command and no view name that the command lacks.
    const Case cases[] = {
        {"act=graph-data&cmd=vSwitch+vRouter+gfLink", kSystemAdmin},
        {"act=graph-data&cmd=vSwitch+vRouter+gfLink&rid=A;B", kSystemAdmin},
        {"act=graph-data&cmd=vSwitch+vRouter+gfLink&rid=A;B&fid=6&fv=", kSystemAdmin},
        {"act=graph-data&cmd=vSwitch+vRouter+gfLink&rid=A;B&fid=255&fv=", kSystemAdmin},
        {"act=graph-data&cmd=vSwitch+vRouter+gfLink&show=in&rid=A;B&fid=3&fv=", kSystemAdmin},
        {"act=graph-data&cmd=no+such+table&rid=A;B&fid=1&fv=", kSystemAdmin},
        {"act=graph-data&cmd=switchServices+gfLink&rid=A;B&fid=3&fv=", kVSwitchOperator},
        {"act=graph-info&cmd=switchServices+gfLink", kVSwitchAdmin},
        {"act=graph-info&cmd=vSwitch+vRouter+gfLink&lid=6&lv=1", kSystemAdmin},
        {"act=graph-info&cmd=vSwitch+vRouter+gfLink+in", kSystemAdmin},
        {"act=graph-info&cmd=vSwitch+vRouter+gfLink&show=out", kSystemAdmin},
        {"act=graph-info", kSystemAdmin},
    };
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.query) + " " + c.user.profile);
      const Answer answer = request_xml(c.query, c.user);
      // Every refusal gives the same fixed document, whatever its reason, so the reply does not
      // tell the causes apart.
      EXPECT_EQ(answer.text, std::string(XmlApi::kFailureDocument));
    }
  });
}

// The page passes the movie the address of its graph-info document in a variable, so that address
// has to be encoded a second time to travel as one value.
TEST(GraphFeeds, TheHostPageOfTheGraph) {
  in_kernel([] {
    GraphTables tables;
    struct Case {
      const char* query;
      const char* vars;  // as the page's markup carries them
    };
    // The address's own "?" and "&" become %3F and %26, or they would split the variable. A
    // character already encoded for the address has its percent sign encoded again: an apostrophe
    // goes from %27 to %2527. Ids of 0 are left out, while "02" is passed on as typed. The closing
    // quote in each expected text makes sure that nothing follows.
    const Case cases[] = {
        {"act=graph-swf&cmd=vSwitch+vRouter+gfLink&show=in&vs=2&vr=1&sid=S1",
         "table_xml=/cgi/xml%3Fact=graph-info%26cmd=vSwitch%20vRouter%20gfLink%26show=in%26vs=2%26vr=1%26sid=S1'"},
        {"act=graph-swf&cmd=vSwitch+vRouter+gfLink&vs=0&vr=0",
         "table_xml=/cgi/xml%3Fact=graph-info%26cmd=vSwitch%20vRouter%20gfLink'"},
        {"act=graph-swf&cmd=vSwitch+gfLink&vs=02",
         "table_xml=/cgi/xml%3Fact=graph-info%26cmd=vSwitch%20gfLink%26vs=02'"},
        {"act=graph-swf&cmd=a%27b%22c%3Cd%26e%3Dx",
         "table_xml=/cgi/xml%3Fact=graph-info%26cmd=a%2527b%2522c%253Cd%2526e%253Dx'"},
    };
    for (const Case& c : cases) {
      SCOPED_TRACE(c.query);
      const Answer answer = request_xml(c.query);
      ASSERT_TRUE(answer.text);
      EXPECT_TRUE(has(*answer.text, "<TITLE>Graphing - Veyco Application Switch Manager</TITLE>")) << *answer.text;
      EXPECT_TRUE(has(*answer.text, "<BODY bgcolor=\"#666666\">"));
      // The plain loader name shows that the request counts as HTTP, and the movie's id is the
      // fixed word "movie".
      EXPECT_TRUE(has(*answer.text, "AC_RunFlContent('movie','/flash/graph.swf', 'id','movie',"));
      EXPECT_TRUE(has(*answer.text, std::string("'flashVars','") + c.vars)) << *answer.text;
    }
  });
}

TEST(GraphFeeds, HostileKeysAndAWholeTableOfTenThousandRows) {
  Documents documents;
  in_kernel([&] {
    GraphTables tables;
    // Both keys carry characters with a meaning in XML, and the first also holds the semicolon
    // that separates keys in a row id.
    tables.links.put({"k;e'y", "<&\">", "1", "", "", "2"});
    // The session id decodes to a quote and two angle brackets, which must come back
    // percent-encoded in the command attribute, or they would end it early.
    const Answer odd = request_xml("act=graph-info&cmd=vSwitch+vRouter+gfLink&sid=%22%3E%3C");
    ASSERT_TRUE(odd.text);
    documents.add(*odd.text, "graph-info.rng");
    // A key value holding the separator reads as two keys, in the title too.
    EXPECT_TRUE(has(*odd.text, "<row id=\"k;e&#39;y;&lt;&amp;&quot;&gt;\" title=\"k/e&#39;y/&lt;&amp;&quot;&gt;\""))
        << *odd.text;
    EXPECT_TRUE(has(*odd.text, "&amp;sid=%22%3E%3C\">")) << *odd.text;
    // The id splits into "k", "e'y" and the last key, while the table has two key columns. The row
    // is therefore not found, and the answer is 0 instead of its stored 1.
    const Answer data = request_xml("act=graph-data&cmd=vSwitch+vRouter+gfLink&rid=k;e%27y;%3C%26%22%3E&fid=5&fv=");
    ASSERT_TRUE(data.text);
    documents.add(*data.text, "graph-data.rng");
    EXPECT_TRUE(has(*data.text, "graph_data=\"0\"")) << "split as three keys: no such row";

    for (unsigned i = 0; i < 10000; ++i)
      tables.links.put({"s" + std::to_string(i), "l", std::to_string(i), "", "", ""});
    const Answer whole = request_xml("act=graph-info&cmd=vSwitch+vRouter+gfLink");
    ASSERT_TRUE(whole.text);
    // The 10000 new rows, the two of the fixture and the odd one above.
    EXPECT_EQ(count_of(*whole.text, "<row "), 10003u);
    documents.add(*whole.text, "graph-info.rng");
    // An answer the module heap cannot hold: the server's error page. The
    // page is the request's last allocation.
    constexpr uint32_t kMany = 1000000000;
    // Lets a billion allocations pass before one fails, far more than the request makes, so this
    // run succeeds and serves just to count them.
    loadmod::heap_inject_exhaustion(1, kMany);
    ASSERT_TRUE(request_xml("act=graph-info&cmd=vSwitch+vRouter+gfLink").text);
    // What has been used up of the passes is the number of allocations. If 999999000 were left,
    // the request would have made 1000.
    const uint32_t allocations = kMany - loadmod::heap_injection_passes_left();
    // Lets the same request repeat its allocations up to the last, which then fails. This relies
    // on both requests allocating equally often, so nothing may change the tables between them.
    loadmod::heap_inject_exhaustion(1, allocations - 1);
    const Answer exhausted = request_xml("act=graph-info&cmd=vSwitch+vRouter+gfLink");
    // Switched off before the checks, so that neither they nor later tests run into the injected
    // failure.
    loadmod::heap_inject_exhaustion(0);
    EXPECT_FALSE(exhausted.text);
    EXPECT_EQ(exhausted.kind, kResponseServerError);
  });
  documents.check();
}

}  // namespace
}  // namespace cairn
