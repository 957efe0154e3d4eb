// The parse configuration's pieces that do not depend on the evaluator:
// what each field, list and header definition contributes (header, field
// definition, processor, parser), the joiners that gather the contributions
// in source order, and the extraction lists that tie the fields taken from
// one parent to the one parse program applied to it.
#pragma once

#include <cstdio>

#include "kit/eli/deftbl.h"
#include "strata/babel/zorm/node.h"
#include "strata/babel/zorm/properties.h"
#include "strata/babel/zorm/ptg.h"

namespace zorm {

// One per field, list or header name. Lists come from the process heap and
// form one chain, newest first, until extlist_finalize.
struct ExtractionListRecord {
  eli::DefTableKey parse_program;  // none until the first use fixes it
  int slot_count;
  eli::DefTableKey* slots;  // one field key per sub-expression, all none
  ExtractionListRecord* previous;
};

ExtractionList NewExtractionList();
// Fixes the list's parse program (and its slots) on the first use with one;
// later uses, with any parse program, leave it. Nothing for no list or no p.
void ParseProgramMatches(eli::DefTableKey p, ExtractionList list);
// Releases every list of the chain.
void extlist_finalize();
int NumberOfExtractionLists();

NODEPTR OneHeader(eli::DefTableKey key);
NODEPTR OneField(eli::DefTableKey key);
NODEPTR OneProcessor(eli::DefTableKey key);
NODEPTR OneParser(eli::DefTableKey key);
NODEPTR JoinHeaders(NODEPTR a, NODEPTR b);
NODEPTR JoinFields(NODEPTR a, NODEPTR b);
NODEPTR JoinProcessors(NODEPTR a, NODEPTR b);
NODEPTR JoinParsers(NODEPTR a, NODEPTR b);
NODEPTR NullHeaders();
NODEPTR NullFields();
NODEPTR NullProcessors();
NODEPTR NullParsers();
// The Fields node with one TargetField per slot of the list.
NODEPTR SubFields(ExtractionList list);

// Capturing sub-expressions of a parse program, 0 for a pattern that does
// not compile.
int SubExpCount(const char* pattern);
// "$dr(<FieldNumber>)" for a numbered field, else "0".
PTGNode FieldParserPtg(eli::DefTableKey key);
// The add instruction over two IntReg nodes, without position.
NODEPTR iRR_ADD(NODEPTR left, NODEPTR right);

}  // namespace zorm
