/*
 * Binds, types and checks the names and expressions of a parsed policy, then drives the stages
 * that number registers, select code and write the programs. Three walks of the tree do the
 * analysis, and all definitions are bound before any use is checked, so a name may be used ahead
 * of its definition. What holds for a named thing is kept as properties of its definition key, and
 * what holds for one occurrence in an attribute record of its node. Block environments made in the
 * first walk are fetched again by the later ones. The tables are keyed by node address and last
 * until ResetAnalysis.
 */
#include "strata/babel/zorm/analysis.h"

#include <cstring>
#include <string>
#include <unordered_map>
#include <vector>

#include "kit/eli/envmod.h"
#include "kit/eli/input.h"
#include "kit/eli/strings.h"
#include "strata/babel/zorm/code_select.h"
#include "strata/babel/zorm/command_line.h"
#include "strata/babel/zorm/field_lists.h"
#include "strata/babel/zorm/names.h"
#include "strata/babel/zorm/output.h"
#include "strata/babel/zorm/parse_config.h"
#include "strata/babel/zorm/program_texts.h"
#include "strata/babel/zorm/registers.h"
#include "strata/babel/zorm/parser.h"
#include "strata/babel/zorm/properties.h"
#include "strata/babel/zorm/report.h"
#include "strata/babel/zorm/tree.h"

