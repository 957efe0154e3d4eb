/*
 * Gathers what definition keys contribute to the target tree and keeps the extraction lists behind
 * them. The One functions give a node or null for a key, and the Join functions combine these. A
 * list gets its slots from ParseProgramMatches, OneParser turns them into fields through
 * SubFields, and extlist_finalize frees the chain. No pointer to a list may be used after that.
 */
#include "strata/babel/zorm/field_lists.h"

// Must come before pcre2.h, which uses it to map its generic names to the 8-bit functions.
#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <cstdint>
#include <cstdlib>

#include "kit/eli/obstack.h"
#include "kit/eli/position.h"
#include "strata/babel/zorm/report.h"
#include "strata/babel/zorm/tree.h"

namespace zorm {
namespace {

ExtractionList g_head = nullptr;
int g_lists = 0;

template <class T>
T* heap_block(std::size_t count) {
  // Asking for at least one element keeps null as a sign of failure, since calloc may return null
  // for a size of zero. The zeroed bytes serve as NoKey and null in a new list.
  void* p = std::calloc(count ? count : 1, sizeof(T));  // NOLINT(bugprone-sizeof-expression): T may be a node pointer
  if (!p) eli::AllocFailed("out of memory");
  return static_cast<T*>(p);
}

bool in_use(eli::DefTableKey key) { return eli::Getint(prop::InUse, key, 0) != 0; }

}  // namespace

ExtractionList NewExtractionList() {
  ExtractionList list = heap_block<ExtractionListRecord>(1);
  list->previous = g_head;
  g_head = list;
  ++g_lists;
  return list;
}

void ParseProgramMatches(eli::DefTableKey p, ExtractionList list) {
  if (p == eli::NoKey || !list || list->parse_program != eli::NoKey) return;
  int count = eli::Getint(prop::ExpCount, p, 0);
  if (count < 0) count = 0;
  list->slots = heap_block<eli::DefTableKey>(static_cast<std::size_t>(count));
  // Set after the slots are allocated; from then on the check at the top returns early, so the
  // slots keep matching this program.
  list->parse_program = p;
  list->slot_count = count;
}

void extlist_finalize() {
  while (g_head) {
    ExtractionList previous = g_head->previous;
    std::free(g_head->slots);
    std::free(g_head);
    g_head = previous;
  }
  g_lists = 0;
}

int NumberOfExtractionLists() { return g_lists; }

NODEPTR OneHeader(eli::DefTableKey key) {
  if (!in_use(key) || !eli::Getint(prop::IsHeader, key, 0)) return nullptr;
  return MkTargetHeader(nullptr, key);
}

NODEPTR OneField(eli::DefTableKey key) { return in_use(key) ? MkTargetFieldDefinition(nullptr, key) : nullptr; }

NODEPTR OneProcessor(eli::DefTableKey key) { return in_use(key) ? GetNODEPTR(prop::Processor, key, nullptr) : nullptr; }

NODEPTR OneParser(eli::DefTableKey key) {
  if (!in_use(key)) return nullptr;
  // A parser set on the key itself wins over one built from its extraction list.
  if (NODEPTR parser = GetNODEPTR(prop::ListParser, key, nullptr)) return parser;
  ExtractionList list = GetExtractionList(prop::Extractions, key, nullptr);
  if (!list || list->parse_program == eli::NoKey) return nullptr;
  return MkRegExpParser(nullptr, key, list->parse_program, SubFields(list));
}

NODEPTR JoinHeaders(NODEPTR a, NODEPTR b) { return Mk2TargetHeaders(nullptr, a, b); }
NODEPTR JoinFields(NODEPTR a, NODEPTR b) { return Mk2TargetFieldDefinitions(nullptr, a, b); }
NODEPTR JoinProcessors(NODEPTR a, NODEPTR b) { return Mk2FieldProcessors(nullptr, a, b); }
NODEPTR JoinParsers(NODEPTR a, NODEPTR b) { return Mk2FieldParsers(nullptr, a, b); }
NODEPTR NullHeaders() { return nullptr; }
NODEPTR NullFields() { return nullptr; }
NODEPTR NullProcessors() { return nullptr; }
NODEPTR NullParsers() { return nullptr; }

NODEPTR SubFields(ExtractionList list) {
  NODEPTR fields = nullptr;
  for (int i = 0; list && i < list->slot_count; ++i) {
    // An empty slot still gets a field, with a fresh key, so that positions hold: A, none, C gives
    // three fields with C third.
    eli::DefTableKey key = list->slots[i] != eli::NoKey ? list->slots[i] : eli::NewKey();
    fields = Mk2TargetFields(nullptr, fields, MkTargetField(nullptr, key));
  }
  return MkTargetFields(nullptr, fields);
}

int SubExpCount(const char* pattern) {
  int error = 0;
  PCRE2_SIZE offset = 0;
  pcre2_code* code = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern), PCRE2_ZERO_TERMINATED, PCRE2_ANCHORED, &error,
                                   &offset, nullptr);
  if (!code) return 0;
  // The pattern (a)(?:b)(c(d)) gives 3, as the (?:b) group does not capture.
  std::uint32_t count = 0;
  int rc = pcre2_pattern_info(code, PCRE2_INFO_CAPTURECOUNT, &count);
  pcre2_code_free(code);
  if (rc == PCRE2_ERROR_BADOPTION) {
    message(ERROR, "regularExpression compilation failed (BADOPTION)", 0, &eli::curpos);
    return 0;
  }
  if (rc == PCRE2_ERROR_BADMAGIC) {
    message(ERROR, "regularExpression compilation failed (BADMAGIC)", 0, &eli::curpos);
    return 0;
  }
  return rc == 0 ? static_cast<int>(count) : 0;
}

PTGNode FieldParserPtg(eli::DefTableKey key) {
  // -1 marks a field without a number, so number 0 still gives a reference.
  int number = eli::Getint(prop::FieldNumber, key, -1);
  return number != -1 ? PTGfieldReference(number) : PTGText("0");
}

NODEPTR iRR_ADD(NODEPTR left, NODEPTR right) { return MkiRR_ADD(nullptr, left, right); }

}  // namespace zorm
