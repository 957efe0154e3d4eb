/*
 * Links each scope to its parent and gives it its own map from identifier to binding. Lookups may
 * walk outwards, but binding changes only the scope it is given. The records sit in deques, so
 * pointers to them stay valid until ResetEnvironments.
 */
#include "kit/eli/envmod.h"

#include <deque>
#include <unordered_map>

namespace eli {

struct BindingRecord {
  int idn;
  DefTableKey key;
  Environment env;
};

struct EnvRecord {
  Environment parent;
  std::unordered_map<int, Binding> bindings;
};

Environment RootEnv = NoEnv;

namespace {

struct Store {
  std::deque<EnvRecord> envs;
  std::deque<BindingRecord> bindings;
};

Store& store() {
  static Store s;
  return s;
}

// The callers first check that idn is unbound in env, because emplace keeps an existing entry and
// the new binding would not be found.
Binding add_binding(Environment env, int idn, DefTableKey key) {
  Binding b = &store().bindings.emplace_back(BindingRecord{idn, key, env});
  env->bindings.emplace(idn, b);
  return b;
}

}  // namespace

Environment NewEnv() { return &store().envs.emplace_back(EnvRecord{NoEnv, {}}); }

Environment NewScope(Environment env) { return &store().envs.emplace_back(EnvRecord{env, {}}); }

Binding BindingInScope(Environment env, int idn) {
  if (env == NoEnv) return NoBinding;
  auto found = env->bindings.find(idn);
  return found == env->bindings.end() ? NoBinding : found->second;
}

Binding BindingInEnv(Environment env, int idn) {
  for (; env != NoEnv; env = env->parent)
    if (Binding b = BindingInScope(env, idn)) return b;
  return NoBinding;
}

Binding BindIdn(Environment env, int idn) {
  if (env == NoEnv) return NoBinding;
  if (Binding b = BindingInScope(env, idn)) return b;
  return add_binding(env, idn, NewKey());
}

Binding BindKey(Environment env, int idn, DefTableKey key) {
  // Only env itself is checked, so an inner scope can bind an identifier again and hide the outer
  // binding.
  if (env == NoEnv || BindingInScope(env, idn)) return NoBinding;
  return add_binding(env, idn, key);
}

DefTableKey KeyOf(Binding b) { return b ? b->key : NoKey; }
int IdnOf(Binding b) { return b ? b->idn : 0; }
Environment EnvOf(Binding b) { return b ? b->env : NoEnv; }
Environment ParentOf(Environment env) { return env ? env->parent : NoEnv; }

void ResetEnvironments() {
  store() = Store();
  // The old root was destroyed with the store.
  RootEnv = NoEnv;
}

}  // namespace eli
