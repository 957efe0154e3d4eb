/*
 * Answers one PDU with one resolver. mkResolver picks the class by PDU type and gives it the
 * context's tree; ProcessPdu then takes the bindings in request order, asks checkView about their
 * names, gets the serving group from CacheLookup and appends to the response. Groups stay in the
 * resolver's cache until it is destroyed, so bindings under one description share a group and a
 * set can stage several values in it before rows are written. Errors of a binding go into the
 * response's status and index; failures that concern the whole message go into the outcome.
 */
#include "cairn/snmp/snmp/resolvers.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <vector>

#include "cairn/cairn/cairnaudit.h"
#include "cairn/snmp/security/audit.h"
#include "cairn/snmp/security/sec_profile.h"
#include "cairn/snmp/security/usm.h"
#include "cairn/snmp/snmp/context.h"
#include "cairn/snmp/snmp/engine.h"
#include "cairn/snmp/snmpgroup/groups.h"

namespace cairn {

namespace {

// The most a get-bulk answer may reach by its estimate.
constexpr uint32_t kMaxBulkEstimate = 1450;
// Starting value of the estimate, before any repeated binding is added.
constexpr uint32_t kBulkEstimateStart = 30;

enum : uint32_t { noAccess = 6 };

bool isV1(const snmpSecProfile& profile) { return profile.Model() == snmpSecurity::SNMPv1; }

// A Counter64 that an SNMPv1 requester cannot take.
bool unsendable(const snmpSecProfile& profile, const asnObj& value) {
  return isV1(profile) && value.type() == COUNTER64;
}

// An exception is a value with a tag and no content bytes.
asnObj exception(unsigned char tag) { return asnObj(nullptr, 0, tag); }

// `id` in an identifier with room for `capacity` sub-identifiers.
asnObjId withRoom(const asnObjId& id, unsigned capacity) {
  // Groups write the following instance into the identifier they are given, so it needs spare
  // room: 11 sub-identifiers with a capacity of 14 get room for 14, while 16 keep their 16.
  return asnObjId(std::max(capacity, id.length()), reinterpret_cast<const unsigned int*>(id.data()), id.length());
}

void answer(snmpRRPdu& response, const asnObjId& name, const asnObj& value) {
  response.append(new snmpVarBind(name, value));
}

// Takes the response as it stands, so each exit of a read, the error exits included, has to call
// this after the status is set.
void auditRead(const snmpSecProfile& profile, const snmpRRPdu& response, uint32_t operation) {
  if (snmpget_audit) snmpGetAudit(profile, &response, operation).audit();
}

bool endOfView(const asnObj& value) { return value.type() == ENDOFMIBVIEW; }

}  // namespace

snmpViewCheck Resolver::viewCheck = snmpV3SecModel::AccessAllowed;

// The cache owns the groups; pointers handed out by CacheLookup are borrowed and end with the
// resolver.
cacheElement::~cacheElement() { delete group; }

Resolver::~Resolver() {
  while (P1Element* e = cache_.get()) e->destroy();
}

snmpGroup* Resolver::CacheLookup(const mibObject& object, const void* environment) {
  // The key is the description, not the object: two objects with the same properties get the group
  // that the first one's factory and argument made.
  if (cacheElement* e = cache_.lookup(object.properties)) return e->group;
  snmpGroup* group = object.factory ? object.factory(object.properties, environment, object.argument) : nullptr;
  // A missing factory or a failed one is not cached, so the next binding under this description
  // tries again.
  if (!group) return nullptr;
  cache_.append(new cacheElement(&object, group));
  return group;
}

unsigned Resolver::checkView(const snmpSecProfile& profile, const snmpContext* context, unsigned char type,
                             const asnObjId& variable) const {
  return viewCheck(profile, context ? &context->name : nullptr, type, &variable);
}

uint32_t Resolver::viewError(unsigned result) {
  // Callers handle accessAllowed and notInView themselves before coming here; either would fall to
  // the default and become genErr. Call it once per refusal, since the unknown-context case also
  // counts.
  switch (result) {
    case snmpV3SecModel::noSuchView:
    case snmpV3SecModel::noGroupName:
    case snmpV3SecModel::noAccessEntry: return snmpError::authorizationError;
    case snmpV3SecModel::noSuchContext: IncrementSnmpStat(snmpStats::UnKnowContexts); return snmpError::noSuchName;
    default: return snmpError::genErr;
  }
}

// ---------------------------------------------------------------------------
// GET

void GetResolver::ProcessPdu(snmpStats::Type& outcome, const snmpSecProfile& profile, snmpContext* context,
                             snmpPdu* request, snmpRRPdu* response) {
  outcome = snmpStats::noError;
  uint32_t position = 0;
  for (auto en = request->varBinds.enumerate(); en.element(); en.next()) {
    const asnObjId& name = en.element()->name;
    // Counts from 1, as the error index does.
    ++position;
    if (!mib_) {
      answer(*response, name, exception(NOSUCHOBJECT));
      continue;
    }
    const unsigned view = checkView(profile, context, GET_REQ_MSG, name);
    if (view == snmpV3SecModel::notInView) {
      answer(*response, name, exception(NOSUCHINSTANCE));
      continue;
    }
    if (view != snmpV3SecModel::accessAllowed) {
      response->errorStatus = viewError(view);
      response->errorIndex = 0;
      break;
    }
    // This value stands when no object serves the name or when its group cannot be made.
    asnObj value = exception(NOSUCHOBJECT);
    if (const mibObject* o = mib_->lookup(name, 1)) {
      if (snmpGroup* g = CacheLookup(*o, profile.AppSecCookie())) {
        // The group works on a copy, so the answer carries the name exactly as requested whatever
        // GetValue does to its argument.
        asnObjId instance(name);
        g->GetValue(instance, value, context);
      }
    }
    // SNMPv1 gets an error instead of the value. If the second of three bindings is a Counter64,
    // the status is noSuchName with index 2, and the third is never looked up.
    if (unsendable(profile, value)) {
      response->errorStatus = snmpError::noSuchName;
      response->errorIndex = position;
      break;
    }
    answer(*response, name, value);
  }
  auditRead(profile, *response, snmpGetAudit::get);
}

// ---------------------------------------------------------------------------
// GET-NEXT

void GetNextResolver::HandleNext(const asnObjId& start, asnObjId& next, asnObj& value, const snmpSecProfile& profile,
                                 snmpContext* context) {
  const void* env = profile.AppSecCookie();
  value = exception(ENDOFMIBVIEW);
  // On through the group's columns while the value is still endOfMibView.
  auto columns = [&](snmpGroup& g) {
    while (endOfView(value) && g.GetNextLeaf(next) && g.GetNextValue(next, value, context)) {
    }
  };
  next = start;
  const mibObject* o = mib_->lookup(start, 1);
  // A start inside a table may have later instances in that same table, so its group is asked
  // before the walk moves on to other objects.
  if (o && o->properties->isTable) {
    if (snmpGroup* g = CacheLookup(*o, env)) {
      next = withRoom(start, o->properties->nextOidLength);
      g->GetNextValue(next, value, context);
      columns(*g);
    }
  }
  while (endOfView(value)) {
    o = mib_->lookup(next, 0);
    if (!o) break;
    // The search restarts at the found object's own key, which also carries the walk past an
    // object whose group cannot be made or has no value.
    next = withRoom(o->key, o->properties->nextOidLength);
    snmpGroup* g = CacheLookup(*o, env);
    if (g && g->GetNextValue(next, value, context)) columns(*g);
  }
  // A walk that found nothing after the start, or did not move forward,
  // ends here.
  if (endOfView(value) || cmpObjId(next, start) <= 0) {
    value = exception(ENDOFMIBVIEW);
    next = start;
  }
}

uint32_t GetNextResolver::NextInView(const asnObjId& start, asnObjId& next, asnObj& value,
                                     const snmpSecProfile& profile, snmpContext* context, unsigned char type) {
  asnObjId from = start;
  for (;;) {
    HandleNext(from, next, value, profile, context);
    if (endOfView(value)) {
      // The end answers with the requested name, never with the name of a
      // variable the walk skipped as not in view.
      next = start;
      return snmpError::noError;
    }
    const unsigned view = checkView(profile, context, type, next);
    // Relies on the order of the results: accessAllowed lies below notInView, and what lies above
    // is an error that ends the walk.
    if (view > snmpV3SecModel::notInView) return viewError(view);
    if (view == snmpV3SecModel::accessAllowed && !unsendable(profile, value)) return snmpError::noError;
    // Skipped variables leave no trace in the answer; the walk goes on from the skipped name, not
    // from the requested one.
    from = next;
  }
}

void GetNextResolver::ProcessPdu(snmpStats::Type& outcome, const snmpSecProfile& profile, snmpContext* context,
                                 snmpPdu* request, snmpRRPdu* response) {
  outcome = snmpStats::noError;
  for (auto en = request->varBinds.enumerate(); en.element(); en.next()) {
    const asnObjId& name = en.element()->name;
    if (!mib_) {
      answer(*response, name, exception(ENDOFMIBVIEW));
      continue;
    }
    asnObjId next;
    asnObj value(nullptr, 0, NULLTYPE);
    // A nonzero status ends the PDU; bindings answered before it stay in the response.
    if (const uint32_t error = NextInView(name, next, value, profile, context, GETNEXT_REQ_MSG)) {
      response->errorStatus = error;
      response->errorIndex = 0;
      break;
    }
    answer(*response, next, value);
  }
  auditRead(profile, *response, snmpGetAudit::getnext);
}

// ---------------------------------------------------------------------------
// GET-BULK

void GetBulkResolver::ProcessPdu(snmpStats::Type& outcome, const snmpSecProfile& profile, snmpContext* context,
                                 snmpPdu* request, snmpRRPdu* response) {
  outcome = snmpStats::noError;
  // A request of another class gives a null pointer here, hence no non-repeaters and no rounds.
  const auto* bulk = dynamic_cast<const snmpV2GetBulkPdu*>(request);
  const uint32_t bindings = request->varBinds.count;
  const int32_t asked = bulk ? int32_t(bulk->nonRepeaters) : 0;
  // Clamps to the bindings present: with 3 bindings, 5 becomes 3 and -1 becomes 0. The sign is
  // tested first because a negative number cast to unsigned would be huge.
  const uint32_t nonRepeaters = asked < 0 ? 0 : std::min(uint32_t(asked), bindings);
  const int32_t rounds = bulk ? int32_t(bulk->maxRepetitions) : 0;
  const uint32_t maxRepetitions = rounds < 0 ? 0 : uint32_t(rounds);
  std::vector<asnObjId> repeaters;  // each one's position
  uint32_t position = 0;
  for (auto en = request->varBinds.enumerate(); en.element(); en.next(), ++position) {
    const asnObjId& name = en.element()->name;
    if (!mib_) {
      answer(*response, name, exception(ENDOFMIBVIEW));
      continue;
    }
    if (position >= nonRepeaters) {
      // Only collected here, so that the non-repeaters' answers come first and the repetitions
      // follow in rounds.
      repeaters.push_back(name);
      continue;
    }
    asnObjId next;
    asnObj value(nullptr, 0, NULLTYPE);
    if (const uint32_t error = NextInView(name, next, value, profile, context, GETBULK_REQ_MSG)) {
      response->errorStatus = error;
      auditRead(profile, *response, snmpGetAudit::getbulk);
      return;
    }
    answer(*response, next, value);
  }
  uint32_t size = kBulkEstimateStart;
  bool lastEnded = false;
  // One round answers each repeater once: with A and B repeating twice the order is A1, B1, A2,
  // B2.
  for (uint32_t round = 0; round < maxRepetitions && !repeaters.empty() && !lastEnded; ++round) {
    for (asnObjId& at : repeaters) {
      asnObjId next;
      asnObj value(nullptr, 0, NULLTYPE);
      if (const uint32_t error = NextInView(at, next, value, profile, context, GETBULK_REQ_MSG)) {
        response->errorStatus = error;
        response->errorIndex = 0;
        auditRead(profile, *response, snmpGetAudit::getbulk);
        return;
      }
      answer(*response, next, value);
      // The next round continues from the name just answered. At the end of the view that is the
      // unchanged name, so the repeater answers endOfMibView again if another round follows.
      at = next;
      // Overwritten by each repeater, so after a round it tells whether the last one reached the
      // end.
      lastEnded = endOfView(value);
      size += next.asn1EstSize() + 4 + value.asn1EstSize();
      // Tested after the binding is appended, so the one that passes the limit is still in the
      // answer. If each adds 40, 35 bindings give 1430 and the 36th, at 1470, is the last.
      if (size > kMaxBulkEstimate) {
        auditRead(profile, *response, snmpGetAudit::getbulk);
        return;
      }
    }
  }
  auditRead(profile, *response, snmpGetAudit::getbulk);
}

// ---------------------------------------------------------------------------
// SET

void SetResolver::ProcessPdu(snmpStats::Type& outcome, const snmpSecProfile& profile, snmpContext* context,
                             snmpPdu* request, snmpRRPdu* response) {
  outcome = snmpStats::noError;
  // The later passes read names and values from these copies in the response, so a set answers
  // with its own bindings.
  for (auto en = request->varBinds.enumerate(); en.element(); en.next())
    answer(*response, en.element()->name, en.element()->value);
  if (snmpset_audit) snmpSetAudit(profile, response).audit(true);
  {
    snmpErrorReport report(response);
    std::vector<snmpGroup*> groups;
    // The order matters: writePasses indexes groups by binding and needs the full list that only a
    // successful lookupPass leaves. The block also ends the report's life before the second audit.
    if (accessPass(profile, context, *response) && lookupPass(outcome, profile, *response, groups))
      writePasses(context, *response, groups);
  }
  if (snmpset_audit) snmpSetAudit(profile, response).audit(false);
}

namespace {

// Stops a pass: the status and the binding's position (0 for a view
// error); false.
bool failSet(snmpRRPdu& response, uint32_t status, uint32_t index) {
  response.errorStatus = status;
  response.errorIndex = index;
  return false;
}

}  // namespace

// Checks the names of the whole request before a group is made, so one refused binding stops the
// set with nothing staged.
bool SetResolver::accessPass(const snmpSecProfile& profile, const snmpContext* context, snmpRRPdu& response) {
  for (auto en = response.varBinds.enumerate(); en.element(); en.next()) {
    const unsigned view = checkView(profile, context, SET_REQ_MSG, en.element()->name);
    if (view == snmpV3SecModel::notInView) return failSet(response, noAccess, 0);
    if (view != snmpV3SecModel::accessAllowed) return failSet(response, viewError(view), 0);
  }
  // The tree is tested last, so a view refusal takes precedence over notWritable.
  return mib_ != nullptr || failSet(response, snmpError::notWritable, 1);
}

bool SetResolver::lookupPass(snmpStats::Type& outcome, const snmpSecProfile& profile, snmpRRPdu& response,
                             std::vector<snmpGroup*>& groups) {
  uint32_t i = 0;
  for (auto en = response.varBinds.enumerate(); en.element(); en.next()) {
    ++i;
    const mibObject* o = mib_->lookup(en.element()->name, 1);
    snmpGroup* g = o ? CacheLookup(*o, profile.AppSecCookie()) : nullptr;
    if (!g) return failSet(response, snmpError::noSuchName, i);
    if (unsendable(profile, en.element()->value)) {
      IncrementSnmpStat(snmpStats::InAsnParseErrs);
      // This failure leaves the error status alone; the caller learns of it from the outcome.
      outcome = snmpStats::InAsnParseErrs;
      return false;
    }
    // groups[i] serves binding i, and the same pointer appears several times when bindings share a
    // description.
    groups.push_back(g);
  }
  return true;
}

void SetResolver::writePasses(snmpContext* context, snmpRRPdu& response, const std::vector<snmpGroup*>& groups) {
  uint32_t i = 0;
  for (auto en = response.varBinds.enumerate(); en.element(); en.next(), ++i) {
    snmpVarBind& b = *en.element();
    // Testing and staging alternate, so a test sees what earlier bindings staged in the same
    // group. If the test of the second of three bindings fails, the index is 2, the first is
    // staged and no CommitRow is called.
    if (const uint32_t status = groups[i]->TestSet(b.name, b.value, context)) {
      failSet(response, status, i + 1);
      return;
    }
    if (const uint32_t status = groups[i]->CommitSet(b.name, b.value)) {
      failSet(response, status, i + 1);
      return;
    }
  }
  // Rows are written only once every binding is staged; one commit per
  // binding, no undo of the rows written before a failure.
  i = 0;
  for (auto en = response.varBinds.enumerate(); en.element(); en.next(), ++i) {
    if (const uint32_t status = groups[i]->CommitRow(en.element()->name)) {
      failSet(response, status, i + 1);
      return;
    }
  }
}

// ---------------------------------------------------------------------------
// Notifications and the rest

void TrapResolver::ProcessPdu(snmpStats::Type& outcome, const snmpSecProfile& profile, snmpContext* context,
                              snmpPdu* request, snmpRRPdu* response) {
  outcome = snmpStats::noError;
  for (auto en = request->varBinds.enumerate(); en.element(); en.next()) {
    const snmpVarBind& b = *en.element();
    asnObj value = b.value;
    if (!mib_) {
      // Type 0 marks a binding without a value; one that arrives with a value keeps it, with or
      // without a tree.
      if (value.type() == 0) value = exception(NOSUCHOBJECT);
      answer(*response, b.name, value);
      continue;
    }
    const bool defaultContext = !context || context->name.length() == 0;
    if (checkView(profile, context, request->type, b.name) != snmpV3SecModel::accessAllowed && defaultContext) {
      IncrementSnmpStat(snmpStats::UnSupSecLvl);
      outcome = snmpStats::UnSupSecLvl;
      return;
    }
    if (value.type() == 0) {
      value = exception(NOSUCHOBJECT);
      if (const mibObject* o = mib_->lookup(b.name, 1)) {
        if (snmpGroup* g = CacheLookup(*o, profile.AppSecCookie())) {
          asnObjId instance(b.name);
          g->GetValue(instance, value, context);
        }
      }
    }
    // A Counter64 for an SNMPv1 receiver is left out without an error, so the response can hold
    // fewer bindings than the request.
    if (!unsendable(profile, value)) answer(*response, b.name, value);
  }
}

void UnknownPduResolver::ProcessPdu(snmpStats::Type& outcome, const snmpSecProfile&, snmpContext*, snmpPdu*,
                                    snmpRRPdu*) {
  IncrementSnmpStat(snmpStats::UnkwnPDU);
  outcome = snmpStats::UnkwnPDU;
}

refp<Resolver> mkResolver(const asnStrObj<unsigned char, 4>& contextName, unsigned char type) {
  // The tree can be null; the resolvers that read it test for that and answer with an exception
  // or, for a set, notWritable.
  MibTree* mib = Mib::ResolveContext(contextName);
  switch (type) {
    case GET_REQ_MSG: return new (std::nothrow) GetResolver(mib);
    case GETNEXT_REQ_MSG: return new (std::nothrow) GetNextResolver(mib);
    case SET_REQ_MSG: return new (std::nothrow) SetResolver(mib);
    case GETBULK_REQ_MSG: return new (std::nothrow) GetBulkResolver(mib);
    case TRP_REQ_MSG:
    case TRP2_REQ_MSG: return new (std::nothrow) TrapResolver(mib);
    // Other types still get a resolver, so a null result remains the sign of failed allocation.
    default: return new (std::nothrow) UnknownPduResolver(mib);
  }
}

refp<Resolver> mkResolver(const char* contextName, unsigned char type) {
  const auto* text = reinterpret_cast<const unsigned char*>(contextName);
  // The length leaves out the terminating zero; contextName itself must not be null.
  return mkResolver(asnStrObj<unsigned char, 4>(text, unsigned(std::strlen(contextName))), type);
}

}  // namespace cairn
