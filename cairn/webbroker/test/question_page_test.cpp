// A submitted row's outcome as the commits keep it and the pages show it:
// the owner's questions and their answers across two requests, its refusal
// of a field or of the row, its message, a row that is gone, the result box
// of an action, and the copy, modify and delete forms shown again after
// their commits (which rows, in which order, with what the next request gets
// back); pages read back as HTML.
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
#include "cairn/smdb/qrelem.h"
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

// Expects status 0 from the test kernel. An ASSERT_ that fails inside a body returns from that
// lambda alone, so code placed after in_kernel in a test would still run.
void in_kernel(const std::function<void()>& body) { EXPECT_EQ(ose::test::in_kernel(body), 0); }

bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// A strdup copy, to be released with free as formFrom does. Null stays null, because strdup must
// not be given a null pointer and an absent value has to differ from an empty one.
char* owned(const char* text) { return text ? strdup(text) : nullptr; }

// An interactive web request on a table, and the form row it commits.
struct Request {
  // The iterator is made with the address of env, so env must be complete first; the order of the
  // member declarations below ensures that.
  explicit Request(smdb_table& table) : env(true, CAIRN_APP_HTTP), it(table.makeIterator(&env)) {}
  ~Request() { AttrValParser::Free(row); }
  // The destructor frees row, so a copied Request would free the same row twice.
  Request(const Request&) = delete;
  Request& operator=(const Request&) = delete;

  // The local answer is thrown away: what the tests use is the question that env records, which
  // they read later through env.questions() or serialized().
  void ask(const char* text, bool yesno, bool echo) {
    std::string answer;
    env.ask(text, answer, yesno, echo, 0, 0, 0);
  }
  void confirm(const char* text) { env.confirm(text, 0, 0); }
  void field(uint32_t fx, const char* value) {
    auto* f = new FieldData;
    f->fieldId = fx;
    f->fieldValue = owned(value);
    row->fields.push_back(f);
  }
  // Adds one posted pair, where qid is the text of the question. Nothing is checked here, so a
  // test can post the same qid twice or one that no question has.
  void answer(const char* qid, const char* value) {
    auto* q = new QuestionData;
    q->qid = owned(qid);
    q->value = owned(value);
    row->questions.push_back(q);
  }
  // The questions as the browser sends them back: the "qenv" of a page.
  void formFrom(const std::string& qenv) {
    // The old text is freed first, so the form text can be replaced at any time; on a new row
    // there is nothing to free.
    std::free(row->qenv);
    row->qenv = owned(qenv.c_str());
  }
  // The text that formFrom accepts, which lets one Request stand for the page that was sent and
  // another for the form that comes back.
  std::string serialized() const {
    std::string text;
    env.toStringQuestions(text);
    return text;
  }

  // Must stay declared before the iterator: members are built in this order and destroyed in
  // reverse, so the iterator is gone before the env it was made with.
  cairn_env env;
  std::unique_ptr<smdb_iterator> it;
  RowData* row = new RowData;
};

// The 4 is the column count; with inTable set it comes back as colspan="4" in the page. The row
// needs its questions from BuildConfirm or formFrom beforehand.
std::string questions_page(Request& r, bool inTable) {
  std::ostringstream out;
  CairnApi::DisplayQuestions(out, r.it.get(), r.row, inTable, 4);
  return out.str();
}

// The questions' texts and answer inputs, and where they stand.
TEST(WebQuestions, EachQuestionGetsItsSuffixSpacingAndInput) {
  in_kernel([] {
    memory_store hosts(smdb_table__tpHost);
    struct Case {
      const char* text;
      bool confirmation, yesno, echo, inTable;
      const char* prompt;  // text, suffix and spacing up to the "qid"
      const char* input;
    };
    // A confirmation without a question mark gets one appended: "Delete it" becomes "Delete it Do
    // you wish to continue?", while "Delete it?" stays as it is. A typed question ends in a single
    // colon, so "Name" and "Name:" both show "Name:". The yes/no question "Proceed" gets neither.
    // The last case has the characters that HTML must escape.
    const Case cases[] = {
        {"Delete it?", true, true, true, true, "Delete it?&nbsp;&nbsp;<INPUT type=\"hidden\" name=\"qid\"", "radio"},
        {"Delete it", true, true, true, true, "Delete it Do you wish to continue?&nbsp;&nbsp;<INPUT", "radio"},
        {"Delete it", true, true, true, false, "Delete it Do you wish to continue?<BR><BR><INPUT", "radio"},
        {"Name", false, false, true, true, "Name:&nbsp;&nbsp;<INPUT", "type=\"text\" name=\"qv\" size=\"15\""},
        {"Name:", false, false, true, false, "Name:&nbsp;<INPUT", "type=\"text\" name=\"qv\""},
        {"Secret", false, false, false, true, "Secret:&nbsp;&nbsp;<INPUT",
         "type=\"password\" name=\"qv\" size=\"15\">"},
        {"Proceed", false, true, true, true, "Proceed&nbsp;&nbsp;<INPUT", "radio"},
        {"a<b & \"c\"?", true, true, true, true, "a&lt;b &amp; &quot;c&quot;?&nbsp;&nbsp;", "radio"},
    };
    for (const Case& c : cases) {
      SCOPED_TRACE(c.text);
      // A new Request for each case, as questions pile up in env and an earlier one would show up
      // on the next page.
      Request r(smdb_table__tpHost);
      if (c.confirmation)
        r.confirm(c.text);
      else
        r.ask(c.text, c.yesno, c.echo);
      // Writes the questions of env into the row, from which the page is then drawn.
      CairnApi::BuildConfirm(r.it.get(), r.row);
      const std::string page = questions_page(r, c.inTable);
      EXPECT_TRUE(has(page, c.prompt)) << page;
      EXPECT_TRUE(has(page, c.input)) << page;
      EXPECT_TRUE(has(page, c.inTable ? "<TR><TD colspan=\"4\" bgcolor=\"#FFFFFF\"><FONT color=\"#CC9900\">"
                                      : "<BR><TABLE width=\"80%\">\n<TR align=\"center\">"))
          << page;
      // Parsing the page catches unbalanced or badly nested markup, which the substring checks
      // above would let through.
      const auto html = parseHtml(page);
      EXPECT_TRUE(html.errors.empty()) << page;
      EXPECT_NE(html.find("input", "name", "qenv"), nullptr);
    }
  });
}

