// The field, row and number helpers of the table pages: headings, numbers,
// vSwitch and vRouter names, the checks of a parsed form's field and limit
// numbers, a form row or filter moved into a table iterator, and what a
// field's type is.

#include <cstdlib>
#include <cstring>
#include <memory>
#include <utility>
#include <vector>

#include "cairn/httpd/httpcmd_arg.h"
#include "cairn/smdb/cairn_env.h"
#include "cairn/smdb/cairntype.h"
#include "cairn/smdb/smdb_iterator.h"
#include "cairn/smdb/smdb_row.h"
#include "cairn/smdb/smdb_table.h"
#include "cairn/smdb/type_objects.h"
#include "cairn/types/sharedVRouters.h"
#include "cairn/util/token.h"
#include "cairn/webbroker/attr_val_parser.h"
#include "cairn/webbroker/web_common.h"

namespace cairn {

namespace {

// Whether `type` is `wanted` or bears its display name.
bool is_type(const smdb_type* type, const smdb_type& wanted) {
  return type == &wanted || (type && std::strcmp(type->label(), wanted.label()) == 0);
}

// Field 0 of the first row of `tableName` whose field 1 is `number`, read
// in a context of its own in vSwitch `vSwitch`.
std::string name_by_number(const char* tableName, unsigned vSwitch, unsigned number) {
  smdb_table* table = smdb_table::lookupTableByName(tableName);
  if (!table) return "";
  refp<cairn_env> env = new cairn_env(false, CAIRN_APP_HTTP);
  env->set_profile("cairn", "http", "password", "", "systemAdmin");
  env->subRealm = (vSwitch & 0xFF) << 8;
  std::unique_ptr<smdb_iterator> it(table->makeIterator(env.get()));
  if (!it || !it->addQuery(1, std::to_string(number)) || !it->next()) return "";
  return it->row().toString(0);
}

const char kQuotedEmpty[] = "\"\"";

}  // namespace

std::string WebCommon::FieldHeading(const smdb_table* table, unsigned fx) {
  return searchReplace(table->getFieldHeader(fx), "[br]", " ");
}

std::string WebCommon::FieldHeading(const httpcmd_arg* command, const httpcmd_show* view, unsigned p) {
  if (view->headings) return searchReplace(view->headings[p], "[br]", " ");
  return FieldHeading(command->table, view->fields[p]);
}

std::string WebCommon::uint64ToString(unsigned long long value) { return std::to_string(value); }

std::string WebCommon::SubscriberNameFromId(unsigned vSwitch) {
  return name_by_number("subscriberConfig", vSwitch, vSwitch);
}

std::string WebCommon::RealmNameFromId(unsigned vSwitch, unsigned vRouter) {
  return name_by_number("realmConfig", vSwitch, vRouter);
}

std::vector<std::string> WebCommon::SharedVRouterChoices(const wwwCommon* request) {
  std::vector<std::string> choices, descriptions;
  smdb_table* vRouters = smdb_table::lookupTableByName("realmConfig");
  if (!vRouters) return choices;
  const uint32_t context =
      (request->sessionVSwitch & 0xFF) << 24 | (request->vSwitchNumber & 0xFF) << 8 | (request->vRouterNumber & 0xFF);
  const refp<cairn_env> env = RequestEnvironment(request, request->profile ? request->profile : "", context);
  std::unique_ptr<smdb_iterator> it(vRouters->makeIterator(env.get()));
  if (it) smdb_type_sharedVRouters_instance.haveChoices("", choices, descriptions, it.get(), 0, token::completion);
  return choices;
}

bool WebCommon::CheckFieldIds(const RowList* rows, unsigned count) {
  if (!rows) return true;
  for (const RowData* row : *rows)
    for (const FieldData* field : row->fields)
      if (field->fieldId >= count) return false;
  return true;
}

bool WebCommon::CheckLimitIds(const LimitList* limits, unsigned count) {
  if (!limits) return true;
  for (const LimitData* limit : *limits)
    if (limit->limitId >= count) return false;
  return true;
}

uint8_t WebCommon::setItrFromRowData(smdb_iterator* it, RowData* row) {
  uint8_t failed = 0;
  const smdb_table& table = it->table();
  for (FieldData* field : row->fields) {
    if (!field->fieldValue) continue;
    const bool quotedEmpty = std::strcmp(field->fieldValue, kQuotedEmpty) == 0;
    if (!quotedEmpty && field->oldValue && std::strcmp(field->fieldValue, field->oldValue) == 0) continue;
    const bool known = field->fieldId < table.nFields();
    if (known && it->row().fromString(field->fieldId, quotedEmpty ? "" : field->fieldValue)) continue;
    field->invalid = 1;
    row->fieldError = 1;
    ++failed;
  }
  return failed;
}

uint8_t WebCommon::setItrFromLimitData(smdb_iterator* it, LimitList* limits, const httpcmd_arg* /*command*/,
                                       const httpcmd_show* view) {
  uint8_t refused = 0;
  if (!limits) return 0;
  for (LimitData* limit : *limits) {
    const bool known = limit->limitId < view->nfields && limit->limitValue;
    const unsigned fx = known ? view->fields[limit->limitId] : 0;
    std::vector<std::string> values;
    if (known && it->table().fieldIsList(fx))
      tokenize(limit->limitValue, values, ";");
    else if (known)
      values.emplace_back(limit->limitValue);
    unsigned failures = known ? 0 : 1;
    for (const std::string& value : values)
      if (!it->addQuery(fx, value)) ++failures;
    if (failures) limit->invalid = 1;
    refused = uint8_t(refused + failures);
  }
  return refused;
}

bool WebCommon::fieldIsPassword(const smdb_table& table, int fx) {
  return is_type(table.getBaseType(unsigned(fx)), smdb_type_passwordText_instance);
}

bool WebCommon::fieldIsMLText(const smdb_table& table, int fx) {
  return unsigned(fx) + 1 == table.nFields() && is_type(table.getBaseType(unsigned(fx)), smdb_type_mlText_instance);
}

namespace {

// Whether a field of this type is a number; it depends on the type alone.
bool type_is_numeric(smdb_type* type, const smdb_table& table, unsigned fx) {
  // counter64 shares unsigned64's class but, unlike counter32, is not equal
  // to it: it is named here.
  for (const smdb_type* numeric :
       {&smdb_type_unsigned_instance, &smdb_type_unsigned64_instance, &smdb_type_counter64_instance,
        &smdb_type_signed_instance, &smdb_type_double_instance})
    if (*type == *numeric) return true;
  const std::string name = type->name();
  return type->isExtended(table, fx) && name.starts_with("<integer ") && name.find("..") != std::string::npos &&
         name.find('|') != std::string::npos;
}

// The answers for the last table asked about, column by column with the
// type each was decided for: a page asks once per cell, and the decision
// compares type names.
struct NumericColumns {
  const smdb_table* table = nullptr;
  std::vector<std::pair<const smdb_type*, bool>> columns;
};

}  // namespace

bool WebCommon::fieldIsNumeric(const smdb_table& table, int fx) {
  smdb_type* type = table.getFieldType(unsigned(fx));
  if (!type) return false;
  thread_local NumericColumns cache;
  if (cache.table != &table) cache = {&table, {}};
  if (cache.columns.size() <= unsigned(fx)) cache.columns.resize(unsigned(fx) + 1, {nullptr, false});
  auto& [decidedFor, numeric] = cache.columns[unsigned(fx)];
  if (decidedFor != type) {
    numeric = type_is_numeric(type, table, unsigned(fx));
    decidedFor = type;
  }
  return numeric;
}

namespace {

constexpr char kOkExtended[] = "cairn_ok_extended";

// The first read-only field of the action's answer in the row that is
// "cairn_ok_extended" (or, with `okExtended` false, is not); -1 when there
// is none or the table is no action.
int answer_field(const smdb_iterator* it, bool okExtended) {
  const smdb_table& table = it->table();
  if (!table.isAction()) return -1;
  for (unsigned fx = 0; fx < table.nFields(); ++fx)
    if (table.isReadOnly(fx) && it->row().haveField(fx) &&
        (std::strcmp(table.getFieldName(fx), kOkExtended) == 0) == okExtended)
      return int(fx);
  return -1;
}

}  // namespace

int WebCommon::GetInfoField(const smdb_iterator* it) { return answer_field(it, false); }

int WebCommon::GetOkExtendedValue(const smdb_iterator* it) {
  const int fx = answer_field(it, true);
  return fx < 0 ? 0 : std::atoi(it->row().toString(unsigned(fx)).c_str());
}

}  // namespace cairn
