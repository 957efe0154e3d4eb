// The form parser's rows, fields, questions and limits: one table of posted
// texts and what they give, the clean-ups, hostile texts and the frees
// (left to the sanitizer preset to find a leak).
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "cairn/webbroker/attr_val_parser.h"

namespace cairn {
namespace {

// Quotes keep an empty text, shown as '', apart from a null pointer, shown as null. Several cases
// differ in just that.
std::string text_or_null(const char* text) { return text ? "'" + std::string(text) + "'" : "null"; }

// The rows as "rid:<id>{<fid>=<new>/<old>,...}[<qid>=<answer>,...]" and the
// limits as "<lid>=<value>".
std::string described(const RowList& rows) {
  std::string out;
  for (const RowData* row : rows) {
    out += "rid:" + text_or_null(row->rowId) + "{";
    for (const FieldData* field : row->fields)
      out += std::to_string(field->fieldId) + "=" + text_or_null(field->fieldValue) + "/" +
             text_or_null(field->oldValue) + ",";
    out += "}[";
    for (const QuestionData* question : row->questions)
      out += text_or_null(question->qid) + "=" + text_or_null(question->value) + ",";
    out += "]";
    // Written only when set, so the expected texts of rows without a qenv need no mark for it.
    if (row->qenv) out += "q:" + text_or_null(row->qenv);
    out += " ";
  }
  return out;
}
std::string described(const LimitList& limits) {
  std::string out;
  for (const LimitData* limit : limits)
    out += std::to_string(limit->limitId) + "=" + text_or_null(limit->limitValue) + " ";
  return out;
}

// An answer of 0 does not mean empty lists: what was read before the failing item stays there, and
// the cases pin that remainder too.
TEST(FormParser, RowsFieldsQuestionsAndLimitsOfAPostedForm) {
  struct Case {
    const char* text;
    int answer;
    const char* rows;
    const char* filters;
    const char* monitors;
  };
  // An empty fv does not replace an earlier one, so "a", "", "b" gives 'b' and "a", "" keeps 'a'.
  // The _multi_ forms join with a semicolon and skip empties. A rid repeating the previous id
  // makes a new row only if fields follow it. An empty lv or mv drops its item and is accepted,
  // but a missing one is refused and leaves a null value. A second qv or qenv is refused and the
  // first kept. Malformed escapes such as "%zz" stay as typed, while "%00" is refused.
  const Case cases[] = {
      {"rid=1&fid=3&fv=a&fv=&fv=b", 1, "rid:'1'{3='b'/null,}[] ", "", ""},
      {"rid=1&fid=3&fv=a&fv=", 1, "rid:'1'{3='a'/null,}[] ", "", ""},
      {"rid=1&fid=3&_multi_fv=a&_multi_fv=b", 1, "rid:'1'{3='a;b'/null,}[] ", "", ""},
      {"rid=1&fid=3&_multi_fv=&_multi_fv=b", 1, "rid:'1'{3='b'/null,}[] ", "", ""},
      {"rid=1&fid=3&ov=x&ov=y&fv=%41+b", 1, "rid:'1'{3='A b'/'y',}[] ", "", ""},
      {"rid=7&rid=7&rid=8", 1, "rid:'7'{}[] rid:'8'{}[] ", "", ""},
      {"rid=7&fid=1&fv=x&rid=7&fid=1&fv=y", 1, "rid:'7'{1='x'/null,}[] rid:'7'{1='y'/null,}[] ", "", ""},
      {"rid=7&rid=7&fid=1&fv=y&rid=7", 1, "rid:'7'{}[] rid:'7'{1='y'/null,}[] ", "", ""},
      {"fid=3&fv=x&lid=1&lv=y", 0, "", "", ""},  // a field of no row
      {"rid=1&fv=x", 0, "rid:'1'{}[] ", "", ""},
      {"rid=1&ov=x", 0, "rid:'1'{}[] ", "", ""},
      {"rid=1&fid=x3", 0, "rid:'1'{}[] ", "", ""},
      {"rid=1&fid=12345678901234567890", 0, "rid:'1'{}[] ", "", ""},
      {"rid=1&qid=q1&qv1=yes&qid=q2&qvx=no", 1, "rid:'1'{}['q1'='yes','q2'='no',] ", "", ""},
      {"rid=1&qid=q1", 0, "rid:'1'{}['q1'=null,] ", "", ""},
      {"rid=1&qid=q1&qv=a&qv=b", 0, "rid:'1'{}['q1'='a',] ", "", ""},
      {"rid=1&qv=a", 0, "rid:'1'{}[] ", "", ""},
      {"rid=1&qenv=e&qenv=f", 0, "rid:'1'{}[]q:'e' ", "", ""},
      {"lid=2&lv=", 1, "", "", ""},
      {"lid=2", 0, "", "2=null ", ""},
      {"lid=2&lv=a&lid=3&_multi_lv=b&_multi_lv=c", 1, "", "2='a' 3='b;c' ", ""},
      {"lv=a&lid=2", 0, "", "", ""},
      {"mid=4&mv=x&mid=5&mv=", 1, "", "", "4='x' "},
      {"mid=4", 0, "", "", "4=null "},
      {"rid=1&fid=2&fv=a&lid=2&lv=b&mid=3&mv=c&other=1", 1, "rid:'1'{2='a'/null,}[] ", "2='b' ", "3='c' "},
      {"x=1&y=2", 1, "", "", ""},
      {"xrid=1&fid=2", 1, "", "", ""},  // no row item: nothing is read
      {"rid=1&fid=2&fv=a%00b", 0, "rid:'1'{2=null/null,}[] ", "", ""},
      {"rid=1&fid=2&fv=%zz%4", 1, "rid:'1'{2='%zz%4'/null,}[] ", "", ""},
      {"rid=a%3Bb&fid=0&fv=%", 1, "rid:'a;b'{0='%'/null,}[] ", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    RowList rows;
    LimitList filters, monitors;
    EXPECT_EQ(AttrValParser::Parse(c.text, {}, rows, filters, monitors), c.answer);
    EXPECT_EQ(described(rows), c.rows);
    EXPECT_EQ(described(filters), c.filters);
    EXPECT_EQ(described(monitors), c.monitors);
    // Freed after failed parses as well, because the partly filled lists own what was read. Free
    // must also leave the lists empty.
    AttrValParser::Free({}, &rows, &filters, &monitors);
    EXPECT_TRUE(rows.empty() && filters.empty() && monitors.empty());
  }
}

// Without a list, its items are not read, so nothing can be missing.
TEST(FormParser, ItemsOfAListNotGivenAreIgnored) {
  LimitList filters;
  RowList rows;
  // With a row list this text is refused for its field without a row; here the row list is null,
  // so the field is passed over and the limit is still read.
  EXPECT_EQ(AttrValParser::ParseHelper("fid=3&fv=x&lid=1&lv=y", {}, nullptr, &filters, nullptr), 1);
  EXPECT_EQ(described(filters), "1='y' ");
  AttrValParser::Free(filters);
  // The "mid=2" has no value and would be refused if a monitor list were given.
  EXPECT_EQ(AttrValParser::Parse("rid=1&fid=1&fv=a&mid=2", {}, rows, filters), 1) << "no monitor list";
  EXPECT_EQ(described(rows), "rid:'1'{1='a'/null,}[] ");
  AttrValParser::Free(rows);
  // With no row list, the question without an answer goes unnoticed too.
  EXPECT_EQ(AttrValParser::ParseHelper("rid=1&qid=q", {}, nullptr, nullptr, nullptr), 1);
}

TEST(FormParser, ARefusedAttributeParsesNoRow) {
  char* cmd = nullptr;
  char* act = nullptr;
  // Each entry pairs a name with the address of the pointer that receives its value, so the
  // pointers must outlive the list.
  const AttrRequestList attrs = {{"cmd", &cmd}, {"act", &act}};
  RowList rows;
  LimitList filters;
  // An empty cmd is refused, which stops the rows from being read, yet act is still filled in and
  // has to be freed.
  EXPECT_EQ(AttrValParser::Parse("cmd=&act=modify&rid=1&fid=1&fv=a", attrs, rows, filters), 0);
  EXPECT_STREQ(act, "modify") << "looked up all the same";
  EXPECT_TRUE(rows.empty());
  AttrValParser::Free(attrs, &rows, &filters);
  EXPECT_EQ(AttrValParser::Parse("cmd=a%00b&act=modify", attrs), 0) << "a value cut at a NUL";
  AttrValParser::Free(attrs);
  // The value can sit in the name, as image buttons post it: "actDelete.x=5" gives act the text
  // "Delete", and the coordinates 5 and 7 are ignored. The cmd is absent here rather than empty,
  // and that is accepted.
  EXPECT_EQ(AttrValParser::Parse("a=1&actDelete.x=5&actDelete.y=7&rid=1", attrs, rows, filters), 1);
  EXPECT_STREQ(act, "Delete");
  EXPECT_EQ(described(rows), "rid:'1'{}[] ");
  AttrValParser::Free(attrs, &rows, &filters);
  // Free resets the pointers it released, so the same attribute list could be used for several
  // parses above.
  EXPECT_EQ(cmd, nullptr);
  EXPECT_EQ(act, nullptr);
}

TEST(FormParser, CleanUpsOfRowsAndLimitsAndTheLookups) {
  RowList rows;
  LimitList filters;
  // Field 1 has only an old value, field 2 only a new one, field 3 both and field 4 neither. Row 3
  // has a question and no fields.
  ASSERT_EQ(AttrValParser::Parse("rid=1&fid=1&ov=o&fid=2&fv=n&fid=3&ov=x&fv=y&rid=2&fid=4&rid=3&qid=q&qv=a", {}, rows,
                                 filters),
            1);
  EXPECT_EQ(AttrValParser::CheckRows(rows), 1);
  // The clean-up drops fields without a new value, which leaves row 2 empty, so it goes too; row 3
  // stays for its question. A missing old value becomes an empty text.
  EXPECT_EQ(described(rows), "rid:'1'{2='n'/'',3='y'/'x',}[] rid:'3'{}['q'='a',] ");
  // The lookup returns the list's own element, not a copy. Field 3 is at index 1 now that field 1
  // is gone.
  EXPECT_EQ(AttrValParser::getFieldDataFromList(rows[0]->fields, 3), rows[0]->fields[1]);
  EXPECT_EQ(AttrValParser::getFieldDataFromList(rows[0]->fields, 1), nullptr);
  EXPECT_EQ(AttrValParser::getFieldValueFromRow(rows[0], 2), "n");
  EXPECT_EQ(AttrValParser::getFieldValueFromRow(rows[0], 9), "");
  AttrValParser::Free(rows);

  // The limit with the empty value is dropped during parsing, but the two with id 1 both stay, and
  // the lookup returns the first.
  ASSERT_EQ(AttrValParser::Parse("lid=1&lv=a&lid=2&lv=&lid=1&lv=b", {}, rows, filters), 1);
  EXPECT_EQ(described(filters), "1='a' 1='b' ");
  EXPECT_EQ(AttrValParser::getLimitDataFromList(filters, 1), filters[0]);
  EXPECT_EQ(AttrValParser::getLimitDataFromList(filters, 2), nullptr);
  // The list takes over this object, and Free releases it with the rest. Having no value, it makes
  // CheckLimits answer 0.
  filters.push_back(new LimitData{5});
  EXPECT_EQ(AttrValParser::CheckLimits(filters), 0);
  AttrValParser::Free(filters);

  char* owned = nullptr;
  // Starts from a null pointer, so the first call has to allocate.
  AttrValParser::Replace(&owned, "abcdef");
  char* const first = owned;
  AttrValParser::Replace(&owned, "xyz");
  EXPECT_EQ(owned, first) << "a shorter text keeps the buffer";
  EXPECT_STREQ(owned, "xyz");
  // Ten digits, longer than the six characters stored first, so the old buffer cannot simply be
  // assumed to fit. The result is released with std::free, as its owner must do.
  AttrValParser::Replace(&owned, 4294967295u);
  EXPECT_STREQ(owned, "4294967295");
  std::free(owned);
}

TEST(FormParser, HostileFormsAnswerWithoutHarm) {
  // Grows to just over 64 KiB, which takes 13108 repeats of the five characters.
  std::string manyRows;
  while (manyRows.size() < 64 * 1024) manyRows += "rid=&";
  struct Case {
    std::string text;
    int answer;
    size_t rows;
  };
  // Only the first "=" splits an item: "rid==" gives the id "=", and "fid==1" gives "=1", which is
  // no number and is refused. A name without "=" is skipped, not treated as an empty value.
  const Case cases[] = {
      {manyRows, 1, 1},  // every row the same empty id
      {"rid=1&fid=" + std::string(20, '9'), 0, 1},
      {"&&&&", 1, 0},
      {"=", 1, 0},
      {"rid&fid&fv&lid", 1, 0},  // names without "=": no row item
      {"rid=1&fid&fv", 1, 1},
      {"rid=1&fid=1&fv=" + std::string(70000, 'v'), 1, 1},
      {"rid==&fid==1", 0, 1},
  };
  for (const Case& c : cases) {
    // Cuts the trace to 40 characters, since some texts run to tens of thousands.
    SCOPED_TRACE(c.text.substr(0, 40));
    RowList rows;
    LimitList filters, monitors;
    char* act = nullptr;
    const AttrRequestList attrs = {{"act", &act}};
    EXPECT_EQ(AttrValParser::Parse(c.text.c_str(), attrs, rows, filters, monitors), c.answer);
    EXPECT_EQ(rows.size(), c.rows);
    // The clean-ups run on the remains of refused forms as well. Their answers do not matter here,
    // just that they cope with half-read rows and that the lists can still be freed.
    AttrValParser::CheckRows(rows);
    AttrValParser::CheckLimits(filters);
    AttrValParser::CheckQuestions(rows);
    AttrValParser::Free(attrs, &rows, &filters, &monitors);
  }
}

}  // namespace
}  // namespace cairn