TEST(WebQuestions, RadioPairsNeverShareANameAndLabelsReferToTheirOwnButtons) {
  in_kernel([] {
    memory_store hosts(smdb_table__tpHost);
    Request r(smdb_table__tpHost);
    r.confirm("First?");
    r.confirm("Second?");
    CairnApi::BuildConfirm(r.it.get(), r.row);
    // A generator that repeats itself: each number comes twice.
    static unsigned draws;
    // The counter is static because a lambda that captures nothing is needed for the function
    // pointer below; it is reset so that each run starts with the same numbers.
    draws = 0;
    auto* const real = CairnApi::questionRandom;
    // Yields 7, 7, 8, 8 and so on. A page that took one number per question without comparing it
    // with those in use would name both radio pairs alike, and the browser would then treat all
    // four buttons as one group.
    CairnApi::questionRandom = [] { return uint32_t(7 + draws++ / 2); };
    const std::string page = questions_page(r, true);
    // questionRandom is shared by the whole process, so it is put back before the first ASSERT_
    // that could leave the body early.
    CairnApi::questionRandom = real;
    const auto html = parseHtml(page);
    std::vector<std::string> names;
    for (const auto* input : html.all("input")) {
      if ((*input)["type"] != "radio") continue;
      const auto* label = html.find("label", "for", (*input)["id"]);
      EXPECT_NE(label, nullptr) << (*input)["id"];
      names.push_back((*input)["name"]);
    }
    // An ASSERT_, because the lines below index up to names[3]. Two questions with a yes and a no
    // button each make four; entries 0 and 1 belong to the first question, 2 and 3 to the second.
    ASSERT_EQ(names.size(), 4u) << page;
    EXPECT_EQ(names[0], names[1]);
    EXPECT_EQ(names[2], names[3]);
    EXPECT_NE(names[0], names[2]) << page;
    std::vector<std::string> ids;
    for (const auto* input : html.all("input"))
      if ((*input)["type"] == "radio") ids.push_back((*input)["id"]);
    // Ids are compared across all four buttons, unlike names, which the two buttons of a pair must
    // share: a label finds its button by id.
    for (size_t i = 0; i < ids.size(); ++i)
      for (size_t j = i + 1; j < ids.size(); ++j) EXPECT_NE(ids[i], ids[j]);
    // The yes button is the one preselected in a confirmation.
    EXPECT_TRUE(has(page, "value=\"yes\" checked id=")) << page;
    EXPECT_FALSE(has(page, "value=\"no\" checked")) << page;
  });
}

TEST(WebQuestions, RefusedAnswersAreAskedAgainEmptyAcceptedOnesNotAtAll) {
  in_kernel([] {
    memory_store hosts(smdb_table__tpHost);
    Request r(smdb_table__tpHost);
    r.ask("Name", false, true);
    r.ask("Port", false, true);
    // The owner took the name and refused the port.
    for (const auto& q : r.env.questions()) {
      q->answer = q->text == "Name" ? "alpha" : "99999";
      // The flag tells accepted from refused, not the presence of an answer: Port holds "99999"
      // here and still counts as unanswered.
      q->setFlag(qrelem::ANSWERED, q->text == "Name");
    }
    CairnApi::BuildConfirm(r.it.get(), r.row);
    EXPECT_EQ(r.row->confirm, 1);
    ASSERT_NE(r.row->qenv, nullptr);
    const std::string page = questions_page(r, true);
    const auto html = parseHtml(page);
    const auto qids = html.all("input");
    std::vector<std::string> asked;
    // Questions that are asked have a qid input each, so collecting these values gives the list of
    // questions the user sees; Name must be missing from it.
    for (const auto* input : qids)
      if ((*input)["name"] == "qid") asked.push_back((*input)["value"]);
    EXPECT_EQ(asked, std::vector<std::string>{"Port"}) << page;
    // Carried on: the accepted answer kept, the refused one emptied.
    Request back(smdb_table__tpHost);
    // A second Request plays the next web request. It receives nothing but the qenv value read
    // from the page, so whatever it restores must have travelled in that text.
    back.formFrom(html.find("input", "name", "qenv")->operator[]("value"));
    ASSERT_TRUE(WebCommon::RestoreQuestions(back.it.get(), back.row));
    // Both questions come back, though only Port was shown, and in the order they were asked:
    // front is Name, back is Port.
    ASSERT_EQ(back.env.questions().size(), 2u);
    EXPECT_EQ(back.env.questions().front()->answer, "alpha");
    EXPECT_EQ(back.env.questions().back()->answer, "");
    EXPECT_FALSE(has(page, "99999"));
  });
}

