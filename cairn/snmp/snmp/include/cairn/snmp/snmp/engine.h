// The SNMP engine's frame: the engine object of an SNMP process with its
// three registries (message-processing models by SNMP version, security
// models by number, applications by PDU type), each answering a fallback
// for what nothing is registered for, and its statistics; and the records
// that travel with every message: its buffer, its message profile and its
// outcome.
//
// The outcome of one message is a snmpStats::Type: the engine starts it at
// noError (20); a step that fails sets the number of the counter that
// describes the failure and (unless its Part says otherwise) increments that
// counter. Nothing is thrown. The registries own nothing they free: the
// models and applications live as long as the engine, which lives as long
// as its process, the only one that uses it.
#pragma once

#include <cstdint>
#include <memory>
#include <new>

#include "cairn/snmp/asn1/asn1stream.h"
#include "cairn/snmp/asn1/asnobj.h"
#include "cairn/snmp/asn1/pdu.h"
#include "cairn/snmp/snmp/snmp_stats.h"
#include "cairn/util/refp.h"

namespace cairn {

class cairn_env;
class smdb_iterator;
class snmpContext;
class snmpEngine;
class snmpSecProfile;
class snmpTransportMap;

// A message buffer of `n` + 1 bytes (bytes null when they could not be
// had); `borrowed` bytes are not freed.
class snmpMessage {
 public:
  snmpMessage(uint32_t n, bool borrowed)
      : bytes(new (std::nothrow) unsigned char[n + 1]), size(bytes ? n + 1 : 0), borrowed(borrowed) {}
  ~snmpMessage() {
    if (!borrowed) delete[] bytes;
  }
  snmpMessage(const snmpMessage&) = delete;
  snmpMessage& operator=(const snmpMessage&) = delete;

  unsigned char* bytes;
  uint32_t size;
  bool borrowed;
};

// The message profile: what message processing knows of one message.
class snmpMsgProfile : public refcount {
 public:
  snmpMsgProfile() = default;
  snmpMsgProfile(uint32_t v, uint32_t id, uint32_t max, uint8_t f) : version(v), msgId(id), maxSize(max), flags(f) {}
  virtual ~snmpMsgProfile() = default;

  uint32_t version = 0;  // snmpMP::snmpV1, snmpV2c, snmpV3
  uint32_t msgId = 0;    // msgID of SNMPv3; the PDU's request id of SNMPv1 and SNMPv2c
  uint32_t maxSize = 0;  // msgMaxSize of SNMPv3; the transport's maximum of the others
  uint8_t flags = 0;     // msgFlags (0 for SNMPv1 and SNMPv2c)
};

// A message-processing model, by SNMP version.
class snmpMPModel {
 public:
  explicit snmpMPModel(snmpEngine& e) : engine(e) {}
  virtual ~snmpMPModel() = default;
  // Inbound: reads the message from `in` (the envelope after its version)
  // into the four handles, through the security model of the message.
  virtual void Process(snmpTransportMap& transport, asn1istream& in, snmpStats::Type& outcome,
                       refp<snmpMsgProfile>& msg, refp<snmpSecProfile>& sec, refp<snmpContext>& context,
                       refp<snmpPdu>& pdu) = 0;
  // The answer `response` to `request` (may be null), written into `out`.
  virtual void Process(snmpStats::Type& outcome, snmpMsgProfile* msg, snmpSecProfile* sec, snmpContext* context,
                       snmpPdu* request, snmpPdu* response, asn1ostream& out) = 0;
  // A PDU of the engine's own (a notification, or a request it sends).
  virtual void Process(snmpStats::Type& outcome, snmpMsgProfile* msg, snmpSecProfile* sec, snmpContext* context,
                       snmpPdu* pdu, asn1ostream& out) = 0;
  // The report of the failure `outcome` names.
  virtual void GenerateReport(snmpStats::Type& outcome, snmpMsgProfile* msg, snmpSecProfile* sec, snmpContext* context,
                              snmpPdu* pdu, asn1ostream& out) = 0;

