// The copy, modify and delete forms shown again after their commits, from
// the form rows as the commits leave them: which rows, in which order, with
// which outcome, and what the next request gets back; read back as HTML.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "cairn/httpd/httpcmd_arg.h"
#include "cairn/smdb/cairn_env.h"
#include "cairn/smdb/smdb_iterator.h"
#include "cairn/webbroker/attr_val_parser.h"
#include "cairn/webbroker/cairn_api.h"
#include "cairn/webbroker/web_common.h"
#include "html_parse.h"
#include "memory_store.h"
#include "ose/test_kernel.h"
#include "table_pages_fixture.h"
#include "tp_test_tables.h"

namespace cairn {
namespace {

using namespace cairn::test::tp;
using cairn::test::memory_store;
using cairn::test::parseHtml;

void in_kernel(const std::function<void()>& body) { EXPECT_EQ(ose::test::in_kernel(body), 0); }

bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

size_t count(const std::string& text, const std::string& part) {
  size_t n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

// One form row as a commit leaves it.
struct Row {
  const char* rowId;
  std::vector<std::pair<uint32_t, const char*>> fields;
  enum { APPLIED, FIELD_ERROR, APP_ERROR, QUESTION, MESSAGE } outcome = APPLIED;
  const char* text = nullptr;  // error text or message
  uint32_t refused = 0;        // the refused field (FIELD_ERROR)
};

// A redisplay of `rows` for the command, as the frame calls it.
struct Redisplay {
  Redisplay(const char* cmd, const std::vector<Row>& given) : env(true, CAIRN_APP_HTTP) {
    register_commands();
    EXPECT_TRUE(WebCommon::LookupHttpCommand(cmd, "", &command, &view));
    it.reset(command->table->makeIterator(&env));
    cmdText = strdup(cmd);
    for (const Row& g : given) rows.push_back(make_row(g));
    request.cmd = cmdText;
    request.rows = &rows;
  }
  ~Redisplay() {
    AttrValParser::Free(rows);
    std::free(cmdText);
  }
  Redisplay(const Redisplay&) = delete;
  Redisplay& operator=(const Redisplay&) = delete;

  RowData* make_row(const Row& g) {
    auto* row = new RowData;
    row->rowId = strdup(g.rowId);
    for (const auto& [fx, value] : g.fields) {
      auto* f = new FieldData;
      f->fieldId = fx;
      f->fieldValue = strdup(value);
      f->oldValue = strdup("old");
      f->invalid = g.outcome == Row::FIELD_ERROR && fx == g.refused;
      row->fields.push_back(f);
    }
    if (g.outcome == Row::FIELD_ERROR) row->fieldError = 1;
    if (g.outcome == Row::APP_ERROR) {
      row->rowError = 1;
      row->errorText = strdup(g.text);
    }
    if (g.outcome == Row::QUESTION) {
      env.confirm(g.text, 0, 0);
      CairnApi::BuildConfirm(it.get(), row);
      env.clearQuestions();
    }
    if (g.outcome == Row::MESSAGE) row->message = g.text;
    return row;
  }

  std::string page(CairnApi::PageOperation op) {
    std::ostringstream out;
    HttpResponse response = kResponsePage;
    op(&request, it.get(), out, command, view, &response);
    return out.str();
  }

  cairn_env env;
  const httpcmd_arg* command = nullptr;
  const httpcmd_show* view = nullptr;
  std::unique_ptr<smdb_iterator> it;
  char* cmdText;
  RowList rows;
  wwwCommon request{};
};

std::string input_value(const test::HtmlPage& html, const char* name) {
  const auto* input = html.find("input", "name", name);
  return input ? (*input)["value"] : "(none)";
}

// The button at the end: its act and its label.
void expect_button(const std::string& page, const char* act, const char* label) {
  EXPECT_TRUE(has(page, std::string("<INPUT type=\"hidden\" name=\"act\" value=\"") + act +
                            "\"><INPUT type=\"submit\" value=\"" + label + "\">"))
      << page;
}

TEST(ErrorRedisplay, ACopyShowsEachRowAsItsOutcomeAsks) {
  in_kernel([] {
    memory_store hosts(smdb_table__tpHost);
    {
      Redisplay empty("vSwitch tpHost", {});
      const std::string page = empty.page(CairnApi::CopyError);
      EXPECT_TRUE(has(page, "Copy - Hosts")) << page;
      EXPECT_EQ(count(page, "<TH"), 4u) << page;  // the heading row alone
      expect_button(page, "show", "OK");
      EXPECT_TRUE(parseHtml(page).errors.empty()) << page;
    }
    {
      Redisplay asked("vSwitch tpHost", {{"__KEY_NA__", {{0, "h9"}, {1, "80"}}, Row::QUESTION, "Copy it?"}});
      const std::string page = asked.page(CairnApi::CopyError);
      const auto html = parseHtml(page);
      EXPECT_TRUE(html.errors.empty()) << page;
      EXPECT_EQ(count(page, "name=\"fv\" value=\"h9\""), 1u) << page;  // carried hidden
      EXPECT_EQ(count(page, "name=\"fv\" value=\"80\""), 1u) << page;
      EXPECT_EQ(count(page, "DISABLED"), 2u) << page;
      EXPECT_EQ(input_value(html, "qid"), "Copy it?");
      expect_button(page, "commitCopy", "Submit");
      EXPECT_TRUE(has(page, "onLoad=\"loadImages();setFocusFirst();\"")) << page;
    }
    {
      Redisplay told("vSwitch tpHost", {{"__KEY_NA__", {{0, "h9"}, {1, "80"}}, Row::MESSAGE, "Copied; <restart>"}});
      const std::string page = told.page(CairnApi::CopyError);
      const auto html = parseHtml(page);
      EXPECT_EQ(html.find("input", "name", "rid"), nullptr) << page;
      EXPECT_EQ(html.find("input", "name", "fid"), nullptr) << page;
      EXPECT_EQ(html.find("input", "name", "fv"), nullptr) << page;
      EXPECT_TRUE(has(page, "Copied; &lt;restart&gt;")) << page;
      expect_button(page, "show", "OK");
    }
  });
}

TEST(ErrorRedisplay, SeveralRowsComeByOutcomeThenInFormOrder) {
  in_kernel([] {
    memory_store hosts(smdb_table__tpHost);
    Redisplay several("vSwitch tpHost", {
                                            {"h1", {{0, "m1"}, {1, "1"}}, Row::MESSAGE, "told one"},
                                            {"h2", {{0, "q2"}, {1, "2"}}, Row::QUESTION, "Sure?"},
                                            {"h3", {{0, "a3"}, {1, "3"}}, Row::APP_ERROR, "refused three"},
                                            {"h4", {{0, "n4"}, {1, "4"}}, Row::APPLIED},
                                            {"h5", {{0, "f5"}, {1, "x"}, {3, "y"}}, Row::FIELD_ERROR, nullptr, 3},
                                            {"h6", {{0, "f6"}, {1, "z"}}, Row::FIELD_ERROR, "bad port", 1},
                                        });
    const std::string page = several.page(CairnApi::CopyError);
    EXPECT_TRUE(parseHtml(page).errors.empty()) << page;
    std::vector<size_t> at;
    for (const char* mark : {"f5", "f6", "refused three", "Sure?", "told one"}) at.push_back(page.find(mark));
    for (size_t i = 0; i < at.size(); ++i) ASSERT_NE(at[i], std::string::npos) << i << page;
    for (size_t i = 1; i < at.size(); ++i) EXPECT_LT(at[i - 1], at[i]) << i;
    EXPECT_FALSE(has(page, "n4")) << page;                                    // applied without comment
    EXPECT_EQ(count(page, "name=\"rid\" value=\"__KEY_NA__\""), 4u) << page;  // not the message's row
    EXPECT_TRUE(has(page, "onLoad=\"loadImages();setFocusIdValue('fid','3');\"")) << page;
    EXPECT_TRUE(has(page, "bad port")) << page;
    expect_button(page, "commitCopy", "Submit");
  });
}

TEST(ErrorRedisplay, AModifyCarriesTheRowIdentifierItsTableHas) {
  in_kernel([] {
    memory_store hosts(smdb_table__tpHost), globals(smdb_table__tpGlobal);
    {
      Redisplay keyless("switchServices tpGlobal", {{"__NO_KEY__", {{1, "hi"}, {0, "x"}}, Row::FIELD_ERROR, "no", 0}});
      const std::string page = keyless.page(CairnApi::ModifyError);
      EXPECT_TRUE(has(page, "Modify - Global settings")) << page;
      EXPECT_EQ(count(page, "name=\"rid\" value=\"__NO_KEY__\""), 2u) << page;  // first row, and field 0
      EXPECT_TRUE(has(page, "setFocusIdValue('fid','0');")) << page;
      expect_button(page, "commitModify", "Submit");
    }
    {
      Redisplay keyed("vSwitch tpHost",
                      {{"h1", {{1, "81"}}, Row::APP_ERROR, "busy"}, {"h2", {{1, "82"}}, Row::QUESTION, "Really?"}});
      const std::string page = keyed.page(CairnApi::ModifyError);
      const auto html = parseHtml(page);
      EXPECT_TRUE(html.errors.empty()) << page;
      EXPECT_TRUE(has(page,
                      "<TD align=\"center\" bgcolor=\"#FFFFFF\"><INPUT type=\"hidden\" name=\"rid\" "
                      "value=\"h1\">h1</TD>"))
          << page;
      EXPECT_TRUE(has(page, "value=\"h2\">h2</TD>")) << page;
      EXPECT_FALSE(has(page, "__KEY_NA__")) << page;
      expect_button(page, "commitModify", "Submit");
    }
  });
}

TEST(ErrorRedisplay, TypeBasedViewsGetASectionEachTheirTypeCarried) {
  in_kernel([] {
    memory_store services(smdb_table__tpSvc);
    Redisplay two("vSwitch tpSvc", {{"__KEY_NA__", {{0, "web"}, {1, "http"}, {2, "/x"}}, Row::APP_ERROR, "no web"},
                                    {"__KEY_NA__", {{0, "files"}, {1, "ftp"}, {2, "21"}}, Row::APP_ERROR, "no ftp"}});
    const std::string page = two.page(CairnApi::CopyError);
    EXPECT_TRUE(parseHtml(page).errors.empty()) << page;
    const size_t ftp = page.find("Copy - FTP services"), http = page.find("Copy - HTTP services");
    ASSERT_NE(ftp, std::string::npos) << page;
    ASSERT_NE(http, std::string::npos) << page;
    EXPECT_LT(ftp, http) << page;  // "ftp" before "http"
    EXPECT_LT(ftp, page.find("no ftp"));
    EXPECT_LT(http, page.find("no web"));
    EXPECT_TRUE(has(page, "name=\"fv\" value=\"http\"")) << page;
    EXPECT_TRUE(has(page, "name=\"fv\" value=\"ftp\"")) << page;
    expect_button(page, "commitCopy", "Submit");

    Redisplay unknown("vSwitch tpSvc", {{"__KEY_NA__", {{0, "odd"}, {1, "gopher"}}, Row::APP_ERROR, "gopher refused"}});
    EXPECT_TRUE(has(unknown.page(CairnApi::ModifyError), "gopher refused")) << "a type no view has";
  });
}

TEST(ErrorRedisplay, ADeleteOffersSubmitOnlyForQuestions) {
  in_kernel([] {
    memory_store hosts(smdb_table__tpHost);
    {
      Redisplay refused("vSwitch tpHost", {{"h1", {}, Row::APP_ERROR, "in use"}});
      const std::string page = refused.page(CairnApi::RemoveError);
      EXPECT_TRUE(has(page, "Delete - Hosts")) << page;
      EXPECT_TRUE(has(page, "in use")) << page;
      EXPECT_FALSE(has(page, "name=\"rid\"")) << page;
      EXPECT_FALSE(has(page, "/cgi/help")) << page;
      expect_button(page, "show", "OK");
    }
    {
      Redisplay asked("vSwitch tpHost", {{"h2", {}, Row::QUESTION, "Delete h2?"}});
      const std::string page = asked.page(CairnApi::RemoveError);
      EXPECT_TRUE(parseHtml(page).errors.empty()) << page;
      EXPECT_TRUE(has(page, "name=\"rid\" value=\"h2\"")) << page;
      EXPECT_TRUE(has(page, "Delete h2?")) << page;
      expect_button(page, "delete", "Submit");
    }
  });
}

}  // namespace
}  // namespace cairn
