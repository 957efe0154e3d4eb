// The forms of the selected rows: the modify form (the fields that may be
// changed, keys read-only, the current values as the old ones, so that
// only what the operator changes is sent) and the copy form (every field a
// create may give, over the defaults as the old values, so that a copy
// sends what differs from a new row). One row is written down the page,
// several across; the rows of a table with type-based views each in the
// table of their view.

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

constexpr const char* NO_KEY = "__NO_KEY__";

// What the modify and the copy form differ in.
struct RowForm {
  bool copy;
  const char* title;      // the table's title
  const char* help;       // the Help button's query
  const char* commitAct;  // the act of Submit
};
constexpr RowForm kModifyForm{false, "Modify", "act=modify", "commitModify"};
constexpr RowForm kCopyForm{true, "Copy", "act=copy", "commitCopy"};

bool offered(const RowForm& form, const smdb_table& table, unsigned fx) {
  const uint32_t flag = form.copy ? FIELD_CREATABLE : FIELD_MODIFIABLE;
  return (table.field(fx).flags & flag) != 0 || WebCommon::fieldIsMLText(table, int(fx));
}

// A key the modify form shows read-only; the copy form offers its keys.
bool read_only_key(const RowForm& form, const smdb_table& table, unsigned fx) {
  return !form.copy && table.fieldIsKey(fx);
}

// The row's value of a field as text; null when the row does not hold it.
struct ValueText {
  ValueText(smdb_iterator* it, unsigned fx) : present(it->row().haveField(fx)) {
    if (present) text = it->row().toString(fx);
  }
  const char* c_str() const { return present ? text.c_str() : DEFAULT; }
  bool present;
  std::string text;
};

const char* default_of(const smdb_table& table, unsigned fx) {
  const char* const* defaults = table.getDefaults(fx);
  return defaults ? defaults[0] : DEFAULT;
}

// The old value a field is written with: the modify's current value, the
// copy's default.
const char* old_value(const RowForm& form, const smdb_table& table, unsigned fx, const ValueText& value) {
  return form.copy ? default_of(table, fx) : value.c_str();
}

bool carries_keys(const char* rowId) { return rowId && *rowId && std::strcmp(rowId, NO_KEY) != 0; }

// The rows of one form request being written into the streams.
class FormWriter {
 public:
  FormWriter(const RowForm& form, const httpcmd_arg* command, smdb_iterator* it)
      : form_(form), command_(command), table_(command->table), it_(it), typeField_(WebCommon::getTvIndex(table_)) {
    CairnApi::MakeStreams(&streams_, table_);
  }
  ~FormWriter() { CairnApi::FreeStreams(streams_); }
  FormWriter(const FormWriter&) = delete;
  FormWriter& operator=(const FormWriter&) = delete;

  // A keyless table's one row, read without keys (what it lacks is shown
  // empty).
  void keylessRow() {
    it_->get();
    bool first = true;
    for (unsigned fx = 0; fx < table_->nFields(); ++fx) {
      if (!offered(form_, *table_, fx)) continue;
      downInput(base(), it_, *table_, fx, first, DEFAULT);
      first = false;
    }
    noneShown_ = false;
  }

  // The row of one selected row: down the page, or across among others.
  void selectedRow(RowData* row, bool down) {
    it_->clearPositioned();
    it_->row().clearAllFields();
    if (carries_keys(row->rowId) || (!form_.copy && row->rowId && *row->rowId)) it_->setKeysUsingRowId(row->rowId, ";");
    if (!it_->get()) {
      rowNotFound(row);
      return;
    }
    noneShown_ = false;
    if (typeField_ == WebCommon::kNoField) {
      writeRow(base(), it_, *table_, down, -1);
      return;
    }
    viewRow(row, down);
  }

  // The streams' tables into the page, the base's first.
  void writeTables(std::ostringstream& page) {
    for (const auto& [key, stream] : streams_) {
      if (stream->tellp() <= 0) continue;
      const bool isBase = key == tvBASE_STREAM;
      const smdb_table* table = isBase ? table_ : WebCommon::findTvView(table_, key);
      CairnApi::OpenTable(page, table, form_.title);
      page << stream->view();
      CairnApi::CloseTable(page, table);
      page << (isBase ? "<BR><BR>" : "<BR>");
    }
    page << "\n";
  }

  bool noneShown() const { return noneShown_; }

 private:
  std::ostringstream& base() { return *streams_[tvBASE_STREAM]; }

  void rowNotFound(RowData* row) {
    const int typeField = typeField_ == WebCommon::kNoField ? -1 : int(typeField_);
    if (form_.copy)
      CairnApi::DisplayRowNotFoundCopy(base(), command_, it_, row, typeField);
    else
      CairnApi::DisplayRowNotFoundModify(base(), command_, it_, row, typeField);
  }