 protected:
  snmpEngine& engine;
};

// What answers every version without a model: inbound a profile of zeros
// (never reportable), and in every direction outcome and counter 13
// (snmpInBadVersions); it reads and writes nothing.
class snmpMPbogus : public snmpMPModel {
 public:
  using snmpMPModel::snmpMPModel;
  void Process(snmpTransportMap& transport, asn1istream& in, snmpStats::Type& outcome, refp<snmpMsgProfile>& msg,
               refp<snmpSecProfile>& sec, refp<snmpContext>& context, refp<snmpPdu>& pdu) override;
  void Process(snmpStats::Type& outcome, snmpMsgProfile* msg, snmpSecProfile* sec, snmpContext* context,
               snmpPdu* request, snmpPdu* response, asn1ostream& out) override;
  void Process(snmpStats::Type& outcome, snmpMsgProfile* msg, snmpSecProfile* sec, snmpContext* context, snmpPdu* pdu,
               asn1ostream& out) override;
  void GenerateReport(snmpStats::Type& outcome, snmpMsgProfile* msg, snmpSecProfile* sec, snmpContext* context,
                      snmpPdu* pdu, asn1ostream& out) override;
};

// The models by version.
class snmpMP {
 public:
  enum : uint32_t { snmpV1 = 0, snmpV2c = 1, snmpV2u = 2, snmpV2star = 2, snmpV3 = 3, NrModels = 5 };
  // msgFlags: authentication and privacy, reportable; the levels as flags.
  enum : uint8_t { SecurityMask = 3, ReportMask = 4, noAuthNoPriv = 0, authNoPriv = 1, authPriv = 3 };

  explicit snmpMP(snmpEngine& e) : fallback_(e) {}
  // False (nothing stored) for a version of 5 or more or a taken slot.
  bool Register(uint32_t version, snmpMPModel* model);
  // The version's model, or the fallback. Never null.
  snmpMPModel* GetModel(uint32_t version);

 private:
  snmpMPModel* models_[NrModels] = {};
  snmpMPbogus fallback_;
};

// A security model, by model number: it checks the security of incoming
// messages and writes that of outgoing ones.
class snmpSecurityModel {
 public:
  snmpSecurityModel(uint32_t number, snmpEngine& e) : modelNumber(number), engine(e) {}
  virtual ~snmpSecurityModel() = default;
  // Checks the security parameters at which `in` stands: on failure sets
  // the outcome; replaces `sec` with the message's profile.
  virtual void ProcessMsg(asn1istream& in, snmpTransportMap& transport, snmpStats::Type& outcome,
                          refp<snmpSecProfile>& sec, refp<snmpMsgProfile>& msg) = 0;
  // Writes the security part of an outgoing message (the user-based model:
  // the rest of it too).
  virtual void ProcessMsg(snmpStats::Type& outcome, const snmpSecProfile* sec, asn1ostream& out, snmpPdu* pdu,
                          snmpContext* context) = 0;

  // What both concrete models do with a configured SNMP user, `user` an
  // iterator standing on its snmpusers row.
  //
  // The snmpusers row of `name` (the value's bytes) and `method`
  // (kCommunityMethod or kUsmMethod); null without one.
  static std::unique_ptr<smdb_iterator> configuredUser(const asnObj& name, uint32_t method);
  // Whether the row's address and mask (absent: 0.0.0.0 and
  // 255.255.255.255) admit the message's source address: address 0.0.0.0
  // admits every source.
  static bool srcAddressOk(const snmpTransportMap& transport, const smdb_iterator& user);
  // Makes `env` the request environment of the user: application "snmp",
  // `method`, the peer's address as origin and the row's profile name; its
  // vSwitch/vRouter word has the row's vSwitch in bits 24-31 (255 for a
  // user of no vRouter) and in bits 0-15 the row's vRouter index, or, for
  // the system profiles, the vRouter that owns the local address the
  // message came to when the address map knows it.
  static void setupProfile(snmpTransportMap& transport, const smdb_iterator& user, refp<cairn_env>& env,
                           const asnObj& name, const char* method);

  const uint32_t modelNumber;

