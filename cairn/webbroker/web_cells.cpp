// What the table pages write around and into their rows: the start of a
// page of a walk through a long table, the single row that stands for
// none, a field's cell, headings with the field's description and data
// type as tooltip, and the XML error answer.

#include <cstring>

#include "cairn/httpd/httpcmd_arg.h"
#include "cairn/smdb/cairntype.h"
#include "cairn/smdb/htmlform.h"
#include "cairn/smdb/mltext.h"
#include "cairn/smdb/qrelem.h"
#include "cairn/smdb/smdb_iterator.h"
#include "cairn/smdb/smdb_row.h"
#include "cairn/smdb/smdb_table.h"
#include "cairn/util/token.h"
#include "cairn/webbroker/attr_val_parser.h"
#include "cairn/webbroker/button_bar.h"
#include "cairn/webbroker/web_common.h"

namespace cairn {

namespace {

const char* text_or_empty(const char* text) { return text ? text : ""; }

// The text after the last "|" of `history` once its last entry is gone:
// the first row of the page before the last one; "" for the first page.
std::string previous_page_start(std::string history) {
  size_t bar = history.rfind('|');
  if (bar == std::string::npos) return "";
  history.erase(bar);
  bar = history.rfind('|');
  return bar == std::string::npos ? "" : history.substr(bar + 1);
}

// The columns of a message row: the view's, and the selection column.
std::string column_count(const httpcmd_show* view, bool extraColumn) {
  return std::to_string((view ? view->nfields : 0) + (extraColumn ? 1 : 0));
}

bool blank(const std::string& text) { return text.find_first_not_of(' ') == std::string::npos; }

// A heading's tooltip: the field's description and data type.
std::string field_tooltip(const smdb_table* table, unsigned fx) {
  return std::string(text_or_empty(table->getFieldDescription(fx))) + " " +
         WebCommon::FieldDataTypeTooltip(table, int(fx));
}

}  // namespace

bool WebCommon::BeginPaging(const wwwCommon* request, smdb_iterator* it, PagingInfo& info) {
  info = PAGING_NONE;
  if (Strcasecmp(text_or_empty(request->act), "prev") == 0)
    info = PAGING_PREV;
  else if (*text_or_empty(request->next))
    info = PAGING_NEXT;
  if (info == PAGING_NONE) return false;
  const std::string start =
      info == PAGING_NEXT ? std::string(request->next) : previous_page_start(text_or_empty(request->prev));
  if (!start.empty()) it->setKeysUsingRowId(start, ";");
  return it->get();
}

void WebCommon::EndPaging(std::ostringstream& page, const wwwCommon* request, smdb_iterator* it, ButtonBar& bar,
                          PagingInfo info, bool furtherRow, unsigned rowsWritten) {
  const std::string prev = text_or_empty(request->prev), next = text_or_empty(request->next);
  const bool furtherPage = furtherRow && rowsWritten == kPageRows;
  if (prev.empty() && next.empty() && !furtherPage) return;
  bar.buttons = 0;
  bar.params.clear();
  if (info != PAGING_NONE) {
    const size_t bar_at = prev.rfind('|');
    const std::string history =
        info == PAGING_PREV ? prev.substr(0, bar_at == std::string::npos ? 0 : bar_at) : prev + "|" + next;
    if (!history.empty()) {
      bar.buttons |= ButtonBar::BUTTON_PREVIOUS;
      bar.params[ButtonBar::BUTTON_PREVIOUS] = history;
    }
  }
  if (furtherPage) {
    bar.buttons |= ButtonBar::BUTTON_NEXT;
    bar.params[ButtonBar::BUTTON_NEXT] = it->row_identifier(";");
  }
  page << bar.htmlBody();
}

namespace {

// The framed box of the feedback: a centred block holding the boxed table.
void open_feedback_box(std::ostringstream& box) {
  HtmlFormat::OpenDiv(box, HTML_ALIGN_CENTER, DEFAULT);
  box << "<BR>";
  WebCommon::OpenBoxedTable(box, DEFAULT);
}

void close_feedback_box(std::ostringstream& box) {
  WebCommon::CloseBoxedTable(box);
  box << "</DIV>\n";
}

}  // namespace

void WebCommon::OpenBoxedTable(std::ostringstream& page, const char* title) {
  HtmlTable::OpenTableOuter(page, title);
  HtmlTable::OpenTableRow(page, DEFAULT, DEFAULT);
  HtmlTable::OpenTableData(page, DEFAULT, HTML_ALIGN_LEFT, DEFAULT, DEFAULT, COLOR_TABLE_DATA_BG, false, DEFAULT,
                           DEFAULT);
  HtmlTable::OpenTable(page, "0", COLOR_TABLE_CELL_BORDER, DEFAULT, "2", "1", "100%");
}

void WebCommon::CloseBoxedTable(std::ostringstream& page) {
  HtmlTable::CloseTable(page);
  HtmlTable::CloseTableData(page);
  HtmlTable::CloseTableRow(page);
  HtmlTable::CloseTable(page);
}

std::string WebCommon::makeFeedbackHelper(int kind, const std::string& message, const std::string& detail) {
  const bool success = kind == FB_SUCCESS;
  const std::string icon = std::string("/images/msg/") + (success ? "s" : "f") + "_icon.gif";
  const char* white = COLOR_TABLE_DATA_BG;
  std::ostringstream box;
  open_feedback_box(box);
  box << "<TR><TD bgcolor=\"" << white << "\"><TABLE border=\"0\" bgcolor=\"" << COLOR_MAIN_PAGE_BG
      << "\" cellspacing=\"0\" cellpadding=\"0\" width=\"370\">\n";
  box << "<TR><TD colspan=\"5\" height=\"28\" bgcolor=\"" << white << "\"></TD>\n</TR>\n";
  box << "<TR><TD width=\"45\" rowspan=\"2\"></TD>\n<TD width=\"78\" height=\"67\" bgcolor=\"" << white << "\">";
  HtmlFormat::AddImage(box, icon.c_str(), DEFAULT, "", DEFAULT, DEFAULT, DEFAULT, DEFAULT);
  box << "</TD>\n<TD align=\"center\" width=\"124\" height=\"67\" bgcolor=\"" << white << "\"><FONT size=\"+2\"><B>"
      << (success ? "Success" : "Failure") << "!</B></FONT></TD>\n";
  box << "<TD width=\"78\" height=\"67\" bgcolor=\"" << white
      << "\"></TD>\n<TD width=\"45\" rowspan=\"2\"></TD>\n</TR>\n";
  box << "<TR valign=\"middle\"><TD colspan=\"3\" align=\"center\" height=\"60\" bgcolor=\"" << white << "\">"
      << message << "</TD>\n</TR>\n";
  box << "</TABLE>\n</TD>\n</TR>\n";
  close_feedback_box(box);
  if (detail.empty()) return box.str();
  open_feedback_box(box);
  box << "<TR><TD bgcolor=\"" << white << "\">";
  if (MLText::containsCRLF(detail.c_str()))
    MLText::TextAreaAutoHelper(box, detail.c_str(), true, 20, true, 79, true);
  else
    htmlEscape(box, detail);
  box << "</TD>\n</TR>\n";
  close_feedback_box(box);
  return box.str();
}

bool WebCommon::RestoreQuestions(smdb_iterator* it, RowData* row) {
  cairn_env* env = it->env();
  env->clearQuestions();
  env->donepush();
  env->pushText.clear();
  if (!row->qenv) return false;
  std::string text = row->qenv;  // decoded in place: the row keeps its form's text
  if (env->fromStringQuestions(text.data(), text.size())) return true;
  env->clearQuestions();
  return false;
}

bool WebCommon::RestoreQuestionsAndAnswers(smdb_iterator* it, RowData* row) {
  if (!RestoreQuestions(it, row)) return false;
  for (const QuestionData* answer : row->questions) {
    if (!answer->qid) continue;
    qrelem key(answer->qid, 0, uint16_t(std::strlen(answer->qid)), 0, 0, 0);
    refp<qrelem> found;
    if (it->env()->findq(key, found)) found->answer = answer->value ? answer->value : "";
  }
  return true;
}

const char* WebCommon::GetEmptyMessageText(const wwwCommon* request, const httpcmd_arg* command) {
  if (*text_or_empty(request->prev) || *text_or_empty(request->next))
    return "No additional rows. Use the PREVIOUS button to navigate backwards one page, or reselect from the menu to "
           "navigate to the first page.";
  if (request->limits && !request->limits->empty()) return "There are no entries matching your query.";
  if (!command || !command->emptyMessage) return "This table is currently empty.";
  return command->emptyMessage;
}

std::string WebCommon::GetErrorMessageText(smdb_iterator* it) {
  const std::string& text = it->getErrorText(false);
  return text.empty() ? "No error text available." : text;
}

void WebCommon::WriteEmptyMessageRow(std::ostringstream& page, const wwwCommon* request, smdb_iterator* /*it*/,
                                     const httpcmd_arg* command, const httpcmd_show* view, bool /*singleCell*/,
                                     bool extraColumn) {
  page << "<TR>";
  HtmlTable::OpenTableData(page, column_count(view, extraColumn).c_str(), HTML_ALIGN_CENTER, DEFAULT, DEFAULT,
                           COLOR_TABLE_DATA_BG, false, DEFAULT, DEFAULT);
  htmlEscape(page, GetEmptyMessageText(request, command));
  page << "</TD>\n</TR>\n";
}

void WebCommon::WriteErrorMessageRow(std::ostringstream& page, const wwwCommon* /*request*/, smdb_iterator* it,
                                     const httpcmd_arg* /*command*/, const httpcmd_show* view, bool singleCell,
                                     bool extraColumn) {
  page << "<TR>";
  if (singleCell)
    HtmlTable::OpenTableData(page, DEFAULT, DEFAULT, DEFAULT, DEFAULT, COLOR_TABLE_DATA_BG, false, DEFAULT, DEFAULT);
  else
    HtmlTable::OpenTableData(page, column_count(view, extraColumn).c_str(), HTML_ALIGN_CENTER, DEFAULT, DEFAULT,
                             COLOR_TABLE_DATA_BG, false, DEFAULT, DEFAULT);
  page << "<FONT color=\"" << COLOR_DATA_ERROR << "\">Error: ";
  htmlEscape(page, GetErrorMessageText(it));
  page << "</FONT></TD>\n</TR>\n";
}

void WebCommon::WriteFieldToTableCell(std::ostringstream& page, smdb_iterator* it, unsigned fx) {
  std::string cell;
  AppendFieldToTableCell(cell, it, fx);
  page << cell;
}

void WebCommon::AppendFieldToTableCell(std::string& cell, smdb_iterator* it, unsigned fx) {
  const smdb_row& row = it->row();
  if (fx >= it->table().nFields() || !row.haveField(fx)) {
    cell.append("<FONT color=\"").append(COLOR_TABLE_NA_FG).append("\">N/A</FONT>");
    return;
  }
  if (blank(row.toString(fx))) {
    cell += HTML_NBSP;
    return;
  }
  if (!it->isCleared(fx)) {
    cell += row.toHtmlString(fx);
    return;
  }
  std::ostringstream cleared;
  cleared << "<FONT color=\"" << COLOR_TABLE_CLEARED_FG << "\">";
  WriteTextTooltip(cleared, row.toHtmlString(fx),
                   "Stat has been cleared. Actual Value: " + it->toUnmangledString(fx, nullptr), false);
  cleared << "</FONT>";
  cell += cleared.str();
}

void WebCommon::WriteTextTooltip(std::ostringstream& page, const std::string& text, const std::string& tooltip,
                                 bool leadingSpace) {
  HtmlFormat::OpenAnchor(page, DEFAULT, tooltip.c_str(), DEFAULT, DEFAULT, DEFAULT);
  if (leadingSpace) page << HTML_NBSP;
  page << text << "</A>";
}

void WebCommon::WriteTableHeadingTooltip(std::ostringstream& page, const std::string& heading,
                                         const std::string& tooltip, bool numeric) {
  HtmlTable::OpenTableHeadingNoFont(page, DEFAULT, numeric ? HTML_ALIGN_RIGHT : HTML_ALIGN_CENTER, DEFAULT, DEFAULT,
                                    DEFAULT, COLOR_TABLE_HEADING_BG);
  page << "<FONT color=\"" << COLOR_TABLE_HEADING_FG << "\">";
  WriteTextTooltip(page, htmlEscape(heading), tooltip, numeric);
  page << "</FONT></TH>";
}

void WebCommon::TableHeadingTooltip(std::ostringstream& page, const httpcmd_arg* command, const httpcmd_show* view,
                                    int column, bool numeric) {
  const unsigned fx = view->fields[column];
  WriteTableHeadingTooltip(page, FieldHeading(command, view, unsigned(column)), field_tooltip(command->table, fx),
                           numeric);
}

void WebCommon::TableHeadingTooltip(std::ostringstream& page, const smdb_table* table, int field, bool numeric) {
  WriteTableHeadingTooltip(page, FieldHeading(table, unsigned(field)), field_tooltip(table, unsigned(field)), numeric);
}

std::string WebCommon::FieldDataTypeTooltip(const smdb_table* table, int field) {
  const unsigned fx = unsigned(field);
  const smdb_type* base = table->getBaseType(fx);
  const bool range = table->fieldIsRange(fx);
  // A type of a fixed set of choices carries them, joined by "|", as its
  // label.
  const std::string choices = text_or_empty(base ? base->label() : nullptr);
  const bool listsChoices = choices.find('|') != std::string::npos;
  const std::string typeText = range          ? table->rangeText(fx)
                               : listsChoices ? choices
                                              : text_or_empty(base ? base->name() : nullptr);
  const bool choice = range || listsChoices;
  const bool list = table->fieldIsList(fx) != 0;
  std::string text = choice ? (list ? "<list of (" + typeText + ")>" : "(" + typeText + ")")
                            : (list ? "<list of " + typeText + ">" : "<" + typeText + ">");
  const char* const* defaults = table->getDefaults(fx);
  if (defaults && defaults[0]) {
    const std::string d = defaults[0];
    text += " [default: " + (d.empty() || d.find(' ') != std::string::npos ? "\"" + d + "\"" : d) + "]";
  }
  return text;
}

std::string xmlEscape(std::string_view text) {
  std::string out;
  for (const char c : htmlEscape(text)) out += c == '\n' ? std::string("&#10;") : std::string(1, c);
  return out;
}

std::string xmlAttributeEscape(std::string_view text) { return searchReplace(xmlEscape(text), '\'', "&#39;"); }

std::string flashVariableEncoded(std::string_view text) {
  std::string encoded = searchReplace(std::string(text), '%', "%25");
  encoded = searchReplace(encoded, '+', "%2B");
  encoded = searchReplace(encoded, '&', "%26");
  encoded = searchReplace(encoded, ' ', "+");
  return searchReplace(encoded, '\n', "%0A");
}

void WebCommon::simpleXmlErrorPage(std::ostringstream& page, const wwwCommon* request, const std::string& message) {
  page << "<response>\n    <result>Failed</result>\n    <error>" << xmlEscape(message) << "</error>\n    <detail>"
       << xmlQueryText(text_or_empty(request->query)) << "</detail>\n</response>\n";
}

}  // namespace cairn
