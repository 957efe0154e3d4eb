// The table of page operations and the building blocks of the table pages.

#include "cairn/webbroker/cairn_api.h"

#include <cstring>
#include <utility>
#include <vector>

#include "cairn/smdb/cairntype.h"
#include "cairn/httpd/httpcmd_arg.h"
#include "cairn/smdb/htmlform.h"
#include "cairn/smdb/page_writer.h"
#include "cairn/smdb/smdb_iterator.h"
#include "cairn/smdb/smdb_row.h"
#include "cairn/smdb/smdb_table.h"
#include "cairn/smdb/type_objects.h"
#include "cairn/util/token.h"
#include "cairn/webbroker/attr_val_parser.h"
#include "cairn/webbroker/button_bar.h"
#include "cairn/webbroker/web_common.h"

namespace cairn {

namespace {

const char* text_or_null(const char* text) { return text && *text ? text : nullptr; }

// A hidden input and its line feed, for a text that is there.
void hidden_line(std::ostringstream& out, const char* name, const char* value) {
  if (!text_or_null(value)) return;
  CairnApi::AddHiddenInput(out, name, value);
  out << '\n';
}

bool has_fields(const smdb_table* table) { return table->nFields() > 0; }

// The logout action's form leaves the table pages for the log-off page of
// the session, in the whole window.
bool is_logout(const smdb_table* table) { return table->isAction() && std::strcmp(table->getName(), "wwwLogout") == 0; }

void open_logout_form(std::ostringstream& page, const wwwCommon* request) {
  std::string action = "/logoff";
  if (text_or_null(request->sid)) action += std::string("?sid=") + request->sid;
  page << "<FORM name=\"data\" action=\"";
  htmlEscape(page, action);
  page << "\" method=\"" << HTML_FORM_GET << "\" target=\"" << HTML_WINDOW_TOP << "\" onSubmit=\"submitOnce();\">\n";
}

bool is_object_rule(const smdb_type* type) {
  return type == &smdb_type_objectRule_instance ||
         (type && std::strcmp(type->name(), smdb_type_objectRule_instance.name()) == 0);
}

// The table field at an across column.
unsigned column_field(const httpcmd_show* view, unsigned column, bool allFields) {
  return allFields || !view ? column : view->fields[column];
}

// The attribute that carries a row's type value on its selection box.
std::string type_attribute(const char* typeValue) {
  return typeValue ? std::string(HTML_TQ_TBV) + "=\"" + htmlEscape(typeValue) + "\"" : "";
}

void open_data_cell(std::ostringstream& out) {
  HtmlTable::OpenTableData(out, DEFAULT, HTML_ALIGN_CENTER, DEFAULT, DEFAULT, COLOR_TABLE_DATA_BG, false, DEFAULT,
                           DEFAULT);
}

// A cell of a refused control's box; the box up to its control.
void open_error_box_cell(PageWriter& out) { out << "<TD bgcolor=\"" << COLOR_TABLE_DATA_BG << "\">"; }

void open_error_cell(PageWriter& out) {
  out << "<TABLE border=\"0\" cellspacing=\"0\" cellpadding=\"0\">\n<TR>";
  open_error_box_cell(out);
}

// The openings of an across row's cells, written once: a data cell's,
// right-aligned for a number, and the selection box's.
std::string data_cell(const char* align, const char* width) {
  std::ostringstream cell;
  HtmlTable::OpenTableData(cell, DEFAULT, align, width, DEFAULT, COLOR_TABLE_DATA_BG, false, DEFAULT, DEFAULT);
  return cell.str();
}

const std::string& data_cell_opening(bool numeric) {
  static const std::string plain = data_cell(DEFAULT, DEFAULT), right = data_cell(HTML_ALIGN_RIGHT, DEFAULT);
  return numeric ? right : plain;
}

const std::string& selection_cell_opening() {
  static const std::string opening = data_cell(DEFAULT, "1");
  return opening;
}

// A link to `href` or an anchor named `name` opening in a cell.
std::string anchor_opening(const char* href, const char* name) {
  std::ostringstream anchor;
  HtmlFormat::OpenAnchor(anchor, href, DEFAULT, DEFAULT, DEFAULT, name);
  return anchor.str();
}

}  // namespace

CairnApi::PageOperation CairnApi::m_callback[CairnApi::kOperations] = {};

void CairnApi::Init() {
  const PageOperation operations[kOperations] = {Show,         Create,       CommitCreate,  Copy,    CommitCopy,
                                                 Modify,       CommitModify, CommitRemove,  ShowXml, Filter,
                                                 CommitFilter, Monitor,      CommitMonitor, Clear,   CommitClear};
  for (unsigned i = 0; i < kOperations; ++i) m_callback[i] = operations[i];
}

void CairnApi::AddHiddenInputs(std::ostringstream& out, const wwwCommon* request, bool paging, bool limits) {
  hidden_line(out, "sid", request->sid);
  if (text_or_null(request->vs)) {
    hidden_line(out, "vs", request->vs);
    hidden_line(out, "vr", request->vr);
  }
  hidden_line(out, "cmd", request->cmd);
  hidden_line(out, "show", request->show);
  if (paging) {
    hidden_line(out, "next", request->next);
    hidden_line(out, "prev", request->prev);
  }
  if (!limits || !request->limits || request->limits->empty()) return;
  for (const LimitData* limit : *request->limits) {
    CairnApi::AddHiddenInput(out, "lid", std::to_string(limit->limitId).c_str());
    CairnApi::AddHiddenInput(out, "lv", limit->limitValue ? limit->limitValue : "");
  }
  out << '\n';
}

void CairnApi::AddHiddenInput(std::ostringstream& out, const char* name, const char* value) {
  HtmlForm::AddInputHidden(out, name, value, DEFAULT);
}

void CairnApi::OpenForm(std::ostringstream& page, const char* name) {
  page << "<FORM name=\"" << name << "\" action=\"/cgi/action\" method=\"" << HTML_FORM_POST
       << "\" onSubmit=\"submitOnce();\">\n";
}

void CairnApi::OpenFormPage(std::ostringstream& page, const wwwCommon* request, const httpcmd_arg* command,
                            const httpcmd_show* view, const char* helpQuery, bool pagingAndLimits,
                            const smdb_table* formTable) {
  ButtonBar bar(command, view);
  if (helpQuery) {
    bar.buttons = ButtonBar::BUTTON_HELP;
    bar.params[ButtonBar::BUTTON_HELP] = helpQuery;
  }
  const smdb_table* table = formTable ? formTable : command->table;
  const std::string head = ButtonBar::htmlHead() + MakeTableScripts(table) +
                           HtmlFormat::AddScriptFile("/scripts/setFocus.js", "text/javascript", "Javascript");
  const std::string onLoad = std::string("loadImages();") + FORM_FOCUS_PLACEHOLDER;
  HtmlFormat::OpenPage(page, table->props->description ? table->props->description : "", head.c_str(), onLoad.c_str(),
                       COLOR_MAIN_PAGE_BG, true, true);
  if (is_logout(table))
    open_logout_form(page, request);
  else
    OpenForm(page, "data");
  page << bar.htmlBody();
  HtmlFormat::OpenDiv(page, HTML_ALIGN_CENTER, DEFAULT);
  AddHiddenInputs(page, request, pagingAndLimits, pagingAndLimits);
}

void CairnApi::AddFormButtons(std::ostringstream& page, const char* act, const char* submitLabel, bool reset) {
  AddHiddenInput(page, "act", act);
  HtmlForm::AddInput(page, "submit", DEFAULT, submitLabel, DEFAULT, DEFAULT, false, false, DEFAULT);
  if (!reset) return;
  HtmlFormat::AddNBSP(page, 2);
  HtmlForm::AddInput(page, "reset", DEFAULT, DEFAULT, DEFAULT, DEFAULT, false, false, DEFAULT);
}

void CairnApi::CloseFormPage(std::ostringstream& page, const FormFocus& focus) {
  page << "</DIV>\n</FORM>\n</BODY>\n</HTML>\n";
  // The page's text moves out of the stream and back: the placeholder is
  // replaced in place, where copies of a page of many rows cost more than
  // writing it.
  page.str(focus.fixOnloadPlaceholder(std::move(*page.rdbuf()).str()));
  page.seekp(0, std::ios::end);
}

void CairnApi::MonitorSuccess(std::ostringstream& page, const wwwCommon* request, const std::string& heading) {
  HtmlFormat::OpenPage(page, "Monitor value", DEFAULT, DEFAULT, COLOR_MAIN_PAGE_BG, true, true);
  OpenForm(page, "data");
  HtmlFormat::OpenDiv(page, HTML_ALIGN_CENTER, DEFAULT);
  page << WebCommon::makeFeedbackHelper(WebCommon::FB_SUCCESS, "Field '" + heading + "' will be monitored.", "");
  AddHiddenInputs(page, request, true, true);
  page << "<BR>";
  CairnApi::AddHiddenInput(page, "act", "show");
  HtmlForm::AddInput(page, "submit", DEFAULT, "OK", DEFAULT, DEFAULT, false, false, DEFAULT);
  page << "</DIV>\n</FORM>\n</BODY>\n</HTML>\n";
}

void CairnApi::NoRowsSelected(std::ostringstream& page, const wwwCommon* request) {
  HtmlFormat::OpenPage(page, "Nothing selected", DEFAULT, DEFAULT, COLOR_MAIN_PAGE_BG, true, true);
  OpenForm(page, "data");
  HtmlFormat::OpenDiv(page, HTML_ALIGN_CENTER, DEFAULT);
  page << WebCommon::makeFeedbackHelper(WebCommon::FB_FAILURE, "No rows were selected.", "");
  AddHiddenInputs(page, request, true, true);
  CairnApi::AddHiddenInput(page, "act", "show");
  HtmlForm::AddInput(page, "submit", DEFAULT, "Back", DEFAULT, DEFAULT, false, false, DEFAULT);
  page << "</DIV>\n</FORM>\n</BODY>\n</HTML>\n";
}

void CairnApi::OpenTable(std::ostringstream& out, const smdb_table* table, const char* prefix) {
  const std::string description = table->props->description ? table->props->description : "";
  const std::string title = prefix && !table->isAction() ? std::string(prefix) + " - " + description : description;
  HtmlTable::OpenTableOuter(out, title.c_str());
  if (!has_fields(table)) return;
  out << "<TR>";
  HtmlTable::OpenTableData(out, DEFAULT, HTML_ALIGN_LEFT, DEFAULT, DEFAULT, COLOR_TABLE_DATA_BG, false, DEFAULT,
                           DEFAULT);
  HtmlTable::OpenTable(out, "0", COLOR_TABLE_CELL_BORDER, DEFAULT, "2", "1", "100%");
}

void CairnApi::CloseTable(std::ostringstream& out, const smdb_table* table) {
  if (has_fields(table)) out << "</TABLE>\n</TD>\n</TR>\n";
  out << "</TABLE>\n";
}

std::string CairnApi::MakeTableScripts(const smdb_table* table) {
  bool extended = false, objectRule = false, orderedList = false;
  for (unsigned fx = 0; fx < table->nFields(); ++fx) {
    // Extended choices: a type of listed choices (joined by "|" in its
    // label) that also takes other values; a free-entry type lists none.
    smdb_type* type = table->getFieldType(fx);
    extended = extended || (type && std::strchr(type->label(), '|') && type->isExtended(*table, fx));
    objectRule = objectRule || is_object_rule(table->getBaseType(fx));
    orderedList = orderedList || table->fieldIsList(fx) == 2;
  }
  std::string scripts;
  const std::pair<bool, const char*> files[] = {
      {extended, "/scripts/extendedEnum.js"}, {objectRule, "/scripts/orEditor.js"}, {orderedList, "/scripts/list.js"}};
  for (const auto& [needed, path] : files)
    if (needed) scripts += HtmlFormat::AddScriptFile(path, "text/javascript", "Javascript");
  return scripts;
}

void CairnApi::OpenDownRow(std::ostringstream& out, const smdb_table* table, int fx) {
  out << "<TR>";
  WebCommon::TableHeadingTooltip(out, table, fx, true);
  HtmlTable::OpenTableData(out, DEFAULT, DEFAULT, DEFAULT, DEFAULT, COLOR_TABLE_DATA_BG, false, DEFAULT, DEFAULT);
}

void CairnApi::CloseDownRow(std::ostringstream& out) { out << "</TD>\n</TR>\n"; }

void CairnApi::AddRowFieldsHelper(std::ostringstream& out, sectionFields section) {
  out << "<TR>";
  HtmlTable::OpenTableHeadingNoFont(out, "2", HTML_ALIGN_LEFT, DEFAULT, DEFAULT, DEFAULT, COLOR_TABLE_HEADING_BG);
  out << "<FONT color=\"" << COLOR_TABLE_SECTION_FG << "\">"
      << (section == REQUIRED_FIELDS ? "Required Fields" : "Optional Fields") << "</FONT></TH></TR>\n";
}

void CairnApi::AddDownRowsForKeys(std::ostringstream& out, const smdb_table* table, const char* rowId, bool noRowId) {
  if (table->nKeys() == 0) return;
  std::vector<std::string> parts;
  tokenize(rowId ? rowId : "", parts, ";");
  for (unsigned i = 0; i < parts.size() && i < table->nKeys(); ++i) {
    OpenDownRow(out, table, int(i));
    if (i == 0 && !noRowId) CairnApi::AddHiddenInput(out, "rid", rowId);
    htmlEscape(out, parts[i]);
    CloseDownRow(out);
  }
}

void CairnApi::AddDownRowKey(std::ostringstream& out, smdb_iterator* it, const smdb_table* table, int fx) {
  if (table->nKeys() == 0) return;
  OpenDownRow(out, table, fx);
  if (fx == 0) CairnApi::AddHiddenInput(out, "rid", it->row_identifier(";").c_str());
  WebCommon::WriteFieldToTableCell(out, it, unsigned(fx));
  CloseDownRow(out);
}

void CairnApi::AddDownRowTBVField(std::ostringstream& out, smdb_iterator* it, const smdb_table* table, int fx,
                                  const char* typeValue, const char* oldValue) {
  OpenDownRow(out, table, fx);
  CairnApi::AddHiddenInput(out, "fid", std::to_string(fx).c_str());
  WriteTBVFieldToTableCell(out, it, unsigned(fx), typeValue, oldValue);
  CloseDownRow(out);
}

void CairnApi::AddDownRowId(std::ostringstream& out, smdb_iterator* it, const smdb_table* table, bool rowIdOnEveryField,
                            int fx, const char* value, const char* oldValue, const char* style, bool noHiddenInputs,
                            const char* errorText) {
  OpenDownRow(out, table, fx);
  const bool disabled = style && std::strcmp(style, STYLE_DISABLED) == 0;
  if (!noHiddenInputs) {
    if (fx == 0 || rowIdOnEveryField) CairnApi::AddHiddenInput(out, "rid", "__NO_KEY__");
    CairnApi::AddHiddenInput(out, "fid", std::to_string(fx).c_str());
    if (disabled) CairnApi::AddHiddenInput(out, "fv", value ? value : "");
  }
  if (style && std::strcmp(style, STYLE_DATA_ERROR) == 0) {
    const char* old = WebCommon::fieldIsPassword(*table, fx) ? nullptr : oldValue;
    WriteErrorFieldToTableCell(out, it, table, fx, "fv", value, "ov", old, true, errorText);
  } else {
    AddFieldOldValue(out, table, fx, oldValue);
    table->htmlControl(unsigned(fx), it, out, "fv", value, style);
  }
  CloseDownRow(out);
}

void CairnApi::ShowAcrossHeadingNoRow(std::ostringstream& out, const smdb_table* table, const httpcmd_arg* /*command*/,
                                      const httpcmd_show* view, unsigned first, unsigned end, bool allFields) {
  for (unsigned column = first; column < end; ++column)
    WebCommon::TableHeadingTooltip(out, table, int(column_field(view, column, allFields)), false);
}

void CairnApi::ShowAcrossHeading(std::ostringstream& out, const smdb_table* table, const httpcmd_arg* command,
                                 const httpcmd_show* view, bool select, unsigned first, unsigned end, bool allFields,
                                 const char* typeValue) {
  out << "<TR>";
  if (select) {
    HtmlTable::OpenTableHeadingNoFont(out, DEFAULT, DEFAULT, "1", DEFAULT, DEFAULT, COLOR_TABLE_HEADING_BG);
    out << "<FONT color=\"" << COLOR_TABLE_HEADING_FG << "\">";
    const std::string type = type_attribute(typeValue);
    HtmlForm::AddInput(out, "checkbox", DEFAULT, DEFAULT, DEFAULT, DEFAULT, false, false, DEFAULT,
                       "Select/Deselect All Items Displayed in Table", DEFAULT,
                       typeValue ? "toggleRid(this.checked, this)" : "toggleRid(this.checked)", DEFAULT, DEFAULT,
                       DEFAULT, typeValue ? type.c_str() : DEFAULT);
    out << "</FONT></TH>";
  }
  ShowAcrossHeadingNoRow(out, table, command, view, first, end, allFields);
  out << "</TR>\n";
}

void CairnApi::ShowAcrossRow(std::ostringstream& out, smdb_iterator* it, const smdb_table* table,
                             const httpcmd_arg* command, const httpcmd_show* view, bool select, unsigned first,
                             unsigned end, bool allFields, tvLinkMode mode, const char* typeValue) {
  if (out.tellp() <= 0) ShowAcrossHeading(out, table, command, view, select, first, end, allFields, typeValue);
  out << "<TR>";
  if (select) {
    out << selection_cell_opening();
    const std::string type = type_attribute(typeValue);
    HtmlForm::AddInput(out, "checkbox", "rid", it->row_identifier(";").c_str(), DEFAULT, DEFAULT, false, false, DEFAULT,
                       DEFAULT, DEFAULT, DEFAULT, DEFAULT, DEFAULT, DEFAULT, typeValue ? type.c_str() : DEFAULT);
    out << "</TD>\n";
  }
  ShowAcrossRowNoRow(out, it, table, command, view, first, end, allFields, mode);
  out << "</TR>\n";
}

void CairnApi::ShowAcrossRowNoRow(std::ostringstream& out, smdb_iterator* it, const smdb_table* table,
                                  const httpcmd_arg* /*command*/, const httpcmd_show* view, unsigned first,
                                  unsigned end, bool allFields, tvLinkMode mode) {
  const std::string rowId = mode == TV_LINK_NONE ? "" : it->row_identifier(";");
  // The row's cells go out as one text: a page holds hundreds of them.
  thread_local std::string cells;
  cells.clear();
  for (unsigned column = first; column < end; ++column) {
    const unsigned fx = column_field(view, column, allFields);
    cells += data_cell_opening(fx < table->nFields() && WebCommon::fieldIsNumeric(*table, int(fx)));
    const bool link = mode == TV_LINK_KEYS && table->fieldIsKey(fx);
    const bool anchor = mode == TV_LINK_ANCHOR && column == first;
    if (link) cells += anchor_opening(("#" + rowId).c_str(), DEFAULT);
    if (anchor) cells += anchor_opening(DEFAULT, rowId.c_str());
    WebCommon::AppendFieldToTableCell(cells, it, fx);
    if (link || anchor) cells += "</A>";
    cells += "</TD>\n";
  }
  out << cells;
}

void CairnApi::WriteFieldToTableRow(std::ostringstream& out, smdb_iterator* it, unsigned fx) {
  open_data_cell(out);
  WebCommon::WriteFieldToTableCell(out, it, fx);
  out << "</TD>\n";
}

void CairnApi::WriteInputFieldToTableCell(std::ostringstream& out, smdb_iterator* it, unsigned fx,
                                          const char* oldValue) {
  const smdb_table& table = it->table();
  CairnApi::AddHiddenInput(out, "fid", std::to_string(fx).c_str());
  AddFieldOldValue(out, &table, int(fx), oldValue);
  const bool present = fx < table.nFields() && it->row().haveField(fx);
  const std::string current = present ? it->row().toString(fx) : "";
  table.htmlControl(fx, it, out, "fv", present ? current.c_str() : DEFAULT, DEFAULT);
}

void CairnApi::WriteInputFieldToTableRow(std::ostringstream& out, smdb_iterator* it, unsigned fx,
                                         const char* oldValue) {
  open_data_cell(out);
  WriteInputFieldToTableCell(out, it, fx, oldValue);
  out << "</TD>\n";
}

void CairnApi::WriteTBVFieldToTableCell(std::ostringstream& out, smdb_iterator* it, unsigned fx, const char* typeValue,
                                        const char* oldValue) {
  AddFieldOldValue(out, &it->table(), int(fx), oldValue);
  CairnApi::AddHiddenInput(out, "fv", typeValue ? typeValue : "");
  it->table().htmlControl(fx, it, out, "fv", typeValue, STYLE_DISABLED);
}

void CairnApi::WriteTBVFieldToTableRow(std::ostringstream& out, smdb_iterator* it, unsigned fx, const char* typeValue,
                                       const char* oldValue) {
  open_data_cell(out);
  CairnApi::AddHiddenInput(out, "fid", std::to_string(fx).c_str());
  WriteTBVFieldToTableCell(out, it, fx, typeValue, oldValue);
  out << "</TD>\n";
}

void CairnApi::WriteErrorFieldToTableCell(std::ostringstream& out, smdb_iterator* it, const smdb_table* table, int fx,
                                          const char* name, const char* value, const char* hiddenName,
                                          const char* hiddenValue, bool error, const char* errorText) {
  {
    PageWriter cell(out);
    if (error) open_error_cell(cell);
    if (hiddenName && hiddenValue) HtmlForm::AddInputHidden(cell, hiddenName, hiddenValue);
  }
  table->htmlControl(unsigned(fx), it, out, name, value, DEFAULT);
  if (error) CloseErrorCell(out, errorText);
}

void CairnApi::AddFieldOldValue(std::ostringstream& out, const smdb_table* table, int fx, const char* oldValue) {
  PageWriter writer(out);
  AddFieldOldValue(writer, table, fx, oldValue);
}

void CairnApi::AddFieldOldValue(PageWriter& out, const smdb_table* table, int fx, const char* oldValue) {
  if (oldValue && !WebCommon::fieldIsPassword(*table, fx)) HtmlForm::AddInputHidden(out, "ov", oldValue);
}

void CairnApi::OpenErrorCell(std::ostringstream& out) {
  PageWriter cell(out);
  open_error_cell(cell);
}

void CairnApi::CloseErrorCell(std::ostringstream& page, const char* errorText) {
  PageWriter out(page);
  out << "</TD>\n";
  open_error_box_cell(out);
  out << HTML_NBSP << HTML_NBSP << "</TD>\n";
  open_error_box_cell(out);
  out << "<FONT color=\"" << COLOR_DATA_ERROR << "\">";
  out.escaped(errorText ? errorText : "Invalid Value") << "</FONT></TD>\n</TR>\n</TABLE>\n";
}

void CairnApi::MakeStreams(StreamMap* streams, const smdb_table* table) {
  auto add = [streams](const std::string& key) {
    auto [at, fresh] = streams->emplace(key, nullptr);
    if (fresh) at->second = new std::ostringstream;
  };
  add(tvBASE_STREAM);
  add(tvBASEDEF_STREAM);
  for (const tbview* view = table->props->tbviews; view && view->name; ++view) add(view->name);
}

std::ostringstream* CairnApi::FindStreams(StreamMap* streams, const std::string& key) {
  for (const std::string& candidate : {key, std::string("(default)"), std::string(tvBASEDEF_STREAM)}) {
    auto at = streams->find(candidate);
    if (at != streams->end()) return at->second;
  }
  return nullptr;
}

void CairnApi::FreeStreams(StreamMap& streams) {
  for (auto& [key, stream] : streams) {
    delete stream;
    stream = nullptr;
  }
}

}  // namespace cairn