TEST(WebQuestions, OnlyAConfirmationAnsweredExactlyNoCancels) {
  in_kernel([] {
    memory_store hosts(smdb_table__tpHost);
    struct Case {
      bool confirmation;
      const char* answer;  // null: unanswered
      bool canceled;
    };
    // Canceling takes a confirmation and the exact answer "no". "No" with a capital, "yes" and a
    // missing answer let the action go on, and "no" typed into an ordinary question is just text.
    const Case cases[] = {
        {true, "no", true}, {true, "No", false}, {true, "yes", false}, {true, nullptr, false}, {false, "no", false}};
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.confirmation ? "confirmation " : "typed ") + (c.answer ? c.answer : "(none)"));
      Request r(smdb_table__tpHost);
      if (c.confirmation)
        r.confirm("Delete?");
      else
        r.ask("Word", false, true);
      // The questions make the round trip within one Request: the restore reads them from the
      // row's text, so they have to be put there first.
      r.formFrom(r.serialized());
      // For a null answer no pair is posted at all, which is different from posting an empty
      // value.
      if (c.answer) r.answer(c.confirmation ? "Delete?" : "Word", c.answer);
      ASSERT_TRUE(WebCommon::RestoreQuestionsAndAnswers(r.it.get(), r.row));
      EXPECT_EQ(CairnApi::ActionCanceled(r.it.get()), c.canceled);
    }
  });
}

TEST(WebQuestions, AnApplicationErrorFlagsTheRefusedFieldOrTheRow) {
  in_kernel([] {
    memory_store hosts(smdb_table__tpHost);
    struct Case {
      unsigned code;
      uint32_t invalidField;
      const char* text;
      bool fieldFlag, rowFlag;
    };
    // The field is flagged when three things hold together: code 35, a refused field among those
    // submitted, and a text of one line. Each later case breaks one of them, by a second line, by
    // field 3 which the row lacks, or by code 12, and the row is flagged instead.
    const Case cases[] = {
        {35, 1, "Port out of range", true, false},              // a submitted field, one line
        {35, 1, "Port out of range\nsee manual", false, true},  // two lines: a block of text
        {35, 3, "Note refused", false, true},                   // not submitted
        {12, 1, "Owner failed", false, true},
    };
    for (const Case& c : cases) {
      SCOPED_TRACE(c.text);
      Request r(smdb_table__tpHost);
      // Two fields are submitted so that refusing field 1 can be seen to leave field 2 unmarked;
      // the vector keeps this order, so fields[0] is field 1.
      r.field(1, "99999");
      r.field(2, "7");
      r.it->setInvalidField(c.invalidField);
      r.it->setResult(cairn_err(c.code));
      r.it->setMessageText(c.text);
      EXPECT_TRUE(CairnApi::BuildAppError(r.it.get(), r.row));
      ASSERT_NE(r.row->errorText, nullptr);
      EXPECT_STREQ(r.row->errorText, c.text);
      EXPECT_EQ(r.row->fieldError != 0, c.fieldFlag);
      EXPECT_EQ(r.row->rowError != 0, c.rowFlag);
      EXPECT_EQ(r.row->fields[0]->invalid != 0, c.fieldFlag);
      EXPECT_EQ(r.row->fields[1]->invalid, 0);
    }
  });
}

TEST(WebQuestions, AMessageIsKeptOnlyWhenTheOwnerSentOne) {
  in_kernel([] {
    memory_store hosts(smdb_table__tpHost);
    Request r(smdb_table__tpHost);
    // The planted text shows that a call without an owner's message returns false and leaves the
    // old one in place instead of clearing it.
    r.row->message = "earlier";
    EXPECT_FALSE(CairnApi::BuildMessage(r.it.get(), r.row));
    EXPECT_EQ(r.row->message, "earlier");
    r.it->setMessageText("Row saved; restart needed");
    EXPECT_TRUE(CairnApi::BuildMessage(r.it.get(), r.row));
    EXPECT_EQ(r.row->message, "Row saved; restart needed");
  });
}

