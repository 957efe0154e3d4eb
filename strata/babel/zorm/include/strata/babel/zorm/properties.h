// The definition-table properties of the compiler and their typed
// accessors. Property numbers are the compiler's own; an unset property reads
// as the default its reader passes.
#pragma once

#include "kit/eli/deftbl.h"
#include "kit/eli/oil.h"
#include "strata/babel/zorm/node.h"
#include "strata/babel/zorm/ptg.h"

namespace zorm {

// Gives the compiler typed access to the properties it attaches to definition-table keys. The Get
// and Reset functions here only fix the value type and pass the property number, key and value on
// to eli's generic accessors; integers, strings and keys use eli's own functions, brought in by
// name. A property number does not say what type is stored under it, so one property is to be read
// and written through accessors of the same type.
struct ExtractionListRecord;
using ExtractionList = ExtractionListRecord*;

namespace prop {
// The enum sits in its own namespace so that short names such as Value and Type stay out of zorm;
// being unscoped, it still converts to the int parameter of the accessors.
enum Property : int {
  Sym = 1,
  Value,
  Count,
  Type,
  IsType,
  TypeOf,
  IsHeader,
  IsKeyword,
  Extractions,
  Parent,
  ParseProgram,
  InUse,
  ExpCount,
  Register,
  ProgramText,
  HeaderEnum,
  HeaderText,
  Extraction,
  ListParser,
  Processor,
  ParseNode,
  HeaderNumber,
  FieldNumber,
  KeywordNumber,
  TypeName,
  OilType,
  OilOp,
  IRSym,
  OptionValue,
};
}  // namespace prop

using eli::GetCharPtr;
using eli::GetDefTableKey;
using eli::Getint;
using eli::ResetDefTableKey;
using eli::Resetint;
using eli::Setint;
using eli::TransDefTableKey;

inline NODEPTR GetNODEPTR(int p, eli::DefTableKey key, NODEPTR deflt) { return eli::GetProperty(p, key, deflt); }
inline void ResetNODEPTR(int p, eli::DefTableKey key, NODEPTR v) { eli::ResetProperty(p, key, v); }
inline PTGNode GetPTGNode(int p, eli::DefTableKey key, PTGNode deflt) { return eli::GetProperty(p, key, deflt); }
inline void ResetPTGNode(int p, eli::DefTableKey key, PTGNode v) { eli::ResetProperty(p, key, v); }
inline ExtractionList GetExtractionList(int p, eli::DefTableKey key, ExtractionList deflt) {
  return eli::GetProperty(p, key, deflt);
}
inline void ResetExtractionList(int p, eli::DefTableKey key, ExtractionList v) { eli::ResetProperty(p, key, v); }
inline eli::tOilType GettOilType(int p, eli::DefTableKey key, eli::tOilType deflt) {
  return eli::GetProperty(p, key, deflt);
}
inline eli::tOilOp GettOilOp(int p, eli::DefTableKey key, eli::tOilOp deflt) { return eli::GetProperty(p, key, deflt); }

}  // namespace zorm
