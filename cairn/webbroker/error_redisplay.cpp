// The form of a copy, modify or delete shown again when one of its rows
// needs the operator: the values entered, a refused field in red, the
// owner's error, its questions or its message, and the hidden inputs with
// which the next request takes the operation up where it stopped. Rows the
// owner applied without comment are not offered again.

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "cairn/httpd/httpcmd_arg.h"
#include "cairn/smdb/htmlform.h"
#include "cairn/smdb/page_writer.h"
#include "cairn/smdb/smdb_iterator.h"
#include "cairn/smdb/smdb_table.h"
#include "cairn/platform/ppc/cairn_assert.h"
#include "cairn/util/token.h"
#include "cairn/webbroker/attr_val_parser.h"
#include "cairn/webbroker/cairn_api.h"
#include "cairn/webbroker/web_common.h"

namespace cairn {

namespace {

// What the commit made of a row; the pages show the rows in this order.
enum Outcome { FIELD_ERRORS = 0, APP_ERROR = 1, QUESTIONS = 2, MESSAGE = 3, APPLIED = 4 };

Outcome outcome_of(const RowData* row) {
  if (row->fieldError) return FIELD_ERRORS;
  if (row->rowError) return APP_ERROR;
  if (row->confirm) return QUESTIONS;
  if (!row->message.empty()) return MESSAGE;
  return APPLIED;
}

const RowList& rows_of(const wwwCommon* request) {
  static const RowList none;
  return request->rows ? *request->rows : none;
}

// The two operations a page differs in.
struct Operation {
  const char* title;     // "Copy", "Modify"
  const char* help;      // the Help button's query
  const char* resubmit;  // the act that takes it up again
  bool modify;
};
constexpr Operation kCopy{"Copy", "act=copy", "commitCopy", false};
constexpr Operation kModify{"Modify", "act=modify", "commitModify", true};

bool shown_across(const smdb_table& table, unsigned fx, const Operation& op) {
  const uint32_t flags = table.field(fx).flags;
  if (op.modify && table.fieldIsKey(fx)) return true;
  return (flags & (op.modify ? FIELD_MODIFIABLE : FIELD_CREATABLE)) != 0 || WebCommon::fieldIsMLText(table, int(fx));
}

// A row's outcome after it; whether the operator must submit again.
bool write_outcome(std::ostringstream& out, smdb_iterator* it, RowData* row, bool inTable, unsigned columns) {
  switch (outcome_of(row)) {
    case FIELD_ERRORS: return true;
    case APP_ERROR: CairnApi::DisplayAppError(out, row->errorText, inTable, columns); return true;
    case QUESTIONS: CairnApi::DisplayQuestions(out, it, row, inTable, columns); return true;
    case MESSAGE: CairnApi::DisplayMessage(out, row->message.c_str(), inTable, columns); return false;
    case APPLIED: break;
  }
  return false;
}

// The fields of one row down the page; with `sections` (a create's) under
// the headings of the required and the optional fields.
void down_fields(std::ostringstream& out, smdb_iterator* it, const smdb_table* table, RowData* row, FormFocus& focus,
                 bool rowIdOnFirstField, int typeField, bool sections = false) {
  bool first = true, optional = false;
  for (const FieldData* f : row->fields) {
    const int fx = int(f->fieldId);
    if (sections && first && table->fieldIsRequired(unsigned(fx)))
      CairnApi::AddRowFieldsHelper(out, CairnApi::REQUIRED_FIELDS);
    if (sections && !optional && !table->fieldIsKey(unsigned(fx)) && !table->fieldIsRequired(unsigned(fx))) {
      CairnApi::AddRowFieldsHelper(out, CairnApi::OPTIONAL_FIELDS);
      optional = true;
    }
    const bool carried = fx == typeField && !f->invalid;
    if (row->confirm || carried) {
      if (row->confirm) focus.setFocusFirst();
      CairnApi::AddDownRowId(out, it, table, first && rowIdOnFirstField, fx, f->fieldValue, f->oldValue, STYLE_DISABLED,
                             false, nullptr);
    } else if (!row->message.empty()) {
      CairnApi::AddDownRowId(out, it, table, false, fx, f->fieldValue, f->oldValue, STYLE_DISABLED, true, nullptr);
    } else {
      if (f->invalid) focus.setFocus("fid", fx);
      CairnApi::AddDownRowId(out, it, table, first && rowIdOnFirstField, fx, f->fieldValue, f->oldValue,
                             f->invalid ? STYLE_DATA_ERROR : DEFAULT, false, row->errorText);
    }
    first = false;
  }
}

// A modify's key cells: the rowId's parts, the first with the whole
// rowId as "rid" while the row is carried.
void key_cells(PageWriter& out, const RowData* row, bool carried) {
  bool first = true;
  forEachWord(row->rowId ? row->rowId : "", ";", [&](std::string_view part) {
    out << "<TD align=\"center\" bgcolor=\"" << COLOR_TABLE_DATA_BG << "\">";
    if (first && carried) HtmlForm::AddInputHidden(out, "rid", row->rowId);
    out.escaped(part) << "</TD>\n";
    first = false;
    return true;
  });
}

// A field's control in its cell: the view's type fixed, a questioned row's
// value carried and disabled, a told row's disabled, else editable (red
// when refused). What `out` holds goes to the page before a control.
void field_control(PageWriter& out, std::ostringstream& page, smdb_iterator* it, const smdb_table* table,
                   const RowData* row, const FieldData* f, FormFocus& focus, int typeField) {
  const unsigned fx = f->fieldId;
  if (int(fx) == typeField) {
    const char* const* defaults = table->getDefaults(fx);
    out.flush();
    CairnApi::WriteTBVFieldToTableCell(page, it, fx, f->fieldValue, defaults ? defaults[0] : nullptr);
  } else if (row->confirm) {
    focus.setFocusFirst();
    HtmlForm::AddInputHidden(out, "fv", f->fieldValue ? f->fieldValue : "");
    CairnApi::AddFieldOldValue(out, table, int(fx), f->oldValue);
    out.flush();
    table->htmlControl(fx, it, page, "fv", f->fieldValue, STYLE_DISABLED);
  } else if (!row->message.empty()) {
    out.flush();
    table->htmlControl(fx, it, page, "fv", f->fieldValue, STYLE_DISABLED);
  } else {
    if (f->invalid) focus.setFocus("fid", int(fx));
    out.flush();
    CairnApi::WriteErrorFieldToTableCell(page, it, table, int(fx), "fv", f->fieldValue, "ov", f->oldValue,
                                         f->invalid != 0, row->errorText);
  }
}

// One row across: its key cells (a modify's), then a cell per field.
void across_row(std::ostringstream& page, smdb_iterator* it, const smdb_table* table, RowData* row, FormFocus& focus,
                const Operation& op, int typeField) {
  PageWriter out(page);
  out << "<TR valign=\"top\">";
  const bool carried = row->message.empty();
  if (op.modify && table->nKeys() > 0) key_cells(out, row, carried);
  bool first = true;
  for (FieldData* f : row->fields) {
    out << "<TD align=\"center\" bgcolor=\"" << COLOR_TABLE_DATA_BG << "\">";
    if (carried) {
      if (first && !op.modify) HtmlForm::AddInputHidden(out, "rid", "__KEY_NA__");
      HtmlForm::AddInputHidden(out, "fid", f->fieldId);
    }
    field_control(out, page, it, table, row, f, focus, typeField);
    out << "</TD>\n";
    f->invalid = 0;
    first = false;
  }
  out << "</TR>\n";
}

// The heading of the across layout; the number of its columns.
unsigned across_heading(std::ostringstream& out, const smdb_table* table, const Operation& op, int typeField) {
  out << "<TR>";
  unsigned columns = 0;
  for (unsigned fx = 0; fx < table->nFields(); ++fx) {
    if (!shown_across(*table, fx, op) && int(fx) != typeField) continue;
    WebCommon::TableHeadingTooltip(out, table, int(fx), false);
    ++columns;
  }
  out << "</TR>\n";
  return columns;
}

// The rows of every outcome but the applied, outcome by outcome; whether
// one needs the operator again.
bool across_rows(std::ostringstream& out, smdb_iterator* it, const smdb_table* table, const RowList& rows,
                 FormFocus& focus, const Operation& op, unsigned columns) {
  bool resubmit = false;
  for (int pass = FIELD_ERRORS; pass <= MESSAGE; ++pass)
    for (RowData* row : rows) {
      if (outcome_of(row) != pass) continue;
      across_row(out, it, table, row, focus, op, -1);
      resubmit |= write_outcome(out, it, row, true, columns);
    }
  return resubmit;
}

// The form's end: the button that resubmits or returns to the show page.
void close_form(std::ostringstream& page, const char* resubmitAct, bool resubmit, const FormFocus& focus) {
  CairnApi::AddFormButtons(page, resubmit ? resubmitAct : "show", resubmit ? "Submit" : "OK", false);
  CairnApi::CloseFormPage(page, focus);
}

// The copy and modify pages of a table without type-based views.
int error_page(wwwCommon* request, smdb_iterator* it, std::ostringstream& page, const httpcmd_arg* command,
               const httpcmd_show* view, const Operation& op) {
  const smdb_table* table = command->table;
  const RowList& rows = rows_of(request);
  const bool keyless = table->nKeys() == 0;
  const bool down = rows.size() == 1 || (op.modify && keyless);
  CairnApi::OpenFormPage(page, request, command, view, op.help, true);
  FormFocus focus;
  bool resubmit = false;
  if (down && !rows.empty()) {
    RowData* row = rows.front();
    CairnApi::OpenTable(page, table, op.title);
    if (op.modify) CairnApi::AddDownRowsForKeys(page, table, row->rowId, !row->message.empty());
    down_fields(page, it, table, row, focus, op.modify && keyless, -1);
    CairnApi::CloseTable(page, table);
    resubmit = write_outcome(page, it, row, false, 0);
  } else if (!down) {
    CairnApi::OpenTable(page, table, op.title);
    const unsigned columns = across_heading(page, table, op, -1);
    resubmit = across_rows(page, it, table, rows, focus, op, columns);
    CairnApi::CloseTable(page, table);
  }
  page << "<BR>\n";
  close_form(page, op.resubmit, resubmit, focus);
  return 0;
}

// A row of a table with type-based views, on the iterator of its view.
struct ViewRow {
  smdb_table* view;
  std::unique_ptr<smdb_iterator> it;
  std::vector<int> mapping;
  int typeField;  // the view's field of the base's type field
};

ViewRow view_row_of(smdb_iterator* it, smdb_table* table, const RowData* row, uint32_t typeField) {
  ViewRow v;
  v.view = WebCommon::findTvView(table, AttrValParser::getFieldValueFromRow(row, typeField));
  WebCommon::makeTvFieldMapping(table, v.view, v.mapping);
  v.it.reset(v.view->makeIterator(it->env()));
  CAIRN_ASSERT(v.it != nullptr && "viewItr");
  v.typeField = int(typeField);
  for (size_t i = 0; i < v.mapping.size(); ++i)
    if (v.mapping[i] == int(typeField)) v.typeField = int(i);
  return v;
}

// The type-based views' sections: a row's own (down), or each row in its
// view's section by outcome, each section with its view's heading (across).
// Whether a row needs the operator again.
bool write_sections(CairnApi::StreamMap& streams, smdb_iterator* it, smdb_table* table, const RowList& rows,
                    FormFocus& focus, const Operation& op) {
  const uint32_t typeField = WebCommon::getTvIndex(table);
  auto stream_of = [&](const RowData* row) -> std::ostringstream& {
    return *CairnApi::FindStreams(&streams, AttrValParser::getFieldValueFromRow(row, typeField));
  };
  if (rows.size() == 1) {
    RowData* row = rows.front();
    const ViewRow v = view_row_of(it, table, row, typeField);
    std::ostringstream& out = stream_of(row);
    CairnApi::OpenTable(out, v.view, op.title);
    if (op.modify) CairnApi::AddDownRowsForKeys(out, v.view, row->rowId, !row->message.empty());
    down_fields(out, v.it.get(), v.view, row, focus, false, v.typeField);
    CairnApi::CloseTable(out, v.view);
    return write_outcome(out, v.it.get(), row, false, 0);
  }
  for (RowData* row : rows) {
    std::ostringstream& out = stream_of(row);
    if (outcome_of(row) == APPLIED || out.tellp() > 0) continue;
    const ViewRow v = view_row_of(it, table, row, typeField);
    across_heading(out, v.view, op, op.modify ? v.typeField : -1);
  }
  bool resubmit = false;
  for (int pass = FIELD_ERRORS; pass <= MESSAGE; ++pass)
    for (RowData* row : rows) {
      if (outcome_of(row) != pass) continue;
      const ViewRow v = view_row_of(it, table, row, typeField);
      std::ostringstream& out = stream_of(row);
      across_row(out, v.it.get(), v.view, row, focus, op, v.typeField);
      resubmit |= write_outcome(out, v.it.get(), row, true, v.view->nFields());
    }
  return resubmit;
}

int error_page_tbv(wwwCommon* request, smdb_iterator* it, std::ostringstream& page, const httpcmd_arg* command,
                   const httpcmd_show* view, const Operation& op) {
  smdb_table* table = command->table;
  const RowList& rows = rows_of(request);
  CairnApi::StreamMap streams;
  CairnApi::MakeStreams(&streams, table);
  FormFocus focus;
  const bool resubmit = write_sections(streams, it, table, rows, focus, op);
  CairnApi::OpenFormPage(page, request, command, view, op.help, true);
  const bool across = rows.size() != 1;
  for (const auto& [key, section] : streams) {
    if (section->tellp() <= 0) continue;
    smdb_table* sectionTable = key == tvBASE_STREAM ? table : WebCommon::findTvView(table, key);
    if (across) CairnApi::OpenTable(page, sectionTable, op.title);
    page << section->view();
    if (across) {
      CairnApi::CloseTable(page, sectionTable);
      if (key == tvBASE_STREAM) page << "<BR>";
    }
    page << "<BR>";
  }
  CairnApi::FreeStreams(streams);
  page << "\n";
  close_form(page, op.resubmit, resubmit, focus);
  return 0;
}

}  // namespace

int CairnApi::CreateError(wwwCommon* request, smdb_iterator* it, std::ostringstream& page, const httpcmd_arg* command,
                          const httpcmd_show* view, HttpResponse* /*response*/) {
  smdb_table* table = command->table;
  const RowList& rows = rows_of(request);
  RowData* row = rows.empty() ? nullptr : rows.front();
  const uint32_t typeField = WebCommon::getTvIndex(table);
  ViewRow form{table, nullptr, {}, -1};
  if (typeField != WebCommon::kNoField && row) form = view_row_of(it, table, row, typeField);
  smdb_iterator* formIt = form.it ? form.it.get() : it;
  const bool action = table->isAction() && table->nFields() == 0;
  CairnApi::OpenFormPage(page, request, command, view, "act=add", true, form.view);
  OpenTable(page, form.view, "Add");
  FormFocus focus;
  if (row) down_fields(page, formIt, form.view, row, focus, false, form.typeField, true);
  CloseTable(page, form.view);
  if (action) AddHiddenInput(page, "rid", "__NO_KEY__");
  if (row) write_outcome(page, formIt, row, false, 0);
  page << "<BR>\n";
  const FieldData* type =
      row && typeField != WebCommon::kNoField ? AttrValParser::getFieldDataFromList(row->fields, typeField) : nullptr;
  if (action)
    AddFormButtons(page, "commitNew", "Execute", false);
  else if (type && type->invalid)
    AddFormButtons(page, "new", "Next", true);
  else if (row && (row->rowError || row->fieldError || row->confirm))
    AddFormButtons(page, "commitNew", "Submit", false);
  else
    AddFormButtons(page, "show", "OK", false);
  CloseFormPage(page, focus);
  return 0;
}

int CairnApi::CopyError(wwwCommon* request, smdb_iterator* it, std::ostringstream& page, const httpcmd_arg* command,
                        const httpcmd_show* view, HttpResponse* response) {
  if (WebCommon::getTvIndex(command->table) != WebCommon::kNoField)
    return CopyErrorTBV(request, it, page, command, view, response);
  return error_page(request, it, page, command, view, kCopy);
}

int CairnApi::CopyErrorTBV(wwwCommon* request, smdb_iterator* it, std::ostringstream& page, const httpcmd_arg* command,
                           const httpcmd_show* view, HttpResponse* /*response*/) {
  return error_page_tbv(request, it, page, command, view, kCopy);
}

int CairnApi::ModifyError(wwwCommon* request, smdb_iterator* it, std::ostringstream& page, const httpcmd_arg* command,
                          const httpcmd_show* view, HttpResponse* response) {
  if (WebCommon::getTvIndex(command->table) != WebCommon::kNoField)
    return ModifyErrorTBV(request, it, page, command, view, response);
  return error_page(request, it, page, command, view, kModify);
}

int CairnApi::ModifyErrorTBV(wwwCommon* request, smdb_iterator* it, std::ostringstream& page,
                             const httpcmd_arg* command, const httpcmd_show* view, HttpResponse* /*response*/) {
  return error_page_tbv(request, it, page, command, view, kModify);
}

int CairnApi::RemoveError(wwwCommon* request, smdb_iterator* it, std::ostringstream& page, const httpcmd_arg* command,
                          const httpcmd_show* view, HttpResponse* /*response*/) {
  const smdb_table* table = command->table;
  unsigned columns = view ? view->nfields : table->nFields();
  const uint32_t typeField = WebCommon::getTvIndex(table);
  if (typeField != WebCommon::kNoField) {
    const uint32_t shown = WebCommon::FieldIDX2ShowFieldIDX(view, typeField);
    if (shown != WebCommon::kNoField) columns = shown + 1;
  }
  CairnApi::OpenFormPage(page, request, command, view, nullptr, true);
  OpenTable(page, table, "Delete");
  ShowAcrossHeading(page, table, command, view, false, 0, columns, false, nullptr);
  bool resubmit = false;
  const RowList& rows = rows_of(request);
  for (int pass = FIELD_ERRORS; pass <= MESSAGE; ++pass)
    for (RowData* row : rows) {
      if (outcome_of(row) != pass) continue;
      page << "<TR valign=\"top\">";
      if (row->rowId && *row->rowId && it->setKeysUsingRowId(row->rowId, ";")) it->get();
      if (row->confirm) AddHiddenInput(page, "rid", it->row_identifier(";").c_str());
      ShowAcrossRowNoRow(page, it, table, command, view, 0, columns, false, TV_LINK_NONE);
      page << "</TR>\n";
      if (pass != FIELD_ERRORS) resubmit |= write_outcome(page, it, row, true, columns) && pass == QUESTIONS;
    }
  CloseTable(page, table);
  page << "<BR>\n";
  close_form(page, "delete", resubmit, FormFocus());
  return 0;
}

}  // namespace cairn
