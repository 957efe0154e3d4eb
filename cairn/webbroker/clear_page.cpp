// The clear page of a table's counters: a form of one box per counter of
// the view that a web session may clear, and its commit, which records the
// checked counters' values of every selected row as the session's
// baselines (through the web server's map) and returns to the show page.

#include <string>

#include "cairn/httpd/httpcmd_arg.h"
#include "cairn/smdb/fieldset.h"
#include "cairn/smdb/htmlform.h"
#include "cairn/smdb/smdb_iterator.h"
#include "cairn/smdb/smdb_table.h"
#include "cairn/webbroker/attr_val_parser.h"
#include "cairn/webbroker/cairn_api.h"
#include "cairn/webbroker/web_common.h"

namespace cairn {

namespace {

const char* text_or_empty(const char* text) { return text ? text : ""; }

bool has_rows(const wwwCommon* request) { return request->rows && !request->rows->empty(); }

// The table field at a view position, when a session may clear it.
bool clearable_at(const httpcmd_arg* command, const httpcmd_show* view, uint32_t position, unsigned* fx) {
  if (position >= view->nfields) return false;
  *fx = view->fields[position];
  return *fx < command->table->nFields() && command->table->fieldIsManglable(*fx);
}

// A check box in a label, as the clear form's boxes are.
void labelled_box(std::ostringstream& page, const char* name, const char* value, const char* tooltip,
                  const char* onClick) {
  page << "<LABEL>";
  HtmlForm::AddInput(page, "checkbox", name, value, DEFAULT, DEFAULT, false, false, DEFAULT, tooltip, DEFAULT, onClick);
  page << "</LABEL>";
}

void clear_rows(std::ostringstream& page, const httpcmd_arg* command, const httpcmd_show* view) {
  page << "<TR>";
  HtmlTable::OpenTableHeadingNoFont(page, DEFAULT, DEFAULT, "1", DEFAULT, DEFAULT, COLOR_TABLE_HEADING_BG);
  labelled_box(page, DEFAULT, DEFAULT, "Select/Deselect All Items Displayed in Table", "toggleFid(this.checked)");
  HtmlTable::CloseTableHeadingNoFont(page);
  WebCommon::WriteTableHeadingTooltip(page, "Clear Field", "Selected fields will be cleared", false);
  page << "</TR>\n";
  for (uint32_t position = 0; position < view->nfields; ++position) {
    unsigned fx = 0;
    if (!clearable_at(command, view, position, &fx)) continue;
    page << "<TR>";
    HtmlTable::OpenTableData(page, DEFAULT, DEFAULT, "1", DEFAULT, COLOR_TABLE_DATA_BG, false, DEFAULT, DEFAULT);
    labelled_box(page, "fid", std::to_string(position).c_str(), DEFAULT, DEFAULT);
    page << "</TD>\n";
    HtmlTable::OpenTableData(page, DEFAULT, HTML_ALIGN_LEFT, DEFAULT, DEFAULT, COLOR_TABLE_DATA_BG, false, DEFAULT,
                             DEFAULT);
    WebCommon::WriteTextTooltip(page, htmlEscape(WebCommon::FieldHeading(command, view, position)),
                                text_or_empty(command->table->getFieldDescription(fx)), false);
    page << "</TD>\n</TR>\n";
  }
}

}  // namespace

int CairnApi::Clear(wwwCommon* request, smdb_iterator* /*it*/, std::ostringstream& page, const httpcmd_arg* command,
                    const httpcmd_show* view, HttpResponse* /*response*/) {
  const smdb_table* table = command->table;
  if (table->nKeys() > 0 && !has_rows(request)) {
    NoRowsSelected(page, request);
    return 0;
  }
  OpenFormPage(page, request, command, view, "act=clear", true);
  if (table->nKeys() == 0) {
    CairnApi::AddHiddenInput(page, "rid", "__NO_KEY__");
  } else {
    for (const RowData* row : *request->rows) CairnApi::AddHiddenInput(page, "rid", text_or_empty(row->rowId));
  }
  OpenTable(page, table, "Clear");
  clear_rows(page, command, view);
  CloseTable(page, table);
  AddFormButtons(page, "commitClear", "Submit", true);
  CloseFormPage(page, FormFocus());
  return 0;
}

int CairnApi::CommitClear(wwwCommon* request, smdb_iterator* it, std::ostringstream& page, const httpcmd_arg* command,
                          const httpcmd_show* view, HttpResponse* response) {
  if (has_rows(request) && !request->rows->back()->fields.empty()) {
    smdb_field_set counters;
    for (const FieldData* field : request->rows->back()->fields) {
      unsigned fx = 0;
      if (clearable_at(command, view, field->fieldId, &fx)) counters.set(fx);
    }
    const bool keyed = command->table->nKeys() > 0;
    for (const RowData* row : *request->rows) {
      if (keyed && *text_or_empty(row->rowId)) it->setKeysUsingRowId(row->rowId, ";");
      if (it->get()) it->clearCounters(counters);
    }
  }
  RedirectToShow(page, request);
  *response = kResponseRedirect;
  return 0;
}

}  // namespace cairn
