// The virtual service wizard's feeds: the page of its movie, its reads of
// the "www_vsw_" views as row XML, its writes answered as name=value text,
// and the shared vRouters it may offer.

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>

#include "cairn/cairn/cairnaudit.h"
#include "cairn/httpd/httpcmd_arg.h"
#include "cairn/platform/ppc/cairn_assert.h"
#include "cairn/smdb/htmlform.h"
#include "cairn/smdb/mltext.h"
#include "cairn/smdb/smdb_iterator.h"
#include "cairn/smdb/smdb_row.h"
#include "cairn/smdb/smdb_table.h"
#include "cairn/webbroker/attr_val_parser.h"
#include "cairn/webbroker/cairn_api.h"
#include "cairn/webbroker/web_common.h"
#include "cairn/webbroker/xml_api.h"

namespace cairn {

namespace {

constexpr char kWizardCommand[] = "vSwitch loadBalance debug vsWizard virtSvc";
constexpr unsigned kNoAccess = 1, kModifyOnly = 3;
constexpr char kSeparator[] = ";";

const char* text_or_empty(const char* text) { return text ? text : ""; }

bool is_wizard_table(const char* cmd) { return std::string_view(text_or_empty(cmd)).starts_with("www_vsw_"); }

bool names_keys_in_fields(const char* rowId) {
  const std::string_view id = text_or_empty(rowId);
  return id == "__NO_KEY__" || id == "__KEY_NA__";
}

RowData* first_row(const wwwCommon* request) {
  return request->rows && !request->rows->empty() ? request->rows->front() : nullptr;
}

// Whether the row's change was made: no failure, or only the owner's
// message beside it. A row that waits for an answer to a question was not
// changed, whatever message it carries.
bool written(int result, const RowData* row) {
  if (result == 0) return true;
  return result == CAIRN_INVALID_FIELD && row && !row->fieldError && !row->rowError && !row->confirm &&
         !row->message.empty();
}

// What the movie shows of a row that was not written.
std::string failure_text(const RowData* row) {
  std::string text = row->errorText && *row->errorText ? row->errorText : row->message;
  text = RTrim(LTrim(text, '\n'), '\n');
  if (!text.empty()) return text;
  return row->fieldError ? "Invalid value" : "No error code available";
}

void write_outcome(std::ostringstream& out, int result, const RowData* row) {
  if (written(result, row)) {
    out << "result=success";
    return;
  }
  out << "result=failure";
  if (row && (row->fieldError || row->rowError || !row->message.empty()))
    out << "&msg=" << flashVariableEncoded(failure_text(row));
}

// Whether a field the request gives differs from the stored row's.
bool differs(const smdb_row& given, const smdb_row& stored, unsigned fx) {
  return given.haveField(fx) && (!stored.haveField(fx) || given.toString(fx) != stored.toString(fx));
}

bool any_differs(const smdb_row& given, const smdb_row& stored) {
  for (unsigned fx = 0; fx < given.table().nFields(); ++fx)
    if (differs(given, stored, fx)) return true;
  return false;
}

// The field of `from` that `to`'s field fx shows (the same one in the same
// table, else the one of the same display name), or -1.
int field_of_same_name(const smdb_table& from, const smdb_table& to, unsigned fx) {
  if (&from == &to) return int(fx);
  for (unsigned f = 0; f < from.nFields(); ++f)
    if (std::strcmp(from.getFieldDisplayName(f), to.getFieldDisplayName(fx)) == 0) return int(f);
  return -1;
}

// The stored row made again after its new kind could not be created: its
// settings (not what its owner answers) through the view of its kind.
void restore(smdb_iterator* stored, smdb_table* table, const std::string& audit) {
  const uint32_t typeField = WebCommon::getTvIndexView(table);
  smdb_table* kind = WebCommon::findTvView(table, stored->row().toString(typeField));
  std::unique_ptr<smdb_iterator> again(kind->makeIterator(stored->env()));
  CAIRN_ASSERT(again != nullptr && "itr2");
  for (unsigned fx = 0; fx < kind->nFields(); ++fx) {
    const int from = field_of_same_name(*table, *kind, fx);
    if (from >= 0 && stored->row().haveField(unsigned(from)) && !kind->isReadOnly(fx))
      again->row().fromString(fx, stored->row().toString(unsigned(from)));
  }
  const bool done = again->create();
  cairnsetaudit(CAIRN_OPER_CREATE, *again, audit, done ? AUDIT_SUCCESS : AUDIT_ERROR);
}

// Whether the row the first posted row names is (still) stored.
bool still_stored(const wwwCommon* request, smdb_table* table, cairn_env* env) {
  const RowData* row = first_row(request);
  if (!row) return false;
  const std::unique_ptr<smdb_iterator> probe(table->makeIterator(env));
  CAIRN_ASSERT(probe != nullptr && "itr2");
  return probe->setKeysUsingRowId(text_or_empty(row->rowId), kSeparator) && probe->get();
}

// A row that changes its kind: removed, then created in its new kind; when
// that create fails the row as it was is made again, so that the operator
// loses nothing. A remove the owner refuses ends the change.
int change_kind(wwwCommon* request, smdb_iterator* it, smdb_iterator* stored, smdb_table* table,
                const std::string& audit) {
  int result = CairnApi::CommitRemoveData(request, it, table, audit);
  if (result != 0 && still_stored(request, table, it->env())) return result;
  result = CairnApi::CommitCreateData(request, it, table, audit);
  if (!written(result, first_row(request))) restore(stored, table, audit);
  return result;
}

// The write of a row that may exist: created when it does not, left alone
// when it holds the given values, else modified (or made again in its new
// kind when its type-based view selector changes). `held`: the posted row
// when `it` holds it as a modify sends it.
int create_or_modify(wwwCommon* request, smdb_iterator* it, smdb_table* table, const std::string& audit,
                     const RowData* held) {
  std::unique_ptr<smdb_iterator> stored(table->makeIterator(it->env()));
  CAIRN_ASSERT(stored != nullptr && "itr2");
  stored->copyKeyFields(it->row());
  if (!stored->get()) return CairnApi::CommitCreateData(request, it, table, audit);
  if (!any_differs(it->row(), stored->row())) return 0;
  const uint32_t typeField = WebCommon::getTvIndexView(table);
  if (typeField != WebCommon::kNoField && differs(it->row(), stored->row(), typeField))
    return change_kind(request, it, stored.get(), table, audit);
  return CairnApi::CommitModifyData(request, it, table, audit, held);
}

bool is_delete(const char* action) { return Strcasecmp(action, "commitDelete") == 0; }

int commit(wwwCommon* request, smdb_iterator* it, smdb_table* table, const char* action, const RowData* held) {
  const std::string audit = text_or_empty(request->cmd);
  if (is_delete(action)) {
    // The remove answers 37 for any row with something to show: a row that
    // is gone (or never was) is deleted, one the owner kept is not.
    const int result = CairnApi::CommitRemoveData(request, it, table, audit);
    return result == CAIRN_NO_ENTRY && !still_stored(request, table, it->env()) ? 0 : result;
  }
  if (table->isAction()) return CairnApi::CommitCreateData(request, it, table, audit);
  return create_or_modify(request, it, table, audit, held);
}

// An identifier of as many parts as the table has keys.
bool names_one_row(std::string_view id, unsigned keys) {
  return keys == 0 || unsigned(std::count(id.begin(), id.end(), ';')) + 1 == keys;
}

// The keys the identifier names as fields of the row where its fields do
// not give them, so that a create of the row carries them.
void keys_as_fields(RowData* row, const smdb_iterator* it) {
  for (unsigned k = 0; k < it->table().nKeys(); ++k) {
    if (!it->row().haveField(k) || AttrValParser::getFieldDataFromList(row->fields, k)) continue;
    auto* field = new FieldData;
    field->fieldId = k;
    field->fieldValue = strdup(it->row().toString(k).c_str());
    field->oldValue = strdup("");
    row->fields.push_back(field);
  }
}

// The first row's keys and values into the writing iterator; 35 when a
// value does not parse, 0 else. A row that names its keys in its fields
// takes their text as its identifier; any other leaves the iterator as a
// modify of the row sets it. False for an identifier that is not one of
// the table's keys.
bool prepare(RowData* row, smdb_iterator* it, int& result) {
  const bool keysInFields = names_keys_in_fields(row->rowId);
  if (!keysInFields && *text_or_empty(row->rowId)) {
    if (!names_one_row(row->rowId, it->table().nKeys()) || !it->setKeysUsingRowId(row->rowId, kSeparator)) return false;
    keys_as_fields(row, it);
  }
  result = WebCommon::setItrFromRowData(it, row) ? int(CAIRN_INVALID_FIELD) : 0;
  if (result == 0 && keysInFields) AttrValParser::Replace(&row->rowId, it->row_identifier(kSeparator).c_str());
  return true;
}

}  // namespace

bool XmlApi::vswSwf(std::ostringstream& out, wwwCommon* request) {
  if (request->vSwitchNumber == 0) return false;
  std::string vars = std::string("context=vs=") + text_or_empty(request->vs);
  if (*text_or_empty(request->sid)) vars.append("&sid=").append(request->sid);
  return WebCommon::MakeSwfPage(request, out, "Virtual Service Wizard - Veyco Application Switch Manager",
                                "/flash/vswizard.swf", "movie", vars.c_str(), true, COLOR_VSWIZARD_BG, DEFAULT);
}

bool XmlApi::vswGet(std::ostringstream& out, wwwCommon* request) {
  if (!is_wizard_table(request->cmd)) return false;
  const refp<cairn_env> env = FeedEnvironment(request);
  smdb_table* table = nullptr;
  if (WebCommon::getCommandAccessRights(env, kWizardCommand) == kNoAccess ||
      !WebCommon::LookupSmdbTable(request->cmd, &table))
    return false;
  // A table no process serves answers as a missing one.
  const std::unique_ptr<smdb_iterator> it(table->makeIterator(env.get()));
  if (!it) return false;
  const httpcmd_arg* command = nullptr;
  const httpcmd_show* view = nullptr;
  if (!WebCommon::MakeHttpCommand(&command, &view, request->cmd)) return false;
  const RowData* named = first_row(request);
  const bool rows = named && *text_or_empty(named->rowId) && std::string_view(named->rowId) != "__ALL_KEYS__";
  const bool answered = rows ? RowXML(out, request, command, view, it.get(), true)
                             : TableXML(out, request, command, view, it.get(), true);
  WebCommon::FreeHttpCommand(&command, &view);
  return answered;
}

bool XmlApi::vswActHelper(std::ostringstream& out, wwwCommon* request, const char* action) {
  if (!is_wizard_table(request->cmd) || !first_row(request)) return false;
  const refp<cairn_env> env = FeedEnvironment(request, CAIRN_APP_XML);
  smdb_table* table = nullptr;
  if (WebCommon::getCommandAccessRights(env, kWizardCommand) < kModifyOnly ||
      !WebCommon::LookupSmdbTable(request->cmd, &table))
    return false;
  if (!WebCommon::CheckFieldIds(request->rows, table->nFields()) ||
      !WebCommon::CheckLimitIds(request->limits, table->nFields()))
    return false;
  const std::unique_ptr<smdb_iterator> it(table->makeIterator(env.get()));
  if (!it) return false;
  // A delete's rows name their rows by identifier alone and keep it.
  if (!is_delete(action)) AttrValParser::CheckRows(*request->rows);
  RowData* row = first_row(request);
  if (!row) {
    out << "result=failure";
    return true;
  }
  int result = 0;
  const RowData* held = names_keys_in_fields(row->rowId) ? nullptr : row;
  if (!prepare(row, it.get(), result)) return false;
  if (result == 0) result = commit(request, it.get(), table, action, held);
  write_outcome(out, result, first_row(request));
  return true;
}

bool XmlApi::vswAdd(std::ostringstream& out, wwwCommon* request) { return vswActHelper(out, request, "commitNew"); }

bool XmlApi::vswModify(std::ostringstream& out, wwwCommon* request) {
  return vswActHelper(out, request, "commitModify");
}

bool XmlApi::vswDelete(std::ostringstream& out, wwwCommon* request) {
  return vswActHelper(out, request, "commitDelete");
}

bool XmlApi::SharedVRouters(std::ostringstream& out, wwwCommon* request) {
  out << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<vRouters>\n<rows>\n";
  for (const std::string& choice : WebCommon::SharedVRouterChoices(request)) {
    const std::string text = xmlAttributeEscape(choice);
    out << "<row id='" << text << "'>\n<name>" << text << "</name>\n</row>\n";
  }
  out << "</rows>\n</vRouters>\n";
  return true;
}

}  // namespace cairn
