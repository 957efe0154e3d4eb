// A submitted row's outcome when its management request did not simply
// succeed: the owner's questions, its refusal of a field or of the row, or
// its message, kept in the row's form record and written back into the
// page that shows the row again; and the row of a row to modify or copy
// that no longer exists.

#include <cstdlib>
#include <cstring>
#include <ostream>
#include <random>
#include <string>
#include <string_view>
#include <unordered_set>

#include "cairn/httpd/httpcmd_arg.h"
#include "cairn/smdb/cairn_env.h"
#include "cairn/smdb/htmlform.h"
#include "cairn/smdb/mltext.h"
#include "cairn/smdb/page_writer.h"
#include "cairn/smdb/qrelem.h"
#include "cairn/smdb/smdb_iterator.h"
#include "cairn/smdb/smdb_table.h"
#include "cairn/webbroker/attr_val_parser.h"
#include "cairn/webbroker/cairn_api.h"
#include "cairn/webbroker/web_common.h"

namespace cairn {

namespace {

constexpr const char* ROW_NOT_FOUND = "Row not found";

uint32_t process_random() {
  static std::mt19937 generator{std::random_device{}()};
  return generator() % 1000000000u;  // at most 9 digits
}

// A row's texts are malloc'd, as the form parser makes them and Free
// releases them.
char* row_text(const std::string& text) {
  auto* copy = static_cast<char*>(std::malloc(text.size() + 1));
  if (copy) std::memcpy(copy, text.c_str(), text.size() + 1);
  return copy;
}

bool ends_with(const std::string& text, char c) { return !text.empty() && text.back() == c; }

// A name or id a question's input draws: the prefix and a number.
struct DrawnName {
  const char* prefix;
  uint32_t number;
};

PageWriter& operator<<(PageWriter& out, const DrawnName& name) { return out << name.prefix << name.number; }

// The names and ids the questions written into `page` drew (each as its
// prefix's hash and its number), kept with the stream (in its extensible
// storage) and freed with it: looking them up in the text written so far
// made a page of many questions quadratic.
std::unordered_set<uint64_t>& drawn_names(std::ostream& page) {
  using Drawn = std::unordered_set<uint64_t>;
  static const int slot = std::ios_base::xalloc();
  void*& kept = page.pword(slot);
  if (!kept) {
    kept = new Drawn;
    page.register_callback(
        [](std::ios_base::event event, std::ios_base& stream, int index) {
          if (event != std::ios_base::erase_event) return;
          delete static_cast<Drawn*>(stream.pword(index));
          stream.pword(index) = nullptr;
        },
        slot);
  }
  return *static_cast<Drawn*>(kept);
}

// A number the page does not use yet behind `prefix` as a name or id: two
// radio pairs of one page must never share a name and mix their answers.
// Two prefixes of one hash only draw again.
DrawnName fresh_name(std::ostream& page, const char* prefix) {
  std::unordered_set<uint64_t>& drawn = drawn_names(page);
  const uint64_t prefixHash = uint64_t(std::hash<std::string_view>{}(prefix)) << 32;
  for (;;) {
    const uint32_t number = CairnApi::questionRandom();
    if (drawn.insert(prefixHash | number).second) return {prefix, number};
  }
}

// The frame of one outcome: a row across `columns` of the page's table, or
// a box of its own below it.
void open_outcome(PageWriter& out, bool inTable, unsigned columns) {
  if (inTable)
    out << "<TR><TD colspan=\"" << columns << "\" bgcolor=\"" << COLOR_TABLE_DATA_BG << "\">";
  else
    out << "<BR><TABLE width=\"80%\">\n<TR align=\"center\"><TD bgcolor=\"" << COLOR_TABLE_DATA_BG << "\">";
}

void close_outcome(PageWriter& out, bool inTable) {
  out << "</TD>\n</TR>\n";
  if (!inTable) out << "</TABLE>\n";
}

const char* question_suffix(const qrelem& q) {
  const bool yesno = (q.flags() & qrelem::YESNO) != 0;
  if (yesno && (q.flags() & qrelem::CONFIRM) != 0) return ends_with(q.text, '?') ? "" : " Do you wish to continue?";
  if (!yesno) return ends_with(q.text, ':') ? "" : ":";
  return "";
}

void yes_no_button(PageWriter& out, std::ostream& page, const DrawnName& name, const char* value, const char* label,
                   bool checked) {
  const DrawnName id = fresh_name(page, "i");
  out << "<LABEL for=\"" << id << "\">\n<INPUT type=\"radio\" name=\"" << name << "\" value=\"" << value << '"'
      << (checked ? " checked" : "") << " id=\"" << id << "\">" << HTML_NBSP << label << "</LABEL>\n";
}

void answer_input(PageWriter& out, std::ostream& page, const qrelem& q) {
  if ((q.flags() & qrelem::YESNO) != 0) {
    const DrawnName name = fresh_name(page, "qv");
    yes_no_button(out, page, name, HTML_TQ_YES, "Yes", true);
    out << HTML_NBSP;
    yes_no_button(out, page, name, HTML_TQ_NO, "No", false);
  } else {
    out << "<INPUT type=\"" << ((q.flags() & qrelem::ECHO) != 0 ? "text" : "password") << "\" name=\"qv\" size=\"15\">";
  }
}

void write_question(std::ostream& page, const qrelem& q, bool inTable, unsigned columns) {
  PageWriter out(page);
  open_outcome(out, inTable, columns);
  out << "<FONT color=\"" << COLOR_CONFIRMATION_MESSAGE << "\">";
  if (!q.rejection.empty()) out.escaped(q.rejection) << HTML_NBSP;
  out.escaped(q.text) << question_suffix(q);
  const bool yesno = (q.flags() & qrelem::YESNO) != 0;
  if (inTable)
    out << HTML_NBSP << HTML_NBSP;
  else
    out << (yesno ? "<BR><BR>" : HTML_NBSP);
  HtmlForm::AddInputHidden(out, "qid", q.text.c_str());
  answer_input(out, page, q);
  out << "</FONT>";
  close_outcome(out, inTable);
}

void not_available_cell(std::ostringstream& out) {
  out << "<TD align=\"center\" bgcolor=\"" << COLOR_TABLE_DATA_BG << "\"><FONT color=\"" << COLOR_TABLE_NA_FG
      << "\">N/A</FONT></TD>\n";
}

bool deprecated(const smdb_table& table, unsigned fx) { return (table.field(fx).flags & FIELD_DEPRECATED) != 0; }

// The row of a row that no longer exists: its key values, "N/A" in the
// other fields the page shows (`shown`), and "Row not found" across them.
void row_not_found(std::ostringstream& out, smdb_iterator* it, const smdb_table& table, int typeFieldIndex,
                   bool (*shown)(const smdb_table&, unsigned), bool everyKey) {
  const bool keysOnly = typeFieldIndex != -1;
  auto in_heading = [&](unsigned fx) { return keysOnly ? table.fieldIsKey(fx) : shown(table, fx); };
  if (out.tellp() <= 0) {
    out << "<TR>";
    for (unsigned fx = 0; fx < table.nFields(); ++fx)
      if (in_heading(fx)) WebCommon::TableHeadingTooltip(out, &table, int(fx), false);
    out << "</TR>\n";
  }
  out << "<TR valign=\"top\">";
  unsigned cells = 0;
  for (unsigned fx = 0; fx < table.nFields(); ++fx) {
    const bool key = table.fieldIsKey(fx);
    if (key && (everyKey || in_heading(fx))) {
      CairnApi::WriteFieldToTableRow(out, it, fx);
    } else if (!keysOnly && shown(table, fx)) {
      not_available_cell(out);
    } else {
      continue;
    }
    ++cells;
  }
  out << "</TR>\n";
  CairnApi::DisplayAppError(out, ROW_NOT_FOUND, true, cells);
}

bool shown_on_modify(const smdb_table& table, unsigned fx) {
  if (deprecated(table, fx)) return false;
  return table.fieldIsKey(fx) || (table.field(fx).flags & FIELD_MODIFIABLE) != 0 ||
         WebCommon::fieldIsMLText(table, int(fx));
}

bool shown_on_copy(const smdb_table& table, unsigned fx) {
  if (deprecated(table, fx)) return false;
  return (table.field(fx).flags & FIELD_CREATABLE) != 0 || WebCommon::fieldIsMLText(table, int(fx));
}

}  // namespace

uint32_t (*CairnApi::questionRandom)() = process_random;

bool CairnApi::BuildConfirm(smdb_iterator* it, RowData* row) {
  std::free(row->qenv);
  row->qenv = nullptr;
  ClearRejectedQuestions(it);
  std::string questions;
  it->env()->toStringQuestions(questions);
  row->qenv = row_text(questions);
  row->confirm = 1;
  return true;
}

bool CairnApi::BuildAppError(smdb_iterator* it, RowData* row) {
  const std::string& text = it->getErrorText(false);
  if (!text.empty()) {
    std::free(row->errorText);
    row->errorText = row_text(text);
  }
  if (it->result() == CAIRN_INVALID_FIELD && !MLText::containsCRLF(row->errorText)) {
    if (FieldData* field = AttrValParser::getFieldDataFromList(row->fields, it->getInvalidField())) {
      field->invalid = 1;
      row->fieldError = 1;
      return true;
    }
  }
  row->rowError = 1;
  return true;
}

bool CairnApi::BuildMessage(smdb_iterator* it, RowData* row) {
  if (it->message().empty()) return false;
  row->message = it->message();
  return true;
}

void CairnApi::ClearRejectedQuestions(smdb_iterator* it) {
  refp<qrelem> q;
  while (it->env()->nextquestion(q))
    if (!q->answered()) q->answer.clear();
}

bool CairnApi::ActionCanceled(smdb_iterator* it) {
  refp<qrelem> q;
  while (it->env()->nextquestion(q))
    if (q->isconfirmed() && (q->flags() & qrelem::CONFIRM) != 0 && q->answer == HTML_TQ_NO) return true;
  return false;
}

void CairnApi::DisplayQuestions(std::ostringstream& out, smdb_iterator* it, RowData* row, bool inTable,
                                unsigned columns) {
  // The environment read back from the row's text is what that text says:
  // the text goes back to the browser as it stands (one the environment
  // cannot read leaves it without questions).
  const bool restored = WebCommon::RestoreQuestions(it, row);
  CairnApi::AddHiddenInput(out, "qenv", restored ? row->qenv : "");
  refp<qrelem> q;
  while (it->env()->getunanswered(q)) write_question(out, *q, inTable, columns);
}

void CairnApi::DisplayAppError(std::ostringstream& page, const char* text, bool inTable, unsigned columns) {
  PageWriter out(page);
  open_outcome(out, inTable, columns);
  const char* background = inTable ? COLOR_TABLE_DATA_BG : COLOR_MAIN_PAGE_BG;
  auto red = [&out] { out << "<FONT color=\"" << COLOR_APPERROR_MESSAGE << "\">"; };
  out << "<TABLE border=\"0\" cellspacing=\"0\" cellpadding=\"0\">\n<TR>";
  if (MLText::containsCRLF(text)) {
    out << "<TD bgcolor=\"" << background << "\">";
    red();
    out << "Error:" << HTML_NBSP << HTML_NBSP << "</FONT></TD>\n";
    out << "<TD align=\"left\" bgcolor=\"" << background << "\">";
    red();
    out << MLText::EncodeHTML(text, COLOR_APPERROR_MESSAGE);
  } else {
    out << "<TD align=\"left\" bgcolor=\"" << background << "\">";
    red();
    out << "Error:" << HTML_NBSP << HTML_NBSP;
    out.escaped(text && *text ? text : "No error text available.");
  }
  out << "</FONT></TD>\n</TR>\n</TABLE>\n";
  close_outcome(out, inTable);
}

void CairnApi::DisplayMessage(std::ostringstream& page, const char* text, bool inTable, unsigned columns) {
  PageWriter out(page);
  open_outcome(out, inTable, columns);
  out << "<FONT color=\"" << COLOR_WARNING_MESSAGE << "\">";
  out.escaped(text && *text ? text : "No message text available.") << "</FONT>";
  close_outcome(out, inTable);
}

void CairnApi::DisplayRowNotFoundModify(std::ostringstream& out, const httpcmd_arg* command, smdb_iterator* it,
                                        RowData* /*row*/, int typeFieldIndex) {
  row_not_found(out, it, *command->table, typeFieldIndex, shown_on_modify, false);
}

void CairnApi::DisplayRowNotFoundCopy(std::ostringstream& out, const httpcmd_arg* command, smdb_iterator* it,
                                      RowData* /*row*/, int typeFieldIndex) {
  row_not_found(out, it, *command->table, typeFieldIndex, shown_on_copy, true);
}

}  // namespace cairn