// The outcome writers, whole, for the texts that matter.
TEST(WebQuestions, ErrorsAndMessagesAreWrittenEscapedInTheirFrame) {
  // These writers take just a stream, a text and the layout, so this test runs without a kernel or
  // an iterator.
  struct Case {
    bool error, inTable;
    const char* text;
    const char* html;
  };
  // In a table the output is one row spanning the given 3 columns; outside it brings its own table
  // of 80% width. A null error text and an empty message text are each replaced by a "No ... text
  // available." line, so the frame does not stand empty.
  const Case cases[] = {
      {true, true, "a<b",
       "<TR><TD colspan=\"3\" bgcolor=\"#FFFFFF\"><TABLE border=\"0\" cellspacing=\"0\" cellpadding=\"0\">\n<TR>"
       "<TD align=\"left\" bgcolor=\"#FFFFFF\"><FONT color=\"#CC0000\">Error:&nbsp;&nbsp;a&lt;b</FONT></TD>\n</TR>\n"
       "</TABLE>\n</TD>\n</TR>\n"},
      {true, false, nullptr,
       "<BR><TABLE width=\"80%\">\n<TR align=\"center\"><TD bgcolor=\"#FFFFFF\"><TABLE border=\"0\" cellspacing=\"0\" "
       "cellpadding=\"0\">\n<TR><TD align=\"left\" bgcolor=\"#FFFFFF\"><FONT color=\"#CC0000\">Error:&nbsp;&nbsp;No "
       "error text available.</FONT></TD>\n</TR>\n</TABLE>\n</TD>\n</TR>\n</TABLE>\n"},
      {false, true, "x & y",
       "<TR><TD colspan=\"3\" bgcolor=\"#FFFFFF\"><FONT color=\"#CC9900\">x &amp; y</FONT></TD>\n</TR>\n"},
      {false, false, "",
       "<BR><TABLE width=\"80%\">\n<TR align=\"center\"><TD bgcolor=\"#FFFFFF\"><FONT color=\"#CC9900\">No message "
       "text available.</FONT></TD>\n</TR>\n</TABLE>\n"},
  };
  for (const Case& c : cases) {
    std::ostringstream out;
    if (c.error)
      CairnApi::DisplayAppError(out, c.text, c.inTable, 3);
    else
      CairnApi::DisplayMessage(out, c.text, c.inTable, 3);
    EXPECT_EQ(out.str(), c.html);
  }
  // An error of several lines is laid out differently: the label gets a cell of its own and the
  // lines follow in the next cell as code, so "one" and "two" stay separate lines.
  std::ostringstream lines;
  CairnApi::DisplayAppError(lines, "one\ntwo", true, 2);
  EXPECT_TRUE(has(lines.str(), "<FONT color=\"#CC0000\">Error:&nbsp;&nbsp;</FONT></TD>\n<TD align=\"left\""))
      << lines.str();
  EXPECT_TRUE(has(lines.str(), "<CODE>one</CODE>")) << lines.str();
  EXPECT_TRUE(parseHtml(lines.str()).errors.empty()) << lines.str();
}

// Commands are registered before the lookup, which would otherwise find nothing. A failed lookup
// is just an EXPECT_, so the caller goes on with whatever command holds, null if it was not set.
const httpcmd_arg* command_of(const char* cmd) {
  register_commands();
  const httpcmd_arg* command = nullptr;
  const httpcmd_show* view = nullptr;
  EXPECT_TRUE(WebCommon::LookupHttpCommand(cmd, "", &command, &view));
  return command;
}

TEST(WebQuestions, AGoneRowShowsItsKeysNotAvailableAndRowNotFound) {
  in_kernel([] {
    memory_store hosts(smdb_table__tpHost), services(smdb_table__tpSvc);
    const httpcmd_arg* host = command_of("vSwitch tpHost");
    Request r(smdb_table__tpHost);
    // This sets the key without fetching a row, and the test stores no row "gone"; the key is all
    // there is to show.
    r.it->setKeysUsingRowId("gone", ";");
    std::ostringstream out;
    CairnApi::DisplayRowNotFoundModify(out, host, r.it.get(), r.row, -1);
    const std::string first = out.str();
    // The function writes bare table rows, so the test wraps them in a table before parsing;
    // otherwise the parser would see rows outside of one.
    const auto html = parseHtml("<TABLE>" + first + "</TABLE>");
    EXPECT_TRUE(html.errors.empty()) << first;
    EXPECT_EQ(html.all("th").size(), 4u) << first;  // name, port, tags, note
    EXPECT_TRUE(has(first, ">gone<")) << first;
    size_t na = 0;
    // Of the four columns the key shows "gone", which leaves 4 - 1 = 3 cells to read N/A.
    for (size_t at = first.find(">N/A<"); at != std::string::npos; at = first.find(">N/A<", at + 1)) ++na;
    EXPECT_EQ(na, 3u) << first;
    EXPECT_TRUE(has(first, "colspan=\"4\"")) << first;
    EXPECT_TRUE(has(first, "Error:&nbsp;&nbsp;Row not found")) << first;
    CairnApi::DisplayRowNotFoundCopy(out, host, r.it.get(), r.row, -1);
    // Both calls write to the same stream, so the part of the second starts where the first ended.
    // It must not bring the headings again.
    const std::string second = out.str().substr(first.size());
    EXPECT_FALSE(has(second, "<TH")) << second;
    EXPECT_TRUE(has(second, "Row not found")) << second;

    const httpcmd_arg* svc = command_of("vSwitch tpSvc");
    Request s(smdb_table__tpSvc);
    s.it->setKeysUsingRowId("web", ";");
    std::ostringstream typed;
    // With 1 as the last argument, where the calls above pass -1, the key is the sole column: one
    // heading, no N/A cell and a span of 1.
    CairnApi::DisplayRowNotFoundModify(typed, svc, s.it.get(), s.row, 1);
    const auto keys = parseHtml("<TABLE>" + typed.str() + "</TABLE>");
    EXPECT_EQ(keys.all("th").size(), 1u) << typed.str();
    EXPECT_FALSE(has(typed.str(), "N/A")) << typed.str();
    EXPECT_TRUE(has(typed.str(), "colspan=\"1\"")) << typed.str();
  });
}

