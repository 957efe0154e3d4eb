// The table feed: the rows behind a web command as XML, 50 a document
// with a link to the rest, or the rows the request names.

#include <algorithm>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "cairn/httpd/httpcmd_arg.h"
#include "cairn/smdb/smdb_iterator.h"
#include "cairn/smdb/smdb_row.h"
#include "cairn/smdb/smdb_table.h"
#include "cairn/webbroker/attr_val_parser.h"
#include "cairn/webbroker/web_common.h"
#include "cairn/webbroker/xml_api.h"

namespace cairn {

namespace {

constexpr unsigned kNoAccess = 1;
constexpr unsigned kMaxRows = 50;
constexpr cairn_err kNoEntry = 37;
constexpr char kSeparator[] = ";";

const char* text_or_empty(const char* text) { return text ? text : ""; }

const RowData* first_row(const wwwCommon* request) {
  return request->rows && !request->rows->empty() ? request->rows->front() : nullptr;
}

// The positions the request asks for: the first row element's fields
// (only those given empty, with `emptyOnly`), ascending; else the view's.
std::vector<unsigned> output_columns(const wwwCommon* request, const httpcmd_show* view, bool emptyOnly) {
  std::set<unsigned> asked;
  if (const RowData* row = first_row(request))
    for (const FieldData* field : row->fields)
      if (!emptyOnly || !*text_or_empty(field->fieldValue)) asked.insert(field->fieldId);
  if (asked.empty())
    for (unsigned p = 0; p < view->nfields; ++p) asked.insert(p);
  return {asked.begin(), asked.end()};
}

// The root's start tag: the table's display name with the command and the
// feed's own URL (the query without the pairs `dropped`), both texts of the
// request, whose octets XML cannot hold are percent-encoded.
void open_root(std::ostringstream& out, const wwwCommon* request, const httpcmd_arg* command,
               std::initializer_list<const char*> dropped) {
  std::string query = text_or_empty(request->query);
  for (const char* name : dropped) query = removeNameValue(query, name);
  std::string commandText = text_or_empty(request->cmd);
  if (*text_or_empty(request->show)) commandText.append(" ").append(request->show);
  out << XmlApi::kDeclaration << '<' << command->table->getDisplayName() << " command=\"" << xmlQueryText(commandText)
      << "\" url=\"/cgi/xml?" << xmlQueryText(query) << "\">\n";
}

void close_root(std::ostringstream& out, const httpcmd_arg* command) {
  out << "</" << command->table->getDisplayName() << ">\n";
}

void write_error(std::ostringstream& out, smdb_iterator* it) {
  out << "    <error>" << xmlEscape(WebCommon::GetErrorMessageText(it)) << "</error>\n";
}

// One row: in a "row" element of its identifier when the table has keys,
// then one line per column.
void write_row(std::ostringstream& out, smdb_iterator* it, const httpcmd_show* view,
               const std::vector<unsigned>& columns, bool keyed, bool attributeForm) {
  const smdb_table& table = it->table();
  const smdb_row& row = it->row();
  const char* indent = keyed ? "            " : "        ";
  if (keyed) out << "        <row id=\"" << xmlEscape(it->row_identifier(kSeparator)) << "\">\n";
  for (const unsigned position : columns) {
    const unsigned fx = view->fields[position];
    const bool present = row.haveField(fx);
    const char* name = table.getFieldDisplayName(fx);
    if (attributeForm) {
      out << indent << "<field name=\"" << name << "\" value=\"" << (present ? xmlEscape(row.toString(fx)) : "")
          << "\"/>\n";
      continue;
    }
    if (!present && view->suppress && view->suppress[position]) continue;
    out << indent << '<' << name << '>' << (present ? xmlEscape(row.toString(fx)) : "N/A") << "</" << name << ">\n";
  }
  if (keyed) out << "        </row>\n";
}

// The request's valued fields of its first row element, and its limits,
// as the iterator's conditions.
void add_conditions(const wwwCommon* request, smdb_iterator* it, const httpcmd_arg* command, const httpcmd_show* view) {
  if (const RowData* row = first_row(request))
    for (const FieldData* field : row->fields)
      if (*text_or_empty(field->fieldValue)) it->addQuery(view->fields[field->fieldId], field->fieldValue);
  if (request->limits) WebCommon::setItrFromLimitData(it, request->limits, command, view);
}

// The "next" row, else the first one after it (or the first of all); a
// keyless table's one row.
bool first_listed_row(const wwwCommon* request, smdb_iterator* it) {
  if (it->table().nKeys() == 0) return it->get();
  const char* next = text_or_empty(request->next);
  if (*next && it->setKeysUsingRowId(next, kSeparator) && it->get()) return true;
  return it->next();
}

void write_next(std::ostringstream& out, const wwwCommon* request, smdb_iterator* it) {
  const std::string id = xmlEscape(it->row_identifier(kSeparator));
  out << "    <next fullUrl=\"" << text_or_empty(request->path) << '?'
      << xmlQueryText(removeNameValue(text_or_empty(request->query), "next")) << "&amp;next=" << id
      << "\" appendUrl=\"next=" << id << "\"/>\n";
}

}  // namespace

std::string removeNameValue(std::string query, const std::string& name) {
  const std::string pair = name + "=";
  if (query.starts_with(pair)) {
    const size_t amp = query.find('&');
    return amp == std::string::npos ? std::string() : query.substr(amp + 1);
  }
  const size_t at = query.find("&" + pair);
  if (at == std::string::npos) return query;
  const size_t end = query.find('&', at + 1);
  query.erase(at, end == std::string::npos ? std::string::npos : end - at);
  return query;
}

bool XmlApi::PositionsFit(const wwwCommon* request, const httpcmd_arg* command, const httpcmd_show* view) {
  const unsigned count = command->table->isAction() ? command->table->nFields() : view->nfields;
  return WebCommon::CheckFieldIds(request->rows, count) && WebCommon::CheckLimitIds(request->limits, count);
}

refp<cairn_env> XmlApi::FeedEnvironment(const wwwCommon* request, cairn_app_type type) {
  const uint32_t context =
      (request->sessionVSwitch & 0xFF) << 24 | (request->vSwitchNumber & 0xFF) << 8 | (request->vRouterNumber & 0xFF);
  refp<cairn_env> env = WebCommon::RequestEnvironment(request, text_or_empty(request->profile), context, type);
  // The session's cleared-counter baselines are found by its request order.
  if (request->session && *text_or_empty(request->sid)) env->originProcess = request->session->id;
  return env;
}

bool XmlApi::DumpXML(std::ostringstream& out, wwwCommon* request, bool attributeForm) {
  const httpcmd_arg* command = nullptr;
  const httpcmd_show* view = nullptr;
  const char* cmd = text_or_empty(request->cmd);
  if (!WebCommon::LookupHttpCommand(cmd, text_or_empty(request->show), &command, &view) &&
      !WebCommon::SearchHttpCommand(cmd, &command, &view))
    return false;
  const refp<cairn_env> env = FeedEnvironment(request);
  if (WebCommon::getCommandAccessRights(env, command->name) == kNoAccess) return false;
  const std::unique_ptr<smdb_iterator> it(command->table->makeIterator(env.get()));
  if (!it) return false;
  const RowData* named = first_row(request);
  const bool rows = named && *text_or_empty(named->rowId) && std::string_view(named->rowId) != "__ALL_KEYS__";
  return rows ? RowXML(out, request, command, view, it.get(), attributeForm)
              : TableXML(out, request, command, view, it.get(), attributeForm);
}

bool XmlApi::TableXML(std::ostringstream& out, wwwCommon* request, const httpcmd_arg* command, const httpcmd_show* view,
                      smdb_iterator* it, bool attributeForm) {
  if (!view || !PositionsFit(request, command, view)) return false;
  open_root(out, request, command, {"act", "sid"});
  add_conditions(request, it, command, view);
  bool have = first_listed_row(request, it);
  if (!have && it->result() != kNoEntry) {
    write_error(out, it);
    close_root(out, command);
    return true;
  }
  const std::vector<unsigned> columns = output_columns(request, view, true);
  const bool keyed = command->table->nKeys() > 0;
  out << (keyed ? "    <rows>\n" : "    <fields>\n");
  unsigned written = 0;
  for (; have && written < kMaxRows; ++written) {
    write_row(out, it, view, columns, keyed, attributeForm);
    have = keyed && it->next();
  }
  out << (keyed ? "    </rows>\n" : "    </fields>\n");
  if (written == kMaxRows && have) write_next(out, request, it);
  close_root(out, command);
  return true;
}

bool XmlApi::RowXML(std::ostringstream& out, wwwCommon* request, const httpcmd_arg* command, const httpcmd_show* view,
                    smdb_iterator* it, bool attributeForm) {
  if (!view || !PositionsFit(request, command, view)) return false;
  open_root(out, request, command, {"act"});
  const std::vector<unsigned> columns = output_columns(request, view, false);
  if (!(command->table->nKeys() ? it->next() : it->get()) && it->result() != kNoEntry) {
    write_error(out, it);
    close_root(out, command);
    return true;
  }
  it->row().clearAllKeys();
  it->clearPositioned();
  const bool keyed = command->table->nKeys() > 0 && !request->rows->empty();
  out << (keyed ? "    <rows>\n" : "    <fields>\n");
  const RowList& named = *request->rows;
  for (size_t i = 0; i < named.size() && i < kMaxRows; ++i) {
    const char* id = text_or_empty(named[i]->rowId);
    it->row().clearAllFields();
    it->clearPositioned();
    if (*id && command->table->nKeys() > 0 && !it->setKeysUsingRowId(id, kSeparator)) continue;
    if (it->get()) write_row(out, it, view, columns, keyed, attributeForm);
  }
  out << (keyed ? "    </rows>\n" : "    </fields>\n");
  if (named.size() > kMaxRows)
    out << "    <msg>Retrieval limited to " << kMaxRows << " rows (until paging is added).</msg>\n";
  close_root(out, command);
  return true;
}

}  // namespace cairn
