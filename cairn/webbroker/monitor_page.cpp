// The monitor page: the system administrator asks the alarm monitor to
// watch one statistic of the rows a show page lists. The form picks the
// rows (vSwitch, vRouter and values of the view's other columns), the
// statistic and the alarm's thresholds; its commit turns them into one new
// row of the alarm monitor's request table "monitor_mgmt_app", audited,
// and a confirmation page, or the form again with what was refused.

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "cairn/cairn/cairnaudit.h"
#include "cairn/embmgt/signals/cairn_err.h"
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

// The fields of "monitor_mgmt_app" the page fills itself, and the first of
// the alarm's own.
constexpr unsigned kMonitorVSwitch = 1, kMonitorVRouter = 2, kMonitorTable = 3, kMonitorCommand = 4, kMonitorFilter = 5,
                   kMonitorField = 6, kFirstAlarmField = 7;
constexpr uint32_t kAuditSuccess = 2, kAuditFailure = 3;

const char* text_or_empty(const char* text) { return text ? text : ""; }

bool starts_with(const char* text, const char* prefix) {
  return std::string_view(text_or_empty(text)).starts_with(prefix);
}
bool vswitch_command(const httpcmd_arg* command) { return starts_with(command->name, "vSwitch"); }
bool vrouter_command(const httpcmd_arg* command) { return starts_with(command->name, "vSwitch vRouter "); }

bool is_statistic(const smdb_table& table, unsigned fx) {
  return fx < table.nFields() && (table.field(fx).flags & FIELD_CHARTABLE) != 0;
}

std::string required_text(const smdb_table* monitorTable, unsigned fx) {
  return std::string("'") + monitorTable->getFieldDisplayName(fx) + "' is a required field.";
}

smdb_table* monitor_table() {
  smdb_table* table = nullptr;
  return WebCommon::LookupSmdbTable("monitor_mgmt_app", &table) ? table : nullptr;
}

std::unique_ptr<smdb_iterator> monitor_iterator(smdb_table* monitorTable, smdb_iterator* it) {
  std::unique_ptr<smdb_iterator> rmonItr_p(monitorTable->makeIterator(it->env()));
  CAIRN_ASSERT(rmonItr_p);
  return rmonItr_p;
}

// The statistics of the view: their headings and positions.
struct Choices {
  HtmlForm::strings labels, values;
};

Choices statistic_choices(const httpcmd_arg* command, const httpcmd_show* view) {
  Choices choices;
  for (unsigned position = 0; position < view->nfields; ++position) {
    if (!is_statistic(*command->table, view->fields[position])) continue;
    choices.labels.push_back(WebCommon::FieldHeading(command, view, position));
    choices.values.push_back(std::to_string(position));
  }
  if (choices.labels.size() > 1) {
    choices.labels.insert(choices.labels.begin(), "");
    choices.values.insert(choices.values.begin(), "");
  }
  return choices;
}

// What a monitor page writes its lines with.
struct MonitorForm {
  std::ostringstream& page;
  const wwwCommon* request;
  MonitorData& monitor;
  smdb_table* monitorTable;
  FormFocus focus;

  const char* style() const { return monitor.appError ? STYLE_DISABLED : DEFAULT; }
  bool marked(unsigned field) const { return monitor.fieldError && monitor.errorField == field; }
  // The error cell of a context line or the statistic's, opened when the
  // commit found it missing.
  bool openError(unsigned field, const char* input) {
    if (!marked(field)) return false;
    CairnApi::OpenErrorCell(page);
    focus.setFocus(input);
    return true;
  }
  void closeError(unsigned field, const char* value) {
    const std::string text = *text_or_empty(value) ? monitor.errorText : required_text(monitorTable, field);
    CairnApi::CloseErrorCell(page, text.c_str());
  }
};

// The vSwitch or vRouter line: all ("*") or the request's own, or a name
// typed in.
void context_line(MonitorForm& form, unsigned field, const char* input, const char* value, const std::string& own) {
  CairnApi::OpenDownRow(form.page, form.monitorTable, int(field));
  const bool error = form.openError(field, input);
  const std::string selected = *text_or_empty(value) ? value : (form.monitor.fieldError ? "" : own);
  HtmlForm::strings labels = {"*", own}, helps = labels, values = labels;
  const bool isChoice = selected.starts_with('*') || selected == own;
  HtmlForm::MakeExtendedDropDown(form.page, input, labels, helps, values, "<text>", isChoice, 0, selected.c_str(),
                                 form.style());
  if (error) form.closeError(field, value);
  CairnApi::CloseDownRow(form.page);
}

