// Environments: scopes binding identifiers to definition-table keys, nested
// in the environment they were made in. A lookup in an environment searches
// it, then each enclosing one outwards.
#pragma once

#include "kit/eli/deftbl.h"

namespace eli {

struct EnvRecord;
using Environment = EnvRecord*;
inline constexpr EnvRecord* NoEnv = nullptr;
struct BindingRecord;
using Binding = BindingRecord*;
inline constexpr BindingRecord* NoBinding = nullptr;

// The outermost environment of a compilation; none until made.
extern Environment RootEnv;

Environment NewEnv();                   // a new outermost environment
Environment NewScope(Environment env);  // a new environment nested in env

// The binding of idn in env itself, made with a new key when there is none.
Binding BindIdn(Environment env, int idn);
// Binds idn in env itself to key; NoBinding when idn is bound there already.
Binding BindKey(Environment env, int idn, DefTableKey key);
// The binding of idn in env or the nearest enclosing environment.
Binding BindingInEnv(Environment env, int idn);
// The binding of idn in env itself.
Binding BindingInScope(Environment env, int idn);

DefTableKey KeyOf(Binding b);  // NoKey for NoBinding
int IdnOf(Binding b);          // 0 for NoBinding
Environment EnvOf(Binding b);  // NoEnv for NoBinding
Environment ParentOf(Environment env);

// Releases every environment and binding and clears RootEnv.
void ResetEnvironments();

}  // namespace eli
