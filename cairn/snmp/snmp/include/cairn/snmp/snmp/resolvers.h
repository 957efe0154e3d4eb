// Resolvers: what answers one PDU from the MIB tree. A resolver walks the
// request's bindings, asks the view check for each variable, finds the
// registered object that serves it and drives that object's group to read,
// find the next, test or write the value. The request handler makes one
// per request (mkResolver) and gives it the request and an empty response;
// the notification process fills a notification's values with the trap
// resolver.
//
// What a refusing view check becomes:
//   result      get              get-next, get-bulk     set          trap
//   1           noSuchInstance   variable skipped       noAccess (6)  outcome 3
//   2, 4, 5     authorizationError (16), error index 0, the PDU stops
//   3           counter 10 and noSuchName (2), error index 0
//   6 and on    genErr (5), error index 0
// (the trap resolver stops with outcome and counter 3 for any refusal in
// the default context).
//
// Every answer is bounded by its request: a get-bulk stops once its
// estimate passes 1450 octets, and a get-next walk always moves forward,
// ending at endOfMibView.
#pragma once

#include <cstdint>
#include <vector>

#include "cairn/snmp/asn1/pdu.h"
#include "cairn/snmp/mib/mib.h"
#include "cairn/snmp/snmp/containers.h"
#include "cairn/snmp/snmp/snmp_stats.h"
#include "cairn/util/refp.h"

namespace cairn {

class snmpContext;
class snmpGroup;
class snmpSecProfile;

// The view check the resolvers ask: snmpV3SecModel::AccessAllowed, which
// admits everything; tests put a check of their own in its place.
using snmpViewCheck = unsigned (*)(const snmpSecProfile& profile, const asnStrObj<unsigned char, 4>* contextName,
                                   unsigned char viewType, const asnObjId* variable);

// One group instance of a request, filed under its group description.
class cacheElement : public P1Element {
 public:
  cacheElement(const mibObject* o, snmpGroup* g) : object(o), group(g) {}
  ~cacheElement() override;
  const void* getKey() const override { return object->properties; }
  int32_t compare(const void* key) const override { return object->properties == key ? 0 : 1; }

  const mibObject* object;
  snmpGroup* group;
};

class Resolver : public refcount {
 public:
  explicit Resolver(MibTree* mib) : mib_(mib) {}
  virtual ~Resolver();
  Resolver(const Resolver&) = delete;
  Resolver& operator=(const Resolver&) = delete;

  // Fills `response` (bindings, error status and index) and sets the
  // outcome to noError, or sets another outcome.
  virtual void ProcessPdu(snmpStats::Type& outcome, const snmpSecProfile& profile, snmpContext* context,
                          snmpPdu* request, snmpRRPdu* response) = 0;

  // The request's group for the object's description, made by the object's
  // factory at its first use.
  snmpGroup* CacheLookup(const mibObject& object, const void* environment);

  static snmpViewCheck viewCheck;

 protected:
  // The view check of `variable` for the PDU type.
  unsigned checkView(const snmpSecProfile& profile, const snmpContext* context, unsigned char type,
                     const asnObjId& variable) const;
  // The error status of a view check that refused with `result` (2 and
  // on); counts snmpUnknownContexts for 3.
  static uint32_t viewError(unsigned result);

  Queue<cacheElement> cache_;
  MibTree* mib_;
};

class GetResolver : public Resolver {
 public:
  using Resolver::Resolver;
  void ProcessPdu(snmpStats::Type& outcome, const snmpSecProfile& profile, snmpContext* context, snmpPdu* request,
                  snmpRRPdu* response) override;
};

class GetNextResolver : public Resolver {
 public:
  using Resolver::Resolver;
  void ProcessPdu(snmpStats::Type& outcome, const snmpSecProfile& profile, snmpContext* context, snmpPdu* request,
                  snmpRRPdu* response) override;

 protected:
  // The variable after `start` in the tree: its name in `next` and value in
  // `value`; endOfMibView with `start` as the name after the last one.
  void HandleNext(const asnObjId& start, asnObjId& next, asnObj& value, const snmpSecProfile& profile,
                  snmpContext* context);
  // The variable after `start` that the requester may see: the walk goes on
  // past variables not in view (and, for SNMPv1, Counter64 values). A view
  // error: its status, else 0.
  uint32_t NextInView(const asnObjId& start, asnObjId& next, asnObj& value, const snmpSecProfile& profile,
                      snmpContext* context, unsigned char type);
};

class GetBulkResolver : public GetNextResolver {
 public:
  using GetNextResolver::GetNextResolver;
  void ProcessPdu(snmpStats::Type& outcome, const snmpSecProfile& profile, snmpContext* context, snmpPdu* request,
                  snmpRRPdu* response) override;
};

// A set is checked and staged binding by binding before any row is
// written.
class SetResolver : public Resolver {
 public:
  using Resolver::Resolver;
  void ProcessPdu(snmpStats::Type& outcome, const snmpSecProfile& profile, snmpContext* context, snmpPdu* request,
                  snmpRRPdu* response) override;

 private:
  // The view check of every binding, then the tree: false with the error
  // set in the response.
  bool accessPass(const snmpSecProfile& profile, const snmpContext* context, snmpRRPdu& response);
  // The group of every binding into `groups`: false with the error, or
  // with the outcome of a Counter64 value from an SNMPv1 requester.
  bool lookupPass(snmpStats::Type& outcome, const snmpSecProfile& profile, snmpRRPdu& response,
                  std::vector<snmpGroup*>& groups);
  // Test and stage, then commit: the first failure's status and position.
  void writePasses(snmpContext* context, snmpRRPdu& response, const std::vector<snmpGroup*>& groups);
};

class TrapResolver : public Resolver {
 public:
  using Resolver::Resolver;
  void ProcessPdu(snmpStats::Type& outcome, const snmpSecProfile& profile, snmpContext* context, snmpPdu* request,
                  snmpRRPdu* response) override;
};

// Outcome and counter 2 (snmpUnknownPDUHandlers).
class UnknownPduResolver : public Resolver {
 public:
  using Resolver::Resolver;
  void ProcessPdu(snmpStats::Type& outcome, const snmpSecProfile& profile, snmpContext* context, snmpPdu* request,
                  snmpRRPdu* response) override;
};

// The resolver of a PDU type over the tree of the context; null only when
// memory ran out.
refp<Resolver> mkResolver(const asnStrObj<unsigned char, 4>& contextName, unsigned char type);
refp<Resolver> mkResolver(const char* contextName, unsigned char type);

}  // namespace cairn