// The criteria: a value per column that is not a statistic, the current
// filter's at first.
void criteria_lines(MonitorForm& form, smdb_iterator* it, const httpcmd_arg* command, const httpcmd_show* view,
                    bool redisplay) {
  const smdb_table* table = command->table;
  bool first = true;
  for (unsigned position = 0; position < view->nfields; ++position) {
    const unsigned fx = view->fields[position];
    if (is_statistic(*table, fx)) continue;
    if (first) CairnApi::AddRowFieldsHelper(form.page, CairnApi::OPTIONAL_FIELDS);
    first = false;
    const LimitData* limit = AttrValParser::getLimitDataFromList(form.monitor.limits, position);
    if (!limit && !redisplay && form.request->limits)
      limit = AttrValParser::getLimitDataFromList(*form.request->limits, position);
    const char* value = limit ? limit->limitValue : DEFAULT;
    const bool rejected = limit && limit->invalid;
    if (rejected) form.focus.setFocus("mid", int(position));
    CairnApi::OpenDownRow(form.page, table, int(fx));
    if (form.monitor.appError) {
      table->htmlControl(fx, it, form.page, "mv", value, STYLE_DISABLED);
    } else {
      HtmlForm::AddInput(form.page, "hidden", "mid", std::to_string(position).c_str(), DEFAULT, DEFAULT, false, false,
                         DEFAULT);
      CairnApi::WriteErrorFieldToTableCell(form.page, it, table, int(fx), "mv", value, DEFAULT, DEFAULT, rejected,
                                           DEFAULT);
    }
    CairnApi::CloseDownRow(form.page);
  }
}

void criteria_table(MonitorForm& form, smdb_iterator* it, const httpcmd_arg* command, const httpcmd_show* view,
                    bool redisplay) {
  if (command->table->nKeys() == 0 && !vswitch_command(command)) return;
  CairnApi::OpenTable(form.page, command->table, "Monitor Criteria");
  const wwwCommon* request = form.request;
  if (vswitch_command(command)) {
    CairnApi::AddRowFieldsHelper(form.page, CairnApi::REQUIRED_FIELDS);
    context_line(form, kMonitorVSwitch, "mvs", form.monitor.vSwitch,
                 WebCommon::SubscriberNameFromId(request->vSwitchNumber));
  }
  if (vrouter_command(command))
    context_line(form, kMonitorVRouter, "mvr", form.monitor.vRouter,
                 WebCommon::RealmNameFromId(request->vSwitchNumber, request->vRouterNumber));
  criteria_lines(form, it, command, view, redisplay);
  CairnApi::CloseTable(form.page, command->table);
  HtmlFormat::AddBreak(form.page, 2);
  form.page << '\n';
}

// The statistic's line: the view's statistics, the chosen one selected.
void statistic_line(MonitorForm& form, const httpcmd_arg* command, const httpcmd_show* view) {
  form.page << "<TR>";
  WebCommon::TableHeadingTooltip(form.page, form.monitorTable, int(kMonitorField), true);
  HtmlTable::OpenTableData(form.page, DEFAULT, DEFAULT, DEFAULT, DEFAULT, COLOR_TABLE_DATA_BG, false, DEFAULT, DEFAULT);
  const bool error = form.openError(kMonitorField, "mw");
  Choices choices = statistic_choices(command, view);
  unsigned position = 0;
  const char* mw = text_or_empty(form.monitor.condition);
  const std::string label = *mw && WebCommon::string2Uint32(mw, &position, 10) && position < view->nfields
                                ? WebCommon::FieldHeading(command, view, position)
                                : "";
  const int index = HtmlForm::findInVector(choices.labels, label.c_str());
  HtmlForm::strings helps = choices.labels;
  if (label.empty() || index >= 0)
    HtmlForm::MakeDropDown(form.page, "mw", choices.labels, helps, choices.values, label.empty() ? -1 : index,
                           form.style(), DEFAULT);
  else
    HtmlForm::MakeExtendedDropDown(form.page, "mw", choices.labels, helps, choices.values, "<unknown>", false, 0,
                                   label.c_str(), form.style());
  if (error) form.closeError(kMonitorField, mw);
  form.page << "</TD>\n</TR>\n";
}

