/*
 * Builds security profiles, compares them and writes them into an outgoing message. The default
 * constructor takes the engine's ID, boots and time through readEngineView, which reads them from
 * the engineGroup table. While an EngineViewOfMessage lives, the first successful read is kept
 * under the current process, so later profiles of the same message carry the same boots and time.
 * Without one, every call goes to the table. The other two constructors take their values as given
 * and read nothing.
 */
#include "cairn/snmp/security/sec_profile.h"

#include <map>
#include <memory>
#include <optional>

#include "cairn/smdb/smdb_iterator.h"
#include "cairn/snmp/snmp/engine.h"
#include "cairn/snmp/snmp/table_rows.h"
#include "ose/ose.h"

namespace cairn {

namespace {

// The engine's view: its engine ID, boots and time.
constexpr unsigned kEngineIdField = 3;
constexpr unsigned kEngineBootsField = 4;
constexpr unsigned kEngineTimeField = 5;

// The view read during the message of each process that handles one
// (EngineViewOfMessage), once it was read.
std::map<ose::PROCESS, std::optional<EngineView>>& messageViews() {
  static std::map<ose::PROCESS, std::optional<EngineView>> views;
  return views;
}

bool sameNumber(const asnObj& a, const asnObj& b) { return a.word(0) == b.word(0); }

bool sameOctets(const asnStrObj<unsigned char, 4>& a, const asnStrObj<unsigned char, 4>& b) {
  return cmpOctetStr(a, b) == 0;
}

// A value of another type sets failbit and adds nothing to the stream, so a wrongly typed field
// shows up as a failed stream and not as a malformed message.
asn1ostream& writeOctets(asn1ostream& os, const asnObj& value) {
  if (value.type() != STRING) {
    os.setstate(asn1_stream_state::failbit);
    return os;
  }
  return os << value;
}

}  // namespace

// try_emplace inserts only where the process has no entry yet. A nested instance therefore gets
// false and leaves both the kept view and its removal to the outermost one.
EngineViewOfMessage::EngineViewOfMessage() : outermost_(messageViews().try_emplace(ose::current_process()).second) {}

EngineViewOfMessage::~EngineViewOfMessage() {
  if (outermost_) messageViews().erase(ose::current_process());
}

bool readEngineView(EngineView& view) {
  const ose::PROCESS self = ose::current_process();
  // An entry without a value means that a message is being handled but no read has succeeded
  // during it yet.
  if (const auto kept = messageViews().find(self); kept != messageViews().end() && kept->second) {
    view = *kept->second;
    return true;
  }
  std::unique_ptr<smdb_iterator> it = snmpTableIterator("engineGroup");
  // A failure leaves `view` untouched and the entry empty, so the next call tries the table again.
  if (!it || !it->get()) return false;
  view.engineId = fieldOctets(it->row(), kEngineIdField);
  view.boots = fieldWord(it->row(), kEngineBootsField);
  view.time = fieldWord(it->row(), kEngineTimeField);
  // Looked up again: other processes' messages came and went during the read.
  if (const auto kept = messageViews().find(self); kept != messageViews().end()) kept->second = view;
  return true;
}

snmpSecProfile::snmpSecProfile() : model_(snmpSecurity::USM), level_(noAuthNoPriv) {
  EngineView view;
  // Without a view the profile keeps its default, empty engine ID, boots and time.
  if (!readEngineView(view)) return;
  engineId = view.engineId;
  boots = asnIntObj<int, 2>(int(view.boots));
  time = asnIntObj<int, 2>(int(view.time));
}

snmpSecProfile::snmpSecProfile(const asnStrObj<unsigned char, 4>& name, uint32_t model, uint32_t level,
                               const cairn_env* env)
    : securityName(name), model_(model), level_(level), env_(const_cast<cairn_env*>(env)) {}

snmpSecProfile::snmpSecProfile(const asnStrObj<unsigned char, 4>& engine, const asnIntObj<int, 2>& engineBoots,
                               const asnIntObj<int, 2>& engineTime, const asnStrObj<unsigned char, 4>& userName,
                               const asnStrObj<unsigned char, 4>& auth, const asnStrObj<unsigned char, 4>& priv,
                               uint8_t msgFlags, uint32_t model, uint32_t level, const cairn_env* env)
    : engineId(engine),
      boots(engineBoots),
      time(engineTime),
      securityName(userName),
      authParameters(auth),
      privParameters(priv),
      flags(msgFlags),
      model_(model),
      level_(level),
      env_(const_cast<cairn_env*>(env)) {}

// The flags and the environment take no part in the comparison.
bool snmpSecProfile::Compare(const snmpSecProfile& other) const {
  return model_ == other.model_ && level_ == other.level_ && sameOctets(engineId, other.engineId) &&
         sameNumber(boots, other.boots) && sameNumber(time, other.time) &&
         sameOctets(securityName, other.securityName) && sameOctets(authParameters, other.authParameters) &&
         sameOctets(privParameters, other.privParameters);
}

asn1ostream& operator<<(asn1ostream& os, const snmpSecProfile& profile) {
  if (profile.Model() == snmpSecurity::SNMPv1 || profile.Model() == snmpSecurity::SNMPv2c)
    return writeOctets(os, profile.securityName);
  // Neither the wrapper nor the SEQUENCE is closed here, so what is written next lands inside
  // them. The authentication and privacy parameters are not written by this operator.
  os.beginSecurityParams();
  os.beginSequence();
  writeOctets(os, profile.engineId);
  os << _beginPrimitive(INTEGER) << unsigned(profile.boots.word(0));
  os << _beginPrimitive(INTEGER) << unsigned(profile.time.word(0));
  return writeOctets(os, profile.securityName);
}

}  // namespace cairn