// --- Feedback and the questions across requests

TEST(WebFeedback, TheBoxTellsSuccessOrFailureAndShowsTheDetailSafely) {
  struct Case {
    int kind;
    const char* message;
    const char* detail;
    const char* expect;  // part of the box
    const char* absent;
    size_t boxes;
  };
  // The message is taken as finished HTML and the detail as plain text: bold markup in the message
  // stays markup, while a<b in the detail is written a&lt;b. A detail of several lines goes into a
  // text area. A box without detail has one div, a box with detail two.
  const Case cases[] = {
      {WebCommon::FB_SUCCESS, "No rows were selected.", "", "<B>Success!</B>", "f_icon", 1},
      {WebCommon::FB_SUCCESS, "m", "", "src=\"/images/msg/s_icon.gif\" alt=\"\" title=\"\"", "TEXTAREA", 1},
      {7, "m", "", "src=\"/images/msg/f_icon.gif\"", "Success", 1},
      {7, "m", "", "<B>Failure!</B>", "s_icon", 1},
      {1, "m", "a<b & c", "a&lt;b &amp; c", "a<b", 2},
      {1, "m", "line one\nline two", "<TEXTAREA", "line one\nline two</TD>", 2},
      {0, "<B>ours</B>", "", "bgcolor=\"#FFFFFF\"><B>ours</B></TD>", "&lt;B&gt;", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.message) + "|" + c.detail);
    const std::string box = WebCommon::makeFeedbackHelper(c.kind, c.message, c.detail);
    EXPECT_TRUE(has(box, c.expect)) << box;
    EXPECT_FALSE(has(box, c.absent)) << box;
    const auto html = parseHtml(box);
    EXPECT_TRUE(html.errors.empty()) << (html.errors.empty() ? "" : html.errors[0]) << box;
    EXPECT_EQ(html.all("div").size(), c.boxes) << box;
  }
  const std::string box = WebCommon::makeFeedbackHelper(0, "No rows were selected.", "");
  // The loop above looks at fragments; here whole cells are compared, since spans and sizes have
  // to fit together for the box to keep its shape.
  EXPECT_TRUE(has(box,
                  "<TR valign=\"middle\"><TD colspan=\"3\" align=\"center\" height=\"60\" "
                  "bgcolor=\"#FFFFFF\">No rows were selected.</TD>\n</TR>\n"))
      << box;
  EXPECT_TRUE(has(box, "<TD width=\"45\" rowspan=\"2\"></TD>\n<TD width=\"78\" height=\"67\" bgcolor=\"#FFFFFF\">"))
      << box;
}