// One alarm field's line: as submitted, in red when it did not parse or a
// required one came empty, else at the schema's default.
void alarm_line(MonitorForm& form, smdb_iterator* rmonItr, const RowData* row, unsigned fx) {
  const bool required = form.monitorTable->fieldIsRequired(fx);
  const FieldData* field = row ? AttrValParser::getFieldDataFromList(row->fields, fx) : nullptr;
  const char* value = field ? field->fieldValue : nullptr;
  const bool missing = field && !*text_or_empty(value) && required;
  if ((field && field->invalid) || missing) {
    const std::string text = missing ? required_text(form.monitorTable, fx) : form.monitor.errorText;
    CairnApi::AddDownRowId(form.page, rmonItr, form.monitorTable, false, int(fx), value, DEFAULT, STYLE_DATA_ERROR,
                           false, text.empty() ? nullptr : text.c_str());
    form.focus.setFocus("fid", int(fx));
    return;
  }
  const char* const* defaults = form.monitorTable->getDefaults(fx);
  const char* shown = *text_or_empty(value) ? value : (defaults && defaults[0] ? defaults[0] : "");
  CairnApi::AddDownRowId(form.page, rmonItr, form.monitorTable, false, int(fx), shown, DEFAULT, form.style(), false,
                         DEFAULT);
}

// The alarm's fields from Rising Threshold on, the required ones (and the
// statistic) first.
void alarm_table(MonitorForm& form, smdb_iterator* rmonItr, const httpcmd_arg* command, const httpcmd_show* view) {
  CairnApi::OpenTable(form.page, command->table, "Alarm When");
  const RowList* rows = form.request->rows;
  const RowData* row = rows && rows->size() == 1 ? rows->front() : nullptr;
  bool optional = false;
  for (unsigned fx = kFirstAlarmField; fx < form.monitorTable->nFields(); ++fx) {
    const bool required = form.monitorTable->fieldIsRequired(fx);
    if (required && fx == kFirstAlarmField) {
      CairnApi::AddRowFieldsHelper(form.page, CairnApi::REQUIRED_FIELDS);
      statistic_line(form, command, view);
    }
    if (!required && !optional) CairnApi::AddRowFieldsHelper(form.page, CairnApi::OPTIONAL_FIELDS);
    optional = optional || !required;
    alarm_line(form, rmonItr, row, fx);
  }
  CairnApi::CloseTable(form.page, command->table);
  form.page << "<BR>\n";
}

// The criteria as the alarm monitor reads them: each column's display name
// and value (in braces when it holds a blank), separated by blanks.
std::string criteria_text(const LimitList& limits, const httpcmd_arg* command, const httpcmd_show* view) {
  std::string text;
  for (const LimitData* limit : limits) {
    if (limit->limitId >= view->nfields) continue;
    const std::string value = text_or_empty(limit->limitValue);
    if (!text.empty()) text += ' ';
    text += std::string(command->table->getFieldDisplayName(view->fields[limit->limitId])) + " " +
            (value.find(' ') == std::string::npos ? value : "{" + value + "}");
  }
  return text;
}

// The form's checks of the request: 35 for a context or statistic left
// out (marked for the form), else 0.
int missing_choices(const httpcmd_arg* command, MonitorData& monitor) {
  const auto mark = [&monitor](unsigned field) {
    monitor.fieldError = true;
    monitor.errorField = field;
  };
  if (vswitch_command(command) && !*text_or_empty(monitor.vSwitch)) mark(kMonitorVSwitch);
  if (vrouter_command(command) && !*text_or_empty(monitor.vRouter)) mark(kMonitorVRouter);
  if (!*text_or_empty(monitor.condition)) mark(kMonitorField);
  return monitor.fieldError ? int(CAIRN_INVALID_FIELD) : 0;
}

// The new alarm row from the request, and the audit text that names it;
// the number of alarm fields that did not parse.
unsigned fill_alarm_row(smdb_iterator* rmonItr, const wwwCommon* request, const httpcmd_arg* command,
                        const httpcmd_show* view, unsigned statistic, std::string& audit) {
  smdb_row& row = rmonItr->row();
  const MonitorData& monitor = *request->monitor;
  if (vswitch_command(command)) {
    row.fromString(kMonitorVSwitch, text_or_empty(monitor.vSwitch));
    audit += std::string("vSwitch \"") + text_or_empty(monitor.vSwitch) + "\" ";
  }
  if (vrouter_command(command)) {
    row.fromString(kMonitorVRouter, text_or_empty(monitor.vRouter));
    audit += std::string("vRouter \"") + text_or_empty(monitor.vRouter) + "\" ";
  }
  if (vswitch_command(command)) audit += ":: ";
  row.fromString(kMonitorTable, command->table->getDisplayName());
  const std::string base = std::string(command->name) + (view->name ? std::string(" ") + view->name : "");
  row.fromString(kMonitorCommand, base);
  audit += "\"" + base + "\" ";
  const std::string criteria = criteria_text(monitor.limits, command, view);
  if (!criteria.empty()) {
    row.fromString(kMonitorFilter, criteria);
    audit += "\"" + criteria + "\" ";
  }
  const std::string field = command->table->getFieldDisplayName(statistic);
  row.fromString(kMonitorField, field);
  audit += field + " ::";
  const unsigned failures = WebCommon::setItrFromRowData(rmonItr, request->rows->front());
  audit += cairnauditBuildNameValue(*rmonItr, kFirstAlarmField, rmonItr->table().nFields() - 1);
  return failures;
}

}  // namespace

