// The commands of the policy language: each builds one object and answers
// its handle. A handle given to an owner is spent (the owner took the
// object out of the registry), so a text cannot hand one object to two
// owners; a spent, foreign or mistyped handle, or 0 where an object is
// needed, is refused with the command's usage.
#include <tcl.h>

#include <cstring>
#include <new>
#include <string>

#include "duza/fastpath/ope_object_parse.h"
#include "duza/fastpath/ope_policy.h"
#include "duza/fastpath/ope_policy_commands.h"
#include "duza/fastpath/ope_policy_programs.h"
#include "duza/fastpath/ope_verbs.h"
#include "ope_commands.h"
#include "ope_policy_call.h"

namespace ObjectPolicy {

using ObjectProcessing::HandleKind;
using ObjectProcessing::HandleRegistry;

namespace {

// "iEQ" .. "iGE": the field's number against the constant.
template <ObjectProcessing::Relation R>
int numberRelation(Call& c) {
  uint32_t constant = 0;
  const Delineation* field = nullptr;
  if (!c.integer(1, constant) || !c.entry(2, field)) return TCL_ERROR;
  return c.predicate([&] { return new Compare<R, unsigned long>(field, constant); });
}

// "lEQ" .. "lGE": the field's length against the constant.
template <ObjectProcessing::Relation R>
int lengthRelation(Call& c) {
  uint32_t constant = 0;
  const Delineation* field = nullptr;
  if (!c.integer(1, constant) || !c.entry(2, field)) return TCL_ERROR;
  return c.predicate([&] { return new Compare<R, Length>(field, constant); });
}

// "sEQ" .. "sGE": the field's text against a copy of the constant.
template <ObjectProcessing::Relation R>
int textRelation(Call& c) {
  uint32_t length = 0;
  const char* text = c.text(1, length);
  const Delineation* field = nullptr;
  if (!c.entry(2, field)) return TCL_ERROR;
  return c.predicate([&] { return new Compare<R, String>(field, text, length); });
}

int matches(Call& c) {
  const char* pattern = Tcl_GetString(c.objv[1]);
  const Delineation* field = nullptr;
  if (!c.entry(2, field)) return TCL_ERROR;
  // With a field, "*" asks only whether the field is there.
  if (field != nullptr && std::strcmp(pattern, "*") == 0) {
    return c.predicate([&] { return new Present(field); });
  }
  return c.predicate([&] { return new Matches(field, pattern); });
}

int contains(Call& c) {
  uint32_t mask = 0;
  const Delineation* field = nullptr;
  if (!c.integer(1, mask) || !c.entry(2, field)) return TCL_ERROR;
  return c.predicate([&] { return new Contains(field, mask); });
}

// The keyword's bit: its index in the first of the Connection-token,
// transfer-coding and method tables that knows it; 0 when none does (or
// the index has no bit).
uint32_t keyword_mask(const char* keyword) {
  struct Table {
    const duza::HashSlot* slots;
    const uint32_t* size;
  };
  const Table tables[] = {{duza::connection_lookup, &duza::connection_lookup_size},
                          {duza::XferEnc_lookup, &duza::XferEnc_lookup_size},
                          {duza::method_lookup, &duza::method_lookup_size}};
  for (const Table& table : tables) {
    const char* cursor = keyword;
    const int index = duza::spe_EnumHashLookup(&cursor, table.slots, *table.size);
    if (index >= 0) return index < 32 ? 1u << index : 0;
  }
  return 0;
}

int keywordContains(Call& c) {
  const char* keyword = Tcl_GetString(c.objv[1]);
  if (keyword == nullptr || *keyword == '\0') return c.fail("invalid keyword");
  const uint32_t mask = keyword_mask(keyword);
  if (mask == 0) return c.fail("unknown keyword");
  const Delineation* field = nullptr;
  if (!c.entry(2, field)) return TCL_ERROR;
  return c.predicate([&] { return new Contains(field, mask); });
}

// "iHAS" and "sHAS": the relation is one that can be put to a cookie's
// value.
template <class T>
int has(Call& c) {
  uint32_t length = 0;
  const char* name = c.text(1, length);
  if (!c.owned(2, HandleKind::PolicyPredicate)) return TCL_ERROR;
  if (dynamic_cast<FieldTest*>(c.peek<Predicate>(2)) == nullptr) return c.badHandle(2), TCL_ERROR;
  return c.predicate([&] {
    std::unique_ptr<Predicate> relation = c.take<Predicate>(2, HandleKind::PolicyPredicate);
    std::unique_ptr<FieldTest> test(static_cast<FieldTest*>(relation.release()));
    return new Has<T>(c.binding.extraction, name, length, std::move(test));
  });
}

int present(Call& c) {
  const Delineation* field = nullptr;
  if (!c.entry(1, field)) return TCL_ERROR;
  return c.predicate([&] { return new Present(field); });
}

int absent(Call& c) {
  const Delineation* field = nullptr;
  if (!c.entry(1, field)) return TCL_ERROR;
  return c.predicate([&] { return new Absent(field); });
}

int addressMatches(Call& c) {
  uint32_t address = 0;
  uint32_t bits = 0;
  if (!c.integer(1, address) || !c.integer(2, bits)) return TCL_ERROR;
  if (bits > 32) return c.fail("bits must be 0 to 32");
  return c.predicate([&] { return new AddressMatches(address, bits); });
}

template <bool kValue>
int constant(Call& c) {
  return c.predicate([] { return new Predicate(kValue); });
}

int negation(Call& c) {
  if (!c.owned(1, HandleKind::PolicyPredicate)) return TCL_ERROR;
  return c.predicate([&] { return new NOT(c.take<Predicate>(1, HandleKind::PolicyPredicate)); });
}

template <class Op>
int logic(Call& c) {
  if (!c.owned(1, HandleKind::PolicyPredicate) || !c.owned(2, HandleKind::PolicyPredicate)) return TCL_ERROR;
  return c.predicate([&] {
    auto left = c.take<Predicate>(1, HandleKind::PolicyPredicate);
    return new Op(std::move(left), c.take<Predicate>(2, HandleKind::PolicyPredicate));
  });
}

template <class T>
int contextTest(Call& c) {
  return c.predicate([] { return new T; });
}

int noOperation(Call& c) {
  return c.verb([] { return new Verb; });
}

int policyId(Call& c) {
  int id = 0;
  if (Tcl_GetIntFromObj(nullptr, c.objv[1], &id) != TCL_OK) return c.fail("invalid policyID");
  if (!c.nextVerb(2)) return TCL_ERROR;
  return c.verb([&] { return new fpID(static_cast<uint16_t>(id), c.takeNext(2)); });
}

// "tunnel" and "CO": a flag, and the next verb.
template <class T>
int flagVerb(Call& c) {
  if (!c.nextVerb(1)) return TCL_ERROR;
  return c.verb([&] { return new T(c.takeNext(1)); });
}

int persistence(Call& c) {
  using ObjectProcessing::Persistence::SwitchManagedCookie;
  if (!c.owned(1, HandleKind::SwitchManagedCookie) || !c.nextVerb(2)) return TCL_ERROR;
  return c.verb([&] {
    auto record = c.take<SwitchManagedCookie>(1, HandleKind::SwitchManagedCookie);
    return new cookiePersist(std::move(record), c.takeNext(2));
  });
}

// "cookie" and "query": the name, and the next verb.
template <class T>
int stickyVerb(Call& c) {
  uint32_t length = 0;
  const char* name = c.text(1, length);
  if (!c.nextVerb(2)) return TCL_ERROR;
  return c.verb([&] { return new T(c.binding.extraction, name, length, c.takeNext(2)); });
}

template <class T>
int locationVerb(Call& c) {
  const Delineation* location = nullptr;
  const Delineation* message = nullptr;
  if (!c.entry(1, location)) return TCL_ERROR;
  uint32_t length = 0;
  const char* match = c.text(2, length);
  if (!c.entry(3, message) || !c.nextVerb(4)) return TCL_ERROR;
  return c.verb([&] { return new T(location, message, match, length, c.takeNext(4)); });
}

template <class T>
int locationPredicate(Call& c) {
  Delineation* location = nullptr;
  if (!c.entry(1, location)) return TCL_ERROR;
  return c.predicate([&] { return new T(location); });
}

// The rest of a rule list in word i: 0 ends it.
bool ruleList(Call& c, int i) { return c.optional(i, HandleKind::PolicyRule); }

std::unique_ptr<Policy> takeRules(Call& c, int i) { return c.takeOptional<Policy>(i, HandleKind::PolicyRule); }

int rule(Call& c) {
  if (!c.owned(1, HandleKind::PolicyPredicate) || !c.owned(2, HandleKind::PolicyVerb) || !ruleList(c, 3)) {
    return TCL_ERROR;
  }
  return c.answer<Policy>(HandleKind::PolicyRule, [&] {
    auto test = c.take<Predicate>(1, HandleKind::PolicyPredicate);
    auto action = c.take<Verb>(2, HandleKind::PolicyVerb);
    return new Policy(std::move(test), std::move(action), takeRules(c, 3));
  });
}

template <class F>
int program(Call& c, F&& build) {
  return c.answer<Program>(HandleKind::PolicyProgram, build);
}

int requestProgram(Call& c) {
  uint32_t limit = 0;
  if (!c.integer(1, limit) || !ruleList(c, 2)) return TCL_ERROR;
  return program(c, [&] {
    auto* built = new ForwardingProgram(*c.binding.extraction, takeRules(c, 2));
    built->receiveLimit = limit;
    return built;
  });
}

int responseProgram(Call& c) {
  if (!ruleList(c, 1)) return TCL_ERROR;
  return program(c, [&] { return new ResponseProgram(*c.binding.extraction, takeRules(c, 1)); });
}

// The command "QP" names: it finds its program by handle, so a program
// gone with its slot is refused rather than followed.
struct RequestPolicyCommand {
  HandleRegistry* registry;
  Print print;
  uint32_t handle;
};

void deleteRequestPolicyCommand(ClientData data) { delete static_cast<RequestPolicyCommand*>(data); }

int QP_obj(ClientData data, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]) {
  const RequestPolicyCommand& command = *static_cast<RequestPolicyCommand*>(data);
  auto* program =
      dynamic_cast<ForwardingProgram*>(command.registry->find<Program>(command.handle, HandleKind::PolicyProgram));
  if (program == nullptr) return ObjectProcessing::Commands::fail(interp, "requestPolicy is gone");
  ObjectProcessing::Commands::answer(interp, command.handle);
  if (objc == 1) return TCL_OK;
  if (objc != 3) return ObjectProcessing::Commands::wrongArgs(interp, objv, "command value");
  const std::string sub = Tcl_GetString(objv[1]);
  int length = 0;
  const char* text = Tcl_GetStringFromObj(objv[2], &length);
  int number = 0;
  if (sub == "rcvLimit") {
    if (Tcl_GetIntFromObj(interp, objv[2], &number) != TCL_OK) return TCL_ERROR;
    program->receiveLimit = static_cast<uint32_t>(number);
    command.print("Setting rcvLimit to %d\n", number);
  } else if (sub == "host") {
    if (!ObjectProcessing::Commands::lineSafe(text, length))
      return ObjectProcessing::Commands::fail(interp, "host must not hold a line end");
    program->host.assign(text, length);
    program->hasHost = true;
    command.print("Setting host to %s\n", program->host.c_str());
  } else if (sub == "port") {
    if (Tcl_GetIntFromObj(interp, objv[2], &number) != TCL_OK) return TCL_ERROR;
    program->port = static_cast<uint32_t>(number);
    program->portText.assign(text, length);
    program->hasPortText = true;
    command.print("Setting port to %d\n", number);
  } else if (sub == "stickyPrefix") {
    program->stickyPrefix.assign(text, length);
    command.print("Setting stickyPrefix to %s\n", program->stickyPrefix.c_str());
  } else if (sub == "stickySuffix") {
    program->stickySuffix.assign(text, length);
    command.print("Setting stickySuffix to %s\n", program->stickySuffix.c_str());
  } else {
    return ObjectProcessing::Commands::fail(interp, "Unknown command for requestPolicy");
  }
  return TCL_OK;
}

int namedRequestProgram(Call& c) {
  // A name may replace an earlier program's command, never another command
  // of the interpreter (the language's own, or Tcl's), which every later
  // text of this engine would miss.
  Tcl_CmdInfo existing;
  if (Tcl_GetCommandInfo(c.interp, Tcl_GetString(c.objv[1]), &existing) != 0 && existing.objProc != QP_obj) {
    return ObjectProcessing::Commands::fail(c.interp,
                                            "QP: \"" + std::string(Tcl_GetString(c.objv[1])) + "\" is another command");
  }
  if (!ruleList(c, 2)) return TCL_ERROR;
  const int code = program(c, [&] { return new ForwardingProgram(*c.binding.extraction, takeRules(c, 2)); });
  Tcl_WideInt handle = 0;
  Tcl_GetWideIntFromObj(nullptr, Tcl_GetObjResult(c.interp), &handle);
  if (handle == 0) return code;
  const char* name = Tcl_GetString(c.objv[1]);
  Tcl_CreateObjCommand(c.interp, name, QP_obj,
                       new RequestPolicyCommand{c.binding.registry, c.binding.print, static_cast<uint32_t>(handle)},
                       deleteRequestPolicyCommand);
  c.binding.print("Creating QP command: %s\n", name);
  return code;
}

#define OPE_RELATION_COMMANDS(suffix, op)                                                                     \
  {"i" #suffix, "value dr", 1, 2, numberRelation<op>}, {"l" #suffix, "value dr", 1, 2, lengthRelation<op>}, { \
    "s" #suffix, "value dr", 1, 2, textRelation<op>                                                           \
  }

const Command kCommands[] = {
    OPE_RELATION_COMMANDS(EQ, eq),
    OPE_RELATION_COMMANDS(NE, ne),
    OPE_RELATION_COMMANDS(LT, lt),
    OPE_RELATION_COMMANDS(GT, gt),
    OPE_RELATION_COMMANDS(LE, le),
    OPE_RELATION_COMMANDS(GE, ge),
    {"matches", "pattern [dr]", 1, 2, matches},
    {"sM", "pattern [dr]", 1, 2, matches},
    {"contains", "bitmask [dr]", 1, 2, contains},
    {"kC", "bitmask [dr]", 1, 2, keywordContains},
    {"iHAS", "cookieName relation", 2, 2, has<unsigned long>},
    {"sHAS", "cookieName relation", 2, 2, has<String>},
    {"present", "dr", 1, 1, present},
    {"absent", "dr", 1, 1, absent},
    {"ipM", "address bits", 2, 2, addressMatches},
    {"T", "", 0, -1, constant<true>},
    {"F", "", 0, -1, constant<false>},
    {"NOT", "predicate", 1, 1, negation},
    {"OR", "predicate1 predicate2", 2, 2, logic<OR>},
    {"NOR", "predicate1 predicate2", 2, 2, logic<NOR>},
    {"AND", "predicate1 predicate2", 2, 2, logic<AND>},
    {"NAND", "predicate1 predicate2", 2, 2, logic<NAND>},
    {"CD", "", 0, 0, contextTest<ConnectionDelete>},
    {"CI", "", 0, 0, contextTest<ConnectionInsert>},
    {"SCI", "", 0, 0, contextTest<SetCookieInsert>},
    {"SSLI", "", 0, 0, contextTest<SSLCipherInsert>},
    {"APR", "delineation", 1, 1, locationPredicate<LocationMatchAllPorts>},
    {"OPR", "delineation", 1, 1, locationPredicate<LocationMatchOnePortNeeded>},
    {"NOP", "", 0, -1, noOperation},
    {"fpID", "id [verb]", 1, 2, policyId},
    {"tunnel", "[verb]", 0, 1, flagVerb<tunnel>},
    {"CO", "[verb]", 0, 1, flagVerb<closeOptim>},
    {"cookiePersist", "persistPolicy [verb]", 1, 2, persistence},
    {"cookie", "name [verb]", 1, 2, stickyVerb<cookie>},
    {"query", "name [verb]", 1, 2, stickyVerb<query>},
    {"loc", "dr match dr [verb]", 3, 4, locationVerb<rewriteLocation>},
    {"locP", "dr match dr [verb]", 3, 4, locationVerb<rewriteLocationPort>},
    {"OPP", "predicate verb policy", 3, 3, rule},
    {"RQP", "receiveLimit policy", 2, 2, requestProgram},
    {"QP", "name policy", 2, 2, namedRequestProgram},
    {"RSP", "policy", 1, 1, responseProgram},
};

}  // namespace

bool Initialize(Tcl_Interp* interp, HandleRegistry& registry, duza::Extraction& extraction, Print print) {
  return registerCommands(interp, registry, extraction, print, kCommands);
}

}  // namespace ObjectPolicy