TEST(WebFeedback, QuestionsComeBackWithTheirAnswersOnlyFromAWholeText) {
  in_kernel([] {
    memory_store hosts(smdb_table__tpHost);
    Request sent(smdb_table__tpHost);
    sent.ask("Name", false, true);
    sent.confirm("Sure?");
    const std::string qenv = sent.serialized();

    Request none(smdb_table__tpHost);
    // A stale question and a pushed text are planted in env, while the row has no qenv. Both
    // restores must return false, and the old state must be gone afterwards so that it cannot pass
    // for this request's.
    none.ask("stale", false, true);
    none.env.pushText = "pushed";
    EXPECT_FALSE(WebCommon::RestoreQuestions(none.it.get(), none.row));
    EXPECT_FALSE(WebCommon::RestoreQuestionsAndAnswers(none.it.get(), none.row));
    EXPECT_TRUE(none.env.questions().empty());
    EXPECT_EQ(none.env.pushText, "");

    Request twice(smdb_table__tpHost);
    twice.formFrom(qenv);
    // When a qid is posted twice the last value wins, so Name ends up as "second". A qid that
    // matches no question is dropped: the count stays 2, and "Sure?", which got no answer, stays
    // empty.
    twice.answer("Name", "first");
    twice.answer("Name", "second");
    twice.answer("Nobody asked", "x");
    ASSERT_TRUE(WebCommon::RestoreQuestionsAndAnswers(twice.it.get(), twice.row));
    ASSERT_EQ(twice.env.questions().size(), 2u);
    EXPECT_EQ(twice.env.questions().front()->answer, "second");
    EXPECT_EQ(twice.env.questions().back()->answer, "");
    EXPECT_STREQ(twice.row->qenv, qenv.c_str());  // the form's text is left whole

    // A text that does not read whole: no question at all, no answer applied.
    for (const std::string& bad : {qenv.substr(0, qenv.size() - 3), std::string("zz"), qenv + "K"}) {
      SCOPED_TRACE(bad);
      // The three bad texts are a good one short of its last 3 characters, one that is no such
      // text at all, and a good one with a character too many. Even the first question, intact in
      // the cut text, must not survive.
      Request cut(smdb_table__tpHost);
      cut.formFrom(bad);
      cut.answer("Name", "x");
      EXPECT_FALSE(WebCommon::RestoreQuestionsAndAnswers(cut.it.get(), cut.row));
      EXPECT_TRUE(cut.env.questions().empty());
      std::ostringstream page;
      // The row still holds the bad text when the page is drawn, so the display must not offer a
      // question from it either.
      CairnApi::DisplayQuestions(page, cut.it.get(), cut.row, true, 2);
      EXPECT_FALSE(has(page.str(), "name=\"qid\"")) << page.str();
    }
  });
}

// --- The copy, modify and delete forms shown again after their commits

size_t count(const std::string& text, const std::string& part) {
  size_t n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

// One form row as a commit leaves it.
struct Row {
  const char* rowId;
  std::vector<std::pair<uint32_t, const char*>> fields;
  // Selects what make_row sets on the row; APPLIED, the default, leaves it without error, question
  // or message.
  enum { APPLIED, FIELD_ERROR, APP_ERROR, QUESTION, MESSAGE } outcome = APPLIED;
  // May be null for APPLIED and FIELD_ERROR; the other outcomes use it unchecked, so they must
  // supply a text.
  const char* text = nullptr;  // error text or message
  uint32_t refused = 0;        // the refused field (FIELD_ERROR)
};

// A redisplay of `rows` for the command, as the frame calls it.
struct Redisplay {
  // The order matters: registering precedes the lookup, the lookup supplies the table for the
  // iterator, and make_row needs the iterator to write questions. An unknown cmd would fail the
  // expectation and then be dereferenced, so tests must name registered commands.
  Redisplay(const char* cmd, const std::vector<Row>& given) : env(true, CAIRN_APP_HTTP) {
    register_commands();
    EXPECT_TRUE(WebCommon::LookupHttpCommand(cmd, "", &command, &view));
    it.reset(command->table->makeIterator(&env));
    cmdText = strdup(cmd);
    for (const Row& g : given) rows.push_back(make_row(g));
    // The request refers to cmdText and rows of this object, which is why the object must outlive
    // each page call and cannot be copied.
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
      // The old value differs from each value the tests submit, so a page that showed it in place
      // of the submitted one would fail their checks.
      f->oldValue = strdup("old");
      // Marks just the refused field, and just for FIELD_ERROR; refused defaults to 0, which is
      // also a real field id, so the outcome has to be tested as well.
      f->invalid = g.outcome == Row::FIELD_ERROR && fx == g.refused;
      row->fields.push_back(f);
    }
    if (g.outcome == Row::FIELD_ERROR) {
      row->fieldError = 1;
      // A field error may come without a text, as row h5 does below; errorText then keeps its
      // initial value.
      if (g.text) row->errorText = strdup(g.text);
    }
    if (g.outcome == Row::APP_ERROR) {
      row->rowError = 1;
      row->errorText = strdup(g.text);
    }
    if (g.outcome == Row::QUESTION) {
      // All rows share one env. The question is recorded there, written into this row by
      // BuildConfirm and then cleared, or the next row with a question would carry this one too.
      env.confirm(g.text, 0, 0);
      CairnApi::BuildConfirm(it.get(), row);
      env.clearQuestions();
    }
    if (g.outcome == Row::MESSAGE) row->message = g.text;
    return row;
  }

  // Calls the copy, modify or delete redisplay through their common signature. The response kind
  // is passed in as kResponsePage and not handed on to the test.
  std::string page(CairnApi::PageOperation op) {
    std::ostringstream out;
    HttpResponse response = kResponsePage;
    op(&request, it.get(), out, command, view, &response);
    return out.str();
  }

  // Comes before the iterator for the same reason as in Request: the iterator is made with its
  // address and has to be destroyed first.
  cairn_env env;
  const httpcmd_arg* command = nullptr;
  const httpcmd_show* view = nullptr;
  std::unique_ptr<smdb_iterator> it;
  char* cmdText;
  RowList rows;
  wwwCommon request{};
};

// Returns "(none)" for a missing input, so a test can tell it from an input with an empty value.
std::string input_value(const test::HtmlPage& html, const char* name) {
  const auto* input = html.find("input", "name", name);
  return input ? (*input)["value"] : "(none)";
}

