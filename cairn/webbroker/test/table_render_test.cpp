// The building blocks of the table pages (CairnApi): the page operations'
// table, the hidden context inputs, a table's frame and scripts, the down
// rows of a row's keys, the old-value input, the error box and the streams
// of a table with type-based views; golden texts, also read back as HTML.
#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>
#include <string>

#include "cairn/smdb/htmlform.h"
#include "cairn/webbroker/attr_val_parser.h"
#include "cairn/webbroker/cairn_api.h"
#include "cairn/webbroker/web_common.h"
#include "html_parse.h"
#include "wc_test_tables.h"

namespace cairn {
namespace {

using namespace cairn::test::wc;

TEST(TablePageRender, InitFillsTheFifteenOperationsInOrder) {
  CairnApi::Init();
  const CairnApi::PageOperation expected[] = {CairnApi::Show,          CairnApi::Create,       CairnApi::CommitCreate,
                                              CairnApi::Copy,          CairnApi::CommitCopy,   CairnApi::Modify,
                                              CairnApi::CommitModify,  CairnApi::CommitRemove, CairnApi::ShowXml,
                                              CairnApi::Filter,        CairnApi::CommitFilter, CairnApi::Monitor,
                                              CairnApi::CommitMonitor, CairnApi::Clear,        CairnApi::CommitClear};
  for (unsigned i = 0; i < CairnApi::kOperations; ++i) EXPECT_EQ(CairnApi::m_callback[i], expected[i]) << i;
  char query[] = "cmd=x";
  wwwCommon request{};
  request.query = query;
  std::ostringstream page;
  HttpResponse response = kResponseNoPage;
  EXPECT_EQ(CairnApi::m_callback[0](&request, nullptr, page, nullptr, nullptr, &response), 0);
  EXPECT_NE(page.str().find("Error: Command not found"), std::string::npos);
  EXPECT_EQ(response, kResponsePage);
}

std::string hidden(const char* name, const char* value) {
  return std::string("<INPUT type=\"hidden\" name=\"") + name + "\" value=\"" + value + "\">";
}

TEST(TablePageRender, HiddenInputsCarryTheRequestsContext) {
  char sid[] = "12345678901234567890", vs[] = "2", vr[] = "3", empty[] = "", cmd[] = "a \"b\"", show[] = "verbose",
       next[] = "9", prev[] = "|5|9";
  LimitList limits = {new LimitData{1}, new LimitData{4}, new LimitData{2}};
  AttrValParser::Replace(&limits[0]->limitValue, "x");
  AttrValParser::Replace(&limits[1]->limitValue, "<y>");
  AttrValParser::Replace(&limits[2]->limitValue, "");
  struct Case {
    const char* what;
    char* vs;
    char* vr;
    bool paging, withLimits;
    std::string expected;
  };
  const std::string head = hidden("sid", sid) + "\n";
  const std::string tail = hidden("cmd", "a &quot;b&quot;") + "\n" + hidden("show", "verbose") + "\n";
  const Case cases[] = {
      {"everything", vs, vr, true, true,
       head + hidden("vs", "2") + "\n" + hidden("vr", "3") + "\n" + tail + hidden("next", "9") + "\n" +
           hidden("prev", "|5|9") + "\n" + hidden("lid", "1") + hidden("lv", "x") + hidden("lid", "4") +
           hidden("lv", "&lt;y&gt;") + hidden("lid", "2") + hidden("lv", "") + "\n"},
      {"a vRouter without a vSwitch", nullptr, vr, false, false, head + tail},
      {"an empty vSwitch", empty, vr, false, false, head + tail},
      {"no paging values unless asked", vs, nullptr, false, false, head + hidden("vs", "2") + "\n" + tail},
  };
  for (const Case& c : cases) {
    wwwCommon request{};
    request.sid = sid;
    request.vs = c.vs;
    request.vr = c.vr;
    request.cmd = cmd;
    request.show = show;
    request.next = next;
    request.prev = prev;
    request.limits = &limits;
    std::ostringstream out;
    CairnApi::AddHiddenInputs(out, &request, c.paging, c.withLimits);
    EXPECT_EQ(out.str(), c.expected) << c.what;
  }
  AttrValParser::Free(limits);
}

TEST(TablePageRender, TheFrameOfATable) {
  std::ostringstream filtered, action;
  CairnApi::OpenTable(filtered, &smdb_table__wcForm, "Filtered");
  CairnApi::CloseTable(filtered, &smdb_table__wcForm);
  EXPECT_NE(filtered.str().find("Filtered - Form fields &amp; &lt;kinds&gt;"), std::string::npos) << filtered.str();
  EXPECT_NE(filtered.str().find("<TABLE border=\"0\" bgcolor=\"#D8D8D8\" cellspacing=\"2\" cellpadding=\"1\" "
                                "width=\"100%\">\n"),
            std::string::npos);
  EXPECT_TRUE(filtered.str().ends_with("</TABLE>\n</TD>\n</TR>\n</TABLE>\n"));
  const test::HtmlPage parsed = test::parseHtml(filtered.str());
  EXPECT_TRUE(parsed.errors.empty()) << filtered.str();
  EXPECT_EQ(parsed.all("table").size(), 2u) << "the outer table and the grid";
  CairnApi::OpenTable(action, &smdb_table__wcReset, "Add");
  EXPECT_NE(action.str().find(">Reset<"), std::string::npos) << "an action's title is its description alone";
  EXPECT_EQ(action.str().find("Add - "), std::string::npos);
  EXPECT_EQ(CairnApi::MakeTableScripts(&smdb_table__wcPorts), "");
}

TEST(TablePageRender, TheKeysOfARowFromItsIdentifier) {
  std::ostringstream keys, noRowId, none;
  CairnApi::AddDownRowsForKeys(keys, &smdb_table__wcRule, "acl<1>;7;extra", false);
  const std::string text = keys.str();
  EXPECT_EQ(test::parseHtml("<TABLE>" + text + "</TABLE>").all("tr").size(), 2u) << text;
  EXPECT_NE(text.find(hidden("rid", "acl&lt;1&gt;;7;extra")), std::string::npos);
  EXPECT_NE(text.find("acl&lt;1&gt;</TD>"), std::string::npos);
  EXPECT_NE(text.find(">7</TD>"), std::string::npos);
  EXPECT_EQ(text.find("extra</TD>"), std::string::npos);
  CairnApi::AddDownRowsForKeys(noRowId, &smdb_table__wcRule, "a;7", true);
  EXPECT_EQ(noRowId.str().find("rid"), std::string::npos);
  CairnApi::AddDownRowsForKeys(none, &smdb_table__wcReset, "a", false);
  EXPECT_EQ(none.str(), "") << "a table without keys";
}

TEST(TablePageRender, OldValuesAndTheErrorBox) {
  std::ostringstream password, plain, missing, box, unnamed;
  CairnApi::AddFieldOldValue(password, &smdb_table__wcForm, 1, "secret");
  EXPECT_EQ(password.str(), "") << "a password's old value never reaches the page";
  CairnApi::AddFieldOldValue(plain, &smdb_table__wcForm, 2, "7");
  EXPECT_EQ(plain.str(), hidden("ov", "7"));
  CairnApi::AddFieldOldValue(missing, &smdb_table__wcForm, 2, nullptr);
  EXPECT_EQ(missing.str(), "");
  CairnApi::OpenErrorCell(box);
  box << "control";
  CairnApi::CloseErrorCell(box, "bad <value>");
  EXPECT_EQ(box.str(),
            "<TABLE border=\"0\" cellspacing=\"0\" cellpadding=\"0\">\n<TR><TD bgcolor=\"#FFFFFF\">control</TD>\n"
            "<TD bgcolor=\"#FFFFFF\">&nbsp;&nbsp;</TD>\n<TD bgcolor=\"#FFFFFF\"><FONT color=\"#CC0000\">bad "
            "&lt;value&gt;</FONT></TD>\n</TR>\n</TABLE>\n");
  CairnApi::CloseErrorCell(unnamed, nullptr);
  EXPECT_NE(unnamed.str().find("Invalid Value"), std::string::npos);
}

TEST(TablePageRender, StreamsOfTypeBasedViewsFallBack) {
  CairnApi::StreamMap withDefault, without;
  CairnApi::MakeStreams(&withDefault, &smdb_table__wcRule);
  CairnApi::MakeStreams(&without, &smdb_table__wcVsView);
  EXPECT_EQ(withDefault.size(), 4u) << "#_base, #_baseDef, (default), tcp";
  EXPECT_EQ(without.size(), 4u) << "#_base, #_baseDef, FTPLB, HTTP";
  EXPECT_EQ(CairnApi::FindStreams(&withDefault, "tcp"), withDefault["tcp"]);
  EXPECT_EQ(CairnApi::FindStreams(&withDefault, "igmp"), withDefault["(default)"]);
  EXPECT_EQ(CairnApi::FindStreams(&without, "FTP"), without[tvBASEDEF_STREAM]);
  EXPECT_EQ(CairnApi::FindStreams(&without, tvBASE_STREAM), without[tvBASE_STREAM]);
  CairnApi::FreeStreams(withDefault);
  CairnApi::FreeStreams(without);
}

}  // namespace
}  // namespace cairn
