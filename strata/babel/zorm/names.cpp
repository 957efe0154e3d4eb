/*
 * Builds the root environment that holds the built-in type names and the two boolean constants,
 * and gives every scanned word an identifier number and a token code. ClassifyIdn tells a type
 * name from an ordinary one by following the word's binding to a key and that key's TypeOf
 * property, so it knows the built-in types only once InitPreDef has bound them. The remaining
 * functions count uses along a field's parent chain, name output files and measure network masks.
 */
#include "strata/babel/zorm/names.h"

#include <cstdio>
#include <cstring>
#include <unordered_set>

#include "kit/eli/envmod.h"
#include "kit/eli/oil.h"
#include "kit/eli/strings.h"
#include "strata/babel/zorm/command_line.h"
#include "strata/babel/zorm/properties.h"

namespace zorm {

// The code for a word that names no type. The parser switches it before a keyword is scanned and
// back afterwards, so it must be set before the scanner looks at that word.
int currentClassification = kIdentifierCode;
PredefinedKeys Predef = {};

namespace {

eli::DefTableKey new_type(const char* name, bool oil) {
  eli::DefTableKey type = eli::NewKey();
  eli::Resetint(prop::IsType, type, 1);
  eli::ResetCharPtr(prop::TypeName, type, name);
  if (oil) eli::ResetProperty(prop::OilType, type, eli::OilNewType(type));
  return type;
}

eli::DefTableKey type_identifier(eli::DefTableKey type) {
  eli::DefTableKey key = eli::NewKey();
  eli::ResetDefTableKey(prop::TypeOf, key, type);
  return key;
}

// A constant carries Type where a type's name carries TypeOf, so ClassifyIdn leaves true and false
// with the ordinary code.
eli::DefTableKey constant_of(eli::DefTableKey type) {
  eli::DefTableKey key = eli::NewKey();
  eli::ResetDefTableKey(prop::Type, key, type);
  return key;
}

void make_predefined_keys() {
  PredefinedKeys& p = Predef;
  p.integerType = new_type("integer", true);
  p.longType = new_type("long", false);
  p.boolType = new_type("bool", true);
  p.stringType = new_type("string", true);
  p.ipv4Type = new_type("ipv4", false);
  p.keywordSetType = new_type("keywordSet", false);
  p.keywordType = new_type("keyword", false);
  p.listType = new_type("list", false);
  p.intKey = type_identifier(p.integerType);
  p.longKey = type_identifier(p.longType);
  p.boolKey = type_identifier(p.boolType);
  p.stringKey = type_identifier(p.stringType);
  p.ipv4Key = type_identifier(p.ipv4Type);
  p.keywordKey = type_identifier(p.keywordType);
  p.keywordSetKey = type_identifier(p.keywordSetType);
  p.listKey = type_identifier(p.listType);
  p.trueKey = constant_of(p.boolType);
  p.falseKey = constant_of(p.boolType);
}

}  // namespace

void InitPreDef() {
  if (eli::RootEnv == eli::NoEnv) eli::RootEnv = eli::NewEnv();
  make_predefined_keys();
  const struct {
    const char* name;
    eli::DefTableKey key;
  } names[] = {
      {"int", Predef.intKey},         {"integer", Predef.intKey},           {"long", Predef.longKey},
      {"bool", Predef.boolKey},       {"string", Predef.stringKey},         {"ipv4", Predef.ipv4Key},
      {"keyword", Predef.keywordKey}, {"keywordSet", Predef.keywordSetKey}, {"list", Predef.listKey},
      {"true", Predef.trueKey},       {"false", Predef.falseKey},
  };
  for (const auto& n : names) {
    int code = kIdentifierCode;
    int idn = 0;
    eli::mkidn(n.name, static_cast<int>(std::strlen(n.name)), &code, &idn);
    eli::BindKey(eli::RootEnv, idn, n.key);
  }
}

void ClassifyIdn(const char* text, int length, int* syncode, int* idn) {
  eli::mkidn(text, length, syncode, idn);
  *syncode = currentClassification;
  eli::DefTableKey key = eli::KeyOf(eli::BindingInEnv(eli::RootEnv, *idn));
  if (!eli::HasProperty(prop::TypeOf, key)) return;
  eli::DefTableKey type = eli::TransDefTableKey(prop::TypeOf, key);
  // The keyword test comes first, so a type marked both ways gives the keyword code. For "int" the
  // key leads to integerType, whose IsType is 1, and the word becomes a type identifier whatever
  // currentClassification holds.
  if (eli::Getint(prop::IsKeyword, type, 0)) {
    *syncode = kKeywordIdentifierCode;
  } else if (eli::Getint(prop::IsType, type, 0)) {
    *syncode = kTypeIdentifierCode;
  } else if (currentClassification != kIdentifierCode && currentClassification != kKeywordIdentifierCode &&
             currentClassification != kTypeIdentifierCode) {
    std::fputs("IdnOrType -- ERROR\n", stdout);
  }
}

void Used(eli::DefTableKey key) {
  // A parent chain that comes back on itself (a field taken from itself) is
  // counted once round, not for ever.
  std::unordered_set<eli::DefTableKey> counted;
  for (; key != eli::NoKey && counted.insert(key).second; key = eli::GetDefTableKey(prop::Parent, key, eli::NoKey))
    eli::Setint(prop::InUse, key, 1, eli::Getint(prop::InUse, key, 0) + 1);
}

// The sum is printed as eight hex digits: base 0x10 with n 5 gives "00000015.tcl". The name is
// returned from the string table because the local buffer ends with the call.
const char* TargetFilename(int n) {
  std::uint32_t base = kNoOutputBase;
  if (eli::HasProperty(prop::OptionValue, OutputBaseKey))
    base = static_cast<std::uint32_t>(eli::Getint(prop::OptionValue, OutputBaseKey, 0));
  char name[32];
  int length = std::snprintf(name, sizeof name, "%08x.tcl", base + static_cast<std::uint32_t>(n));
  return eli::StringTable(eli::stostr(name, length));
}

// Counts the leading one bits, and accepts them only if nothing but zeros follows. 0xffffff00 is
// zero after 24 shifts and gives 24; 0xff00ff00 leaves 0x00ff0000 after 8 shifts and gives 0, as
// an empty mask does.
int CIDR(std::uint32_t mask) {
  int count = 0;
  while (mask & 0x80000000u) {
    mask <<= 1;
    ++count;
  }
  return mask == 0 ? count : 0;
}

}  // namespace zorm