// The page's HTML faults, but the bar's link target that each bar repeats.
std::vector<std::string> page_errors(const std::string& page) {
  std::vector<std::string> errors = parseHtml(page).errors;
  std::erase_if(errors, [](const std::string& e) { return e.find("ID skip2content already defined") != e.npos; });
  return errors;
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
      // One title cell and four column headings (name, port, tags, note) make 5.
      EXPECT_EQ(count(page, "<TH"), 5u) << page;  // the title and the heading row alone
      expect_button(page, "show", "OK");
      EXPECT_EQ(page_errors(page), std::vector<std::string>{});
    }
    {
      // A row with a question is shown disabled, and browsers do not send disabled inputs. Its
      // values must therefore also stand in hidden inputs, once each, or the answer would come
      // back without the row it belongs to.
      Redisplay asked("vSwitch tpHost", {{"__KEY_NA__", {{0, "h9"}, {1, "80"}}, Row::QUESTION, "Copy it?"}});
      const std::string page = asked.page(CairnApi::CopyError);
      const auto html = parseHtml(page);
      EXPECT_EQ(page_errors(page), std::vector<std::string>{});
      EXPECT_EQ(count(page, "type=\"hidden\" name=\"fv\" value=\"h9\""), 1u) << page;  // carried
      EXPECT_EQ(count(page, "type=\"hidden\" name=\"fv\" value=\"80\""), 1u) << page;
      EXPECT_EQ(count(page, " disabled>"), 2u) << page;
      EXPECT_EQ(input_value(html, "qid"), "Copy it?");
      expect_button(page, "commitCopy", "Submit");
      EXPECT_TRUE(has(page, "onLoad=\"loadImages();setFocusFirst();\"")) << page;
    }
    {
      // A row with a message is finished. It is shown disabled and without hidden copies, so
      // nothing of it is posted again, and the button leads back to the table instead of
      // committing.
      Redisplay told("vSwitch tpHost", {{"__KEY_NA__", {{0, "h9"}, {1, "80"}}, Row::MESSAGE, "Copied; <restart>"}});
      const std::string page = told.page(CairnApi::CopyError);
      for (const char* carried : {"rid", "fid", "fv"})
        EXPECT_FALSE(has(page, std::string("type=\"hidden\" name=\"") + carried + "\"")) << carried << page;
      EXPECT_EQ(count(page, " disabled>"), 2u) << page;
      EXPECT_TRUE(has(page, "Copied; &lt;restart&gt;")) << page;
      expect_button(page, "show", "OK");
    }
  });
}

TEST(ErrorRedisplay, SeveralRowsComeByOutcomeThenInFormOrder) {
  in_kernel([] {
    memory_store hosts(smdb_table__tpHost);
    // The form order runs nearly opposite to the expected one: message, question, row error,
    // applied, then two field errors. The page must show the field errors first, h5 before h6 as
    // in the form, then the row error, the question and the message.
    Redisplay several("vSwitch tpHost", {
                                            {"h1", {{0, "m1"}, {1, "1"}}, Row::MESSAGE, "told one"},
                                            {"h2", {{0, "q2"}, {1, "2"}}, Row::QUESTION, "Sure?"},
                                            {"h3", {{0, "a3"}, {1, "3"}}, Row::APP_ERROR, "refused three"},
                                            {"h4", {{0, "n4"}, {1, "4"}}, Row::APPLIED},
                                            {"h5", {{0, "f5"}, {1, "x"}, {3, "y"}}, Row::FIELD_ERROR, nullptr, 3},
                                            {"h6", {{0, "f6"}, {1, "z"}}, Row::FIELD_ERROR, "bad port", 1},
                                        });
    const std::string page = several.page(CairnApi::CopyError);
    EXPECT_EQ(page_errors(page), std::vector<std::string>{});
    std::vector<size_t> at;
    for (const char* mark : {"f5", "f6", "refused three", "Sure?", "told one"}) at.push_back(page.find(mark));
    // Checked before the comparison because npos is the largest size_t: a missing last mark would
    // otherwise pass as standing at the end.
    for (size_t i = 0; i < at.size(); ++i) ASSERT_NE(at[i], std::string::npos) << i << page;
    for (size_t i = 1; i < at.size(); ++i) EXPECT_LT(at[i - 1], at[i]) << i;
    EXPECT_FALSE(has(page, "n4")) << page;                                    // applied without comment
    // The four are h2, h3, h5 and h6. Although the rows came in with identifiers of their own, a
    // copy sends the placeholder, as the new row has no key yet.
    EXPECT_EQ(count(page, "name=\"rid\" value=\"__KEY_NA__\""), 4u) << page;  // not the message's row
    // The focus goes to the first refused field on the page, field 3 of h5, and not to field 1 of
    // h6.
    EXPECT_TRUE(has(page, "onLoad=\"loadImages();setFocusIdValue('fid','3');\"")) << page;
    EXPECT_TRUE(has(page, "bad port")) << page;
    // One row that still needs an answer or a correction is enough for Submit, even with a
    // finished row on the page.
    expect_button(page, "commitCopy", "Submit");
  });
}