int CairnApi::Monitor(wwwCommon* request, smdb_iterator* it, std::ostringstream& page, const httpcmd_arg* command,
                      const httpcmd_show* view, HttpResponse* /*response*/) {
  smdb_table* monitorTable = monitor_table();
  if (!monitorTable) {
    WebCommon::simpleHtmlErrorPage(page, request, "Internal MONITOR table not found");
    return 0;
  }
  const std::unique_ptr<smdb_iterator> rmonItr = monitor_iterator(monitorTable, it);
  const bool redisplay = Strcasecmp(text_or_empty(request->act), "commitMonitor") == 0;
  std::ostringstream text;
  MonitorForm form{text, request, *request->monitor, monitorTable, {}};
  OpenFormPage(text, request, command, view, "act=monitor", true);
  criteria_table(form, it, command, view, redisplay);
  if (!form.monitor.appError) CairnApi::AddHiddenInput(text, "rid", "__NO_KEY__");
  alarm_table(form, rmonItr.get(), command, view);
  if (form.monitor.appError) {
    DisplayMessage(text, form.monitor.errorText.c_str(), false, 0);
    CairnApi::AddHiddenInput(text, "act", "show");
    HtmlForm::AddInput(text, "submit", DEFAULT, "OK", DEFAULT, DEFAULT, false, false, DEFAULT);
  } else {
    CairnApi::AddHiddenInput(text, "act", "commitMonitor");
    HtmlForm::AddInput(text, "submit", DEFAULT, "Submit", DEFAULT, DEFAULT, false, false, DEFAULT);
  }
  text << "</DIV>\n</FORM>\n</BODY>\n</HTML>\n";
  page << form.focus.fixOnloadPlaceholder(std::move(text).str());
  return 0;
}

int CairnApi::CommitMonitor(wwwCommon* request, smdb_iterator* it, std::ostringstream& page, const httpcmd_arg* command,
                            const httpcmd_show* view, HttpResponse* /*response*/) {
  smdb_table* monitorTable = monitor_table();
  if (!monitorTable) {
    WebCommon::simpleHtmlErrorPage(page, request, "Internal MONITOR table not found");
    return 0;
  }
  AttrValParser::CheckRows(*request->rows);
  if (request->rows->size() != 1 || request->rows->front()->fields.empty()) {
    WebCommon::simpleHtmlErrorPage(page, request, "Invalid MONITOR syntax");
    return 0;
  }
  MonitorData& monitor = *request->monitor;
  int result = missing_choices(command, monitor);
  unsigned position = 0;
  const char* mw = text_or_empty(monitor.condition);
  if (*mw && !(WebCommon::string2Uint32(mw, &position, 10) && position < view->nfields &&
               is_statistic(*command->table, view->fields[position]))) {
    WebCommon::simpleHtmlErrorPage(page, request, "Field value out of range");
    return 0;
  }
  WebCommon::setItrFromLimitData(it, &monitor.limits, command, view);
  for (const LimitData* limit : monitor.limits)
    if (limit->invalid) result = CAIRN_INVALID_FIELD;

  const std::unique_ptr<smdb_iterator> rmonItr = monitor_iterator(monitorTable, it);
  std::string audit = cairnauditOperToString(CAIRN_OPER_MONITOR);
  const unsigned statistic = *mw ? view->fields[position] : 0;
  const unsigned failures = fill_alarm_row(rmonItr.get(), request, command, view, statistic, audit);
  if (result != 0 || failures != 0) return CAIRN_INVALID_FIELD;
  const bool created = rmonItr->create();
  if (rmonItr->result() != 1) cairnsetaudit(it->env(), audit, created ? kAuditSuccess : kAuditFailure);
  if (created && rmonItr->message().empty()) {
    MonitorSuccess(page, request, WebCommon::FieldHeading(command->table, statistic));
    return 0;
  }
  if (!created && rmonItr->result() == CAIRN_INVALID_FIELD) {
    if (FieldData* field =
            AttrValParser::getFieldDataFromList(request->rows->front()->fields, rmonItr->getInvalidField()))
      field->invalid = 1;
    else
      monitor.appError = true;
  } else {
    monitor.appError = true;
  }
  const std::string& error = created ? rmonItr->message() : rmonItr->getErrorText(false);
  if (!error.empty()) monitor.errorText = error;
  return CAIRN_INVALID_FIELD;
}

}  // namespace cairn
