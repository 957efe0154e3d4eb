// The names around a compilation: the predefined names of the root
// environment, the scanner's classification of identifiers, field uses, the
// output file names and netmask prefix lengths.
#pragma once

#include <cstdint>

#include "kit/eli/deftbl.h"

namespace zorm {

// Token codes of identifiers: ordinary, keyword and type identifiers.
inline constexpr int kIdentifierCode = 38;
inline constexpr int kKeywordIdentifierCode = 54;
inline constexpr int kTypeIdentifierCode = 114;

// How the scanner reads the next identifier; the parser sets it.
extern int currentClassification;

// The predefined keys of a compilation, made by InitPreDef: the types (with
// IsType, TypeName and, for three, an operator-identification type), the
// type identifiers that lead to them through TypeOf ("int" and "integer"
// share one), and the two boolean constants (Type bool).
struct PredefinedKeys {
  eli::DefTableKey integerType, longType, boolType, stringType, ipv4Type, keywordType, keywordSetType, listType;
  eli::DefTableKey intKey, longKey, boolKey, stringKey, ipv4Key, keywordKey, keywordSetKey, listKey;
  eli::DefTableKey trueKey, falseKey;
};
extern PredefinedKeys Predef;

// Binds the predefined names in RootEnv, making RootEnv if there is none.
void InitPreDef();

// The scanner's processor for identifiers: enters the spelling (*idn) and
// leaves the token code in *syncode.
void ClassifyIdn(const char* text, int length, int* syncode, int* idn);

// Counts one use of a field and of every field it is taken from.
void Used(eli::DefTableKey key);

// The output file name of output kind n ("%08x.tcl" of the base handle plus
// n); the stored text.
const char* TargetFilename(int n);
inline constexpr std::uint32_t kNoOutputBase = 0xdead0000;

// The prefix length of a contiguous netmask, else 0.
int CIDR(std::uint32_t mask);

}  // namespace zorm
