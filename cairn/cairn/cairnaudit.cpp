// The audit log: records of the front ends as events of module 0x3E.

#include "cairn/cairn/cairnaudit.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "loadmod/event.h"
#include "cairn/smdb/cairn_env.h"
#include "cairn/smdb/cairntype.h"
#include "cairn/smdb/smdb_iterator.h"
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

// The record as events, one per 255 characters of the text.
void logaudit(const cairn_env* env, const std::string& text, uint32_t status, audit_kind kind) {
  if (!env || status <= AUDIT_PENDING) return;
  const front_end f = front_end_of(env->appType);
  if (!f.event) return;
  const bool on = kind == audit_kind::get ? *f.get : kind == audit_kind::set ? *f.set : *f.get || *f.set;
  if (!on) return;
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
  std::vector<std::string> secrets;
  for (unsigned fx = 0; fx < table.nFields(); ++fx) {
    if (!it.row().haveField(fx) || table.fieldIsList(fx) || !is_password(table.getBaseType(fx))) continue;
    // The byte form holds the password itself; its printed form is a mask.
    const smdb_bytes value = it.row().toBytes(fx);
    if (value.length) secrets.emplace_back(reinterpret_cast<const char*>(value.data), value.length);
  }
  // Longer ones first, so that a password inside another is not half masked.
  std::sort(secrets.begin(), secrets.end(), [](const auto& a, const auto& b) { return a.size() > b.size(); });
  for (const std::string& secret : secrets)
    for (size_t at = text.find(secret); at != std::string::npos; at = text.find(secret, at + std::strlen(kMask)))
      text.replace(at, secret.size(), kMask);
  return text;
}

}  // namespace cairn
