// The building blocks of the table pages (CairnApi): the page operations'
// table, the hidden context inputs, a table's frame and scripts, the down
// rows of a row's keys, the old-value input, the error box and the streams
// of a table with type-based views; golden texts, also read back as HTML.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <vector>
#include <sstream>
#include <string>

#include "cairn/httpd/httpcmd_arg.h"
#include "cairn/smdb/htmlform.h"
#include "cairn/smdb/smdb_iterator.h"
#include "cairn/webbroker/attr_val_parser.h"
#include "cairn/webbroker/cairn_api.h"
#include "cairn/webbroker/web_common.h"
#include "html_parse.h"
#include "memory_store.h"
#include "ose/test_kernel.h"
#include "wc_test_tables.h"

namespace cairn {
namespace {

using namespace cairn::test::wc;
using cairn::test::memory_store;

void in_kernel(const std::function<void()>& body) { EXPECT_EQ(ose::test::in_kernel(body), 0); }

std::unique_ptr<smdb_iterator> iterator_of(smdb_table& table) {
  return std::unique_ptr<smdb_iterator>(table.makeIterator(nullptr));
}

TEST(TablePageRender, InitFillsTheFifteenOperationsInOrder) {
  CairnApi::Init();
  const CairnApi::PageOperation expected[] = {CairnApi::Show,          CairnApi::Create,       CairnApi::CommitCreate,
                                              CairnApi::Copy,          CairnApi::CommitCopy,   CairnApi::Modify,
                                              CairnApi::CommitModify,  CairnApi::CommitRemove, CairnApi::ShowXml,
                                              CairnApi::Filter,        CairnApi::CommitFilter, CairnApi::Monitor,
                                              CairnApi::CommitMonitor, CairnApi::Clear,        CairnApi::CommitClear};
  for (unsigned i = 0; i < CairnApi::kOperations; ++i) EXPECT_EQ(CairnApi::m_callback[i], expected[i]) << i;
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

TEST(TablePageRender, TheAcrossLayoutWritesItsHeadingBeforeTheFirstRowOfAStream) {
  in_kernel([] {
    memory_store rules(smdb_table__wcRule);
    rules.put({"acl", "7", "tcp", "permit <all>"});
    auto it = iterator_of(smdb_table__wcRule);
    ASSERT_TRUE(it->next());
    const uint8_t fields[] = {3, 0, 1};
    const httpcmd_show view{nullptr, 3, fields, nullptr, nullptr};
    httpcmd_arg command{};
    command.table = &smdb_table__wcRule;
    std::ostringstream stream;
    CairnApi::ShowAcrossRow(stream, it.get(), &smdb_table__wcRule, &command, &view, true, 0, 3, false,
                            CairnApi::TV_LINK_KEYS, "tcp");
    const std::string first = stream.str();
    CairnApi::ShowAcrossRow(stream, it.get(), &smdb_table__wcRule, &command, &view, true, 0, 3, false,
                            CairnApi::TV_LINK_KEYS, "tcp");
    const test::HtmlPage page = test::parseHtml("<TABLE>" + stream.str() + "</TABLE>");
    EXPECT_TRUE(page.errors.empty()) << stream.str();
    EXPECT_EQ(page.all("tr").size(), 3u) << "one heading row, two data rows";
    EXPECT_EQ(page.all("th").size(), 4u);
    const auto boxes = page.all("input");
    ASSERT_EQ(boxes.size(), 3u);
    EXPECT_EQ((*boxes[0])["title"], "Select/Deselect All Items Displayed in Table");
    EXPECT_EQ((*boxes[0])["onclick"], "javascript:toggleRid(this.checked, this);");
    EXPECT_EQ((*boxes[0])["tqtbv"], "tcp");
    EXPECT_EQ((*boxes[1])["name"], "rid");
    EXPECT_EQ((*boxes[1])["value"], "acl;7");
    const auto links = page.all("a");
    std::vector<std::string> hrefs;
    for (const test::HtmlElement* a : links)
      if (a->has("href")) hrefs.push_back((*a)["href"]);
    EXPECT_EQ(hrefs, (std::vector<std::string>{"#acl;7", "#acl;7", "#acl;7", "#acl;7"}))
        << "the key columns of both rows, not the summary";
    EXPECT_NE(stream.str().find("permit &lt;all&gt;"), std::string::npos);

    std::ostringstream anchored;
    CairnApi::ShowAcrossRowNoRow(anchored, it.get(), &smdb_table__wcRule, &command, &view, 0, 3, false,
                                 CairnApi::TV_LINK_ANCHOR);
    const test::HtmlPage detail = test::parseHtml("<TABLE><TR>" + anchored.str() + "</TR></TABLE>");
    ASSERT_EQ(detail.all("a").size(), 1u) << "only the first column";
    EXPECT_EQ((*detail.all("a")[0])["name"], "acl;7");
    EXPECT_EQ((*detail.all("a")[0])["id"], "acl;7");
    EXPECT_EQ(first.find("<TR><TH"), 0u);
    EXPECT_NE(first.find("<TR><TD width=\"1\" bgcolor=\"#FFFFFF\"><INPUT type=\"checkbox\" name=\"rid\" "
                         "value=\"acl;7\" tqTBV=\"tcp\"></TD>\n<TD"),
              std::string::npos)
        << first;
  });
}

// Every byte of an across row in each link mode: numbers right-aligned,
// a blank, a missing value and a column beyond the table.
TEST(TablePageRender, AnAcrossRowsCellsInEachLinkMode) {
  in_kernel([] {
    memory_store forms(smdb_table__wcForm);
    forms.put({"row1", "", "42", "1;2;3", "on", "note & more", "label", "3", "", "", "12345", "text"},
              [](smdb_row& row) { row.fromString(8, "9000000000"); });
    auto it = iterator_of(smdb_table__wcForm);
    ASSERT_TRUE(it->next());
    httpcmd_arg command{};
    command.table = &smdb_table__wcForm;
    const std::string otherCells =
        "<TD align=\"right\" bgcolor=\"#FFFFFF\">42</TD>\n<TD bgcolor=\"#FFFFFF\">1; 2; 3</TD>\n"
        "<TD bgcolor=\"#FFFFFF\">on</TD>\n<TD bgcolor=\"#FFFFFF\">note &amp; more</TD>\n"
        "<TD bgcolor=\"#FFFFFF\">label</TD>\n<TD align=\"right\" bgcolor=\"#FFFFFF\">3</TD>\n"
        "<TD align=\"right\" bgcolor=\"#FFFFFF\">9000000000</TD>\n"
        "<TD bgcolor=\"#FFFFFF\"><FONT color=\"#999999\">N/A</FONT></TD>\n"
        "<TD align=\"right\" bgcolor=\"#FFFFFF\">12345</TD>\n"
        "<TD bgcolor=\"#FFFFFF\"><TEXTAREA rows=\"10\" cols=\"35\" style=\"background-color:#FFFFFF\" "
        "readonly>text</TEXTAREA>\n</TD>\n"
        "<TD bgcolor=\"#FFFFFF\"><FONT color=\"#999999\">N/A</FONT></TD>\n";
    const struct {
      CairnApi::tvLinkMode mode;
      std::string golden;
    } cases[] = {
        {CairnApi::TV_LINK_NONE,
         "<TD bgcolor=\"#FFFFFF\">row1</TD>\n"
         "<TD bgcolor=\"#FFFFFF\"><FONT color=\"#999999\">N/A</FONT></TD>\n" +
             otherCells},
        {CairnApi::TV_LINK_KEYS,
         "<TD bgcolor=\"#FFFFFF\"><A href=\"#row1\">row1</A></TD>\n"
         "<TD bgcolor=\"#FFFFFF\"><FONT color=\"#999999\">N/A</FONT></TD>\n" +
             otherCells},
        {CairnApi::TV_LINK_ANCHOR,
         "<TD bgcolor=\"#FFFFFF\"><A name=\"row1\" id=\"row1\">row1</A></TD>\n"
         "<TD bgcolor=\"#FFFFFF\"><FONT color=\"#999999\">N/A</FONT></TD>\n" +
             otherCells},
    };
    for (const auto& c : cases) {
      std::ostringstream row;
      CairnApi::ShowAcrossRowNoRow(row, it.get(), &smdb_table__wcForm, &command, nullptr, 0, 13, true, c.mode);
      EXPECT_EQ(row.str(), c.golden) << "link mode " << c.mode;
    }
  });
}

TEST(TablePageRender, ADownRowOfAFieldAndItsControl) {
  in_kernel([] {
    memory_store forms(smdb_table__wcForm);
    auto it = iterator_of(smdb_table__wcForm);
    std::ostringstream disabled, error, unnamedError, bare;
    CairnApi::AddDownRowId(disabled, it.get(), &smdb_table__wcForm, false, 0, "a\"b", "old", STYLE_DISABLED, false,
                           nullptr);
    const test::HtmlPage page = test::parseHtml("<TABLE>" + disabled.str() + "</TABLE>");
    EXPECT_NE(page.find("input", "name", "rid"), nullptr);
    EXPECT_EQ((*page.find("input", "name", "rid"))["value"], "__NO_KEY__");
    EXPECT_EQ((*page.find("input", "name", "fid"))["value"], "0");
    const test::HtmlElement* copy = page.find("input", "type", "hidden");
    ASSERT_NE(copy, nullptr);
    bool hiddenValue = false;
    for (const test::HtmlElement* input : page.all("input"))
      hiddenValue =
          hiddenValue || ((*input)["type"] == "hidden" && (*input)["name"] == "fv" && (*input)["value"] == "a\"b");
    EXPECT_TRUE(hiddenValue) << disabled.str();
    EXPECT_NE(disabled.str().find("disabled"), std::string::npos);

    CairnApi::AddDownRowId(error, it.get(), &smdb_table__wcForm, false, 2, "x", "7", STYLE_DATA_ERROR, false,
                           "not a <number>");
    EXPECT_NE(error.str().find("<FONT color=\"#CC0000\">not a &lt;number&gt;</FONT>"), std::string::npos);
    EXPECT_NE(error.str().find("name=\"ov\" value=\"7\""), std::string::npos);
    EXPECT_EQ(error.str().find("__NO_KEY__"), std::string::npos) << "field 2";
    CairnApi::AddDownRowId(unnamedError, it.get(), &smdb_table__wcForm, false, 1, "x", "hush", STYLE_DATA_ERROR, false,
                           nullptr);
    EXPECT_NE(unnamedError.str().find("Invalid Value"), std::string::npos);
    EXPECT_EQ(unnamedError.str().find("hush"), std::string::npos) << "a password's old value";
    CairnApi::AddDownRowId(bare, it.get(), &smdb_table__wcForm, false, 0, "v", DEFAULT, STYLE_DISABLED, true, nullptr);
    EXPECT_EQ(bare.str().find("type=\"hidden\""), std::string::npos) << "no rid, fid or fv";
  });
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

// The two feedback pages of the forms: nothing selected, and a statistic
// monitored; each returns to the request's table.
TEST(TablePageRender, TheFeedbackPagesOfNoSelectionAndOfAMonitoredStatistic) {
  char sid[] = "S1", vs[] = "2", cmd[] = "vSwitch wc<ports>", next[] = "9";
  wwwCommon request{};
  request.sid = sid;
  request.vs = vs;
  request.cmd = cmd;
  request.next = next;
  const std::string head =
      "<!DOCTYPE HTML PUBLIC \"-//W3C//DTD HTML 3.2 Final//EN\">\n<HTML>\n<HEAD>\n"
      "<SCRIPT type=\"text/javascript\" language=\"Javascript\" src=\"/scripts/common.js\"></SCRIPT>\n";
  const std::string form =
      "</HEAD>\n<BODY bgcolor=\"#FFFFFF\">\n"
      "<FORM name=\"data\" action=\"/cgi/action\" method=\"POST\" onSubmit=\"submitOnce();\">\n"
      "<DIV align=\"center\">\n";
  const std::string context = hidden("sid", "S1") + "\n" + hidden("vs", "2") + "\n" +
                              hidden("cmd", "vSwitch wc&lt;ports&gt;") + "\n" + hidden("next", "9") + "\n";
  const std::string end = "</DIV>\n</FORM>\n</BODY>\n</HTML>\n";
  struct Case {
    const char* what;
    std::function<void(std::ostringstream&)> write;
    std::string expected;
    const char* button;
  };
  const Case cases[] = {
      {"no rows selected", [&](std::ostringstream& page) { CairnApi::NoRowsSelected(page, &request); },
       head + "<TITLE>Nothing selected</TITLE>\n" + form +
           WebCommon::makeFeedbackHelper(WebCommon::FB_FAILURE, "No rows were selected.", "") + context +
           hidden("act", "show") + "<INPUT type=\"submit\" value=\"Back\">" + end,
       "Back"},
      {"a statistic monitored",
       [&](std::ostringstream& page) { CairnApi::MonitorSuccess(page, &request, "Frames \"seen\""); },
       head + "<TITLE>Monitor value</TITLE>\n" + form +
           WebCommon::makeFeedbackHelper(WebCommon::FB_SUCCESS, "Field 'Frames \"seen\"' will be monitored.", "") +
           context + "<BR>" + hidden("act", "show") + "<INPUT type=\"submit\" value=\"OK\">" + end,
       "OK"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::ostringstream page;
    c.write(page);
    EXPECT_EQ(page.str(), c.expected);
    const test::HtmlPage parsed = test::parseHtml(page.str());
    for (const std::string& error : parsed.errors) ADD_FAILURE() << error;
    const test::HtmlElement* act = parsed.find("input", "name", "act");
    ASSERT_NE(act, nullptr);
    EXPECT_EQ((*act)["value"], "show");
    const test::HtmlElement* submit = parsed.find("input", "type", "submit");
    ASSERT_NE(submit, nullptr);
    EXPECT_EQ((*submit)["value"], c.button);
  }
}

}  // namespace
}  // namespace cairn
