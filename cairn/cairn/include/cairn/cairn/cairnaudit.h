// The audit log: who did what through which front end, as events.
//
// Every management front end records its audited requests here: the CLI
// (commands before and after they run, generic table commands, session
// end, confirmations), the web server (commits of create, modify, remove
// and monitor requests) and the SNMP agent (gets and sets). Each record
// becomes one event of module 0x3E at level 6 per 255 characters of its
// text, carrying the requester's application, device and user, the text
// and the outcome; the events take the load module's normal event path to
// the system logger.
//
// Whether a front end's reads and writes are audited is switched by eight
// flags that the front ends' configuration tables set. Audit never fails a
// request: without an environment, for an unknown front end or with its
// switch off, nothing is written. Called on the front end's request
// process; the switches are plain flags read without a lock.
#pragma once

#include <cstdint>
#include <string>

namespace loadmod {
struct EventRecord;
}

namespace cairn {

class cairn_env;
class smdb_iterator;

// The outcome of an audited request. Records with 0 or 1 are never written;
// values above 3 are written with an empty status text.
enum AuditStatus : uint32_t { AUDIT_DONT_LOG = 0, AUDIT_PENDING = 1, AUDIT_SUCCESS = 2, AUDIT_ERROR = 3 };

// The operation of a write record, the first words of its text.
enum CairnOperType : uint32_t {
  CAIRN_OPER_CREATE = 0,
  CAIRN_OPER_MODIFY = 1,
  CAIRN_OPER_REMOVE = 2,
  CAIRN_OPER_MONITOR = 3
};

// The front ends' switches, all off at start.
extern bool amiget_audit;
extern bool amiset_audit;
extern bool httpget_audit;
extern bool httpset_audit;
extern bool xmlget_audit;
extern bool xmlset_audit;
extern bool snmpget_audit;
extern bool snmpset_audit;

// The audit events, one per front end: "%s :: %s :: %s :: %s :: %s" with
// the application (31 characters at most), device (63), user (63), a piece
// of the text (255) and the status (11).
extern const loadmod::EventRecord cairn_audit_evt_cli;   // 0x003E0000
extern const loadmod::EventRecord cairn_audit_evt_snmp;  // 0x003E0001
extern const loadmod::EventRecord cairn_audit_evt_http;  // 0x003E0002
extern const loadmod::EventRecord cairn_audit_evt_xml;   // 0x003E0003

// A record of the front end that built `env` (application type 1 CLI, 2
// SNMP, 4 web pages, 5 XML feeds): written when either of its switches is
// on (cairnaudit), its get switch (cairngetaudit) or its set switch
// (cairnsetaudit). The text is written as given: a caller that has a
// password in it masks it first (cairnauditMaskSecrets).
void cairnaudit(const cairn_env* env, const std::string& text, uint32_t status);
void cairngetaudit(const cairn_env* env, const std::string& text, uint32_t status);
void cairnsetaudit(const cairn_env* env, const std::string& text, uint32_t status);

// A write record of a row operation on `it`, for its environment: the
// operation, the virtualization prefix, the caller's text with the row's
// passwords masked, and the name-value list of the row's key and value
// fields.
void cairnsetaudit(CairnOperType op, const smdb_iterator& it, const std::string& text, uint32_t status);

// For a web request (application type 4 or 5) whose text starts with
// "vSwitch ": "vSwitchId <n>", then " vRouterId <n>" when the text goes on
// with "vRouter ", then " :: "; otherwise "".
std::string cairnauditBuildVirtualization(const cairn_env* env, const std::string& text);

// For each field from `first` to `last` that the row holds and that the
// operator sets (creatable or modifiable; multi-line texts always): " ",
// its display name and its value: a password as "********" in quotes, a
// multi-line text or URL input as <suppressed>, a text holding a double
// quote or a line break in braces, any other in double quotes.
std::string cairnauditBuildNameValue(const smdb_iterator& it, unsigned first, unsigned last);

// "create :: ", "modify :: ", "remove :: ", "monitor :: ", or "".
const char* cairnauditOperToString(CairnOperType op);

// `text`, a command line, with the mask "********" for every word that may
// hold a password of the row's table: the word after one that names a
// password field (in full or abbreviated, ignoring case, lists included),
// whether or not the row holds the value, and every word that is one of
// the passwords the row holds (alone or in a list). Groups are looked into,
// a quote or group left open is one word to the end, and from a part that
// cannot be read on everything is masked.
std::string cairnauditMaskSecrets(const smdb_iterator& it, std::string text);

}  // namespace cairn
