// The audit log: records of the front ends as events of module 0x3E.

#include "cairn/cairn/cairnaudit.h"

#include <algorithm>
#include <utility>
#include <cstring>
#include <vector>

#include "cairn/util/token.h"
#include "loadmod/event.h"
#include "cairn/smdb/cairn_env.h"
#include "cairn/smdb/cairntype.h"
#include "cairn/smdb/smdb_iterator.h"
#include "cairn/smdb/smdb_list.h"
#include "cairn/smdb/smdb_row.h"
#include "cairn/smdb/smdb_table.h"

namespace cairn {

bool amiget_audit = false;
bool amiset_audit = false;
bool httpget_audit = false;
bool httpset_audit = false;
bool xmlget_audit = false;
bool xmlset_audit = false;
bool snmpget_audit = false;
bool snmpset_audit = false;

namespace {

using loadmod::evt_arg;
using loadmod::EVT_KIND_STRING;

constexpr uint32_t H = loadmod::EVT_HEADER_BYTES;
constexpr uint32_t kArguments = 512;
// The text of one event; a longer audit text takes several.
constexpr size_t kPiece = 255;
constexpr uint32_t kModule = 0x3E << 16;
constexpr uint32_t kLevel = 6;
constexpr const char* kFormat = "%s :: %s :: %s :: %s :: %s";
constexpr const char* kMask = "********";

// Application, device, user, the piece of text, the status.
const loadmod::EventArg audit_args[] = {
    evt_arg(EVT_KIND_STRING, H, 32),       evt_arg(EVT_KIND_STRING, H + 32, 64),
    evt_arg(EVT_KIND_STRING, H + 96, 64),  evt_arg(EVT_KIND_STRING, H + 160, kPiece + 1),
    evt_arg(EVT_KIND_STRING, H + 416, 12),
};

constexpr loadmod::EventRecord audit_event(uint32_t number) {
  return {kModule | number, H + kArguments, 0, kLevel, kFormat, 5, audit_args};
}

}  // namespace

const loadmod::EventRecord cairn_audit_evt_cli = audit_event(0);
const loadmod::EventRecord cairn_audit_evt_snmp = audit_event(1);
const loadmod::EventRecord cairn_audit_evt_http = audit_event(2);
const loadmod::EventRecord cairn_audit_evt_xml = audit_event(3);

namespace {

const loadmod::EventRecord* const audit_records[] = {&cairn_audit_evt_cli, &cairn_audit_evt_snmp, &cairn_audit_evt_http,
                                                     &cairn_audit_evt_xml, nullptr};
loadmod::EventTable events(audit_records);

// Which of a front end's switches a record asks for.
enum class audit_kind { any, get, set };

// A front end: its event and its two switches.
struct front_end {
  const loadmod::EventRecord* event;
  bool* get;
  bool* set;
};

// The front end of an application type; its event is null for types that
// are not audited.
front_end front_end_of(cairn_app_type type) {
  switch (type) {
    case CAIRN_APP_CLI: return {&cairn_audit_evt_cli, &amiget_audit, &amiset_audit};
    case CAIRN_APP_SNMP: return {&cairn_audit_evt_snmp, &snmpget_audit, &snmpset_audit};
    case CAIRN_APP_HTTP: return {&cairn_audit_evt_http, &httpget_audit, &httpset_audit};
    case CAIRN_APP_XML: return {&cairn_audit_evt_xml, &xmlget_audit, &xmlset_audit};
    default: return {nullptr, nullptr, nullptr};
  }
}

const char* status_text(uint32_t status) {
  switch (status) {
    case AUDIT_DONT_LOG: return "DON'T LOG";
    case AUDIT_PENDING: return "Pending";
    case AUDIT_SUCCESS: return "Success";
    case AUDIT_ERROR: return "Error";
    default: return "";
  }
}

// Whether a record of this status and kind is written for `env`'s front end.
bool audited(const cairn_env* env, uint32_t status, audit_kind kind) {
  if (!env || status <= AUDIT_PENDING) return false;
  const front_end f = front_end_of(env->appType);
  if (!f.event) return false;
  return kind == audit_kind::get ? *f.get : kind == audit_kind::set ? *f.set : *f.get || *f.set;
}

// The record as events, one per 255 characters of the text.
void logaudit(const cairn_env* env, const std::string& text, uint32_t status, audit_kind kind) {
  if (!audited(env, status, kind)) return;
  const front_end f = front_end_of(env->appType);
  size_t at = 0;
  do {
    loadmod::genevent(f.event, env->application.c_str(), env->device.c_str(), env->user.c_str(), text.c_str() + at,
                      status_text(status));
    at += kPiece;
  } while (at < text.size());
}

bool type_named(const smdb_type* type, const char* name) { return std::strcmp(type->name(), name) == 0; }

// Both the password type and the confirmed-password type carry this name.
bool is_password(const smdb_type* type) { return type_named(type, "passwordText"); }

// The password values the row holds, each element of a list apart.
std::vector<std::string> password_values(const smdb_iterator& it) {
  const smdb_table& table = it.table();
  const smdb_row& row = it.row();
  std::vector<std::string> values;
  // The byte form holds the password itself; its printed form is a mask.
  auto add = [&values](const smdb_bytes& b) {
    if (b.length) values.emplace_back(reinterpret_cast<const char*>(b.data), b.length);
  };
  for (unsigned fx = 0; fx < table.nFields(); ++fx) {
    if (!row.haveField(fx) || !is_password(table.getBaseType(fx))) continue;
    if (!table.fieldIsList(fx)) {
      add(row.toBytes(fx));
      continue;
    }
    const smdb_list& list = smdb_list_instance::of(row.value(fx));
    for (const void* e = list.reset(); e; e = list.next()) add(list.elementType()->toBytes(e));
  }
  return values;
}

// Whether a command-line word names one of the table's password fields:
// it begins, ignoring case, the field's display name or name, as a field
// is named in full or abbreviated.
bool names_password_field(const smdb_table& table, const token& word) {
  if (word.quoting != token::plain || word.text.empty()) return false;
  for (unsigned fx = 0; fx < table.nFields(); ++fx) {
    if (!is_password(table.getBaseType(fx))) continue;
    if (find_nocase(table.getFieldDisplayName(fx), word.text, 0) == 0 ||
        find_nocase(table.getFieldName(fx), word.text, 0) == 0)
      return true;
  }
  return false;
}

// Whether the word is one of the row's password values, alone or as an
// element of a list written in it.
bool holds_password(const token& word, const std::vector<std::string>& values) {
  std::vector<std::string> elements{word.text};
  tokenize(word.text, elements, " ;");
  for (const std::string& e : elements)
    if (std::find(values.begin(), values.end(), e) != values.end()) return true;
  return false;
}

// A piece of the command text to mask: [first, second).
using span = std::pair<size_t, size_t>;

// Adds to `spans` the words of `group` (the command text, or a group inside
// it) that hold passwords: the word after one that names a password field,
// and every word that is a password of the row; groups are looked into. A
// quote or group left open reaches to the end of the text; from a part that
// cannot be read on, everything is masked.
void secret_spans(const token& group, const std::vector<std::string>& values, const smdb_table& table, size_t text_size,
                  std::vector<span>& spans) {
  std::vector<refp<token>> words;
  // With a request set, a quote or group left open comes back as a word.
  const bool readable = group.split(words, ' ');
  bool named = false;
  for (const refp<token>& w : words) {
    const size_t end = w->position + w->text.size();
    if (w->text.empty()) {
      named = false;
    } else if (named || holds_password(*w, values)) {
      spans.emplace_back(w->position, end);
      named = false;
    } else if (w->quoting == token::brace || w->quoting == token::paren) {
      secret_spans(token(w->text, w->position, token::completion, token::plain, false), values, table, text_size,
                   spans);
    } else {
      named = names_password_field(table, *w);
    }
  }
  if (!readable) {
    const size_t from = words.empty() ? group.position : words.back()->position + words.back()->text.size() + 1;
    if (from < text_size) spans.emplace_back(from, text_size);
  }
}

}  // namespace

void cairnaudit(const cairn_env* env, const std::string& text, uint32_t status) {
  logaudit(env, text, status, audit_kind::any);
}

void cairngetaudit(const cairn_env* env, const std::string& text, uint32_t status) {
  logaudit(env, text, status, audit_kind::get);
}

void cairnsetaudit(const cairn_env* env, const std::string& text, uint32_t status) {
  logaudit(env, text, status, audit_kind::set);
}

void cairnsetaudit(CairnOperType op, const smdb_iterator& it, const std::string& text, uint32_t status) {
  // The record is built only to be written.
  if (!audited(it.env(), status, audit_kind::set)) return;
  std::string record = cairnauditOperToString(op);
  record += cairnauditBuildVirtualization(it.env(), text);
  record += cairnauditMaskSecrets(it, text);
  if (it.table().nFields()) record += cairnauditBuildNameValue(it, 0, it.table().nFields() - 1);
  logaudit(it.env(), record, status, audit_kind::set);
}

std::string cairnauditBuildVirtualization(const cairn_env* env, const std::string& text) {
  if (!env || (env->appType != CAIRN_APP_HTTP && env->appType != CAIRN_APP_XML)) return "";
  if (text.compare(0, 8, "vSwitch ") != 0) return "";
  std::string prefix = "vSwitchId " + std::to_string(env->vSwitch());
  if (text.compare(8, 8, "vRouter ") == 0) prefix += " vRouterId " + std::to_string(env->vRouter());
  return prefix + " :: ";
}

std::string cairnauditBuildNameValue(const smdb_iterator& it, unsigned first, unsigned last) {
  const smdb_table& table = it.table();
  const smdb_row& row = it.row();
  std::string list;
  for (unsigned fx = first; fx <= last; ++fx) {
    if (!row.haveField(fx)) continue;
    const smdb_type* type = table.getBaseType(fx);
    const bool multiLine = type_named(type, "mlText");
    if (!multiLine && table.isReadOnly(fx)) continue;
    list += ' ';
    list += table.getFieldDisplayName(fx);
    if (is_password(type)) {
      list += std::string(" \"") + kMask + "\"";
    } else if (multiLine || type_named(type, "URLInput")) {
      list += " <suppressed>";
    } else {
      const std::string value = row.toString(fx);
      if (value.find_first_of("\"\n\r") != std::string::npos)
        list += " {" + value + "}";
      else
        list += " \"" + value + "\"";
    }
  }
  return list;
}

const char* cairnauditOperToString(CairnOperType op) {
  switch (op) {
    case CAIRN_OPER_CREATE: return "create :: ";
    case CAIRN_OPER_MODIFY: return "modify :: ";
    case CAIRN_OPER_REMOVE: return "remove :: ";
    case CAIRN_OPER_MONITOR: return "monitor :: ";
    default: return "";
  }
}

std::string cairnauditMaskSecrets(const smdb_iterator& it, std::string text) {
  const smdb_table& table = it.table();
  bool any = false;
  for (unsigned fx = 0; fx < table.nFields() && !any; ++fx) any = is_password(table.getBaseType(fx));
  if (!any) return text;
  std::vector<span> spans;
  secret_spans(token(text, 0, token::completion, token::plain, false), password_values(it), table, text.size(), spans);
  // Each stretch once, from the last, so that the earlier offsets stay right.
  std::sort(spans.begin(), spans.end());
  std::vector<span> merged;
  for (const span& s : spans) {
    if (!merged.empty() && s.first <= merged.back().second)
      merged.back().second = std::max(merged.back().second, s.second);
    else
      merged.push_back(s);
  }
  for (auto s = merged.rbegin(); s != merged.rend(); ++s) text.replace(s->first, s->second - s->first, kMask);
  return text;
}

}  // namespace cairn
