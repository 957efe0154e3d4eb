// The security profile of one message: the security model and level, the
// name the message came under, the SNMPv3 parameters, and the request
// environment under which its request reads and changes tables. Held
// through refp by message processing, the handlers and the pending-request
// tables; one process uses it.
#pragma once

#include <cstdint>
#include <memory>

#include "cairn/smdb/cairn_env.h"
#include "cairn/smdb/smdb_iterator.h"
#include "cairn/snmp/asn1/asn1stream.h"
#include "cairn/snmp/asn1/asnobj.h"
#include "cairn/util/refp.h"

namespace cairn {

class snmpSecProfile : public refcount {
 public:
  // Security levels (RFC 3411).
  enum : uint32_t { noAuthNoPriv = 1, authNoPriv = 2, authPriv = 3 };

  // The engine's own profile: user-based model, noAuthNoPriv, no
  // environment, the engine ID, boots and time of the engine's view
  // (engineGroup; empty and zeros when it cannot be read), no name, no
  // parameters, flags 0.
  snmpSecProfile();
  // A profile of a name (a community, or a user name of a report): engine
  // ID empty, boots and time 0, parameters empty, flags 0; the environment
  // (may be null) is held.
  snmpSecProfile(const asnStrObj<unsigned char, 4>& name, uint32_t model, uint32_t level, const cairn_env* env);
  // A profile of every value (the user-based model, reports, the
  // notification process).
  snmpSecProfile(const asnStrObj<unsigned char, 4>& engine, const asnIntObj<int, 2>& engineBoots,
                 const asnIntObj<int, 2>& engineTime, const asnStrObj<unsigned char, 4>& userName,
                 const asnStrObj<unsigned char, 4>& auth, const asnStrObj<unsigned char, 4>& priv, uint8_t msgFlags,
                 uint32_t model, uint32_t level, const cairn_env* env);
  snmpSecProfile(const snmpSecProfile&) = delete;
  snmpSecProfile& operator=(const snmpSecProfile&) = delete;
  virtual ~snmpSecProfile() = default;

  // The same model, level, engine ID, boots, time, name and parameters; the
  // environment and the flags do not count.
  virtual bool Compare(const snmpSecProfile& other) const;

  uint32_t Model() const { return model_; }
  uint32_t Level() const { return level_; }
  // The request environment (the application security cookie); may be null.
  cairn_env* AppSecCookie() const { return env_.get(); }

  asnStrObj<unsigned char, 4> engineId;
  asnIntObj<int, 2> boots;
  asnIntObj<int, 2> time;
  asnStrObj<unsigned char, 4> securityName;
  asnStrObj<unsigned char, 4> authParameters;
  asnStrObj<unsigned char, 4> privParameters;
  uint8_t flags = 0;  // msgFlags: 1 authentication, 2 privacy, 4 reportable
  // The usmUser row that verified an incoming message (the user-based
  // model), kept for the digest and encryption of its answer, which then
  // reads no row; null otherwise. Every read of usmUser asks the broker for
  // the user's saved form.
  std::unique_ptr<const smdb_iterator> usmUser;

 protected:
  uint32_t model_;
  uint32_t level_;
  refp<cairn_env> env_;
};

// The engine's view of itself, its row of engineGroup: its ID, boots and
// time (seconds). False when the row cannot be read; absent fields read as
// empty and 0.
struct EngineView {
  asnStrObj<unsigned char, 4> engineId;
  uint32_t boots = 0;
  uint32_t time = 0;
};
bool readEngineView(EngineView& view);

// While one lives, the engine's view that the process creating it reads
// first answers its later reads: the steps of one message (its security
// parameters, time window, context engine ID, report and answer) see one
// view and read engineGroup once, where each read of the view asks the
// broker for the system group's stored row.
class EngineViewOfMessage {
 public:
  EngineViewOfMessage();
  ~EngineViewOfMessage();
  EngineViewOfMessage(const EngineViewOfMessage&) = delete;
  EngineViewOfMessage& operator=(const EngineViewOfMessage&) = delete;

 private:
  bool outermost_;
};

// The profile's security parameters: the community models' name as one
// OCTET STRING; for the user-based model the parameter wrapper and its
// SEQUENCE are opened and the engine ID, boots, time and user name written,
// both left open for the model to add the digest and privacy parameters
// and close. A string value whose tag is not OCTET STRING is not written:
// the stream fails.
asn1ostream& operator<<(asn1ostream& os, const snmpSecProfile& profile);

}  // namespace cairn