TEST(ErrorRedisplay, AModifyCarriesTheRowIdentifierItsTableHas) {
  in_kernel([] {
    memory_store hosts(smdb_table__tpHost), globals(smdb_table__tpGlobal);
    {
      // The table has no key, so its row is identified by a fixed marker. The fields are given as
      // 1, then 0, and the refused one is 0, which shows that id 0 is not mistaken for "no field"
      // when the focus is set.
      Redisplay keyless("switchServices tpGlobal", {{"__NO_KEY__", {{1, "hi"}, {0, "x"}}, Row::FIELD_ERROR, "no", 0}});
      const std::string page = keyless.page(CairnApi::ModifyError);
      EXPECT_TRUE(has(page, "Modify - Global settings")) << page;
      EXPECT_EQ(count(page, "name=\"rid\" value=\"__NO_KEY__\""), 2u) << page;  // first row, and field 0
      EXPECT_TRUE(has(page, "setFocusIdValue('fid','0');")) << page;
      expect_button(page, "commitModify", "Submit");
    }
    {
      // Unlike a copy, a modify has to reach the same row again, so each row keeps its own
      // identifier, shown as text and carried beside it in a hidden input.
      Redisplay keyed("vSwitch tpHost",
                      {{"h1", {{1, "81"}}, Row::APP_ERROR, "busy"}, {"h2", {{1, "82"}}, Row::QUESTION, "Really?"}});
      const std::string page = keyed.page(CairnApi::ModifyError);
      EXPECT_EQ(page_errors(page), std::vector<std::string>{});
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
    // The http row comes first in the form, so the ftp section standing first on the page cannot
    // come from the form order. Field 1 holds the type that decides the section.
    Redisplay two("vSwitch tpSvc", {{"__KEY_NA__", {{0, "web"}, {1, "http"}, {2, "/x"}}, Row::APP_ERROR, "no web"},
                                    {"__KEY_NA__", {{0, "files"}, {1, "ftp"}, {2, "21"}}, Row::APP_ERROR, "no ftp"}});
    const std::string page = two.page(CairnApi::CopyError);
    EXPECT_EQ(page_errors(page), std::vector<std::string>{});
    const size_t ftp = page.find("Copy - FTP services"), http = page.find("Copy - HTTP services");
    ASSERT_NE(ftp, std::string::npos) << page;
    ASSERT_NE(http, std::string::npos) << page;
    EXPECT_LT(ftp, http) << page;  // "ftp" before "http"
    // Each error has to stand below the title of its own section, not be gathered at the top.
    EXPECT_LT(ftp, page.find("no ftp"));
    EXPECT_LT(http, page.find("no web"));
    // The type is sent back with the row, so that the next request can tell which view the row
    // belongs to.
    EXPECT_TRUE(has(page, "name=\"fv\" value=\"http\"")) << page;
    EXPECT_TRUE(has(page, "name=\"fv\" value=\"ftp\"")) << page;
    expect_button(page, "commitCopy", "Submit");

    // The type "gopher" fits no section. The row's error must still reach the page, as a redisplay
    // that walked through the views alone would lose it.
    Redisplay unknown("vSwitch tpSvc", {{"__KEY_NA__", {{0, "odd"}, {1, "gopher"}}, Row::APP_ERROR, "gopher refused"}});
    EXPECT_TRUE(has(unknown.page(CairnApi::ModifyError), "gopher refused")) << "a type no view has";
  });
}

TEST(ErrorRedisplay, ADeleteOffersSubmitOnlyForQuestions) {
  in_kernel([] {
    memory_store hosts(smdb_table__tpHost);
    {
      // A refused delete leaves nothing to send again, so the page has no row identifier and just
      // leads back to the table. The row has no fields, since a delete names rows by identifier.
      Redisplay refused("vSwitch tpHost", {{"h1", {}, Row::APP_ERROR, "in use"}});
      const std::string page = refused.page(CairnApi::RemoveError);
      EXPECT_TRUE(has(page, "Delete - Hosts")) << page;
      EXPECT_TRUE(has(page, "in use")) << page;
      EXPECT_FALSE(has(page, "name=\"rid\"")) << page;
      EXPECT_FALSE(has(page, "/cgi/help")) << page;
      expect_button(page, "show", "OK");
    }
    {
      // The question keeps the delete open: the identifier travels along so that the answer finds
      // its row, and Submit repeats the "delete" act.
      Redisplay asked("vSwitch tpHost", {{"h2", {}, Row::QUESTION, "Delete h2?"}});
      const std::string page = asked.page(CairnApi::RemoveError);
      EXPECT_EQ(page_errors(page), std::vector<std::string>{});
      EXPECT_TRUE(has(page, "name=\"rid\" value=\"h2\"")) << page;
      EXPECT_TRUE(has(page, "Delete h2?")) << page;
      expect_button(page, "delete", "Submit");
    }
  });
}

}  // namespace
}  // namespace cairn