namespace zorm {

// Holds no usable keys until program_names has run, which is after the checks and before the code
// is selected.
ProgramNameKeys ProgramNames = {};

namespace {

using eli::DefTableKey;
using eli::Environment;
using eli::NoKey;

// attr() makes an entry on first access. References to entries stay valid while the map grows, so
// a function may hold one while it visits other nodes.
std::unordered_map<NODEPTR, NodeAttributes> g_attributes;
std::unordered_map<NODEPTR, Environment> g_scopes;  // each Block's own environment

// The indications of the binary-operator rules, made for each compilation.
struct Operators {
  DefTableKey plus, minus, greater, equal;
} g_ops;

NodeAttributes& attr(NODEPTR n) { return g_attributes[n]; }
// A missing node gives -1, so callers can compare rules of optional children without a null test.
int rule(NODEPTR n) { return n ? n->_prod : -1; }
NODEPTR child(NODEPTR n, int k) { return n ? TreeChild(n, k) : nullptr; }
int term(NODEPTR n, int k) { return TreeTerminal(n, k); }
eli::POSITION* pos_of(NODEPTR n) { return const_cast<eli::POSITION*>(n ? TreePosition(n) : nullptr); }

void error_idn(const char* text, int idn, NODEPTR at) { message(ERROR, eli::CatStrInd(text, idn), 0, pos_of(at)); }

// The elements of these nodes are reached through ListElements and not by child number, which is
// why for_children asks here first.
bool is_list_rule(int r) {
  return r == RULE_rule_1 || r == RULE_rule_19 || r == RULE_rule_4 || r == RULE_rule_120 || r == RULE_rule_24;
}

// Every child of a node, the elements of a list rule's node included.
template <class F>
void for_children(NODEPTR n, F f) {
  if (!n) return;
  if (is_list_rule(rule(n))) {
    // One walk of the list: a policy may hold thousands of choices.
    for (NODEPTR element : ListElements(n)) f(element);
    return;
  }
  for (int k = 1; k <= RuleOf(n).child_count; ++k) f(TreeChild(n, k));
}

// A bare name not bound as written resolves through the namespaces in the
// order the source gives them (the writer's precedence order).
eli::Binding lookup(Environment env, int idn) {
  eli::Binding b = eli::BindingInEnv(env, idn);
  if (b != eli::NoBinding) return b;
  const char* text = eli::StringTable(idn);
  // A name that contains a colon counts as already qualified and is not tried in the namespaces.
  if (std::strchr(text, ':')) return b;
  for (const NamespaceStatement& ns : Namespaces()) {
    std::string scoped = std::string(eli::StringTable(ns.name)) + ":" + text;
    // With a namespace "http", the bare name "uri" is tried as ":http:uri" and then as "http:uri".
    // The first binding found ends the search, so an earlier namespace hides a later one.
    for (const std::string& spelling : {":" + scoped, scoped}) {
      b = eli::BindingInEnv(env, eli::MakeName(spelling.c_str()));
      if (b != eli::NoBinding) return b;
    }
  }
  return eli::NoBinding;
}

// TypeOf, Type, TypeOf again, each followed transitively.
DefTableKey resolved_type(DefTableKey key) {
  // Definitions store the key of the type name as it was written, so the last walk along TypeOf is
  // what reaches the type itself. Later tests compare that key by identity.
  DefTableKey declared = eli::GetDefTableKey(prop::Type, eli::TransDefTableKey(prop::TypeOf, key), NoKey);
  return eli::TransDefTableKey(prop::TypeOf, declared);
}

// --- First pass: every defining occurrence bound and counted; each block
// gets its own environment.

struct Definition {
  DefTableKey key;
  int idn;
  eli::POSITION pos;
};
// One entry for each defining occurrence, not for each name, so that every place which defines a
// repeated name gets its own message.
std::vector<Definition> g_definitions;

// Binding a name again in the same environment gives the key it already has, so Count goes to 1 at
// the first definition and 2 at the second. The node keeps the key, which lets the second pass
// find it without a lookup.
DefTableKey define(NODEPTR n, Environment env) {
  int idn = term(n, 1);
  DefTableKey key = eli::KeyOf(eli::BindIdn(env, idn));
  eli::Setint(prop::Count, key, 1, eli::Getint(prop::Count, key, 0) + 1);
  g_definitions.push_back({key, idn, *pos_of(n)});
  attr(n).key = key;
  return key;
}

void bind(NODEPTR n, Environment env) {
  if (!n) return;
  int r = rule(n);
  if (r == RULE_rule_027 || r == RULE_rule_051) {
    define(n, env);
    return;
  }
  // These definitions also record their own name as Sym, which the plain ones above do not.
  if (r == RULE_rule_040 || r == RULE_rule_053) {
    eli::Resetint(prop::Sym, define(n, env), term(n, 1));
    return;
  }
  if (r == RULE_rule_042) {
    DefTableKey key = define(n, env);
    // Starts as 0, and the second pass raises it to 1 for a header. Run in the other order, this
    // line would undo that.
    eli::Resetint(prop::IsHeader, key, 0);
    // The list has to exist before the third pass, where references to fields hand it on through
    // their parent.
    ResetExtractionList(prop::Extractions, key, NewExtractionList());
    eli::Resetint(prop::Sym, key, term(n, 1));
    return;
  }
  if (r == RULE_rule_23) {
    DefTableKey key = define(n, eli::RootEnv);  // keywords share the parse statements' environment
    eli::Resetint(prop::IsKeyword, key, 1);
    eli::Resetint(prop::Sym, key, term(n, 1));
    return;
  }
  if (r == RULE_rule_19) {
    // The scope is made before the children are visited, so that their definitions land in it. It
    // is stored because the later passes must see these same bindings and not a fresh, empty
    // scope.
    Environment scope = eli::NewScope(env);
    g_scopes[n] = scope;
    for_children(n, [&](NODEPTR c) { bind(c, scope); });
    return;
  }
  for_children(n, [&](NODEPTR c) { bind(c, env); });
  // Only after the children are bound does the first child have a key to carry the value.
  if (r == RULE_rule_5 || r == RULE_rule_6) eli::Resetint(prop::Value, attr(child(n, 1)).key, term(n, 1));
}

// Derived statements come from a list and not from the tree, so the walk in bind does not meet
// them. They share the count with the tree's definitions, and a name defined in both is reported
// at both places.
void bind_derived() {
  for (const DerivedStatement& d : DerivedStatements()) {
    DefTableKey key = eli::KeyOf(eli::BindIdn(eli::RootEnv, d.name));
    eli::Setint(prop::Count, key, 1, eli::Getint(prop::Count, key, 0) + 1);
    g_definitions.push_back({key, d.name, d.pos});
    eli::Resetint(prop::IsHeader, key, 0);
    eli::Resetint(prop::Sym, key, d.name);
  }
}

// --- Second pass: the types of definitions.

// A type name's key; a name bound to something other than a type reports.
DefTableKey type_name(NODEPTR n, Environment env) {
  // An unbound name gives NoKey without a message here, and a definition that names it as its type
  // stays untyped.
  DefTableKey key = eli::KeyOf(lookup(env, term(n, 1)));
  if (key != NoKey && !eli::Getint(prop::IsType, eli::TransDefTableKey(prop::TypeOf, key), 0))
    error_idn("must be a type identifier: ", term(n, 1), n);
  attr(n).key = key;
  return key;
}

DefTableKey type_denoter(NODEPTR n, Environment env) { return type_name(child(n, 1), env); }

// Valid only after bind has visited the definition, since that is what fills in the key.
DefTableKey key_of_def(NODEPTR def) { return attr(def).key; }

// Unlike use(), this gives NoKey for an unbound name and reports nothing.
DefTableKey lookup_key(NODEPTR use, Environment env) { return eli::KeyOf(lookup(env, term(use, 1))); }

// The processor a field's type asks for: an integer conversion, or a lookup
// in the field's keywords; none for any other type.
NODEPTR processor(NODEPTR definition, DefTableKey field, DefTableKey type) {
  eli::POSITION* pos = pos_of(definition);
  // The type is still the key of the type name at this point, not yet followed along TypeOf, hence
  // intKey here where the relation checks use integerType.
  if (type == Predef.intKey) return MkIntProcessor(pos, field);
  if (type != Predef.keywordKey && type != Predef.keywordSetKey) return nullptr;
  // The list nests to the left from null: each keyword wraps the list built so far. A field
  // without keywords still gets a list node, around null.
  NODEPTR keywords = nullptr;
  for_children(child(definition, 6),
               [&](NODEPTR k) { keywords = Mk2FieldKeywords(pos, keywords, MkFieldKeyword(pos_of(k), attr(k).key)); });
  NODEPTR list = MkFieldKeywords(pos, keywords);
  return type == Predef.keywordKey ? MkKeywordProcessor(pos, field, list) : MkKeywordSetProcessor(pos, field, list);
}

void define_types(NODEPTR n, Environment env) {
  if (!n) return;
  int r = rule(n);
  // Takes the environment the first pass made for this block, so that type names in it resolve
  // among its own definitions first.
  if (r == RULE_rule_19) env = g_scopes[n];
  if (r == RULE_rule_052 || r == RULE_rule_128) {
    // The variable is the second child in one rule and the third in the other. The type is the
    // first child in both.
    DefTableKey var = key_of_def(child(n, r == RULE_rule_052 ? 2 : 3));
    eli::ResetDefTableKey(prop::Type, var, type_denoter(child(n, 1), env));
    return;
  }
  if (r == RULE_rule_10) {
    // The parent and the parse program are looked up quietly, so an unbound one is stored as
    // NoKey.
    DefTableKey field = key_of_def(child(n, 1));
    NODEPTR field_type = child(n, 5);
    // A field declared without a type is a string.
    DefTableKey type = rule(field_type) == RULE_rule_35 ? type_denoter(child(field_type, 1), env) : Predef.stringKey;
    eli::ResetDefTableKey(prop::Type, field, type);
    NODEPTR extraction = child(n, 3);
    // Without an explicit number the extraction is 1.
    eli::Resetint(prop::Extraction, field, rule(extraction) == RULE_rule_9 ? term(extraction, 1) : 1);
    eli::ResetDefTableKey(prop::Parent, field, lookup_key(child(n, 2), env));
    eli::ResetDefTableKey(prop::ParseProgram, field, lookup_key(child(n, 4), env));
    // This can run here because the first pass has already given the keyword nodes the keys that
    // the processor's list is made of.
    ResetNODEPTR(prop::Processor, field, processor(n, field, type));
    return;
  }
  if (r == RULE_rule_25) {
    DefTableKey list = key_of_def(child(n, 1));
    eli::ResetDefTableKey(prop::Type, list, Predef.listKey);
    eli::ResetDefTableKey(prop::Parent, list, lookup_key(child(n, 2), env));
    return;
  }
  if (r == RULE_rule_30) {
    DefTableKey header = key_of_def(child(n, 1));
    eli::Resetint(prop::IsHeader, header, 1);
    eli::ResetDefTableKey(prop::Type, header, Predef.stringType);
    NODEPTR text = child(n, 2);
    NODEPTR number = child(n, 4);
    // In both properties -1 marks a part that the statement left out.
    eli::Resetint(prop::HeaderText, header, rule(text) == RULE_rule_31 ? term(text, 1) : -1);
    eli::Resetint(prop::HeaderEnum, header, rule(number) == RULE_rule_32 ? term(number, 1) : -1);
    return;
  }
  if (r == RULE_rule_34) {
    DefTableKey program = key_of_def(child(n, 1));
    // The number of subexpressions is worked out once, from the expression's text, and kept with
    // the program's key.
    eli::Resetint(prop::ExpCount, program, SubExpCount(eli::StringTable(term(child(n, 2), 1))));
    ResetNODEPTR(prop::ParseNode, program, nullptr);
    return;
  }
  // Only nodes that none of the cases above took are searched further, so a definition handled
  // there is not visited twice.
  for_children(n, [&](NODEPTR c) { define_types(c, env); });
}

void type_derived() {
  for (const DerivedStatement& d : DerivedStatements()) {
    DefTableKey key = eli::KeyOf(eli::BindingInEnv(eli::RootEnv, d.name));
    // The type may be found through a namespace, while the derived name itself is read straight
    // from the root environment, where bind_derived put it.
    DefTableKey type = eli::KeyOf(lookup(eli::RootEnv, d.type));
    // A copy, since the statement is const here and message() takes a pointer to a position that
    // is not.
    eli::POSITION pos = d.pos;
    if (type != NoKey && !eli::Getint(prop::IsType, eli::TransDefTableKey(prop::TypeOf, type), 0))
      message(ERROR, eli::CatStrInd("must be a type identifier: ", d.type), 0, &pos);
    eli::ResetDefTableKey(prop::Type, key, type);
  }
}

// --- Third pass: applied occurrences, relations, addresses, expressions.

const char* type_name_text(DefTableKey type) { return eli::GetCharPtr(prop::TypeName, type, "untyped"); }

// Declared ahead because expression() and check() call each other.
void check(NODEPTR n, Environment env);

// A name whose binding is required.
DefTableKey use(NODEPTR n, Environment env) {
  DefTableKey key = lookup_key(n, env);
  if (key == NoKey) error_idn("identifier is not defined: ", term(n, 1), n);
  // Stored even when the lookup failed, so later readers of this node find NoKey.
  attr(n).key = key;
  return key;
}

// A name that must also denote something typed.
void typed_use(NODEPTR n, Environment env) {
  DefTableKey key = use(n, env);
  DefTableKey type = resolved_type(key);
  // The test of the key keeps an undefined name to one message: use() has already reported it, and
  // its missing type follows from that.
  if (key != NoKey && type == NoKey) error_idn("must denote a typed object: ", term(n, 1), n);
  attr(n).type = type;
}

void field_reference(NODEPTR n, Environment env) {
  NODEPTR name = child(n, 1);
  typed_use(name, env);
  DefTableKey key = attr(name).key;
  Used(key);
  // A parent that bind gave no extraction list yields null here, as does a field with no parent.
  // Only fields that are referenced get this far, so a field that is merely defined adds nothing.
  DefTableKey parent = eli::GetDefTableKey(prop::Parent, key, NoKey);
  ParseProgramMatches(eli::GetDefTableKey(prop::ParseProgram, key, NoKey),
                      GetExtractionList(prop::Extractions, parent, nullptr));
  attr(n).key = key;
  attr(n).type = attr(name).type;
}

void require_field_type(NODEPTR relation, DefTableKey wanted, const char* text) {
  // The first child of a relation is the field reference, and the first child of that is the name,
  // hence the two steps down for the text of the message.
  NODEPTR field = child(relation, 1);
  DefTableKey type = attr(field).type;
  if (type == wanted) return;
  std::string msg = std::string(text) + type_name_text(type) + " field: " + eli::StringTable(term(child(field, 1), 1));
  // The message is handed over as the string table's copy, because `msg` itself is gone when this
  // function returns.
  message(ERROR, eli::StringTable(eli::stostr(msg.data(), static_cast<int>(msg.size()))), 0, pos_of(relation));
}

void dotted_quad(NODEPTR n) {
  static const char* const octet_messages[] = {"Octet 1 of IP address invalid", "Octet 2 of IP address invalid",
                                               "Octet 3 of IP address invalid", "Octet 4 of IP address invalid"};
  std::uint32_t value = 0;
  for (int k = 1; k <= 4; ++k) {
    int octet = term(n, k);
    if (octet < 0 || octet > 255) message(ERROR, octet_messages[k - 1], 0, pos_of(n));
    value = (value << 8) + static_cast<std::uint32_t>(octet);
  }
  attr(n).address = value;
}

// Addresses and mask lengths move up from child to parent, so the children must have been checked
// before this is called on a node.
void addresses(NODEPTR n) {
  int r = rule(n);
  if (r == RULE_rule_64) attr(n).address = attr(child(n, 1)).address;
  if (r == RULE_rule_67) attr(n).address = static_cast<std::uint32_t>(term(n, 1));
  if (r == RULE_rule_65) {
    // The mask's address becomes a prefix length, 24 for 255.255.255.0. A result of 0 is treated
    // as an error.
    int length = CIDR(attr(child(n, 1)).address);
    if (length == 0) message(ERROR, "Netmask bits must be contiguous", 0, pos_of(n));
    attr(n).mask_length = length;
  }
  if (r == RULE_rule_66) {
    // Both ends of the range are allowed. A length outside it is reported and stored as written.
    int length = term(n, 1);
    if (length < 1 || length > 32) message(ERROR, "Netmask length must be [1..32]", 0, pos_of(n));
    attr(n).mask_length = length;
  }
  if (r == RULE_rule_68 || r == RULE_rule_69) {
    attr(n).address = attr(child(n, 1)).address;
    // An address without a mask gets 32, which matches that one host only.
    attr(n).mask_length = r == RULE_rule_68 ? attr(child(n, 2)).mask_length : 32;
  }
}

DefTableKey indication_of(int binop) {
  if (binop == RULE_rule_26) return g_ops.plus;
  if (binop == RULE_rule_27) return g_ops.minus;
  if (binop == RULE_rule_28) return g_ops.greater;
  if (binop == RULE_rule_29) return g_ops.equal;
  return NoKey;
}

// A type without an operator type gives OilInvalidType, which binary_expression takes to mean that
// no operator can apply.
eli::tOilType oil_type(DefTableKey type) { return GettOilType(prop::OilType, type, eli::OilInvalidType); }

// Both operands must have been checked already, because the operator is chosen by their types.
void binary_expression(NODEPTR n) {
  NODEPTR op_node = child(n, 2);
  eli::tOilType left = oil_type(attr(child(n, 1)).type);
  eli::tOilType right = oil_type(attr(child(n, 3)).type);
  // Stays invalid when either operand has no operator type, which leads to the error below.
  eli::tOilOp op = eli::OilInvalidOp;
  if (left != eli::OilInvalidType && right != eli::OilInvalidType)
    op = eli::OilIdOp2(indication_of(rule(op_node)), left, right);
  NodeAttributes& a = attr(n);
  a.op = op;
  a.op_name = eli::OilOpName(op);
  a.ir = eli::Getint(prop::IRSym, a.op_name, kNoIrOperator);
  // An operator can be valid and still have no number here: minus on two integers gives this
  // warning and no error, while plus gives neither.
  if (a.ir == kNoIrOperator) message(WARNING, "No intermediate representation for this operator", 0, pos_of(op_node));
  if (!eli::OilIsValidOp(op)) message(ERROR, "operator not defined for these operand types", 0, pos_of(op_node));
  // The result counts as an integer for comparisons too, although the operator table lists their
  // result as boolean.
  a.type = Predef.integerType;
}

void expression(NODEPTR n, Environment env) {
  int r = rule(n);
  NodeAttributes& a = attr(n);
  if (r == RULE_rule_11) {
    a.type = Predef.integerType;
    a.is_const = true;
    a.value = term(n, 1);
  } else if (r == RULE_rule_12) {
    a.type = Predef.stringType;
  } else if (r == RULE_rule_14) {
    typed_use(child(n, 1), env);
    attr(n).type = attr(child(n, 1)).type;
    attr(n).key = attr(child(n, 1)).key;
    // No other kind of expression sets this mark, so only a plain name can stand on the left side
    // of an assignment.
    attr(n).lvalue = true;
  } else if (r == RULE_rule_13) {
    // The left side is checked first, because that is what sets the mark tested next.
    check(child(n, 1), env);
    if (!attr(child(n, 1)).lvalue) message(ERROR, "Left side not an lvalue", 0, pos_of(n));
    check(child(n, 3), env);
    attr(n).type = Predef.integerType;
  } else if (r == RULE_rule_20) {
    check(child(n, 1), env);
    check(child(n, 3), env);
    binary_expression(n);
  } else {
    // The first child of this rule is a type name, which is resolved as such here and then left
    // out of the walk over the children.
    if (r == RULE_rule_001) type_name(child(n, 1), env);
    for_children(n, [&](NODEPTR c) {
      if (rule(c) != RULE_rule_082) check(c, env);
    });
    attr(n).type = Predef.integerType;
  }
}

bool is_expression(NODEPTR n) { return SymbolOf(n) == SYM_Expression; }

void check(NODEPTR n, Environment env) {
  if (!n) return;
  int r = rule(n);
  // Names inside the block resolve in its own environment, and the caller's `env` is unchanged for
  // the nodes that follow.
  if (r == RULE_rule_19) env = g_scopes[n];
  // expression() visits its own children. Going on to the general walk below would check them
  // twice and repeat their messages.
  if (is_expression(n)) {
    expression(n, env);
    return;
  }
  if (r == RULE_rule_028) {
    use(n, env);
    return;
  }
  if (r == RULE_rule_041 || r == RULE_rule_046) {
    use(n, env);
    return;
  }
  if (r == RULE_rule_043) {
    typed_use(n, env);
    return;
  }
  if (r == RULE_rule_17) {
    field_reference(n, env);
    return;
  }
  if (r == RULE_rule_126 || r == RULE_rule_082) return;  // typed in the second pass
  // The children come first because everything below reads what they leave: keys, types, addresses
  // and mask lengths.
  for_children(n, [&](NODEPTR c) { check(c, env); });
  // Takes the value that bind stored with the definition, or 0 when the name has none.
  if (r == RULE_rule_8) attr(n).value = eli::Getint(prop::Value, attr(child(n, 1)).key, 0);
  if (r == RULE_rule_63) dotted_quad(n);
  addresses(n);
  if (r == RULE_rule_72 || r == RULE_rule_73)
    require_field_type(n, Predef.stringType, "Cannot use string expression with ");
  if (r == RULE_rule_74) require_field_type(n, Predef.ipv4Type, "Cannot use IPv4 address with ");
  if (r == RULE_rule_75) require_field_type(n, Predef.integerType, "Cannot use integer expression with ");
  if (r == RULE_rule_76) require_field_type(n, Predef.keywordSetType, "Cannot use keyword-set expression with ");
  if (r == RULE_rule_77) require_field_type(n, Predef.keywordType, "Cannot use keyword expression with ");
}

void report_duplicates() {
  // Runs after the whole tree and the derived statements are bound, when the counts are final. Two
  // definitions of one name give two messages, one at each position.
  for (Definition& d : g_definitions)
    if (eli::Getint(prop::Count, d.key, 0) >= 2)
      message(ERROR, eli::CatStrInd("Identifier is multiply defined: ", d.idn), 0, &d.pos);
}

// --- The operator table and the program names

DefTableKey operator_name(const char* sign, int ir) {
  // What is not given is left unset: a null sign leaves no Sym, and kNoIrOperator leaves no IRSym,
  // so that binary_expression reads its default and warns.
  DefTableKey name = eli::NewKey();
  if (sign) eli::Resetint(prop::Sym, name, eli::stostr(sign, static_cast<int>(std::strlen(sign))));
  if (ir != kNoIrOperator) eli::Resetint(prop::IRSym, name, ir);
  return name;
}

void make_operators() {
  eli::tOilType integer = oil_type(Predef.integerType);
  eli::tOilType boolean = oil_type(Predef.boolType);
  eli::tOilType string = oil_type(Predef.stringType);
  // New keys for each compilation. The additions below must follow, as they attach the operators
  // to these keys.
  g_ops = {eli::NewKey(), eli::NewKey(), eli::NewKey(), eli::NewKey()};
  eli::OilAddIndication(g_ops.plus, eli::OilNewOp2(operator_name("+", iADD), integer, integer, integer));
  eli::OilAddIndication(g_ops.minus, eli::OilNewOp2(operator_name(nullptr, kNoIrOperator), integer, integer, integer));
  // Greater and equal each have two operators under one indication, for strings and for integers,
  // and the operand types select between them. A string compared with an integer matches neither
  // signature as listed.
  eli::OilAddIndication(g_ops.greater, eli::OilNewOp2(operator_name(nullptr, kNoIrOperator), string, string, boolean));
  eli::OilAddIndication(g_ops.greater, eli::OilNewOp2(operator_name(">", Greater), integer, integer, boolean));
  eli::OilAddIndication(g_ops.equal, eli::OilNewOp2(operator_name(nullptr, kNoIrOperator), string, string, boolean));
  eli::OilAddIndication(g_ops.equal, eli::OilNewOp2(operator_name(nullptr, kNoIrOperator), integer, integer, boolean));
}

// Gives the key the name already has in the root environment, if there is one, and otherwise a new
// one.
DefTableKey bind_name(const char* name) { return eli::KeyOf(eli::BindIdn(eli::RootEnv, eli::MakeName(name))); }

int text_index(const char* text) { return eli::stostr(text, static_cast<int>(std::strlen(text))); }

// The program names with their defaults, then the pragmas in source order.
void program_names(NODEPTR policy) {
  ProgramNameKeys& p = ProgramNames;
  p.PROGRAM = bind_name("PROGRAM");
  p.HOSTNAME = bind_name("HOSTNAME");
  p.PORTNO = bind_name("PORTNO");
  p.PREFIX = bind_name("PREFIX");
  p.SUFFIX = bind_name("SUFFIX");
  eli::Resetint(prop::Sym, p.PROGRAM, text_index("prg"));
  eli::Resetint(prop::Sym, p.HOSTNAME, text_index("hostname"));
  // The port is a number and is kept as Value. The other defaults are texts and are kept as string
  // table indexes in Sym.
  eli::Resetint(prop::Value, p.PORTNO, 80);
  eli::Resetint(prop::Sym, p.PREFIX, text_index("\"Set-Cookie: tqSessionID=\""));
  eli::Resetint(prop::Sym, p.SUFFIX, text_index("\"; path=/\""));
  for_children(policy, [&](NODEPTR item) {
    int r = rule(item);
    if (r == RULE_rule_121) eli::Resetint(prop::Sym, p.PROGRAM, term(item, 1));
    if (r == RULE_rule_122) eli::Resetint(prop::Sym, p.HOSTNAME, term(item, 1));
    if (r == RULE_rule_123) eli::Resetint(prop::Value, p.PORTNO, term(item, 1));
    if (r == RULE_rule_124) eli::Resetint(prop::Sym, p.PREFIX, term(item, 1));
    if (r == RULE_rule_125) eli::Resetint(prop::Sym, p.SUFFIX, term(item, 1));
  });
  p.rcvLimit = bind_name("rcvLimit");
  p.policy = bind_name("policy");
  p.transform = bind_name("transform");
}

void evaluate(NODEPTR root) {
  // An existing root environment is kept, together with the names already bound in it.
  if (eli::RootEnv == eli::NoEnv) eli::RootEnv = eli::NewEnv();
  make_operators();
  g_definitions.clear();
  bind(root, eli::RootEnv);
  bind_derived();
  // Needs the keys and block scopes from bind, and must finish before check, which reads the types
  // of definitions wherever they stand in the source.
  define_types(root, eli::RootEnv);
  type_derived();
  check(root, eli::RootEnv);
  report_duplicates();
  // Binding these names only after the checks keeps them from satisfying a use of, say, PREFIX
  // that the policy never defined. They are not counted as definitions either.
  program_names(child(root, 2));
  NumberRegisters(child(root, 2));
  SelectCode(child(root, 2));
  EvaluateProgramTexts(child(root, 2));
  // Comes after check, where the references have marked the fields in use and handed on their
  // parents' extraction lists.
  BuildParseConfiguration(child(root, 1));
  WritePrograms();
}

// An include opens a file only beside the source, by a relative name
// without "..": the text of a policy must not reach other files.
void include(NODEPTR n) {
  const char* name = eli::StringTable(term(n, 1));
  std::string file = name;
  // With a slash added at both ends, one search finds ".." at the start, in the middle or at the
  // end of the name, while a name such as "a..b" does not match.
  bool allowed = IncludesAllowed() && !file.empty() && file[0] != '/' && eli::NumberOfInputs() <= kMaxIncludeDepth &&
                 ("/" + file + "/").find("/../") == std::string::npos;
  if (allowed) {
    std::string source = SourceFileName() ? SourceFileName() : "";
    std::size_t slash = source.rfind('/');
    // The file is taken from the source's directory: "x.inc" included from "/p/main" opens
    // "/p/x.inc". A source name without a slash, or no source name, leaves the name as it is.
    std::string path = slash == std::string::npos ? file : source.substr(0, slash + 1) + file;
    // Success ends here. A name that is refused and a file that does not open both go on to the
    // same message.
    if (eli::NewInput(path.c_str())) return;
  }
  message(ERROR, eli::CatStrStr("Failed to include file ", name), 0, pos_of(n));
}

}  // namespace

void InstallEvaluator() {
  VS1MAP[RULE_rule_15] = evaluate;
  VS1MAP[RULE_rule_16] = include;
}

// Unlike attr(), this adds no entry: a node the analysis never touched gives null. The pointer
// holds until ResetAnalysis.
const NodeAttributes* AttributesOf(NODEPTR node) {
  auto found = g_attributes.find(node);
  return found == g_attributes.end() ? nullptr : &found->second;
}

// A node for which bind made no scope gives NoEnv.
eli::Environment ScopeOf(NODEPTR block) {
  auto found = g_scopes.find(block);
  return found == g_scopes.end() ? eli::NoEnv : found->second;
}

// Clears what refers to the nodes and keys of one compilation, so that a new node at a reused
// address does not pick up old attributes. RootEnv is not touched here.
void ResetAnalysis() {
  g_attributes.clear();
  g_scopes.clear();
  g_definitions.clear();
  g_ops = {};
  ProgramNames = {};
}

}  // namespace zorm
