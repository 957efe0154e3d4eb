#include "strata/babel/zorm/program_texts.h"

#include "kit/eli/strings.h"
#include "strata/babel/zorm/analysis.h"
#include "strata/babel/zorm/properties.h"
#include "strata/babel/zorm/tree.h"

namespace zorm {
namespace {

int rule(NODEPTR n) { return n ? n->_prod : -1; }
NODEPTR child(NODEPTR n, int k) { return n ? TreeChild(n, k) : nullptr; }
const char* string_of(NODEPTR n, int k) { return eli::StringTable(TreeTerminal(n, k)); }
PTGNode text_of_child(NODEPTR n, int k) { return TextOf(child(n, k)); }

// The texts of rules without operands: operators, built-in conditions.
const char* fixed_text(int r) {
  switch (r) {
    case RULE_rule_43: return "iEQ";
    case RULE_rule_44: return "iNE";
    case RULE_rule_45: return "iGT";
    case RULE_rule_46: return "iLT";
    case RULE_rule_47: return "iLE";
    case RULE_rule_48: return "iGE";
    case RULE_rule_49: return "sEQ";
    case RULE_rule_50: return "sNE";
    case RULE_rule_51: return "sGT";
    case RULE_rule_52: return "sLT";
    case RULE_rule_53: return "sLE";
    case RULE_rule_54: return "sGE";
    case RULE_rule_55: return "lEQ";
    case RULE_rule_56: return "lNE";
    case RULE_rule_57: return "lGT";
    case RULE_rule_58: return "lLT";
    case RULE_rule_59: return "lLE";
    case RULE_rule_60: return "lGE";
    case RULE_rule_61: return "present";
    case RULE_rule_62: return "absent";
    case RULE_rule_057:
    case RULE_rule_058:
    case RULE_rule_059: return "kC";
    case RULE_rule_87: return "T";
    case RULE_rule_88: return "F";
    case RULE_rule_89: return "CD";
    case RULE_rule_90: return "CI";
    case RULE_rule_91: return "SSLI";
    case RULE_rule_92: return "SCI";
    default: return nullptr;
  }
}

PTGNode address_text(NODEPTR address) {
  const NodeAttributes* a = AttributesOf(address);
  return a ? PTGL4(static_cast<int>(a->address), a->mask_length) : PTGL4(0, 0);
}

PTGNode keyword_text(NODEPTR bit_field_keyword) {
  return PTGText(eli::StringTable(TreeTerminal(child(bit_field_keyword, 1), 1)));
}

PTGNode relation_text(NODEPTR n, int r) {
  PTGNode f = text_of_child(n, 1);
  switch (r) {
    case RULE_rule_72: return PTGbinopSPE(text_of_child(n, 2), PTGBracedString(string_of(n, 1)), f);
    case RULE_rule_73: return PTGbinopSPE(PTGText("sM"), PTGBracedString(string_of(n, 1)), f);
    case RULE_rule_74: return PTGspaceConcat(PTGText("ipM"), address_text(child(n, 3)));
    case RULE_rule_75: return PTGbinopSPE(text_of_child(n, 2), PTGConstant(TreeTerminal(n, 1)), f);
    case RULE_rule_76:
    case RULE_rule_77: return PTGbinopSPE(text_of_child(n, 2), keyword_text(child(n, 3)), f);
    case RULE_rule_78: return PTGspaceConcat(text_of_child(n, 2), f);
    case RULE_rule_79:
      return PTGStrExtraction(text_of_child(n, 4), text_of_child(n, 3), PTGBracedString(string_of(n, 1)));
    case RULE_rule_80:
      return PTGIntExtraction(text_of_child(n, 4), text_of_child(n, 3), PTGConstant(TreeTerminal(n, 1)));
    case RULE_rule_81: return PTGbinopSPE(text_of_child(n, 2), PTGConstant(TreeTerminal(n, 1)), f);
    default: return PTGNULL;
  }
}

// The verb of an action statement; PTGNULL for a statement that is none.
PTGNode verb_text(NODEPTR n) {
  switch (rule(n)) {
    case RULE_rule_100: return PTGText("tunnel");
    case RULE_rule_101: return PTGText("CO");
    case RULE_rule_102: return PTGfpid(TreeTerminal(n, 1));
    case RULE_rule_103: return PTGloc(string_of(n, 1));
    case RULE_rule_104: return PTGdeleteHeader(text_of_child(n, 1));
    case RULE_rule_105: return PTGlocationHeader(text_of_child(n, 1));
    case RULE_rule_106: return PTGinsertHeader(string_of(n, 1));
    case RULE_rule_107: return PTGsourceipHeader(string_of(n, 1));
    case RULE_rule_108: return PTGsslcipherHeader(string_of(n, 1));
    case RULE_rule_109: return PTGcookiePersist(string_of(n, 1), string_of(n, 2));
    case RULE_rule_110: return PTGdynamicCookiePersist(string_of(n, 1), string_of(n, 2), TreeTerminal(n, 3));
    case RULE_rule_111: return PTGstickyHeader(string_of(n, 1), string_of(n, 2));
    case RULE_rule_112: return PTGdstickyHeader();
    case RULE_rule_113: return PTGText("hiC $::DR(EoH)");
    case RULE_rule_114: return PTGlocP(string_of(n, 1));
    case RULE_rule_115: return PTGquery(string_of(n, 1));
    case RULE_rule_116: return PTGcookie(string_of(n, 1));
    default: return PTGNULL;
  }
}

// The first action ends up innermost, the last outermost; a selection or
// decision set goes before the chain so far.
PTGNode block_text(NODEPTR block) {
  PTGNode chain = PTGNULL;
  for (NODEPTR statement : ListElements(block)) {
    int r = rule(statement);
    if (r == RULE_rule_3 || r == RULE_rule_118) {
      chain = PTGConcat(text_of_child(statement, 1), chain);
    } else if (PTGNode verb = verb_text(statement)) {
      chain = PTGverbPair(verb, chain);
    }
  }
  return chain;
}

// Built from the last element, so that the first one's line comes last and
// its command ends up outermost when the program runs.
PTGNode choices_text(NODEPTR list) {
  PTGNode text = PTGNULL;
  std::vector<NODEPTR> elements = ListElements(list);
  for (auto e = elements.rbegin(); e != elements.rend(); ++e) text = PTGpolicyPair(PTGpolicySingle(TextOf(*e)), text);
  return text;
}

}  // namespace

PTGNode TextOf(NODEPTR n) {
  int r = rule(n);
  if (const char* text = fixed_text(r)) return PTGText(text);
  switch (r) {
    case RULE_rule_17: return PTGFieldName(TreeTerminal(child(n, 1), 1));
    case RULE_rule_71: return PTGString(string_of(n, 1));
    case RULE_rule_36:
    case RULE_rule_82:
    case RULE_rule_83:
    case RULE_rule_84:
    case RULE_rule_85:
    case RULE_rule_86:
    case RULE_rule_95:
    case RULE_rule_99: return text_of_child(n, 1);
    default: break;
  }
  switch (r) {
    case RULE_rule_93: return PTGonePort(text_of_child(n, 1));
    case RULE_rule_94: return PTGallPorts(text_of_child(n, 1));
    case RULE_rule_98: return PTGquotedUnop(PTGText("NOT"), text_of_child(n, 2));
    case RULE_rule_97: return PTGand(text_of_child(n, 1), text_of_child(n, 3));
    case RULE_rule_96: return PTGor(text_of_child(n, 1), text_of_child(n, 3));
    case RULE_rule_19: return block_text(n);
    case RULE_rule_4:
    case RULE_rule_120: return choices_text(n);
    case RULE_rule_117: return PTGpolicy(text_of_child(n, 1), text_of_child(n, 2));
    case RULE_rule_119: {
      PTGNode block = text_of_child(n, 2);
      return PTGtransformPolicy(text_of_child(n, 1), block ? block : PTGText("[NOP]"));
    }
    default: return relation_text(n, r);
  }
}

void EvaluateProgramTexts(NODEPTR policy) {
  for (NODEPTR item : ListElements(policy)) {
    if (rule(item) != RULE_rule_21) continue;
    const NodeAttributes* name = AttributesOf(child(item, 1));
    if (name) ResetPTGNode(prop::ProgramText, name->key, text_of_child(item, 2));
  }
}

}  // namespace zorm
