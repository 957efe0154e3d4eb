// The create form: the key and required fields, then the optional ones,
// each at its default (which is also its old value, so that a field left
// alone is not sent). A table of type-based views is created in two steps:
// the fields up to its type field, then the form over the view of the
// chosen type with those values fixed. An action without fields is a form
// of one button, "Execute".

#include <cstring>
#include <memory>
#include <string>

#include "cairn/httpd/httpcmd_arg.h"
#include "cairn/platform/ppc/cairn_assert.h"
#include "cairn/smdb/htmlform.h"
#include "cairn/smdb/smdb_iterator.h"
#include "cairn/smdb/smdb_row.h"
#include "cairn/smdb/smdb_table.h"
#include "cairn/webbroker/attr_val_parser.h"
#include "cairn/webbroker/cairn_api.h"
#include "cairn/webbroker/web_common.h"

namespace cairn {

namespace {

bool offered_on_create(const smdb_table& table, unsigned fx) {
  return (table.field(fx).flags & FIELD_CREATABLE) != 0 || WebCommon::fieldIsMLText(table, int(fx));
}

const char* default_of(const smdb_table& table, unsigned fx) {
  const char* const* defaults = table.getDefaults(fx);
  return defaults ? defaults[0] : DEFAULT;
}

// The form of a create request: its table and iterator, and for the second
// step of a table of type-based views the first step's row.
struct CreateForm {
  const smdb_table* table;
  smdb_iterator* it;
  const RowData* chosen = nullptr;  // the first step's row (second step)
  uint32_t typeField = WebCommon::kNoField;
  bool firstStep = false;
};

void field_line(std::ostringstream& page, const CreateForm& form, unsigned fx) {
  const char* fallback = default_of(*form.table, fx);
  if (form.chosen && fx <= form.typeField) {
    const std::string chosen = AttrValParser::getFieldValueFromRow(form.chosen, fx);
    CairnApi::AddDownRowId(page, form.it, form.table, false, int(fx), chosen.c_str(), fallback,
                           fx == form.typeField ? STYLE_DISABLED : DEFAULT, false, nullptr);
    return;
  }
  CairnApi::AddDownRowId(page, form.it, form.table, false, int(fx), fallback, fallback, DEFAULT, false, nullptr);
}

// The required fields (keys among them), then the optional ones, each
// group under its heading.
void create_fields(std::ostringstream& page, const CreateForm& form) {
  const smdb_table& table = *form.table;
  const unsigned count = form.firstStep ? form.typeField + 1 : table.nFields();
  bool written = false;
  for (unsigned fx = 0; fx < count; ++fx) {
    if (!offered_on_create(table, fx) || !(table.fieldIsKey(fx) || table.fieldIsRequired(fx))) continue;
    if (!written && fx == 0) CairnApi::AddRowFieldsHelper(page, CairnApi::REQUIRED_FIELDS);
    written = true;
    field_line(page, form, fx);
  }
  bool optional = false;
  for (unsigned fx = 0; fx < count; ++fx) {
    const bool creatable = (table.field(fx).flags & FIELD_CREATABLE) != 0;
    if (table.fieldIsKey(fx) || !creatable || table.fieldIsRequired(fx)) continue;
    if (!optional) CairnApi::AddRowFieldsHelper(page, CairnApi::OPTIONAL_FIELDS);
    optional = true;
    field_line(page, form, fx);
  }
}

// The second step's type value, when it fits the type field.
bool chosen_type_fits(smdb_iterator* it, RowData* row, uint32_t typeField, std::string& value) {
  value = AttrValParser::getFieldValueFromRow(row, typeField);
  if (!value.empty() && it->row().fromString(typeField, value)) return true;
  row->fieldError = 1;
  if (FieldData* field = AttrValParser::getFieldDataFromList(row->fields, typeField)) field->invalid = 1;
  return false;
}

}  // namespace

int CairnApi::Create(wwwCommon* request, smdb_iterator* it, std::ostringstream& page, const httpcmd_arg* command,
                     const httpcmd_show* view, HttpResponse* /*response*/) {
  smdb_table* table = command->table;
  CreateForm form{table, it};
  form.typeField = WebCommon::getTvIndex(table);
  const RowList* rows = request->rows;
  const bool typed = form.typeField != WebCommon::kNoField;
  const bool secondStep = typed && rows && rows->size() == 1 && rows->front()->rowId &&
                          std::strcmp(rows->front()->rowId, "__NO_KEY__") == 0;
  form.firstStep = typed && !secondStep;
  std::unique_ptr<smdb_iterator> viewIt;
  std::string chosen;
  if (secondStep) {
    if (!chosen_type_fits(it, rows->front(), form.typeField, chosen)) return int(CAIRN_INVALID_FIELD);
    smdb_table* viewTable = WebCommon::findTvView(table, chosen);
    viewIt.reset(viewTable->makeIterator(it->env()));
    CAIRN_ASSERT(viewIt != nullptr && "viewItr");
    form = CreateForm{viewTable, viewIt.get(), rows->front(), form.typeField, false};
  }
  OpenFormPage(page, request, command, view, "act=add", true, form.table);
  OpenTable(page, form.table, "Add");
  create_fields(page, form);
  CloseTable(page, form.table);
  if (secondStep && form.typeField + 1 == form.table->nFields()) {
    page << "<P><FONT color=\"" << COLOR_WARNING_MESSAGE << "\">No additional data required for '";
    htmlEscape(page, chosen);
    page << "'.</FONT></P>\n";
  }
  page << "\n";
  if (table->isAction() && table->nFields() == 0)
    AddFormButtons(page, "commitNew", "Execute", false);
  else if (form.firstStep)
    AddFormButtons(page, "new", "Next", true);
  else
    AddFormButtons(page, "commitNew", "Submit", true);
  CloseFormPage(page, FormFocus());
  return 0;
}

}  // namespace cairn