 protected:
  snmpEngine& engine;
};

// What answers every model number without a model: both directions count
// 0 (snmpUnknownSecurityModels) and set the outcome to 0; nothing is read
// or written.
class snmpUnKnownModel : public snmpSecurityModel {
 public:
  explicit snmpUnKnownModel(snmpEngine& e) : snmpSecurityModel(0, e) {}
  void ProcessMsg(asn1istream& in, snmpTransportMap& transport, snmpStats::Type& outcome, refp<snmpSecProfile>& sec,
                  refp<snmpMsgProfile>& msg) override;
  void ProcessMsg(snmpStats::Type& outcome, const snmpSecProfile* sec, asn1ostream& out, snmpPdu* pdu,
                  snmpContext* context) override;
};

// The security models by number: 1 and 2 community, 3 user-based; slot 0
// is never filled.
class snmpSecurity {
 public:
  static constexpr uint32_t NrModels = 4;
  // The model numbers (RFC 3411).
  enum : uint32_t { SNMPv1 = 1, SNMPv2c = 2, USM = 3 };
  explicit snmpSecurity(snmpEngine& e) : unknown_(e) {}
  // False (nothing stored) for a number of 4 or more or a taken slot.
  bool Register(uint32_t number, snmpSecurityModel* model);
  // The number's model, or the unknown model. Never null.
  snmpSecurityModel* GetModel(uint32_t number);

 private:
  snmpSecurityModel* models_[NrModels] = {};
  snmpUnKnownModel unknown_;
};

// An application: what a PDU of its type does in the engine.
class snmpApplication {
 public:
  explicit snmpApplication(snmpEngine& e) : engine(e) {}
  virtual ~snmpApplication() = default;
  virtual void Process(snmpStats::Type& outcome, snmpMsgProfile* msg, snmpSecProfile* sec, snmpContext* context,
                       snmpPdu* pdu, snmpTransportMap& transport) = 0;

 protected:
  snmpEngine& engine;
};

// What answers a PDU type without an application, or a context engine ID
// other than the local one:
// - a Response: outcome and counter 2 (snmpUnknownPDUHandlers) in SNMPv3;
//   else counter 16 (snmpInASNParseErrs), the outcome unchanged;
// - a trap or an inform: counter 16;
// - anything else, not reportable: counter 17 (snmpSilentDrops);
//   reportable: outcome and counter 2 and a report through the model of
//   the message's version, sent back on the transport (no buffer for it:
//   counter 17).
class snmpAppBogusHandler : public snmpApplication {
 public:
  using snmpApplication::snmpApplication;
  void Process(snmpStats::Type& outcome, snmpMsgProfile* msg, snmpSecProfile* sec, snmpContext* context, snmpPdu* pdu,
               snmpTransportMap& transport) override;
};

// The applications by PDU type.
class snmpApp {
 public:
  static constexpr uint32_t NrLocalApps = 10;
  explicit snmpApp(snmpEngine& e) : fallback_(e) {}
  virtual ~snmpApp() = default;
  // False (nothing stored) for a type of 10 or more or a taken slot.
  bool Register(unsigned char pduType, snmpApplication* application);
  // Whether an application takes the type: an engine with one for
  // Responses (the trap process's) reads the answers of other engines.
  bool Takes(unsigned char pduType) const { return pduType < NrLocalApps && handlers_[pduType]; }
  // The type's application when the context engine ID is the configured one
  // (engineConf's, read at each call), else the fallback. Never null.
  snmpApplication* Get(const asnStrObj<unsigned char, 4>& contextEngineId, unsigned char pduType);

 private:
  snmpApplication* handlers_[NrLocalApps] = {};
  snmpAppBogusHandler fallback_;
};

class snmpEngine {
 public:
  snmpEngine() : mp(*this), security(*this), app(*this) {}
  virtual ~snmpEngine() = default;
  snmpEngine(const snmpEngine&) = delete;
  snmpEngine& operator=(const snmpEngine&) = delete;

  // A new message buffer (not borrowed) of `size` bytes, or of the
  // transport's maximum size when `size` exceeds the length of the datagram
  // the transport last received; null when memory runs out (the caller
  // counts 17).
  snmpMessage* allocateSnmpMessage(uint32_t size, const snmpTransportMap& transport);

  snmpMP mp;
  snmpSecurity security;
  snmpApp app;
  snmpStats stats;
};

// Sends what `out` wrote (from the start of its buffer to its write
// position) through `transport`: the result of SendTo.
int32_t sendMessage(snmpTransportMap& transport, const asn1ostream& out);

}  // namespace cairn