  // A row of a table with type-based views through an iterator of its
  // view; nothing when the view cannot read it.
  void viewRow(const RowData* row, bool down) {
    const ValueText type(it_, typeField_);
    smdb_table* view = WebCommon::findTvView(table_, type.text);
    const std::unique_ptr<smdb_iterator> viewIt(view->makeIterator(it_->env()));
    CAIRN_ASSERT(viewIt != nullptr && "viewItr");
    if (row->rowId && *row->rowId) viewIt->copyKeyFields(it_->row());
    if (!viewIt->get()) return;
    writeRow(*CairnApi::FindStreams(&streams_, type.text), viewIt.get(), *view, down, int(typeField_));
  }

  void writeRow(std::ostringstream& out, smdb_iterator* it, const smdb_table& table, bool down, int typeField) {
    if (down)
      downRow(out, it, table, typeField);
    else
      acrossRow(out, it, table, typeField);
  }

  void downRow(std::ostringstream& out, smdb_iterator* it, const smdb_table& table, int typeField) {
    bool first = true;
    for (unsigned fx = 0; fx < table.nFields(); ++fx) {
      if (int(fx) == typeField) {
        const ValueText value(it, fx);
        if (form_.copy)
          downInput(out, it, table, fx, first, STYLE_DISABLED);
        else
          CairnApi::AddDownRowTBVField(out, it, &table, int(fx), value.c_str(), value.c_str());
      } else if (read_only_key(form_, table, fx)) {
        CairnApi::AddDownRowKey(out, it, &table, int(fx));
      } else if (offered(form_, table, fx)) {
        downInput(out, it, table, fx, first && form_.copy, DEFAULT);
      } else {
        continue;
      }
      first = false;
    }
  }

  // A field's line with its control; the copy's first line carries the
  // row's identity "__NO_KEY__" (a copy is a new row).
  void downInput(std::ostringstream& out, smdb_iterator* it, const smdb_table& table, unsigned fx, bool first,
                 const char* style) {
    const ValueText value(it, fx);
    CairnApi::AddDownRowId(out, it, &table, first, int(fx), value.c_str(), old_value(form_, table, fx, value), style,
                           false, nullptr);
  }

  bool inHeading(const smdb_table& table, unsigned fx, int typeField) const {
    return int(fx) == typeField || read_only_key(form_, table, fx) || offered(form_, table, fx);
  }

  void acrossRow(std::ostringstream& out, smdb_iterator* it, const smdb_table& table, int typeField) {
    if (out.tellp() <= 0) {
      out << "<TR>";
      for (unsigned fx = 0; fx < table.nFields(); ++fx)
        if (inHeading(table, fx, typeField)) WebCommon::TableHeadingTooltip(out, &table, int(fx), false);
      out << "</TR>\n";
    }
    out << "<TR valign=\"top\">";
    CairnApi::AddHiddenInput(out, "rid", form_.copy ? "__KEY_NA__" : it->row_identifier(";").c_str());
    for (unsigned fx = 0; fx < table.nFields(); ++fx) {
      const ValueText value(it, fx);
      if (int(fx) == typeField)
        CairnApi::WriteTBVFieldToTableRow(out, it, fx, value.c_str(), old_value(form_, table, fx, value));
      else if (read_only_key(form_, table, fx))
        CairnApi::WriteFieldToTableRow(out, it, fx);
      else if (offered(form_, table, fx))
        CairnApi::WriteInputFieldToTableRow(out, it, fx, old_value(form_, table, fx, value));
    }
    out << "</TR>\n";
  }

  const RowForm& form_;
  const httpcmd_arg* command_;
  smdb_table* table_;
  smdb_iterator* it_;
  const uint32_t typeField_;
  CairnApi::StreamMap streams_;
  bool noneShown_ = true;
};

int row_form(wwwCommon* request, smdb_iterator* it, std::ostringstream& page, const httpcmd_arg* command,
             const httpcmd_show* view, const RowForm& form) {
  const RowList* rows = request->rows;
  const bool keyless = command->table->nKeys() == 0;
  const bool noRows = !rows || rows->empty();
  if (noRows && (form.copy || !keyless)) {
    CairnApi::NoRowsSelected(page, request);
    return 0;
  }
  FormWriter writer(form, command, it);
  if (keyless && !form.copy) {
    writer.keylessRow();
  } else {
    for (RowData* row : *rows) writer.selectedRow(row, rows->size() == 1);
  }
  CairnApi::OpenFormPage(page, request, command, view, form.help, true);
  writer.writeTables(page);
  if (writer.noneShown())
    CairnApi::AddFormButtons(page, "show", "OK", false);
  else
    CairnApi::AddFormButtons(page, form.commitAct, "Submit", true);
  CairnApi::CloseFormPage(page, FormFocus());
  return 0;
}

}  // namespace

int CairnApi::Modify(wwwCommon* request, smdb_iterator* it, std::ostringstream& page, const httpcmd_arg* command,
                     const httpcmd_show* view, HttpResponse* /*response*/) {
  return row_form(request, it, page, command, view, kModifyForm);
}

int CairnApi::Copy(wwwCommon* request, smdb_iterator* it, std::ostringstream& page, const httpcmd_arg* command,
                   const httpcmd_show* view, HttpResponse* /*response*/) {
  return row_form(request, it, page, command, view, kCopyForm);
}

}  // namespace cairn
